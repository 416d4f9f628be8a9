/*
 * Writes, reads and deletes the small key=value file that says what a restore is moving. Each
 * operation opens the data folder and reaches the file relative to that descriptor, so the steps
 * of one call work in the same folder. write() fills a partial file, flushes it and renames it
 * over the record. read() accepts a record only when its names have the form a restore gives them.
 * Failures are described in *errorString, which must not be null.
 */
#include "restorerecord.h"

#include "briskopaths.h"
#include "treewalker.h"
#include "fdwrite_p.h"

#include <QFile>
#include <QList>
#include <QRegularExpression>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr const char *RecordName = "restore.record";
// Far more than a record holds: anything longer is not one.
constexpr qint64 MaxRecordBytes = 4096;

// Takes the error number as an argument because errno may change before the message is built.
QString systemError(const QString &what, int error)
{
    return what + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(error));
}

TreeWalker::Folder dataFolder()
{
    return TreeWalker::open(BriskoPaths::dataDir(), TreeWalker::FollowLast);
}

// The names a restore gives its databases and its staging folder: they go into SQL and paths.
bool isLoadingName(const QString &name)
{
    // The 14 digits are the time as loadingName() writes it: four for the year and two each for
    // month, day, hour, minute and second. A loading name never passes as a kept one, since
    // "restoring_" is not digits.
    static const QRegularExpression pattern(QStringLiteral("^tabo4_restoring_\\d{14}$"));
    return pattern.match(name).hasMatch();
}

bool isKeptName(const QString &name)
{
    static const QRegularExpression pattern(QStringLiteral("^tabo4_\\d{14}$"));
    return pattern.match(name).hasMatch();
}

} // namespace

QString RestoreRecord::path()
{
    return BriskoPaths::dataDir() + QLatin1Char('/') + QLatin1String(RecordName);
}

QString RestoreRecord::loadingName(const QDateTime &when)
{
    return QStringLiteral("tabo4_restoring_") + when.toString(QStringLiteral("yyyyMMddHHmmss"));
}

QString RestoreRecord::keptName(const QDateTime &when)
{
    return QStringLiteral("tabo4_") + when.toString(QStringLiteral("yyyyMMddHHmmss"));
}

RestoreRecord::Found RestoreRecord::read(RestoreRecord *record, QString *errorString)
{
    *record = RestoreRecord();
    const TreeWalker::Folder data = dataFolder();
    // A missing folder, like a missing file below, means that no restore is under way. Other
    // failures count as Damaged, so a record that cannot be read is not mistaken for none.
    if (!data.isOpen() && data.error() == ENOENT)
        return Found::None;
    // O_NOFOLLOW makes the open fail on a symbolic link, and O_NONBLOCK keeps it from hanging on a
    // named pipe.
    const int fd = data.isOpen() ? ::openat(data.fd(), RecordName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC) : -1;
    if (fd < 0) {
        if (data.isOpen() && errno == ENOENT)
            return Found::None;
        *errorString = systemError(path(), data.isOpen() ? errno : data.error());
        return Found::Damaged;
    }
    QFile file;
    // Once opened, the QFile owns the descriptor and closes it; after a failed open it has to be
    // closed by hand.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        *errorString = path() + QStringLiteral(": ") + file.errorString();
        return Found::Damaged;
    }
    // One byte more than allowed is asked for, so that a file of exactly 4096 bytes can be told
    // from a longer one.
    const QByteArray text = file.read(MaxRecordBytes + 1);
    if (text.size() > MaxRecordBytes || file.error() != QFileDevice::NoError) {
        *errorString = path() + QStringLiteral(": not a restore's record");
        return Found::Damaged;
    }
    // Stays false until a "files" line with two valid numbers was read; 0 alone could not show
    // that, as it is a legal value before the folder is built.
    bool filesRead = false;
    for (const QByteArray &line : text.split('\n')) {
        if (line.isEmpty())
            continue;
        const int equals = line.indexOf('=');
        const QByteArray key = line.left(equals);
        const QByteArray value = equals < 0 ? QByteArray() : line.mid(equals + 1);
        if (key == "staging") {
            record->staging = value;
        } else if (key == "files") {
            // "files=2049:131" gives device 2049 and inode 131; more or fewer than two parts make
            // the record Damaged.
            const QList<QByteArray> parts = value.split(':');
            bool deviceOk = false;
            bool inodeOk = false;
            if (parts.size() == 2) {
                record->filesDevice = dev_t(parts.at(0).toULongLong(&deviceOk));
                record->filesInode = ino_t(parts.at(1).toULongLong(&inodeOk));
            }
            filesRead = deviceOk && inodeOk;
        } else if (key == "loading") {
            record->loading = QString::fromUtf8(value);
        } else if (key == "kept") {
            record->kept = QString::fromUtf8(value);
        } else if (key == "upgrade") {
            record->upgradeFailed = value == "failed";
        }
    }
    // An empty kept name is fine, since its step may not be due yet; the other three entries are
    // required. *record has been filled by now even if this fails, so callers must go by the
    // result.
    if (!TreeWalker::isUniqueChildName(record->staging, StagingPrefix) || !filesRead || !isLoadingName(record->loading)
        || (!record->kept.isEmpty() && !isKeptName(record->kept))) {
        *errorString = path() + QStringLiteral(": not a restore's record");
        return Found::Damaged;
    }
    return Found::Read;
}

bool RestoreRecord::write(QString *errorString) const
{
    QByteArray text = "staging=" + staging + "\nfiles=" + QByteArray::number(quint64(filesDevice)) + ':'
                      + QByteArray::number(quint64(filesInode)) + "\nloading=" + loading.toUtf8() + '\n';
    if (!kept.isEmpty())
        text += "kept=" + kept.toUtf8() + '\n';
    if (upgradeFailed)
        text += "upgrade=failed\n";
    const TreeWalker::Folder data = dataFolder();
    if (!data.isOpen()) {
        *errorString = systemError(BriskoPaths::dataDir(), data.error());
        return false;
    }
    // Whatever lies at the partial name (a link as itself) goes first: the new one is our own.
    if (::unlinkat(data.fd(), PartialName, 0) != 0 && errno != ENOENT) {
        *errorString = systemError(path() + QStringLiteral(".new"), errno);
        return false;
    }
    // O_EXCL fails if anything has appeared at the name since the unlink, so the bytes go into a
    // file created by this very call, which only its owner can read and write.
    const int fd = ::openat(data.fd(), PartialName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        *errorString = systemError(path() + QStringLiteral(".new"), errno);
        return false;
    }
    // The content must be on the disk before the rename, or a power cut could leave the record's
    // name on an empty or partial file.
    const bool written = writeAllTo(fd, text.constData(), std::size_t(text.size())) && ::fsync(fd) == 0;
    // Kept because close() may overwrite errno. If just the close fails, the message below uses
    // the fresh errno instead.
    const int error = errno;
    if (::close(fd) != 0 || !written) {
        *errorString = systemError(path() + QStringLiteral(".new"), written ? errno : error);
        ::unlinkat(data.fd(), PartialName, 0);
        return false;
    }
    // The rename swaps the records in one step, so a reader finds the old one or the new one,
    // whole. Flushing the folder makes the rename itself last; if that flush fails, false is
    // returned although the new record is already in place.
    if (::renameat(data.fd(), PartialName, data.fd(), RecordName) != 0 || ::fsync(data.fd()) != 0) {
        *errorString = systemError(path(), errno);
        return false;
    }
    return true;
}

bool RestoreRecord::remove(QString *errorString)
{
    const TreeWalker::Folder data = dataFolder();
    if (!data.isOpen()) {
        *errorString = systemError(BriskoPaths::dataDir(), data.error());
        return false;
    }
    // A record that is already gone counts as removed, so the call can be repeated. Without the
    // folder's flush a deleted record could be back after a power cut.
    if ((::unlinkat(data.fd(), RecordName, 0) != 0 && errno != ENOENT) || ::fsync(data.fd()) != 0) {
        *errorString = systemError(path(), errno);
        return false;
    }
    return true;
}
