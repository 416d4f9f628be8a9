#include "backupdatathread.h"
#include "hostiletree.h"
#include "nativefiles.h"
#include "qbackup.h"
#include "tempinstall.h"
#include "treewalker.h"

#include "../keeper/restorerun.h"
#include "../keeper/toolstubs.h"

#include <QCryptographicHash>
#include <QRandomGenerator>
#include <QtTest>

#include <atomic>
#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// What both backups' dump program writes: a plain SQL script, as the watchdog's is.
const QByteArray DumpScript = "#!/bin/sh\n"
                              "out=\n"
                              "while [ $# -gt 0 ]; do\n"
                              "  case $1 in -f) out=$2; shift;; --file=*) out=${1#--file=};; esac\n"
                              "  shift\n"
                              "done\n"
                              "printf 'INSERT INTO shop (id) VALUES (1);\\n' > \"$out\"\n";

// Seeds from BRISKO_BACKUP_SEEDS ("1-200", "5,9"), else the given ones.
QList<quint32> seeds(const QList<quint32> &fallback)
{
    const QString chosen = qEnvironmentVariable("BRISKO_BACKUP_SEEDS");
    if (chosen.isEmpty())
        return fallback;
    QList<quint32> out;
    for (const QString &part : chosen.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const quint32 first = part.section(QLatin1Char('-'), 0, 0).toUInt();
        const quint32 last = part.contains(QLatin1Char('-')) ? part.section(QLatin1Char('-'), 1, 1).toUInt() : first;
        for (quint32 seed = first; seed <= last; ++seed)
            out << seed;
    }
    return out;
}

QString shown(const QByteArray &path)
{
    return QString::fromLatin1(path.toPercentEncoding("/._-~"));
}

// A tree of the shop's files made from a seed: names of every kind (blanks, punctuation and
// backslashes, control characters, line ends, UTF-8, bytes that are not UTF-8, private-use
// characters, hidden names, "1", 255 bytes), files of any content and mode, empty folders, and
// now and then a link inside or pointing outside, one of the hostile-tree kit's kinds, a path
// longer than a restore takes, or a chain of folders hundreds or thousands deep. It knows
// whether a backup can take it whole.
class TreeMaker
{
public:
    TreeMaker(quint32 seed, const QByteArray &base, const HostileTree::Decoy &decoy)
        : m_random(seed)
        , m_base(base)
        , m_decoy(decoy)
    {
    }

    bool make()
    {
        m_entries = 0;
        fill(QByteArray(), 0);
        const auto anyFolder = [&] { return m_folders.isEmpty() ? QByteArray() : m_folders.at(int(m_random.bounded(quint32(m_folders.size())))); };
        if (!m_files.isEmpty() && chance(15)) {
            const QByteArray at = place(anyFolder(), "inside");
            // A relative target that stays inside the set.
            const QByteArray target = QByteArray("../").repeated(int(at.count('/'))) + m_files.first();
            if (::symlink(target.constData(), full(at).constData()) != 0)
                return false;
            refuse("a link inside the set at " + at);
            m_features << "link inside";
        }
        if (chance(15)) {
            const QByteArray at = place(anyFolder(), "outside");
            if (::symlink(chance(50) ? "/etc/hostname" : "../../../../../etc/hostname", full(at).constData()) != 0)
                return false;
            refuse("a link pointing outside at " + at);
            m_features << "link outside";
        }
        if (chance(30)) {
            const QList<HostileTree::Kind> kinds = HostileTree::allKinds();
            const HostileTree::Kind kind = kinds.at(int(m_random.bounded(quint32(kinds.size()))));
            const QByteArray at = place(anyFolder(), "hostile");
            if (!HostileTree::plant(kind, full(at), m_decoy))
                return false;
            m_features << HostileTree::Case{HostileTree::Place::Inside, kind}.name().section(QLatin1Char(' '), 0, -6).toUtf8();
            if (kind == HostileTree::Kind::NotUtf8Name)
                taken(at + '/' + HostileTree::notUtf8Name() + "/\xff.txt");
            else if (kind == HostileTree::Kind::ForeignFolder)
                taken(at + "/planted.txt");
            else
                refuse(HostileTree::Case{HostileTree::Place::Inside, kind}.name().toUtf8() + " at " + at);
        }
        if (chance(15)) {
            // Long names: within what a restore takes, or just beyond it.
            QByteArray at = anyFolder();
            const int levels = 8 + int(m_random.bounded(10u));
            for (int i = 0; i < levels; ++i)
                at = joined(at, QByteArray(150 + int(m_random.bounded(100u)), char('a' + m_random.bounded(26u))));
            if (!makeChain(at))
                return false;
            m_features << "long names, a path of " + QByteArray::number(at.size() + 8) + " bytes";
        }
        if (chance(10)) {
            const int depth = chance(50) ? 300 + int(m_random.bounded(500u)) : 1600 + int(m_random.bounded(3600u));
            QByteArray at = anyFolder();
            for (int i = 0; i < depth; ++i)
                at = joined(at, "d");
            if (!makeChain(at))
                return false;
            m_features << "folders " + QByteArray::number(depth) + " deep";
        }
        return true;
    }

    bool restorable() const { return m_refused.isEmpty(); }
    QString refusals() const { return QString::fromUtf8(m_refused.join("; ")); }
    QString features() const { return QString::fromUtf8(m_features.join(", ")); }

private:
    bool chance(int percent) { return int(m_random.bounded(100u)) < percent; }
    QByteArray full(const QByteArray &relative) const { return relative.isEmpty() ? m_base : m_base + '/' + relative; }
    static QByteArray joined(const QByteArray &folder, const QByteArray &name)
    {
        return folder.isEmpty() ? name : folder + '/' + name;
    }
    void refuse(const QByteArray &why) { m_refused << why; }
    // An entry a backup takes; one whose path is too long fails it.
    void taken(const QByteArray &path)
    {
        if (path.size() > TreeWalker::MaxSetPath && !m_refused.contains("a path too long"))
            refuse("a path too long");
    }
    QByteArray place(const QByteArray &folder, const QByteArray &name)
    {
        const QByteArray path = joined(folder, name);
        taken(path);
        return path;
    }

    QByteArray name()
    {
        static const char Punctuation[] = " !#%&'()+,;=@[]^`{}~-_\\\"*?<>|:$";
        static const QList<QByteArray> Words{"menu", "dish", "café", "€uro", "日本語", "😀", "1", "Brisko Shop",
                                             "report.pdf", "a", "photo.jpg", "x.tar.gz"};
        QByteArray name;
        switch (m_random.bounded(10u)) {
        case 0:
            name = Words.at(int(m_random.bounded(quint32(Words.size()))));
            break;
        case 1:
            for (int i = 0, n = 1 + int(m_random.bounded(8u)); i < n; ++i)
                name += Punctuation[m_random.bounded(quint32(sizeof Punctuation - 1))];
            break;
        case 2:
            name = "ctl" + QByteArray(1, char(1 + m_random.bounded(31u))) + "x\n" + char(0x7f);
            break;
        case 3:
            for (int i = 0, n = 1 + int(m_random.bounded(6u)); i < n; ++i)
                name += char(0x80 + m_random.bounded(128u));
            break;
        case 4:
            // Private-use characters, which 7-Zip also uses for bytes that are not UTF-8.
            name = QString(QChar(ushort(0xef00 + m_random.bounded(256u)))).toUtf8() + "pu";
            break;
        case 5:
            name = "." + Words.at(int(m_random.bounded(quint32(Words.size()))));
            break;
        case 6:
            name = QByteArray(100 + int(m_random.bounded(156u)), char('A' + m_random.bounded(26u)));
            break;
        default:
            for (int i = 0, n = 1 + int(m_random.bounded(12u)); i < n; ++i)
                name += char('a' + m_random.bounded(26u));
            break;
        }
        // A cloud marker would make the restore refuse the archive, rightly.
        if (name == "." || name == ".." || name.contains(".md5"))
            name = "n";
        return name.left(255);
    }

    QByteArray freshName(const QByteArray &folder)
    {
        for (;;) {
            const QByteArray candidate = name() + (chance(30) ? QByteArray::number(m_random.bounded(1000u)) : QByteArray());
            struct stat info;
            if (::lstat(full(joined(folder, candidate.left(255))).constData(), &info) != 0)
                return candidate.left(255);
        }
    }

    void fill(const QByteArray &folder, int depth)
    {
        static const mode_t FileModes[] = {0600, 0640, 0644, 0700, 0750, 0755};
        static const mode_t FolderModes[] = {0700, 0750, 0755};
        const int count = int(m_random.bounded(depth == 0 ? 4u : 7u)) + (depth == 0 ? 3 : 0);
        for (int i = 0; i < count && m_entries < 160; ++i, ++m_entries) {
            const QByteArray path = joined(folder, freshName(folder));
            taken(path);
            if (depth < 5 && chance(30)) {
                if (::mkdir(full(path).constData(), 0700) != 0)
                    continue;
                m_folders << path;
                fill(path, depth + 1);
                ::chmod(full(path).constData(), FolderModes[m_random.bounded(3u)]);
            } else {
                QByteArray content(int(m_random.bounded(chance(20) ? 1u : 3000u)), Qt::Uninitialized);
                for (char &c : content)
                    c = char(m_random.bounded(256u));
                if (writeNativeFile(full(path), content)) {
                    ::chmod(full(path).constData(), FileModes[m_random.bounded(6u)]);
                    m_files << path;
                }
            }
        }
    }

    bool makeChain(const QByteArray &path)
    {
        taken(path + "/end.txt");
        return makeNativeChain(m_base, path.split('/'));
    }

    QRandomGenerator m_random;
    QByteArray m_base;
    const HostileTree::Decoy &m_decoy;
    QList<QByteArray> m_folders;
    QList<QByteArray> m_files;
    QList<QByteArray> m_refused;
    QList<QByteArray> m_features;
    int m_entries = 0;
};

// The tree below `base` by its names' bytes: each folder (unless `filesOnly`) and file with
// its mode as a restore under this umask makes it, files with a hash of their content.
// `dotFolders` false leaves out what lies in folders whose name begins with a dot.
void describe(const QByteArray &base, const QByteArray &relative, bool filesOnly, bool dotFolders, QStringList *out)
{
    for (const QByteArray &name : nativeNames(relative.isEmpty() ? base : base + '/' + relative)) {
        const QByteArray path = relative.isEmpty() ? name : relative + '/' + name;
        struct stat info;
        if (::lstat(QByteArray(base + '/' + path).constData(), &info) != 0)
            continue;
        const mode_t mode = info.st_mode & 0777 & ~0022;
        if (S_ISDIR(info.st_mode)) {
            if (!filesOnly)
                out->append(shown(path) + QStringLiteral("/ mode %1").arg(mode, 0, 8));
            if (dotFolders || !name.startsWith('.'))
                describe(base, path, filesOnly, dotFolders, out);
        } else {
            const QByteArray content = readNativeFile(base + '/' + path);
            out->append(shown(path) + QStringLiteral(" mode %1 sha1 %2")
                                          .arg(mode, 0, 8)
                                          .arg(QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Sha1).toHex())));
        }
    }
}

QStringList treeOf(const QByteArray &base, bool filesOnly, bool dotFolders)
{
    QStringList out;
    describe(base, QByteArray(), filesOnly, dotFolders, &out);
    return out;
}

} // namespace

// The watchdog's daily backup and the console's backup against the product's own restore
// (with the real 7z and qvr; the database tools are stand-ins, the database's part is the
// dump file): what says success restores whole, what fails keeps the last archive, both judge
// a tree alike, and a backup and a restore never meet half done.
class tst_BackupRestore : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void roundTrip_data();
    void roundTrip();
    void passAndRestore_data();
    void passAndRestore();
    void leftoversOfKilledRuns_data();
    void leftoversOfKilledRuns();

private:
    QString backupFolder() const { return m_install->path(QStringLiteral("backups")); }
    QString dailyArchive() const
    {
        return backupFolder() + QStringLiteral("/brisko_%1.bko").arg(TBackupDataThread::WeekdayNumber(m_now.date()));
    }
    QStringList recordLines() const;
    bool consoleBackup(const QString &target);
    QString restoreInto(const QString &archive);
    void setShopFiles(const QByteArray &content);

    std::unique_ptr<TempInstall> m_install;
    std::unique_ptr<ToolStubs> m_stubs;
    const QDateTime m_now = QDateTime(QDate(2026, 3, 1), QTime(15, 4));
    mode_t m_umask = 0;
};

void tst_BackupRestore::init()
{
    m_umask = ::umask(022);
    m_install = std::make_unique<TempInstall>();
    QVERIFY(m_install->isValid());
    qputenv("BRISKO_SERVICE_DIR", QFile::encodeName(m_install->path(QStringLiteral("services"))));
    m_install->writeConfig({{QStringLiteral("Kavenu/backupDir"), backupFolder()}});
    QVERIFY(m_install->writeFile(QStringLiteral("pgsql/bin/pg_dump"), DumpScript));
    QVERIFY(QFile::setPermissions(m_install->path(QStringLiteral("pgsql/bin/pg_dump")),
                                  QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    for (const char *tool : {"psql", "pg_restore", "dropdb", "createdb", "pg_ctl"})
        QVERIFY(ToolStubs::install(m_install->path(QStringLiteral("pgsql/bin/") + QLatin1String(tool))));
    QVERIFY(QFile::link(QStringLiteral(QVR), m_install->bin() + QStringLiteral("/qvr")));
    QVERIFY(QDir().mkpath(m_install->path(QStringLiteral("pgsql/data"))));
    m_stubs = std::make_unique<ToolStubs>(m_install->path(QStringLiteral("record")));
    // The live database is there when a restore that did not end is settled.
    ToolStubs::setOutput(QStringLiteral("psql"), "tabo4\n");
}

void tst_BackupRestore::cleanup()
{
    HostileTree::unlock(QFile::encodeName(m_install->root()));
    ToolStubs::setOutput(QStringLiteral("psql"), QByteArray());
    m_stubs.reset();
    m_install.reset();
    qunsetenv("BRISKO_SERVICE_DIR");
    ::umask(m_umask);
}

QStringList tst_BackupRestore::recordLines() const
{
    QFile file(m_install->path(QStringLiteral("bin/record.txt")));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList lines;
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (line.size() > 5)
            lines << QString::fromLatin1(line.mid(5)).trimmed();
    }
    return lines;
}

bool tst_BackupRestore::consoleBackup(const QString &target)
{
    QBackup backup;
    QString last;
    connect(&backup, QOverload<int, QString>::of(&QBackup::progress), this, [&](int, const QString &text) {
        if (!text.isEmpty())
            last = text;
    });
    backup.backup(target);
    return last == QLatin1String("Backup data completed.");
}

// The archive restored into a shop whose files are another set; the box's text.
QString tst_BackupRestore::restoreInto(const QString &archive)
{
    setShopFiles("other");
    const RestoreRun run = runRestore(archive);
    return run.boxes.isEmpty() ? QStringLiteral("<no box>") : run.boxes.first().text;
}

void tst_BackupRestore::setShopFiles(const QByteArray &content)
{
    const QByteArray files = QFile::encodeName(m_install->path(QStringLiteral("data/files")));
    HostileTree::unlock(files);
    removeNativeTree(files);
    QCOMPARE(::mkdir(files.constData(), 0755), 0);
    QVERIFY(writeNativeFile(files + "/other.txt", content));
}

void tst_BackupRestore::roundTrip_data()
{
    QTest::addColumn<quint32>("seed");
    // Between them: names of every kind, links inside and outside, a link to a decoy, an
    // unreadable folder, a dangling link, a FIFO, another account's folder, a name that is not
    // UTF-8, folders 429 deep, a path of 3,019 bytes; a path of 3,109 bytes, folders 4,866 deep.
    for (const quint32 seed : seeds({1, 4, 9, 17, 18, 25, 49, 50, 52, 67, 81}))
        QTest::addRow("seed %u", seed) << seed;
}

// For each generated tree, each backup (the watchdog's pass, the console's backup) either
// says success, and the product's restore gives back an identical tree (names as bytes,
// content, modes; the watchdog's archives hold files only, none from folders whose name
// begins with a dot), or fails and leaves the archive that was there byte for byte. Both say
// the same of each tree, and they say what the tree holds.
void tst_BackupRestore::roundTrip()
{
    QFETCH(quint32, seed);
    const QByteArray files = QFile::encodeName(m_install->path(QStringLiteral("data/files")));
    removeNativeTree(files);
    QCOMPARE(::mkdir(files.constData(), 0755), 0);
    HostileTree::Decoy decoy;
    TreeMaker maker(seed, files, decoy);
    QVERIFY(maker.make());
    const bool restorable = maker.restorable();
    qInfo("seed %u: %s (%s)", seed, restorable ? "a tree a backup takes whole" : qPrintable(maker.refusals()),
          qPrintable(maker.features()));
    const QStringList whole = restorable ? treeOf(files, false, true) : QStringList();
    const QStringList daily = restorable ? treeOf(files, true, false) : QStringList();

    QVERIFY(QDir().mkpath(backupFolder()));
    const QString consoleArchive = backupFolder() + QStringLiteral("/console.bko");
    const QByteArray lastDaily = "last week's archive " + QByteArray::number(seed);
    const QByteArray lastConsole = "the last console backup " + QByteArray::number(seed);
    QVERIFY(writeNativeFile(QFile::encodeName(dailyArchive()), lastDaily));
    QVERIFY(writeNativeFile(QFile::encodeName(consoleArchive), lastConsole));

    bool consoleSaid = false;
    {
        const HostileTree::RespectFileModes modes;
        TBackupDataThread thread;
        thread.setPauseMs(0);
        thread.Pass(m_now);
        consoleSaid = consoleBackup(consoleArchive);
    }
    const bool dailySaid = recordLines().value(1) == QLatin1String("backup success");
    QCOMPARE(recordLines().size(), 2);
    QVERIFY2(decoy.changes().isEmpty(), qPrintable(decoy.changes()));
    QCOMPARE(dailySaid, restorable);
    QCOMPARE(consoleSaid, restorable);

    if (!restorable) {
        QCOMPARE(readNativeFile(QFile::encodeName(dailyArchive())), lastDaily);
        QCOMPARE(readNativeFile(QFile::encodeName(consoleArchive)), lastConsole);
        return;
    }
    QCOMPARE(restoreInto(dailyArchive()), QStringLiteral("Restore data completed."));
    QCOMPARE(treeOf(files, true, true), daily);
    QCOMPARE(restoreInto(consoleArchive), QStringLiteral("Restore data completed."));
    QCOMPARE(treeOf(files, false, true), whole);
}

void tst_BackupRestore::passAndRestore_data()
{
    QTest::addColumn<quint32>("seed");
    for (const quint32 seed : seeds({1, 2, 3, 4, 5, 6}))
        QTest::addRow("seed %u", seed) << seed;
}

// The watchdog's pass and the console's restore start at random offsets of each other: the
// pass that says success holds one whole set of the shop's files, the old one or the restored
// one, never a part or a mix; one that fails leaves last week's archive; the restore completes.
void tst_BackupRestore::passAndRestore()
{
    QFETCH(quint32, seed);
    QRandomGenerator random(seed);
    const QByteArray files = QFile::encodeName(m_install->path(QStringLiteral("data/files")));
    const auto writeSet = [&](const char *name, int count) {
        removeNativeTree(files);
        QDir().mkpath(QFile::decodeName(files) + QStringLiteral("/set"));
        for (int i = 0; i < count; ++i)
            QVERIFY(writeNativeFile(files + "/set/" + QByteArray::number(i) + ".txt", name));
    };
    QStringList restoredSet;
    QStringList oldSet;
    for (int i = 0; i < 200; ++i) {
        restoredSet << QStringLiteral("set/%1.txt=restored").arg(i);
        oldSet << QStringLiteral("set/%1.txt=old").arg(i);
    }
    restoredSet.sort();
    oldSet.sort();

    // The archive the console restores, and last week's daily one.
    writeSet("restored", 200);
    QVERIFY(QDir().mkpath(backupFolder()));
    const QString archive = backupFolder() + QStringLiteral("/restore.bko");
    QVERIFY(consoleBackup(archive));
    writeSet("old", 200);
    const QByteArray lastWeek = "last week's archive";
    QVERIFY(writeNativeFile(QFile::encodeName(dailyArchive()), lastWeek));

    const int passAfter = int(random.bounded(600u));
    const int restoreAfter = int(random.bounded(600u));
    std::atomic<bool> passDone{false};
    TBackupDataThread backups;
    backups.setPauseMs(2);
    QThread *pass = QThread::create([&] {
        QThread::msleep(ulong(passAfter));
        backups.Pass(m_now);
        passDone = true;
    });
    pass->start();
    QTest::qWait(restoreAfter);
    const RestoreRun run = runRestore(archive);
    QVERIFY(pass->wait(120000));
    delete pass;
    QVERIFY(passDone);

    QCOMPARE(run.boxes.size(), 1);
    QCOMPARE(run.boxes.first().text, QStringLiteral("Restore data completed."));
    QCOMPARE(HostileTree::contentOf(files), restoredSet);
    const QStringList record = recordLines();
    QCOMPARE(record.size(), 2);
    if (record.at(1) == QLatin1String("backup success")) {
        QTemporaryDir out;
        QProcess unpack;
        unpack.start(QStringLiteral("7z"), {QStringLiteral("x"), QStringLiteral("-o") + out.path(), dailyArchive()});
        QVERIFY(unpack.waitForFinished(60000) && unpack.exitCode() == 0);
        const QStringList archived = HostileTree::contentOf(QFile::encodeName(out.path()) + "/files");
        QVERIFY2(archived == oldSet || archived == restoredSet,
                 qPrintable(QStringLiteral("the pass at %1 ms, the restore at %2 ms archived %3 files")
                                .arg(passAfter)
                                .arg(restoreAfter)
                                .arg(archived.size())));
    } else {
        QCOMPARE(readNativeFile(QFile::encodeName(dailyArchive())), lastWeek);
    }
}

void tst_BackupRestore::leftoversOfKilledRuns_data()
{
    QTest::addColumn<QString>("killed");
    QTest::addColumn<QString>("next");
    for (const char *killed : {"backup", "restore", "pass"}) {
        for (const char *next : {"backup", "restore", "pass"})
            QTest::addRow("%s killed, then a %s", killed, next) << killed << next;
    }
}

// A backup of the console (during its pack), a restore (during its unpack) or the watchdog's
// pass (during its dump) is killed: what it left goes with the next backup, restore or pass
// that holds the server data lock (the pass's dump folder in the backup folder with the next
// pass), and that one does its work.
void tst_BackupRestore::leftoversOfKilledRuns()
{
    QFETCH(QString, killed);
    QFETCH(QString, next);
    setShopFiles("old");
    QVERIFY(QDir().mkpath(backupFolder()));
    const QString archive = backupFolder() + QStringLiteral("/shop.bko");
    QVERIFY(consoleBackup(archive));

    // Killed where its temporary folder is there: the console's snapshot, the restore's
    // staging folder (and its record), the pass's dump folder.
    const QString hook = killed == QLatin1String("backup")    ? QStringLiteral("start compress to:")
                         : killed == QLatin1String("restore") ? QStringLiteral(" x -y -aos ")
                                                              : QStringLiteral("/pgsql/bin/pg_dump ");
    QProcess helper;
    helper.start(QStringLiteral(SERVERDATAHELPER),
                 {killed, killed == QLatin1String("backup") ? backupFolder() + QStringLiteral("/killed.bko") : archive, hook,
                  QStringLiteral("stop")});
    QVERIFY(helper.waitForStarted());
    QByteArray log;
    QTRY_VERIFY_WITH_TIMEOUT((log += helper.readAllStandardError()).contains("\nHOOK "), 60000);
    QCOMPARE(::kill(-pid_t(helper.processId()), SIGKILL), 0);
    QVERIFY(helper.waitForFinished(30000));
    const QString data = m_install->path(QStringLiteral("data"));
    const QStringList dataLeftovers{QStringLiteral(".backup-*"), QStringLiteral(".restore-*"), QStringLiteral("restore.record*")};
    const QStringList passLeftovers{QStringLiteral(".tabo4.backup-*")};
    const auto left = [](const QString &folder, const QStringList &patterns) {
        return QDir(folder).entryList(patterns, QDir::AllEntries | QDir::Hidden | QDir::System);
    };
    QVERIFY(!left(data, dataLeftovers).isEmpty() || !left(backupFolder(), passLeftovers).isEmpty());

    setShopFiles("new");
    if (next == QLatin1String("backup")) {
        ModalDriver driver;
        driver.press(QStringLiteral("bt_yes"));
        QVERIFY(consoleBackup(backupFolder() + QStringLiteral("/next.bko")));
    } else if (next == QLatin1String("restore")) {
        ModalDriver driver;
        driver.press(QStringLiteral("bt_yes"));
        driver.press(QStringLiteral("bt_yes"));
        QRestore().restore(archive);
        QCOMPARE(driver.seen().last().text, QStringLiteral("Restore data completed."));
        QCOMPARE(HostileTree::contentOf(QFile::encodeName(m_install->path(QStringLiteral("data/files")))),
                 QStringList{"other.txt=old"});
    } else {
        QFile::remove(m_install->path(QStringLiteral("bin/record.txt")));
        TBackupDataThread pass;
        pass.setPauseMs(0);
        pass.Pass(m_now);
        QCOMPARE(recordLines(), (QStringList{"backup started", "backup success"}));
        QCOMPARE(left(backupFolder(), passLeftovers), QStringList());
    }
    QCOMPARE(left(data, dataLeftovers), QStringList());
    QVERIFY(!QFileInfo::exists(m_install->path(QStringLiteral("data/brisko.backup"))));
}

QTEST_MAIN(tst_BackupRestore)
#include "tst_backuprestore.moc"
