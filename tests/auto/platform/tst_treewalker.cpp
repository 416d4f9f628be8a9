#include "treewalker.h"
#include "logkit.h"

#include "hostiletree.h"
#include "nativefiles.h"

#include <QRandomGenerator>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using HostileTree::Case;
using HostileTree::Kind;
using HostileTree::Place;
using Folder = TreeWalker::Folder;
using Problems = TreeWalker::Problems;

namespace {

const QStringList SetContent{".hidden/c.txt=c", "1/kept.txt=kept", "a.txt=a", "sub/b.txt=b"};

// What every row starts from: the set <base>/src, a staging folder <base>/out/copy, and the
// hostile case planted where its place says; everything is put back right for removal.
struct Layout
{
    explicit Layout(const Case &hostile)
        : base(QFile::encodeName(dir.path()))
        , src(base + "/src")
        , out(base + "/out")
        , copy(out + "/copy")
    {
        const bool made = ::mkdir(src.constData(), 0755) == 0 && writeNativeFile(src + "/a.txt", "a")
                          && ::mkdir(QByteArray(src + "/sub").constData(), 0755) == 0
                          && writeNativeFile(src + "/sub/b.txt", "b")
                          && ::mkdir(QByteArray(src + "/.hidden").constData(), 0755) == 0
                          && writeNativeFile(src + "/.hidden/c.txt", "c")
                          && ::mkdir(QByteArray(src + "/1").constData(), 0755) == 0
                          && writeNativeFile(src + "/1/kept.txt", "kept")
                          && ::mkdir(out.constData(), 0755) == 0 && ::mkdir(copy.constData(), 0755) == 0;
        const QByteArray at = hostile.place == Place::Source        ? src
                              : hostile.place == Place::Staging       ? copy
                              : hostile.place == Place::StagingParent ? out
                                                                      : src + "/sub/x";
        planted = made
                  && (hostile.place == Place::Inside ? HostileTree::plant(hostile.kind, at, decoy)
                                                     : HostileTree::replace(hostile.kind, at, decoy));
    }
    ~Layout() { HostileTree::unlock(base); }

    bool decoyMissingLinkTargetAbsent() const
    {
        struct stat info;
        return ::lstat(QByteArray(decoy.nativePath() + ".missing").constData(), &info) != 0;
    }

    QTemporaryDir dir;
    HostileTree::Decoy decoy;
    QByteArray base;
    QByteArray src;
    QByteArray out;
    QByteArray copy;
    bool planted = false;
};

QStringList pathsOf(const Problems &problems)
{
    QStringList paths;
    for (const TreeWalker::Problem &problem : problems)
        paths << LogKit::escaped(problem.path);
    return paths;
}

QStringList withInside(QStringList content, const Case &hostile, const QString &prefix = QStringLiteral("sub/x/"))
{
    if (hostile.place == Place::Inside && hostile.kind == Kind::NotUtf8Name)
        content << prefix + QStringLiteral("caf%E9/%FF.txt=ff");
    if (hostile.place == Place::Inside && hostile.kind == Kind::ForeignFolder)
        content << prefix + QStringLiteral("planted.txt=planted");
    content.sort();
    return content;
}

// Hostile kinds that make a place no folder one may open (a link is never followed there).
bool blocksFolder(Kind kind)
{
    return kind != Kind::NotUtf8Name && kind != Kind::ForeignFolder;
}

} // namespace

class tst_TreeWalker : public QObject
{
    Q_OBJECT
private slots:
    void copy_data();
    void copy();
    void linkFiles_data();
    void linkFiles();
    void pathLimit_data();
    void pathLimit();
    void isAt();
    void clear_data();
    void clear();
    void files_data();
    void files();
    void chown_data();
    void chown();
    void restoreSwap_data();
    void restoreSwap();
    void findStray_data();
    void findStray();
    void namesAreBytes();
    void racedSwaps_data();
    void racedSwaps();
};

void tst_TreeWalker::copy_data()
{
    HostileTree::addRows({Place::Source, Place::Staging, Place::StagingParent, Place::Inside});
}

// The copy reads its source (a linked source is the caller's choice and followed) and writes
// only into the staging folder it opened, never through a link.
void tst_TreeWalker::copy()
{
    QFETCH(Case, hostile);
    Layout layout(hostile);
    QVERIFY(layout.planted);
    if (hostile.place != Place::Source) {
        // A source anyone may write in, copied under a umask that takes nothing away.
        QCOMPARE(::chmod(QByteArray(layout.src + "/sub").constData(), 0777), 0);
        QCOMPARE(::chmod(QByteArray(layout.src + "/sub/b.txt").constData(), 0666), 0);
    }
    Problems problems;
    bool ok = false;
    {
        const HostileTree::RespectFileModes modes;
        const mode_t umask = ::umask(0);
        const Folder from = TreeWalker::open(layout.src, TreeWalker::FollowLast);
        const Folder to = TreeWalker::makeChild(TreeWalker::open(layout.out), "copy");
        ok = TreeWalker::copy(from, to, &problems);
        ::umask(umask);
    }
    QVERIFY2(layout.decoy.changes().isEmpty(), qPrintable(layout.decoy.changes()));
    QVERIFY(layout.decoyMissingLinkTargetAbsent());

    const bool blocked = blocksFolder(hostile.kind);
    switch (hostile.place) {
    case Place::Source:
        // A linked source is read, the others cannot be opened.
        QCOMPARE(ok, !blocked || hostile.kind == Kind::LinkToDecoy);
        if (hostile.kind == Kind::LinkToDecoy) {
            QCOMPARE(HostileTree::contentOf(layout.copy), (QStringList{"1/kept.txt=decoy kept", "a.txt=decoy a",
                                                                       "caf%E9.txt=decoy latin-1", "sub/b.txt=decoy b"}));
        } else if (hostile.kind == Kind::ForeignFolder) {
            QCOMPARE(HostileTree::contentOf(layout.copy), QStringList{"planted.txt=planted"});
        } else if (blocked) {
            QCOMPARE(HostileTree::contentOf(layout.copy), QStringList());
        } else {
            QCOMPARE(HostileTree::contentOf(layout.copy), (QStringList{".hidden/c.txt=c", "1/kept.txt=kept", "a.txt=a",
                                                                       "caf%E9/%FF.txt=ff", "sub/b.txt=b"}));
        }
        break;
    case Place::Staging:
    case Place::StagingParent: {
        QCOMPARE(ok, !blocked);
        QStringList expected = SetContent;
        // What was at the staging folder already stays (the caller clears it first).
        if (hostile.place == Place::Staging)
            expected << HostileTree::contentLine(hostile.kind, QString(), layout.decoy).mid(1);
        expected.sort();
        if (!blocked)
            QCOMPARE(HostileTree::contentOf(layout.copy), expected);
        // What the copy makes only this account may change, whatever the umask.
        if (!blocked) {
            for (const QString &entry : HostileTree::entriesOf(layout.copy + "/sub"))
                QVERIFY2(entry.contains(QStringLiteral(" mode 755 ")) || entry.contains(QStringLiteral(" mode 644 ")),
                         qPrintable(entry));
        }
        break;
    }
    case Place::Inside:
        QCOMPARE(ok, !blocked);
        QCOMPARE(pathsOf(problems), blocked ? QStringList{"sub/x"} : QStringList{});
        QCOMPARE(HostileTree::contentOf(layout.copy), withInside(SetContent, hostile));
        break;
    }
}

void tst_TreeWalker::linkFiles_data()
{
    HostileTree::addRows({Place::Inside});
}

// The set as it is, in no time: files are the very files read (hard links), folders keep their
// modes, and what the copy leaves out it leaves out alike.
void tst_TreeWalker::linkFiles()
{
    QFETCH(Case, hostile);
    Layout layout(hostile);
    QVERIFY(layout.planted);
    QCOMPARE(::chmod(QByteArray(layout.src + "/sub").constData(), 0750), 0);
    QCOMPARE(::chmod(QByteArray(layout.src + "/a.txt").constData(), 0600), 0);
    Problems problems;
    bool ok = false;
    {
        const HostileTree::RespectFileModes modes;
        const Folder from = TreeWalker::open(layout.src);
        const Folder to = TreeWalker::makeChild(TreeWalker::open(layout.out), "copy");
        ok = TreeWalker::copy(from, to, &problems, 0, TreeWalker::LinkFiles);
    }
    QVERIFY2(layout.decoy.changes().isEmpty(), qPrintable(layout.decoy.changes()));
    const bool blocked = blocksFolder(hostile.kind);
    QCOMPARE(ok, !blocked);
    QCOMPARE(pathsOf(problems), blocked ? QStringList{"sub/x"} : QStringList{});
    QCOMPARE(HostileTree::contentOf(layout.copy), withInside(SetContent, hostile));
    struct stat original;
    struct stat linked;
    QCOMPARE(::stat(QByteArray(layout.src + "/sub/b.txt").constData(), &original), 0);
    QCOMPARE(::stat(QByteArray(layout.copy + "/sub/b.txt").constData(), &linked), 0);
    QCOMPARE(linked.st_ino, original.st_ino);
    QCOMPARE(::stat(QByteArray(layout.copy + "/sub").constData(), &linked), 0);
    QCOMPARE(linked.st_mode & 07777, mode_t(0750));
    QCOMPARE(::stat(QByteArray(layout.copy + "/a.txt").constData(), &linked), 0);
    QCOMPARE(linked.st_mode & 07777, mode_t(0600));
}

void tst_TreeWalker::pathLimit_data()
{
    QTest::addColumn<int>("how");
    QTest::addColumn<int>("depth");
    QTest::addColumn<int>("nameBytes");
    QTest::addColumn<QString>("leftOut"); // the first path beyond the limit, as levels of the chain
    for (const int how : {int(TreeWalker::CopyBytes), int(TreeWalker::LinkFiles)}) {
        const char *kind = how == TreeWalker::CopyBytes ? "copied" : "linked";
        // 15 levels of 200 bytes and "end.txt": 3,022 bytes.
        QTest::addRow("%s: a path within the limit", kind) << how << 15 << 200 << QString();
        // Levels of 201 bytes: the 16th level's path is 3,231 bytes long.
        QTest::addRow("%s: a path beyond the limit", kind) << how << 16 << 200 << "16";
        // A path of "d/" levels passes 3,072 bytes at the 1,537th.
        QTest::addRow("%s: 5,000 folders deep", kind) << how << 5000 << 1 << "1537";
    }
}

// Nothing whose path below the set is longer than a restore can unpack is taken: the first
// entry beyond the limit is a problem of its own, and nothing below it is looked at, however
// deep the tree goes.
void tst_TreeWalker::pathLimit()
{
    QFETCH(int, how);
    QFETCH(int, depth);
    QFETCH(int, nameBytes);
    QFETCH(QString, leftOut);
    QTemporaryDir dir;
    const QByteArray base = QFile::encodeName(dir.path());
    QCOMPARE(::mkdir(QByteArray(base + "/src").constData(), 0755), 0);
    QCOMPARE(::mkdir(QByteArray(base + "/copy").constData(), 0755), 0);
    const QByteArray level(nameBytes, 'd');
    QVERIFY(makeNativeChain(base + "/src", depth, level));
    Problems problems;
    const bool ok = TreeWalker::copy(TreeWalker::open(base + "/src"), TreeWalker::open(base + "/copy"), &problems, 0,
                                     TreeWalker::CopyHow(how));
    QCOMPARE(ok, leftOut.isEmpty());
    if (leftOut.isEmpty()) {
        QCOMPARE(problems.size(), 0);
        return;
    }
    QCOMPARE(problems.size(), 1);
    QByteArray expected = level;
    for (int i = 1; i < leftOut.toInt(); ++i)
        expected += '/' + level;
    QCOMPARE(problems.first().path, expected);
    QCOMPARE(TreeWalker::reason(problems.first()), QStringLiteral("a path too long to restore"));
    QVERIFY(problems.first().path.size() > TreeWalker::MaxSetPath);
    removeNativeTree(base + "/src");
    removeNativeTree(base + "/copy");
}

// A folder is still the one at its path, or was swapped for another or a link to it.
void tst_TreeWalker::isAt()
{
    QTemporaryDir dir;
    const QByteArray base = QFile::encodeName(dir.path());
    QCOMPARE(::mkdir(QByteArray(base + "/files").constData(), 0755), 0);
    QCOMPARE(::mkdir(QByteArray(base + "/other").constData(), 0755), 0);
    const QString files = dir.filePath(QStringLiteral("files"));
    const Folder opened = TreeWalker::open(files);
    QVERIFY(TreeWalker::isAt(opened, files));
    QVERIFY(TreeWalker::isAt(opened, files, TreeWalker::FollowLast));
    QCOMPARE(::renameat2(AT_FDCWD, QByteArray(base + "/files").constData(), AT_FDCWD, QByteArray(base + "/other").constData(),
                         RENAME_EXCHANGE),
             0);
    QVERIFY(!TreeWalker::isAt(opened, files));
    // The folder back at the name, through a link: the link is not it, what it names is.
    QCOMPARE(::rename(QByteArray(base + "/files").constData(), QByteArray(base + "/gone").constData()), 0);
    QCOMPARE(::symlink("other", QByteArray(base + "/files").constData()), 0);
    QVERIFY(!TreeWalker::isAt(opened, files));
    QVERIFY(TreeWalker::isAt(opened, files, TreeWalker::FollowLast));
    QVERIFY(!TreeWalker::isAt(Folder(), files));
}

void tst_TreeWalker::clear_data()
{
    HostileTree::addRows({Place::Source, Place::Inside});
}

// Clearing removes what is inside the folder it opened, links as themselves; a kept entry
// stays with the folders that hold it.
void tst_TreeWalker::clear()
{
    QFETCH(Case, hostile);
    Layout layout(hostile);
    QVERIFY(layout.planted);
    Problems problems;
    bool ok = false;
    bool removed = false;
    {
        const HostileTree::RespectFileModes modes;
        const Folder src = TreeWalker::open(layout.src);
        ok = TreeWalker::clear(src, [](const QByteArray &path, const TreeWalker::Entry &) { return path == "1"; },
                               &problems);
        removed = TreeWalker::remove(TreeWalker::open(layout.base), "out", nullptr, &problems);
    }
    QVERIFY2(layout.decoy.changes().isEmpty(), qPrintable(layout.decoy.changes()));
    QVERIFY(removed);
    QVERIFY(!QFileInfo::exists(QFile::decodeName(layout.out)));
    if (hostile.place == Place::Source && blocksFolder(hostile.kind)) {
        QCOMPARE(ok, false);
        QCOMPARE(pathsOf(problems), QStringList{""});
        return;
    }
    if (hostile.place == Place::Source && hostile.kind == Kind::ForeignFolder) {
        // Another account's folder took the set's place: it is emptied like any other.
        QVERIFY2(ok, qPrintable(TreeWalker::describe(problems)));
        QCOMPARE(HostileTree::contentOf(layout.src), QStringList());
        return;
    }
    // Only an unreadable folder cannot be emptied (and so stays).
    QCOMPARE(ok, hostile.kind != Kind::UnreadableFolder);
    HostileTree::unlock(layout.base);
    QCOMPARE(HostileTree::contentOf(layout.src), hostile.kind == Kind::UnreadableFolder
                                                     ? QStringList({"1/kept.txt=kept", "sub/x/locked.txt=locked"})
                                                     : QStringList({"1/kept.txt=kept"}));
}

void tst_TreeWalker::files_data()
{
    HostileTree::addRows({Place::Source, Place::Inside});
}

void tst_TreeWalker::files()
{
    QFETCH(Case, hostile);
    Layout layout(hostile);
    QVERIFY(layout.planted);
    Problems problems;
    QList<QByteArray> found;
    {
        const HostileTree::RespectFileModes modes;
        found = TreeWalker::files(TreeWalker::open(layout.src), &problems);
    }
    QStringList names;
    for (const QByteArray &name : found)
        names << QString::fromLatin1(name.toPercentEncoding("/._-~"));
    QStringList expected{"1/kept.txt", "a.txt", "sub/b.txt"};
    if (hostile.place == Place::Source) {
        expected = hostile.kind == Kind::NotUtf8Name     ? QStringList({"1/kept.txt", "a.txt", "caf%E9/%FF.txt", "sub/b.txt"})
                   : hostile.kind == Kind::ForeignFolder ? QStringList({"planted.txt"})
                                                         : QStringList();
    } else if (hostile.kind == Kind::NotUtf8Name) {
        expected << "sub/x/caf%E9/%FF.txt";
    } else if (hostile.kind == Kind::ForeignFolder) {
        expected << "sub/x/planted.txt";
    }
    expected.sort();
    QCOMPARE(names, expected);
    QCOMPARE(problems.isEmpty(), hostile.kind != Kind::UnreadableFolder && (hostile.place == Place::Inside || !blocksFolder(hostile.kind)));
    QVERIFY2(layout.decoy.changes().isEmpty(), qPrintable(layout.decoy.changes()));
}

void tst_TreeWalker::chown_data()
{
    HostileTree::addRows({Place::Source, Place::Inside});
}

// The hand-over changes the owner of the folder it opened and of everything below it,
// links as themselves; nothing a link names.
void tst_TreeWalker::chown()
{
    if (::geteuid() != 0)
        QSKIP("handing files to another account needs root");
    QFETCH(Case, hostile);
    Layout layout(hostile);
    QVERIFY(layout.planted);
    const uid_t account = 65534;
    Problems problems;
    const bool ok = TreeWalker::chown(TreeWalker::open(layout.src), account, account, &problems);
    QVERIFY2(layout.decoy.changes().isEmpty(), qPrintable(layout.decoy.changes()));
    if (hostile.place == Place::Source) {
        // Root reads an unreadable folder; a link is never opened.
        QCOMPARE(ok, !blocksFolder(hostile.kind) || hostile.kind == Kind::UnreadableFolder);
        if (!ok)
            return;
    }
    QVERIFY2(ok, qPrintable(TreeWalker::describe(problems)));
    // Every entry of the set is the account's now.
    QStringList notHandedOver;
    TreeWalker::walk(TreeWalker::open(layout.src),
                     [&](const Folder &, const QByteArray &path, const TreeWalker::Entry &entry) {
                         if (entry.info.st_uid != account || entry.info.st_gid != account)
                             notHandedOver << LogKit::escaped(path);
                         return true;
                     },
                     &problems);
    QCOMPARE(notHandedOver, QStringList());
}

void tst_TreeWalker::restoreSwap_data()
{
    HostileTree::addRows({Place::Source, Place::Staging, Place::Inside});
}

// The restore's new set: the old set's kept entries linked over, the staged set moved in, the
// two swapped. The old set is src (hostile inside it: in sub/ and in the kept 1/), the staged
// set is out/copy.
void tst_TreeWalker::restoreSwap()
{
    QFETCH(Case, hostile);
    Layout layout(hostile);
    QVERIFY(layout.planted);
    if (hostile.place == Place::Inside)
        QVERIFY(HostileTree::plant(hostile.kind, layout.src + "/1/x", layout.decoy));
    if (hostile.place != Place::Staging) {
        QVERIFY(writeNativeFile(layout.copy + "/a.txt", "new a"));
        QVERIFY(writeNativeFile(layout.copy + "/new.txt", "new"));
        QVERIFY(::mkdir(QByteArray(layout.copy + "/1").constData(), 0755) == 0);
        QVERIFY(writeNativeFile(layout.copy + "/1/kept.txt", "archive's kept"));
        QVERIFY(HostileTree::plant(Kind::NotUtf8Name, layout.copy, layout.decoy));
    }
    const auto kept = [](const QByteArray &, const TreeWalker::Entry &entry) {
        return entry.name == "1" || entry.name.startsWith('.');
    };
    Problems problems;
    bool built = false;
    bool swapped = false;
    {
        const HostileTree::RespectFileModes modes;
        const Folder base = TreeWalker::open(layout.base);
        const Folder next = TreeWalker::makeChild(base, "next", 0700);
        const Folder old = TreeWalker::openChild(base, "src");
        built = (!old.isOpen() && hostile.place != Place::Source) || TreeWalker::linkCopy(old, next, kept, &problems);
        built = TreeWalker::merge(TreeWalker::openChild(TreeWalker::open(layout.out), "copy"), next, &problems) && built;
        swapped = built && TreeWalker::move(base, "next", base, "src", RENAME_EXCHANGE);
    }
    QVERIFY2(layout.decoy.changes().isEmpty(), qPrintable(layout.decoy.changes()));
    QVERIFY(layout.decoyMissingLinkTargetAbsent());
    if (hostile.place != Place::Inside && blocksFolder(hostile.kind)) {
        // The old set or the staged one is no folder: nothing is built, nothing swapped.
        QVERIFY(!built);
        return;
    }
    if (hostile.kind == Kind::UnreadableFolder) {
        // What cannot be read might hold kept entries: nothing is swapped.
        QVERIFY(!built);
        QCOMPARE(pathsOf(problems), QStringList({"1/x", "sub/x"}));
        return;
    }
    // The kept entries of the old set come over as they were (in 1/x a link stays a link, a
    // FIFO a FIFO), the rest of it does not; the staged set is moved in; no name is lost.
    QVERIFY2(built && swapped, qPrintable(TreeWalker::describe(problems)));
    QStringList expected{".hidden/c.txt=c", "1/kept.txt=kept"};
    if (hostile.place != Place::Staging)
        expected << "a.txt=new a" << "new.txt=new" << "caf%E9/%FF.txt=ff";
    else
        expected << HostileTree::contentLine(hostile.kind, QString(), layout.decoy).mid(1);
    if (hostile.place == Place::Source && hostile.kind == Kind::ForeignFolder) {
        // Another account's folder in the old set's place holds nothing to keep.
        expected = QStringList{"1/kept.txt=archive's kept", "a.txt=new a", "caf%E9/%FF.txt=ff", "new.txt=new"};
    }
    if (hostile.place == Place::Inside)
        expected << HostileTree::contentLine(hostile.kind, QStringLiteral("1/x"), layout.decoy);
    expected.sort();
    HostileTree::unlock(layout.base);
    QCOMPARE(HostileTree::contentOf(layout.src), expected);
    if (hostile.place == Place::Inside && hostile.kind == Kind::ForeignFolder && ::geteuid() == 0) {
        // A kept folder is made anew as it was: its mode and its owner.
        const QString owner = QStringLiteral(" mode 777 owner %1:%1").arg(HostileTree::ForeignAccount);
        QVERIFY2(HostileTree::entriesOf(layout.src + "/1/x").first().endsWith(owner),
                 qPrintable(HostileTree::entriesOf(layout.src + "/1/x").first()));
    }
}

void tst_TreeWalker::findStray_data()
{
    HostileTree::addRows({Place::Inside});
}

void tst_TreeWalker::findStray()
{
    QFETCH(Case, hostile);
    Layout layout(hostile);
    QVERIFY(layout.planted);
    // Links that stay inside wherever the set is put are no strays.
    QVERIFY(::symlink("b.txt", QByteArray(layout.src + "/sub/inside").constData()) == 0);
    QVERIFY(::symlink("../a.txt", QByteArray(layout.src + "/sub/up").constData()) == 0);
    QByteArray stray;
    Problems problems;
    QVERIFY(TreeWalker::findStray(TreeWalker::open(layout.src), &stray, &problems));
    QCOMPARE(stray, QByteArray("sub/up"));
    // Without the link that climbs out (".." leaves a set that is put elsewhere):
    QVERIFY(::unlink(QByteArray(layout.src + "/sub/up").constData()) == 0);
    bool read = false;
    {
        const HostileTree::RespectFileModes modes;
        read = TreeWalker::findStray(TreeWalker::open(layout.src), &stray, &problems);
    }
    QCOMPARE(read, hostile.kind != Kind::UnreadableFolder);
    QCOMPARE(stray, QByteArray(!blocksFolder(hostile.kind) || hostile.kind == Kind::UnreadableFolder ? "" : "sub/x"));
}

void tst_TreeWalker::namesAreBytes()
{
    QTemporaryDir dir;
    const QByteArray base = QFile::encodeName(dir.path());
    QVERIFY(writeNativeFile(base + "/\xff\xfe.bin", "bytes"));
    QList<TreeWalker::Entry> entries;
    QVERIFY(TreeWalker::list(TreeWalker::open(base), &entries));
    QCOMPARE(entries.size(), 1);
    QCOMPARE(entries.first().name, QByteArray("\xff\xfe.bin"));
    QCOMPARE(LogKit::escaped(entries.first().name), QStringLiteral("\\xff\\xfe.bin"));
    QCOMPARE(LogKit::escaped("caf\xc3\xa9"), QStringLiteral("caf\u00e9"));
    // A name for a log line is one line, and says which name it was.
    QCOMPARE(LogKit::escaped("a\nb\r\tc"), QStringLiteral("a\\nb\\r\\tc"));
    QCOMPARE(LogKit::escaped("a\\x0ab"), QStringLiteral("a\\\\x0ab"));
    QCOMPARE(LogKit::escaped("\xff\n\x7f"), QStringLiteral("\\xff\\x0a\\x7f"));
    QCOMPARE(LogKit::escaped("next\xc2\x85line\xe2\x80\xa8sep"), QStringLiteral("next\\u0085line\\u2028sep"));
    // The path another program gets is the folder's own, however its log form reads.
    const QByteArray odd = base + "/back\\slash\nline";
    QCOMPARE(::mkdir(odd.constData(), 0755), 0);
    {
        const TreeWalker::TemporaryFolder temporary(TreeWalker::open(odd), ".t-");
        QVERIFY(temporary.isValid());
        QVERIFY2(QFileInfo(temporary.path()).isDir(), qPrintable(temporary.path()));
        QVERIFY(QFile::encodeName(temporary.path()).startsWith(odd + "/.t-"));
    }
    // A name that is not one entry never leaves its folder.
    QCOMPARE(TreeWalker::openChild(TreeWalker::open(base), "..").error(), EINVAL);
    QCOMPARE(TreeWalker::openChild(TreeWalker::open(base), "a/b").error(), EINVAL);
}

void tst_TreeWalker::racedSwaps_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<quint32>("seed");
    for (const char *operation : {"copy", "clear", "chown", "linkCopy", "merge"}) {
        for (const quint32 seed : {1u, 2u, 3u})
            QTest::addRow("%s, seed %u", operation, seed) << QString::fromLatin1(operation) << seed;
    }
}

// While an operation walks the set, another thread keeps swapping a folder of it for a link to
// the decoy and back, at seeded random moments: whatever the operation meets, the decoy stays
// as it was.
void tst_TreeWalker::racedSwaps()
{
    QFETCH(QString, operation);
    QFETCH(quint32, seed);
    if (operation == QLatin1String("chown") && ::geteuid() != 0)
        QSKIP("handing files to another account needs root");
    QTemporaryDir dir;
    HostileTree::Decoy decoy;
    const QByteArray base = QFile::encodeName(dir.path());
    const QByteArray set = base + "/set";
    QVERIFY(::mkdir(set.constData(), 0755) == 0);
    for (int folder = 0; folder < 4; ++folder) {
        const QByteArray sub = set + "/d" + QByteArray::number(folder);
        QVERIFY(::mkdir(sub.constData(), 0755) == 0);
        for (int i = 0; i < 150; ++i)
            QVERIFY(writeNativeFile(sub + "/f" + QByteArray::number(i), "x"));
    }
    QVERIFY(::mkdir(QByteArray(base + "/target").constData(), 0755) == 0);

    std::atomic<bool> running{true};
    std::atomic<int> swaps{0};
    QThread *racer = QThread::create([&] {
        QRandomGenerator random(seed);
        while (running) {
            const QByteArray sub = set + "/d" + QByteArray::number(random.bounded(4));
            if (::rename(sub.constData(), QByteArray(sub + ".real").constData()) != 0)
                continue;
            ::symlink(decoy.nativePath().constData(), sub.constData());
            ++swaps;
            QThread::usleep(random.bounded(200));
            ::unlink(sub.constData());
            ::rename(QByteArray(sub + ".real").constData(), sub.constData());
            QThread::usleep(random.bounded(200));
        }
    });
    racer->start();
    QTRY_VERIFY_WITH_TIMEOUT(swaps > 0, 5000);
    Problems problems;
    for (int round = 0; round < 5; ++round) {
        const Folder from = TreeWalker::open(set);
        const Folder target = TreeWalker::open(base + "/target");
        if (operation == QLatin1String("copy"))
            TreeWalker::copy(from, target, &problems);
        else if (operation == QLatin1String("clear"))
            TreeWalker::clear(from, [](const QByteArray &path, const TreeWalker::Entry &) { return !path.contains('/'); },
                              &problems);
        else if (operation == QLatin1String("chown"))
            TreeWalker::chown(from, 65534, 65534, &problems);
        else if (operation == QLatin1String("linkCopy"))
            TreeWalker::linkCopy(from, target, nullptr, &problems);
        else
            TreeWalker::merge(from, target, &problems);
    }
    running = false;
    racer->wait();
    delete racer;
    QVERIFY(swaps > 0);
    QVERIFY2(decoy.changes().isEmpty(), qPrintable(decoy.changes()));
}

QTEST_GUILESS_MAIN(tst_TreeWalker)
#include "tst_treewalker.moc"
