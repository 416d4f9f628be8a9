/*
 * Tests QSocketService over real sockets: how it finds, retries and rebinds a port, how it cuts
 * incoming bytes into messages, and which peers it accepts. A message has no end mark; it ends
 * when the sender pauses, so many tests depend on timing and poll with generous limits. The usual
 * course is to attach a Recorded with record(), start listening, send bytes from a client, and
 * then compare the handler signals that were collected. Each test has its own port range, so a
 * socket left over from one does not disturb the next.
 */
#include "loopbackaddress.h"
#include "pageclient.h"
#include "qcc301.h"
#include "qsocketservice.h"
#include "qtcpconnectionhandler.h"
#include "tempinstall.h"
#include "threadedclient.h"

#include <QFile>
#include <QSignalSpy>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTcpServer>
#include <QtTest>

#include <memory>
#include <utility>

// Test data columns are stored in QVariant, which has to know this list type before addColumn can
// use it.
Q_DECLARE_METATYPE(QList<ThreadedClient::Chunk>)

class tst_QSocketService : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void portScanSkipsTakenPorts();
    void retryAfterTakenPortFrees();
    void newRequestReplacesRetry();
    void framing_data();
    void framing();
    void replyComesAfterThePause();
    void signalFindingNothingIsAnEmptyMessage_data();
    void signalFindingNothingIsAnEmptyMessage();
    void slowPeerDoesNotHoldThePort_data();
    void slowPeerDoesNotHoldThePort();
    void policyAnswer_data();
    void policyAnswer();
    void rebindingClosesOldSockets();
    void socketsRegisteredWithCardReader();
    void cardReaderStartsOnce();
    void listensOnLoopbackOnly();
    void settingOpensToLan();

private:
    // There is no init() here to reset the configuration, so a test that changes a setting has to
    // put it back itself.
    std::unique_ptr<TempInstall> m_install;
};

namespace {

// Collects what a service and its handlers signal, so that a test can compare it after the event
// loop has run.
struct Recorded
{
    QList<QPair<QByteArray, QByteArray>> saved; // saveConfig(codeField, payload)
    int refreshes = 0;
    // QPointer, because handlers are destroyed with their connection and rebindingClosesOldSockets
    // watches for exactly that.
    QList<QPointer<QTcpConnectionHandler>> handlers;
    // Copied on connection, so an id can still be compared after its handler is gone.
    QList<quint64> ids;
};

// Call this before a client connects: handlers are hooked up as socketConnected announces them,
// and earlier ones would be missed. The inner connections use the handler as context and end with
// it.
void record(QSocketService &service, Recorded &r)
{
    QObject::connect(&service, &QSocketService::socketConnected, &service, [&r](QTcpConnectionHandler *h) {
        r.handlers.append(h);
        r.ids.append(h->connectionId());
        QObject::connect(h, &QTcpConnectionHandler::saveConfig, h,
                         [&r](QByteArray code, QByteArray payload) { r.saved.append({code, payload}); });
        QObject::connect(h, &QTcpConnectionHandler::refresh, h, [&r] { ++r.refreshes; });
    });
}

} // namespace

void tst_QSocketService::initTestCase()
{
    m_install = std::make_unique<TempInstall>();
    QVERIFY(m_install->isValid());
}

void tst_QSocketService::portScanSkipsTakenPorts()
{
    QTcpServer taken1, taken2;
    // One port is taken on loopback and one on all IPv4 addresses; both block the service, so the
    // search from 20000 ends at 20002.
    QVERIFY(taken1.listen(QHostAddress::LocalHost, 20000));
    QVERIFY(taken2.listen(QHostAddress::AnyIPv4, 20001));
    QSocketService service;
    service.setStartServerPort(20000);
    QVERIFY(service.isListening());
    QCOMPARE(service.serverPort(), quint16(20002));
    PageClient page;
    QVERIFY(page.open(20002));
}

void tst_QSocketService::retryAfterTakenPortFrees()
{
    auto taken = std::make_unique<QTcpServer>();
    QVERIFY(taken->listen(QHostAddress::LocalHost, 20010));
    QSocketService service;
    // A request for one fixed port does not move on to the next one. While the port is taken the
    // service is not listening and reports port 0, but it keeps trying.
    service.setServerPort(20010);
    QVERIFY(!service.isListening());
    QCOMPARE(service.serverPort(), quint16(0));
    // Long enough for repeated attempts, which have to go on failing quietly while the port is
    // still held.
    QTest::qWait(1200);
    QVERIFY(!service.isListening());

    taken.reset();
    QTRY_VERIFY_WITH_TIMEOUT(service.isListening(), 3000);
    QCOMPARE(service.serverPort(), quint16(20010));
    PageClient page;
    QVERIFY(page.open(20010));
}

void tst_QSocketService::newRequestReplacesRetry()
{
    auto taken = std::make_unique<QTcpServer>();
    QVERIFY(taken->listen(QHostAddress::LocalHost, 20020));
    QSocketService service;
    service.setServerPort(20020);
    QVERIFY(!service.isListening());
    // Replaces the pending request for 20020, and with it the retry.
    service.setStartServerPort(20021);
    QCOMPARE(service.serverPort(), quint16(20021));
    taken.reset();
    // Port 20020 is free now, so a retry that had survived would succeed in this time and move the
    // service away from 20021.
    QTest::qWait(1500);
    QCOMPARE(service.serverPort(), quint16(20021));
}

void tst_QSocketService::framing_data()
{
    QTest::addColumn<QList<ThreadedClient::Chunk>>("chunks");
    QTest::addColumn<QList<QByteArray>>("payloads");
    QTest::addColumn<int>("refreshes");
    // Each chunk is a delay in milliseconds and the bytes sent after it. Joined, these read
    // "8|url=abc|code=7"; the code ends at the first bar, so later bars belong to the payload.
    QTest::newRow("three chunks 100 ms apart are one message")
        << QList<ThreadedClient::Chunk>{{0, "8|url=a"}, {100, "bc|co"}, {100, "de=7"}}
        << QList<QByteArray>{"url=abc|code=7"} << 0;
    // Bytes that arrive within the pause join the current message even if they look like a
    // command: "7|" ends up in the payload and causes no refresh.
    QTest::newRow("two commands 50 ms apart are one message")
        << QList<ThreadedClient::Chunk>{{0, "8|url=x"}, {50, "7|"}} << QList<QByteArray>{"url=x7|"} << 0;
    // After two seconds the first message is long finished, so "7" is a command of its own and
    // causes one refresh.
    QTest::newRow("a pause well over 500 ms splits")
        << QList<ThreadedClient::Chunk>{{0, "8|url=x"}, {2000, "7"}} << QList<QByteArray>{"url=x"} << 1;
}

void tst_QSocketService::framing()
{
    QFETCH(QList<ThreadedClient::Chunk>, chunks);
    QFETCH(QList<QByteArray>, payloads);
    QFETCH(int, refreshes);
    QSocketService service;
    Recorded r;
    record(service, r);
    service.setStartServerPort(20030);
    QVERIFY(service.isListening());

    ThreadedClient client;
    client.start(service.serverPort(), chunks, 0, 1500);
    QTRY_COMPARE_WITH_TIMEOUT(r.saved.size(), payloads.size(), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(r.refreshes, refreshes, 10000);
    // Waits longer than the pause that ends a message, so that a surplus message would still
    // arrive and be caught by the second comparison.
    QTest::qWait(700);
    client.join();
    QCOMPARE(r.saved.size(), payloads.size());
    QCOMPARE(r.refreshes, refreshes);
    for (int i = 0; i < payloads.size(); ++i) {
        QCOMPARE(r.saved.at(i).first, QByteArray("8"));
        QCOMPARE(r.saved.at(i).second, payloads.at(i));
    }
}

void tst_QSocketService::replyComesAfterThePause()
{
    QSocketService service;
    service.setStartServerPort(20040);
    ThreadedClient client;
    client.start(service.serverPort(), {{0, "91|show"}}, 2, 3000);
    QTRY_VERIFY_WITH_TIMEOUT(client.firstReplyAt >= 0, 5000);
    client.join();
    QCOMPARE(client.received, QByteArray("0\n"));
    // The reply may come only after the pause of 500 ms that ends the message. The bound is 490 to
    // allow for small timer and clock differences.
    QVERIFY2(client.firstReplyAt - client.lastSentAt >= 490,
             qPrintable(QString::number(client.firstReplyAt - client.lastSentAt)));
}

void tst_QSocketService::signalFindingNothingIsAnEmptyMessage_data()
{
    QTest::addColumn<bool>("whileFraming"); // the signal comes while a message is being framed
    QTest::addColumn<int>("emptyMessages");
    QTest::newRow("between messages") << false << 1;
    QTest::newRow("while a message is framed") << true << 0;
}

// A readable signal that finds nothing to read is a message of its own, an empty one, which
// is logged and handled (an unknown command); inside a message it is just part of the framing.
void tst_QSocketService::signalFindingNothingIsAnEmptyMessage()
{
    QFETCH(bool, whileFraming);
    QFETCH(int, emptyMessages);
    // Static because the message handler is a plain function pointer, so its lambda cannot capture
    // a local. It survives from row to row and is cleared for that reason.
    static QStringList lines;
    lines.clear();
    const QtMessageHandler previous = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext &, const QString &message) { lines << message; });
    // Restores the previous handler even when a failing QVERIFY leaves the test early.
    const auto restore = qScopeGuard([previous] { qInstallMessageHandler(previous); });
    QSocketService service;
    Recorded r;
    record(service, r);
    service.setStartServerPort(20095);
    PageClient page;
    QVERIFY(page.open(service.serverPort()));
    QTRY_COMPARE(r.handlers.size(), 1);
    QTcpSocket *socket = r.handlers.first()->tcpSocket();
    QVERIFY(socket);

    if (whileFraming) {
        // Right after the channel has taken the bytes of a message, another signal.
        bool again = true;
        // Slots run in the order they were connected, so this one runs after the handler has read
        // the bytes, and the signal it repeats finds nothing. The flag is cleared before emitting;
        // otherwise the slot would call itself without end.
        QObject::connect(socket, &QIODevice::readyRead, socket, [socket, &again] {
            if (std::exchange(again, false))
                emit socket->readyRead();
        });
        QVERIFY(page.send("7|"));
        QTRY_COMPARE_WITH_TIMEOUT(r.refreshes, 1, 5000);
        QVERIFY(!again);
    } else {
        // Nothing has been sent, so this signal finds no bytes and counts as an empty message of
        // its own.
        emit socket->readyRead();
        // The connection goes on as before.
        QVERIFY(page.send("7|"));
        QTRY_COMPARE_WITH_TIMEOUT(r.refreshes, 1, 5000);
    }
    QCOMPARE(lines.filter(QRegularExpression("^socket read size : 0 code $")).size(), emptyMessages);
    QCOMPARE(lines.filter(QRegularExpression("^Unknown command : $")).size(), emptyMessages);
    // The real message "7|" is logged in both rows, hence one line more than the number of empty
    // messages.
    QCOMPARE(lines.filter(QRegularExpression("^socket read size : ")).size(), emptyMessages + 1);
}

void tst_QSocketService::slowPeerDoesNotHoldThePort_data()
{
    QTest::addColumn<QList<ThreadedClient::Chunk>>("chunks");
    QTest::addColumn<bool>("refused");
    // Under the pause that ends a message.
    QTest::newRow("dripping peer") << ThreadedClient::drip("8|url=", 300, 12000) << false;
    // The payload alone is 1024 bytes over the limit, so the message is too long wherever the
    // limit is counted.
    const QByteArray huge(QTcpConnectionHandler::MaxMessageBytes + 1024, 'a');
    QTest::newRow("oversized message") << QList<ThreadedClient::Chunk>{{0, "8|url=" + huge}} << true;
}

void tst_QSocketService::slowPeerDoesNotHoldThePort()
{
    QFETCH(QList<ThreadedClient::Chunk>, chunks);
    QFETCH(bool, refused);
    QSocketService service;
    Recorded r;
    record(service, r);
    service.setStartServerPort(20110);
    QVERIFY(service.isListening());
    // Besides silencing the warning, this makes the test fail if the warning never comes.
    if (refused)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^message of more than \\d+ bytes refused"));

    QElapsedTimer clock;
    clock.start();
    ThreadedClient slow;
    // A refused peer reads until the host hangs up.
    slow.start(service.serverPort(), chunks, refused ? 1 : 0, refused ? 5000 : 0);
    // The slow peer has to be connected first, so that the second one really is served beside it.
    QTRY_COMPARE(r.handlers.size(), 1);
    ThreadedClient other;
    other.start(service.serverPort(), {{300, "7"}}, 0, 0);
    QTRY_COMPARE_WITH_TIMEOUT(r.refreshes, 1, 20000);
    // Taken as soon as the second peer's refresh is seen, and compared below with the time of the
    // slow peer's last send.
    const qint64 servedAt = clock.elapsed();
    // The dripping peer's message ends at the framing time.
    if (!refused)
        QTRY_VERIFY_WITH_TIMEOUT(!r.saved.isEmpty(), QTcpConnectionHandler::MaxFramingMs + 2000);
    slow.join();
    // Served while the dripping peer still sent.
    if (!refused)
        QVERIFY2(servedAt < slow.lastSentAt, qPrintable(QString("%1 ms, %2 ms").arg(servedAt).arg(slow.lastSentAt)));
    QCOMPARE(slow.closedByPeer, refused);
    for (const auto &saved : qAsConst(r.saved))
        QVERIFY(saved.second.size() <= QTcpConnectionHandler::MaxMessageBytes);
    // A refused message is dropped whole; no shortened part of it may reach saveConfig.
    QCOMPARE(r.saved.isEmpty(), refused);
}

void tst_QSocketService::policyAnswer_data()
{
    QTest::addColumn<int>("port");
    QTest::newRow("policy port 843") << 843;
    // Port 0 stands for a search from 20050, which shows that the policy is answered on command
    // ports as well.
    QTest::newRow("a command port") << 0;
}

void tst_QSocketService::policyAnswer()
{
    QFETCH(int, port);
    QFile file(":/policy/cross-domain-policy.xml");
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray policy = file.readAll();
    // 141 bytes of text plus the closing zero byte make the 142 bytes the client receives.
    QCOMPARE(policy.size(), 141);
    QCOMPARE(policy, QByteArray("<cross-domain-policy><site-control permitted-cross-domain-policies=\"all\"/>"
                                "<allow-access-from domain=\"*\" to-ports=\"*\" /></cross-domain-policy>"));

    QSocketService service;
    Recorded r;
    record(service, r);
    if (port)
        service.setServerPort(quint16(port));
    else
        service.setStartServerPort(20050);
    QVERIFY(service.isListening());

    ThreadedClient client;
    // Bytes after the request in the same message are not looked at.
    client.start(service.serverPort(), {{0, "<policy-file-request/>"}, {10, "8|url=x"}}, 1000, 1500);
    QTRY_VERIFY_WITH_TIMEOUT(client.firstReplyAt >= 0, 5000);
    client.join();
    QCOMPARE(client.received.size(), 142);
    QCOMPARE(client.received, policy + QByteArray(1, '\0'));
    // The answer does not end the connection, and the "8|url=x" that followed in the same message
    // saved nothing.
    QVERIFY(!client.closedByPeer);
    QVERIFY(r.saved.isEmpty());
}

void tst_QSocketService::rebindingClosesOldSockets()
{
    QSocketService service;
    Recorded r;
    record(service, r);
    service.setStartServerPort(20060);
    PageClient page;
    QVERIFY(page.open(service.serverPort()));
    QTRY_COMPARE(r.handlers.size(), 1);
    QVERIFY(r.handlers.first()->tcpSocket());

    service.setStartServerPort(20060);
    // Getting the same port again shows that the old listener was closed before the search began;
    // otherwise it would have moved on to 20061.
    QCOMPARE(service.serverPort(), quint16(20060));
    QTRY_COMPARE(page.state(), QAbstractSocket::UnconnectedState);
    // Socket and handler went with the old listener.
    QTRY_VERIFY(r.handlers.first().isNull());
    PageClient again;
    QVERIFY(again.open(20060));
    QTRY_COMPARE(r.handlers.size(), 2);
    // A new connection gets a new id, so it cannot be mistaken for the one that was closed.
    QVERIFY(r.ids.at(0) != r.ids.at(1));
}

void tst_QSocketService::socketsRegisteredWithCardReader()
{
    QSocketService service;
    Recorded r;
    record(service, r);
    service.setStartServerPort(20070);
    // The reader is shared by all services in the process, so the test compares with the count at
    // the start and not with zero.
    const int before = QSocketService::cardReader()->socketCount();
    auto page = std::make_unique<PageClient>();
    QVERIFY(page->open(service.serverPort()));
    QTRY_COMPARE(r.handlers.size(), 1);
    QVERIFY(QSocketService::cardReader()->holds(r.handlers.first()->tcpSocket()));
    QCOMPARE(QSocketService::cardReader()->socketCount(), before + 1);
    // Destroying the client drops the connection, and its socket has to leave the reader's list as
    // well.
    page.reset();
    QTRY_COMPARE(QSocketService::cardReader()->socketCount(), before);
}

void tst_QSocketService::cardReaderStartsOnce()
{
    QSocketService a, b;
    QSignalSpy started(QSocketService::cardReader(), &QThread::started);
    // Two services and three calls share one reader, which must start a single time.
    a.startQCC301();
    b.startQCC301();
    a.startQCC301();
    QTRY_VERIFY(QSocketService::cardReader()->isRunning());
    QTest::qWait(50);
    QCOMPARE(started.count(), 1);
}

void tst_QSocketService::listensOnLoopbackOnly()
{
    // Loopback is the default when the setting is absent.
    QCOMPARE(QSocketService::listenAddress(), QHostAddress(QHostAddress::LocalHost));
    // Gives this machine an address outside loopback to connect from. Where that is not possible,
    // the test is skipped and not failed.
    if (!addLoopbackAddress("198.51.100.10"))
        QSKIP("cannot add an address to lo here");
    QSocketService service;
    Recorded r;
    record(service, r);
    service.setStartServerPort(20080);
    QVERIFY(service.isListening());

    QTcpSocket fromLan;
    fromLan.connectToHost(QHostAddress("198.51.100.10"), service.serverPort());
    QVERIFY(!fromLan.waitForConnected(2000));

    // A peer that is not loopback reaching the loopback listener is turned away.
    QTcpSocket spoofed;
    // Binding the source first makes the connection reach the loopback listener with a peer
    // address that is not loopback.
    QVERIFY(spoofed.bind(QHostAddress("198.51.100.10"), 0));
    spoofed.connectToHost(QHostAddress::LocalHost, service.serverPort());
    // Two outcomes are accepted: the system never completes the connection, or the service drops
    // it right after. In both cases no handler may be announced.
    if (spoofed.waitForConnected(2000))
        QTRY_COMPARE(spoofed.state(), QAbstractSocket::UnconnectedState);
    QTest::qWait(100);
    QVERIFY(r.handlers.isEmpty());
}

void tst_QSocketService::settingOpensToLan()
{
    if (!addLoopbackAddress("198.51.100.10"))
        QSKIP("cannot add an address to lo here");
    // Written before the service starts, since the listening address depends on it.
    m_install->writeConfig({{"briskohq/command_listen_any", 1}});
    QCOMPARE(QSocketService::listenAddress(), QHostAddress(QHostAddress::AnyIPv4));
    QSocketService service;
    Recorded r;
    record(service, r);
    service.setStartServerPort(20090);
    // Reset as soon as the service listens, so that later services in this process are back on
    // loopback; the running listener keeps its address.
    m_install->writeConfig({});

    QTcpSocket fromLan;
    QVERIFY(fromLan.bind(QHostAddress("198.51.100.10"), 0));
    fromLan.connectToHost(QHostAddress("198.51.100.10"), service.serverPort());
    QVERIFY(fromLan.waitForConnected(2000));
    QTRY_COMPARE(r.handlers.size(), 1);
    // The handler's socket shows the real peer address, so the connection did come in from outside
    // loopback.
    QCOMPARE(r.handlers.first()->tcpSocket()->peerAddress(), QHostAddress("198.51.100.10"));
}

QTEST_MAIN(tst_QSocketService)
#include "tst_qsocketservice.moc"
