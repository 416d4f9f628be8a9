/*
 * Reads, replaces and appends files while refusing a symbolic link as the last part of the path.
 * Reading and appending leave that check to O_NOFOLLOW in the open itself; write() fills a
 * temporary file and renames it over the name.
 */
#include "folderfile_p.h"

#include "fdwrite_p.h"

#include <QFile>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

bool FolderFile::isLink(const QString &path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISLNK(st.st_mode);
}

QByteArray FolderFile::read(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return QByteArray();
    QFile file;
    QByteArray content;
    // After a successful open the QFile closes the descriptor; after a failed one it is still ours
    // to close.
    if (file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle))
        content = file.readAll();
    else
        ::close(fd);
    return content;
}

bool FolderFile::write(const QString &path, const QByteArray &content)
{
    if (isLink(path))
        return false;
    const QByteArray name = QFile::encodeName(path);
    // Made beside the target because rename() works only within one file system.
    QByteArray temporary = name + ".XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        return false;
    // mkostemp() creates the file with mode 0600, hence the fchmod(). The fsync() comes before the
    // rename so that the name does not point to content that has not reached the disk.
    const bool written = ::fchmod(fd, 0644) == 0 && writeAllTo(fd, content.constData(), std::size_t(content.size())) && ::fsync(fd) == 0;
    const bool closed = ::close(fd) == 0;
    // rename() replaces whatever is at the name, a link included, and never follows it.
    if (written && closed && ::rename(temporary.constData(), name.constData()) == 0)
        return true;
    ::unlink(temporary.constData());
    return false;
}

bool FolderFile::append(const QString &path, const QByteArray &content)
{
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0)
        return false;
    const bool written = writeAllTo(fd, content.constData(), std::size_t(content.size()));
    // close() stands first so that it runs even when the write failed.
    return ::close(fd) == 0 && written;
}
