#pragma once

#include "briskoplatform_export.h"

#include <QString>

// An exclusive flock on a lock file, held for the object's lifetime (or until the process
// ends). It serialises read-change-write steps across processes, and across threads (each
// holds its own open file). The file is opened close-on-exec, so started programs never
// keep the lock.
// Only a regular file is a lock file: anything else at the path (a link, a folder, a FIFO, a
// socket, a device) is refused at once and logged, and opening the file never waits.
// With Folder the path names a folder and the folder itself is locked: nothing is made in it.
class PLATFORM_EXPORT FileLock
{
public:
    enum Mode { Wait, Try };
    enum Target { File, Folder };

    // Wait blocks until the lock is free; Try takes it only when it is free now.
    explicit FileLock(const QString &path, Mode mode = Wait, Target target = File);
    ~FileLock();
    bool isLocked() const { return m_fd >= 0; }
    // Try found the lock held by another open file (rather than a file that cannot be opened).
    bool isBusy() const { return m_busy; }
    // Why the lock was not taken, for a log line or a message: "held by another", "not a
    // regular file (a FIFO)", or the system's reason ("Permission denied"); empty when taken.
    QString errorString() const { return m_error; }

    FileLock(const FileLock &) = delete;
    FileLock &operator=(const FileLock &) = delete;

private:
    int m_fd = -1;
    bool m_busy = false;
    QString m_error;
};
