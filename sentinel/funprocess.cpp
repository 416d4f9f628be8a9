#include "funprocess.h"

#include "briskopaths.h"
#include "childprocess.h"
#include "processlist.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <csignal>

namespace {

const QDir::Filters AllEntries = QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot;

void pause(int ms)
{
    if (ms > 0)
        QThread::msleep(ulong(ms));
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

void CopyFolder(const QString &source, const QString &target, int pauseMs)
{
    const QFileInfo sourceInfo(source);
    if (source.isEmpty() || target.isEmpty() || !sourceInfo.isDir() || sourceInfo.isSymLink())
        return;
    QDir dir(source);
    if (!dir.isReadable())
        return;
    if (!QFileInfo(target).isDir() && !QDir().mkpath(target))
        return;
    const QFileInfoList entries = dir.entryInfoList(AllEntries, QDir::Name);
    for (const QFileInfo &entry : entries) {
        const QString to = target + QLatin1Char('/') + entry.fileName();
        if (entry.isSymLink()) {
            if (!QFileInfo(to).exists() && !QFileInfo(to).isSymLink())
                QFile::link(entry.symLinkTarget(), to);
        } else if (entry.isDir()) {
            CopyFolder(entry.filePath(), to, pauseMs);
        } else if (!QFileInfo::exists(to)) {
            QFile::copy(entry.filePath(), to);
        }
        pause(pauseMs);
    }
}

bool ClearFolder(const QString &path, int pauseMs)
{
    const QFileInfo info(path);
    if (path.isEmpty() || !info.isDir() || info.isSymLink())
        return false;
    QDir dir(path);
    if (!dir.isReadable())
        return false;
    const QFileInfoList entries = dir.entryInfoList(AllEntries, QDir::Name);
    for (const QFileInfo &entry : entries) {
        if (entry.isDir() && !entry.isSymLink()) {
            ClearFolder(entry.filePath(), pauseMs);
            QDir().rmdir(entry.filePath());
        } else {
            QFile file(entry.filePath());
            if (!file.remove()) {
                // A read-only file goes too, as on Windows with its attributes cleared.
                file.setPermissions(file.permissions() | QFileDevice::WriteOwner);
                file.remove();
            }
        }
        pause(pauseMs);
    }
    if (entries.isEmpty())
        QDir().rmdir(path);
    return true;
}

bool DeleteFolder(const QString &path, int pauseMs)
{
    if (path.isEmpty())
        return true;
    if (!ClearFolder(path, pauseMs))
        return false;
    return QDir().rmdir(path);
}

void CreateEmptyFile(const QString &path)
{
    if (QFileInfo::exists(path))
        return;
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        file.close();
}
