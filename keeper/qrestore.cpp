#include "qrestore.h"
#include "logkit.h"

#include "briskopaths.h"
#include "diskspace.h"
#include "packagetools.h"
#include "plaindump.h"
#include "qinstallservice.h"
#include "qmessagedialog.h"
#include "serverdatalock.h"
#include "treewalker.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <cstdio>
#include <cstring>
#include <fcntl.h>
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

bool QRestore::renameDatabase(QString name)
{
    const QDateTime now = QDateTime::currentDateTime();
    const ToolLine line = PackageTools::renameDatabase(name, now);
    qDebug().noquote() << commandLine(line);
    if (!PackageTools::run(line, this, SLOT(ReadStandardOutput())).ok)
        return false;
    m_renamed = QStringLiteral("tabo4_") + now.toString(QStringLiteral("yyyyMMddHHmmss"));
    qDebug().noquote() << "Current database kept as " + m_renamed;
    return true;
}

bool QRestore::renameDatabaseBack()
{
    const ToolLine line = PackageTools::renameDatabaseBack(m_renamed);
    qDebug().noquote() << commandLine(line);
    return PackageTools::run(line, this, SLOT(ReadStandardOutput())).ok;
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

// pg_restore reports errors by its exit code; psql running a script only in its output.
bool QRestore::restoreDump(const QString &dump)
{
    const ToolLine line = isArchiveDump(dump) ? PackageTools::pgRestore(dump) : PackageTools::psqlDump(dump, restrictKey());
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

// The new set is built beside the old one (with keepEntries the old set's kept entries
// linked over, then the staged entries moved in) and the two folders are then swapped in one
// step; the old set lies in the staging folder until it is removed. A kill at any point
// leaves one whole set in data/files. Everything goes through folder descriptors, by the
// names' bytes: a link is never followed and no name is lost.
bool QRestore::replaceShopFiles(const TreeWalker::Folder &data, const TreeWalker::Folder &staging, bool keepEntries)
{
    const QString files = QDir::fromNativeSeparators(BriskoPaths::filesDir());
    TreeWalker::Entry old;
    const bool hadFiles = TreeWalker::stat(data, "files", &old);
    if (hadFiles && !old.isFolder()) {
        qCritical().noquote() << "The shop files " + files + " are not a folder, they are not replaced";
        return false;
    }
    const TreeWalker::Folder next = TreeWalker::makeChild(TreeWalker::makeChild(staging, "new", 0700), "files", 0700);
    const QString nextPath = next.displayPath();
    qDebug().noquote() << "Shop files: building the new set in " + nextPath;
    TreeWalker::Problems problems;
    bool built = next.isOpen();
    if (built && hadFiles) {
        const TreeWalker::Folder current = TreeWalker::openChild(data, "files");
        built = TreeWalker::takeOver(next, old.info)
                && (!keepEntries || TreeWalker::linkCopy(current, next, isKeptEntry, &problems));
    }
    TreeWalker::Entry staged;
    if (built && TreeWalker::stat(staging, "files", &staged))
        built = TreeWalker::merge(TreeWalker::openChild(staging, "files"), next, &problems);
    if (!built) {
        qCritical().noquote() << "Cannot build the new shop files in " + nextPath + ": "
                                     + (problems.isEmpty() ? QString::fromLocal8Bit(strerror(next.error()))
                                                           : TreeWalker::describe(problems));
        return false;
    }
    const TreeWalker::Folder newParent = TreeWalker::openChild(staging, "new");
    qDebug().noquote() << "Shop files: swapping " + files + " with " + nextPath;
    if (!TreeWalker::move(newParent, "files", data, "files", hadFiles ? RENAME_EXCHANGE : RENAME_NOREPLACE)) {
        qCritical().noquote() << "Cannot swap the shop files: " + QString::fromLocal8Bit(strerror(errno));
        return false;
    }
    if (hadFiles) {
        qDebug().noquote() << "Previous shop files kept aside in " + nextPath + " until removed";
        if (!TreeWalker::remove(newParent, "files", nullptr, &problems))
            qWarning().noquote() << "Previous shop files not wholly removed from " + nextPath + ": "
                                        + TreeWalker::describe(problems);
    }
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

// Ends a restore that stopped before the dump went in: the services run again as before.
void QRestore::abandon(QInstallService &service, ServerDataLock &lock, const QString &text)
{
    stopDatabase();
    service.startPostgreSQL();
    service.startTomcat();
    lock.release();
    emit progress(100, text);
    emit progress(100, QString());
    QMessageDialog::information(nullptr, tr("Error"), text);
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

    QInstallService service;
    emit progress(1, tr("Stop tomcat service"));
    service.stopTomcat();
    emit progress(10, tr("Stopped tomcat service"));

    const QString dump = second ? native(root + QStringLiteral("/bin/tabo4.backup"))
                                : native(root + QStringLiteral("/data/brisko.backup"));
    if (QFile::exists(dump))
        QFile::remove(dump);

    QDir().mkpath(QDir::fromNativeSeparators(root) + QStringLiteral("/data"));
    const TreeWalker::Folder data = TreeWalker::open(QDir::fromNativeSeparators(root) + QStringLiteral("/data"),
                                                     TreeWalker::FollowLast);
    // Removed when the restore ends, unless files must wait in it.
    TreeWalker::TemporaryFolder staging(data, ".restore-");
    const ToolLine extractor = second ? PackageTools::qvr(fileName) : PackageTools::unpackBackup(fileName, staging.path());
    qDebug().noquote() << commandLine(extractor);
    emit progress(10, tr("Uncompress backup files"));
    m_toolOutput.clear();
    const PackageTools::RunResult extracted = staging.isValid() ? PackageTools::run(extractor, this, SLOT(ReadStandardOutput()))
                                                                : PackageTools::RunResult();
    bool unpacked = staging.isValid() && extracted.ok;
    // A disk too full even for the staging folder is full all the same.
    const bool noSpace = staging.isValid()
                             ? !extracted.ok
                                   && (second ? extracted.exitCode == QvrNoSpace
                                              : DiskSpace::reportedFull(m_toolOutput) || DiskSpace::isFull(staging.path()))
                             : DiskSpace::isNoSpace(staging.folder().error())
                                   || DiskSpace::isFull(QDir::fromNativeSeparators(root) + QStringLiteral("/data"));
    // The unpacked set is checked whole before anything is put in place.
    TreeWalker::Entry entry;
    if (unpacked && second && TreeWalker::stat(data, ".bkx-files", &entry)) {
        // qvr leaves the archive's files beside the shop's; they wait in the staging folder.
        unpacked = TreeWalker::move(data, ".bkx-files", staging.folder(), "files");
    }
    unpacked = unpacked && checkUnpacked(staging.folder());
    if (unpacked && !second) {
        unpacked = TreeWalker::stat(staging.folder(), "brisko.backup", &entry) && entry.isFile()
                   && TreeWalker::move(staging.folder(), "brisko.backup", data, "brisko.backup", 0);
    }
    const bool dumpFound = unpacked && isNonEmptyFile(dump);
    if (dumpFound && !checkPlainDump(dump))
        unpacked = false;
    if (!unpacked || !dumpFound) {
        qCritical().noquote() << (noSpace ? "Not enough disk space to unpack the archive, nothing restored: "
                                          : "The archive could not be unpacked or holds no dump, nothing restored: ")
                                     + file;
        service.startTomcat();
        lock.release();
        emit progress(100, tr("Restore failed, the current data is unchanged."));
        emit progress(100, QString());
        const bool ended = extracted.timedOut || extracted.outputExceeded;
        QMessageDialog::information(nullptr, tr("Error"),
                                    noSpace ? tr("There is not enough disk space to unpack the backup file, nothing was "
                                                 "restored.")
                                    : ended ? tr("Restore failed, the current data is unchanged.")
                                            : tr("The backup file is damaged, nothing was restored."));
        return;
    }

    emit progress(30, tr("Config database service"));
    stopDatabase();
    emit progress(35, tr("Start database service"));
    startDatabase();
    emit progress(40, tr("Backup current database"));
    // Without the rename the drop below would take the live database with it.
    if (!renameDatabase(QStringLiteral("tabo4"))) {
        qCritical("The current database could not be renamed, nothing restored");
        abandon(service, lock, tr("Restore failed, the current data is unchanged."));
        return;
    }
    emit progress(50, tr("Backup current database finished"));
    emit progress(60, tr("Start database service"));
    dropDatabase(QStringLiteral("tabo4")); // gone with the rename: its failure is expected
    emit progress(70, tr("Create new database"));
    if (!createDatabase(QStringLiteral("tabo4"))) {
        qCritical("The new database could not be created, the current one is renamed back");
        abandon(service, lock, renameDatabaseBack()
                             ? tr("Restore failed, the current data is unchanged.")
                             : tr("Restore failed, the previous data is kept in the database %1.").arg(m_renamed));
        return;
    }
    emit progress(75, tr("Start database service"));

    qDebug().noquote() << QStringLiteral("QFileDialog::getSaveFileName : \"%1\"").arg(file);
    // The shop's files follow the database only once it is restored whole.
    const bool restored = restoreDump(dump);
    if (!restored)
        qCritical().noquote() << "The dump was restored with errors; the previous data stays in " + m_renamed
                                     + ", the shop files are unchanged";
    emit progress(90, tr("Restore database finished"));
    const bool filesReplaced = restored && replaceShopFiles(data, staging.folder(), !second);
    if (restored && !filesReplaced) {
        staging.keep();
        qCritical().noquote() << "Shop files not replaced; the restored ones stay in " + staging.path();
    }
    const bool complete = restored && filesReplaced;
    emit progress(95, tr("Update database"));

    // Both run, as the package's scripts always did; either failing leaves the database
    // restored but not upgraded.
    const bool upgraded = runScript(psql, installPath() + QDir::separator() + QStringLiteral("pgsql/upgrade.sql"))
                          & runScript(psql, installPath() + QDir::separator() + QStringLiteral("pgsql/upgrade-test.sql"));
    if (restored && !upgraded)
        qCritical().noquote() << "The restored database was not upgraded; the previous data stays in " + m_renamed;

    stopDatabase();
    service.startPostgreSQL();
    // The data is done with: a daily backup need not wait for the box to be closed.
    lock.release();
    if (complete && upgraded)
        QMessageDialog::information(nullptr, tr("Message"), tr("Restore data completed."));
    else if (!restored)
        QMessageDialog::information(nullptr, tr("Message"),
                                    tr("Restore finished with errors, see the log. The previous data is kept in the "
                                       "database %1, the shop files are unchanged.")
                                        .arg(m_renamed));
    else if (complete)
        QMessageDialog::information(nullptr, tr("Message"),
                                    tr("Restore finished with errors, see the log. The backup's data and shop files "
                                       "are restored, but the database could not be upgraded; the previous data is "
                                       "kept in the database %1.")
                                        .arg(m_renamed));
    else if (upgraded)
        QMessageDialog::information(nullptr, tr("Message"),
                                    tr("Restore finished with errors, see the log. The database is restored, the "
                                       "previous one is kept as %1; the shop files are unchanged, the restored ones "
                                       "are in %2.")
                                        .arg(m_renamed, staging.path()));
    else
        QMessageDialog::information(nullptr, tr("Message"),
                                    tr("Restore finished with errors, see the log. The database is restored but could "
                                       "not be upgraded, the previous one is kept as %1; the shop files are unchanged, "
                                       "the restored ones are in %2.")
                                        .arg(m_renamed, staging.path()));
    service.startTomcat();
    emit progress(100, complete && upgraded ? tr("Restore data from file completed") : tr("Restore finished with errors"));
    emit progress(100, QString());
}

void QRestore::ReadStandardOutput()
{
    const QByteArray output = PackageTools::logToolOutput(sender());
    m_toolOutput = (m_toolOutput + output).right(4096);
    if (output.contains("ERROR:"))
        m_toolReportedError = true;
}
