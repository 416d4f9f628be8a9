#pragma once

#include <QString>

// An exclusive flock on a lock file, held for the object's lifetime. It serialises
// read-change-write steps across processes, and across threads (each holds its own open file).
class FileLock
{
public:
    explicit FileLock(const QString &path);
    ~FileLock();
    bool isLocked() const { return m_fd >= 0; }

    FileLock(const FileLock &) = delete;
    FileLock &operator=(const FileLock &) = delete;

private:
    int m_fd = -1;
};
