#pragma once

#include "briskoplatform_export.h"

#include <QString>
#include <QStringList>

// The service control manager of this machine: a folder of service definitions
// (BRISKO_SERVICE_DIR; /var/lib/brisko/services as root, else $XDG_STATE_HOME/brisko/services),
// one ini per service (<name>.service), a pid file with the process start time (<name>.pid),
// a pending marker (<name>.pending), the service's output (<name>.log) and a lock file
// (services.lock) that serialises operations across processes. States and error numbers are
// those of Windows so callers keep their form.
//
// Readiness: "PostgreSQL" is running once its postmaster.pid (in the -D folder) says "ready";
// "Tomcat6"/"Tomcat7" once the file named by BRISKO_READY_FILE (set for the service,
// <directory>/<name>.ready) exists; any other service as soon as it runs.
// Time-outs: a start that is not ready after BRISKO_SERVICE_START_TIMEOUT_MS (120 s) is stopped
// and ends stopped with ServiceRequestTimeout; a stop that has not ended after
// BRISKO_SERVICE_STOP_TIMEOUT_MS (30 s) is finished with SIGKILL. Check points rise while a
// state is pending and freeze at these time-outs, so "wait while the check point rises" ends.
//
// A pid file counts only while its process is the service's: started at the recorded time,
// running the service's program as the service's account, and neither pid 1 nor the caller;
// anything else is a stale file and is never signalled. The manager's files are never used
// through a symbolic link: a service with a link among its files fails with StoppedOnSymlink.
class PLATFORM_EXPORT ServiceManager
{
public:
    enum State {
        Stopped = 1,
        StartPending = 2,
        StopPending = 3,
        Running = 4,
    };

    enum Error {
        NoError = 0,
        FileNotFound = 2,            // the service's program does not exist
        AccessDenied = 5,            // the service folder cannot be created or written
        InvalidName = 123,           // a name that cannot be a file name
        StoppedOnSymlink = 681,      // a file of the service manager is a symbolic link
        ServiceRequestTimeout = 1053,// not ready within the start time-out
        ServiceAlreadyRunning = 1056,
        ServiceDoesNotExist = 1060,
        ServiceCannotAcceptControl = 1061, // stop while already stop pending
        ServiceNotActive = 1062,
        ProcessAborted = 1067,       // the process ended without being stopped
        ServiceDependencyFail = 1068,
        ServiceLogonFailed = 1069,   // the service's account does not exist
        ServiceMarkedForDelete = 1072,
        ServiceExists = 1073,
    };

    struct Config
    {
        QString name;
        QString displayName;
        QString description;
        QString commandLine;          // Windows quoting rules; split before exec
        QString group;                // load-order group
        QStringList dependencies;     // started first; names not defined here are ignored
        int type = 0x10;              // own process
        int startType = 2;            // automatic
        int errorControl = 1;         // normal
        QString account;              // empty: the database account for PostgreSQL, else the caller
    };

    struct Status
    {
        int currentState = Stopped;
        quint32 checkPoint = 0;
        quint32 waitHint = 0;         // ms; never 0 while pending
        int win32ExitCode = 0;
        qint64 pid = 0;
    };

    // "OpenSCManager": makes sure the folder exists and can be written; false with AccessDenied.
    ServiceManager();
    bool isOpen() const;
    int lastError() const;            // of the most recent call; NoError after a success

    static QString directory();
    // Started by the real root (not the root of a user namespace): services then run as
    // their accounts, PostgreSQL as BRISKO_DB_USER (default "postgres").
    static bool runsAsRoot();
    // How long a stop may take before the service is killed.
    static qint64 stopTimeoutMs();

    // Names are matched without regard to case, as on Windows.
    bool exists(const QString &name);
    bool create(const Config &config);                  // ServiceExists when present
    // ServiceDoesNotExist when absent; keeps the account and the description.
    bool changeConfig(const Config &config);
    bool setDescription(const QString &name, const QString &description);
    Config config(const QString &name);                 // empty name when absent
    bool start(const QString &name);                    // ServiceAlreadyRunning unless stopped; returns once started (start pending)
    bool stop(const QString &name);                     // ServiceNotActive unless running or start pending; returns at once (stop pending)
    bool query(const QString &name, Status *status);    // advances pending states (readiness, time-outs)
    bool remove(const QString &name);                   // marks for deletion; gone when stopped

    // CommandLineToArgvW's rules: the program ends at the first blank unless quoted; then
    // blanks separate, "..." groups, 2n backslashes + quote give n backslashes, 2n+1 give
    // n backslashes and a literal quote, "" inside quotes is a literal quote.
    static QStringList splitCommandLine(const QString &commandLine);

private:
    bool fail(int error);
    bool startService(const QString &name, QStringList chain);
    bool waitUntilRunning(const QString &name, const QStringList &chain);
    QString resolve(const QString &name);
    QString known(const QString &name);   // resolve(), or empty with the error set

    QString m_directory;
    bool m_open = false;
    int m_error = NoError;
};
