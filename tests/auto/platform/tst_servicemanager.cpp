/*
 * Tests a service manager that keeps Windows-style services as files in a folder, both through the
 * ServiceManager class and through the separate sc program, with a helper program playing the
 * services. Apart from the tests of command line splitting and of the folder's location, every
 * test declares a ServiceFolder first: it points BRISKO_SERVICE_DIR at a temporary folder, and
 * managers and sc processes made later meet in the files there. State is read back through fresh
 * managers in stateOf and statusOf, while mark files written by the helper and entries of /proc
 * show independently what the processes did. Since services change state on their own, tests poll
 * with time limits instead of expecting a result at once.
 */
#include "childprocess.h"
#include "hostiletree.h"
#include "nativefiles.h"
#include "privatemount.h"
#include "servicemanager.h"
#include "tempinstall.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QStandardPaths>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <cstdio>
#include <grp.h>
#include <pwd.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Both macros come from the build and must expand to string literals, because QStringLiteral
// builds its data at compile time.
const QString Helper = QStringLiteral(SERVICEHELPER);
const QString Sc = QStringLiteral(SC);

// A service folder of its own; every service process still running at the end is killed.
class ServiceFolder
{
public:
    // Makes the shared folder but not the services folder; createAndConfig expects the latter to
    // exist once a manager is open.
    ServiceFolder()
    {
        QVERIFY(install.isValid());
        // Services that run as the database account must reach their files.
        ::chmod(QFile::encodeName(install.root()).constData(), 0755);
        // mkpath is subject to the umask, so the mode is set in a second step. Any account may
        // write marks here, and the sticky bit keeps one account from removing another's files.
        QDir(install.root()).mkpath(QStringLiteral("shared"));
        ::chmod(QFile::encodeName(shared()).constData(), 01777);
        // Set before the test makes its manager. The sc processes a test launches must inherit the
        // variable to work on the same folder.
        qputenv("BRISKO_SERVICE_DIR", QFile::encodeName(dir()));
    }
    // Runs as well when a failed check returns early from the test. The member install is
    // destroyed after this body, so the pid files can still be read here.
    ~ServiceFolder()
    {
        const QStringList pids = QDir(dir()).entryList({QStringLiteral("*.pid")});
        for (const QString &f : pids) {
            QFile file(dir() + QLatin1Char('/') + f);
            if (file.open(QIODevice::ReadOnly)) {
                // A pid file holds "pid starttime", so "4711 98765\n" gives 4711. Text that is no
                // number gives 0 and is skipped below.
                const qint64 pid = file.readAll().split(' ').value(0).toLongLong();
                // Tests write pid files by hand, among them ones naming pid 1 and this very
                // process, and a failed test may leave them behind. Zero and negative numbers
                // would make kill address process groups.
                if (pid > 1 && pid != getpid())
                    ::kill(pid_t(pid), SIGKILL);
            }
        }
        // The time-outs are cleared too, because waitLoopsEndAtTimeOuts sets them to 700 and later
        // tests would otherwise run with that limit.
        qunsetenv("BRISKO_SERVICE_DIR");
        qunsetenv("BRISKO_SERVICE_START_TIMEOUT_MS");
        qunsetenv("BRISKO_SERVICE_STOP_TIMEOUT_MS");
    }
    QString dir() const { return install.path(QStringLiteral("services")); }
    QString shared() const { return install.path(QStringLiteral("shared")); }
    // Lies in the shared folder so that a helper running under another account can write it.
    QString mark(const QString &name) const { return shared() + QLatin1Char('/') + name + QStringLiteral(".mark"); }
    // A missing file gives an empty list, so a test can poll the size before the helper has
    // written anything. The newline at the end adds no entry: "start 12 0\nsignal 15\n" gives two
    // lines.
    QStringList markLines(const QString &name) const
    {
        QFile f(mark(name));
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    TempInstall install;
};

// A process the test started, killed when the test ends however it ends.
struct Started
{
    ~Started()
    {
        // With pid still 0 because nothing was started, kill would signal the whole process group
        // of the test.
        if (pid > 1)
            ::kill(pid_t(pid), SIGKILL);
    }
    qint64 pid = 0;
};

// The program is quoted here, but the arguments are appended as they are, so the caller does any
// quoting in them. With "--x" the line becomes the quoted helper path, a blank and --x. Type,
// start type, error control, account and dependencies stay at the defaults of Config.
ServiceManager::Config helperService(const QString &name, const QString &arguments)
{
    ServiceManager::Config c;
    c.name = name;
    c.displayName = name + QStringLiteral(" display");
    c.description = name + QStringLiteral(" description");
    c.group = QStringLiteral("Brisko");
    c.commandLine = QLatin1Char('"') + Helper + QStringLiteral("\" ") + arguments;
    return c;
}

// Folds state and error into one number that a polling macro can compare: a known service gives
// its positive state, an unknown one -1060. A fresh manager is used so that the answer doesn't
// rest on what the test's own manager object remembers.
int stateOf(const QString &name)
{
    ServiceManager m;
    ServiceManager::Status st;
    return m.query(name, &st) ? st.currentState : -m.lastError();
}

// The result of the query is dropped, so this suits names known to be registered; stateOf is the
// one that shows an error. Asking isn't passive: pidReuseGuard finds a stale pid file gone after a
// single call.
ServiceManager::Status statusOf(const QString &name)
{
    ServiceManager m;
    ServiceManager::Status st;
    m.query(name, &st);
    return st;
}

// The wait of the callers: sleep the wait hint, query, go on while the state is the
// pending one and the check point rises. Returns the number of rounds (-1: still going
// after maxRounds).
int waitWhilePending(const QString &name, int pendingState, int maxRounds, ServiceManager::Status *last)
{
    // The caller's *last is written on the final return alone. After a failed first query, or a
    // result of -1 or -2, it keeps its old value, so callers check the result before they read it.
    ServiceManager m;
    ServiceManager::Status st;
    if (!m.query(name, &st))
        return 0;
    // Stays 0 when the service had already left the pending state, which is why some callers
    // accept >= 0 and others insist on > 0.
    int rounds = 0;
    while (st.currentState == pendingState) {
        // Counted before the sleep: with maxRounds 100 there are at most 100 sleeps, and the 101st
        // round returns -1.
        if (++rounds > maxRounds)
            return -1;
        const quint32 previous = st.checkPoint;
        // A pending state without a wait hint would turn this loop into a busy one, so it gets a
        // result of its own.
        if (st.waitHint == 0)
            return -2;
        QThread::msleep(st.waitHint);
        // A check point that doesn't rise, say 3 and then 3 again, means no progress, and the wait
        // ends although the state may still be the pending one. Callers therefore look at
        // last->currentState to learn which way it ended.
        if (!m.query(name, &st) || st.checkPoint <= previous)
            break;
    }
    *last = st;
    return rounds;
}

// An unknown account gives uid_t(-1). Callers that go on to change owners must test for it first,
// because chown takes that value as "leave the owner alone" and would succeed without doing
// anything.
uid_t databaseUid()
{
    const QByteArray user = qEnvironmentVariableIsSet("BRISKO_DB_USER") ? qgetenv("BRISKO_DB_USER") : QByteArray("postgres");
    const struct passwd *pw = getpwnam(user.constData());
    return pw ? pw->pw_uid : uid_t(-1);
}

// A process's folder in /proc normally belongs to its effective user, so this tells the account a
// service runs as. A process that is gone gives uid_t(-1).
uid_t ownerOf(qint64 pid)
{
    struct stat st;
    return ::stat(QFile::encodeName(QStringLiteral("/proc/%1").arg(pid)).constData(), &st) == 0 ? st.st_uid : uid_t(-1);
}

// The second field of the stat line is the program name in parentheses, which may itself hold
// blanks and parentheses. Cutting after the last ')' and the blank behind it avoids that: "12 (a)
// b) S 1" gives "S", "1". Index 0 is thus field 3 of the line, and a process that is gone gives an
// empty list.
QList<QByteArray> statOf(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QByteArray line = f.readAll();
    return line.mid(line.lastIndexOf(')') + 2).split(' ');
}

// The start time is field 22 of the line; the list begins at field 3, hence index 19. Together
// with the pid it identifies a process, since a reused pid comes with a later start time. It is 0
// when the process is gone.
quint64 startTimeOf(qint64 pid)
{
    return statOf(pid).value(19).toULongLong();
}

// A zombie (Z) keeps its entry in /proc until it is reaped, so the existence of the entry alone
// would not prove that a process runs.
bool isRunning(qint64 pid)
{
    const QByteArray state = statOf(pid).value(0);
    return !state.isEmpty() && state != "Z" && state != "X";
}

// An unreadable file and an empty one look the same here; where the difference matters, the tests
// check for existence separately.
QByteArray contentOf(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

// Qt Test calls the private slots in the order of their declaration, and a slot with a partner
// named like it plus _data once for each row of that partner. No test builds on the services of
// another, as each makes its own folder.
class tst_ServiceManager : public QObject
{
    Q_OBJECT
private slots:
    void splitCommandLine_data();
    void splitCommandLine();
    void directory();
    void createAndConfig();
    void startAndStopShowPendingStates_data();
    void startAndStopShowPendingStates();
    void stopSignalAndAccount_data();
    void stopSignalAndAccount();
    void unknownNameFailsAndCreatesNothing_data();
    void unknownNameFailsAndCreatesNothing();
    void stateErrors();
    void missingProgramStaysRegisteredAndStopped();
    void deleteWaitsForStop();
    void unexpectedEndIsStopped();
    void pidReuseGuard_data();
    void pidReuseGuard();
    void stopSignalsOnlyTheService_data();
    void stopSignalsOnlyTheService();
    void linkedFilesAreRefused_data();
    void linkedFilesAreRefused();
    void zombieCountsAsDead();
    void waitLoopsEndAtTimeOuts_data();
    void waitLoopsEndAtTimeOuts();
    void dependenciesStartFirst();
    void twoProcessesStartOneInstance();
    void scCommandLine_data();
    void scCommandLine();
    void postgresqlCluster();
    void handOverHostile_data();
    void handOverHostile();
    void handOverRace_data();
    void handOverRace();
};

// The expected lists follow the quoting rules of Windows. Mind the two layers of escaping: the C++
// literal is unescaped first, and what remains is the line that gets split.
void tst_ServiceManager::splitCommandLine_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QStringList>("args");
    QTest::newRow("plain") << "prog a b" << QStringList{"prog", "a", "b"};
    QTest::newRow("quoted program with blank") << "\"C:/Program Files/x.exe\" -v" << QStringList{"C:/Program Files/x.exe", "-v"};
    // The first word has simpler rules than the rest: backslashes in it are plain characters.
    QTest::newRow("program keeps backslashes") << "C:\\a\\b.exe x" << QStringList{"C:\\a\\b.exe", "x"};
    QTest::newRow("database line, two blanks")
        << "\"/r/pgsql/bin/pg_ctl.exe\" runservice -N \"PostgreSQL\" -D \"/r/pgsql/data\"  -o \"-i\""
        << QStringList{"/r/pgsql/bin/pg_ctl.exe", "runservice", "-N", "PostgreSQL", "-D", "/r/pgsql/data", "-o", "-i"};
    QTest::newRow("procrun") << "\"/r/tomcat/bin/tomcat7\" //RS//Tomcat7" << QStringList{"/r/tomcat/bin/tomcat7", "//RS//Tomcat7"};
    // Quotes group text without delimiting an argument, so a"b c"d is the single argument ab cd.
    QTest::newRow("quotes inside an argument") << "p a\"b c\"d" << QStringList{"p", "ab cd"};
    QTest::newRow("escaped quote") << "p \\\"x\\\"" << QStringList{"p", "\"x\""};
    // The line reads p a\\"b c". Two backslashes before a quote give one backslash, and the quote
    // keeps its meaning: it opens a part in which the blank doesn't separate.
    QTest::newRow("2n backslashes and quote") << "p a\\\\\"b c\"" << QStringList{"p", "a\\b c"};
    // Three backslashes before a quote give one backslash and a literal quote, so no quoted part
    // is opened.
    QTest::newRow("2n+1 backslashes and quote") << "p a\\\\\\\"b" << QStringList{"p", "a\\\"b"};
    // Backslashes that no quote follows are not halved, at the end of the line either.
    QTest::newRow("backslashes without quote") << "p a\\\\b\\" << QStringList{"p", "a\\\\b\\"};
    // A pair of quotes is an argument even with nothing in it, whereas a run of blanks adds none.
    QTest::newRow("empty quoted argument") << "p \"\" x" << QStringList{"p", "", "x"};
    QTest::newRow("double quote inside quotes") << "p \"a\"\"b\"" << QStringList{"p", "a\"b"};
    QTest::newRow("tabs and leading blanks") << "  p\ta \t b " << QStringList{"p", "a", "b"};
    // An empty line gives no argument at all, not one empty argument.
    QTest::newRow("empty") << "" << QStringList{};
}

void tst_ServiceManager::splitCommandLine()
{
    QFETCH(QString, line);
    QFETCH(QStringList, args);
    QCOMPARE(ServiceManager::splitCommandLine(line), args);
}

// Walks down the order of precedence: the explicit variable wins for everyone, then root gets a
// fixed system folder, and other users get one below XDG_STATE_HOME or, without it, below their
// home.
void tst_ServiceManager::directory()
{
    TempInstall install;
    qputenv("BRISKO_SERVICE_DIR", QFile::encodeName(install.path(QStringLiteral("svc"))));
    QCOMPARE(ServiceManager::directory(), install.path(QStringLiteral("svc")));
    qunsetenv("BRISKO_SERVICE_DIR");
    // Set for root as well, to show that root's folder doesn't follow the variable.
    qputenv("XDG_STATE_HOME", QFile::encodeName(install.path(QStringLiteral("state"))));
    const QString expected = ServiceManager::runsAsRoot() ? QStringLiteral("/var/lib/brisko/services")
                                            : install.path(QStringLiteral("state/brisko/services"));
    QCOMPARE(ServiceManager::directory(), expected);
    qunsetenv("XDG_STATE_HOME");
    if (!ServiceManager::runsAsRoot())
        QCOMPARE(ServiceManager::directory(), install.home() + QStringLiteral("/.local/state/brisko/services"));
}

// Follows one definition through create, config, changeConfig and setDescription. No service is
// started, so neither the account nor the command line has to be usable.
void tst_ServiceManager::createAndConfig()
{
    ServiceFolder folder;
    ServiceManager m;
    QVERIFY(m.isOpen());
    QVERIFY(QFileInfo(folder.dir()).isDir());
    ServiceManager::Config c = helperService(QStringLiteral("Tomcat7"), QStringLiteral("--x"));
    // PostgreSQL isn't registered in this folder: create takes the name of a dependency without
    // asking for the service.
    c.dependencies = QStringList{QStringLiteral("PostgreSQL")};
    c.account = QStringLiteral("nobody");
    QVERIFY(m.create(c));
    QCOMPARE(m.lastError(), int(ServiceManager::NoError));
    QVERIFY(m.exists(QStringLiteral("tomcat7")));   // names as on Windows, any case

    ServiceManager::Config read = m.config(QStringLiteral("Tomcat7"));
    QCOMPARE(read.name, c.name);
    QCOMPARE(read.displayName, c.displayName);
    QCOMPARE(read.description, c.description);
    QCOMPARE(read.commandLine, c.commandLine);
    QCOMPARE(read.group, c.group);
    QCOMPARE(read.dependencies, c.dependencies);
    // helperService sets none of these three, so the numbers are the defaults that a definition
    // gets.
    QCOMPARE(read.type, 0x10);
    QCOMPARE(read.startType, 2);
    QCOMPARE(read.errorControl, 1);
    QCOMPARE(read.account, QStringLiteral("nobody"));

    // A second create with the same name must fail without touching the first definition.
    QVERIFY(!m.create(c));
    QCOMPARE(m.lastError(), int(ServiceManager::ServiceExists));

    ServiceManager::Config changed = c;
    changed.commandLine = QStringLiteral("/bin/true");
    changed.dependencies = QStringList{QStringLiteral("A"), QStringLiteral("B")};
    changed.displayName = QStringLiteral("changed");
    // An empty account means "keep the present one" to changeConfig, so "nobody" is expected to
    // survive below.
    changed.account.clear();
    // changeConfig leaves the description alone, and setDescription is the way to change it; the
    // old text must still be there after the call.
    changed.description = QStringLiteral("not by changeConfig");
    QVERIFY(m.changeConfig(changed));
    read = m.config(QStringLiteral("Tomcat7"));
    QCOMPARE(read.commandLine, QStringLiteral("/bin/true"));
    QCOMPARE(read.dependencies, changed.dependencies);
    QCOMPARE(read.displayName, QStringLiteral("changed"));
    QCOMPARE(read.account, QStringLiteral("nobody"));
    QCOMPARE(read.description, c.description);
    QVERIFY(m.setDescription(QStringLiteral("Tomcat7"), QStringLiteral("new text")));
    QCOMPARE(m.config(QStringLiteral("Tomcat7")).description, QStringLiteral("new text"));
    // Setting the description must leave the rest of the definition as it was, here the two
    // dependencies.
    QCOMPARE(m.config(QStringLiteral("Tomcat7")).dependencies, changed.dependencies);

    ServiceManager::Config bad = c;
    // The name becomes part of file names. Taken literally, this one would put escape.service one
    // level above the services folder, which is where the last check looks for it.
    bad.name = QStringLiteral("../escape");
    QVERIFY(!m.create(bad));
    QCOMPARE(m.lastError(), int(ServiceManager::InvalidName));
    QVERIFY(!QFile::exists(folder.install.path(QStringLiteral("escape.service"))));
}

// Whether a service counts as running when its process lives or when its ready file appears
// depends on its name, so the rows differ in nothing but the name and that expectation.
void tst_ServiceManager::startAndStopShowPendingStates_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("waitsForReadyFile");
    QTest::newRow("web server waits for its ready file") << "Tomcat7" << true;
    QTest::newRow("Tomcat6 too") << "Tomcat6" << true;
    QTest::newRow("watchdog runs once alive") << "KVSentinel" << false;
}

// Takes one service through its whole life: Stopped, StartPending where a ready file is awaited,
// Running, StopPending, Stopped, removed. The delays given to the helper hold the two pending
// states open long enough to be observed.
void tst_ServiceManager::startAndStopShowPendingStates()
{
    QFETCH(QString, name);
    QFETCH(bool, waitsForReadyFile);
    ServiceFolder folder;
    ServiceManager m;
    const QString readyFile = folder.dir() + QLatin1Char('/') + name + QStringLiteral(".ready");
    QVERIFY(m.create(helperService(name, QStringLiteral("--ready-after=1500 --stop-delay=1000 \"two words\" --mark=%1").arg(folder.mark(name)))));
    QDir().mkpath(folder.dir());
    // If the leftover file were not removed by the start, the service would seem ready at once and
    // the check for StartPending below would fail.
    QVERIFY(QFile(readyFile).open(QIODevice::WriteOnly));   // a stale one is removed first

    QCOMPARE(stateOf(name), int(ServiceManager::Stopped));
    QVERIFY(m.start(name));
    ServiceManager::Status st;
    QVERIFY(m.query(name, &st));
    QVERIFY(st.pid > 0);
    if (waitsForReadyFile) {
        QCOMPARE(st.currentState, int(ServiceManager::StartPending));
        QVERIFY(st.waitHint > 0);
        // A waiting caller takes a rising check point as a sign of life. On a slow machine the
        // service may reach Running before a rise is seen, so that counts as well.
        const quint32 first = st.checkPoint;
        QTRY_VERIFY_WITH_TIMEOUT(statusOf(name).checkPoint > first || statusOf(name).currentState == ServiceManager::Running, 1000);
        QTRY_COMPARE_WITH_TIMEOUT(stateOf(name), int(ServiceManager::Running), 10000);
        QVERIFY(QFile::exists(readyFile));
    } else {
        QCOMPARE(st.currentState, int(ServiceManager::Running));
    }
    st = statusOf(name);
    // Check point and wait hint have a meaning in the pending states alone and must be back at
    // zero outside them.
    QCOMPARE(st.checkPoint, 0u);
    QCOMPARE(st.waitHint, 0u);
    QVERIFY(!m.start(name));
    QCOMPARE(m.lastError(), int(ServiceManager::ServiceAlreadyRunning));

    // A signal that arrived before the helper had its handler in place would end it without the
    // "signal" line expected below.
    QTRY_COMPARE_WITH_TIMEOUT(folder.markLines(name).size(), 1, 5000);   // it is listening for the stop
    QVERIFY(m.stop(name));
    QVERIFY(m.query(name, &st));
    QCOMPARE(st.currentState, int(ServiceManager::StopPending));
    QVERIFY(st.waitHint > 0);
    // The first stop is still being carried out. The second must be refused and must send nothing,
    // which the count of mark lines confirms later.
    QVERIFY(!m.stop(name));
    QCOMPARE(m.lastError(), int(ServiceManager::ServiceCannotAcceptControl));
    QTRY_COMPARE_WITH_TIMEOUT(stateOf(name), int(ServiceManager::Stopped), 10000);
    // An end that was asked for reports 0, unlike the one in unexpectedEndIsStopped.
    QCOMPARE(statusOf(name).win32ExitCode, 0);
    QCOMPARE(statusOf(name).pid, qint64(0));
    QCOMPARE(folder.markLines(name).size(), 2);   // started once, one stop signal
    QVERIFY(folder.markLines(name).at(1).startsWith(QLatin1String("signal ")));

    // Output of the service goes to its log; the command line was split the Windows way.
    QFile log(folder.dir() + QLatin1Char('/') + name + QStringLiteral(".log"));
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QByteArray text = log.readAll();
    // The blank inside the argument shows that the quotes were taken off and the two words were
    // kept together.
    QVERIFY2(text.contains("arg:two words\n"), text.constData());
    QVERIFY(text.contains("stderr:line\n"));
    QCOMPARE(text.contains("ready\n"), waitsForReadyFile);   // the watchdog was stopped before

    QVERIFY(m.remove(name));
    QVERIFY(!m.exists(name));
    QCOMPARE(m.lastError(), int(ServiceManager::ServiceDoesNotExist));
}

// The name alone decides signal and account. SIGINT makes a PostgreSQL server shut down fast,
// ending its sessions, while SIGTERM would have it wait for the clients to leave.
void tst_ServiceManager::stopSignalAndAccount_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("signal");
    QTest::addColumn<bool>("databaseAccount");
    QTest::newRow("database: fast shutdown as the database account") << "PostgreSQL" << int(SIGINT) << true;
    QTest::newRow("web server: SIGTERM as the caller") << "Tomcat7" << int(SIGTERM) << false;
    QTest::newRow("watchdog: SIGTERM as the caller") << "KVSentinel" << int(SIGTERM) << false;
}

void tst_ServiceManager::stopSignalAndAccount()
{
    QFETCH(QString, name);
    QFETCH(int, signal);
    QFETCH(bool, databaseAccount);
    ServiceFolder folder;
    ServiceManager m;
    ServiceManager::Config c = helperService(name, QStringLiteral("--mark=%1").arg(folder.mark(name)));
    // The database account must reach the program: a copy in the folder, since the build may
    // lie in a folder only its owner can enter.
    const QString program = folder.install.path(QStringLiteral("servicehelper"));
    QVERIFY(QFile::copy(Helper, program));
    // Swaps the path inside the quotes that helperService put around it, so the line stays well
    // formed.
    c.commandLine.replace(Helper, program);
    QVERIFY(m.create(c));
    QVERIFY(m.start(name));
    QTRY_COMPARE_WITH_TIMEOUT(stateOf(name), int(ServiceManager::Running), 10000);
    const qint64 pid = statusOf(name).pid;
    // Changing to another account takes root. Without it, the database service too is expected to
    // run as the caller.
    const uid_t expected = databaseAccount && ServiceManager::runsAsRoot() ? databaseUid() : geteuid();
    QCOMPARE(ownerOf(pid), expected);
    // The helper writes its own pid and uid, for instance "start 4711 26". The match shows that
    // the pid in the status is the program's own and not that of a process in between.
    QTRY_COMPARE_WITH_TIMEOUT(folder.markLines(name).value(0), QStringLiteral("start %1 %2").arg(pid).arg(expected), 5000);
    // Not a child of this process: the manager's double fork leaves no zombie with the caller.
    QCOMPARE(::waitpid(pid_t(pid), nullptr, WNOHANG), -1);

    QVERIFY(m.stop(name));
    QTRY_COMPARE_WITH_TIMEOUT(stateOf(name), int(ServiceManager::Stopped), 10000);
    // The second mark line names the signal that really arrived; value() gives an empty string
    // instead of a crash if there is none.
    QCOMPARE(folder.markLines(name).value(1), QStringLiteral("signal %1").arg(signal));
}

void tst_ServiceManager::unknownNameFailsAndCreatesNothing_data()
{
    QTest::addColumn<QString>("operation");
    for (const char *op : {"start", "stop", "query", "delete", "changeConfig", "setDescription", "exists"})
        QTest::newRow(op) << QString::fromLatin1(op);
}

// Calls one operation per row on a name that isn't registered. All of them must set the same error
// and leave the list of files as it was.
void tst_ServiceManager::unknownNameFailsAndCreatesNothing()
{
    QFETCH(QString, operation);
    ServiceFolder folder;
    ServiceManager m;
    // With another service registered, the comparison starts from a folder that is in use, and an
    // operation that fell on the wrong service would show.
    QVERIFY(m.create(helperService(QStringLiteral("Other"), QString())));
    const QStringList before = QDir(folder.dir()).entryList(QDir::Files);
    const QString name = QStringLiteral("Unknown");
    // Starts as true so that the check below fails unless the operation itself reports failure.
    bool ok = true;
    ServiceManager::Status st;
    if (operation == QLatin1String("start"))
        ok = m.start(name);
    else if (operation == QLatin1String("stop"))
        ok = m.stop(name);
    else if (operation == QLatin1String("query"))
        ok = m.query(name, &st);
    else if (operation == QLatin1String("delete"))
        ok = m.remove(name);
    else if (operation == QLatin1String("changeConfig"))
        ok = m.changeConfig(helperService(name, QString()));
    else if (operation == QLatin1String("setDescription"))
        ok = m.setDescription(name, QStringLiteral("x"));
    else
        ok = m.exists(name);
    QVERIFY(!ok);
    QCOMPARE(m.lastError(), int(ServiceManager::ServiceDoesNotExist));
    QCOMPARE(QDir(folder.dir()).entryList(QDir::Files), before);
    // config has no result of its own to show an error; an empty name marks a service that wasn't
    // found.
    QVERIFY(m.config(name).name.isEmpty());
}

// Uses the watchdog's name because that service is Running as soon as it has started, so the
// second start meets a running service without a wait.
void tst_ServiceManager::stateErrors()
{
    ServiceFolder folder;
    ServiceManager m;
    QVERIFY(m.create(helperService(QStringLiteral("KVSentinel"), QString())));
    QVERIFY(!m.stop(QStringLiteral("KVSentinel")));
    QCOMPARE(m.lastError(), int(ServiceManager::ServiceNotActive));
    QVERIFY(m.start(QStringLiteral("KVSentinel")));
    QCOMPARE(m.lastError(), int(ServiceManager::NoError));
    QVERIFY(!m.start(QStringLiteral("KVSentinel")));
    QCOMPARE(m.lastError(), int(ServiceManager::ServiceAlreadyRunning));
    QVERIFY(m.stop(QStringLiteral("KVSentinel")));
    // The wait matters: while the stop is still pending, another stop would give
    // ServiceCannotAcceptControl instead of the ServiceNotActive expected next.
    QTRY_COMPARE_WITH_TIMEOUT(stateOf(QStringLiteral("KVSentinel")), int(ServiceManager::Stopped), 10000);
    QVERIFY(!m.stop(QStringLiteral("KVSentinel")));
    QCOMPARE(m.lastError(), int(ServiceManager::ServiceNotActive));
}

// A failed start must leave more than an error with the caller: the registration stays, the reason
// is kept as the exit code for a later query, and the log names the program.
void tst_ServiceManager::missingProgramStaysRegisteredAndStopped()
{
    ServiceFolder folder;
    ServiceManager m;
    ServiceManager::Config c = helperService(QStringLiteral("KVSentinel"), QString());
    c.commandLine = QStringLiteral("\"%1/Sentinel\"").arg(folder.install.bin());
    QVERIFY(m.create(c));
    QVERIFY(!m.start(QStringLiteral("KVSentinel")));
    QCOMPARE(m.lastError(), int(ServiceManager::FileNotFound));
    QVERIFY(m.exists(QStringLiteral("KVSentinel")));
    ServiceManager::Status st;
    QVERIFY(m.query(QStringLiteral("KVSentinel"), &st));
    QCOMPARE(st.currentState, int(ServiceManager::Stopped));
    QCOMPARE(st.win32ExitCode, int(ServiceManager::FileNotFound));
    QFile log(folder.dir() + QStringLiteral("/KVSentinel.log"));
    QVERIFY(log.open(QIODevice::ReadOnly));
    QVERIFY(log.readAll().contains("program not found: " + QFile::encodeName(folder.install.bin()) + "/Sentinel"));
}

// Deleting a running service just marks it. Until its process has ended, the name stays taken and
// the service can still be queried and stopped; afterwards its files disappear.
void tst_ServiceManager::deleteWaitsForStop()
{
    ServiceFolder folder;
    ServiceManager m;
    QVERIFY(m.create(helperService(QStringLiteral("Tomcat7"), QStringLiteral("--stop-delay=300"))));
    QVERIFY(m.start(QStringLiteral("Tomcat7")));
    QTRY_COMPARE_WITH_TIMEOUT(stateOf(QStringLiteral("Tomcat7")), int(ServiceManager::Running), 10000);
    QVERIFY(m.remove(QStringLiteral("Tomcat7")));
    QVERIFY(m.exists(QStringLiteral("Tomcat7")));   // marked, still running
    QCOMPARE(stateOf(QStringLiteral("Tomcat7")), int(ServiceManager::Running));
    QVERIFY(!m.remove(QStringLiteral("Tomcat7")));
    QCOMPARE(m.lastError(), int(ServiceManager::ServiceMarkedForDelete));
    // A marked name can't be registered anew, and the error differs from the ServiceExists of an
    // ordinary duplicate.
    QVERIFY(!m.create(helperService(QStringLiteral("Tomcat7"), QString())));
    QCOMPARE(m.lastError(), int(ServiceManager::ServiceMarkedForDelete));

    QVERIFY(m.stop(QStringLiteral("Tomcat7")));
    // Waits for the entry to vanish, not for Stopped: once the process is gone the query fails,
    // and stateOf returns the negated error.
    QTRY_COMPARE_WITH_TIMEOUT(stateOf(QStringLiteral("Tomcat7")), -int(ServiceManager::ServiceDoesNotExist), 10000);
    QVERIFY(!QFile::exists(folder.dir() + QStringLiteral("/Tomcat7.service")));
    QVERIFY(!QFile::exists(folder.dir() + QStringLiteral("/Tomcat7.pid")));
    // The name is free again as soon as the old entry is gone.
    QVERIFY(m.create(helperService(QStringLiteral("Tomcat7"), QString())));
}

// The helper ends by itself with no stop requested. The manager must notice that when queried and
// report it as an abort.
void tst_ServiceManager::unexpectedEndIsStopped()
{
    ServiceFolder folder;
    ServiceManager m;
    QVERIFY(m.create(helperService(QStringLiteral("KVSentinel"), QStringLiteral("--exit-after=200"))));
    QVERIFY(m.start(QStringLiteral("KVSentinel")));
    QTRY_COMPARE_WITH_TIMEOUT(stateOf(QStringLiteral("KVSentinel")), int(ServiceManager::Stopped), 10000);
    QCOMPARE(statusOf(QStringLiteral("KVSentinel")).win32ExitCode, int(ServiceManager::ProcessAborted));
    QVERIFY(m.start(QStringLiteral("KVSentinel")));   // and it can be started again
    // A new start clears the exit code of the last run.
    QCOMPARE(statusOf(QStringLiteral("KVSentinel")).win32ExitCode, 0);
}

// The rows each spoil one part of the proof that a pid file still names the service. The
// placeholders are filled in by the test, since no helper process exists yet when the rows are
// made.
void tst_ServiceManager::pidReuseGuard_data()
{
    // {pid} and {start}: a process of the service's program; {self}: the caller.
    QTest::addColumn<QString>("record");
    QTest::addColumn<int>("state");
    QTest::newRow("the service's program") << "{pid} {start}" << int(ServiceManager::Running);
    // The added digit turns a start time of 98765 into 987651: the pid lives and runs the right
    // program, but it can't be the recorded process.
    QTest::newRow("pid reused by another process") << "{pid} {start}1" << int(ServiceManager::Stopped);
    // Pid and start time are both right here, so the differing program alone has to give it away.
    // A guard without that check would send the stop signal to the test itself.
    QTest::newRow("the caller itself") << QStringLiteral("%1 %2").arg(getpid()).arg(startTimeOf(getpid()))
                                       << int(ServiceManager::Stopped);
    // This number is above the largest pid that Linux hands out.
    QTest::newRow("no such process") << "999999999 {start}" << int(ServiceManager::Stopped);
    QTest::newRow("garbage") << "x" << int(ServiceManager::Stopped);
}

// Writes a pid file by hand for a helper the manager didn't start, then looks at what the manager
// makes of it.
void tst_ServiceManager::pidReuseGuard()
{
    QFETCH(QString, record);
    QFETCH(int, state);
    ServiceFolder folder;
    ServiceManager m;
    QVERIFY(m.create(helperService(QStringLiteral("KVSentinel"), QString())));
    Started helper;
    QVERIFY(ChildProcess::startDetached(Helper, {}, QString(), &helper.pid));
    const qint64 pid = helper.pid;
    record.replace(QLatin1String("{pid}"), QString::number(pid))
        .replace(QLatin1String("{start}"), QString::number(startTimeOf(pid)));
    QFile pidFile(folder.dir() + QStringLiteral("/KVSentinel.pid"));
    QVERIFY(pidFile.open(QIODevice::WriteOnly));
    pidFile.write(record.toLatin1() + '\n');
    pidFile.close();
    const ServiceManager::Status st = statusOf(QStringLiteral("KVSentinel"));
    QCOMPARE(st.currentState, state);
    QCOMPARE(st.pid, state == ServiceManager::Running ? pid : qint64(0));
    if (state == ServiceManager::Stopped) {
        // The query itself has cleared the stale file away.
        QVERIFY(!pidFile.exists());
        QVERIFY(!m.stop(QStringLiteral("KVSentinel")));   // and nothing is signalled
        QCOMPARE(m.lastError(), int(ServiceManager::ServiceNotActive));
        // The helper is alive in the rows where it wasn't the match, so the refused stop did not
        // reach it.
        QVERIFY(isRunning(pid));
    }
}

// In each row, pid and start time in the file are correct for a living process. What tells it from
// the service is its place as pid 1, its user, its program or the script it runs.
void tst_ServiceManager::stopSignalsOnlyTheService_data()
{
    QTest::addColumn<QString>("target");
    QTest::newRow("pid 1, itself a copy of the service's program") << "init";
    QTest::newRow("the service's program run by another user") << "other user";
    QTest::newRow("another program of the same user") << "other program";
    QTest::newRow("the interpreter of the service's script, running another script") << "interpreter";
}

// A pid file that names a process which is not the service's is stale: `sc stop` signals
// nothing and finds the service stopped.
void tst_ServiceManager::stopSignalsOnlyTheService()
{
    QFETCH(QString, target);
    ServiceFolder folder;
    ServiceManager m;
    // Two copies of one binary, alike in content: the manager has to tell them apart by the file
    // that is run.
    const QString program = folder.install.path(QStringLiteral("servicehelper"));
    const QString other = folder.install.path(QStringLiteral("otherprogram"));
    for (const QString &copy : {program, other}) {
        QVERIFY(QFile::copy(Helper, copy));
        QVERIFY(::chmod(QFile::encodeName(copy).constData(), 0755) == 0);
    }
    ServiceManager::Config c = helperService(QStringLiteral("KVSentinel"), QString());
    c.commandLine = QLatin1Char('"') + program + QLatin1Char('"');
    if (target == QLatin1String("interpreter")) {
        // A wrapper script, as the database's programs are.
        QVERIFY(folder.install.writeFile(QStringLiteral("wrapper"), "#!/bin/sh\nexec \"" + QFile::encodeName(program) + "\" \"$@\"\n"));
        // Writes the same first mark line as the helper, so the wait below works for it too, and
        // then stays alive. It sets no trap, so a SIGTERM would end the shell.
        QVERIFY(folder.install.writeFile(QStringLiteral("otherscript"), "echo start >> \"$1\"\nwhile :; do sleep 1; done\n"));
        QVERIFY(::chmod(QFile::encodeName(folder.install.path(QStringLiteral("wrapper"))).constData(), 0755) == 0);
        // The service is now a script, and a process that runs it shows the shell as its program.
        // Comparing the program alone would take every script run by that shell for the service.
        c.commandLine = QLatin1Char('"') + folder.install.path(QStringLiteral("wrapper")) + QLatin1Char('"');
    }
    QVERIFY(m.create(c));
    const QString mark = QStringLiteral("--mark=") + folder.mark(target);

    QStringList scPrefix;   // how sc is run: inside the pid namespace for "init"
    qint64 pid = 0;         // as the pid file gives it
    Started started;        // as this process sees it
    // A reference, so that what is assigned below is also what the destructor of Started kills.
    qint64 &outerPid = started.pid;
    if (target == QLatin1String("init")) {
        // unshare forks, and its child becomes pid 1 of a new pid namespace with a /proc of its
        // own. The pid returned here is that of unshare, which is not yet the process wanted.
        QVERIFY(ChildProcess::startDetached(QStringLiteral("unshare"), {QStringLiteral("-pf"), QStringLiteral("--mount-proc"), program, mark}, QString(), &outerPid));
        QTRY_VERIFY_WITH_TIMEOUT(!contentOf(QStringLiteral("/proc/%1/task/%1/children").arg(outerPid)).trimmed().isEmpty(), 5000);
        // Changes from unshare to its child, the program itself as seen from outside. Killing the
        // first process of a pid namespace ends all others in it.
        outerPid = contentOf(QStringLiteral("/proc/%1/task/%1/children").arg(outerPid)).trimmed().split(' ').value(0).toLongLong();
        pid = 1;
        // nsenter joins the pid and mount namespaces of that process before it runs sc, so sc sees
        // the program as pid 1 and finds it in the matching /proc.
        scPrefix = QStringList{QStringLiteral("-t"), QString::number(outerPid), QStringLiteral("-p"), QStringLiteral("-m"), Sc};
    } else if (target == QLatin1String("other user")) {
        if (!ServiceManager::runsAsRoot())
            QSKIP("another user's process needs root");
        // setpriv changes the ids and then turns into the program by exec, so the pid it was
        // started with is the program's.
        QVERIFY(ChildProcess::startDetached(QStringLiteral("setpriv"), {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"), QStringLiteral("--clear-groups"), program, mark}, QString(), &outerPid));
        pid = outerPid;
    } else if (target == QLatin1String("interpreter")) {
        QVERIFY(ChildProcess::startDetached(QStringLiteral("/bin/sh"), {folder.install.path(QStringLiteral("otherscript")), folder.mark(target)}, QString(), &outerPid));
        pid = outerPid;
    } else {
        QVERIFY(ChildProcess::startDetached(other, {mark}, QString(), &outerPid));
        pid = outerPid;
    }
    QTRY_COMPARE_WITH_TIMEOUT(folder.markLines(target).size(), 1, 5000);   // running, listening for signals
    QFile pidFile(folder.dir() + QStringLiteral("/KVSentinel.pid"));
    QVERIFY(pidFile.open(QIODevice::WriteOnly));
    // The start time is read by the outer pid but holds for the inner one too: it counts from boot
    // and doesn't change with the pid namespace.
    pidFile.write(QByteArray::number(pid) + ' ' + QByteArray::number(startTimeOf(outerPid)) + '\n');
    pidFile.close();

    // Runs sc where the pid in the file is valid: directly, or through nsenter for the row with
    // pid 1.
    const auto sc = [&](const QString &verb) {
        const QStringList args{verb, QStringLiteral("KVSentinel")};
        return scPrefix.isEmpty() ? ChildProcess::run(Sc, args) : ChildProcess::run(QStringLiteral("nsenter"), scPrefix + args);
    };
    const ChildProcess::Result stop = sc(QStringLiteral("stop"));
    // An exit status has eight bits, so 1062 arrives as 1062 - 1024 = 38.
    QCOMPARE(stop.exitCode, ServiceManager::ServiceNotActive & 0xff);
    QVERIFY2(stop.output.contains("[SC] ControlService FAILED 1062:"), stop.output.constData());
    QVERIFY2(sc(QStringLiteral("query")).output.contains("STATE              : 1  STOPPED"), "the pid file is stale");
    // A helper that had been signalled would have added a second line; the shell script would no
    // longer be running, which the next check covers.
    QCOMPARE(folder.markLines(target).size(), 1);   // no signal line
    QVERIFY(isRunning(outerPid));
}

// Replaces one of the manager's files with a symbolic link in each row. The rows with nothing
// behind the link matter on their own: a dangling link looks like a missing file to a check that
// follows links, and opening it for writing would create its target.
void tst_ServiceManager::linkedFilesAreRefused_data()
{
    QTest::addColumn<QString>("file");      // of the service Tomcat7, or the folder's lock
    QTest::addColumn<QString>("verb");      // of sc; "create" through the manager
    QTest::addColumn<bool>("outsideExists");
    for (const char *verb : {"start", "stop", "query", "delete"}) {
        QTest::addRow("definition, %s", verb) << "Tomcat7.service" << verb << true;
        QTest::addRow("pid file, %s", verb) << "Tomcat7.pid" << verb << true;
    }
    QTest::newRow("log, start") << "Tomcat7.log" << "start" << true;
    QTest::newRow("pending marker, query") << "Tomcat7.pending" << "query" << true;
    QTest::newRow("exit code, query") << "Tomcat7.exit" << "query" << true;
    QTest::newRow("lock file to nowhere, query") << "services.lock" << "query" << false;
    QTest::newRow("definition to nowhere, delete") << "Tomcat7.service" << "delete" << false;
    QTest::newRow("definition to nowhere, create") << "Tomcat7.service" << "create" << false;
}

void tst_ServiceManager::linkedFilesAreRefused()
{
    QFETCH(QString, file);
    QFETCH(QString, verb);
    QFETCH(bool, outsideExists);
    ServiceFolder folder;
    ServiceManager m;
    const ServiceManager::Config c = helperService(QStringLiteral("Tomcat7"), QStringLiteral("--ready-after=60000"));
    QVERIFY(m.create(c));
    const QString path = folder.dir() + QLatin1Char('/') + file;
    const QString outside = folder.install.path(QStringLiteral("outside"));
    // A linked definition gets the real content of the file, so that it would work if it were
    // followed. The refusal then rests on the link and not on unusable text.
    const QByteArray content = file.endsWith(QLatin1String(".service")) ? contentOf(path) : QByteArray("outside\n");
    if (outsideExists)
        QVERIFY(folder.install.writeFile(QStringLiteral("outside"), content));
    // A link can't be made under a name that is taken. Files that don't exist yet, such as the
    // log, simply make this call fail.
    QFile::remove(path);
    if (verb == QLatin1String("create"))
        QFile::remove(folder.dir() + QStringLiteral("/Tomcat7.service"));
    QVERIFY(QFile::link(outside, path));

    // sc is used here for the verbs start, stop, query and delete, while registering goes through
    // the manager object.
    if (verb == QLatin1String("create")) {
        QVERIFY(!m.create(c));
        QCOMPARE(m.lastError(), int(ServiceManager::StoppedOnSymlink));
    } else {
        const ChildProcess::Result r = ChildProcess::run(Sc, {verb, QStringLiteral("Tomcat7")});
        // The error is 681, and its low byte is 681 - 512 = 169.
        QCOMPARE(r.exitCode, ServiceManager::StoppedOnSymlink & 0xff);
        QVERIFY2(r.output.contains("FAILED 681:\n\nThe create operation stopped after reaching a symbolic link."), r.output.constData());
    }
    // The link must be left in place, neither removed nor replaced by a regular file.
    QVERIFY(QFileInfo(path).isSymLink());
    // Shows that nothing was created through a dangling link; the check after it covers the
    // content of a target that exists.
    QCOMPARE(QFileInfo::exists(outside), outsideExists);
    if (outsideExists)
        QCOMPARE(contentOf(outside), content);
    QVERIFY(!QFileInfo::exists(folder.dir() + QStringLiteral("/Tomcat7.pid")) || file == QLatin1String("Tomcat7.pid"));   // nothing started
}

// A dead process that its parent hasn't reaped still has its pid and start time in /proc. Both
// match the pid file here, so the process state is all that shows the service has ended.
void tst_ServiceManager::zombieCountsAsDead()
{
    ServiceFolder folder;
    ServiceManager m;
    QVERIFY(m.create(helperService(QStringLiteral("KVSentinel"), QString())));
    // The child leaves by _exit so that it runs none of the cleanup that belongs to the test
    // process it was copied from.
    const pid_t child = fork();
    if (child == 0)
        _exit(0);
    QVERIFY(child > 0);
    const quint64 started = startTimeOf(child);
    QFile pidFile(folder.dir() + QStringLiteral("/KVSentinel.pid"));
    QVERIFY(pidFile.open(QIODevice::WriteOnly));
    pidFile.write(QByteArray::number(child) + ' ' + QByteArray::number(started) + '\n');
    pidFile.close();
    // Not reaped: a zombie with the recorded start time.
    siginfo_t info{};
    // WNOWAIT waits for the child's end without reaping it, so it stays a zombie for the query
    // below.
    QVERIFY(waitid(P_PID, id_t(child), &info, WEXITED | WNOWAIT) == 0);
    QCOMPARE(startTimeOf(child), started);
    const ServiceManager::Status st = statusOf(QStringLiteral("KVSentinel"));
    QCOMPARE(st.currentState, int(ServiceManager::Stopped));
    // Nobody asked for a stop, so the end counts as an abort.
    QCOMPARE(st.win32ExitCode, int(ServiceManager::ProcessAborted));
    // Now the child is really reaped. Getting its pid back also shows that it was a zombie up to
    // here.
    QCOMPARE(waitpid(child, nullptr, 0), child);
}

// The exit code tells the reason: a service that never got ready reports the time-out even though
// it was stopped in the end, while one killed after a requested stop reports 0.
void tst_ServiceManager::waitLoopsEndAtTimeOuts_data()
{
    QTest::addColumn<QString>("arguments");
    QTest::addColumn<bool>("stopFirst");
    QTest::addColumn<int>("exitCode");
    QTest::newRow("never ready: start time-out, then stopped")
        << "--ready-after=600000" << false << int(ServiceManager::ServiceRequestTimeout);
    QTest::newRow("never ready and deaf to the stop: killed")
        << "--ready-after=600000 --ignore-stop" << false << int(ServiceManager::ServiceRequestTimeout);
    QTest::newRow("deaf to the stop: killed after the stop time-out") << "--ignore-stop" << true << 0;
}

void tst_ServiceManager::waitLoopsEndAtTimeOuts()
{
    QFETCH(QString, arguments);
    QFETCH(bool, stopFirst);
    QFETCH(int, exitCode);
    ServiceFolder folder;
    // Shortens both limits so that they pass within the test. They are set before the service is
    // started, and ServiceFolder clears them.
    qputenv("BRISKO_SERVICE_START_TIMEOUT_MS", "700");
    qputenv("BRISKO_SERVICE_STOP_TIMEOUT_MS", "700");
    ServiceManager m;
    QVERIFY(m.create(helperService(QStringLiteral("Tomcat7"), arguments)));
    QVERIFY(m.start(QStringLiteral("Tomcat7")));
    ServiceManager::Status st;
    if (stopFirst) {
        QTRY_COMPARE_WITH_TIMEOUT(stateOf(QStringLiteral("Tomcat7")), int(ServiceManager::Running), 10000);
        QVERIFY(m.stop(QStringLiteral("Tomcat7")));
        // At least one round must be spent waiting; 0 would mean that the pending state was never
        // seen.
        QVERIFY(waitWhilePending(QStringLiteral("Tomcat7"), ServiceManager::StopPending, 100, &st) > 0);
    } else {
        QVERIFY(waitWhilePending(QStringLiteral("Tomcat7"), ServiceManager::StartPending, 100, &st) > 0);
        // When the start time-out passes, the manager begins to stop the service by itself, so the
        // wait for StartPending ends in StopPending.
        QCOMPARE(st.currentState, int(ServiceManager::StopPending));
        // In this stop the check point must not rise: callers that wait for progress then give up
        // instead of waiting on. The service may have ended during the sleep, and in that case
        // there is nothing to compare.
        const quint32 frozen = st.checkPoint;
        QThread::msleep(st.waitHint);
        const ServiceManager::Status later = statusOf(QStringLiteral("Tomcat7"));
        if (later.currentState == ServiceManager::StopPending)
            QCOMPARE(later.checkPoint, frozen);
        ServiceManager::Status end;
        QVERIFY(waitWhilePending(QStringLiteral("Tomcat7"), ServiceManager::StopPending, 100, &end) >= 0);
    }
    QTRY_COMPARE_WITH_TIMEOUT(stateOf(QStringLiteral("Tomcat7")), int(ServiceManager::Stopped), 5000);
    QCOMPARE(statusOf(QStringLiteral("Tomcat7")).win32ExitCode, exitCode);
}

// Uses a dependency that takes a while to get ready, so that starting the dependent without
// waiting for it would show as StartPending.
void tst_ServiceManager::dependenciesStartFirst()
{
    ServiceFolder folder;
    ServiceManager m;
    ServiceManager::Config db = helperService(QStringLiteral("Tomcat6"), QStringLiteral("--ready-after=500"));
    // Not registered in this folder, yet the start must succeed: an unknown dependency is passed
    // over and gets no file.
    db.dependencies = QStringList{QStringLiteral("RPCSS")};   // a service of Windows itself
    QVERIFY(m.create(db));
    ServiceManager::Config web = helperService(QStringLiteral("KVSentinel"), QString());
    // Written in lower case on purpose, because dependencies are found without regard to case,
    // like other names.
    web.dependencies = QStringList{QStringLiteral("RPCSS"), QStringLiteral("tomcat6")};
    QVERIFY(m.create(web));
    QVERIFY(m.start(QStringLiteral("KVSentinel")));
    // The dependency was running before the dependent was started.
    QCOMPARE(stateOf(QStringLiteral("Tomcat6")), int(ServiceManager::Running));
    QCOMPARE(stateOf(QStringLiteral("KVSentinel")), int(ServiceManager::Running));
    QVERIFY(!QFile::exists(folder.dir() + QStringLiteral("/RPCSS.service")));

    // A dependency that cannot start keeps the dependent stopped.
    QVERIFY(m.stop(QStringLiteral("KVSentinel")));
    QVERIFY(m.stop(QStringLiteral("Tomcat6")));
    QTRY_COMPARE_WITH_TIMEOUT(stateOf(QStringLiteral("Tomcat6")), int(ServiceManager::Stopped), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(stateOf(QStringLiteral("KVSentinel")), int(ServiceManager::Stopped), 10000);
    // With its program gone, Tomcat6 can't start. The caller asked for KVSentinel, so it gets
    // ServiceDependencyFail and not the dependency's own error.
    db.commandLine = QStringLiteral("/nonexistent/tomcat6");
    QVERIFY(m.changeConfig(db));
    QVERIFY(!m.start(QStringLiteral("KVSentinel")));
    QCOMPARE(m.lastError(), int(ServiceManager::ServiceDependencyFail));
    QCOMPARE(stateOf(QStringLiteral("KVSentinel")), int(ServiceManager::Stopped));
}

// Two sc processes race to start the same service. The locking between processes must let one win
// and show the other a running service.
void tst_ServiceManager::twoProcessesStartOneInstance()
{
    ServiceFolder folder;
    ServiceManager m;
    QVERIFY(m.create(helperService(QStringLiteral("KVSentinel"), QStringLiteral("--mark=%1").arg(folder.mark(QStringLiteral("KVSentinel"))))));
    ChildProcess::Result results[2];
    QThread *threads[2];
    for (int i = 0; i < 2; ++i) {
        threads[i] = QThread::create([&results, i] {
            // i is captured by value, so each thread writes to its own element of results and
            // needs no lock.
            results[i] = ChildProcess::run(Sc, {QStringLiteral("start"), QStringLiteral("KVSentinel")});
        });
        threads[i]->start();
    }
    for (QThread *t : threads) {
        QVERIFY(t->wait(30000));
        delete t;
    }
    QList<int> codes{results[0].exitCode, results[1].exitCode};
    // Either process may win, so the codes are sorted: 0 first, then 1056 & 0xff = 32.
    std::sort(codes.begin(), codes.end());
    QCOMPARE(codes, (QList<int>{0, ServiceManager::ServiceAlreadyRunning & 0xff}));
    // One "start" line means that a single helper got going, which the exit codes alone wouldn't
    // prove.
    QTRY_COMPARE_WITH_TIMEOUT(folder.markLines(QStringLiteral("KVSentinel")).size(), 1, 5000);
    QCOMPARE(stateOf(QStringLiteral("KVSentinel")), int(ServiceManager::Running));
}

// sc returns the low byte of the error, so 1060 becomes 36 and 1062 becomes 38; wrong usage gives
// 1 and leaves the service as it was. The last column is in the terms of stateOf.
void tst_ServiceManager::scCommandLine_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("output");
    QTest::addColumn<int>("stateAfter");
    // Negated because stateOf reports an unknown service that way.
    const int gone = -int(ServiceManager::ServiceDoesNotExist);
    QTest::newRow("query stopped") << QStringList{"query", "Tomcat7"} << 0 << "STATE              : 1  STOPPED" << 1;
    QTest::newRow("start") << QStringList{"start", "Tomcat7"} << 0 << "STATE              : 2  START_PENDING" << 2;
    QTest::newRow("stop stopped") << QStringList{"stop", "Tomcat7"} << (1062 & 0xff) << "[SC] ControlService FAILED 1062:" << 1;
    QTest::newRow("unknown name") << QStringList{"start", "Nope"} << (1060 & 0xff) << "[SC] OpenService FAILED 1060:" << 1;
    QTest::newRow("delete") << QStringList{"delete", "Tomcat7"} << 0 << "[SC] DeleteService SUCCESS" << gone;
    QTest::newRow("no name") << QStringList{"query"} << 1 << "USAGE:" << 1;
    QTest::newRow("unknown command") << QStringList{"pause", "Tomcat7"} << 1 << "USAGE:" << 1;
}

void tst_ServiceManager::scCommandLine()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, output);
    QFETCH(int, stateAfter);
    ServiceFolder folder;
    ServiceManager m;
    // Getting ready takes far longer than the test, so a started service is sure to be found in
    // StartPending.
    QVERIFY(m.create(helperService(QStringLiteral("Tomcat7"), QStringLiteral("--ready-after=60000"))));
    const ChildProcess::Result r = ChildProcess::run(Sc, arguments);
    QVERIFY(r.started);
    QCOMPARE(r.exitCode, exitCode);
    QVERIFY2(r.output.contains(output.toUtf8()), r.output.constData());
    // Query and start print the status of the service on success, headed by its name; delete has
    // none left to print.
    if (exitCode == 0 && arguments.first() != QLatin1String("delete"))
        QVERIFY(r.output.contains("SERVICE_NAME: Tomcat7\n"));
    QCOMPARE(stateOf(QStringLiteral("Tomcat7")), stateAfter);

    // Applies to the row that started the service, and shows that a stop is accepted while the
    // start is still pending.
    if (stateAfter == ServiceManager::StartPending) {
        // The watchdog's restart: stop and start again through sc.
        QCOMPARE(ChildProcess::run(Sc, {QStringLiteral("stop"), QStringLiteral("Tomcat7")}).exitCode, 0);
        QTRY_COMPARE_WITH_TIMEOUT(stateOf(QStringLiteral("Tomcat7")), int(ServiceManager::Stopped), 10000);
        // The lower-case name must find the service as well.
        const ChildProcess::Result q = ChildProcess::run(Sc, {QStringLiteral("query"), QStringLiteral("tomcat7")});
        QVERIFY(q.output.contains("STATE              : 1  STOPPED"));
    }
}

// Runs a real database server in place of the helper, to check the signal, the account and the
// readiness test against the program they are meant for.
void tst_ServiceManager::postgresqlCluster()
{
    ServiceFolder folder;
    const QString postgres = QStandardPaths::findExecutable(QStringLiteral("postgres"), {QStringLiteral("/usr/lib/postgresql/15/bin")});
    const QString initdb = QStandardPaths::findExecutable(QStringLiteral("initdb"), {QStringLiteral("/usr/lib/postgresql/15/bin")});
    QVERIFY2(!postgres.isEmpty() && !initdb.isEmpty(), "PostgreSQL 15 server programs are needed (scripts/setup)");
    const QString data = folder.install.path(QStringLiteral("pgsql/data"));
    QVERIFY(QDir().mkpath(data));
    const bool root = ServiceManager::runsAsRoot();
    // Here the effective uid is 0 without the rights of the real root, so there is no other
    // account to run the server as.
    if (!root && geteuid() == 0)
        QSKIP("PostgreSQL refuses to run as root, and the root of a user namespace (an unprivileged run) owns no other account");
    const uid_t account = root ? databaseUid() : geteuid();
    QVERIFY(account != uid_t(-1));
    // initdb must own the folder it fills. Passing gid_t(-1) leaves the group unchanged.
    if (root)
        QVERIFY(::chown(QFile::encodeName(data).constData(), account, gid_t(-1)) == 0);
    ChildProcess::Options options;
    // Runs initdb as the folder's owner, which the lines above have just decided.
    options.runAsOwnerOf = data;
    const ChildProcess::Result init = ChildProcess::run(initdb, {QStringLiteral("-D"), data, QStringLiteral("--auth=trust"),
                                                        QStringLiteral("-U"), QStringLiteral("postgres"), QStringLiteral("-E"),
                                                        QStringLiteral("UTF8"), QStringLiteral("--locale=C"), QStringLiteral("--no-sync")}, options);
    QVERIFY2(init.ok(), init.output.constData());
    if (root) {
        // The manager gives the data folder to the database account before it starts.
        ChildProcess::run(QStringLiteral("chown"), {QStringLiteral("-R"), QStringLiteral("root:root"), data});
        // Confirms that the files are root's again, so that a server which starts later proves the
        // hand-over by the manager.
        QCOMPARE(QFileInfo(data + QStringLiteral("/PG_VERSION")).ownerId(), 0u);
    }

    ServiceManager m;
    ServiceManager::Config c;
    c.name = QStringLiteral("PostgreSQL");
    // The socket goes into the data folder and no TCP address is used, so the test can't collide
    // with another server on the machine. Turning fsync off saves time on data that is thrown
    // away.
    c.commandLine = QStringLiteral("\"%1\" -D \"%2\" -k \"%2\" -c listen_addresses= -c fsync=off").arg(postgres, data);
    c.dependencies = QStringList{QStringLiteral("RPCSS")};
    QVERIFY(m.create(c));
    QVERIFY(m.start(QStringLiteral("PostgreSQL")));
    ServiceManager::Status st;
    // Zero rounds are fine, since the server may be ready before the first query.
    QVERIFY(waitWhilePending(QStringLiteral("PostgreSQL"), ServiceManager::StartPending, 200, &st) >= 0);
    QTRY_COMPARE_WITH_TIMEOUT(stateOf(QStringLiteral("PostgreSQL")), int(ServiceManager::Running), 30000);
    const qint64 pid = statusOf(QStringLiteral("PostgreSQL")).pid;
    QCOMPARE(ownerOf(pid), account);
    QFile pidFile(data + QStringLiteral("/postmaster.pid"));
    QVERIFY(pidFile.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = pidFile.readAll().split('\n');
    // The first line of postmaster.pid is the server's own pid, so the manager must have recorded
    // the server itself.
    QCOMPARE(lines.value(0).trimmed().toLongLong(), pid);
    // The eighth line is the server's status. It is padded with blanks, hence the trim.
    QCOMPARE(lines.value(7).trimmed(), QByteArray("ready"));
    pidFile.close();

    QVERIFY(m.stop(QStringLiteral("PostgreSQL")));
    QVERIFY(waitWhilePending(QStringLiteral("PostgreSQL"), ServiceManager::StopPending, 200, &st) >= 0);
    QTRY_COMPARE_WITH_TIMEOUT(stateOf(QStringLiteral("PostgreSQL")), int(ServiceManager::Stopped), 30000);
    QCOMPARE(statusOf(QStringLiteral("PostgreSQL")).win32ExitCode, 0);
    QVERIFY(!QFile::exists(data + QStringLiteral("/postmaster.pid")));   // a clean, fast shutdown
}

// The entries below `folder`, and the folder itself, whose owner is not uid.
QStringList notOwnedBy(const QByteArray &folder, uid_t uid)
{
    QStringList out;
    for (const QString &entry : HostileTree::entriesOf(folder)) {
        // The blank before "owner" and the colon after the number make the match exact: uid 10
        // doesn't match an entry owned by 105.
        if (!entry.contains(QStringLiteral(" owner %1:").arg(uid)))
            out << entry;
    }
    return out;
}

// Plants each hostile kind in two places: as the data folder itself and as an entry within it.
void tst_ServiceManager::handOverHostile_data()
{
    HostileTree::addRows({HostileTree::Place::Source, HostileTree::Place::Inside});
}

// Before the database starts as its account, the manager hands it the data folder: every
// entry of the folder, links as themselves and names by their bytes, and nothing a link
// names; a data folder that is itself a link or no folder is not handed over at all.
void tst_ServiceManager::handOverHostile()
{
    using HostileTree::Kind;
    if (!ServiceManager::runsAsRoot())
        QSKIP("the hand-over to the database account needs the real root");
    QFETCH(HostileTree::Case, hostile);
    ServiceFolder folder;
    // Stands for files outside the data folder; changes() is empty as long as nothing has altered
    // them.
    HostileTree::Decoy decoy;
    const uid_t account = databaseUid();
    QVERIFY(account != uid_t(-1));
    const QByteArray data = QFile::encodeName(folder.install.path(QStringLiteral("pgsql/data")));
    QVERIFY(QDir().mkpath(QFile::decodeName(data) + QStringLiteral("/base/1")));
    QVERIFY(writeNativeFile(data + "/PG_VERSION", "15"));
    QVERIFY(writeNativeFile(data + "/base/1/1259", "pages"));
    // Source puts the hostile entry in the place of the data folder, Inside adds it as base/x
    // beside ordinary files.
    QVERIFY(hostile.place == HostileTree::Place::Source ? HostileTree::replace(hostile.kind, data, decoy)
                                                        : HostileTree::plant(hostile.kind, data + "/base/x", decoy));
    ServiceManager m;
    // The helper is enough here, because the hand-over goes by the service's name and the folder
    // after -D, before the program runs.
    ServiceManager::Config c = helperService(QStringLiteral("PostgreSQL"), QStringLiteral("-D \"%1\"").arg(QFile::decodeName(data)));
    const QString program = folder.install.path(QStringLiteral("servicehelper"));
    QVERIFY(QFile::copy(Helper, program));
    c.commandLine.replace(Helper, program);
    QVERIFY(m.create(c));
    QVERIFY(m.start(QStringLiteral("PostgreSQL")));
    m.stop(QStringLiteral("PostgreSQL"));

    // Checked in every row, whether or not the folder was to be handed over.
    QVERIFY2(decoy.changes().isEmpty(), qPrintable(decoy.changes()));
    // An entry inside never stops the hand-over of the folder around it. Of the kinds that replace
    // the folder, these three still leave a real folder at the path, with an odd name, mode or
    // owner.
    const bool handedOver = hostile.place == HostileTree::Place::Inside || hostile.kind == Kind::NotUtf8Name
                            || hostile.kind == Kind::UnreadableFolder || hostile.kind == Kind::ForeignFolder;
    HostileTree::unlock(data);
    if (handedOver) {
        QCOMPARE(notOwnedBy(data, account), QStringList());
    } else {
        // lstat looks at the entry itself, so for a link this is the owner of the link and not of
        // what it names. Root's uid shows that it was left alone.
        struct stat info;
        QCOMPARE(::lstat(data.constData(), &info), 0);
        QCOMPARE(info.st_uid, uid_t(0));
        QCOMPARE(notOwnedBy(data + ".real", 0), QStringList());
    }
}

// A seed fixes which folders are swapped and how long each swap is held; how that falls against
// the walk of sc still varies from run to run.
void tst_ServiceManager::handOverRace_data()
{
    QTest::addColumn<quint32>("seed");
    for (const quint32 seed : {11u, 12u, 13u})
        QTest::addRow("seed %u", seed) << seed;
}

// The database account owns its data folder and may swap a folder of it for a link while a
// real root "sc start" hands the folder over. Inside a private mount namespace, on a file
// system of its own, with a decoy of root's files behind the link: over several starts, not
// one of them changes owner.
void tst_ServiceManager::handOverRace()
{
    if (!ServiceManager::runsAsRoot())
        QSKIP("the hand-over to the database account needs the real root");
    QFETCH(quint32, seed);
    ServiceFolder folder;
    // The entry lies in storage that a later lookup may overwrite, so both ids are copied out at
    // once.
    const struct passwd *pw = ::getpwuid(databaseUid());
    QVERIFY(pw);
    const uid_t account = pw->pw_uid;
    const gid_t group = pw->pw_gid;
    const QString work = folder.install.path(QStringLiteral("tmp"));
    // Declared after folder and so destroyed before it.
    const PrivateMount mount(work, 256 * 1024 * 1024);
    QVERIFY2(mount.isValid(), qPrintable(mount.errorString()));
    QVERIFY(::mkdir(QFile::encodeName(work + QStringLiteral("/services")).constData(), 0755) == 0);
    // Moves the services folder onto the mount as well. This has to come before the manager is
    // made.
    qputenv("BRISKO_SERVICE_DIR", QFile::encodeName(work + QStringLiteral("/services")));

    // Ten folders of 300 files give the walk 3000 entries to go through, so that swaps have time
    // to happen while it is under way.
    const int folders = 10;
    const int files = 300;
    HostileTree::Decoy decoy(files);
    const QByteArray data = QFile::encodeName(work) + "/data";
    QVERIFY(::mkdir(data.constData(), 0700) == 0);
    for (int d = 0; d < folders; ++d) {
        const QByteArray sub = data + "/d" + QByteArray::number(d);
        QVERIFY(::mkdir(sub.constData(), 0755) == 0);
        for (int i = 0; i < files; ++i)
            QVERIFY(writeNativeFile(sub + "/f" + QByteArray::number(i), "root's"));
    }
    // Only the top folder goes to the account. That is enough to rename the folders in it, while
    // their contents stay root's and leave the hand-over work to do.
    QVERIFY(::chown(data.constData(), account, group) == 0);

    ServiceManager m;
    ServiceManager::Config c = helperService(QStringLiteral("PostgreSQL"), QStringLiteral("-D \"%1\"").arg(QFile::decodeName(data)));
    const QString program = work + QStringLiteral("/servicehelper");
    QVERIFY(QFile::copy(Helper, program));
    c.commandLine.replace(Helper, program);
    QVERIFY(m.create(c));

    // The account's swaps, at seeded random moments, counted where the test sees them.
    auto *swaps = static_cast<std::atomic<int> *>(
        ::mmap(nullptr, sizeof(std::atomic<int>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    // The mapping is shared because ordinary memory is copied by fork, and the parent would never
    // see the child's count. mmap reports failure by MAP_FAILED, not by null.
    QVERIFY(swaps != MAP_FAILED);
    new (swaps) std::atomic<int>(0);
    const QByteArray target = decoy.nativePath();
    const pid_t racer = ::fork();
    if (racer == 0) {
        // Groups go first: after setuid the process would no longer have the right to change them.
        // If a step fails the child leaves, no swap is counted, and the check for swaps below
        // fails.
        if (::setgroups(0, nullptr) != 0 || ::setgid(group) != 0 || ::setuid(account) != 0)
            ::_exit(2);
        // The link, and then the folder, stay for a random while of up to 50 us each.
        const auto hold = [](quint32 state) {
            timespec start;
            timespec now;
            ::clock_gettime(CLOCK_MONOTONIC, &start);
            // Takes the bits from the eighth upwards and reduces them to 0 to 49999 nanoseconds.
            const long wait = long((state >> 8) % 50000);
            // Spins on the clock because a sleep this short could easily overshoot by more than
            // its own length.
            do
                ::clock_gettime(CLOCK_MONOTONIC, &now);
            while ((now.tv_sec - start.tv_sec) * 1000000000L + now.tv_nsec - start.tv_nsec < wait);
        };
        quint32 state = seed;
        char sub[64];
        char real[80];
        for (;;) {
            // A linear congruential generator, whose low bits repeat quickly, so the folder is
            // picked from the high ones. Seed 11 gives 3548745448 first; shifted right by 16 that
            // is 54149, so d9 is swapped, and the link is held for 12286 nanoseconds.
            state = state * 1103515245u + 12345u;
            std::snprintf(sub, sizeof sub, "%s/d%u", data.constData(), (state >> 16) % folders);
            std::snprintf(real, sizeof real, "%s.real", sub);
            if (::rename(sub, real) == 0) {
                ::symlink(target.constData(), sub);
                // Counted while the link is in place, just before it is held there.
                ++*swaps;
                hold(state);
                ::unlink(sub);
                ::rename(real, sub);
            }
            // Draws a second time so that the real folder's turn has a length of its own.
            state = state * 1103515245u + 12345u;
            hold(state);
        }
    }
    QVERIFY(racer > 0);
    // Failed starts are collected and compared after the racer has ended and the folders are back
    // in place.
    QStringList failures;
    for (int round = 0; round < 4; ++round) {
        const ChildProcess::Result started = ChildProcess::run(Sc, {QStringLiteral("start"), QStringLiteral("PostgreSQL")});
        if (!started.ok())
            failures << QString::fromLocal8Bit(started.output);
        m.stop(QStringLiteral("PostgreSQL"));
        // The next round needs the service stopped, or its start would fail as already running and
        // hand over nothing.
        QTRY_COMPARE_WITH_TIMEOUT(stateOf(QStringLiteral("PostgreSQL")), int(ServiceManager::Stopped), 10000);
    }
    ::kill(racer, SIGKILL);
    ::waitpid(racer, nullptr, 0);
    // Read after the racer has been reaped, so the count is final, and before the mapping goes
    // away.
    const int swapped = swaps->load();
    ::munmap(swaps, sizeof(std::atomic<int>));
    for (int d = 0; d < folders; ++d) {
        const QByteArray sub = data + "/d" + QByteArray::number(d);
        struct stat info;
        // The kill may have come in the middle of a swap, with the name either missing or a link.
        // In both cases the real folder waits under .real and is moved back; removing a name that
        // is missing does no harm.
        if (::lstat(sub.constData(), &info) != 0 || S_ISLNK(info.st_mode)) {
            ::unlink(sub.constData());
            ::rename(QByteArray(sub + ".real").constData(), sub.constData());
        }
    }
    QCOMPARE(failures, QStringList());
    // Without a single swap the test would pass while proving nothing.
    QVERIFY(swapped > 0);
    // The message is cut short because hundreds of files could be listed.
    QVERIFY2(decoy.changes().isEmpty(), qPrintable(decoy.changes().left(2000)));
    // Without the swaps, a start hands over everything.
    QVERIFY(m.start(QStringLiteral("PostgreSQL")));
    // Needs the quiet start just before it: during the race, a folder that was swapped at the
    // wrong moment may have been left out.
    QCOMPARE(notOwnedBy(data, account), QStringList());
}

// Makes a main without a GUI application, so the tests need no display.
QTEST_GUILESS_MAIN(tst_ServiceManager)
#include "tst_servicemanager.moc"
