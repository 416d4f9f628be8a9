#include "funprocess.h"

#include "briskopaths.h"
#include "childprocess.h"
#include "processlist.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

void pause(int ms)
{
    if (ms > 0)
        QThread::msleep(ulong(ms));
}

bool stopRequested()
{
    return QThread::currentThread()->isInterruptionRequested();
}

struct Fd
{
    explicit Fd(int f) : fd(f) {}
    ~Fd()
    {
        if (fd >= 0)
            ::close(fd);
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    bool valid() const { return fd >= 0; }
    bool close()
    {
        const int f = fd;
        fd = -1;
        return ::close(f) == 0;
    }
    int fd;
};

QByteArray joined(const QByteArray &folder, const QByteArray &name)
{
    return folder.isEmpty() ? name : folder + '/' + name;
}

// The entries of an open folder by the names the file system keeps (bytes, never text, so
// a name that is not valid in the locale's encoding is not lost), sorted, without . and ..
QList<QByteArray> entryNames(int dirFd)
{
    QList<QByteArray> names;
    const int listFd = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR *dir = listFd >= 0 ? ::fdopendir(listFd) : nullptr;
    if (!dir) {
        if (listFd >= 0)
            ::close(listFd);
        return names;
    }
    while (const dirent *entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..")
            names.append(name);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

void skip(QStringList *skipped, const QByteArray &relative, const char *why)
{
    const QString name = QFile::decodeName(relative);
    qWarning("[COPY] skipped %s: %s", qPrintable(name), why);
    skipped->append(name);
}

// Copies a regular file's bytes; an existing target is kept. Never opens anything but a
// regular file, so a FIFO or device cannot block the copy.
bool copyFile(int fromDir, int toDir, const QByteArray &name, const struct stat &info)
{
    const Fd in(::openat(fromDir, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat opened;
    if (!in.valid() || ::fstat(in.fd, &opened) != 0 || !S_ISREG(opened.st_mode))
        return false;
    Fd out(::openat(toDir, name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          mode_t(info.st_mode & 0777) | S_IRUSR | S_IWUSR));
    if (!out.valid())
        return errno == EEXIST;
    char buffer[1 << 16];
    for (;;) {
        if (stopRequested())
            break;
        const ssize_t got = ::read(in.fd, buffer, sizeof buffer);
        if (got == 0) {
            if (out.close())
                return true;
            break;
        }
        if (got < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        ssize_t done = 0;
        while (done < got) {
            const ssize_t put = ::write(out.fd, buffer + done, size_t(got - done));
            if (put < 0 && errno == EINTR)
                continue;
            if (put <= 0)
                break;
            done += put;
        }
        if (done < got)
            break;
    }
    ::unlinkat(toDir, name.constData(), 0);
    return false;
}

void copyTree(int fromDir, int toDir, const QByteArray &relative, int pauseMs, QStringList *skipped)
{
    for (const QByteArray &name : entryNames(fromDir)) {
        if (stopRequested())
            return;
        const QByteArray path = joined(relative, name);
        struct stat info;
        if (::fstatat(fromDir, name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            skip(skipped, path, "cannot be read");
        } else if (S_ISDIR(info.st_mode)) {
            const Fd from(::openat(fromDir, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!from.valid()) {
                skip(skipped, path, "cannot be read");
            } else {
                ::mkdirat(toDir, name.constData(), 0777);
                const Fd to(::openat(toDir, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
                if (to.valid())
                    copyTree(from.fd, to.fd, path, pauseMs, skipped);
                else
                    skip(skipped, path, "cannot be created");
            }
        } else if (S_ISLNK(info.st_mode)) {
            skip(skipped, path, "a link");
        } else if (!S_ISREG(info.st_mode)) {
            skip(skipped, path, "not a regular file");
        } else if (!copyFile(fromDir, toDir, name, info) && !stopRequested()) {
            skip(skipped, path, "cannot be copied");
        }
        pause(pauseMs);
    }
}

// Removes what the folder holds without following links; true when it held anything.
bool clearTree(int dirFd, int pauseMs)
{
    const QList<QByteArray> names = entryNames(dirFd);
    for (const QByteArray &name : names) {
        if (stopRequested())
            break;
        struct stat info;
        if (::fstatat(dirFd, name.constData(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode)) {
            {
                const Fd sub(::openat(dirFd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
                if (sub.valid())
                    clearTree(sub.fd, pauseMs);
            }
            ::unlinkat(dirFd, name.constData(), AT_REMOVEDIR);
        } else {
            ::unlinkat(dirFd, name.constData(), 0);
        }
        pause(pauseMs);
    }
    return !names.isEmpty();
}

void listFiles(int dirFd, const QByteArray &relative, QList<QByteArray> *files)
{
    for (const QByteArray &name : entryNames(dirFd)) {
        struct stat info;
        if (::fstatat(dirFd, name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISREG(info.st_mode)) {
            files->append(joined(relative, name));
        } else if (S_ISDIR(info.st_mode) && !name.startsWith('.')) {
            const Fd sub(::openat(dirFd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (sub.valid())
                listFiles(sub.fd, joined(relative, name), files);
        }
    }
}

} // namespace

int ProcessCount(const QString &exeName)
{
    return ProcessList::count(exeName);
}

bool ProcessRunning(qint64 pid)
{
    if (pid <= 0 || ::kill(pid_t(pid), 0) != 0)
        return false;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray line = stat.readAll();
    const int close = line.lastIndexOf(')');
    const char state = close >= 0 && close + 2 < line.size() ? line.at(close + 2) : '?';
    return state != 'Z' && state != 'X';
}

qint64 RunHidden(const QString &program, const QStringList &arguments, bool wait, int *exitCode,
                 int waitLimitMs)
{
    if (exitCode)
        *exitCode = -1;
    if (program.isEmpty())
        return 0;
    const QString folder = QFileInfo(program).absolutePath();
    if (!wait) {
        qint64 pid = 0;
        return ChildProcess::startDetached(program, arguments, folder, &pid) ? pid : 0;
    }
    ChildProcess::Options options;
    options.workingDirectory = folder;
    options.timeoutMs = waitLimitMs;
    options.stopOnInterruption = true;
    const ChildProcess::Result result = ChildProcess::run(program, arguments, options);
    if (!result.started)
        return 0;
    if (exitCode && !result.timedOut && !result.interrupted && result.exitStatus == QProcess::NormalExit)
        *exitCode = result.exitCode;
    return result.pid;
}

QString AppPath()
{
    return BriskoPaths::appDir() + QLatin1Char('/');
}

qint64 FileSizeOf(const QString &path)
{
    const QFileInfo info(path);
    return info.isFile() ? info.size() : 0;
}

bool RunToFile(const QString &program, const QStringList &arguments, const QString &output)
{
    if (!QFileInfo(program).isFile())
        return false;
    if (QFileInfo::exists(output) || QFileInfo(output).isSymLink()) {
        if (!QFile::remove(output))
            return false;
    }
    int exitCode = -1;
    if (RunHidden(program, arguments, true, &exitCode) == 0)
        return false;
    return exitCode == 0 && FileSizeOf(output) > 0;
}

QStringList CopyFolder(const QString &source, const QString &target, int pauseMs)
{
    QStringList skipped;
    if (source.isEmpty() || target.isEmpty())
        return skipped;
    const Fd from(::open(QFile::encodeName(source).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!from.valid())
        return skipped;
    if (!QFileInfo(target).isDir() && !QDir().mkpath(target))
        return skipped;
    const Fd to(::open(QFile::encodeName(target).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (to.valid())
        copyTree(from.fd, to.fd, QByteArray(), pauseMs, &skipped);
    return skipped;
}

bool ClearFolder(const QString &path, int pauseMs)
{
    if (path.isEmpty())
        return false;
    const QByteArray native = QFile::encodeName(path);
    bool hadEntries = false;
    {
        const Fd dir(::open(native.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!dir.valid())
            return false;
        hadEntries = clearTree(dir.fd, pauseMs);
    }
    if (!hadEntries)
        ::rmdir(native.constData());
    return true;
}

QList<QByteArray> FilesBelow(const QString &folder)
{
    QList<QByteArray> files;
    const Fd dir(::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (dir.valid())
        listFiles(dir.fd, QByteArray(), &files);
    return files;
}

bool DeleteFolder(const QString &path, int pauseMs)
{
    if (path.isEmpty())
        return true;
    if (!ClearFolder(path, pauseMs))
        return false;
    return ::rmdir(QFile::encodeName(path).constData()) == 0;
}

void CreateEmptyFile(const QString &path)
{
    if (QFileInfo::exists(path))
        return;
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        file.close();
}
