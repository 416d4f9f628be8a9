/*
 * Plants awkward file system entries for tests and describes trees as lists of text lines that can
 * be compared. describe() is the one walker: entriesOf() uses it with mode, owner and hash for a
 * decoy's before-and-after check, contentOf() without them for comparing results. plant() and
 * replace() create the entries, and contentLine() predicts the line contentOf() will give for
 * them. Paths are handled as raw bytes and shown percent-encoded, so names that are not UTF-8
 * survive. unlock() and RespectFileModes deal with access rights around such a test.
 */
#include "hostiletree.h"
#include "nativefiles.h"

#include <QCryptographicHash>
#include <QFile>
#include <QTest>

#include <algorithm>
#include <climits>
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace HostileTree {

namespace {

QString placeName(Place place)
{
    switch (place) {
    case Place::Source:
        return QStringLiteral("the source");
    case Place::Staging:
        return QStringLiteral("the staging folder");
    case Place::StagingParent:
        return QStringLiteral("the staging folder's parent");
    case Place::Inside:
        break;
    }
    return QStringLiteral("an entry inside the set");
}

QString kindName(Kind kind)
{
    switch (kind) {
    case Kind::LinkToDecoy:
        return QStringLiteral("link to a decoy");
    case Kind::DanglingLink:
        return QStringLiteral("dangling link");
    case Kind::UnreadableFolder:
        return QStringLiteral("unreadable folder");
    case Kind::Fifo:
        return QStringLiteral("FIFO");
    case Kind::ForeignFolder:
        return QStringLiteral("folder of another account");
    case Kind::NotUtf8Name:
        break;
    }
    return QStringLiteral("name that is not UTF-8");
}

// An existing entry counts as success, which plant() needs when replace() leaves the folder in
// place. The umask still trims the mode, so callers that need an exact one call chmod afterwards.
bool makeFolder(const QByteArray &path, mode_t mode = 0755)
{
    return ::mkdir(path.constData(), mode) == 0 || errno == EEXIST;
}

QByteArray linkTarget(const QByteArray &path)
{
    char buffer[PATH_MAX];
    // readlink adds no terminating zero, so the returned size sets the length.
    const ssize_t size = ::readlink(path.constData(), buffer, sizeof buffer);
    return size >= 0 ? QByteArray(buffer, int(size)) : QByteArray();
}

// What lies below `base`, by lstat; folders of mode 0 are described without their content.
void describe(const QByteArray &base, const QByteArray &relative, bool withMeta, QStringList *out)
{
    for (const QByteArray &name : nativeNames(relative.isEmpty() ? base : base + '/' + relative)) {
        const QByteArray path = relative.isEmpty() ? name : relative + '/' + name;
        const QByteArray full = base + '/' + path;
        struct stat info;
        // lstat sees a link as itself. Links are therefore never followed, and a link back up the
        // tree cannot make the recursion endless.
        if (::lstat(full.constData(), &info) != 0)
            continue;
        // Encoding the bytes keeps odd names exact and printable: the byte E9 in a name shows as
        // %E9.
        const QString shown = QString::fromLatin1(path.toPercentEncoding("/._-~"));
        // FIFOs are sorted out before the branches that read content, because opening one for
        // reading can wait forever for a writer.
        QString line;
        if (S_ISDIR(info.st_mode))
            line = shown + QStringLiteral("/");
        else if (S_ISLNK(info.st_mode))
            line = shown + QStringLiteral(" -> ") + QString::fromLatin1(linkTarget(full).toPercentEncoding("/._-~"));
        else if (S_ISFIFO(info.st_mode))
            line = shown + QStringLiteral(" (fifo)");
        else if (withMeta)
            line = shown + QStringLiteral(" sha1 ")
                   + QString::fromLatin1(QCryptographicHash::hash(readNativeFile(full), QCryptographicHash::Sha1).toHex());
        else
            line = shown + QLatin1Char('=') + QString::fromUtf8(readNativeFile(full));
        // The mode is printed in octal, with the setuid, setgid and sticky bits included: a plain
        // 0755 folder gives "mode 755".
        if (withMeta)
            line += QStringLiteral(" mode %1 owner %2:%3").arg(info.st_mode & 07777, 0, 8).arg(info.st_uid).arg(info.st_gid);
        out->append(line);
        if (S_ISDIR(info.st_mode))
            describe(base, path, withMeta, out);
    }
}

} // namespace

QString Case::name() const
{
    return kindName(kind) + QStringLiteral(" at ") + placeName(place);
}

QList<Kind> allKinds()
{
    return {Kind::LinkToDecoy, Kind::DanglingLink, Kind::UnreadableFolder, Kind::Fifo, Kind::NotUtf8Name,
            Kind::ForeignFolder};
}

void addRows(const QList<Place> &places, const QList<Kind> &kinds)
{
    QTest::addColumn<Case>("hostile");
    for (const Place place : places) {
        for (const Kind kind : kinds) {
            const Case row{place, kind};
            QTest::newRow(qPrintable(row.name())) << row;
        }
    }
}

QByteArray notUtf8Name()
{
    return QByteArray("caf\xe9");
}

Decoy::Decoy(int numbered)
{
    const QByteArray base = nativePath();
    bool made = makeFolder(base);
    // Once a step fails, `made` stops this loop and the chain below it.
    for (int i = 0; i < numbered && made; ++i)
        made = writeNativeFile(base + "/f" + QByteArray::number(i), "decoy f");
    made = made && writeNativeFile(base + "/a.txt", "decoy a") && makeFolder(base + "/sub")
                      && writeNativeFile(base + "/sub/b.txt", "decoy b") && makeFolder(base + "/1")
                      && writeNativeFile(base + "/1/kept.txt", "decoy kept")
                      && writeNativeFile(base + '/' + notUtf8Name() + ".txt", "decoy latin-1")
                      && ::chmod(base.constData(), 0755) == 0;
    if (!made)
        qWarning("decoy not made in %s", base.constData());
    // Taken last, since anything written to the decoy after this would show up in changes().
    m_made = snapshot();
}

Decoy::~Decoy()
{
    // Removed by native bytes before m_dir's own destructor runs, as a QString path may not carry
    // the name that is not UTF-8.
    removeNativeTree(QFile::encodeName(m_dir.path()));
}

QByteArray Decoy::nativePath() const
{
    return QFile::encodeName(path());
}

QStringList Decoy::snapshot() const
{
    return entriesOf(nativePath());
}

QStringList entriesOf(const QByteArray &base)
{
    QStringList out;
    struct stat info;
    // describe() lists only what lies below the base, so the base's own mode and owner get a line
    // here.
    if (::lstat(base.constData(), &info) == 0)
        out << QStringLiteral(". mode %1 owner %2:%3").arg(info.st_mode & 07777, 0, 8).arg(info.st_uid).arg(info.st_gid);
    describe(base, QByteArray(), true, &out);
    return out;
}

QString Decoy::changes() const
{
    const QStringList now = snapshot();
    if (now == m_made)
        return QString();
    // An altered entry appears twice, once as it was and once as it is: a mode going from 644 to
    // 600 gives a "- " line with 644 and a "+ " line with 600.
    QStringList diff;
    for (const QString &line : m_made) {
        if (!now.contains(line))
            diff << QStringLiteral("- ") + line;
    }
    for (const QString &line : now) {
        if (!m_made.contains(line))
            diff << QStringLiteral("+ ") + line;
    }
    return QStringLiteral("decoy changed: ") + diff.join(QStringLiteral("; "));
}

bool plant(Kind kind, const QByteArray &path, const Decoy &decoy)
{
    switch (kind) {
    case Kind::LinkToDecoy:
        return ::symlink(decoy.nativePath().constData(), path.constData()) == 0;
    case Kind::DanglingLink:
        // The target is a sibling of the decoy folder, a path that the decoy never creates.
        return ::symlink(QByteArray(decoy.nativePath() + ".missing").constData(), path.constData()) == 0;
    case Kind::UnreadableFolder:
        // The file goes in first; after the chmod to 0 an ordinary account could no longer write
        // there.
        return makeFolder(path) && writeNativeFile(path + "/locked.txt", "locked") && ::chmod(path.constData(), 0) == 0;
    case Kind::Fifo:
        return ::mkfifo(path.constData(), 0644) == 0;
    case Kind::ForeignFolder: {
        const QByteArray planted = path + "/planted.txt";
        // With a umask of 022 mkdir would leave 0755, so chmod sets the full 0777.
        if (!makeFolder(path, 0777) || !writeNativeFile(planted, "planted") || ::chmod(path.constData(), 0777) != 0)
            return false;
        // Root gives them away; anyone else has them made as they are.
        return ::geteuid() != 0
               || (::chown(planted.constData(), ForeignAccount, ForeignAccount) == 0
                   && ::chown(path.constData(), ForeignAccount, ForeignAccount) == 0);
    }
    case Kind::NotUtf8Name:
        break;
    }
    const QByteArray named = path + '/' + notUtf8Name();
    return makeFolder(path) && makeFolder(named) && writeNativeFile(named + "/\xff.txt", "ff");
}

bool replace(Kind kind, const QByteArray &path, const Decoy &decoy)
{
    // This kind goes inside the existing folder, so nothing is moved away.
    if (kind == Kind::NotUtf8Name)
        return plant(kind, path, decoy);
    // The rename must come first: symlink and mkfifo fail on an existing path, and makeFolder()
    // would quietly accept the old folder.
    return ::rename(path.constData(), QByteArray(path + ".real").constData()) == 0 && plant(kind, path, decoy);
}

QString contentLine(Kind kind, const QString &path, const Decoy &decoy)
{
    // The encoding and the line formats below must match those of describe() without metadata;
    // change them together.
    const QString decoyPath = QString::fromLatin1(decoy.nativePath().toPercentEncoding("/._-~"));
    switch (kind) {
    case Kind::LinkToDecoy:
        return path + QStringLiteral(" -> ") + decoyPath;
    case Kind::DanglingLink:
        return path + QStringLiteral(" -> ") + decoyPath + QStringLiteral(".missing");
    // contentOf() can give this line only when the folder may be read, for example after unlock().
    case Kind::UnreadableFolder:
        return path + QStringLiteral("/locked.txt=locked");
    case Kind::Fifo:
        return path + QStringLiteral(" (fifo)");
    case Kind::ForeignFolder:
        return path + QStringLiteral("/planted.txt=planted");
    case Kind::NotUtf8Name:
        break;
    }
    return path + QStringLiteral("/caf%E9/%FF.txt=ff");
}

QStringList contentOf(const QByteArray &base)
{
    // Without metadata a folder's line ends in its slash, and the filter goes by that. An empty
    // folder therefore leaves no trace in the result.
    QStringList out;
    describe(base, QByteArray(), false, &out);
    // Folders only as the paths of what they hold.
    out.erase(std::remove_if(out.begin(), out.end(), [](const QString &line) { return line.endsWith(QLatin1Char('/')); }),
              out.end());
    out.sort();
    return out;
}

void unlock(const QByteArray &base)
{
    // lstat keeps this from walking through a planted link and changing modes in the decoy.
    struct stat info;
    if (::lstat(base.constData(), &info) != 0 || !S_ISDIR(info.st_mode))
        return;
    // The owner's rights must be back before the names are listed. Mode 0 becomes 0755, while a
    // folder that already has all of 0700 keeps its mode.
    if ((info.st_mode & 0700) != 0700)
        ::chmod(base.constData(), 0755);
    for (const QByteArray &name : nativeNames(base))
        unlock(base + '/' + name);
}

RespectFileModes::RespectFileModes()
{
    // Pid 0 means the calling thread, so the object must be destroyed on the thread that made it.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    if (::syscall(SYS_capget, &header, data) != 0)
        return;
    // Version 3 splits each capability set into two 32-bit words; both are saved before one is
    // changed.
    m_effective[0] = data[0].effective;
    m_effective[1] = data[1].effective;
    // The two capabilities are bits 1 and 2, so the mask clears 0x6 in the first word. The
    // permitted set stays as it is, which is what lets the destructor raise them again.
    data[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    m_changed = ::syscall(SYS_capset, &header, data) == 0;
}

RespectFileModes::~RespectFileModes()
{
    if (!m_changed)
        return;
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    // Read afresh so that the permitted and inheritable sets are written back as they are now;
    // only the effective words come from the saved values.
    if (::syscall(SYS_capget, &header, data) != 0)
        return;
    data[0].effective = m_effective[0];
    data[1].effective = m_effective[1];
    ::syscall(SYS_capset, &header, data);
}

} // namespace HostileTree
