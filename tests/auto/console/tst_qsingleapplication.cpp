// The single-instance guard between real console processes sharing one temporary folder.
#include "consoleinstall.h"

#include "childprocess.h"
#include "freeport.h"
#include "lockfiles.h"
#include "processlist.h"
#include "servicemanager.h"

#include <QLocalServer>
#include <QProcess>
#include <QRandomGenerator>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <algorithm>
#include <csignal>

using namespace ConsoleInstall;

// Runs the real program several times and judges each run by its log. All consoles share one
// temporary folder and so meet at one guard, while BRISKO_APP_DIR gives each its own root and
// thereby its own log. Three kinds of lines carry the verdict: the refusal in Running, the knock a
// guard owner has read, and the style sheet or start-up line that shows how far a console got.
class tst_QSingleApplication : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void secondStart_data();
    void secondStart();
    void staleFileAfterKill();
    void silentListenerKeepsItsFile();
    void guardLockThatIsNoLockFile_data();
    void guardLockThatIsNoLockFile();
    void uninstallKnockDuringLanguageChoice();
    void startAfterUninstallKnock_data();
    void startAfterUninstallKnock();
    void uninstallersTogether_data();
    void uninstallersTogether();
    void startRaces_data();
    void startRaces();

private:
    // A console of its own install root, started at once; sharing the program and the
    // temporary folder with every other console of the test.
    struct Console
    {
        // Declared before the process so that it is destroyed after it: the QProcess destructor
        // ends a console still running, and only then does its folder go.
        std::unique_ptr<QTemporaryDir> root;
        std::unique_ptr<QProcess> process;
        bool uninstaller = false;
        // Read anew at each call, so a later call may return more.
        QByteArray log() const { return logText(root->path()); }
        // QProcess notices an exit while events are processed, so a loop waiting on this has to
        // let the event loop run.
        bool alive() const { return process->state() != QProcess::NotRunning; }
    };
    std::unique_ptr<Console> startConsole(const QString &argument);
    // Waits until at most one of the consoles runs and all are quiet; the one left, or null.
    Console *settle(const std::vector<std::unique_ptr<Console>> &consoles);

    // A second install root whose console shares the first one's program and temporary folder.
    QString secondRoot();
    // A stopped server of the root's own, so that an uninstaller there stays at its backup
    // question; its fixed server address refuses, so it gets there without a search of the
    // LAN. Returns the service folder (empty on failure).
    static QString stoppedServer(const QString &root);
    // bin/, logs/ and an English version file.
    static void prepareRoot(const QString &root);
    ChildProcess::Options secondOptions(int timeoutMs);
    // The start-up's own line, written just before its event loop runs.
    QByteArray upLine() const { return "Debug: At : " + QFile::encodeName(m_install->bin()) + "/console\n"; }
    // Where the local server name briskohq.brisko ends up on disk, given that the temporary folder
    // is the install's tmp.
    QString guardFile() const { return m_install->path("tmp/briskohq.brisko"); }

    std::unique_ptr<TempInstall> m_install;
    std::unique_ptr<QTemporaryDir> m_second;
};

// Logged by a console that stops at the guard. Its absence from a log is used as proof that the
// console went on.
static const QByteArray Running = "Critical: an other application is running!";

void tst_QSingleApplication::init()
{
    m_install = std::make_unique<TempInstall>();
    QVERIFY(prepare(m_install->bin()));
}

void tst_QSingleApplication::cleanup()
{
    // Null in tests that asked for no second root; reset() then does nothing.
    m_second.reset();
    m_install.reset();
}

QString tst_QSingleApplication::secondRoot()
{
    m_second = std::make_unique<QTemporaryDir>();
    prepareRoot(m_second->path());
    return m_second->path();
}

// The stored language takes the start-up past its language choice, which would otherwise wait for
// an answer.
void tst_QSingleApplication::prepareRoot(const QString &root)
{
    QDir(root).mkpath("bin");
    QDir(root).mkpath("logs");
    QSettings version(root + "/version", QSettings::IniFormat);
    version.setValue("briskohq/language", "en_US");
    version.sync();
}

// Needs bin/ to exist, so prepareRoot() has to come first; otherwise the config cannot be opened
// and the result is empty. The caller must pass the returned folder to the console as
// BRISKO_SERVICE_DIR.
QString tst_QSingleApplication::stoppedServer(const QString &root)
{
    QFile ini(root + "/bin/config.ini");
    if (!ini.open(QIODevice::WriteOnly))
        return QString();
    ini.write("[briskohq]\nhost=127.0.0.1\nport=" + QByteArray::number(FreePort::tcp()) + "\n");
    ini.close();
    const QString services = root + "/services";
    // Set in the test's own environment just around create(), then removed, so that consoles
    // started later do not inherit this service folder by accident.
    qputenv("BRISKO_SERVICE_DIR", QFile::encodeName(services));
    ServiceManager::Config config;
    config.name = "Tomcat6";
    // The service is only defined, never started here, so the command merely has to be a plausible
    // one.
    config.commandLine = "/bin/true";
    const bool created = ServiceManager().create(config);
    qunsetenv("BRISKO_SERVICE_DIR");
    return created ? services : QString();
}

// Requires an earlier secondRoot() call, as m_second is used without a check.
ChildProcess::Options tst_QSingleApplication::secondOptions(int timeoutMs)
{
    ChildProcess::Options options;
    options.timeoutMs = timeoutMs;
    options.environment << "BRISKO_APP_DIR=" + m_second->filePath("bin");
    return options;
}

void tst_QSingleApplication::secondStart_data()
{
    QTest::addColumn<QString>("argument");
    QTest::addColumn<bool>("firstGivesWay");
    QTest::addColumn<QByteArray>("secondRoad");   // a line only the second's own run writes
    QTest::newRow("none") << "" << false << Running;
    QTest::newRow("backup") << "backup" << false << Running;
    QTest::newRow("uninstall") << "uninstall" << true << QByteArray("loadStyleSheet :/qss/default.qss");
    // "up" stands for upLine(), which needs m_install. Data functions run before init(), so the
    // real line can only be filled in by the test itself.
    QTest::newRow("/uninstall") << "/uninstall" << true << QByteArray("up");
}

// ChildProcess::run() holds its caller until the child ends, but timers still fire meanwhile. So
// each console is started from a zero timer armed before the previous run: the first console's
// wait starts the second, and, where the first gives way, the second's wait starts the third.
void tst_QSingleApplication::secondStart()
{
    QFETCH(QString, argument);
    QFETCH(bool, firstGivesWay);
    QFETCH(QByteArray, secondRoad);
    if (secondRoad == "up")
        secondRoad = upLine();
    const QString root2 = secondRoot();
    const QString root1 = m_install->root();
    auto options2 = secondOptions(60000);
    // The stopped server keeps this uninstaller at its backup question, which leaves time for the
    // third console to find its guard.
    if (argument == "uninstall") {
        const QString services = stoppedServer(root2);
        QVERIFY(!services.isEmpty());
        options2.environment << "BRISKO_SERVICE_DIR=" + services;
    }

    ChildProcess::Result second;
    ChildProcess::Result third;
    QByteArray thirdLog;
    bool firstUp = false;
    bool secondUp = false;
    // Starts as true so that a second console that never came up is reported by the secondUp
    // check, not by this one.
    bool ended = true;
    QTimer::singleShot(0, this, [&] {
        // The start-up line comes just before the event loop, so the log alone does not prove that
        // a knock would be read; idleness does.
        firstUp = waitForLog(root1, upLine()) && waitUntilIdle(m_install->bin() + "/console");
        if (!firstUp)
            return;
        const QStringList arguments = argument.isEmpty() ? QStringList() : QStringList{argument};
        // Armed before the second run starts, since that call returns only when the second console
        // has ended.
        if (firstGivesWay) {
            // A console started while the second one runs finds the second one's guard.
            QTimer::singleShot(0, this, [&] {
                secondUp = waitForLog(root2, secondRoad) && waitUntilIdle(m_install->bin() + "/console");
                if (!secondUp)
                    return;
                // Lives only inside this lambda, so the log must be copied out before the folder
                // is removed.
                QTemporaryDir root3;
                QDir(root3.path()).mkpath("logs");
                ChildProcess::Options options3;
                options3.timeoutMs = 30000;
                options3.environment << "BRISKO_APP_DIR=" + root3.filePath("bin");
                third = ChildProcess::run(m_install->bin() + "/console", {}, options3);
                thirdLog = logText(root3.path());
                // Ends the second console. Without this knock it would stay until its 60 s limit.
                ended = knock("uninstall");
            });
        }
        second = ChildProcess::run(m_install->bin() + "/console", arguments, options2);
        // Here the first console is still running after the second has been refused, and has to be
        // ended the same way.
        if (!firstGivesWay)
            ended = knock("uninstall");
    });
    ChildProcess::Options options;
    // The limits shrink inwards, 90 s, 60 s and 30 s, so an inner console that hangs times out
    // before the one around it.
    options.timeoutMs = 90000;
    const auto first = ChildProcess::run(m_install->bin() + "/console", {}, options);

    // Checked out here because a failing QVERIFY inside a lambda would leave only the lambda, not
    // the test.
    QVERIFY(firstUp);
    QVERIFY(ended);
    QVERIFY2(!first.timedOut, first.output.right(2000).constData());
    QCOMPARE(first.exitCode, 0);
    QVERIFY(second.started);
    QVERIFY2(!second.timedOut, second.output.right(2000).constData());
    QCOMPARE(second.exitCode, 0);
    const QByteArray firstLog = logText(root1);
    const QByteArray secondLog = logText(root2);
    // The guard owner logs what the knock carried: "uninstall" for that argument, and nothing
    // after the colon for a plain start.
    QVERIFY2(firstLog.contains("Debug: Local Server read: " + argument.toLocal8Bit() + "\n"), firstLog.constData());
    QVERIFY2(secondLog.contains(secondRoad), (secondLog + "--- first ---\n" + firstLog).constData());
    QVERIFY(secondLog.contains("Debug: Local Server Name: briskohq.brisko"));
    if (firstGivesWay) {
        QVERIFY(!secondLog.contains(Running));
        QVERIFY(!firstLog.contains(Running));
        // The second took the guard over: the third stopped at it.
        QVERIFY(secondUp);
        QVERIFY2(!third.timedOut, (thirdLog + "--- second ---\n" + secondLog).constData());
        QCOMPARE(third.exitCode, 0);
        QVERIFY2(thirdLog.contains(Running), thirdLog.constData());
        // The third console was started without an argument, so its knock arrives empty.
        QVERIFY(secondLog.contains("Debug: Local Server read: \n"));
    } else {
        // It stopped at the guard: no style, no window.
        QVERIFY(!secondLog.contains("loadStyleSheet"));
    }
    // The uninstaller ends at its question and does not reach the event loop. "/uninstall" also
    // makes the first give way, but then starts up as an ordinary console.
    if (argument == "uninstall")
        QVERIFY(!secondLog.contains(upLine()));
}

// SIGKILL leaves the console no chance to remove its socket file. The next console must see that
// nobody answers there, take the name over and not mistake the file for a running instance.
void tst_QSingleApplication::staleFileAfterKill()
{
    qint64 pid = 0;
    QVERIFY(ChildProcess::startDetached(m_install->bin() + "/console", {}, QString(), &pid));
    QVERIFY(waitForLog(m_install->root(), upLine()));
    QVERIFY(QFileInfo::exists(guardFile()));
    QCOMPARE(::kill(pid_t(pid), SIGKILL), 0);
    // Ended: gone, or a zombie its adopter has not reaped yet (the list skips zombies).
    QVERIFY(QTest::qWaitFor([&] {
        const QList<ProcessList::Process> running = ProcessList::processes();
        return std::none_of(running.cbegin(), running.cend(),
                            [&](const ProcessList::Process &p) { return p.pid == pid; });
    }, 10000));
    // Checked again after the process has ended, so that the second console really meets a
    // leftover file.
    QVERIFY(QFileInfo::exists(guardFile()));

    const QString root2 = secondRoot();
    bool knocked = false;
    QTimer::singleShot(0, this, [&] {
        if (waitForLog(root2, upLine()))
            knocked = knock("uninstall");
    });
    // Blocks until the knock sent from the timer above ends the console.
    const auto second = ChildProcess::run(m_install->bin() + "/console", {}, secondOptions(60000));
    QVERIFY(knocked);
    QVERIFY(!second.timedOut);
    QCOMPARE(second.exitCode, 0);
    const QByteArray log = logText(root2);
    QVERIFY(!log.contains(Running));
    // Reading a knock shows that the second console listens on the name itself and did not merely
    // go on without a guard.
    QVERIFY(log.contains("Debug: Local Server read: uninstall"));
}

void tst_QSingleApplication::silentListenerKeepsItsFile()
{
    QLocalServer silent;
    QVERIFY(silent.listen("briskohq.brisko"));
    // Confirms that this process and the console resolve the name to the same path; otherwise the
    // two would never meet.
    QCOMPARE(silent.fullServerName(), guardFile());
    ChildProcess::Options options;
    options.timeoutMs = 60000;
    const auto result = ChildProcess::run(m_install->bin() + "/console", {"backup"}, options);
    QVERIFY(!result.timedOut);
    QCOMPARE(result.exitCode, 0);
    // The console knocked, heard nothing, found the name taken by a live listener and went on
    // without a guard: the listener keeps its file.
    QVERIFY(QFileInfo::exists(guardFile()));
    QVERIFY(silent.isListening());
    // An existing path could also belong to a replacement. A connection made by name that arrives
    // at this listener shows that the file still leads here.
    QLocalSocket probe;
    probe.connectToServer("briskohq.brisko");
    QVERIFY(probe.waitForConnected(1000));
    QVERIFY(silent.waitForNewConnection(1000));
    const QByteArray log = logText(m_install->root());
    QVERIFY(!log.contains(Running));
    QVERIFY(log.contains("loadStyleSheet :/qss/default.qss"));
}

void tst_QSingleApplication::guardLockThatIsNoLockFile_data()
{
    LockFiles::addRows();
}

// The guard's lock file is no lock file (a FIFO, a link, ...): the console does not wait on
// it; it says why and lets the knock alone decide, as without a lock file.
void tst_QSingleApplication::guardLockThatIsNoLockFile()
{
    // The kind travels as an int column and is cast back below.
    QFETCH(int, kind);
    const LockFiles::Kind planted = LockFiles::Kind(kind);
    ChildProcess::Options options;
    options.timeoutMs = 60000;
    // Kinds that involve another account run the console as that account, so it must be able to
    // reach the built program.
    if (LockFiles::asAnotherAccount(planted) && !LockFiles::anotherAccountReaches(QStringLiteral(BRISKO_BIN_DIR)))
        QSKIP("the build lies in a folder closed to other accounts: its console cannot run as one");
    if (LockFiles::asAnotherAccount(planted)) {
        // A console of another account, whose install and temporary folder are its own.
        QVERIFY(LockFiles::handOver(m_install->root()));
        options.runAsOwnerOf = m_install->root();
    }
    const QString lock = guardFile() + QStringLiteral(".lock");
    const QString aside = m_install->path(QStringLiteral("aside"));
    QVERIFY(LockFiles::plant(planted, lock, aside));
    // Taken before the run and compared at the end: neither the planted file nor what lies aside
    // may be changed by the console.
    const QString before = LockFiles::state(lock, aside);

    // Steps in after 10 s, well below the 60 s limit, so a console blocked on the FIFO fails with
    // its own message instead of a bare timeout.
    const LockFiles::FifoRescue rescue(lock, 10000);
    const auto result = ChildProcess::run(m_install->bin() + "/console", {"backup"}, options);
    QVERIFY2(!rescue.rescued(), "the console waited on the FIFO");
    QVERIFY2(!result.timedOut, result.output.right(2000).constData());
    QCOMPARE(result.exitCode, 0);
    const QByteArray log = logText(m_install->root());
    QVERIFY2(log.contains("Warning: lock file " + QFile::encodeName(lock) + " not used: "
                          + LockFiles::reason(planted).toLocal8Bit() + "\n"),
             log.constData());
    QVERIFY(log.contains("single instance lock unavailable"));
    QVERIFY(!log.contains(Running));
    QVERIFY(log.contains("loadStyleSheet :/qss/default.qss"));
    QCOMPARE(LockFiles::state(lock, aside), before);
}

// The version file has no language, so the start-up halts at the language choice. The knock must
// get through even there, before the main event loop exists.
void tst_QSingleApplication::uninstallKnockDuringLanguageChoice()
{
    QVERIFY(m_install->writeFile("version", "[briskohq]\nversion=2.1.0\n"));
    QVERIFY(m_install->writeFile("i18n/language", "[briskohq]\nen_US=English\n"));
    bool knocked = false;
    QTimer::singleShot(0, this, [&] {
        // The name line does not prove that the console already answers, so the knock is repeated
        // for up to 10 s.
        if (waitForLog(m_install->root(), "Local Server Name: "))
            knocked = QTest::qWaitFor([] { return knock("uninstall"); }, 10000);
    });
    ChildProcess::Options options;
    options.timeoutMs = 60000;
    const auto result = ChildProcess::run(m_install->bin() + "/console", {}, options);
    QVERIFY(knocked);
    QVERIFY2(!result.timedOut, result.output.right(2000).constData());
    QCOMPARE(result.exitCode, 0);
    const QByteArray log = logText(m_install->root());
    QVERIFY(log.contains("Debug: Local Server read: uninstall"));
    // It ended where the start-up would start the updater, and before its event loop.
    QVERIFY(log.contains("loadStyleSheet :/qss/default.qss"));
    QVERIFY(!log.contains(upLine()));
    // Still empty: ending by the knock must not count as a choice.
    QCOMPARE(QSettings(m_install->path("version"), QSettings::IniFormat).value("briskohq/language").toString(), QString());
}

// Returns without waiting, so callers that need a running console must wait for its log. QProcess
// is used directly because several consoles have to run side by side, which the blocking
// ChildProcess::run() does not allow.
std::unique_ptr<tst_QSingleApplication::Console> tst_QSingleApplication::startConsole(const QString &argument)
{
    auto console = std::make_unique<Console>();
    console->root = std::make_unique<QTemporaryDir>();
    const QString root = console->root->path();
    prepareRoot(root);
    // Starts from the test's environment, so the console shares the temporary folder; only the
    // root and the service folder are its own.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("BRISKO_APP_DIR", root + "/bin");
    console->uninstaller = argument == "uninstall";
    if (console->uninstaller)
        env.insert("BRISKO_SERVICE_DIR", stoppedServer(root));
    console->process = std::make_unique<QProcess>();
    console->process->setProcessEnvironment(env);
    console->process->setProcessChannelMode(QProcess::ForwardedChannels);
    console->process->start(m_install->bin() + "/console", argument.isEmpty() ? QStringList() : QStringList{argument});
    return console;
}

// The returned pointer belongs to the vector and is valid as long as its entry. Null means either
// that more than one console still ran after 30 s or that none is left.
tst_QSingleApplication::Console *tst_QSingleApplication::settle(const std::vector<std::unique_ptr<Console>> &consoles)
{
    const auto running = [&] {
        return int(std::count_if(consoles.cbegin(), consoles.cend(), [](const auto &c) { return c->alive(); }));
    };
    // An uninstaller gives the console it asked to end up to 15 s.
    if (!QTest::qWaitFor([&] { return running() <= 1; }, 30000))
        return nullptr;
    // A console that is alive may still be starting; once it is idle, its log can be judged.
    waitUntilIdle(m_install->bin() + "/console");
    for (const auto &console : consoles) {
        if (console->alive())
            return console.get();
    }
    return nullptr;
}

// The delays step through the time in which the first console is closing down and the guard
// changes hands.
void tst_QSingleApplication::startAfterUninstallKnock_data()
{
    QTest::addColumn<int>("delayMs");
    for (int delay : {0, 20, 35, 50, 100})
        QTest::addRow("%d ms after the knock", delay) << delay;
}

// A console started while the running one gives way to an uninstaller stops at the guard: the
// uninstaller alone goes on, up to its question.
void tst_QSingleApplication::startAfterUninstallKnock()
{
    QFETCH(int, delayMs);
    // Holds pointers so that the Console objects stay put when the vector grows; the references
    // taken below survive the later push_back() calls.
    std::vector<std::unique_ptr<Console>> consoles;
    consoles.push_back(startConsole(QString()));
    Console &first = *consoles.back();
    QVERIFY(waitForLog(first.root->path(), upLine()));
    QVERIFY(waitUntilIdle(m_install->bin() + "/console"));

    consoles.push_back(startConsole("uninstall"));
    Console &uninstaller = *consoles.back();
    // The delay counts from the moment the first console has read the knock, not from the
    // uninstaller's start, which takes a varying time.
    QVERIFY(QTest::qWaitFor([&] { return first.log().contains("Debug: Local Server read: uninstall\n"); }, 30000));
    QTest::qWait(delayMs);
    consoles.push_back(startConsole(QString()));
    Console &third = *consoles.back();

    Console *left = settle(consoles);
    QVERIFY2(left == &uninstaller, (uninstaller.log() + "--- third ---\n" + third.log()).constData());
    QVERIFY2(uninstaller.log().contains("loadStyleSheet :/qss/default.qss"), uninstaller.log().constData());
    QVERIFY(!uninstaller.log().contains(Running));
    QCOMPARE(first.process->exitCode(), 0);
    QCOMPARE(third.process->exitCode(), 0);
    // The third must be refused, whether the guard is held by the closing console or already by
    // the uninstaller.
    QVERIFY2(third.log().contains(Running), third.log().constData());
    QVERIFY(!third.log().contains("loadStyleSheet"));
    // Nobody answers its question, so it would not end by itself.
    uninstaller.process->kill();
    QVERIFY(uninstaller.process->waitForFinished(10000));
}

void tst_QSingleApplication::uninstallersTogether_data()
{
    QTest::addColumn<bool>("consoleRunning");
    QTest::newRow("no console running") << false;
    QTest::newRow("a console running") << true;
}

// Of two uninstallers started together, one reaches the uninstall question; the other stops.
void tst_QSingleApplication::uninstallersTogether()
{
    QFETCH(bool, consoleRunning);
    std::vector<std::unique_ptr<Console>> consoles;
    if (consoleRunning) {
        consoles.push_back(startConsole(QString()));
        QVERIFY(waitForLog(consoles.back()->root->path(), upLine()));
        QVERIFY(waitUntilIdle(m_install->bin() + "/console"));
    }
    // Started back to back with no wait between them. Either may win, so the checks below ask only
    // that one is left and that the other was refused.
    consoles.push_back(startConsole("uninstall"));
    consoles.push_back(startConsole("uninstall"));

    Console *left = settle(consoles);
    QVERIFY(left);
    QVERIFY(left->uninstaller);
    QVERIFY(left->log().contains("loadStyleSheet :/qss/default.qss"));
    for (const auto &console : consoles) {
        if (console.get() == left)
            continue;
        QCOMPARE(console->process->exitCode(), 0);
        // An ordinary console in the list gave way to an uninstaller and needs only a zero exit
        // code; the losing uninstaller must also have been refused before it loaded a style.
        if (console->uninstaller) {
            QVERIFY2(console->log().contains(Running), console->log().constData());
            QVERIFY2(!console->log().contains("loadStyleSheet"), console->log().constData());
        }
    }
    left->process->kill();
    QVERIFY(left->process->waitForFinished(10000));
}

// A fixed seed repeats the same choices and pauses on every run; the timing between the processes
// still varies.
void tst_QSingleApplication::startRaces_data()
{
    QTest::addColumn<quint32>("seed");
    for (quint32 seed : {1u, 2u, 3u, 4u})
        QTest::addRow("seed %u", seed) << seed;
}

// Consoles with and without "uninstall" started at random moments, with or without one
// running before: exactly one is left, an uninstaller whenever one was started, and it owns
// the guard (a later console stops at it).
void tst_QSingleApplication::startRaces()
{
    QFETCH(quint32, seed);
    QRandomGenerator random(seed);
    std::vector<std::unique_ptr<Console>> consoles;
    // bounded(2) yields 0 or 1, so about half the seeds begin with a console that is already up.
    if (random.bounded(2)) {
        consoles.push_back(startConsole(QString()));
        QVERIFY(waitForLog(consoles.back()->root->path(), upLine()));
    }
    bool anyUninstaller = false;
    // Gives 3 or 4 racing consoles, 5 in all with one running before.
    const int count = 3 + int(random.bounded(2));
    for (int i = 0; i < count; ++i) {
        const bool uninstaller = random.bounded(2);
        anyUninstaller = anyUninstaller || uninstaller;
        // Pauses of 0 to 119 ms, so starts may overlap or follow one another.
        QTest::qWait(int(random.bounded(120)));
        consoles.push_back(startConsole(uninstaller ? "uninstall" : QString()));
    }

    Console *left = settle(consoles);
    // Gathered before the checks, so a failure shows the logs of all racers.
    QByteArray logs;
    for (const auto &console : consoles)
        logs += "--- " + QByteArray(console->uninstaller ? "uninstall" : "console") + " ---\n" + console->log();
    QVERIFY2(left, logs.constData());
    QCOMPARE(left->uninstaller, anyUninstaller);
    // An uninstaller left over waits at its question, past the style sheet; an ordinary console
    // left over must have come up fully.
    QVERIFY2(left->log().contains(anyUninstaller ? QByteArray("loadStyleSheet :/qss/default.qss") : upLine()), logs.constData());
    for (const auto &console : consoles) {
        if (console.get() != left)
            QCOMPARE(console->process->exitCode(), 0);
    }

    std::vector<std::unique_ptr<Console>> later;
    // A plain start has to end by itself at the guard. If the survivor did not own it, this
    // console would run on and the 30 s wait would fail.
    later.push_back(startConsole(QString()));
    QVERIFY(later.back()->process->waitForFinished(30000));
    QVERIFY(later.back()->log().contains(Running));
    // The empty knock of the later console must not have ended the survivor.
    QVERIFY(left->alive());
    left->process->kill();
    QVERIFY(left->process->waitForFinished(10000));
}

QTEST_MAIN(tst_QSingleApplication)
#include "tst_qsingleapplication.moc"
