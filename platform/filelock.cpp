#include "filelock.h"

#include <QDebug>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString notWanted(mode_t mode, FileLock::Target target)
{
    if (target == FileLock::Folder)
        return S_ISLNK(mode) ? QStringLiteral("not a folder (a symbolic link)") : QStringLiteral("not a folder");
    const char *kind = S_ISLNK(mode)                     ? "a symbolic link"
                       : S_ISDIR(mode)                   ? "a folder"
                       : S_ISFIFO(mode)                  ? "a FIFO"
                       : S_ISSOCK(mode)                  ? "a socket"
                       : S_ISCHR(mode) || S_ISBLK(mode) ? "a device"
                                                         : "of an unknown kind";
    return QStringLiteral("not a regular file (%1)").arg(QLatin1String(kind));
}

} // namespace

FileLock::FileLock(const QString &path, Mode mode, Target target)
{
    const QByteArray name = QFile::encodeName(path);
    const auto refuse = [&](const QString &reason) {
        m_error = reason;
        qWarning().noquote() << "lock file " + path + " not used: " + reason;
    };
    // What is not a regular file is not opened at all: opening a FIFO or a device may wait
    // or act.
    struct stat info;
    const auto wanted = [target](mode_t m) { return target == Folder ? S_ISDIR(m) : S_ISREG(m); };
    if (::lstat(name.constData(), &info) == 0 && !wanted(info.st_mode)) {
        refuse(notWanted(info.st_mode, target));
        return;
    }
    // Close-on-exec: a started program must not keep the lock. Never through a link, never
    // waiting in the open (for a FIFO put there meanwhile), never taking a terminal.
    const int flags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
    if (target == Folder)
        m_fd = ::open(name.constData(), O_RDONLY | O_DIRECTORY | flags);
    else
        m_fd = ::open(name.constData(), O_RDWR | O_CREAT | flags, 0644);
    // A lock file another account made is locked through a descriptor for reading.
    if (m_fd < 0 && errno == EACCES && target == File)
        m_fd = ::open(name.constData(), O_RDONLY | flags);
    if (m_fd < 0) {
        const int error = errno;
        refuse(error == ELOOP ? notWanted(S_IFLNK, target) : QString::fromLocal8Bit(std::strerror(error)));
        return;
    }
    const bool known = ::fstat(m_fd, &info) == 0;
    const int statError = errno;
    if (!known || !wanted(info.st_mode)) {
        ::close(m_fd);
        m_fd = -1;
        refuse(known ? notWanted(info.st_mode, target) : QString::fromLocal8Bit(std::strerror(statError)));
        return;
    }
    const int operation = mode == Try ? LOCK_EX | LOCK_NB : LOCK_EX;
    while (::flock(m_fd, operation) != 0) {
        if (errno != EINTR) {
            const int error = errno;
            ::close(m_fd);
            m_fd = -1;
            m_busy = error == EWOULDBLOCK;
            if (m_busy)
                m_error = QStringLiteral("held by another");
            else
                refuse(QString::fromLocal8Bit(std::strerror(error)));
            return;
        }
    }
}

FileLock::~FileLock()
{
    if (m_fd >= 0)
        ::close(m_fd);
}
