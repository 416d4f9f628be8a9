#include "childprocess.h"

#include "logkit.h"

#include <QEventLoop>
#include <QFileInfo>
#include <QThread>
#include <QTimer>

#include <cerrno>
#include <cstring>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Switches identity in the child, between fork and exec.
class OwnedProcess : public QProcess
{
public:
    uid_t uid = 0;
    gid_t gid = 0;
    bool switchUser = false;

protected:
    void setupChildProcess() override
    {
        if (!switchUser)
            return;
        if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0)
            _exit(127);
    }
};

void logOutput(const QString &tag, const QByteArray &output)
{
    // A tool prints what it reads (names in an archive from outside): one bounded, escaped
    // log line per line it printed.
    const QList<QByteArray> lines = output.split('\n');
    for (const QByteArray &line : lines) {
        const QByteArray trimmed = line.trimmed();
        if (!trimmed.isEmpty())
            qInfo("[PROCESS] %s: %s", qPrintable(tag), qPrintable(LogKit::excerpt(trimmed, 1024)));
    }
}

// Arguments carry outside names (archive paths, addresses): bounded and escaped as well.
QString loggedArguments(const QStringList &arguments)
{
    return LogKit::excerpt(arguments.join(QLatin1Char(' ')), 2048);
}

} // namespace

ChildProcess::Result ChildProcess::run(const QString &program, const QStringList &arguments)
{
    return run(program, arguments, Options());
}

ChildProcess::Result ChildProcess::run(const QString &program, const QStringList &arguments,
                                       const Options &options)
{
    Result result;
    const QString tag = options.logTag.isEmpty() ? QFileInfo(program).fileName() : options.logTag;

    OwnedProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setStandardInputFile(QProcess::nullDevice());
    if (!options.workingDirectory.isEmpty())
        process.setWorkingDirectory(options.workingDirectory);
    if (!options.environment.isEmpty()) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const QString &entry : options.environment) {
            const int eq = entry.indexOf(QLatin1Char('='));
            if (eq > 0)
                env.insert(entry.left(eq), entry.mid(eq + 1));
        }
        process.setProcessEnvironment(env);
    }
    if (!options.runAsOwnerOf.isEmpty() && geteuid() == 0) {
        struct stat st;
        if (::stat(QFile::encodeName(options.runAsOwnerOf).constData(), &st) != 0) {
            const int error = errno;
            result.errorString = QStringLiteral("cannot read the owner of %1: %2")
                                     .arg(options.runAsOwnerOf, QString::fromLocal8Bit(strerror(error)));
            qWarning("[PROCESS] %s not started: %s", qPrintable(tag), qPrintable(result.errorString));
            return result;
        }
        if (st.st_uid != 0) {
            process.switchUser = true;
            process.uid = st.st_uid;
            process.gid = st.st_gid;
        }
    }

    QEventLoop loop;
    QObject::connect(&process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished),
                     &loop, &QEventLoop::quit);
    QObject::connect(&process, &QProcess::errorOccurred, &loop, [&](QProcess::ProcessError e) {
        if (e == QProcess::FailedToStart)
            loop.quit();
    });
    if (options.outputReceiver && options.outputMember) {
        QObject::connect(&process, SIGNAL(readyReadStandardOutput()), options.outputReceiver,
                         options.outputMember);
    } else {
        QObject::connect(&process, &QProcess::readyRead, &loop, [&] {
            result.output += process.readAll();
        });
    }
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &loop, [&] {
        result.timedOut = true;
        loop.quit();
    });

    QTimer interruption;
    if (options.stopOnInterruption) {
        QThread *thread = QThread::currentThread();
        QObject::connect(&interruption, &QTimer::timeout, &loop, [&, thread] {
            if (thread->isInterruptionRequested()) {
                result.interrupted = true;
                loop.quit();
            }
        });
        interruption.start(100);
    }

    qInfo("[PROCESS] start %s %s", qPrintable(program), qPrintable(loggedArguments(arguments)));
    process.start();
    result.pid = process.processId();
    if (options.timeoutMs >= 0)
        timer.start(options.timeoutMs);
    // A failed start may already have been reported inside start().
    if (options.stopOnInterruption && QThread::currentThread()->isInterruptionRequested())
        result.interrupted = true;
    else if (process.state() != QProcess::NotRunning || process.error() != QProcess::FailedToStart)
        loop.exec();
    // The wait can end before the program did: the thread or the application is quitting.
    if (!result.timedOut && process.state() != QProcess::NotRunning)
        result.interrupted = true;

    if ((result.timedOut || result.interrupted) && process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(5000);
    }
    result.output += process.readAll();
    result.started = process.error() != QProcess::FailedToStart;
    if (result.started && !result.timedOut && !result.interrupted) {
        result.exitCode = process.exitCode();
        result.exitStatus = process.exitStatus();
    }
    if (result.interrupted)
        result.errorString = QStringLiteral("stopped");
    else if (!result.started || result.timedOut)
        result.errorString = result.timedOut ? QStringLiteral("timed out") : process.errorString();
    logOutput(tag, result.output);
    qInfo("[PROCESS] %s ended: started=%d exit=%d status=%d%s", qPrintable(tag), result.started,
          result.exitCode, int(result.exitStatus),
          result.timedOut ? " (timed out)" : result.interrupted ? " (stopped)" : "");
    return result;
}

bool ChildProcess::startDetached(const QString &program, const QStringList &arguments,
                                 const QString &workingDirectory, qint64 *pid, const QString &outputFile)
{
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setStandardInputFile(QProcess::nullDevice());
    if (!outputFile.isEmpty())
        process.setStandardOutputFile(outputFile);
    if (!workingDirectory.isEmpty())
        process.setWorkingDirectory(workingDirectory);
    const bool ok = process.startDetached(pid);
    qInfo("[PROCESS] detached %s %s: %s", qPrintable(program), qPrintable(loggedArguments(arguments)),
          ok ? "started" : "failed to start");
    return ok;
}
