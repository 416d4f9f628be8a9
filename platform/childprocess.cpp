/*
 * Runs a child program to its end inside a nested event loop, or starts one detached, and logs
 * both. A run prepares the process from its options, connects the events that may end the wait,
 * starts the program and enters the loop; a finish, failed start, time-out, exceeded budget or
 * interruption quits it. A program still running is then killed, its remaining output drained and
 * the result filled in. The lambdas share the local result and loop by reference, so they are
 * valid only during that run. The loop also handles other events of the calling thread, so code
 * there can run again before a run returns.
 */
#include "childprocess.h"

#include "logkit.h"

#include <QEventLoop>
#include <QFileInfo>
#include <QThread>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <cstring>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Switches identity in the child, between fork and exec.
class OwnedProcess : public QProcess
{
public:
    // These fields are read in the child after the fork, so they must be set before start().
    uid_t uid = 0;
    gid_t gid = 0;
    bool switchUser = false;
    bool ownGroup = false;

protected:
    void setupChildProcess() override
    {
        // The child becomes leader of a new group whose id is its own pid, which run() relies on
        // when it signals the negative pid. The child leaves with _exit, as exit() would run
        // handlers and flush buffers copied from the parent.
        if (ownGroup && setpgid(0, 0) != 0)
            _exit(127);
        if (!switchUser)
            return;
        // The order matters: clearing the groups and changing the gid need root's rights, which
        // setuid gives up. Clearing the list keeps root's supplementary groups from the program.
        // If one step fails the child ends before exec, so the program never runs with a
        // half-switched identity.
        if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0)
            _exit(127);
    }
};

// Hands a receiver the output the runner has read and counted: what arrived since its last read.
class OutputRelay : public QIODevice
{
public:
    // Unbuffered keeps QIODevice from reading ahead into a buffer of its own, so unread output
    // stays in m_pending.
    OutputRelay() { open(QIODevice::ReadOnly | QIODevice::Unbuffered); }
    void push(const QByteArray &chunk)
    {
        // What the receiver leaves unread stays here and is offered again together with the next
        // chunk.
        m_pending += chunk;
        emit readyRead();
    }
    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override { return m_pending.size() + QIODevice::bytesAvailable(); }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        // With 10 bytes pending and room for 4, four are copied and six move to the front. Nothing
        // pending gives 0, which means no data now, not the end of the stream.
        const int n = int(qMin<qint64>(maxSize, m_pending.size()));
        std::memcpy(data, m_pending.constData(), size_t(n));
        m_pending.remove(0, n);
        return n;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QByteArray m_pending;
};

constexpr int FloodLoggedBytes = 4096;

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
    // The joined text is for reading only: an argument that contains a space can no longer be told
    // from two arguments.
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
    // A program that asks for input reads end of file at once instead of hanging the run.
    process.setStandardInputFile(QProcess::nullDevice());
    if (!options.workingDirectory.isEmpty())
        process.setWorkingDirectory(options.workingDirectory);
    if (!options.environment.isEmpty()) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const QString &entry : options.environment) {
            // The first equals sign splits, so "A=b=c" sets A to "b=c". An entry without one, or
            // with no name before it, is skipped.
            const int eq = entry.indexOf(QLatin1Char('='));
            if (eq > 0)
                env.insert(entry.left(eq), entry.mid(eq + 1));
        }
        process.setProcessEnvironment(env);
    }
    process.ownGroup = options.ownProcessGroup;
    // Only root can switch identity; for another user the option has no effect and the program
    // runs as the caller.
    if (!options.runAsOwnerOf.isEmpty() && geteuid() == 0) {
        struct stat st;
        if (::stat(QFile::encodeName(options.runAsOwnerOf).constData(), &st) != 0) {
            // Saved first, because building the message may overwrite errno.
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
    // A failed start is not followed by finished(), so it has to end the wait here. Other errors
    // must not: after a crash, finished() still comes.
    QObject::connect(&process, &QProcess::errorOccurred, &loop, [&](QProcess::ProcessError e) {
        if (e == QProcess::FailedToStart)
            loop.quit();
    });
    // Output is counted as it arrives; beyond the budget the rest is dropped and the program ended.
    const bool budget = options.outputLimit >= 0;
    const bool toReceiver = options.outputReceiver && options.outputMember;
    qint64 arrived = 0;
    OutputRelay relay;
    // The chunk that crosses the budget is dropped whole: with a limit of 100 and 90 bytes taken,
    // a chunk of 20 makes 110 and the output stays at 90. Exactly 100 bytes still pass. Once the
    // flag is set, later chunks are ignored.
    const auto take = [&](const QByteArray &chunk) {
        if (result.outputExceeded || chunk.isEmpty())
            return;
        arrived += chunk.size();
        if (budget && arrived > options.outputLimit) {
            result.outputExceeded = true;
            loop.quit();
            return;
        }
        if (toReceiver)
            relay.push(chunk);
        else
            result.output += chunk;
    };
    // Without a budget the receiver reads from the process itself, so nothing here may read first.
    // With one, take() must count the bytes before the relay passes them on.
    if (toReceiver && !budget) {
        QObject::connect(&process, SIGNAL(readyReadStandardOutput()), options.outputReceiver,
                         options.outputMember);
    } else {
        if (toReceiver)
            QObject::connect(&relay, SIGNAL(readyRead()), options.outputReceiver, options.outputMember);
        QObject::connect(&process, &QProcess::readyRead, &loop, [&] { take(process.readAll()); });
    }
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &loop, [&] {
        result.timedOut = true;
        loop.quit();
    });

    // requestInterruption() only sets a flag and wakes no event loop, so the flag is polled; a
    // stop may take about 100 ms to be noticed.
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
    // Kept now because QProcess resets its pid to 0 once the program has ended.
    result.pid = process.processId();
    if (options.timeoutMs >= 0)
        timer.start(options.timeoutMs);
    // A failed start may already have been reported inside start().
    if (options.stopOnInterruption && QThread::currentThread()->isInterruptionRequested())
        result.interrupted = true;
    else if (process.state() != QProcess::NotRunning || process.error() != QProcess::FailedToStart)
        loop.exec();
    // The wait can end before the program did: the thread or the application is quitting.
    if (!result.timedOut && !result.outputExceeded && process.state() != QProcess::NotRunning)
        result.interrupted = true;

    // Fixed before the last drain below, which can still set outputExceeded. A program that
    // finished by itself but whose last bytes break the budget thus keeps its real exit code,
    // while ok() is false.
    const bool endedEarly = result.timedOut || result.interrupted || result.outputExceeded;
    if (endedEarly && process.state() != QProcess::NotRunning) {
        // The check for a positive pid matters: kill() with 0 would signal the caller's own group.
        if (options.ownProcessGroup && result.pid > 0)
            ::kill(-pid_t(result.pid), SIGKILL);
        process.kill();
        process.waitForFinished(5000);
    }
    // A receiver reading directly from the process may have left bytes unread; these go into the
    // result. On the other paths the rest passes through take(), so budget and relay still apply.
    if (toReceiver && !budget)
        result.output += process.readAll();
    else
        take(process.readAll());
    result.started = process.error() != QProcess::FailedToStart;
    // After an early end the defaults stay, exit code -1 and CrashExit, so the effect of our own
    // kill is not reported as the program's result.
    if (result.started && !endedEarly) {
        result.exitCode = process.exitCode();
        result.exitStatus = process.exitStatus();
    }
    // More than one flag can be set; the first match decides the message.
    if (result.interrupted)
        result.errorString = QStringLiteral("stopped");
    else if (result.timedOut)
        result.errorString = QStringLiteral("timed out");
    else if (result.outputExceeded)
        result.errorString = QStringLiteral("more output than %1 bytes").arg(options.outputLimit);
    else if (!result.started)
        result.errorString = process.errorString();
    // Output beyond a budget is a flood: its start tells enough.
    logOutput(tag, result.outputExceeded ? result.output.left(FloodLoggedBytes) : result.output);
    qInfo("[PROCESS] %s ended: started=%d exit=%d status=%d%s", qPrintable(tag), result.started,
          result.exitCode, int(result.exitStatus),
          result.timedOut ? " (timed out)"
          : result.interrupted ? " (stopped)"
          : result.outputExceeded ? " (too much output)"
                                  : "");
    return result;
}

bool ChildProcess::startDetached(const QString &program, const QStringList &arguments,
                                 const QString &workingDirectory, qint64 *pid, const QString &outputFile)
{
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setStandardInputFile(QProcess::nullDevice());
    // An existing file is truncated. Standard error is not sent there.
    if (!outputFile.isEmpty())
        process.setStandardOutputFile(outputFile);
    if (!workingDirectory.isEmpty())
        process.setWorkingDirectory(workingDirectory);
    const bool ok = process.startDetached(pid);
    qInfo("[PROCESS] detached %s %s: %s", qPrintable(program), qPrintable(loggedArguments(arguments)),
          ok ? "started" : "failed to start");
    return ok;
}
