#include "qrestore.h"

#include "briskopaths.h"
#include "packagetools.h"
#include "qinstallservice.h"
#include "qmessagedialog.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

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

bool isNonEmptyFile(const QString &path)
{
    const QFileInfo info(path);
    return info.isFile() && !info.isSymLink() && info.size() > 0;
}

// A copy of the tree that costs no space: folders made anew, files hard-linked, links
// copied as links (never followed).
bool linkTree(const QString &from, const QString &to)
{
    if (!QDir().mkpath(to))
        return false;
    QFile::setPermissions(to, QFileInfo(from).permissions());
    bool ok = true;
    const QFileInfoList entries =
        QDir(from).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo &entry : entries) {
        const QString target = to + QLatin1Char('/') + entry.fileName();
        const QByteArray source = QFile::encodeName(entry.absoluteFilePath());
        if (entry.isSymLink()) {
            char buffer[4096];
            const ssize_t size = ::readlink(source.constData(), buffer, sizeof buffer - 1);
            ok = size >= 0 && ::symlink(QByteArray(buffer, int(size)).constData(), QFile::encodeName(target).constData()) == 0 && ok;
        } else if (entry.isDir()) {
            ok = linkTree(entry.absoluteFilePath(), target) && ok;
        } else if (entry.isFile()) {
            ok = (::link(source.constData(), QFile::encodeName(target).constData()) == 0
                  || QFile::copy(entry.absoluteFilePath(), target))
                 && ok;
        }
    }
    return ok;
}

// Moves the staged entries into the new set; entries already there (kept from the old set)
// stay, as 7z's "skip existing files" would leave them.
bool mergeInto(const QString &from, const QString &to)
{
    bool ok = true;
    const QFileInfoList entries =
        QDir(from).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo &entry : entries) {
        const QString target = to + QLatin1Char('/') + entry.fileName();
        const QFileInfo existing(target);
        if (!existing.exists() && !existing.isSymLink()) {
            ok = ::rename(QFile::encodeName(entry.absoluteFilePath()).constData(),
                          QFile::encodeName(target).constData()) == 0
                 && ok;
        } else if (entry.isDir() && !entry.isSymLink() && existing.isDir() && !existing.isSymLink()) {
            ok = mergeInto(entry.absoluteFilePath(), target) && ok;
        }
    }
    return ok;
}

// Swaps the two folders in one step, so the shop's files are always one whole set.
bool exchangeFolders(const QString &a, const QString &b)
{
    return ::renameat2(AT_FDCWD, QFile::encodeName(a).constData(), AT_FDCWD, QFile::encodeName(b).constData(),
                       RENAME_EXCHANGE)
           == 0;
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
    qDebug().noquote() << "Make output:" + QString::fromUtf8(listed.output);
    return m_listing.indexOf(QLatin1String("files\\.md5"), 1) >= 0
           || m_listing.indexOf(QLatin1String("files/.md5"), 1) >= 0;
}

// The old shop files' clearing: entries named "1" stay with what is below them, and so do
// entries the default listing leaves out (hidden, system); links are removed, never followed.
void QRestore::removePath(QFileInfo entry)
{
    if (entry.isDir() && !entry.isSymLink()) {
        QDir dir(entry.absoluteFilePath());
        const QFileInfoList entries = dir.entryInfoList();
        if (entries.size() > 2) {
            for (const QFileInfo &child : entries) {
                const QString name = child.fileName();
                if (name == QLatin1String(".") || name == QLatin1String("..") || name == QLatin1String("1"))
                    continue;
                removePath(child);
            }
        }
        QDir parent = entry.absoluteDir();
        parent.rmpath(entry.fileName());
    } else if (entry.isFile() || entry.isSymLink()) {
        entry.absoluteDir().remove(entry.fileName());
    }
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

bool QRestore::runScript(QString psql, QString script)
{
    Q_UNUSED(psql)
    script = native(script);
    if (!QFileInfo::exists(script))
        return true;
    const ToolLine line = PackageTools::psqlScript(script);
    qDebug().noquote() << commandLine(line);
    return PackageTools::run(line, this, SLOT(ReadStandardOutput())).ok;
}

// pg_restore reports errors by its exit code; psql running a script only in its output.
bool QRestore::restoreDump(const QString &dump)
{
    const ToolLine line = isArchiveDump(dump) ? PackageTools::pgRestore(dump) : PackageTools::psqlScript(dump);
    qDebug().noquote() << commandLine(line);
    m_toolReportedError = false;
    const bool ok = PackageTools::run(line, this, SLOT(ReadStandardOutput())).ok;
    return ok && !m_toolReportedError;
}

// The new set is built beside the old one (with keepEntries the old set's kept entries
// linked over, then the staged entries moved in) and the two folders are then swapped in one
// step; the old set lies in the staging folder until it is removed. A kill at any point
// leaves one whole set in data/files.
bool QRestore::replaceShopFiles(const QString &stagedFiles, const QString &staging, bool keepEntries)
{
    const QString files = QDir::fromNativeSeparators(BriskoPaths::filesDir());
    const QString next = staging + QStringLiteral("/new/files");
    const bool hadFiles = QFileInfo(files).isDir() && !QFileInfo(files).isSymLink();
    if (hadFiles && keepEntries) {
        if (!linkTree(files, next)) {
            qCritical().noquote() << "Cannot prepare the shop files in " + next;
            return false;
        }
        removePath(QFileInfo(next));
    }
    QDir().mkpath(next);
    if (QFileInfo(stagedFiles).isDir() && !QFileInfo(stagedFiles).isSymLink() && !mergeInto(stagedFiles, next)) {
        qCritical().noquote() << "Cannot move the restored shop files into " + next;
        return false;
    }
    qDebug().noquote() << "Shop files: swapping " + files + " with " + next;
    if (hadFiles) {
        if (!exchangeFolders(next, files)) {
            qCritical().noquote() << "Cannot swap the shop files: " + QString::fromLocal8Bit(strerror(errno));
            return false;
        }
        qDebug().noquote() << "Previous shop files kept aside in " + next + " until removed";
        QDir(next).removeRecursively();
    } else if (::rename(QFile::encodeName(next).constData(), QFile::encodeName(files).constData()) != 0) {
        return false;
    }
    return true;
}

// Ends a restore that stopped before the dump went in: the services run again as before.
void QRestore::abandon(QInstallService &service, const QString &text)
{
    stopDatabase();
    service.startPostgreSQL();
    service.startTomcat();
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
            QMessageDialog::information(nullptr, tr("Error"), tr("The backup file is damaged, nothing was restored."));
            return;
        }
    }

    QInstallService service;
    emit progress(1, tr("Stop tomcat service"));
    service.stopTomcat();
    emit progress(10, tr("Stopped tomcat service"));

    const QString dump = second ? native(root + QStringLiteral("/bin/tabo4.backup"))
                                : native(root + QStringLiteral("/data/brisko.backup"));
    if (QFile::exists(dump))
        QFile::remove(dump);

    QTemporaryDir staging(QDir::fromNativeSeparators(root) + QStringLiteral("/data/.restore-XXXXXX"));
    const ToolLine extractor = second ? PackageTools::qvr(fileName) : PackageTools::unpackBackup(fileName, staging.path());
    qDebug().noquote() << commandLine(extractor);
    emit progress(10, tr("Uncompress backup files"));
    bool unpacked = staging.isValid() && PackageTools::run(extractor, this, SLOT(ReadStandardOutput())).ok;
    const QString stagedFiles = staging.path() + QStringLiteral("/files");
    if (unpacked && !second) {
        const QString staged = staging.path() + QStringLiteral("/brisko.backup");
        unpacked = isNonEmptyFile(staged)
                   && ::rename(QFile::encodeName(staged).constData(), QFile::encodeName(dump).constData()) == 0;
    } else if (unpacked) {
        // qvr leaves the archive's files beside the shop's; they wait in the staging folder.
        const QString placed = QDir::fromNativeSeparators(root) + QStringLiteral("/data/.bkx-files");
        unpacked = ::rename(QFile::encodeName(placed).constData(), QFile::encodeName(stagedFiles).constData()) == 0;
    }
    if (!unpacked || !isNonEmptyFile(dump)) {
        qCritical().noquote() << "The archive could not be unpacked or holds no dump, nothing restored: " + file;
        service.startTomcat();
        emit progress(100, tr("Restore failed, the current data is unchanged."));
        emit progress(100, QString());
        QMessageDialog::information(nullptr, tr("Error"), tr("The backup file is damaged, nothing was restored."));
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
        abandon(service, tr("Restore failed, the current data is unchanged."));
        return;
    }
    emit progress(50, tr("Backup current database finished"));
    emit progress(60, tr("Start database service"));
    dropDatabase(QStringLiteral("tabo4")); // gone with the rename: its failure is expected
    emit progress(70, tr("Create new database"));
    if (!createDatabase(QStringLiteral("tabo4"))) {
        qCritical("The new database could not be created, the current one is renamed back");
        abandon(service, renameDatabaseBack()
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
    const bool filesReplaced = restored && replaceShopFiles(stagedFiles, staging.path(), !second);
    if (restored && !filesReplaced) {
        staging.setAutoRemove(false);
        qCritical().noquote() << "Shop files not replaced; the restored ones stay in " + staging.path();
    }
    const bool complete = restored && filesReplaced;
    emit progress(95, tr("Update database"));

    runScript(psql, installPath() + QDir::separator() + QStringLiteral("pgsql/upgrade.sql"));
    runScript(psql, installPath() + QDir::separator() + QStringLiteral("pgsql/upgrade-test.sql"));

    stopDatabase();
    service.startPostgreSQL();
    if (complete)
        QMessageDialog::information(nullptr, tr("Message"), tr("Restore data completed."));
    else if (!restored)
        QMessageDialog::information(nullptr, tr("Message"),
                                    tr("Restore finished with errors, see the log. The previous data is kept in the "
                                       "database %1, the shop files are unchanged.")
                                        .arg(m_renamed));
    else
        QMessageDialog::information(nullptr, tr("Message"),
                                    tr("Restore finished with errors, see the log. The database is restored, the "
                                       "previous one is kept as %1; the shop files are unchanged, the restored ones "
                                       "are in %2.")
                                        .arg(m_renamed, staging.path()));
    service.startTomcat();
    emit progress(100, complete ? tr("Restore data from file completed") : tr("Restore finished with errors"));
    emit progress(100, QString());
}

void QRestore::ReadStandardOutput()
{
    if (PackageTools::logToolOutput(sender()).contains("ERROR:"))
        m_toolReportedError = true;
}
