#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

// What may stand at a lock file's path in place of a lock file (a program's FIFO, a link, a
// folder, a socket, a device, a file the account cannot read), for the tests of every user of
// FileLock: each must refuse it at once, say why, and never wait on it.
namespace LockFiles {

enum class Kind {
    Fifo,            // a FIFO the account may write
    FifoNotWritable, // a FIFO of mode 0444 of another account: opened for reading, it waits for a writer
    LinkToFile,      // a link to a regular file elsewhere, which stays as it is
    DanglingLink,    // a link to a path that does not exist, which never comes to exist
    Folder,
    Socket,
    Device,          // a character device (the null device's numbers)
    Unreadable,      // a regular file of mode 0 of another account
};

// Every kind this process can plant and take as the test needs: without root, those of
// another account and the device are left out.
QList<Kind> kinds();
QString name(Kind kind);
// The column "kind" (an int) and one row per kind of kinds(), named by name().
void addRows();
// Puts the kind at `path`, where nothing is yet; links point into the folder `aside`.
bool plant(Kind kind, const QString &path, const QString &aside);
// What a taker of the lock says of it: "not a regular file (a FIFO)", "Permission denied".
QString reason(Kind kind);
// The taker must work on files as another account, since root passes file modes.
bool asAnotherAccount(Kind kind);
// What is at `path` and in `aside` (type, mode, content), to compare before and after.
QString state(const QString &path, const QString &aside);
// Hands the tree at `path` to the account of FileAccount, so it can work there as before.
bool handOver(const QString &path);
// Whether a program the account of FileAccount starts can reach `path` (every folder above it
// open to others): a build inside a private folder cannot be run as that account.
bool anotherAccountReaches(const QString &path);

// The calling thread works on files as the account 65534 (its file-system user and group,
// which also takes away root's right to pass file modes) while the object lives; nothing
// changes when `active` is false. Programs it starts run as before.
class FileAccount
{
public:
    explicit FileAccount(bool active);
    ~FileAccount();
    bool isValid() const { return m_valid; }
    FileAccount(const FileAccount &) = delete;
    FileAccount &operator=(const FileAccount &) = delete;

private:
    bool m_active;
    bool m_valid = true;
    unsigned m_uid = 0;
    unsigned m_gid = 0;
};

// Runs `work` in a child process that is the account 65534 through and through, as a program
// of that account would be, gathering what it logs into *messages (one line each). False when
// it had not ended after timeoutMs (it is killed then) or could not become that account.
bool inAnotherAccount(const std::function<void()> &work, QStringList *messages, int timeoutMs);

// From `afterMs` on, while it lives, opens the FIFO at `path` for writing again and again: a
// taker that waits in opening it for reading then goes on. rescued() tells that one waited,
// so a test of a taker that must never wait on it ends either way.
class FifoRescue
{
public:
    FifoRescue(const QString &path, int afterMs);
    ~FifoRescue();
    bool rescued() const { return m_rescued; }
    FifoRescue(const FifoRescue &) = delete;
    FifoRescue &operator=(const FifoRescue &) = delete;

private:
    std::mutex m_mutex;
    std::condition_variable m_stop;
    bool m_stopping = false;
    std::atomic<bool> m_rescued{false};
    std::thread m_thread;
};

} // namespace LockFiles
