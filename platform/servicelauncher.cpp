/*
 * Starts a program as a detached process in two forks, with two pipes between caller and service.
 * The service's pid comes back through the first pipe; the service then waits on the second until
 * the caller has run its callback and written 'g'. After that the first pipe either brings the
 * errno of a failed step or closes at a successful exec, which is how launch() tells the two
 * apart.
 */
#include "servicelauncher_p.h"

#include "procfs_p.h"

#include <QFile>

#include <vector>

#include <cerrno>
#include <cstring>
#include <csignal>
#include <fcntl.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Between fork and exec only async-signal-safe calls: everything is prepared before.
struct CStrings
{
    // The pointers refer to buffers owned by storage, so both must live until execve, which needs
    // the closing null to find the end of the list.
    explicit CStrings(const QStringList &list)
    {
        for (const QString &s : list)
            storage.append(QFile::encodeName(s));
        for (QByteArray &b : storage)
            pointers.push_back(b.data());
        pointers.push_back(nullptr);
    }
    QList<QByteArray> storage;
    std::vector<char *> pointers;
};

bool writeAll(int fd, const void *data, size_t size)
{
    const char *p = static_cast<const char *>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        size -= size_t(n);
    }
    return true;
}

// Reads exactly size bytes; returns the count read before EOF.
size_t readAll(int fd, void *data, size_t size)
{
    char *p = static_cast<char *>(data);
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::read(fd, p + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += size_t(n);
    }
    return done;
}

// Takes errno first, before writeAll() can change it. _exit() skips the caller's exit handlers and
// buffers, which the forked copy must not run.
[[noreturn]] void fail(int fd)
{
    const int e = errno;
    writeAll(fd, &e, sizeof e);
    _exit(127);
}

} // namespace

ServiceLauncher::Result ServiceLauncher::launch(
    const Request &request, const std::function<void(qint64, quint64)> &beforeExec)
{
    Result result;
    if (request.arguments.isEmpty()) {
        result.error = ENOENT;
        return result;
    }
    CStrings argv(request.arguments);
    CStrings envp(request.environment);
    const QByteArray logFile = QFile::encodeName(request.logFile);
    std::vector<gid_t> groups;
    if (request.switchUser) {
        // If the account has more than 64 groups, the first call fails and leaves the needed
        // number in count for the second. When that fails too, the primary group alone remains.
        int count = 64;
        groups.resize(size_t(count));
        const QByteArray user = request.userName.toLocal8Bit();
        if (getgrouplist(user.constData(), request.gid, groups.data(), &count) < 0) {
            groups.resize(size_t(count));
            if (getgrouplist(user.constData(), request.gid, groups.data(), &count) < 0)
                count = 0;
        }
        groups.resize(size_t(count));
        if (groups.empty())
            groups.push_back(request.gid);
    }

    int info[2];   // service -> caller: the pid, then errno of a failed step
    int go[2];     // caller -> service: may exec
    if (pipe2(info, O_CLOEXEC) != 0) {
        result.error = errno;
        return result;
    }
    if (pipe2(go, O_CLOEXEC) != 0) {
        result.error = errno;
        ::close(info[0]);
        ::close(info[1]);
        return result;
    }

    const pid_t first = fork();
    if (first == 0) {
        ::close(info[0]);
        ::close(go[1]);
        // Comes before the second fork, so the service belongs to the new session without leading
        // it and cannot acquire a controlling terminal.
        setsid();
        const pid_t service = fork();
        if (service < 0)
            fail(info[1]);
        if (service > 0) {
            const qint64 pid = service;
            writeAll(info[1], &pid, sizeof pid);
            _exit(0);
        }
        char start = 0;
        // End of file here means the caller has gone without giving the word; the program is then
        // not run.
        if (readAll(go[0], &start, 1) != 1 || start != 'g')
            _exit(127);

        // Blocked and ignored signals survive an exec, so the caller's settings would otherwise
        // reach the service and could make it deaf to a stop signal.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        struct sigaction dfl = {};
        dfl.sa_handler = SIG_DFL;
        for (int sig = 1; sig < NSIG; ++sig)
            sigaction(sig, &dfl, nullptr);

        const int in = ::open("/dev/null", O_RDONLY);
        const int out = ::open(logFile.constData(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW, 0640);
        if (in < 0 || out < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(out, 2) < 0)
            fail(info[1]);
        // If the caller ran with a standard descriptor closed, open() may have returned 0, 1 or 2,
        // and closing that would undo the redirection.
        if (in > 2)
            ::close(in);
        if (out > 2)
            ::close(out);
        if (chdir("/") != 0)
            fail(info[1]);
        // The user id changes last, because without root's rights the groups could no longer be
        // set.
        if (request.switchUser) {
            if (setgroups(groups.size(), groups.data()) != 0 || setgid(request.gid) != 0
                || setuid(request.uid) != 0)
                fail(info[1]);
            if (request.uid != 0 && setuid(0) == 0) {   // the switch must not be undoable
                errno = EPERM;
                fail(info[1]);
            }
        }
        // Nothing of the caller (lock files, sockets) may stay open in the service.
        if (close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
            // Used where close_range() is not supported. Descriptors are marked and not closed, so
            // that info[1] can still report a failing execve.
            for (int fd = 3; fd < 4096; ++fd) {
                if (fd != info[1])
                    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
            }
        }
        execve(argv.pointers[0], argv.pointers.data(), envp.pointers.data());
        fail(info[1]);
    }

    ::close(info[1]);
    ::close(go[0]);
    if (first < 0) {
        result.error = errno;
        ::close(info[0]);
        ::close(go[1]);
        return result;
    }
    qint64 pid = 0;
    const size_t got = readAll(info[0], &pid, sizeof pid);
    int status = 0;
    while (waitpid(first, &status, 0) < 0 && errno == EINTR) {
    }
    // A pid takes 8 bytes and an errno 4, so the count read tells which one came. With neither,
    // the error is ECHILD.
    if (got != sizeof pid || pid <= 0) {
        int e = 0;
        if (got == sizeof e) // the second fork failed: its errno came instead of a pid
            std::memcpy(&e, &pid, sizeof e);
        result.error = e ? e : ECHILD;
        ::close(info[0]);
        ::close(go[1]);
        return result;
    }
    // The service is still waiting for its 'g', so its start time can be read before the program
    // runs.
    result.pid = pid;
    result.startTime = ProcFs::stat(pid).startTime;
    if (beforeExec)
        beforeExec(result.pid, result.startTime);
    writeAll(go[1], "g", 1);
    ::close(go[1]);
    // No bytes means the exec closed the pipe: the error stays 0.
    int e = 0;
    if (readAll(info[0], &e, sizeof e) == sizeof e)
        result.error = e ? e : EIO;
    ::close(info[0]);
    return result;
}
