#include "backupdatathread.h"
#include "monitormain.h"
#include "sentinelstubs.h"

#include "childprocess.h"
#include "loopbackaddress.h"
#include "servicemanager.h"
#include "tempinstall.h"

#include <QProcess>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <csignal>
#include <sys/stat.h>
#include <thread>

class tst_TKVSentinel : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void properties();
    void trigger_data();
    void trigger();
    void splitOverTwoReads_data();
    void splitOverTwoReads();
    void requestAfterTheStop();
    void waitsForTomcatToEnd();
    void tomcatThatNeverEnds();
    void scMissingKillsTomcat();
    void webServerUnderAnotherName();
    void requestsCoalesce_data();
    void requestsCoalesce();
    void stopMidRestart_data();
    void stopMidRestart();
    void stopMidRestartUnderServiceManager_data();
    void stopMidRestartUnderServiceManager();
    void restartOutlastingTheWait_data();
    void restartOutlastingTheWait();
    void coalescedRestartsRunInOrder();
    void generatedSequences();
    void peers_data();
    void peers();
    void loopbackAliasIsAnotherPc();
    void portTaken();
    void initType_data();
    void initType();
    void secondStartOneThread();
    void program();
    void stopWhileBackingUp();

private:
    QTcpSocket *send(const QByteArray &text, const QHostAddress &from = QHostAddress());
    QStringList logLines() const;
    QStringList scCalls() const;
    void startTomcat(QProcess &process);

    std::unique_ptr<TempInstall> m_install;
    std::unique_ptr<SentinelStubs> m_stubs;
    std::unique_ptr<TKVSentinel> m_service;
};

void tst_TKVSentinel::init()
{
    m_install = std::make_unique<TempInstall>();
    m_stubs = std::make_unique<SentinelStubs>(m_install->path(QStringLiteral("calls")));
    QVERIFY(SentinelStubs::install(m_install->bin() + QStringLiteral("/sc")));
    QVERIFY(SentinelStubs::install(m_install->path(QStringLiteral("web/tomcat7"))));
    m_service = std::make_unique<TKVSentinel>();
    bool started = false;
    m_service->ServiceStart(started);
    QVERIFY(started);
}

void tst_TKVSentinel::cleanup()
{
    m_service.reset();
    m_stubs.reset();
    m_install.reset();
}

QTcpSocket *tst_TKVSentinel::send(const QByteArray &text, const QHostAddress &from)
{
    auto *socket = new QTcpSocket(this);
    if (!from.isNull())
        socket->bind(from);
    socket->connectToHost(QHostAddress::LocalHost, TKVSentinel::Port);
    if (!socket->waitForConnected(10000))
        return socket;
    socket->write(text);
    socket->flush();
    return socket;
}

QStringList tst_TKVSentinel::logLines() const
{
    QFile file(m_install->bin() + QStringLiteral("/kvmonitor.log"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList lines;
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (line.isEmpty())
            continue;
        const QString text = QString::fromLatin1(line);
        const bool wellFormed = QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d: ReStart Service\r$"))
                                    .match(text).hasMatch();
        lines << (wellFormed ? QStringLiteral("restart") : QStringLiteral("<malformed> ") + text);
    }
    return lines;
}

QStringList tst_TKVSentinel::scCalls() const
{
    return m_stubs->calls();
}

void tst_TKVSentinel::startTomcat(QProcess &process)
{
    process.start(m_install->path(QStringLiteral("web/tomcat7")), QStringList());
    QVERIFY(process.waitForStarted());
}

void tst_TKVSentinel::properties()
{
    QCOMPARE(m_service->Name(), QStringLiteral("KVSentinel"));
    QCOMPARE(m_service->DisplayName(), QStringLiteral("KVSentinel"));
    QVERIFY(!m_service->AllowPause());
    QVERIFY(m_service->isListening());
    QVERIFY(!m_service->backupThread());
}

void tst_TKVSentinel::trigger_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("restarts");
    QTest::newRow("lower case") << QByteArray("restart") << 1;
    QTest::newRow("mixed case") << QByteArray("ReStArT") << 1;
    QTest::newRow("inside a longer text") << QByteArray("please RESTART the server\n") << 1;
    QTest::newRow("two in one read") << QByteArray("RESTARTrestart") << 1;
    QTest::newRow("blank between") << QByteArray("RE START") << 0;
    QTest::newRow("other text") << QByteArray("STATUS") << 0;
}

void tst_TKVSentinel::trigger()
{
    QFETCH(QByteArray, text);
    QFETCH(int, restarts);
    QSignalSpy finished(m_service.get(), &TKVSentinel::restartFinished);
    QTcpSocket *client = send(text);
    QCOMPARE(client->state(), QAbstractSocket::ConnectedState);
    if (!restarts) {
        // A request that follows on the same connection proves the first one was read.
        client->write("restart");
    }
    QVERIFY(finished.wait(10000));
    // sc runs detached: its record may come a little later.
    QTRY_COMPARE_WITH_TIMEOUT(scCalls(), QStringList({"sc stop Tomcat7", "sc start Tomcat7"}), 10000);
    QCOMPARE(finished.count(), 1);
    QCOMPARE(logLines(), QStringList({"restart"}));
    // Nothing is sent back and the connection stays open.
    QTest::qWait(200);
    QCOMPARE(client->bytesAvailable(), qint64(0));
    QCOMPARE(client->state(), QAbstractSocket::ConnectedState);
    delete client;
}

void tst_TKVSentinel::splitOverTwoReads_data()
{
    QTest::addColumn<QByteArray>("first");
    QTest::addColumn<QByteArray>("second");
    QTest::addColumn<int>("restarts");
    QTest::newRow("RES, TART") << QByteArray("RES") << QByteArray("TART") << 0;
    QTest::newRow("restar, t") << QByteArray("restar") << QByteArray("t") << 0;
    QTest::newRow("R, ESTART") << QByteArray("R") << QByteArray("ESTART") << 0;
    QTest::newRow("RES, then a whole word") << QByteArray("RES") << QByteArray("TART restart") << 1;
    QTest::newRow("whole word, then a part") << QByteArray("restart") << QByteArray("RE") << 1;
}

// Each read is judged by itself: the letters of one word spread over two reads make no request.
void tst_TKVSentinel::splitOverTwoReads()
{
    QFETCH(QByteArray, first);
    QFETCH(QByteArray, second);
    QFETCH(int, restarts);
    QSignalSpy finished(m_service.get(), &TKVSentinel::restartFinished);
    std::unique_ptr<QTcpSocket> client(send(QByteArray()));
    QCOMPARE(client->state(), QAbstractSocket::ConnectedState);
    QTcpSocket *server = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((server = m_service->findChild<QTcpSocket *>()) != nullptr, 10000);
    // Connected after the service's own slot, so a count here means the service has read.
    QSignalSpy reads(server, &QIODevice::readyRead);

    // A whole request last: once it is done, every request taken before it is done too.
    const QList<QByteArray> parts = {first, second, "restart"};
    for (int i = 0; i < parts.size(); ++i) {
        client->write(parts.at(i));
        client->flush();
        QTRY_COMPARE_WITH_TIMEOUT(reads.count(), i + 1, 10000);
        QCOMPARE(server->bytesAvailable(), qint64(0));
    }
    QTRY_COMPARE_WITH_TIMEOUT(m_service->pendingRestarts(), 0, 20000);
    QCOMPARE(finished.count(), restarts + 1);
    QStringList expected;
    for (int i = 0; i <= restarts; ++i)
        expected << QStringLiteral("restart");
    QCOMPARE(logLines(), expected);
}

// A request that an open connection reads after the stop (the stop and the request came in
// one pass of the event loop) is not taken: nothing would finish that restart.
void tst_TKVSentinel::requestAfterTheStop()
{
    std::unique_ptr<QTcpSocket> client(send(QByteArray()));
    QCOMPARE(client->state(), QAbstractSocket::ConnectedState);
    QTcpSocket *server = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((server = m_service->findChild<QTcpSocket *>()) != nullptr, 10000);
    QSignalSpy reads(server, &QIODevice::readyRead);
    bool stopped = false;
    m_service->ServiceStop(stopped);
    QVERIFY(stopped);
    client->write("restart");
    client->flush();
    QTRY_COMPARE_WITH_TIMEOUT(reads.count(), 1, 10000);
    QTest::qWait(200);
    QCOMPARE(m_service->pendingRestarts(), 0);
    QVERIFY(scCalls().isEmpty());
    QVERIFY(logLines().isEmpty());
}

void tst_TKVSentinel::waitsForTomcatToEnd()
{
    QProcess tomcat;
    startTomcat(tomcat);
    QSignalSpy finished(m_service.get(), &TKVSentinel::restartFinished);
    std::unique_ptr<QTcpSocket> client(send("RESTART"));
    QTRY_COMPARE_WITH_TIMEOUT(scCalls(), QStringList({"sc stop Tomcat7"}), 10000);
    // Still waiting while tomcat7 runs: no start yet, no log line.
    QTest::qWait(1500);
    QCOMPARE(finished.count(), 0);
    QVERIFY(logLines().isEmpty());
    tomcat.kill();
    tomcat.waitForFinished();
    QVERIFY(finished.wait(10000));
    QTRY_COMPARE_WITH_TIMEOUT(scCalls(), QStringList({"sc stop Tomcat7", "sc start Tomcat7"}), 10000);
    QCOMPARE(logLines(), QStringList({"restart"}));
}

void tst_TKVSentinel::tomcatThatNeverEnds()
{
    m_service->setTomcatWaitLimit(2000);
    QProcess tomcat;
    startTomcat(tomcat);
    QSignalSpy finished(m_service.get(), &TKVSentinel::restartFinished);
    QElapsedTimer timer;
    timer.start();
    std::unique_ptr<QTcpSocket> client(send("restart"));
    QVERIFY(finished.wait(20000));
    QVERIFY(timer.elapsed() >= 2000);
    QCOMPARE(tomcat.state(), QProcess::Running);
    QTRY_COMPARE_WITH_TIMEOUT(scCalls(), QStringList({"sc stop Tomcat7", "sc start Tomcat7"}), 10000);
    QCOMPARE(logLines(), QStringList({"restart"}));
    tomcat.kill();
    tomcat.waitForFinished();
}

void tst_TKVSentinel::scMissingKillsTomcat()
{
    QVERIFY(QFile::remove(m_install->bin() + QStringLiteral("/sc")));
    // Another program called sc on PATH is never used.
    const QString pathDir = m_install->path(QStringLiteral("pathbin"));
    QVERIFY(SentinelStubs::install(pathDir + QStringLiteral("/sc")));
    const QByteArray oldPath = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(pathDir) + ':' + oldPath);
    QProcess tomcat;
    startTomcat(tomcat);
    QSignalSpy finished(m_service.get(), &TKVSentinel::restartFinished);
    std::unique_ptr<QTcpSocket> client(send("restart"));
    QVERIFY(finished.wait(20000));
    qputenv("PATH", oldPath);
    // The kill may already have been seen while waiting above: wait on the state.
    QTRY_COMPARE_WITH_TIMEOUT(tomcat.state(), QProcess::NotRunning, 10000);
    QCOMPARE(tomcat.exitStatus(), QProcess::CrashExit);
    QVERIFY(scCalls().isEmpty());
    // The restart was acted on, though sc could not start the web server again: it is logged.
    QCOMPARE(logLines(), QStringList({"restart"}));
}

void tst_TKVSentinel::requestsCoalesce_data()
{
    QTest::addColumn<int>("requests");
    QTest::addColumn<int>("restarts");
    QTest::newRow("one") << 1 << 1;
    QTest::newRow("a second one while restarting") << 2 << 2;
    QTest::newRow("four while restarting make one more") << 4 << 2;
}

void tst_TKVSentinel::requestsCoalesce()
{
    QFETCH(int, requests);
    QFETCH(int, restarts);
    QProcess tomcat;
    startTomcat(tomcat);
    QSignalSpy finished(m_service.get(), &TKVSentinel::restartFinished);
    std::unique_ptr<QTcpSocket> client(send(QByteArray()));
    QTcpSocket *server = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((server = m_service->findChild<QTcpSocket *>()) != nullptr, 10000);
    QSignalSpy reads(server, &QIODevice::readyRead);
    for (int i = 0; i < requests; ++i) {
        client->write("restart");
        client->flush();
        QTRY_COMPARE_WITH_TIMEOUT(reads.count(), i + 1, 10000);
    }
    // All requests came while the first restart waits for tomcat7.
    QCOMPARE(finished.count(), 0);
    QCOMPARE(m_service->pendingRestarts(), restarts);
    tomcat.kill();
    tomcat.waitForFinished();
    QTRY_COMPARE_WITH_TIMEOUT(m_service->pendingRestarts(), 0, 20000);
    QCOMPARE(finished.count(), restarts);
    QStringList calls;
    QStringList log;
    for (int i = 0; i < restarts; ++i) {
        calls << QStringLiteral("sc stop Tomcat7") << QStringLiteral("sc start Tomcat7");
        log << QStringLiteral("restart");
    }
    QTRY_COMPARE_WITH_TIMEOUT(scCalls(), calls, 10000);
    QCOMPARE(logLines(), log);
}

void tst_TKVSentinel::stopMidRestart_data()
{
    QTest::addColumn<bool>("tomcatEnds");
    QTest::newRow("tomcat7 ends during the stop") << true;
    QTest::newRow("tomcat7 outlives the wait") << false;
}

// A stop while a restart waits for tomcat7 lets the restart finish, so the web server is not
// left stopped; the request queued behind it is dropped.
void tst_TKVSentinel::stopMidRestart()
{
    QFETCH(bool, tomcatEnds);
    const int waitLimit = 4000;
    m_service->setTomcatWaitLimit(waitLimit);
    QProcess tomcat;
    startTomcat(tomcat);
    QSignalSpy finished(m_service.get(), &TKVSentinel::restartFinished);
    std::unique_ptr<QTcpSocket> client(send("restart"));
    std::unique_ptr<QTcpSocket> second(send("restart"));
    QTRY_COMPARE_WITH_TIMEOUT(m_service->pendingRestarts(), 2, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(scCalls(), QStringList({"sc stop Tomcat7"}), 10000);
    const auto pid = pid_t(tomcat.processId());
    std::thread killer([pid, tomcatEnds] {
        if (tomcatEnds) {
            QThread::msleep(300);
            ::kill(pid, SIGKILL);
        }
    });
    QElapsedTimer timer;
    timer.start();
    bool stopped = false;
    m_service->ServiceStop(stopped);
    const qint64 took = timer.elapsed();
    killer.join();
    QVERIFY(stopped);
    QVERIFY(!m_service->isListening());
    // It waited for tomcat7 to end, or for the bound.
    QVERIFY2(tomcatEnds ? took < waitLimit - 1000 : took >= waitLimit - 1000, qPrintable(QString::number(took)));
    QCOMPARE(finished.count(), 1);
    QCOMPARE(m_service->pendingRestarts(), 0);
    QCOMPARE(logLines(), QStringList({"restart"}));
    QTRY_COMPARE_WITH_TIMEOUT(scCalls(), QStringList({"sc stop Tomcat7", "sc start Tomcat7"}), 10000);
    tomcat.kill();
    tomcat.waitForFinished();
}

namespace {

// The watchdog program and the web server as the service manager runs them, through our own
// sc: the web server is the test service program under the name tomcat7. Both end with the
// object, however the test ends.
class ManagedServices
{
public:
    ManagedServices(const TempInstall &install, int stopTimeoutMs)
        : m_install(install)
    {
        qputenv("BRISKO_SERVICE_DIR", QFile::encodeName(dir()));
        qputenv("BRISKO_SERVICE_STOP_TIMEOUT_MS", QByteArray::number(stopTimeoutMs));
        QFile::remove(install.bin() + QStringLiteral("/sc"));
        QFile::remove(webServerProgram());
        m_ready = QFile::link(QStringLiteral(SC), install.bin() + QStringLiteral("/sc"))
                  && QFile::copy(QStringLiteral(SERVICEHELPER), webServerProgram());
        m_manager = std::make_unique<ServiceManager>();
        ServiceManager::Config watchdog;
        watchdog.name = QStringLiteral("KVSentinel");
        watchdog.commandLine = QStringLiteral("\"" SENTINEL "\"");
        m_ready = m_ready && m_manager->create(watchdog);
    }
    ~ManagedServices()
    {
        for (const char *name : {"KVSentinel", "Tomcat7", "Tomcat6"}) {
            ServiceManager::Status status;
            if (m_manager->query(QLatin1String(name), &status) && status.pid > 1)
                ::kill(pid_t(status.pid), SIGKILL);
        }
        qunsetenv("BRISKO_SERVICE_DIR");
        qunsetenv("BRISKO_SERVICE_STOP_TIMEOUT_MS");
    }

    bool isReady() const { return m_ready; }
    QString dir() const { return m_install.path(QStringLiteral("services")); }
    QString webServerProgram() const { return m_install.path(QStringLiteral("web/tomcat7")); }

    // (Re)defines Tomcat7 with these options of the test service program and starts it; one
    // still running is killed first.
    bool startWebServer(const QString &options)
    {
        ServiceManager::Status status;
        if (m_manager->query(QStringLiteral("Tomcat7"), &status) && status.pid > 1) {
            ::kill(pid_t(status.pid), SIGKILL);
            if (!waitFor(QStringLiteral("Tomcat7"), ServiceManager::Stopped, 10000))
                return false;
        }
        ServiceManager::Config web;
        web.name = QStringLiteral("Tomcat7");
        web.commandLine = QStringLiteral("\"%1\" --mark=\"%2\" %3").arg(webServerProgram(), markFile(), options);
        if (!(m_manager->exists(web.name) ? m_manager->changeConfig(web) : m_manager->create(web)))
            return false;
        ++m_startsByTest;
        return m_manager->start(web.name) && waitFor(web.name, ServiceManager::Running, 10000);
    }

    // From now on a start of the web server first starts a service run with these options of
    // the test service program and waits until it is running, as a start waits for the database.
    bool startWaitsFor(const QString &options)
    {
        ServiceManager::Config slow;
        slow.name = QStringLiteral("Tomcat6");
        slow.commandLine = QStringLiteral("\"%1\" %2").arg(QStringLiteral(SERVICEHELPER), options);
        ServiceManager::Config web = m_manager->config(QStringLiteral("Tomcat7"));
        web.dependencies = QStringList{slow.name};
        return m_manager->create(slow) && m_manager->changeConfig(web);
    }

    bool startWatchdog()
    {
        if (!m_manager->start(QStringLiteral("KVSentinel")))
            return false;
        QDeadlineTimer deadline(20000);
        while (!deadline.hasExpired()) {
            QTcpSocket probe;
            probe.connectToHost(QHostAddress::LocalHost, TKVSentinel::Port);
            if (probe.waitForConnected(1000))
                return true;
            QThread::msleep(20);
        }
        return false;
    }

    // Asks the watchdog to stop and waits until the service manager has it stopped; its
    // queries kill a watchdog whose stop outlasts the stop time-out.
    bool stopWatchdog()
    {
        return m_manager->stop(QStringLiteral("KVSentinel"))
               && waitFor(QStringLiteral("KVSentinel"), ServiceManager::Stopped, 3 * ServiceManager::stopTimeoutMs());
    }

    int state(const QString &name)
    {
        ServiceManager::Status status;
        return m_manager->query(name, &status) ? status.currentState : 0;
    }

    bool waitFor(const QString &name, int state, qint64 ms)
    {
        QDeadlineTimer deadline(ms);
        while (this->state(name) != state) {
            if (deadline.hasExpired())
                return false;
            QThread::msleep(20);
        }
        return true;
    }

    // The web server's starts other than the test's own.
    int startsByWatchdog() const { return markLines(QStringLiteral("start ")) - m_startsByTest; }
    int stopSignals() const { return markLines(QStringLiteral("signal ")); }
    QString markFile() const { return m_install.path(QStringLiteral("web/tomcat7.mark")); }

    // What the service manager wrote of the watchdog: its own lines and the program's output.
    QByteArray watchdogLog() const
    {
        QFile log(dir() + QStringLiteral("/KVSentinel.log"));
        return log.open(QIODevice::ReadOnly) ? log.readAll() : QByteArray();
    }
    QByteArray webServerLog() const
    {
        QFile log(dir() + QStringLiteral("/Tomcat7.log"));
        return log.open(QIODevice::ReadOnly) ? log.readAll() : QByteArray();
    }
    bool watchdogKilled() const { return watchdogLog().contains("[service manager] KVSentinel still running after"); }
    // Lines of the watchdog's output that tell of a step of a restart that went wrong.
    QByteArray failedSteps() const
    {
        QByteArray failed;
        for (const QByteArray &line : watchdogLog().split('\n')) {
            if (line.contains("FAILED") || line.contains("not restarted") || line.contains("could not"))
                failed += line + '\n';
        }
        return failed;
    }

private:
    int markLines(const QString &prefix) const
    {
        QFile file(markFile());
        if (!file.open(QIODevice::ReadOnly))
            return 0;
        int count = 0;
        for (const QByteArray &line : file.readAll().split('\n'))
            count += line.startsWith(prefix.toLatin1()) ? 1 : 0;
        return count;
    }

    const TempInstall &m_install;
    std::unique_ptr<ServiceManager> m_manager;
    bool m_ready = false;
    int m_startsByTest = 0;
};

// Web servers by how they end on a stop, for a stop time-out of StopTimeoutMs.
constexpr int StopTimeoutMs = 4000;
const QStringList WebServerKinds = {
    QStringLiteral("--stop-delay=0"),
    QStringLiteral("--stop-delay=300"),
    QStringLiteral("--stop-delay=1000"),
    QStringLiteral("--stop-delay=2700"),   // past the watchdog's wait, within the time-out
    QStringLiteral("--ignore-stop"),       // ends only when killed
};

} // namespace

void tst_TKVSentinel::stopMidRestartUnderServiceManager_data()
{
    QTest::addColumn<QString>("webServer");
    QTest::addColumn<QString>("startWaitsFor"); // options of a service its start waits for
    QTest::addColumn<QString>("said");          // a line of the watchdog's output
    QTest::newRow("web server ends at once") << WebServerKinds.at(0) << QString() << QString();
    QTest::newRow("web server ends within the watchdog's wait") << WebServerKinds.at(2) << QString() << QString();
    QTest::newRow("slow web server: ends after the watchdog's wait") << WebServerKinds.at(3) << QString() << QString();
    QTest::newRow("web server that ends only when killed") << WebServerKinds.at(4) << QString() << QString();
    // Its sc start still runs when the watchdog must have stopped.
    QTest::newRow("web server whose start outlasts the watchdog's stop")
        << WebServerKinds.at(0) << QStringLiteral("--ready-after=%1").arg(3 * StopTimeoutMs)
        << QStringLiteral("[SERVICE] sc start Tomcat7 still runs at the stop; it finishes by itself");
}

// The service manager kills a watchdog whose stop outlasts its time-out; a restart under way
// when the watchdog is stopped still ends with the web server running, also when the web
// server takes longer to end than the watchdog may wait or its start longer than the
// watchdog's stop, and the log line is written once.
void tst_TKVSentinel::stopMidRestartUnderServiceManager()
{
    QFETCH(QString, webServer);
    QFETCH(QString, startWaitsFor);
    QFETCH(QString, said);
    bool stopped = false;
    m_service->ServiceStop(stopped);
    QVERIFY(stopped);
    ManagedServices services(*m_install, StopTimeoutMs);
    QVERIFY(services.isReady());
    QVERIFY(services.startWebServer(webServer));
    if (!startWaitsFor.isEmpty())
        QVERIFY(services.startWaitsFor(startWaitsFor));
    QVERIFY(services.startWatchdog());

    std::unique_ptr<QTcpSocket> client(send("restart"));
    QTRY_VERIFY2_WITH_TIMEOUT(services.stopSignals() == 1, services.watchdogLog().constData(), 10000);
    QVERIFY(services.stopWatchdog());
    QVERIFY2(!services.watchdogKilled(), services.watchdogLog().constData());
    QVERIFY2(services.waitFor(QStringLiteral("Tomcat7"), ServiceManager::Running, 30000), services.watchdogLog().constData());
    QCOMPARE(services.startsByWatchdog(), 1);
    QCOMPARE(logLines(), QStringList({"restart"}));
    QCOMPARE(services.failedSteps(), QByteArray());
    if (!said.isEmpty())
        QVERIFY2(services.watchdogLog().contains(said.toUtf8()), services.watchdogLog().constData());
}

// No service of the name Tomcat7 (a web server installed under another name): both sc calls
// fail and say so, no process is waited for, and the restart is logged all the same.
void tst_TKVSentinel::webServerUnderAnotherName()
{
    ManagedServices services(*m_install, StopTimeoutMs);
    QVERIFY(services.isReady());
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^\\[SERVICE\\] sc stop Tomcat7: .*FAILED 1060:"));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^\\[SERVICE\\] sc start Tomcat7: .*FAILED 1060:.*; the web "
                                                          "server was not restarted$"));
    QSignalSpy finished(m_service.get(), &TKVSentinel::restartFinished);
    std::unique_ptr<QTcpSocket> client(send("restart"));
    QVERIFY(finished.wait(20000));
    QCOMPARE(logLines(), QStringList({"restart"}));
}

void tst_TKVSentinel::restartOutlastingTheWait_data()
{
    QTest::addColumn<QString>("webServer");
    QTest::newRow("slow web server") << WebServerKinds.at(3);
    QTest::newRow("web server that ends only when killed") << WebServerKinds.at(4);
}

// A web server still stopping when the watchdog has waited for tomcat7 as long as it may is
// started once the service manager has it stopped (by its end or by the stop time-out).
void tst_TKVSentinel::restartOutlastingTheWait()
{
    QFETCH(QString, webServer);
    m_service->setTomcatWaitLimit(500);
    ManagedServices services(*m_install, StopTimeoutMs);
    QVERIFY(services.isReady());
    QVERIFY(services.startWebServer(webServer));
    QSignalSpy finished(m_service.get(), &TKVSentinel::restartFinished);
    std::unique_ptr<QTcpSocket> client(send("restart"));
    QVERIFY(finished.wait(3 * StopTimeoutMs));
    QVERIFY(services.waitFor(QStringLiteral("Tomcat7"), ServiceManager::Running, 10000));
    QCOMPARE(services.stopSignals(), 1);
    QCOMPARE(services.startsByWatchdog(), 1);
    QCOMPARE(logLines(), QStringList({"restart"}));
}

// A request that comes while a restart waits makes one more restart, which stops the web
// server only after the first restart has started it: each restart stops and starts it once.
void tst_TKVSentinel::coalescedRestartsRunInOrder()
{
    bool stopped = false;
    m_service->ServiceStop(stopped);
    QVERIFY(stopped);
    ManagedServices services(*m_install, StopTimeoutMs);
    QVERIFY(services.isReady());
    QVERIFY(services.startWebServer(WebServerKinds.at(1)));
    QVERIFY(services.startWatchdog());

    for (int round = 1; round <= 2; ++round) {
        std::unique_ptr<QTcpSocket> first(send("restart"));
        QVERIFY(services.waitFor(QStringLiteral("Tomcat7"), ServiceManager::StopPending, 10000));
        std::unique_ptr<QTcpSocket> second(send("restart"));
        QTRY_COMPARE_WITH_TIMEOUT(logLines().size(), 2 * round, 20000);
        QVERIFY(services.waitFor(QStringLiteral("Tomcat7"), ServiceManager::Running, 10000));
        QTest::qWait(300);   // nothing more follows
        QCOMPARE(logLines().size(), 2 * round);
        QCOMPARE(services.startsByWatchdog(), 2 * round);
        QCOMPARE(services.stopSignals(), 2 * round);
        QCOMPARE(services.state(QStringLiteral("Tomcat7")), int(ServiceManager::Running));
    }
    QVERIFY(services.stopWatchdog());
    QCOMPARE(services.failedSteps(), QByteArray());
}

// Whatever comes in whatever order (restart words alone or several at once, stops of the
// watchdog at any moment, web servers that end at once, slowly or only when killed), the web
// server runs once the watchdog is stopped, the watchdog is never killed for a slow stop, and
// the restart log holds one line for each start the watchdog made and no other, each start
// following the watchdog's own stop, never more than were asked for.
void tst_TKVSentinel::generatedSequences()
{
    bool stopped = false;
    m_service->ServiceStop(stopped);
    QVERIFY(stopped);
    const quint32 seed = qEnvironmentVariableIsSet("BRISKO_TEST_SEED")
                             ? quint32(qEnvironmentVariableIntValue("BRISKO_TEST_SEED"))
                             : QRandomGenerator::global()->generate();
    qInfo("seed %u (BRISKO_TEST_SEED repeats it)", seed);
    QRandomGenerator random(seed);
    ManagedServices services(*m_install, StopTimeoutMs);
    QVERIFY(services.isReady());
    int requests = 0;

    for (int round = 0; round < 6; ++round) {
        const QString webServer = WebServerKinds.at(random.bounded(WebServerKinds.size()));
        QStringList story{webServer};
        QVERIFY(services.startWebServer(webServer));
        QVERIFY(services.startWatchdog());
        std::vector<std::unique_ptr<QTcpSocket>> clients;
        const int steps = 1 + random.bounded(4);
        for (int step = 0; step < steps; ++step) {
            switch (random.bounded(4)) {
            case 0:
            case 1: {
                const int words = 1 + random.bounded(3);
                story << QStringLiteral("restart x%1").arg(words);
                // Words that come in one read are one request.
                clients.emplace_back(send(QByteArray("restart ").repeated(words)));
                ++requests;
                break;
            }
            case 2: {
                const int ms = random.bounded(StopTimeoutMs);
                story << QStringLiteral("wait %1").arg(ms);
                QTest::qWait(ms);
                break;
            }
            default:
                story << QStringLiteral("stop and start the watchdog");
                QVERIFY(services.stopWatchdog());
                QVERIFY(services.startWatchdog());
                break;
            }
        }
        const int lastWait = random.bounded(StopTimeoutMs);
        story << QStringLiteral("stop the watchdog after %1 ms").arg(lastWait);
        QTest::qWait(lastWait);
        const QByteArray context = "round " + QByteArray::number(round) + ": " + story.join(QStringLiteral(", ")).toUtf8();
        // A failed case shows all that the watchdog and the service manager said.
        const auto tell = qScopeGuard([&] {
            if (QTest::currentTestFailed())
                qInfo("%s\n%s", context.constData(), (services.watchdogLog() + services.webServerLog()).constData());
        });
        QVERIFY2(services.stopWatchdog(), context.constData());
        QVERIFY2(!services.watchdogKilled(), context.constData());
        QVERIFY2(services.waitFor(QStringLiteral("Tomcat7"), ServiceManager::Running, 10000), context.constData());
        const int lines = logLines().size();
        QVERIFY2(lines == services.startsByWatchdog() && lines == services.stopSignals() && lines <= requests,
                 (context + ": " + QByteArray::number(lines) + " lines, " + QByteArray::number(services.startsByWatchdog())
                  + " starts, " + QByteArray::number(services.stopSignals()) + " stops, "
                  + QByteArray::number(requests) + " requests").constData());
        QVERIFY2(services.failedSteps().isEmpty(), (context + ": " + services.failedSteps()).constData());
    }
}

void tst_TKVSentinel::peers_data()
{
    QTest::addColumn<QString>("peer");
    QTest::addColumn<bool>("allowed");
    QTest::newRow("loopback") << "127.0.0.1" << true;
    QTest::newRow("loopback range") << "127.0.1.5" << true;
    QTest::newRow("this PC") << "192.168.1.20" << true;
    QTest::newRow("same subnet") << "192.168.1.77" << true;
    QTest::newRow("second interface's subnet") << "10.20.30.40" << true;
    QTest::newRow("other subnet") << "192.168.2.5" << false;
    QTest::newRow("far away") << "203.0.113.9" << false;
    QTest::newRow("mapped IPv4 in the subnet") << "::ffff:192.168.1.77" << true;
    QTest::newRow("IPv6") << "2001:db8::1" << false;
}

void tst_TKVSentinel::peers()
{
    QFETCH(QString, peer);
    QFETCH(bool, allowed);
    QNetworkAddressEntry lan;
    lan.setIp(QHostAddress(QStringLiteral("192.168.1.20")));
    lan.setPrefixLength(24);
    QNetworkAddressEntry second;
    second.setIp(QHostAddress(QStringLiteral("10.20.0.1")));
    second.setPrefixLength(16);
    QCOMPARE(TKVSentinel::PeerAllowed(QHostAddress(peer), {lan, second}), allowed);
}

void tst_TKVSentinel::loopbackAliasIsAnotherPc()
{
    if (!addLoopbackAddress(QStringLiteral("198.51.100.10")))
        QSKIP("cannot add an address to lo here");
    const QHostAddress other(QStringLiteral("198.51.100.10"));
    QSignalSpy finished(m_service.get(), &TKVSentinel::restartFinished);
    std::unique_ptr<QTcpSocket> refused(send("restart", other));
    QTRY_COMPARE_WITH_TIMEOUT(refused->state(), QAbstractSocket::UnconnectedState, 10000);

    // The same address is taken when the setting opens the port to everyone.
    m_install->writeConfig({{QStringLiteral("briskohq/command_listen_any"), 1}});
    std::unique_ptr<QTcpSocket> opened(send("restart", other));
    QVERIFY(finished.wait(10000));
    // Only the second connection's request was taken: none queued behind it.
    QCOMPARE(m_service->pendingRestarts(), 0);
    QCOMPARE(logLines(), QStringList({"restart"}));
}

void tst_TKVSentinel::portTaken()
{
    bool stopped = false;
    m_service->ServiceStop(stopped);
    QVERIFY(stopped);
    QTcpServer holder;
    QVERIFY(holder.listen(QHostAddress::AnyIPv4, TKVSentinel::Port));
    m_install->writeConfig({{QStringLiteral("Kavenu/initType"), 0},
                            {QStringLiteral("Kavenu/backupDir"), m_install->path(QStringLiteral("backups"))},
                            {QStringLiteral("Kavenu/backupHour"), (QTime::currentTime().hour() + 12) % 24}});
    bool started = true;
    m_service->ServiceStart(started);
    QVERIFY(!started);
    QVERIFY(!m_service->backupThread());
}

void tst_TKVSentinel::initType_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<bool>("backup");
    QTest::newRow("no config.ini") << QString() << QVariant() << false;
    QTest::newRow("0") << "Kavenu/initType" << QVariant(0) << true;
    QTest::newRow("0, group and key in another case") << "kavenu/INITTYPE" << QVariant(0) << true;
    QTest::newRow("1") << "Kavenu/initType" << QVariant(1) << false;
    QTest::newRow("2") << "Kavenu/initType" << QVariant(2) << false;
    QTest::newRow("not a number") << "Kavenu/initType" << QVariant("zero") << false;
}

void tst_TKVSentinel::initType()
{
    QFETCH(QString, key);
    QFETCH(QVariant, value);
    QFETCH(bool, backup);
    QFile::remove(m_install->configIni());
    if (!key.isEmpty()) {
        m_install->writeConfig({{key, value},
                                {QStringLiteral("Kavenu/backupDir"), m_install->path(QStringLiteral("backups"))},
                                {QStringLiteral("Kavenu/backupHour"), (QTime::currentTime().hour() + 12) % 24}});
    }
    bool started = false;
    m_service->ServiceStart(started);
    QVERIFY(started);
    QVERIFY(m_service->isListening());
    QCOMPARE(m_service->backupThread() != nullptr, backup);
    if (backup)
        QTRY_VERIFY_WITH_TIMEOUT(m_service->backupThread()->isRunning(), 5000);
}

void tst_TKVSentinel::secondStartOneThread()
{
    m_install->writeConfig({{QStringLiteral("Kavenu/initType"), 0},
                            {QStringLiteral("Kavenu/backupDir"), m_install->path(QStringLiteral("backups"))},
                            {QStringLiteral("Kavenu/backupHour"), (QTime::currentTime().hour() + 12) % 24}});
    bool started = false;
    m_service->ServiceStart(started);
    QVERIFY(started);
    QPointer<TBackupDataThread> first = m_service->backupThread();
    QVERIFY(first);
    m_service->ServiceStart(started);
    QVERIFY(started);
    QVERIFY(m_service->backupThread());
    QVERIFY(m_service->backupThread() != first.data());
    // The first thread only ends when asked to.
    QTRY_VERIFY_WITH_TIMEOUT(first->isFinished(), 10000);
    QVERIFY(m_service->backupThread()->isRunning());
    QVERIFY(m_service->isListening());
    bool stopped = false;
    m_service->ServiceStop(stopped);
    QVERIFY(stopped);
    QVERIFY(!m_service->backupThread());
}

void tst_TKVSentinel::program()
{
    bool stopped = false;
    m_service->ServiceStop(stopped);
    QVERIFY(stopped);

    // Port taken: the service does not start.
    {
        QTcpServer holder;
        QVERIFY(holder.listen(QHostAddress::AnyIPv4, TKVSentinel::Port));
        ChildProcess::Options options;
        options.timeoutMs = 30000;
        const ChildProcess::Result r = ChildProcess::run(QStringLiteral(SENTINEL), {}, options);
        QVERIFY(r.started && !r.timedOut);
        QCOMPARE(r.exitCode, 1);
    }

    // Running: a request restarts, SIGTERM stops it with 0.
    QProcess sentinel;
    sentinel.start(QStringLiteral(SENTINEL), QStringList());
    QVERIFY(sentinel.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT([] {
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, TKVSentinel::Port);
        return probe.waitForConnected(1000);
    }(), 20000);
    std::unique_ptr<QTcpSocket> client(send("restart"));
    QTRY_COMPARE_WITH_TIMEOUT(logLines(), QStringList({"restart"}), 20000);
    ::kill(pid_t(sentinel.processId()), SIGTERM);
    QVERIFY(sentinel.waitForFinished(20000));
    QCOMPARE(sentinel.exitStatus(), QProcess::NormalExit);
    QCOMPARE(sentinel.exitCode(), 0);
}

// The program asked to stop while its backup thread is busy (a FIFO among the shop's files,
// then a dump that never ends) ends at once, and the backup ends with it.
void tst_TKVSentinel::stopWhileBackingUp()
{
    bool stopped = false;
    m_service->ServiceStop(stopped);
    QVERIFY(stopped);
    QVERIFY(SentinelStubs::install(m_install->path(QStringLiteral("pgsql/bin/pg_dump"))));
    SentinelStubs::setDumpMode("sleep");
    QVERIFY(m_install->writeFile(QStringLiteral("data/files/a.txt"), "a"));
    QCOMPARE(::mkfifo(QFile::encodeName(m_install->path(QStringLiteral("data/files/pipe"))).constData(), 0644), 0);
    const QTime now = QTime::currentTime();
    m_install->writeConfig({{QStringLiteral("Kavenu/initType"), 0},
                            {QStringLiteral("Kavenu/backupDir"), m_install->path(QStringLiteral("backups"))},
                            {QStringLiteral("Kavenu/backupHour"), now.hour()},
                            {QStringLiteral("Kavenu/backupMinute"), now.minute()}});
    QProcess sentinel;
    sentinel.start(QStringLiteral(SENTINEL), QStringList());
    QVERIFY(sentinel.waitForStarted());
    const auto end = qScopeGuard([&] {
        sentinel.kill();
        sentinel.waitForFinished();
    });
    // The copy is under way: the FIFO comes right after a.txt.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(m_install->path(QStringLiteral("backups/data/files/a.txt"))), 20000);
    QElapsedTimer timer;
    timer.start();
    ::kill(pid_t(sentinel.processId()), SIGTERM);
    QVERIFY(sentinel.waitForFinished(10000));
    QVERIFY(timer.elapsed() < TKVSentinel::ThreadEndMs + 2000);
    QCOMPARE(sentinel.exitStatus(), QProcess::NormalExit);
    QCOMPARE(sentinel.exitCode(), 0);
    QFile record(m_install->bin() + QStringLiteral("/record.txt"));
    QVERIFY(record.open(QIODevice::ReadOnly));
    QVERIFY(record.readAll().endsWith("backup failed\r\n"));
}

QTEST_GUILESS_MAIN(tst_TKVSentinel)
#include "tst_tkvsentinel.moc"
