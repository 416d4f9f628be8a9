#include "serverdatalock.h"

#include "briskopaths.h"
#include "filelock.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

namespace {

// Locks this thread holds. A backup or restore started inside another one's nested event loop
// on the same thread would wait for a holder that can only go on once the wait is over.
thread_local int heldHere = 0;

} // namespace

ServerDataLock::ServerDataLock() = default;

ServerDataLock::~ServerDataLock()
{
    release();
}

QString ServerDataLock::path()
{
    return BriskoPaths::root() + QStringLiteral("/serverdata.lock");
}

int ServerDataLock::waitLimitMs()
{
    bool ok = false;
    const int ms = qEnvironmentVariableIntValue("BRISKO_DATA_LOCK_WAIT_MS", &ok);
    return ok && ms >= 0 ? ms : 60 * 60 * 1000;
}

bool ServerDataLock::isLocked() const
{
    return m_lock && m_lock->isLocked();
}

void ServerDataLock::release()
{
    if (isLocked())
        --heldHere;
    m_lock.reset();
}

bool ServerDataLock::tryNow()
{
    if (isLocked())
        return true;
    m_lock = std::make_unique<FileLock>(path(), FileLock::Try);
    m_busy = m_lock->isBusy();
    m_error = m_lock->errorString();
    if (!m_lock->isLocked()) {
        m_lock.reset();
        return false;
    }
    ++heldHere;
    return true;
}

bool ServerDataLock::acquire(const Pause &pause)
{
    QElapsedTimer waited;
    waited.start();
    while (!tryNow()) {
        if (!m_busy || heldHere > 0 || waited.elapsed() >= waitLimitMs() || !pause(PollMs))
            return false;
    }
    return true;
}

bool ServerDataLock::pauseInEventLoop(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
    return true;
}
