/*
 * Checks the process listing and the ending of a process by name on two running copies of one
 * helper program. Before each test, init() copies the helper under a name of its own, starts it
 * twice and waits until both copies are listed; cleanup() kills what is left. Tests can thus rely
 * on a known lower and higher pid.
 */
#include "childprocess.h"
#include "processlist.h"
#include "tempinstall.h"

#include <QFile>
#include <QtTest>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Takes a fresh listing on each call, so it can be polled. False both when the pid is gone and
// when it is listed under another name.
bool listed(qint64 pid, const QString &name)
{
    const QList<ProcessList::Process> list = ProcessList::processes();
    for (const ProcessList::Process &p : list) {
        if (p.pid == pid)
            return p.name == name;
    }
    return false;
}

} // namespace

class tst_ProcessList : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void listsByExecutableName();
    void skipsZombies();
    void terminateFirst_data();
    void terminateFirst();

private:
    std::unique_ptr<TempInstall> m_install;
    QString m_name;
    qint64 m_first = 0;
    qint64 m_second = 0;
};

void tst_ProcessList::init()
{
    // Two processes of a program whose name no other process has.
    m_install = std::make_unique<TempInstall>();
    m_name = QStringLiteral("plhelper%1").arg(getpid());
    const QString program = m_install->bin() + QLatin1Char('/') + m_name;
    QVERIFY(QFile::copy(QStringLiteral(SERVICE_HELPER), program));
    qint64 a = 0, b = 0;
    QVERIFY(ChildProcess::startDetached(program, {}, QString(), &a));
    QVERIFY(ChildProcess::startDetached(program, {}, QString(), &b));
    // Pids need not rise in the order of the starts, and terminateFirst() is expected to hit the
    // lower one.
    m_first = qMin(a, b);
    m_second = qMax(a, b);
    QTRY_VERIFY_WITH_TIMEOUT(listed(m_first, m_name) && listed(m_second, m_name), 5000);
}

void tst_ProcessList::cleanup()
{
    for (const qint64 pid : {m_first, m_second}) {
        // A pid still at its initial 0 must not reach kill(), which would then signal this test's
        // own process group.
        if (pid > 1)
            ::kill(pid_t(pid), SIGKILL);
    }
    m_install.reset();
}

void tst_ProcessList::listsByExecutableName()
{
    QVERIFY(listed(getpid(), QFileInfo(QCoreApplication::applicationFilePath()).fileName()));
    QVERIFY(listed(m_first, m_name));
    QVERIFY(listed(m_second, m_name));
    const QList<ProcessList::Process> list = ProcessList::processes();
    // Strictly rising pids also rule out duplicates.
    for (int i = 1; i < list.size(); ++i)
        QVERIFY(list.at(i - 1).pid < list.at(i).pid);
}

void tst_ProcessList::skipsZombies()
{
    const pid_t child = fork();
    // _exit() skips the exit handlers and buffers that the child has inherited from the test
    // program.
    if (child == 0)
        _exit(0);
    QVERIFY(child > 0);
    siginfo_t info{};
    // WNOWAIT reports the exit without reaping the child, so it stays in /proc until waitpid()
    // below.
    QVERIFY(waitid(P_PID, id_t(child), &info, WEXITED | WNOWAIT) == 0);   // now a zombie
    QVERIFY(QFile::exists(QStringLiteral("/proc/%1").arg(child)));
    const QList<ProcessList::Process> list = ProcessList::processes();
    const bool found = std::any_of(list.begin(), list.end(), [&](const ProcessList::Process &p) { return p.pid == child; });
    // Reaped before the last check, because a failing QVERIFY returns at once and would leave the
    // zombie behind.
    QCOMPARE(waitpid(child, nullptr, 0), child);
    QVERIFY(!found);
}

void tst_ProcessList::terminateFirst_data()
{
    QTest::addColumn<QString>("name");   // %1: the helpers' name, %2: this test's name
    QTest::addColumn<bool>("result");
    QTest::addColumn<bool>("firstKilled");
    QTest::newRow("exact name: only the first") << "%1" << true << true;
    QTest::newRow("other case") << "%1X" << false << false;
    QTest::newRow("upper case") << "PLHELPER" << false << false;
    QTest::newRow("prefix only") << "plhelper" << false << false;
    QTest::newRow("empty") << "" << false << false;
    QTest::newRow("this process is never killed") << "%2" << false << false;
}

void tst_ProcessList::terminateFirst()
{
    QFETCH(QString, name);
    QFETCH(bool, result);
    QFETCH(bool, firstKilled);
    name.replace(QLatin1String("%1"), m_name)
        .replace(QLatin1String("%2"), QFileInfo(QCoreApplication::applicationFilePath()).fileName());
    QCOMPARE(ProcessList::terminateFirst(name), result);
    if (firstKilled)
        QTRY_VERIFY_WITH_TIMEOUT(!listed(m_first, m_name), 5000);
    else
        QVERIFY(listed(m_first, m_name));
    // Even an exact name ends one process only, so the higher pid survives in each row.
    QVERIFY(listed(m_second, m_name));
}

QTEST_GUILESS_MAIN(tst_ProcessList)
#include "tst_processlist.moc"
