/*
 * Judges whether a disk is full from file system counters, an error number or a tool's printed
 * text.
 */
#include "diskspace.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <sys/statvfs.h>
#include <unistd.h>

bool DiskSpace::isFull(const QString &path)
{
    struct statvfs info;
    if (path.isEmpty() || ::statvfs(QFile::encodeName(path).constData(), &info) != 0)
        return false;
    // Root may use the blocks kept back for it.
    const bool root = ::geteuid() == 0;
    const quint64 blocks = root ? info.f_bfree : info.f_bavail;
    const quint64 entries = root ? info.f_ffree : info.f_favail;
    // Fifteen free blocks of 4096 bytes make 61440, below 65536, so full. A total of 0 entries
    // means the file system reports no such limit.
    return blocks * info.f_frsize < 64 * 1024 || (info.f_files > 0 && entries == 0);
}

bool DiskSpace::isNoSpace(int error)
{
    return error == ENOSPC || error == EDQUOT;
}

bool DiskSpace::reportedFull(const QByteArray &toolOutput)
{
    // strerror() follows the locale; the fixed texts catch tools that do not.
    return toolOutput.contains("errno=28") || toolOutput.contains(std::strerror(ENOSPC))
           || toolOutput.contains("No space left on device")
           || toolOutput.contains("There is not enough space on the disk");
}
