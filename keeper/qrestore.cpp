#include "qrestore.h"
#include "logkit.h"

#include "briskopaths.h"
#include "diskspace.h"
#include "packagetools.h"
#include "plaindump.h"
#include "qinstallservice.h"
#include "qmessagedialog.h"
#include "restorerecord.h"
#include "serverdatalock.h"
#include "serverdatarepair.h"
#include "treewalker.h"
#include "unfinishedrestore.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Keeper;

namespace {

QString native(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

QString commandLine(const ToolLine &line)
{
    return line.program + QLatin1Char(' ') + line.arguments.join(QLatin1Char(' '));
}

// True when the listing of 7z shows a file (not a folder) of that name at the top. The
// columns are those of the dashed line under the header (the header's words stand off them):
// the second is the attributes, the last the name.
bool listingHoldsFile(const QString &listing, const QString &name)
{
    static const QRegularExpression dashes(QStringLiteral("-+"));
    int attrColumn = -1;
    int nameColumn = -1;
    for (QString line : listing.split(QLatin1Char('\n'))) {
        line.remove(QLatin1Char('\r'));
        if (line.startsWith(QLatin1String("-----"))) {
            if (nameColumn >= 0)
                break;
            QList<int> starts;
            for (auto it = dashes.globalMatch(line); it.hasNext();)
                starts << it.next().capturedStart();
            if (starts.size() < 3)
                return false;
            attrColumn = starts.at(1);
            nameColumn = starts.last();
            continue;
        }
        if (nameColumn >= 0 && line.size() > nameColumn && line.mid(nameColumn) == name
            && line.at(attrColumn) != QLatin1Char('D'))
            return true;
    }
    return false;
}

// A dump of pg_dump's archive formats (custom "PGDMP", tar "ustar") goes to pg_restore;
// anything else is taken as a plain SQL script (the watchdog writes those).
bool isArchiveDump(const QString &dump)
{
    QFile file(dump);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray head = file.read(512);
    return head.startsWith("PGDMP") || head.mid(257, 5) == "ustar";
}

// qvr's exit code when the disk is full.
constexpr int QvrNoSpace = 6;

bool isNonEmptyFile(const QString &path)
{
    const QFileInfo info(path);
    return info.isFile() && !info.isSymLink() && info.size() > 0;
}

// Whether data/files can be swapped for a new set: it is a folder, or nothing is there yet.
// Otherwise `what` says what is there.
bool shopFilesReplaceable(const QString &dataPath, QString *what)
{
    const TreeWalker::Folder data = TreeWalker::open(dataPath, TreeWalker::FollowLast);
    TreeWalker::Entry files;
    if (!data.isOpen() && data.error() == ENOENT)
        return true;
    if (!TreeWalker::stat(data, "files", &files)) {
        if (errno == ENOENT)
            return true;
        *what = QString::fromLocal8Bit(strerror(errno));
        return false;
    }
    if (files.isFolder())
        return true;
    *what = files.isLink() ? QStringLiteral("a link") : QStringLiteral("not a folder");
    return false;
}

// Only the account that restores may read the restored dump, from before it leaves the staging
// folder (which only that account may enter).
bool makePrivate(const TreeWalker::Folder &folder, const QByteArray &name)
{
    const int fd = TreeWalker::openFile(folder, name);
    const bool made = fd >= 0 && ::fchmod(fd, 0600) == 0;
    if (fd >= 0)
        ::close(fd);
    return made;
}

// Entries of the old files set that a restore keeps: those named "1" and hidden ones.
bool isKeptEntry(const QByteArray &, const TreeWalker::Entry &entry)
{
    return entry.name == "1" || entry.name.startsWith('.');
}

} // namespace

QRestore::QRestore(QObject *parent)
    : QObject(parent)
{
}

QRestore::~QRestore() = default;

QString QRestore::installPath()
{
    QDir dir(BriskoPaths::appDir());
    dir.cdUp();
    return native(dir.absolutePath());
}

bool QRestore::checkFileExists(QStringList paths)
{
    return PackageTools::allExist(paths);
}

bool QRestore::isCloudArchive(QString archive)
{
    const PackageTools::RunResult listed = PackageTools::run(PackageTools::listBackup(archive));
    m_listing = listed.ok ? QString::fromUtf8(listed.output) : QString();
    m_listingEnded = listed.timedOut || listed.outputExceeded;
    qDebug().noquote() << "Make output:"
                              + (m_listingEnded ? LogKit::excerpt(listed.output, 4096) : QString::fromUtf8(listed.output));
    return m_listing.indexOf(QLatin1String("files\\.md5"), 1) >= 0
           || m_listing.indexOf(QLatin1String("files/.md5"), 1) >= 0;
}

bool QRestore::stopDatabase()
{
    return PackageTools::run(PackageTools::pgCtlStop(), this, SLOT(ReadStandardOutput()),
                             installPath() + QStringLiteral("/pgsql/data"))
        .ok;
}

bool QRestore::startDatabase()
{
    return PackageTools::run(PackageTools::pgCtlStart(), this, SLOT(ReadStandardOutput()),
                             installPath() + QStringLiteral("/pgsql/data"))
        .ok;
}

// The live database takes the name `kept` and the loaded one the live name, in one step.
bool QRestore::renameDatabase(QString kept)
{
    const ToolLine line = PackageTools::renameDatabase(kept, m_loading);
    qDebug().noquote() << commandLine(line);
    if (!PackageTools::run(line, this, SLOT(ReadStandardOutput())).ok)
        return false;
    m_renamed = kept;
    qDebug().noquote() << "Current database kept as " + m_renamed + ", the restored one is tabo4";
    return true;
}

bool QRestore::dropDatabase(QString name)
{
    const ToolLine line = PackageTools::dropdb(name);
    qDebug().noquote() << commandLine(line);
    return PackageTools::run(line, this, SLOT(ReadStandardOutput())).ok;
}

bool QRestore::createDatabase(QString name)
{
    const ToolLine line = PackageTools::createdb(name);
    qDebug().noquote() << commandLine(line);
    return PackageTools::run(line, this, SLOT(ReadStandardOutput())).ok;
}

// psql running a script reports the script's errors only in its output.
bool QRestore::runScript(QString psql, QString script)
{
    Q_UNUSED(psql)
    script = native(script);
    if (!QFileInfo::exists(script))
        return true;
    const ToolLine line = PackageTools::psqlScript(script);
    qDebug().noquote() << commandLine(line);
    m_toolReportedError = false;
    const bool ok = PackageTools::run(line, this, SLOT(ReadStandardOutput())).ok && !m_toolReportedError;
    if (!ok)
        qCritical().noquote() << "The script " + script + " failed";
    return ok;
}

// Into the database of the restore's own. pg_restore reports errors by its exit code; psql
// running a script only in its output.
bool QRestore::restoreDump(const QString &dump)
{
    const ToolLine line = isArchiveDump(dump) ? PackageTools::pgRestore(dump, m_loading)
                                              : PackageTools::psqlDump(dump, restrictKey(), m_loading);
    qDebug().noquote() << commandLine(line);
    m_toolReportedError = false;
    const bool ok = PackageTools::run(line, this, SLOT(ReadStandardOutput())).ok;
    return ok && !m_toolReportedError;
}

// A plain SQL dump runs in psql, whose own commands (a shell, files written or read) must
// never run from a backup file: one that holds any, but pg_dump's own restriction, is damaged.
bool QRestore::checkPlainDump(const QString &dump)
{
    if (isArchiveDump(dump))
        return true;
    PlainDump script(dump);
    if (!script.read()) {
        qCritical().noquote() << "The dump " + dump + " cannot be read: " + script.errorString();
        return false;
    }
    if (script.commands().isEmpty())
        return true;
    if (!script.onlyDumpRestriction()) {
        qCritical().noquote() << "The dump holds psql's own command " + script.firstCommand() + ", nothing restored";
        return false;
    }
    // pg_dump's restriction gives way to the restore's own, whose key the dump cannot know.
    if (!script.commentOutRestriction()) {
        qCritical().noquote() << "The dump " + dump + " cannot be prepared: " + script.errorString();
        return false;
    }
    return true;
}

QString QRestore::restrictKey()
{
    static const char Letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    QString key;
    for (int i = 0; i < 32; ++i)
        key += QLatin1Char(Letters[QRandomGenerator::system()->bounded(int(sizeof Letters) - 1)]);
    return key;
}

// The new set is built in the staging folder beside the unpacked archive (the entries of the
// old set a restore keeps linked over, then the archive's files moved in), before anything of
// the shop changes. Everything goes through folder descriptors, by the names' bytes: a link is
// never followed and no name is lost.
bool QRestore::buildShopFiles(const TreeWalker::Folder &data, const TreeWalker::Folder &staging,
                              const TreeWalker::Folder &archive, bool keepEntries, struct stat *built)
{
    const QString files = QDir::fromNativeSeparators(BriskoPaths::filesDir());
    TreeWalker::Entry old;
    const bool hadFiles = TreeWalker::stat(data, "files", &old);
    if (hadFiles && !old.isFolder()) {
        qCritical().noquote() << "The shop files " + files + " are not a folder, they are not replaced";
        return false;
    }
    const TreeWalker::Folder next = TreeWalker::makeChild(staging, "files", 0700);
    const QString nextPath = next.displayPath();
    qDebug().noquote() << "Shop files: building the new set in " + nextPath;
    TreeWalker::Problems problems;
    bool done = next.isOpen();
    if (done && hadFiles) {
        const TreeWalker::Folder current = TreeWalker::openChild(data, "files");
        done = TreeWalker::takeOver(next, old.info)
               && (!keepEntries || TreeWalker::linkCopy(current, next, isKeptEntry, &problems));
    }
    TreeWalker::Entry unpacked;
    if (done && TreeWalker::stat(archive, "files", &unpacked))
        done = TreeWalker::merge(TreeWalker::openChild(archive, "files"), next, &problems);
    if (done && ::fstat(next.fd(), built) != 0)
        done = false;
    if (!done) {
        qCritical().noquote() << "Cannot build the new shop files in " + nextPath + ": "
                                     + (problems.isEmpty() ? QString::fromLocal8Bit(strerror(next.isOpen() ? errno : next.error()))
                                                           : TreeWalker::describe(problems));
        return false;
    }
    return true;
}

// The two sets trade places in one step: a kill at any point leaves one whole set in data/files,
// and the old set lies in the staging folder until it is removed.
bool QRestore::swapShopFiles(const TreeWalker::Folder &data, const TreeWalker::Folder &staging)
{
    const QString files = QDir::fromNativeSeparators(BriskoPaths::filesDir());
    const QString nextPath = staging.displayPath() + QStringLiteral("/files");
    TreeWalker::Entry old;
    const bool hadFiles = TreeWalker::stat(data, "files", &old);
    if (hadFiles && !old.isFolder()) {
        qCritical().noquote() << "The shop files " + files + " are not a folder, they are not replaced";
        return false;
    }
    qDebug().noquote() << "Shop files: swapping " + files + " with " + nextPath;
    if (!TreeWalker::move(staging, "files", data, "files", hadFiles ? RENAME_EXCHANGE : RENAME_NOREPLACE)) {
        qCritical().noquote() << "Cannot swap the shop files: " + QString::fromLocal8Bit(strerror(errno));
        return false;
    }
    if (hadFiles)
        qDebug().noquote() << "Previous shop files kept aside in " + nextPath + " until removed";
    return true;
}

// One check of the unpacked set for both archive kinds, before anything of the shop changes:
// its files entry, when there is one, is a folder, every link in it stays inside it, and it
// holds no FIFO, device or socket.
bool QRestore::checkUnpacked(const TreeWalker::Folder &staging)
{
    QByteArray stray;
    TreeWalker::Problems problems;
    switch (TreeWalker::checkSetFiles(staging, &stray, &problems)) {
    case TreeWalker::SetFiles::Missing:
    case TreeWalker::SetFiles::Fits:
        return true;
    case TreeWalker::SetFiles::NotAFolder:
        qCritical("The files entry of the archive is not a folder");
        break;
    case TreeWalker::SetFiles::Unreadable:
        qCritical().noquote() << "The archive's files cannot be read: " + TreeWalker::describe(problems);
        break;
    case TreeWalker::SetFiles::Stray:
        qCritical().noquote() << "files/" + LogKit::escaped(stray) + " of the archive points outside it or is not a file";
        break;
    }
    return false;
}

// Ends a restore that failed after its record was written: the set of before is put back as
// for a restore that was cut off there, and the services run again as before unless the
// server's data could not be put in order. Before the live database was to be renamed it is
// untouched for certain; the record then stays, if need be, only for the restore's own
// database, which the next holder of the lock removes.
void QRestore::putBack(QInstallService &service, ServerDataLock &lock, TreeWalker::TemporaryFolder &staging)
{
    // The staging folder may hold a set that is still needed: settling removes it.
    staging.keep();
    const bool settled = UnfinishedRestore::settle(UnfinishedRestore::LeaveServices).outcome
                             != UnfinishedRestore::Outcome::Unsettled
                         || !m_renameTried;
    removeDump();
    stopDatabase();
    service.startPostgreSQL();
    if (settled)
        service.startTomcat();
    lock.release();
    const QString text = settled ? tr("Restore failed, the current data is unchanged.")
                                 : tr("Restore failed, and the previous data could not be put back in place, see the "
                                      "log. No backup or restore is made until it is; it is tried again at the next "
                                      "start, backup or restore.");
    emit progress(100, settled ? text : tr("Restore finished with errors"));
    emit progress(100, QString());
    QMessageDialog::information(nullptr, tr("Error"), text);
}

// Ends a restore before it changed any data: the web server runs again and the record goes.
void QRestore::refuse(QInstallService &service, ServerDataLock &lock, const QString &text)
{
    removeDump();
    QString error;
    if (!RestoreRecord::remove(&error))
        qCritical().noquote() << "The restore's record cannot be removed: " + error;
    service.startTomcat();
    lock.release();
    emit progress(100, tr("Restore failed, the current data is unchanged."));
    emit progress(100, QString());
    QMessageDialog::information(nullptr, tr("Error"), text);
}

// The restored dump of a backup archive holds the shop's data: it does not stay.
void QRestore::removeDump()
{
    if (!m_dump.isEmpty())
        QFile::remove(m_dump);
}

void QRestore::restore(QString file)
{
    const QString root = installPath();
    const QString psql = PackageTools::databaseProgram(QStringLiteral("psql.exe"));
    if (!checkFileExists({psql, PackageTools::databaseProgram(QStringLiteral("pg_restore.exe")),
                          PackageTools::appProgram(QStringLiteral("7z.exe")),
                          PackageTools::appProgram(QStringLiteral("qvr.exe"))})) {
        QMessageDialog::information(nullptr, tr("Error"), tr("Your installed system is not complete, please check!"));
        return;
    }
    qDebug().noquote() << "start uncompress : " + file;

    const QString lower = file.toLower();
    const bool second = lower.endsWith(QLatin1String(".bkx"));
    if (!second && !lower.endsWith(QLatin1String(".bko"))) {
        qWarning().noquote() << "Not a backup file, nothing restored: " + file;
        return;
    }
    const QString fileName = QDir::fromNativeSeparators(file);
    if (!second) {
        if (isCloudArchive(fileName)) {
            emit progress(100, QString());
            QMessageDialog::information(nullptr, tr("Message"),
                                        tr("The file is VIP store backup files can not be recovered from the local."));
            return;
        }
        // The archive is outside input: without its dump it is not restored at all.
        if (!listingHoldsFile(m_listing, QStringLiteral("brisko.backup"))) {
            qCritical().noquote() << "No database dump in " + file;
            emit progress(100, QString());
            // A listing that was ended says nothing about the archive.
            QMessageDialog::information(nullptr, tr("Error"),
                                        m_listingEnded ? tr("Restore failed, the current data is unchanged.")
                                                       : tr("The backup file is damaged, nothing was restored."));
            return;
        }
    }

    // The server's data is not touched while the watchdog's daily backup (or a backup of the
    // console) reads it; that one is waited for.
    ServerDataLock lock;
    if (!lock.tryNow()) {
        if (lock.wasBusy()) {
            qDebug().noquote() << "Waiting for the server's data lock " + ServerDataLock::path();
            emit progress(0, tr("Waiting for another backup or restore of the server to finish."));
        }
        // A lock file that cannot be used is not waited for.
        if (!lock.wasBusy() || !lock.acquire(ServerDataLock::pauseInEventLoop)) {
            qCritical().noquote() << (lock.wasBusy() ? QStringLiteral("Another backup or restore of the server is still "
                                                                      "running, nothing restored")
                                                     : QStringLiteral("Cannot take the lock ") + ServerDataLock::path()
                                                           + QStringLiteral(": ") + lock.errorString());
            emit progress(100, tr("Restore failed, the current data is unchanged."));
            emit progress(100, QString());
            QMessageDialog::information(
                nullptr, tr("Error"),
                lock.wasBusy() ? tr("Another backup or restore of the server is running, nothing was restored.")
                               : tr("The lock file %1 of the server's data cannot be used: %2. Nothing was restored.")
                                     .arg(QDir::toNativeSeparators(ServerDataLock::path()), lock.errorString()));
            return;
        }
    }
    // A restore that did not end is settled first: no restore over a mix.
    if (!ServerDataRepair::settle()) {
        qCritical("An unfinished restore could not be settled, nothing restored");
        lock.release();
        emit progress(100, QString());
        return;
    }

    // Shop files that are no folder (a link, gone with its disk, or a file) could not be
    // swapped for the restored ones: refused now, before the database is touched.
    QString notAFolder;
    if (!shopFilesReplaceable(QDir::fromNativeSeparators(root) + QStringLiteral("/data"), &notAFolder)) {
        qCritical().noquote() << "The shop files " + QDir::fromNativeSeparators(BriskoPaths::filesDir())
                                     + " are not a folder (" + notAFolder + "), nothing restored";
        lock.release();
        emit progress(100, QString());
        QMessageDialog::information(nullptr, tr("Error"), tr("Restore failed, the current data is unchanged."));
        return;
    }

    QDir().mkpath(QDir::fromNativeSeparators(root) + QStringLiteral("/data"));
    const TreeWalker::Folder data = TreeWalker::open(QDir::fromNativeSeparators(root) + QStringLiteral("/data"),
                                                     TreeWalker::FollowLast);
    // Removed when the restore ends, unless a set must wait in it.
    TreeWalker::TemporaryFolder staging(data, RestoreRecord::StagingPrefix);
    // What the restore moves where is on the disk from its first change on, the web server's
    // stop, to its last.
    RestoreRecord record;
    record.staging = staging.name();
    record.loading = m_loading = RestoreRecord::loadingName(QDateTime::currentDateTime());
    QString error;
    if (!staging.isValid() || !record.write(&error)) {
        const int made = staging.folder().error();
        const bool full = DiskSpace::isNoSpace(made) || DiskSpace::isFull(QDir::fromNativeSeparators(root) + QStringLiteral("/data"));
        qCritical().noquote() << "The restore cannot be recorded, nothing restored: "
                                     + (staging.isValid() ? error : QString::fromLocal8Bit(strerror(made)));
        RestoreRecord::remove(&error);
        lock.release();
        emit progress(100, tr("Restore failed, the current data is unchanged."));
        emit progress(100, QString());
        QMessageDialog::information(nullptr, tr("Error"),
                                    full ? tr("There is not enough disk space to unpack the backup file, nothing was "
                                              "restored.")
                                         : tr("Restore failed, the current data is unchanged."));
        return;
    }
    qDebug().noquote() << "Restore recorded in " + RestoreRecord::path() + ": the dump goes into " + m_loading
                              + ", the shop files are built in " + staging.path() + QStringLiteral("/files");

    QInstallService service;
    emit progress(1, tr("Stop tomcat service"));
    service.stopTomcat();
    emit progress(10, tr("Stopped tomcat service"));

    const QString dump = second ? native(root + QStringLiteral("/bin/tabo4.backup"))
                                : native(root + QStringLiteral("/data/brisko.backup"));
    if (QFile::exists(dump))
        QFile::remove(dump);
    m_dump = second ? QString() : dump;

    // The archive is unpacked into a folder that holds nothing else, and the new set of shop
    // files is built outside it: nothing of the archive reaches the shop but its files entry.
    const TreeWalker::Folder archive = TreeWalker::makeChild(staging.folder(), "archive", 0700);
    const ToolLine extractor = second ? PackageTools::qvr(fileName)
                                      : PackageTools::unpackBackup(fileName, staging.path() + QStringLiteral("/archive"));
    qDebug().noquote() << commandLine(extractor);
    emit progress(10, tr("Uncompress backup files"));
    m_toolOutput.clear();
    const PackageTools::RunResult extracted = archive.isOpen() ? PackageTools::run(extractor, this, SLOT(ReadStandardOutput()))
                                                               : PackageTools::RunResult();
    bool unpacked = archive.isOpen() && extracted.ok;
    // A disk too full even for the folder to unpack into is full all the same.
    const bool noSpace = archive.isOpen()
                             ? !extracted.ok
                                   && (second ? extracted.exitCode == QvrNoSpace
                                              : DiskSpace::reportedFull(m_toolOutput) || DiskSpace::isFull(staging.path()))
                             : DiskSpace::isNoSpace(archive.error()) || DiskSpace::isFull(staging.path());
    // The unpacked set is checked whole before anything is put in place.
    TreeWalker::Entry entry;
    if (unpacked && second && TreeWalker::stat(data, ".bkx-files", &entry)) {
        // qvr leaves the archive's files beside the shop's; they wait with the unpacked archive.
        unpacked = TreeWalker::move(data, ".bkx-files", archive, "files");
    }
    unpacked = unpacked && checkUnpacked(archive);
    if (unpacked && !second) {
        unpacked = TreeWalker::stat(archive, "brisko.backup", &entry) && entry.isFile() && makePrivate(archive, "brisko.backup")
                   && TreeWalker::move(archive, "brisko.backup", data, "brisko.backup", 0);
    }
    const bool dumpFound = unpacked && isNonEmptyFile(dump);
    if (dumpFound && !checkPlainDump(dump))
        unpacked = false;
    if (!unpacked || !dumpFound) {
        qCritical().noquote() << (noSpace ? "Not enough disk space to unpack the archive, nothing restored: "
                                          : "The archive could not be unpacked or holds no dump, nothing restored: ")
                                     + file;
        const bool ended = extracted.timedOut || extracted.outputExceeded;
        refuse(service, lock,
               noSpace ? tr("There is not enough disk space to unpack the backup file, nothing was restored.")
               : ended ? tr("Restore failed, the current data is unchanged.")
                       : tr("The backup file is damaged, nothing was restored."));
        return;
    }
    struct stat built;
    if (!buildShopFiles(data, staging.folder(), archive, !second, &built)) {
        qCritical().noquote() << "The restored shop files could not be built, nothing restored: " + file;
        refuse(service, lock, tr("Restore failed, the current data is unchanged."));
        return;
    }
    // The new set is known by its folder before the database is touched.
    record.filesDevice = built.st_dev;
    record.filesInode = built.st_ino;
    if (!record.write(&error)) {
        qCritical().noquote() << "The restore cannot be recorded, nothing restored: " + error;
        putBack(service, lock, staging);
        return;
    }

    emit progress(30, tr("Config database service"));
    stopDatabase();
    emit progress(35, tr("Start database service"));
    startDatabase();
    emit progress(40, tr("Backup current database"));
    emit progress(50, tr("Backup current database finished"));
    emit progress(60, tr("Start database service"));
    dropDatabase(m_loading); // none of that name, normally
    emit progress(70, tr("Create new database"));
    if (!createDatabase(m_loading)) {
        qCritical().noquote() << "The database " + m_loading + " could not be created, nothing restored";
        putBack(service, lock, staging);
        return;
    }
    emit progress(75, tr("Start database service"));

    qDebug().noquote() << QStringLiteral("QFileDialog::getSaveFileName : \"%1\"").arg(file);
    if (!restoreDump(dump)) {
        qCritical().noquote() << "The dump was restored with errors, nothing restored: the current data stays";
        putBack(service, lock, staging);
        return;
    }
    qDebug().noquote() << "The dump is loaded into " + m_loading;
    emit progress(90, tr("Restore database finished"));

    // The database and then the shop files take the live names; until both have, a restore
    // cut off is settled back to the set of before.
    record.kept = RestoreRecord::keptName(QDateTime::currentDateTime());
    if (!record.write(&error)) {
        qCritical().noquote() << "The restore cannot be recorded, nothing restored: " + error;
        putBack(service, lock, staging);
        return;
    }
    m_renameTried = true;
    if (!renameDatabase(record.kept)) {
        qCritical("The restored database could not take the name tabo4, nothing restored");
        putBack(service, lock, staging);
        return;
    }
    emit progress(95, tr("Update database"));
    // Both run, as the package's scripts always did; either failing leaves the database
    // restored but not upgraded.
    const bool upgraded = runScript(psql, installPath() + QDir::separator() + QStringLiteral("pgsql/upgrade.sql"))
                          & runScript(psql, installPath() + QDir::separator() + QStringLiteral("pgsql/upgrade-test.sql"));
    if (!upgraded) {
        qCritical().noquote() << "The restored database was not upgraded; the previous data stays in " + m_renamed;
        record.upgradeFailed = true;
        if (!record.write(&error))
            qCritical().noquote() << "The restore's record cannot be updated: " + error;
    }
    if (!swapShopFiles(data, staging.folder())) {
        putBack(service, lock, staging);
        return;
    }
    // The restore's last change is done.
    if (!RestoreRecord::remove(&error))
        qCritical().noquote() << "The restore's record cannot be removed: " + error;
    staging.keep();
    TreeWalker::Problems problems;
    if (!TreeWalker::remove(data, staging.name(), nullptr, &problems))
        qWarning().noquote() << "Previous shop files not wholly removed from " + staging.path() + ": "
                                    + TreeWalker::describe(problems);
    removeDump();

    stopDatabase();
    service.startPostgreSQL();
    // The data is done with: a daily backup need not wait for the box to be closed.
    lock.release();
    if (upgraded)
        QMessageDialog::information(nullptr, tr("Message"), tr("Restore data completed."));
    else
        QMessageDialog::information(nullptr, tr("Message"),
                                    tr("Restore finished with errors, see the log. The backup's data and shop files "
                                       "are restored, but the database could not be upgraded; the previous data is "
                                       "kept in the database %1.")
                                        .arg(m_renamed));
    service.startTomcat();
    emit progress(100, upgraded ? tr("Restore data from file completed") : tr("Restore finished with errors"));
    emit progress(100, QString());
}

void QRestore::ReadStandardOutput()
{
    const QByteArray output = PackageTools::logToolOutput(sender());
    m_toolOutput = (m_toolOutput + output).right(4096);
    if (output.contains("ERROR:"))
        m_toolReportedError = true;
}
