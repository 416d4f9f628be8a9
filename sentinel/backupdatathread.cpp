#include "backupdatathread.h"
#include "logkit.h"

#include "briskopaths.h"
#include "configini.h"
#include "funprocess.h"
#include "serverdatalock.h"
#include "sevenzipwriter.h"
#include "treewalker.h"
#include "unfinishedrestore.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QScopeGuard>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString Group = QStringLiteral("Kavenu");

QString recordFile()
{
    return AppPath() + QStringLiteral("record.txt");
}

// The path as the kernel will walk it: each existing part in turn is resolved (links
// included, so "link/.." is the parent of the link's target); only the part that does not
// exist yet is cleaned as text.
QString resolved(const QString &path)
{
    const QString absolute = QDir::isAbsolutePath(path) ? path : QDir::currentPath() + QLatin1Char('/') + path;
    QStringList rest = absolute.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString done = QStringLiteral("/");
    while (!rest.isEmpty()) {
        const QString next = QFileInfo(done + QLatin1Char('/') + rest.first()).canonicalFilePath();
        if (next.isEmpty())
            break;
        done = next;
        rest.removeFirst();
    }
    return QDir::cleanPath(done + QLatin1Char('/') + rest.join(QLatin1Char('/')));
}

bool within(const QString &inner, const QString &outer)
{
    return inner == outer || outer == QLatin1String("/") || inner.startsWith(outer + QLatin1Char('/'));
}

// The shop's files as the kernel finds them (a linked folder's target) and the place of the
// folder itself.
QStringList shopFiles()
{
    return {resolved(BriskoPaths::filesDir()), resolved(BriskoPaths::root() + QStringLiteral("/data")) + QStringLiteral("/files")};
}

// Renames the entry `name` of `folder` to a new name ".<name>-<random>" of the same folder
// (in `aside`); false with errno set when it could not be moved.
bool moveAside(const TreeWalker::Folder &folder, const QByteArray &name, QByteArray *aside)
{
    static const char Letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        *aside = '.' + name + '-';
        for (int i = 0; i < 8; ++i)
            *aside += Letters[QRandomGenerator::system()->bounded(int(sizeof Letters) - 1)];
        if (TreeWalker::move(folder, name, folder, *aside))
            return true;
        if (errno != EEXIST)
            return false;
    }
    return false;
}

// A folder only this process's account may change: its own, and writable by nobody else.
bool isOwn(const struct stat &info)
{
    return S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// The backup folder's own staging folder `name` of `parent`, never followed and never
// another account's: a folder of its own is used as it is; a link there, or a folder another
// account made or may write in (with all it holds), is removed as itself and the folder made
// anew; anything else fails the backup. Files planted where the copy goes would be archived
// as the shop's.
TreeWalker::Folder stagingFolder(const TreeWalker::Folder &parent, const QByteArray &name)
{
    const QString shown = parent.displayPath() + QLatin1Char('/') + LogKit::escaped(name);
    // What is opened is checked again: the name may have been swapped meanwhile.
    const auto openOwn = [&] {
        TreeWalker::Folder folder = TreeWalker::openChild(parent, name);
        struct stat info;
        if (folder.isOpen() && ::fstat(folder.fd(), &info) == 0 && isOwn(info))
            return folder;
        if (parent.isOpen())
            qWarning("[BACKUP] cannot stage the copy in %s: %s", qPrintable(shown),
                     folder.isOpen() ? "changed while opened" : std::strerror(folder.error()));
        return TreeWalker::Folder();
    };
    TreeWalker::Entry entry;
    if (TreeWalker::stat(parent, name, &entry)) {
        if (isOwn(entry.info))
            return openOwn();
        if (!entry.isLink() && !entry.isFolder()) {
            qWarning("[BACKUP] cannot stage the copy in %s: not a folder", qPrintable(shown));
            return TreeWalker::Folder();
        }
        // Out of the way in one step, however busy its account keeps it, then removed.
        QByteArray aside;
        if (!moveAside(parent, name, &aside)) {
            qWarning("[BACKUP] cannot remove %s where the backup stages its copy: %s", qPrintable(shown),
                     std::strerror(errno));
            return TreeWalker::Folder();
        }
        TreeWalker::Problems problems;
        if (!TreeWalker::remove(parent, aside, nullptr, &problems))
            qWarning("[BACKUP] %s/%s, moved out of the way, not wholly removed: %s", qPrintable(parent.displayPath()),
                     qPrintable(LogKit::escaped(aside)), qPrintable(TreeWalker::describe(problems)));
        if (entry.isLink())
            qWarning("[BACKUP] removed the link %s where the backup stages its copy", qPrintable(shown));
        else
            qWarning("[BACKUP] removed %s where the backup stages its copy: a folder of another account, or one "
                     "others may write in", qPrintable(shown));
    }
    // Made under a name nobody knows, checked through its descriptor, then put in place: a
    // folder swapped in at the name meanwhile is never the one used, and makes the backup fail.
    QByteArray made;
    TreeWalker::Folder folder = TreeWalker::makeUniqueChild(parent, '.' + name + '-', &made);
    struct stat info;
    int error = folder.error();
    if (folder.isOpen()) {
        if (::fchmod(folder.fd(), 0755) != 0 || ::fstat(folder.fd(), &info) != 0)
            error = errno;
        else if (!isOwn(info))
            error = EPERM;
        else if (!TreeWalker::move(parent, made, parent, name))
            error = errno;
        else
            return folder;
    }
    if (parent.isOpen())
        qWarning("[BACKUP] cannot stage the copy in %s: %s", qPrintable(shown), std::strerror(error));
    if (!made.isEmpty())
        ::unlinkat(parent.fd(), made.constData(), AT_REMOVEDIR);
    return TreeWalker::Folder();
}

// What passes that did not end left in the backup folder: their dump folders, the archive
// they were writing, the staging folders they were making.
void removeLeftovers(const TreeWalker::Folder &backups, const TreeWalker::Folder &stagingData)
{
    const auto clean = [](const TreeWalker::Folder &folder, const std::function<bool(const TreeWalker::Entry &)> &which) {
        QList<QByteArray> removed;
        TreeWalker::Problems problems;
        if (!TreeWalker::removeEach(folder, which, &removed, &problems))
            qWarning("[BACKUP] what earlier passes left in %s is not wholly removed: %s", qPrintable(folder.displayPath()),
                     qPrintable(TreeWalker::describe(problems)));
        for (const QByteArray &name : qAsConst(removed))
            qWarning("[BACKUP] %s/%s removed: left behind by an earlier pass", qPrintable(folder.displayPath()),
                     qPrintable(LogKit::escaped(name)));
    };
    clean(backups, [](const TreeWalker::Entry &entry) {
        static const QRegularExpression archive(QStringLiteral("^brisko_[1-7]\\.bko\\.tmp$"));
        return TreeWalker::isUniqueChildName(entry.name, ".tabo4.backup-") || TreeWalker::isUniqueChildName(entry.name, ".data-")
               || archive.match(QString::fromLatin1(entry.name)).hasMatch();
    });
    if (stagingData.isOpen())
        clean(stagingData, [](const TreeWalker::Entry &entry) { return TreeWalker::isUniqueChildName(entry.name, ".files-"); });
}

// The backup folder may neither be nor lie in the shop's files, and its copy of them, which
// each backup clears, may neither be, hold nor lie in them.
bool guarded(const QString &folder, const QString &copy)
{
    for (const QString &files : shopFiles()) {
        if (within(folder, files) || within(copy, files) || within(files, copy)) {
            qWarning("[BACKUP] refused: %s reaches the shop's files %s", qPrintable(copy), qPrintable(files));
            return false;
        }
    }
    return true;
}

class Record
{
public:
    Record()
        : m_file(recordFile())
    {
        CreateEmptyFile(m_file.fileName());
        if (!m_file.open(QIODevice::WriteOnly | QIODevice::Append))
            qWarning("[BACKUP] cannot open %s: %s", qPrintable(m_file.fileName()),
                     qPrintable(m_file.errorString()));
    }
    void line(const char *text)
    {
        qInfo("[BACKUP] %s", text);
        if (!m_file.isOpen())
            return;
        m_file.write(QTime::currentTime().toString(QStringLiteral("HH:mm")).toLatin1() + text + "\r\n");
        m_file.flush();
    }

private:
    QFile m_file;
};

} // namespace

TBackupDataThread::TBackupDataThread(QObject *parent)
    : QThread(parent)
    , m_clock([] { return QDateTime::currentDateTime(); })
{
}

QString TBackupDataThread::BackupTime()
{
    int hour = ConfigIni::numberAnyCase(Group, QStringLiteral("backupHour"), 15);
    int minute = ConfigIni::numberAnyCase(Group, QStringLiteral("backupMinute"), 0);
    if (hour < 0 || hour > 23)
        hour = 15;
    if (minute < 0 || minute > 59)
        minute = 0;
    return QStringLiteral("%1:%2").arg(hour, 2, 10, QLatin1Char('0')).arg(minute, 2, 10, QLatin1Char('0'));
}

QString TBackupDataThread::BackupFolder()
{
    const QString fallback = QString::fromLocal8Bit(qgetenv("SystemDrive")) + QStringLiteral("/BriskoBackup");
    const QString dir = ConfigIni::valueAnyCase(Group, QStringLiteral("backupDir")).toString();
    // The settings page writes an empty text when no folder was chosen.
    return dir.trimmed().isEmpty() ? fallback : dir;
}

bool TBackupDataThread::InWindow(const QTime &now, const QString &backupTime)
{
    const QTime start = QTime::fromString(backupTime, QStringLiteral("hh:mm"));
    if (!start.isValid() || !now.isValid())
        return false;
    const int minutes = now.hour() * 60 + now.minute();
    const int from = start.hour() * 60 + start.minute();
    return (minutes - from + 24 * 60) % (24 * 60) < 10;
}

int TBackupDataThread::WeekdayNumber(const QDate &date)
{
    return date.dayOfWeek() % 7 + 1;
}

void TBackupDataThread::run()
{
    QElapsedTimer clock;
    clock.start();
    qint64 nextCheck = 0;
    while (!isInterruptionRequested()) {
        if (clock.elapsed() >= nextCheck) {
            Pass(m_clock());
            // A fixed rate: the pass's own time does not push the checks later.
            nextCheck += m_intervalMs;
            while (nextCheck <= clock.elapsed())
                nextCheck += m_intervalMs;
        }
        msleep(ulong(qBound<qint64>(1, nextCheck - clock.elapsed(), 1000)));
    }
}

void TBackupDataThread::Pass(const QDateTime &now)
{
    if (!InWindow(now.time(), BackupTime()))
        return;
    Record record;
    record.line("backup started");
    record.line(backUp(BackupFolder(), now) ? "backup success" : "backup failed");
}

bool TBackupDataThread::backUp(const QString &configured, const QDateTime &now)
{
    // The backup folder is the configured one (a link there is the administrator's choice);
    // its staging data/files below it is never followed.
    const QString folder = resolved(configured);
    if (!guarded(folder, folder + QStringLiteral("/data/files")))
        return false;
    if (!QDir().mkpath(folder)) {
        qWarning("[BACKUP] cannot create %s", qPrintable(folder));
        return false;
    }
    if (resolved(folder) != folder || !guarded(folder, folder + QStringLiteral("/data/files")))
        return false;
    const TreeWalker::Folder backups = TreeWalker::open(folder);
    if (!backups.isOpen()) {
        qWarning("[BACKUP] cannot open %s: %s", qPrintable(folder), std::strerror(backups.error()));
        return false;
    }

    const TreeWalker::Folder stagingData = stagingFolder(backups, "data");
    const TreeWalker::Folder staging = stagingFolder(stagingData, "files");
    if (!staging.isOpen())
        return false;
    TreeWalker::Problems problems;
    if (!TreeWalker::clear(staging, nullptr, &problems, m_pauseMs)) {
        if (!problems.isEmpty())
            qWarning("[BACKUP] %s not emptied: %s", qPrintable(staging.displayPath()),
                     qPrintable(TreeWalker::describe(problems)));
        return false;
    }

    // The server's data stays as it is until the backup has it: a restore of the console
    // waits for the backup, and the backup for a restore (or the console's backup).
    ServerDataLock lock;
    const bool free = lock.tryNow();
    if (!free && lock.wasBusy())
        qInfo("[BACKUP] waiting for a restore or another backup of the server's data to end");
    // A lock file that cannot be used is not waited for.
    if (!free && (!lock.wasBusy() || !lock.acquire([this](int ms) {
            msleep(ulong(ms));
            return !isInterruptionRequested();
        }))) {
        if (!isInterruptionRequested())
            qWarning("[BACKUP] %s: no backup",
                     lock.wasBusy() ? "a restore or another backup of the server's data is still running"
                                    : qPrintable(QStringLiteral("cannot take the lock %1: %2")
                                                     .arg(ServerDataLock::path(), lock.errorString())));
        return false;
    }
    // A restore of the console that did not end is settled first: a mix is never archived.
    if (UnfinishedRestore::settle(UnfinishedRestore::RestartServices).outcome == UnfinishedRestore::Outcome::Unsettled) {
        qWarning("[BACKUP] a restore of the server did not end and cannot be settled: no backup");
        return false;
    }
    UnfinishedRestore::removeLeftovers();
    removeLeftovers(backups, stagingData);

    // Without the shop's files there is no backup, unless the shop has none yet.
    const QString source = shopFiles().first();
    const TreeWalker::Folder shop = TreeWalker::open(BriskoPaths::filesDir(), TreeWalker::FollowLast);
    struct stat there;
    const bool noFiles = !shop.isOpen() && shop.error() == ENOENT
                         && ::lstat(QFile::encodeName(BriskoPaths::filesDir()).constData(), &there) != 0;
    if (!shop.isOpen() && !noFiles) {
        qWarning("[BACKUP] the shop's files %s cannot be opened (%s): no backup", qPrintable(source),
                 std::strerror(shop.error()));
        return false;
    }

    TreeWalker::Problems skipped;
    if (shop.isOpen())
        TreeWalker::copy(shop, staging, &skipped, m_pauseMs);
    if (isInterruptionRequested())
        return false;
    // What the copy cannot take a restore could not give back: the backup fails, naming it,
    // and the last archive stays.
    for (const TreeWalker::Problem &problem : qAsConst(skipped))
        qWarning("[COPY] skipped %s: %s", qPrintable(LogKit::escaped(problem.path)),
                 qPrintable(TreeWalker::reason(problem)));
    if (!skipped.isEmpty()) {
        qWarning("[BACKUP] %d entries of the shop's files cannot be backed up: no backup", int(skipped.size()));
        return false;
    }
    if (shop.isOpen() && !TreeWalker::isAt(shop, BriskoPaths::filesDir(), TreeWalker::FollowLast)) {
        qWarning("[BACKUP] the shop's files %s were replaced while they were copied: no backup", qPrintable(source));
        return false;
    }

    // The dump never goes through an entry of the backup folder, where others may write: it
    // is written into a file of our own and then takes the place of tabo4.backup.
    const QString dumpProgram = BriskoPaths::root() + QStringLiteral("/pgsql/bin/pg_dump");
    const auto arguments = [](const QString &dump) {
        return QStringList{QStringLiteral("-h"), QStringLiteral("127.0.0.1"), QStringLiteral("-U"), QStringLiteral("postgres"),
                           QStringLiteral("--column-inserts"), QStringLiteral("-f"), dump, QStringLiteral("tabo4")};
    };
    int dump = -1;
    const auto closeDump = qScopeGuard([&] {
        if (dump >= 0)
            ::close(dump);
    });
    if (!RunToFile(dumpProgram, arguments, backups, "tabo4.backup", &dump)) {
        qWarning("[BACKUP] the dump failed");
        return false;
    }

    SevenZipWriter writer(folder + QStringLiteral("/brisko_%1.bko").arg(WeekdayNumber(now.date())));
    writer.addFile(dump, folder + QStringLiteral("/tabo4.backup"), QStringLiteral("brisko.backup"));
    writer.addFolder(staging, "files");
    return writer.write();
}
