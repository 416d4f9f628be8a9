#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// Reading of /proc shared by the process list, the port owners and the service manager.
class ProcFs
{
public:
    struct Stat
    {
        bool valid = false;
        char state = '?';          // R, S, D, Z, X, ...
        quint64 startTime = 0;     // clock ticks after boot; tells a reused pid apart
        qint64 processGroup = 0;
        qint64 session = 0;
        QString comm;
    };

    static QList<qint64> pids();
    static Stat stat(qint64 pid);
    // Running or sleeping: exists and is neither a zombie nor dead.
    static bool isAlive(qint64 pid);
    // Alive and started at startTime (the same process, not a later one with its pid).
    static bool isAlive(qint64 pid, quint64 startTime);
    // The target of /proc/<pid>/exe; empty when unreadable.
    static QString executable(qint64 pid);
    // The command line, program first; empty when unreadable.
    static QStringList arguments(qint64 pid);
    // The real user id; -1 when unreadable.
    static qint64 owner(qint64 pid);
};
