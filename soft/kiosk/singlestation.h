#pragma once

#include <QString>

#include <memory>

class FileLock;

// One cash station per program folder. The station locks the folder itself (an flock on a
// descriptor of the folder, close-on-exec, so no program it starts keeps it), in one step as
// it starts, and holds the lock until the process ends; the kernel lets it go with the
// process, however it ends. The lock belongs to the folder, not to a name: the folder reached
// through a link or another mount is the same folder, and a read-only folder is locked too.
class SingleStation
{
public:
    // Takes the lock of the program folder.
    SingleStation();
    ~SingleStation();
    SingleStation(const SingleStation &) = delete;
    SingleStation &operator=(const SingleStation &) = delete;

    // Another station holds it: this one must end.
    bool isRunning() const { return m_running; }
    QString folder() const { return m_folder; }

private:
    QString m_folder;
    std::unique_ptr<FileLock> m_lock;
    bool m_running = false;
};
