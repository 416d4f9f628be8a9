#include "funprocess.h"

#include "briskopaths.h"
#include "childprocess.h"
#include "processlist.h"
#include "treewalker.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <csignal>
#include <unistd.h>

namespace {

void logSkipped(const TreeWalker::Problems &problems, QStringList *skipped)
{
    for (const TreeWalker::Problem &problem : problems) {
        const QString name = TreeWalker::decode(problem.path);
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
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        file.close();
}
