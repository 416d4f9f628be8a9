#pragma once

#include "briskoplatform_export.h"

#include <QString>

// An exclusive flock on a lock file, held for the object's lifetime (or until the process
// ends). It serialises read-change-write steps across processes, and across threads (each
// holds its own open file). The file is opened close-on-exec, so started programs never
// keep the lock. The path may name a folder: the folder itself is locked.
class PLATFORM_EXPORT FileLock
{
public:
    enum Mode { Wait, Try };

    // Wait blocks until the lock is free; Try takes it only when it is free now.
    explicit FileLock(const QString &path, Mode mode = Wait);
    ~FileLock();
    bool isLocked() const { return m_fd >= 0; }
    // Try found the lock held by another open file (rather than a file that cannot be opened).
    bool isBusy() const { return m_busy; }

    FileLock(const FileLock &) = delete;
    FileLock &operator=(const FileLock &) = delete;

private:
    int m_fd = -1;
    bool m_busy = false;
};
