#pragma once

#include "briskoplatform_export.h"

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

class QObject;

// The one runner of child programs: program plus argument list (never a shell string),
// stdin closed, output written to the log, and a wait that ends when the program finishes
// or fails to start.
class PLATFORM_EXPORT ChildProcess
{
public:
    struct Options
    {
        QString workingDirectory;
        // Ends the wait and kills the program after this many ms; < 0 waits for ever.
        int timeoutMs = -1;
        // When running as root, run the program as the owner of this path (PostgreSQL's
        // programs refuse to run as root). When the owner cannot be read, the program is not
        // started: it never runs as root by accident.
        QString runAsOwnerOf;
        // Extra environment entries "NAME=value" on top of the current environment.
        QStringList environment;
        // Tag of the log lines; the program's base name when empty.
        QString logTag;
        // When set, this slot (SLOT(...)) reads the output as it arrives, with the running
        // QProcess as sender(); the output is then not collected into Result::output. With an
        // output budget, sender() is a QIODevice that holds what arrived since the last read.
        QObject *outputReceiver = nullptr;
        const char *outputMember = nullptr;
        // Output budget in bytes, collected or read by the receiver: a program that writes
        // more is ended and the run fails (Result::outputExceeded). < 0: no budget.
        qint64 outputLimit = -1;
        // Runs the program in a process group of its own: a program ended early (time-out,
        // budget, interruption) is ended together with what it started.
        bool ownProcessGroup = false;
        // Kills the program and ends the wait when the calling QThread is asked to stop
        // (QThread::requestInterruption).
        bool stopOnInterruption = false;
    };

    struct Result
    {
        bool started = false;
        bool timedOut = false;
        // Killed because the wait ended before the program did: the thread was asked to stop,
        // or its event loops were told to end (the application is quitting).
        bool interrupted = false;
        // Ended because it wrote more than its output budget.
        bool outputExceeded = false;
        qint64 pid = 0;
        int exitCode = -1;
        QProcess::ExitStatus exitStatus = QProcess::CrashExit;
        QByteArray output;     // stdout and stderr, merged; at most the budget
        QString errorString;

        bool ok() const
        {
            return started && !timedOut && !interrupted && !outputExceeded && exitStatus == QProcess::NormalExit
                   && exitCode == 0;
        }
    };

    // Runs the program in a nested event loop and returns when it has ended.
    static Result run(const QString &program, const QStringList &arguments,
                      const Options &options);
    static Result run(const QString &program, const QStringList &arguments);

    // Starts the program detached (a session of its own), stdin closed, its standard output
    // into outputFile when one is given. Returns false when it could not start.
    static bool startDetached(const QString &program, const QStringList &arguments,
                              const QString &workingDirectory = QString(), qint64 *pid = nullptr,
                              const QString &outputFile = QString());
};
