/*
 * Turns the text files and links below /proc/<pid> into values, reading them anew on each call and
 * caching nothing. Both isAlive() forms rest on stat(), whose valid flag is set last, so a line
 * that fails to parse never passes for a live process. A process may vanish between two calls, and
 * the later one then gives its empty, false or -1 result.
 */
#include "procfs_p.h"

#include <QDir>
#include <QFile>

QList<qint64> ProcFs::pids()
{
    QList<qint64> out;
    const QStringList names = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &name : names) {
        bool numeric = false;
        const qint64 pid = name.toLongLong(&numeric);
        // Drops the entries of /proc that are no process, such as "sys" or "net".
        if (numeric && pid > 0)
            out.append(pid);
    }
    return out;
}

ProcFs::Stat ProcFs::stat(qint64 pid)
{
    Stat s;
    if (pid <= 0)
        return s;
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return s;
    const QByteArray line = file.readAll();
    // The name may hold blanks and parentheses: it ends at the last ')'.
    const int open = line.indexOf('(');
    const int close = line.lastIndexOf(')');
    if (open < 0 || close < open)
        return s;
    // Skips the parenthesis and the blank after it: "42 (a b) S 1 42 40 ..." gives "S" at 0, the
    // parent at 1, the process group 42 at 2 and the session 40 at 3.
    const QList<QByteArray> fields = line.mid(close + 2).split(' ');
    // Fields after the name, from "state" (3rd of the line) on; starttime is the 22nd.
    if (fields.size() < 20 || fields.at(0).isEmpty())
        return s;
    bool ok = false;
    // Index 19 is the 22nd field, as index 0 is the 3rd.
    s.startTime = fields.at(19).toULongLong(&ok);
    if (!ok)
        return s;
    s.state = fields.at(0).at(0);
    s.processGroup = fields.at(2).toLongLong();
    s.session = fields.at(3).toLongLong();
    s.comm = QString::fromLocal8Bit(line.mid(open + 1, close - open - 1));
    s.valid = true;
    return s;
}

bool ProcFs::isAlive(qint64 pid)
{
    const Stat s = stat(pid);
    return s.valid && s.state != 'Z' && s.state != 'X' && s.state != 'x';
}

bool ProcFs::isAlive(qint64 pid, quint64 startTime)
{
    const Stat s = stat(pid);
    return s.valid && s.state != 'Z' && s.state != 'X' && s.state != 'x' && s.startTime == startTime;
}

QString ProcFs::executable(qint64 pid)
{
    return QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid));
}

QStringList ProcFs::arguments(qint64 pid)
{
    QStringList out;
    QFile file(QStringLiteral("/proc/%1/cmdline").arg(pid));
    if (pid <= 0 || !file.open(QIODevice::ReadOnly))
        return out;
    QByteArray all = file.readAll();
    // The last argument ends with a NUL too, and splitting there would add an empty one. Only one
    // is cut, so a real empty last argument survives.
    if (all.endsWith('\0'))
        all.chop(1);
    for (const QByteArray &argument : all.split('\0'))
        out.append(QFile::decodeName(argument));
    return out;
}

qint64 ProcFs::owner(qint64 pid)
{
    QFile file(QStringLiteral("/proc/%1/status").arg(pid));
    if (pid <= 0 || !file.open(QIODevice::ReadOnly))
        return -1;
    // Files of /proc report size 0: read them whole.
    const QList<QByteArray> lines = file.readAll().split('\n');
    for (const QByteArray &line : lines) {
        if (line.startsWith("Uid:")) {
            bool ok = false;
            // The line holds the real, effective, saved and file system ids, parted by tabs;
            // simplified() makes them single blanks and the first is the real one.
            const qint64 uid = line.mid(4).simplified().split(' ').value(0).toLongLong(&ok);
            return ok ? uid : -1;
        }
    }
    return -1;
}
