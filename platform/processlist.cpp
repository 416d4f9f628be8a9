#include "processlist.h"

#include "procfs_p.h"

#include <QFileInfo>

#include <algorithm>
#include <csignal>
#include <unistd.h>

QList<ProcessList::Process> ProcessList::processes()
{
    QList<qint64> pids = ProcFs::pids();
    std::sort(pids.begin(), pids.end());
    QList<Process> out;
    for (const qint64 pid : pids) {
        const ProcFs::Stat stat = ProcFs::stat(pid);
        if (!stat.valid || stat.state == 'Z' || stat.state == 'X')
            continue;
        QString exe = ProcFs::executable(pid);
        // A replaced program shows as "<path> (deleted)".
        if (exe.endsWith(QLatin1String(" (deleted)")))
            exe.chop(10);
        const QString name = exe.isEmpty() ? stat.comm : QFileInfo(exe).fileName();
        if (!name.isEmpty())
            out.append(Process{pid, name});
    }
    return out;
}

bool ProcessList::terminateFirst(const QString &name)
{
    if (name.isEmpty())
        return false;
    const qint64 self = ::getpid();
    const QList<Process> list = processes();
    for (const Process &p : list) {
        if (p.pid <= 1 || p.pid == self || p.name != name)
            continue;
        return ::kill(pid_t(p.pid), SIGKILL) == 0;
    }
    return false;
}
