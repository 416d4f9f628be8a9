#include "sevenzipwriter.h"
#include "logkit.h"

#include <QFile>
#include <QFileInfo>

#include <archive.h>
#include <archive_entry.h>

#include <QThread>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <memory>

namespace {

struct ArchiveFree
{
    void operator()(archive *a) const { archive_write_free(a); }
};
struct EntryFree
{
    void operator()(archive_entry *e) const { archive_entry_free(e); }
};

// 7-Zip's own rule for names that are not valid UTF-8: valid sequences decode as usual,
// every other byte becomes U+EF00 plus the byte. The characters U+EF80 to U+EFFF, which 7-Zip
// turns back into such bytes when it unpacks, are kept the same way: as their bytes.
QString sevenZipName(const QByteArray &bytes)
{
    QString name;
    const auto *p = reinterpret_cast<const uchar *>(bytes.constData());
    const int size = bytes.size();
    for (int i = 0; i < size;) {
        const uchar c = p[i];
        int length = c < 0x80 ? 1 : (c >= 0xc2 && c <= 0xdf) ? 2 : (c >= 0xe0 && c <= 0xef) ? 3
                                   : (c >= 0xf0 && c <= 0xf4) ? 4 : 0;
        uint code = length == 1 ? c : length == 2 ? c & 0x1f : length == 3 ? c & 0x0f : c & 0x07;
        for (int k = 1; k < length; ++k) {
            if (i + k >= size || (p[i + k] & 0xc0) != 0x80) {
                length = 0;
                break;
            }
            code = (code << 6) | (p[i + k] & 0x3f);
        }
        const bool valid = length == 1 || (length == 2 && code >= 0x80)
                           || (length == 3 && code >= 0x800 && (code < 0xd800 || code > 0xdfff)
                               && (code < 0xef80 || code > 0xefff))
                           || (length == 4 && code >= 0x10000 && code <= 0x10ffff);
        if (!valid) {
            name.append(QChar(ushort(0xef00 + c)));
            ++i;
            continue;
        }
        name.append(QString::fromUcs4(&code, 1));
        i += length;
    }
    return name;
}

// Only a regular file is read, never through a link: a FIFO or a device would block or never
// end, and a link would put what it names into the archive.
int openRegular(const QByteArray &path, struct stat *info)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0 && (::fstat(fd, info) != 0 || !S_ISREG(info->st_mode))) {
        ::close(fd);
        errno = EINVAL;
        return -1;
    }
    return fd;
}

// A descriptor of its own of an open regular file, at the file's start.
int readFromStart(int open, struct stat *info)
{
    const int fd = ::fcntl(open, F_DUPFD_CLOEXEC, 0);
    if (fd >= 0 && (::fstat(fd, info) != 0 || !S_ISREG(info->st_mode) || ::lseek(fd, 0, SEEK_SET) != 0)) {
        ::close(fd);
        errno = EINVAL;
        return -1;
    }
    return fd;
}

} // namespace

SevenZipWriter::SevenZipWriter(const QString &archivePath)
    : m_path(archivePath)
{
}

SevenZipWriter::~SevenZipWriter()
{
    for (const Source &file : qAsConst(m_files)) {
        if (file.fd >= 0)
            ::close(file.fd);
    }
}

void SevenZipWriter::addFile(const QString &sourcePath, const QString &entryName)
{
    m_files.append({QFile::encodeName(sourcePath), entryName.toUtf8()});
}

void SevenZipWriter::addFile(int fd, const QString &shownName, const QString &entryName)
{
    // A descriptor that could not be kept (-1) fails the write as an unreadable file.
    m_files.append({QFile::encodeName(shownName), entryName.toUtf8(), true, ::fcntl(fd, F_DUPFD_CLOEXEC, 0)});
}

void SevenZipWriter::addFolder(const TreeWalker::Folder &folder, const QByteArray &entryPrefix)
{
    m_folders.emplace_back(TreeWalker::duplicate(folder), entryPrefix);
}

bool SevenZipWriter::fail(const QString &error)
{
    m_error = error;
    qWarning("[ARCHIVE] %s: %s", qPrintable(m_path), qPrintable(error));
    return false;
}

bool SevenZipWriter::write()
{
    m_error.clear();
    const QString temp = m_path + QStringLiteral(".tmp");
    const QByteArray tempName = QFile::encodeName(temp);
    // Whatever is at the temporary name goes (a link as itself); the file is made anew, so a
    // link put there meanwhile makes the write fail instead of being written through.
    if (::unlink(tempName.constData()) != 0 && errno != ENOENT)
        return fail(QStringLiteral("cannot remove %1: %2").arg(temp, QString::fromLocal8Bit(std::strerror(errno))));
    const int out = ::open(tempName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (out < 0)
        return fail(QStringLiteral("cannot create %1: %2").arg(temp, QString::fromLocal8Bit(std::strerror(errno))));
    bool ok = [&] {
        std::unique_ptr<archive, ArchiveFree> a(archive_write_new());
        if (!a)
            return fail(QStringLiteral("out of memory"));
        if (archive_write_set_format_7zip(a.get()) != ARCHIVE_OK
            || archive_write_set_format_option(a.get(), "7zip", "compression", "bzip2") != ARCHIVE_OK
            || archive_write_set_format_option(a.get(), "7zip", "compression-level", "5") != ARCHIVE_OK)
            return fail(QString::fromLocal8Bit(archive_error_string(a.get())));
        if (archive_write_open_fd(a.get(), out) != ARCHIVE_OK)
            return fail(QString::fromLocal8Bit(archive_error_string(a.get())));

        // One open regular file as one entry; the descriptor is closed here.
        const auto addEntry = [&](int fd, const struct stat &info, const QByteArray &entryName, const QString &source) {
            QFile in;
            if (!in.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
                ::close(fd);
                return fail(QStringLiteral("cannot read %1: %2").arg(source, in.errorString()));
            }
            std::unique_ptr<archive_entry, EntryFree> entry(archive_entry_new());
            const QByteArray name = sevenZipName(entryName).toUtf8();
            archive_entry_set_pathname_utf8(entry.get(), name.constData());
            archive_entry_set_filetype(entry.get(), AE_IFREG);
            // The file's own mode, which 7-Zip gives back when it unpacks the file.
            archive_entry_set_perm(entry.get(), info.st_mode & 0777);
            archive_entry_set_size(entry.get(), info.st_size);
            archive_entry_set_mtime(entry.get(), info.st_mtime, 0);
            if (archive_write_header(a.get(), entry.get()) != ARCHIVE_OK)
                return fail(QString::fromLocal8Bit(archive_error_string(a.get())));
            qint64 left = info.st_size;
            while (left > 0) {
                if (QThread::currentThread()->isInterruptionRequested()) {
                    // Nothing more is written, not even the archive's end.
                    archive_write_fail(a.get());
                    return fail(QStringLiteral("stopped"));
                }
                const QByteArray chunk = in.read(qMin<qint64>(left, 1 << 16));
                if (chunk.isEmpty())
                    return fail(QStringLiteral("cannot read %1: %2").arg(source, in.errorString()));
                if (archive_write_data(a.get(), chunk.constData(), size_t(chunk.size())) != chunk.size())
                    return fail(QString::fromLocal8Bit(archive_error_string(a.get())));
                left -= chunk.size();
            }
            if (archive_write_finish_entry(a.get()) != ARCHIVE_OK)
                return fail(QString::fromLocal8Bit(archive_error_string(a.get())));
            return true;
        };

        for (const Source &file : qAsConst(m_files)) {
            const QString source = QFile::decodeName(file.path);
            struct stat info;
            const int fd = file.byDescriptor ? readFromStart(file.fd, &info) : openRegular(file.path, &info);
            if (fd < 0)
                return fail(QStringLiteral("cannot read %1: %2").arg(source, QString::fromLocal8Bit(std::strerror(errno))));
            if (!addEntry(fd, info, file.entryName, source))
                return false;
        }
        for (const auto &folder : m_folders) {
            bool written = true;
            TreeWalker::Problems problems;
            const bool walked = TreeWalker::walk(
                folder.first,
                [&](const TreeWalker::Folder &parent, const QByteArray &path, const TreeWalker::Entry &entry) {
                    if (!written)
                        return false;
                    if (entry.isFile()) {
                        const QString source = folder.first.displayPath() + QLatin1Char('/') + LogKit::escaped(path);
                        struct stat info;
                        const int fd = TreeWalker::openFile(parent, entry.name, &info);
                        written = fd >= 0 ? addEntry(fd, info, folder.second + '/' + path, source)
                                          : fail(QStringLiteral("cannot read %1: %2")
                                                     .arg(source, QString::fromLocal8Bit(std::strerror(errno))));
                    }
                    return entry.isFolder() && !entry.name.startsWith('.');
                },
                &problems);
            if (!written)
                return false;
            if (!walked)
                return fail(QStringLiteral("cannot read %1: %2")
                                .arg(folder.first.displayPath(), problems.isEmpty() ? QStringLiteral("stopped")
                                                                                     : TreeWalker::describe(problems)));
        }
        if (archive_write_close(a.get()) != ARCHIVE_OK)
            return fail(QString::fromLocal8Bit(archive_error_string(a.get())));
        return true;
    }();
    if (::close(out) != 0 && ok)
        ok = fail(QStringLiteral("cannot write %1: %2").arg(temp, QString::fromLocal8Bit(std::strerror(errno))));
    QString error;
    if (ok && !putInPlace(temp, m_path, &error))
        ok = fail(error);
    if (!ok) {
        ::unlink(tempName.constData());
        return false;
    }
    return true;
}

bool SevenZipWriter::putInPlace(const QString &temporary, const QString &target, QString *error)
{
    const QByteArray from = QFile::encodeName(temporary);
    const QByteArray to = QFile::encodeName(target);
    const auto failed = [&](const QString &what) {
        *error = QStringLiteral("%1: %2").arg(what, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    };
    // On the disk whole before it takes the old archive's place, so a crash never leaves a
    // part where a whole archive was.
    const int fd = ::open(from.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return failed(QStringLiteral("cannot open %1").arg(temporary));
    struct stat info;
    int syncError = 0;
    if (::fstat(fd, &info) != 0 || ::fsync(fd) != 0)
        syncError = errno;
    else if (!S_ISREG(info.st_mode))
        syncError = EINVAL;
    ::close(fd);
    if (syncError != 0) {
        errno = syncError;
        return failed(QStringLiteral("cannot write %1").arg(temporary));
    }
    if (::rename(from.constData(), to.constData()) != 0)
        return failed(QStringLiteral("cannot rename %1 to %2").arg(temporary, target));
    // The rename itself is on the disk once its folder is.
    const QByteArray folder = QFile::encodeName(QFileInfo(target).absolutePath());
    const int dir = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}
