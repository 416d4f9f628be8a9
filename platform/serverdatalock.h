#pragma once

#include "briskoplatform_export.h"

#include <QString>

#include <functional>
#include <memory>

class FileLock;

// The one lock of the installed server's data (its database and the shop's files): an
// advisory lock on <root>/serverdata.lock, held by the console's backup and restore and by
// the watchdog's daily backup while they work, so that none of them meets another half done.
// Any process and thread may hold it; it goes with the object (or the process).
class PLATFORM_EXPORT ServerDataLock
{
public:
    ServerDataLock();
    ~ServerDataLock();
    ServerDataLock(const ServerDataLock &) = delete;
    ServerDataLock &operator=(const ServerDataLock &) = delete;

    // Pauses about `ms` while the lock is held by another; false ends the wait.
    using Pause = std::function<bool(int ms)>;

    // Takes the lock; while another holds it, tries again every PollMs for at most
    // waitLimitMs(), pausing through `pause` in between. True when it is held. A thread that
    // holds the lock already (a backup or restore under way in whose nested event loop another
    // one starts) does not wait.
    bool acquire(const Pause &pause);
    bool isLocked() const;
    // Lets the lock go before the object does (the data is done with; a box may stay open).
    void release();
    // The lock was held by another all the time this object waited (not a file that cannot
    // be opened).
    bool wasBusy() const { return m_busy; }
    // Why the last try did not take the lock: "held by another", or what is wrong with the
    // lock file itself ("not a regular file (a FIFO)", "Permission denied", ...).
    QString errorString() const { return m_error; }
    // Takes the lock when it is free now; true when it is held.
    bool tryNow();

    // A pause for a thread with an event loop (the GUI thread): its events go on meanwhile,
    // as they do while a tool runs.
    static bool pauseInEventLoop(int ms);

    static QString path();
    // How long a holder is waited for: BRISKO_DATA_LOCK_WAIT_MS, else one hour.
    static int waitLimitMs();
    static constexpr int PollMs = 100;

private:
    std::unique_ptr<FileLock> m_lock;
    bool m_busy = false;
    QString m_error;
};
