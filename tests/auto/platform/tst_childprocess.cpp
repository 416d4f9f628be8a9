/*
 * Runs a helper program and small shell scripts through ChildProcess and checks what comes back:
 * exit code, output, error text and whether a process is still alive. Options set the limits of a
 * run, such as time, output size, process group and user, and the Result tells how it ended.
 * Output is either collected in the Result or passed to a receiver object, a part that
 * OutputReader plays here. ok() sums up the run and is expected to be false after a failed start,
 * a non-zero exit code or an early end.
 */
#include "childprocess.h"
#include "tempinstall.h"
#include "testhost.h"

#include <QElapsedTimer>
#include <QTimer>
#include <QtTest>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

// Reads the output as it arrives, as the server tools' callers do.
class OutputReader : public QObject
{
    Q_OBJECT
public:
    QByteArray received;
    int reads = 0;
    // Once a signal has come from a QProcess itself this stays true; outputBudget expects it to
    // remain false.
    bool fromProcess = false;
public slots:
    void read()
    {
        // sender() is null when the slot is called directly, and the cast gives null for a sender
        // that is no QIODevice.
        auto *device = qobject_cast<QIODevice *>(sender());
        if (!device)
            return;
        ++reads;
        fromProcess = fromProcess || qobject_cast<QProcess *>(device);
        received += device->readAll();
    }
};

class tst_ChildProcess : public QObject
{
    Q_OBJECT
private slots:
    void exitCode_data();
    void exitCode();
    void argumentsReachProgramIntact();
    void outsideTextLoggedBounded();
    void failedStartEndsWait();
    void timeoutKills();
    void outputBudget_data();
    void outputBudget();
    void earlyEndTakesTheProcessGroup_data();
    void earlyEndTakesTheProcessGroup();
    void waitEndedEarlyIsNoSuccess();
    void eventsRunWhileWaiting();
    void runAsOwnerOfPath();
    void runAsOwnerOfUnreadablePathDoesNotStart();
    void detached();
};

void tst_ChildProcess::exitCode_data()
{
    QTest::addColumn<int>("code");
    QTest::newRow("success") << 0;
    QTest::newRow("failure") << 1;
    QTest::newRow("other") << 42;
}

void tst_ChildProcess::exitCode()
{
    QFETCH(int, code);
    const auto r = ChildProcess::run(CHILDHELPER, {QString("--exit=%1").arg(code)});
    QVERIFY(r.started);
    QCOMPARE(r.exitCode, code);
    QCOMPARE(r.exitStatus, QProcess::NormalExit);
    // A normal exit is not enough: codes 1 and 42 end normally too, yet ok() must be false for
    // them.
    QCOMPARE(r.ok(), code == 0);
    // stdin is closed: the first read sees end of file at once.
    QVERIFY2(r.output.contains("stdin:0"), r.output.constData());
    QVERIFY(r.output.contains("err:line")); // stderr is kept too
}

void tst_ChildProcess::argumentsReachProgramIntact()
{
    // A shell would change each of these: split at the space, strip the quotes, expand $HOME, cut
    // at the semicolon and the bar, and drop the empty one.
    const QStringList args = {"two words", "\"quoted\"", "$HOME", "a;b|c", ""};
    const auto r = ChildProcess::run(CHILDHELPER, args);
    QVERIFY(r.ok());
    for (const QString &a : args)
        QVERIFY2(r.output.contains("arg:" + a.toUtf8() + "\n"), qPrintable(a));
}

namespace {
// A Qt message handler is a plain function without a context argument, so the lines it catches
// have to go into a variable at file level.
QStringList loggedLines;
void keepLine(QtMsgType, const QMessageLogContext &, const QString &text)
{
    loggedLines << text;
}
} // namespace

// What a program prints and its arguments carry outside text (names inside an archive): no
// log line can be forged by it, and none grows with it.
void tst_ChildProcess::outsideTextLoggedBounded()
{
    // A carriage return, the line separator U+2028 and a terminal escape sequence can each make
    // one log entry look like something else on screen.
    const QString forged = QStringLiteral("x\r[PROCESS] forged\u2028[PROCESS] forged too\x1b[2J");
    const QStringList args = {forged, QString(100000, QLatin1Char('y'))};
    loggedLines.clear();
    const QtMessageHandler previous = qInstallMessageHandler(keepLine);
    const auto r = ChildProcess::run(CHILDHELPER, args);
    // The old handler goes back before the first check, because a failing QVERIFY returns at once
    // and would leave keepLine installed for the following tests.
    qInstallMessageHandler(previous);
    QVERIFY(r.ok());
    QVERIFY(r.output.contains("arg:" + forged.toUtf8() + "\n"));
    // With an empty list the loop below would pass without checking anything.
    QVERIFY(loggedLines.size() >= 4);
    for (const QString &line : qAsConst(loggedLines)) {
        // One argument has 100000 characters, so a line that carried it whole would be far over
        // this bound.
        QVERIFY2(line.size() < 2200, qPrintable(line.left(80)));
        QVERIFY2(!line.contains(QLatin1Char('\r')) && !line.contains(QChar(0x2028))
                     && !line.contains(QChar(0x1b)),
                 qPrintable(line.left(80)));
        QVERIFY2(!line.contains(QLatin1String("\n")), qPrintable(line.left(80)));
    }
    QCOMPARE(loggedLines.filter(QStringLiteral("forged too")).size(), 2); // the start line and the output line
}

void tst_ChildProcess::failedStartEndsWait()
{
    QElapsedTimer timer;
    timer.start();
    const auto r = ChildProcess::run("/nonexistent/program", {});
    QVERIFY(!r.started);
    QVERIFY(!r.ok());
    QVERIFY(!r.errorString.isEmpty());
    // The wait has to end with the start error, since a program that never started cannot report
    // an exit.
    QVERIFY(timer.elapsed() < 5000);
}

void tst_ChildProcess::timeoutKills()
{
    ChildProcess::Options options;
    options.timeoutMs = 200;
    QElapsedTimer timer;
    timer.start();
    const auto r = ChildProcess::run(CHILDHELPER, {"--sleep=20000"}, options);
    QVERIFY(r.started);
    QVERIFY(r.timedOut);
    QVERIFY(!r.ok());
    // The helper would sleep for 20 seconds, so returning in less than 10 shows that the limit of
    // 200 ms ended it.
    QVERIFY(timer.elapsed() < 10000);
}

void tst_ChildProcess::outputBudget_data()
{
    QTest::addColumn<bool>("receiver");   // read as it comes, else collected
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("withinBudget");
    constexpr int Budget = 1 << 20;
    const QStringList flood{"--flood"};
    // The helper also prints its arguments and a line on stderr, and these count as output. A
    // payload of 1048576 - 100 = 1048476 bytes leaves room for them; a payload of exactly the
    // budget goes over it because of them.
    const QStringList justBelow{QStringLiteral("--print=%1").arg(Budget - 100)};
    const QStringList justAbove{QStringLiteral("--print=%1").arg(Budget)};
    for (const bool receiver : {false, true}) {
        const char *how = receiver ? "read as it comes" : "collected";
        QTest::addRow("%s: prints without end", how) << receiver << flood << false;
        QTest::addRow("%s: just within the budget", how) << receiver << justBelow << true;
        QTest::addRow("%s: just beyond the budget", how) << receiver << justAbove << false;
    }
}

// A program's output is counted as it arrives: one that writes more than its budget is ended
// and fails, and nothing beyond the budget is kept; one within it keeps all of its output.
void tst_ChildProcess::outputBudget()
{
    QFETCH(bool, receiver);
    QFETCH(QStringList, arguments);
    QFETCH(bool, withinBudget);
    OutputReader reader;
    ChildProcess::Options options;
    // This must stay equal to Budget in outputBudget_data, from which the payload sizes are worked
    // out.
    options.outputLimit = 1 << 20;
    if (receiver) {
        options.outputReceiver = &reader;
        options.outputMember = SLOT(read());
    }
    const auto r = ChildProcess::run(CHILDHELPER, arguments, options);
    const QByteArray output = receiver ? reader.received : r.output;
    QVERIFY(r.started);
    QCOMPARE(r.ok(), withinBudget);
    QCOMPARE(r.outputExceeded, !withinBudget);
    QVERIFY2(output.size() <= options.outputLimit, qPrintable(QString::number(output.size())));
    QVERIFY(r.pid > 0);
    // Checked once, without a retry: run() must not return before the program is gone.
    QVERIFY(TestHost::hasEnded(r.pid));
    if (withinBudget) {
        QVERIFY(output.contains("arg:" + arguments.first().toUtf8() + "\n"));
        QVERIFY(output.contains("err:line\n"));
        // The limit less 100 is the payload size of the "just within" rows, the only ones that
        // reach this branch.
        QVERIFY(output.contains(QByteArray(int(options.outputLimit) - 100, 'p')));
    } else {
        QVERIFY(!r.errorString.isEmpty());
    }
    if (receiver) {
        QVERIFY(reader.reads > 0);
        // The receiver has to be served by a device other than the QProcess, and what it reads is
        // not collected a second time in the result.
        QVERIFY(!reader.fromProcess);
        QVERIFY(r.output.isEmpty());
    }
}

void tst_ChildProcess::earlyEndTakesTheProcessGroup_data()
{
    QTest::addColumn<QString>("ending");
    QTest::newRow("deadline") << "deadline";
    QTest::newRow("output budget") << "budget";
}

// A program ended early is ended with what it started: a script's own commands do not live on.
void tst_ChildProcess::earlyEndTakesTheProcessGroup()
{
    QFETCH(QString, ending);
    TempInstall install;
    const QString pidFile = install.path("started");
    ChildProcess::Options options;
    options.ownProcessGroup = true;
    // The shell starts sleep in the background and writes its process id ($!) to a file. That is
    // how the test learns the id of a process that it did not start itself and that the Result
    // does not name.
    QString script = QStringLiteral("sleep 1000 & echo $! > '%1'; ").arg(pidFile);
    if (ending == QLatin1String("deadline")) {
        options.timeoutMs = 500;
        // Without wait the shell would end by itself at once and never reach the deadline.
        script += QStringLiteral("wait");
    } else {
        options.outputLimit = 4096;
        // Each round prints 1000 bytes, so the limit of 4096 is passed in the fifth round, after
        // about half a second. By then the process id has long been written.
        script += QStringLiteral("while sleep 0.1; do head -c 1000 /dev/zero; done");
    }
    const auto r = ChildProcess::run(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), script}, options);
    QVERIFY(!r.ok());
    // Only the flag for the limit that was hit may be set, so callers can tell the two endings
    // apart.
    QCOMPARE(r.timedOut, ending == QLatin1String("deadline"));
    QCOMPARE(r.outputExceeded, ending == QLatin1String("budget"));
    QFile started(pidFile);
    QVERIFY(started.open(QIODevice::ReadOnly));
    const qint64 sleeper = started.readAll().trimmed().toLongLong();
    QVERIFY(sleeper > 0);
    // The sleep is a child of the shell, not of this test, so it cannot be waited for and its end
    // is polled instead.
    QTRY_VERIFY_WITH_TIMEOUT(TestHost::hasEnded(sleeper), 5000);
    QTRY_VERIFY_WITH_TIMEOUT(TestHost::hasEnded(r.pid), 5000);
}

void tst_ChildProcess::waitEndedEarlyIsNoSuccess()
{
    TempInstall install;
    const QString mark = install.path("running");
    ChildProcess::Result r;
    // The thread's event loops are told to end, as the application's are when it quits.
    QScopedPointer<QThread> thread(QThread::create([&] {
        r = ChildProcess::run(CHILDHELPER, {"--mark=" + mark, "--sleep=20000"});
    }));
    thread->start();
    // The helper creates the mark once it runs. Quitting the thread earlier could end the wait
    // before there was a program to end.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(mark), 5000);
    thread->quit();
    // The thread writes r, so it must have finished before r is read below; that is why no lock is
    // needed.
    QVERIFY(thread->wait(10000));
    QVERIFY(r.started);
    QVERIFY(!r.ok());
    QVERIFY(r.exitCode != 0);
    QVERIFY(!r.errorString.isEmpty());
    QVERIFY(r.pid > 0);
    // Signal 0 delivers nothing and only asks whether the process exists. A child that has ended
    // but was not yet collected still exists, so run() must have collected it too.
    QCOMPARE(::kill(pid_t(r.pid), 0), -1);   // not left running
}

void tst_ChildProcess::eventsRunWhileWaiting()
{
    bool fired = false;
    // A timer fires only while events are handled. It is due after 50 ms, inside the helper's 400
    // ms of sleep, so a wait that blocked the thread would leave fired false.
    QTimer::singleShot(50, this, [&] { fired = true; });
    const auto r = ChildProcess::run(CHILDHELPER, {"--sleep=400"});
    QVERIFY(r.ok());
    QVERIFY(fired);
}

void tst_ChildProcess::runAsOwnerOfPath()
{
    if (geteuid() != 0)
        QSKIP("switching user needs root");
    TempInstall install;
    const QString dir = install.path("pgdata");
    QVERIFY(QDir().mkpath(dir));
    // The folder's owner is the only thing that names the user to switch to; the helper's uid line
    // must show the same number.
    QVERIFY(::chown(QFile::encodeName(dir).constData(), 65534, 65534) == 0);
    // The other user must reach the program: a copy in the (opened) install root.
    QVERIFY(::chmod(QFile::encodeName(install.root()).constData(), 0755) == 0);
    const QString helper = install.path("childhelper");
    QVERIFY(QFile::copy(CHILDHELPER, helper));
    QVERIFY(::chmod(QFile::encodeName(helper).constData(), 0755) == 0);
    ChildProcess::Options options;
    options.runAsOwnerOf = dir;
    const auto r = ChildProcess::run(helper, {}, options);
    QVERIFY2(r.ok(), r.output.constData());
    QVERIFY2(r.output.contains("uid:65534"), r.output.constData());
}

void tst_ChildProcess::runAsOwnerOfUnreadablePathDoesNotStart()
{
    if (geteuid() != 0)
        QSKIP("the owner is looked up only when running as root");
    TempInstall install;
    const QString mark = install.path("ran");
    ChildProcess::Options options;
    options.runAsOwnerOf = install.path("no-such-cluster");
    const auto r = ChildProcess::run(CHILDHELPER, {"--mark=" + mark}, options);
    QVERIFY(!r.started);
    QVERIFY(!r.ok());
    QVERIFY(r.output.isEmpty());
    QVERIFY2(r.errorString.contains(options.runAsOwnerOf), qPrintable(r.errorString));
    // The helper would have left this file if it had run, so its absence shows that an unknown
    // owner does not lead to a run as root instead.
    QVERIFY(!QFile::exists(mark));
}

void tst_ChildProcess::detached()
{
    TempInstall install;
    qint64 pid = 0;
    QVERIFY(ChildProcess::startDetached(CHILDHELPER, {"--exit=0"}, install.root(), &pid));
    QVERIFY(pid > 0);
    // The working folder and the pointer for the process id may be left out, and a failed start
    // shows in the return value.
    QVERIFY(!ChildProcess::startDetached("/nonexistent/program", {}));
}

QTEST_GUILESS_MAIN(tst_ChildProcess)
#include "tst_childprocess.moc"
