/*
 * Takes a snapshot of the running processes by asking ProcFs about one pid after another, then
 * searches it by name to count or kill. The searches call processes() anew and keep nothing
 * between calls. A process can therefore end between the snapshot and its signal.
 */
#include "processlist.h"

#include "procfs_p.h"
#include "programnames.h"

#include <QFile>

#include <QFileInfo>

#include <algorithm>
#include <csignal>
#include <unistd.h>

namespace {

QString firstArgument(qint64 pid)
{
    QFile file(QStringLiteral("/proc/%1/cmdline").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    const QByteArray all = file.read(4096);
    const int end = all.indexOf('\0');
    // Without a NUL, as when argv[0] is longer than the 4096 bytes read, the whole piece is used.
    return QFile::decodeName(end < 0 ? all : all.left(end));
}

} // namespace

QList<ProcessList::Process> ProcessList::processes()
{
    QList<qint64> pids = ProcFs::pids();
    // The directory listing is sorted as text, with 10 before 9. The numeric order makes
    // terminateFirst() pick the lowest matching pid.
    std::sort(pids.begin(), pids.end());
    QList<Process> out;
    for (const qint64 pid : pids) {
        const ProcFs::Stat stat = ProcFs::stat(pid);
        // A process that ended after pids() listed it has no valid stat and is skipped.
        if (!stat.valid || stat.state == 'Z' || stat.state == 'X')
            continue;
        QString exe = ProcFs::executable(pid);
        // A replaced program shows as "<path> (deleted)".
        if (exe.endsWith(QLatin1String(" (deleted)")))
            exe.chop(10);
        if (exe.isEmpty())
            exe = firstArgument(pid);
        // The kernel cuts comm to 15 characters, so a longer name found this way is incomplete.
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
        // The first match decides: when its kill fails, later matches are not tried.
        return ::kill(pid_t(p.pid), SIGKILL) == 0;
    }
    return false;
}

int ProcessList::count(const QString &name)
{
    // Windows names may carry a folder with backslashes.
    const int slash = qMax(name.lastIndexOf(QLatin1Char('/')), name.lastIndexOf(QLatin1Char('\\')));
    // "C:\drawer\open.exe" has its last separator at 9, so mid(10) gives "open.exe" and the wanted
    // name is "open".
    const QString wanted = ProgramNames::linuxName(name.mid(slash + 1));
    if (wanted.isEmpty())
        return 0;
    int n = 0;
    for (const Process &p : processes()) {
        if (p.name.compare(wanted, Qt::CaseInsensitive) == 0)
            ++n;
    }
    return n;
}

int ProcessList::killByPrefix(const QString &prefix)
{
    if (prefix.isEmpty())
        return 0;
    const qint64 self = ::getpid();
    int n = 0;
    for (const Process &p : processes()) {
        if (p.pid <= 1 || p.pid == self || !p.name.startsWith(prefix, Qt::CaseInsensitive))
            continue;
        if (::kill(pid_t(p.pid), SIGKILL) == 0)
            ++n;
    }
    return n;
}
