#pragma once

#include "briskoplatform_export.h"

#include <QByteArray>
#include <QString>

// Whether a write that failed ran out of disk space, so the user is told that rather than
// that the data is damaged.
class PLATFORM_EXPORT DiskSpace
{
public:
    // The file system that holds `path` has no room left for this process: fewer than 64 KiB
    // free, or no free file entries.
    static bool isFull(const QString &path);
    // The error of a failed call says the disk is full (ENOSPC, or the quota: EDQUOT).
    static bool isNoSpace(int error);
    // A tool's output reports the disk full (7-Zip's "errno=28", the system's message).
    static bool reportedFull(const QByteArray &toolOutput);
};
