/*
 * Runs other programs, tells whether a process still lives, and copies, empties and removes
 * folders for the sentinel's code. RunToFile leans on the rest: it has OwnFolder make a private
 * folder, has RunHidden start the program on a file in it, and moves the file to its final name
 * once the program has succeeded. The folder functions go through TreeWalker, log what could not
 * be done, and hand back a simple result. No state is kept between calls.
 */
#include "funprocess.h"
#include "logkit.h"

#include "briskopaths.h"
#include "childprocess.h"
#include "processlist.h"
#include "treewalker.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

// A new folder (mode 0700) of `parent` for the file `name`, which goes with the folder when the
// object dies, also while the thread is being stopped, so a partial output never stays behind.
class OwnFolder
{
public:
    // The parent is held by reference, so it must outlive this object. Check folder().isOpen()
    // before use, as making the folder can fail.
    OwnFolder(const TreeWalker::Folder &parent, const QByteArray &prefix, const QByteArray &name)
        : m_parent(parent)
        , m_folder(TreeWalker::makeUniqueChild(parent, prefix, &m_ownName))
        , m_name(name)
    {
    }
    ~OwnFolder() { remove(); }
    OwnFolder(const OwnFolder &) = delete;
    OwnFolder &operator=(const OwnFolder &) = delete;

    const TreeWalker::Folder &folder() const { return m_folder; }

    bool remove()
    {
        // A second call does nothing, so the destructor is harmless after an explicit remove().
        if (!m_folder.isOpen())
            return true;
        ::unlinkat(m_folder.fd(), m_name.constData(), 0);
        m_folder = TreeWalker::Folder();
        // A folder that is already gone counts as removed.
        if (::unlinkat(m_parent.fd(), m_ownName.constData(), AT_REMOVEDIR) == 0 || errno == ENOENT)
            return true;
        // Someone else put something in it.
        TreeWalker::Problems problems;
        if (TreeWalker::remove(m_parent, m_ownName, nullptr, &problems))
            return true;
        qWarning("[RUN] %s/%s not removed: %s", qPrintable(m_parent.displayPath()),
                 qPrintable(LogKit::escaped(m_ownName)), qPrintable(TreeWalker::describe(problems)));
        return false;
    }

private:
    const TreeWalker::Folder &m_parent;
    // Must stay declared before m_folder: members are built in this order, and making the folder
    // writes its name here.
    QByteArray m_ownName;
    TreeWalker::Folder m_folder;
    QByteArray m_name;
};

void logSkipped(const TreeWalker::Problems &problems, QStringList *skipped)
{
    for (const TreeWalker::Problem &problem : problems) {
        // The list gets the escaped name too, so its entries are for showing, not for opening
        // files.
        const QString name = LogKit::escaped(problem.path);
        qWarning("[COPY] skipped %s: %s", qPrintable(name), qPrintable(TreeWalker::reason(problem)));
        skipped->append(name);
    }
}

} // namespace

int ProcessCount(const QString &exeName)
{
    return ProcessList::count(exeName);
}

bool ProcessRunning(qint64 pid)
{
    // Signal 0 sends nothing and only asks whether the process can be signalled. Zero and negative
    // numbers would mean process groups, so they are turned away first.
    if (pid <= 0 || ::kill(pid_t(pid), 0) != 0)
        return false;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray line = stat.readAll();
    // The program name stands in parentheses and may itself hold spaces or ")", so the last ")"
    // counts. In "812 (a) b) Z 1" the state is the Z two places after it. A zombie still answers
    // kill, which is why the state is read at all.
    const int close = line.lastIndexOf(')');
    const char state = close >= 0 && close + 2 < line.size() ? line.at(close + 2) : '?';
    return state != 'Z' && state != 'X';
}

// Returns 0 only when the program did not start. A run that timed out, was interrupted or crashed
// still gives its pid and leaves exitCode at -1, so callers must check both. Without `wait` the
// exit code stays -1.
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

// The old entry goes before the program starts, so a run that fails leaves no earlier output that
// could pass for a new one.
bool RunToFile(const QString &program, const std::function<QStringList(const QString &output)> &arguments,
               const TreeWalker::Folder &folder, const QByteArray &name, int *written)
{
    if (written)
        *written = -1;
    if (!QFileInfo(program).isFile())
        return false;
    const QString shown = folder.displayPath() + QLatin1Char('/') + LogKit::escaped(name);
    if (!folder.isOpen()) {
        qWarning("[RUN] cannot open the folder of %s: %s", qPrintable(shown), std::strerror(folder.error()));
        return false;
    }
    // The entry itself goes, a link as a link; a folder is no old output and stays.
    if (::unlinkat(folder.fd(), name.constData(), 0) != 0 && errno != ENOENT) {
        qWarning("[RUN] cannot remove the old %s: %s", qPrintable(shown), std::strerror(errno));
        return false;
    }
    // For "tabo4.backup" the folder is named ".tabo4.backup-" plus a unique ending, the prefix by
    // which the backup thread finds leftovers of a killed run.
    OwnFolder own(folder, '.' + name + '-', name);
    if (!own.folder().isOpen()) {
        qWarning("[RUN] cannot make a folder for %s: %s", qPrintable(shown), std::strerror(own.folder().error()));
        return false;
    }
    // Close-on-exec keeps the descriptor from the program, so the path below names this process's
    // pid instead of /proc/self. Reading is allowed because the caller may get the descriptor.
    int file = ::openat(own.folder().fd(), name.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (file < 0) {
        qWarning("[RUN] cannot create %s: %s", qPrintable(shown), std::strerror(errno));
        return false;
    }
    const auto closeFile = qScopeGuard([&] {
        if (file >= 0)
            ::close(file);
    });
    // The program opens this very file again through our descriptor, whatever lies at any name.
    const QString output = QStringLiteral("/proc/%1/fd/%2").arg(::getpid()).arg(file);
    int exitCode = -1;
    if (RunHidden(program, arguments(output), true, &exitCode) == 0 || exitCode != 0)
        return false;
    // An empty output counts as a failure even when the program exits with 0.
    struct stat info;
    if (::fstat(file, &info) != 0 || info.st_size <= 0)
        return false;
    // Replaces the entry at `name` itself; a folder that came there meanwhile makes it fail.
    if (!TreeWalker::move(own.folder(), name, folder, name, 0)) {
        qWarning("[RUN] cannot put the output in place as %s: %s", qPrintable(shown), std::strerror(errno));
        return false;
    }
    if (!own.remove())
        return false;
    // The caller now owns the descriptor and must close it; -1 in `file` stops the guard from
    // closing it as well. With no `written`, the guard closes it.
    if (written)
        *written = std::exchange(file, -1);
    return true;
}

QStringList CopyFolder(const QString &source, const QString &target, int pauseMs)
{
    QStringList skipped;
    if (source.isEmpty() || target.isEmpty())
        return skipped;
    // A link given as source or target is followed to its folder, which ClearFolder does not ask
    // for.
    const TreeWalker::Folder from = TreeWalker::open(source, TreeWalker::FollowLast);
    if (!from.isOpen())
        return skipped;
    if (!QFileInfo(target).isDir() && !QDir().mkpath(target))
        return skipped;
    const TreeWalker::Folder to = TreeWalker::open(target, TreeWalker::FollowLast);
    TreeWalker::Problems problems;
    TreeWalker::copy(from, to, &problems, pauseMs);
    logSkipped(problems, &skipped);
    return skipped;
}

// A folder that held entries is emptied but kept; one found empty is removed itself. True means
// the folder could be listed, not that every entry went: what stayed is only logged.
bool ClearFolder(const QString &path, int pauseMs)
{
    if (path.isEmpty())
        return false;
    bool hadEntries = false;
    {
        const TreeWalker::Folder folder = TreeWalker::open(path);
        QList<TreeWalker::Entry> entries;
        if (!TreeWalker::list(folder, &entries))
            return false;
        hadEntries = !entries.isEmpty();
        TreeWalker::Problems problems;
        if (!TreeWalker::clear(folder, nullptr, &problems, pauseMs) && !problems.isEmpty())
            qWarning("[DELETE] %s not emptied: %s", qPrintable(path), qPrintable(TreeWalker::describe(problems)));
    }
    if (!hadEntries)
        ::rmdir(QFile::encodeName(path).constData());
    return true;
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
    // NewOnly makes the open fail if the file appeared since the check, so content written
    // meanwhile is not cut off.
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        file.close();
}
