#pragma once

#include "briskoplatform_export.h"

#include <QList>
#include <QString>

// The running processes, read from /proc.
class PLATFORM_EXPORT ProcessList
{
public:
    struct Process
    {
        qint64 pid = 0;
        QString name;   // the executable's base name
    };

    // In pid order, zombies skipped. The name is the file name of /proc/<pid>/exe's target,
    // else the file name of argv[0], else "comm" (another user's process, kernel threads).
    static QList<Process> processes();
    // SIGKILL to the first process whose name equals `name` exactly (case-sensitive);
    // never pid 1 or this process. Empty name, no match or a failed kill: false.
    static bool terminateFirst(const QString &name);
    // Processes named like the file-name part of `name` (a Windows name is mapped by
    // ProgramNames::linuxName), without regard to case.
    static int count(const QString &name);
    // SIGKILL to every process whose name begins with `prefix`, without regard to case;
    // never pid 1 or this process. Returns how many were killed.
    static int killByPrefix(const QString &prefix);
};
