// sc start|stop|query|delete <name>: the service manager from the command line, with the
// output of Windows' sc. The exit status is the Windows error number (0 on success); Linux
// keeps its low 8 bits, which are never 0 for the numbers used here.
#include "servicemanager.h"

#include <QCoreApplication>
#include <QTextStream>

namespace {

// One stream for the whole program, made at first use, so that text from different functions
// shares one buffer and comes out in the order it was written.
QTextStream &out()
{
    static QTextStream stream(stdout);
    return stream;
}

// An error without a text here gives an empty string; failed() then still prints its number.
QString errorText(int error)
{
    switch (error) {
    case ServiceManager::FileNotFound: return QStringLiteral("The system cannot find the file specified.");
    case ServiceManager::AccessDenied: return QStringLiteral("Access is denied.");
    case ServiceManager::InvalidName: return QStringLiteral("The filename, directory name, or volume label syntax is incorrect.");
    case ServiceManager::StoppedOnSymlink: return QStringLiteral("The create operation stopped after reaching a symbolic link.");
    case ServiceManager::ServiceRequestTimeout: return QStringLiteral("The service did not respond to the start or control request in a timely fashion.");
    case ServiceManager::ServiceAlreadyRunning: return QStringLiteral("An instance of the service is already running.");
    case ServiceManager::ServiceDoesNotExist: return QStringLiteral("The specified service does not exist as an installed service.");
    case ServiceManager::ServiceCannotAcceptControl: return QStringLiteral("The service cannot accept control messages at this time.");
    case ServiceManager::ServiceNotActive: return QStringLiteral("The service has not been started.");
    case ServiceManager::ProcessAborted: return QStringLiteral("The process terminated unexpectedly.");
    case ServiceManager::ServiceDependencyFail: return QStringLiteral("The dependency service or group failed to start.");
    case ServiceManager::ServiceLogonFailed: return QStringLiteral("The service did not start due to a logon failure.");
    case ServiceManager::ServiceMarkedForDelete: return QStringLiteral("The specified service has been marked for deletion.");
    case ServiceManager::ServiceExists: return QStringLiteral("The specified service already exists.");
    default: return QString();
    }
}

// Prints the failure and returns the exit status for main() to pass on. Only the low 8 bits reach
// the parent process, so they are taken here: 1060 gives 36. A multiple of 256, such as 1024,
// would read as success and becomes 1 instead.
int failed(const char *operation, int error)
{
    out() << "[SC] " << operation << " FAILED " << error << ":\n\n" << errorText(error) << "\n\n";
    out().flush();
    return (error & 0xff) ? (error & 0xff) : 1;
}

// A state outside these four has no name; printStatus() then shows the bare number.
QString stateName(int state)
{
    switch (state) {
    case ServiceManager::Stopped: return QStringLiteral("STOPPED");
    case ServiceManager::StartPending: return QStringLiteral("START_PENDING");
    case ServiceManager::StopPending: return QStringLiteral("STOP_PENDING");
    case ServiceManager::Running: return QStringLiteral("RUNNING");
    default: return QString();
    }
}

// Prints one status block in the layout of Windows' sc. Type, service exit code and flags are
// fixed text; the rest comes from `st`. Only a running service is shown as stoppable, so one that
// is still starting or stopping gets the second list of controls. The exit code appears in decimal
// and hexadecimal: 1067 is followed by (0x42b).
void printStatus(const QString &name, const ServiceManager::Status &st, bool withPid)
{
    const QString pad = QStringLiteral("        ");
    out() << "\nSERVICE_NAME: " << name << '\n'
          << pad << "TYPE               : 10  WIN32_OWN_PROCESS\n"
          << pad << "STATE              : " << st.currentState << "  " << stateName(st.currentState) << '\n'
          << pad << "                        "
          << (st.currentState == ServiceManager::Running ? "(STOPPABLE, NOT_PAUSABLE, ACCEPTS_SHUTDOWN)"
                                                         : "(NOT_STOPPABLE, NOT_PAUSABLE, IGNORES_SHUTDOWN)")
          << '\n'
          << pad << "WIN32_EXIT_CODE    : " << st.win32ExitCode << "  (0x" << QString::number(st.win32ExitCode, 16) << ")\n"
          << pad << "SERVICE_EXIT_CODE  : 0  (0x0)\n"
          << pad << "CHECKPOINT         : 0x" << QString::number(st.checkPoint, 16) << '\n'
          << pad << "WAIT_HINT          : 0x" << QString::number(st.waitHint, 16) << '\n';
    // The process number is asked for after a start only; stop and query leave both lines out.
    if (withPid)
        out() << pad << "PID                : " << st.pid << '\n' << pad << "FLAGS              :\n";
    out().flush();
}

int usage()
{
    out() << "DESCRIPTION:\n"
             "        SC is a command line program used for communicating with the\n"
             "        Service Control Manager and services.\n"
             "USAGE:\n"
             "        sc <command> <service name>\n\n"
             "        Commands: start, stop, query, delete\n";
    out().flush();
    return 1;
}

} // namespace

// Checks the arguments, opens the manager, makes sure that the service exists and then runs one
// command. Each failure returns through failed() with the name of the step and the manager's last
// error, which is read directly after the call that failed. The command is accepted in any letter
// case.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    // Three arguments count the program's own name: "sc query Name".
    if (args.size() != 3)
        return usage();
    const QString command = args.at(1).toLower();
    const QString name = args.at(2);
    if (command != QLatin1String("start") && command != QLatin1String("stop")
        && command != QLatin1String("query") && command != QLatin1String("delete"))
        return usage();

    ServiceManager manager;
    if (!manager.isOpen())
        return failed("OpenSCManager", manager.lastError());
    if (!manager.exists(name))
        return failed("OpenService", manager.lastError());
    // Taken before the command runs, since a status block shows the name as the configuration
    // holds it and not as it was typed.
    const QString canonical = manager.config(name).name;

    ServiceManager::Status st;
    if (command == QLatin1String("start")) {
        if (!manager.start(name))
            return failed("StartService", manager.lastError());
        // The start has already succeeded, so this query only supplies the figures to print; its
        // result does not change the exit status.
        manager.query(name, &st);
        printStatus(canonical, st, true);
    } else if (command == QLatin1String("stop")) {
        if (!manager.stop(name))
            return failed("ControlService", manager.lastError());
        manager.query(name, &st);
        printStatus(canonical, st, false);
    } else if (command == QLatin1String("query")) {
        if (!manager.query(name, &st))
            return failed("QueryService", manager.lastError());
        printStatus(canonical, st, false);
    } else {
        if (!manager.remove(name))
            return failed("DeleteService", manager.lastError());
        // No status block here, as the service is gone. The text is flushed when the stream is
        // destroyed at exit.
        out() << "[SC] DeleteService SUCCESS\n";
    }
    return 0;
}
