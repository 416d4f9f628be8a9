#include "backupdatathread.h"
#include "monitormain.h"
#include "sentinelstubs.h"

#include "childprocess.h"
#include "loopbackaddress.h"
#include "servicemanager.h"
#include "tempinstall.h"

#include <QProcess>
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
    void waitsForTomcatToEnd();
    void tomcatThatNeverEnds();
    void scMissingKillsTomcat();
    void requestsCoalesce_data();
    void requestsCoalesce();
    void stopMidRestart_data();
    void stopMidRestart();
    void stopMidRestartUnderServiceManager();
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

// The service manager kills a watchdog whose stop outlasts its time-out; a restart under way
// still starts the web server before that, even while tomcat7 has not ended.
void tst_TKVSentinel::stopMidRestartUnderServiceManager()
{
    bool stopped = false;
    m_service->ServiceStop(stopped);
    QVERIFY(stopped);
    QProcess tomcat;
    startTomcat(tomcat);
    qputenv("BRISKO_SERVICE_DIR", QFile::encodeName(m_install->path(QStringLiteral("services"))));
    qputenv("BRISKO_SERVICE_STOP_TIMEOUT_MS", "3000");
    const auto end = qScopeGuard([] {
        qunsetenv("BRISKO_SERVICE_DIR");
        qunsetenv("BRISKO_SERVICE_STOP_TIMEOUT_MS");
    });
    ServiceManager manager;
    ServiceManager::Config config;
    config.name = QStringLiteral("KVSentinel");
    config.commandLine = QStringLiteral("\"" SENTINEL "\"");
    QVERIFY(manager.create(config));
    QVERIFY(manager.start(config.name));
    std::unique_ptr<QTcpSocket> client;
    QTRY_VERIFY_WITH_TIMEOUT((client.reset(send("restart")), client->state() == QAbstractSocket::ConnectedState), 20000);
    QTRY_COMPARE_WITH_TIMEOUT(scCalls(), QStringList({"sc stop Tomcat7"}), 10000);

    QVERIFY(manager.stop(config.name));
    ServiceManager::Status status;
    QTRY_VERIFY_WITH_TIMEOUT(manager.query(config.name, &status) && status.currentState == ServiceManager::Stopped, 10000);
    QCOMPARE(scCalls(), QStringList({"sc stop Tomcat7", "sc start Tomcat7"}));
    QCOMPARE(logLines(), QStringList({"restart"}));
    QCOMPARE(tomcat.state(), QProcess::Running);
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
