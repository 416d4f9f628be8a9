// scripts/isolate, which every test runs under: each run in network, pid and mount namespaces
// of its own, also inside another run's, so that tests never meet.
#include "childprocess.h"
#include "filelock.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <unistd.h>

class tst_Isolate : public QObject
{
    Q_OBJECT
private slots:
    void thisTestRunsAlone();
    void runsDoNotSeeEachOther();
    void leftoverProcessesEndWithTheRun();
    void addressesOnLoAreTheRunsOwn();
    void exitStatusPassedOn_data();
    void exitStatusPassedOn();

private:
    static ChildProcess::Result isolated(const QString &script)
    {
        ChildProcess::Options options;
        options.timeoutMs = 60000;
        return ChildProcess::run(QStringLiteral(BRISKO_ISOLATE), {QStringLiteral("sh"), QStringLiteral("-c"), script}, options);
    }
    static QStringList processIds()
    {
        return QDir(QStringLiteral("/proc")).entryList({QStringLiteral("[0-9]*")}, QDir::Dirs);
    }
};

// The test itself (as CTest starts it) has a /proc of its own: the run's first process, this
// test, and whatever this test starts.
void tst_Isolate::thisTestRunsAlone()
{
    QCOMPARE(int(::getppid()), 1);
    QFile init(QStringLiteral("/proc/1/cmdline"));
    QVERIFY(init.open(QIODevice::ReadOnly));
    // bash running the script, as its #! line starts it
    const QList<QByteArray> arguments = init.readAll().split('\0');
    QVERIFY2(arguments.value(1).endsWith("/scripts/isolate"), arguments.value(1).constData());
    QVERIFY2(processIds().size() <= 3, qPrintable(processIds().join(QLatin1Char(' '))));
    QFile devices(QStringLiteral("/proc/net/dev"));
    QVERIFY(devices.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = devices.readAll().split('\n');
    QCOMPARE(lines.size(), 4); // two header lines, lo, and the final empty line
    QVERIFY(lines.at(2).trimmed().startsWith("lo:"));
}

// A run nested in this one sees none of this run's processes.
void tst_Isolate::runsDoNotSeeEachOther()
{
    // The mark is the shell's $0: sleep itself would refuse an argument it does not know and
    // end at once.
    const QString mark = QStringLiteral("brisko-mark-%1").arg(QCoreApplication::applicationPid());
    qint64 pid = 0;
    QVERIFY(ChildProcess::startDetached(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("sleep 60; exit 0"), mark},
                                        QString(), &pid));
    const auto cleanup = qScopeGuard([pid] { ::kill(pid_t(pid), SIGKILL); });
    QFile own(QStringLiteral("/proc/%1/cmdline").arg(pid));
    QVERIFY(own.open(QIODevice::ReadOnly));
    QVERIFY(own.readAll().contains(mark.toLatin1())); // running, not a zombie

    const auto run = isolated(QStringLiteral("cat /proc/[0-9]*/cmdline | tr '\\\\0' ' '; echo; ls /proc"));
    QVERIFY2(run.ok(), run.output.constData());
    QVERIFY2(!run.output.contains(mark.toLatin1()), run.output.constData());
    QVERIFY2(!run.output.contains("tst_isolate"), run.output.constData());
}

// What a run leaves behind ends with it: here a process that holds a lock for a minute.
void tst_Isolate::leftoverProcessesEndWithTheRun()
{
    QTemporaryDir dir;
    const QString lock = dir.filePath(QStringLiteral("lock"));
    const QString held = dir.filePath(QStringLiteral("held"));
    const auto run = isolated(QStringLiteral("(exec 9>'%1'; flock 9; touch '%2'; exec sleep 60) & "
                                             "while [ ! -e '%2' ]; do sleep 0.01; done")
                                  .arg(lock, held));
    QVERIFY2(run.ok(), run.output.constData());
    QVERIFY(QFile::exists(held));
    QVERIFY(run.started);
    const FileLock free(lock, FileLock::Try);
    QVERIFY2(free.isLocked(), "the process left behind still holds the lock");
}

// Two runs one after the other each add the same address to their own lo.
void tst_Isolate::addressesOnLoAreTheRunsOwn()
{
    const QString add = QStringLiteral("ip addr add 198.51.100.10/32 dev lo && ip -o addr show dev lo");
    for (int round = 0; round < 2; ++round) {
        const auto run = isolated(add);
        QVERIFY2(run.ok(), run.output.constData());
        QVERIFY(run.output.contains("198.51.100.10/32"));
    }
    QCOMPARE(ChildProcess::run(QStringLiteral("ip"), {QStringLiteral("-o"), QStringLiteral("addr"), QStringLiteral("show"),
                                                      QStringLiteral("dev"), QStringLiteral("lo")})
                 .output.contains("198.51.100.10"),
             false);
}

void tst_Isolate::exitStatusPassedOn_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<int>("status");
    QTest::newRow("success") << "exit 0" << 0;
    QTest::newRow("failure") << "exit 7" << 7;
    // The run's first process reports it as a shell does: it cannot die of the signal itself.
    QTest::newRow("killed by a signal") << "kill -KILL $$" << 128 + 9;
}

void tst_Isolate::exitStatusPassedOn()
{
    QFETCH(QString, script);
    QFETCH(int, status);
    const auto run = isolated(script);
    QVERIFY(run.started);
    QCOMPARE(run.exitStatus, QProcess::NormalExit);
    QCOMPARE(run.exitCode, status);
}

QTEST_GUILESS_MAIN(tst_Isolate)
#include "tst_isolate.moc"
