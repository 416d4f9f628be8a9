#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

// Resident memory of a process from /proc, in kB, for tests that bound what outside input may
// make a program hold.
namespace PeakMemory {

// The value of one "Name:  <n> kB" line of /proc/<pid>/status; -1 when it cannot be read.
inline qint64 statusKb(const QByteArray &name, const QString &pid = QStringLiteral("self"))
{
    QFile file(QStringLiteral("/proc/%1/status").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (line.startsWith(name + ':'))
            return line.mid(name.size() + 1).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// Starts the peak (VmHWM) of this process afresh from its present resident size.
inline bool reset()
{
    QFile file(QStringLiteral("/proc/self/clear_refs"));
    return file.open(QIODevice::WriteOnly) && file.write("5") == 1;
}

} // namespace PeakMemory
