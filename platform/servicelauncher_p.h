#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <sys/types.h>

// Starts a service process detached from the caller: double fork (the caller keeps no
// zombie), a session of its own, stdin from /dev/null, stdout and stderr appended to the
// service log, optionally another account, then exec.
class ServiceLauncher
{
public:
    struct Request
    {
        QStringList arguments;        // program first
        QStringList environment;      // complete, "NAME=value"
        QString logFile;
        bool switchUser = false;
        uid_t uid = 0;
        gid_t gid = 0;
        QString userName;             // for the supplementary groups
    };

    struct Result
    {
        qint64 pid = 0;
        quint64 startTime = 0;
        int error = 0;                // errno of the failed step; 0 when the program runs
    };

    // `beforeExec` runs in the caller once the process exists and before it may exec, so the
    // caller can record the pid before the program can end.
    static Result launch(const Request &request,
                         const std::function<void(qint64 pid, quint64 startTime)> &beforeExec);
};
