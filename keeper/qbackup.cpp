#include "qbackup.h"

#include "briskopaths.h"
#include "logkit.h"
#include "packagetools.h"
#include "qmessagedialog.h"
#include "serverdatalock.h"
#include "serverdatarepair.h"
#include "sevenzipwriter.h"
#include "treewalker.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Keeper;

namespace {

// The dump holds the shop's data: readable by its owner only, from the first byte on.
bool createPrivateFile(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

} // namespace

QBackup::QBackup(QObject *parent)
    : QObject(parent)
{
    connect(this, QOverload<int, QString>::of(&QBackup::progress), this, &QBackup::sendProgress);
}

QBackup::~QBackup() = default;

QString QBackup::installPath()
{
    QDir dir(BriskoPaths::appDir());
    dir.cdUp();
    return QDir::toNativeSeparators(dir.absolutePath());
}

bool QBackup::checkFileExists(QStringList paths)
{
    return PackageTools::allExist(paths);
}

void QBackup::fail(const QString &step)
{
    qCritical().noquote() << "Backup step failed: " + step;
    emit progress(100, tr("Backup failed."));
    emit progress(100, QString());
}

void QBackup::backup(QString target)
{
    const QString pgDump = PackageTools::databaseProgram(QStringLiteral("pg_dump.exe"));
    const QString sevenZip = PackageTools::appProgram(QStringLiteral("7z.exe"));
    if (!checkFileExists({pgDump, sevenZip})) {
        QMessageDialog::information(nullptr, tr("Error"), tr("Your installed system is not complete, please check!"));
        return;
    }
    qDebug().noquote() << "QFileDialog::getSaveFileName :" + target;

    // The server's data stays as it is until the backup has it: the watchdog's daily backup
    // or a restore that is running is waited for.
    ServerDataLock lock;
    if (!lock.tryNow()) {
        if (lock.wasBusy()) {
            qDebug().noquote() << "Waiting for the server's data lock " + ServerDataLock::path();
            emit progress(0, tr("Waiting for another backup or restore of the server to finish."));
        }
        // A lock file that cannot be used is not waited for.
        if (!lock.wasBusy() || !lock.acquire(ServerDataLock::pauseInEventLoop)) {
            qCritical().noquote() << (lock.wasBusy() ? QStringLiteral("Another backup or restore of the server is still running")
                                                     : QStringLiteral("Cannot take the lock ") + ServerDataLock::path()
                                                           + QStringLiteral(": ") + lock.errorString());
            fail(QStringLiteral("server data lock"));
            return;
        }
    }
    // A server whose last restore did not end is settled first: never an archive of a mix.
    if (!ServerDataRepair::settle()) {
        fail(QStringLiteral("unfinished restore"));
        return;
    }

    // The shop's files are packed as the folder they are: a link there (moved, or gone with
    // its disk) or a folder that cannot be read would leave them out of the archive. A server
    // that has no files yet is backed up without them.
    const QString files = BriskoPaths::filesDir();
    const TreeWalker::Folder filesFolder = TreeWalker::open(files);
    struct stat there;
    if (!filesFolder.isOpen()
        && (filesFolder.error() != ENOENT || ::lstat(QFile::encodeName(files).constData(), &there) == 0)) {
        qCritical().noquote() << "The shop files " + files + " cannot be opened as a folder: "
                                     + QString::fromLocal8Bit(strerror(filesFolder.error()));
        fail(QStringLiteral("shop files"));
        return;
    }
    // 7z packs the set as it is now, linked into a folder of this backup's own (no space, no
    // time), judged entry by entry as the watchdog judges its copy: what a restore could not
    // give back fails the backup, named in the log.
    const TreeWalker::Folder data = TreeWalker::open(BriskoPaths::dataDir(), TreeWalker::FollowLast);
    const TreeWalker::TemporaryFolder staging(data, ".backup-");
    QString packedFiles;
    if (filesFolder.isOpen()) {
        const TreeWalker::Folder set = TreeWalker::makeChild(staging.folder(), "files", 0700);
        TreeWalker::Problems problems;
        const bool taken = TreeWalker::copy(filesFolder, set, &problems, 0, TreeWalker::LinkFiles);
        for (const TreeWalker::Problem &problem : qAsConst(problems))
            qCritical().noquote() << "Shop file not backed up: " + LogKit::escaped(problem.path) + ": "
                                         + TreeWalker::reason(problem);
        if (!taken || !problems.isEmpty()) {
            fail(QStringLiteral("shop files"));
            return;
        }
        if (!TreeWalker::isAt(filesFolder, files)) {
            qCritical().noquote() << "The shop files " + files + " were replaced while they were read";
            fail(QStringLiteral("shop files"));
            return;
        }
        packedFiles = staging.path() + QStringLiteral("/files");
    }

    const QString folder = QStringLiteral("%1/%2").arg(QDir::homePath(), QStringLiteral(".briskohq"));
    if (::mkdir(QFile::encodeName(folder).constData(), 0700) != 0 && errno != EEXIST)
        qWarning().noquote() << "Cannot create " + folder;
    const QString dump = QStringLiteral("%1/%2/brisko.backup").arg(QDir::homePath(), QStringLiteral(".briskohq"));
    const ToolLine dumpLine = PackageTools::pgDump(dump);
    qDebug().noquote() << dumpLine.program + QLatin1Char(' ') + dumpLine.arguments.join(QLatin1Char(' '));

    emit progress(0, tr("Begin backup database."));
    // A dump left from an earlier backup must never be packed as this one.
    QFile::remove(dump);
    if (!createPrivateFile(dump)) {
        fail(QStringLiteral("create ") + dump);
        return;
    }
    emit progress(5, tr("Backup database."));
    const PackageTools::RunResult dumped = PackageTools::run(dumpLine, this, SLOT(ReadStandardOutput()));
    if (!dumped.ok || QFileInfo(dump).size() <= 0) {
        QFile::remove(dump);
        fail(QStringLiteral("pg_dump"));
        return;
    }
    emit progress(30, tr("Backup database completed."));
    emit progress(30, tr("Compress backup files."));

    // 7z adds to an existing archive (keeping files deleted since): pack a fresh one beside
    // the target and put it in place, on the disk, only when 7z succeeded.
    const QString partial = target + QStringLiteral(".part");
    QFile::remove(partial);
    const ToolLine packLine = PackageTools::packBackup(partial, packedFiles, dump);
    qDebug().noquote() << QStringLiteral("start compress to: \"%1\"").arg(target);
    qDebug().noquote() << "params: " + packLine.arguments.join(QLatin1Char(' '));
    emit progress(40, tr("Compress backup files."));
    const PackageTools::RunResult packed = PackageTools::run(packLine, this, SLOT(ReadStandardOutput()));
    QString error;
    if (!packed.ok || !SevenZipWriter::putInPlace(partial, target, &error)) {
        if (!error.isEmpty())
            qCritical().noquote() << error;
        QFile::remove(partial);
        fail(QStringLiteral("7z"));
        return;
    }
    emit progress(100, tr("Backup data completed."));
    emit progress(100, QString());
}

void QBackup::ReadStandardOutput()
{
    PackageTools::logToolOutput(sender());
}

void QBackup::sendProgress(int value, QString text)
{
    emit progress(value);
    emit message(text);
}
