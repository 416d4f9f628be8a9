/*
 * Sends messages of the form code, bar, data to the local TCP listener and checks what comes of
 * them: a link opened, a log line, a policy answer or a dropped connection. One listener, made in
 * initTestCase(), serves most tests and needs the event loop of the test's thread, so tests wait
 * with the QTRY macros before they join a client. Results are read from three places: the captured
 * log, the captured links and the handler objects below the service. init() empties the first two
 * for each case, while handlers of earlier connections may linger and have to be waited out before
 * counting.
 */
#include "dripprobe.h"
#include "loopbackaddress.h"
#include "padhost.h"
#include "qcc301.h"
#include "qsocketservice.h"
#include "qtcpconnectionhandler.h"
#include "qtcpconnectionhandlerthread.h"
#include "tempinstall.h"
#include "threadedclient.h"

#include <QDesktopServices>
#include <QMutex>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <algorithm>

// Lets a list of chunks be stored in a test data column, which holds its values as QVariant.
Q_DECLARE_METATYPE(QList<ThreadedClient::Chunk>)

// Links opened on the desktop, captured in-process.
class LinkRecorder : public QObject
{
    Q_OBJECT
public:
    QStringList links;
public slots:
    void open(const QUrl &url) { links << url.toString(); }
};

namespace {

// Emptied by init() before each data row, so a count taken from it covers the current row alone.
QStringList g_log;
QtMessageHandler g_previous = nullptr;

void recordMessage(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    // Recorded first, then passed on so that the message still reaches the test output. The
    // pointer is null for a message that arrives before initTestCase() has stored the previous
    // handler.
    g_log << text;
    if (g_previous)
        g_previous(type, context, text);
}

// Counts lines, not occurrences: a line that holds the text twice counts once.
int countLines(const QString &part)
{
    int n = 0;
    for (const QString &line : g_log)
        n += line.contains(part) ? 1 : 0;
    return n;
}

// Handlers are found as descendants of the service, so one counts until its object is deleted,
// which can be later than the end of its connection.
int handlersOf(QSocketService &service)
{
    return service.findChildren<QTcpConnectionHandlerThread *>().size();
}

} // namespace

class tst_QTcpConnectionHandlerThread : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();
    void framing_data();
    void framing();
    void policyAnswer_data();
    void policyAnswer();
    void codes_data();
    void codes();
    void nothingIsWrittenBack();
    void slowPeerDoesNotHoldThePort_data();
    void slowPeerDoesNotHoldThePort();
    void drippingPeersHoldNothing_data();
    void drippingPeersHoldNothing();
    void logLinesStayShortAndWhole_data();
    void logLinesStayShortAndWhole();
    void cardReaderAndHandlerFollowTheConnection();
    void takenPolicyPortStaysUnbound();
    void otherPeersRefusedUnlessOpened();

private:
    // Sends the chunks on a fresh connection and waits until `messages` messages were read.
    void send(const QList<ThreadedClient::Chunk> &chunks, int messages);

    std::unique_ptr<TempInstall> m_install;
    std::unique_ptr<QSocketService> m_service;
    // Registered as the desktop's link handler for http and https, so it has to stay alive until
    // cleanupTestCase() has taken both registrations back.
    LinkRecorder m_links;
};

void tst_QTcpConnectionHandlerThread::initTestCase()
{
    m_install = std::make_unique<TempInstall>();
    m_install->writeConfig({{"briskohq/host", "127.0.0.1"}, {"briskohq/port", 8080}});
    g_previous = qInstallMessageHandler(recordMessage);
    // Both schemes are caught, so no case starts a browser on the machine that runs the tests.
    QDesktopServices::setUrlHandler("http", &m_links, "open");
    QDesktopServices::setUrlHandler("https", &m_links, "open");
    m_service = PadHost::makeListener();
    m_service->setStartServerPort(20100);
    QVERIFY(m_service->isListening());
}

void tst_QTcpConnectionHandlerThread::init()
{
    g_log.clear();
    m_links.links.clear();
}

void tst_QTcpConnectionHandlerThread::cleanupTestCase()
{
    // The listener goes first, while the link and log hooks it reports through are still in place.
    m_service.reset();
    QDesktopServices::unsetUrlHandler("http");
    QDesktopServices::unsetUrlHandler("https");
    qInstallMessageHandler(g_previous);
}

// A "socket read size :" line marks one message read to its end. Lines are counted since init(),
// so a second call within one row would have to include the messages of the first. The wait comes
// before join(), because join() would stop the event loop the listener needs; connected is read
// once the client has finished.
void tst_QTcpConnectionHandlerThread::send(const QList<ThreadedClient::Chunk> &chunks, int messages)
{
    ThreadedClient client;
    client.start(m_service->serverPort(), chunks, 0, 0);
    QTRY_COMPARE_WITH_TIMEOUT(countLines("socket read size :"), messages, 10000);
    client.join();
    QVERIFY(client.connected);
}

void tst_QTcpConnectionHandlerThread::framing_data()
{
    QTest::addColumn<QList<ThreadedClient::Chunk>>("chunks");
    QTest::addColumn<QStringList>("links");
    QTest::addColumn<int>("unknown");
    QTest::newRow("parts 300 ms apart are one message")
        << QList<ThreadedClient::Chunk>{{0, "99|http://exa"}, {300, "mple.com/a"}}
        << QStringList{"http://example.com/a"} << 0;
    // After the long pause "mple.com/a" stands alone and has no code, so it counts as unknown, and
    // the link is opened as far as it had come.
    QTest::newRow("parts 2500 ms apart are two")
        << QList<ThreadedClient::Chunk>{{0, "99|http://exa"}, {2500, "mple.com/a"}}
        << QStringList{"http://exa"} << 1;
}

void tst_QTcpConnectionHandlerThread::framing()
{
    QFETCH(QList<ThreadedClient::Chunk>, chunks);
    QFETCH(QStringList, links);
    QFETCH(int, unknown);
    // Each message here ends either as a link or as an unknown command, so the sum is the number
    // of messages: 1 + 0 for the joined parts, 1 + 1 for the separate ones.
    send(chunks, links.size() + unknown);
    QCOMPARE(m_links.links, links);
    QCOMPARE(countLines("Unknown command : "), unknown);
    QVERIFY(countLines("[TCP_HANDLER] qtcpconnectionhandlerthread:") > 0);
}

void tst_QTcpConnectionHandlerThread::policyAnswer_data()
{
    QTest::addColumn<bool>("policyPort");
    QTest::newRow("policy port 843") << true;
    QTest::newRow("command port") << false;
}

void tst_QTcpConnectionHandlerThread::policyAnswer()
{
    QFETCH(bool, policyPort);
    std::unique_ptr<QSocketService> policy;
    quint16 port = m_service->serverPort();
    if (policyPort) {
        // This second listener has to live until the client has finished, so it is held outside
        // this block.
        policy = PadHost::makeListener();
        policy->setServerPort(843);
        QVERIFY(policy->isListening());
        port = 843;
    }
    ThreadedClient client;
    // What follows the request in the same message is not looked at.
    client.start(port, {{0, "<policy-file-request/>"}, {10, "99|http://example.com/"}}, 1000, 2500);
    QTRY_VERIFY_WITH_TIMEOUT(client.firstReplyAt >= 0, 5000);
    client.join();
    QCOMPARE(client.received,
             QByteArray("<cross-domain-policy><site-control permitted-cross-domain-policies=\"all\"/>"
                        "<allow-access-from domain=\"*\" to-ports=\"*\" /></cross-domain-policy>")
                 + QByteArray(1, '\0'));
    // 141 characters of text and the zero byte that ends the answer.
    QCOMPARE(client.received.size(), 142);
    QVERIFY(!client.closedByPeer);
    // The link arrives 10 ms after the request and so belongs to the same message, which was
    // answered as a policy request alone.
    QVERIFY(m_links.links.isEmpty());
    QCOMPARE(countLines("socket write : <cross-domain-policy>"), 1);
}

void tst_QTcpConnectionHandlerThread::codes_data()
{
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<QString>("link");
    QTest::addColumn<bool>("unknown");
    QTest::newRow("99 absolute") << QByteArray("99|http://example.com/help.html") << "http://example.com/help.html" << false;
    QTest::newRow("99 https, any case") << QByteArray("99|HTTPS://example.com/h") << "https://example.com/h" << false;
    QTest::newRow("99 path below the server root")
        << QByteArray("99|/kvsoft/help.html") << "http://127.0.0.1:8080/kvsoft/help.html" << false;
    // Gives the same address as the row above: the missing slash is put between the port and the
    // path.
    QTest::newRow("99 path without its slash")
        << QByteArray("99|kvsoft/help.html") << "http://127.0.0.1:8080/kvsoft/help.html" << false;
    QTest::newRow("99 action link gets no session id")
        << QByteArray("99|/admin/help.action") << "http://127.0.0.1:8080/admin/help.action" << false;
    // Begins with http but has another scheme, so comparing only the first letters would let it
    // pass. A refused link is not an unknown command: its code was recognised.
    QTest::newRow("99 other scheme refused") << QByteArray("99|httpfoo:x") << QString() << false;
    QTest::newRow("99 script refused") << QByteArray("99|javascript:alert(1)") << QString() << false;
    for (const char *code : {"0", "5", "7", "9", "10", "11", "12", "13"})
        QTest::newRow(qPrintable(QString("%1 accepted").arg(code))) << QByteArray(code) + "|data" << QString() << false;
    QTest::newRow("98 accepted") << QByteArray("98|total 12.00") << QString() << false;
    QTest::newRow("code with blanks") << QByteArray(" 7 |") << QString() << false;
    QTest::newRow("90 unknown here") << QByteArray("90|pay") << QString() << true;
    QTest::newRow("91 unknown here") << QByteArray("91|show") << QString() << true;
    QTest::newRow("20 unknown here") << QByteArray("20|") << QString() << true;
    QTest::newRow("77 unknown") << QByteArray("77|x") << QString() << true;
    QTest::newRow("no code") << QByteArray("hello") << QString() << true;
}

void tst_QTcpConnectionHandlerThread::codes()
{
    QFETCH(QByteArray, message);
    QFETCH(QString, link);
    QFETCH(bool, unknown);
    // Printing on: 10, 12 and 13 are accepted either way.
    m_install->writeConfig({{"briskohq/host", "127.0.0.1"}, {"briskohq/port", 8080}, {"printer/isPrint", 1},
                            {"customer_display/comport", "COM1"}, {"customer_display/baudrate", 9600}});
    send({{0, message}}, 1);
    // An empty link column means that nothing may have been opened, which also covers the refused
    // links.
    QCOMPARE(m_links.links, link.isEmpty() ? QStringList() : QStringList{link});
    QCOMPARE(countLines("Unknown command : "), unknown ? 1 : 0);
    // The log carries the code, never the payload.
    const int bar = message.indexOf('|');
    // Skips messages without a bar and those with nothing after it, such as " 7 |": the empty rest
    // is contained in every line and would fail the check.
    if (bar >= 0 && bar + 1 < message.size()) {
        for (const QString &line : g_log)
            QVERIFY2(!line.contains("socket read size") || !line.contains(message.mid(bar + 1)), qPrintable(line));
    }
}

void tst_QTcpConnectionHandlerThread::nothingIsWrittenBack()
{
    ThreadedClient client;
    // Pauses well over the second that ends a message: four messages.
    client.start(m_service->serverPort(), {{0, "5|"}, {2500, "77|x"}, {2500, "99|/x"}, {2500, "98|y"}}, 1, 1800);
    // The pauses alone take 3 * 2500 = 7500 ms, hence the long limit.
    QTRY_COMPARE_WITH_TIMEOUT(countLines("socket read size :"), 4, 30000);
    client.join();
    QVERIFY(client.connected);
    QCOMPARE(client.received, QByteArray());
    QVERIFY(!client.closedByPeer);
    // Shows that the third message was really handled, so the silence is not that of a dead
    // connection.
    QCOMPARE(m_links.links, QStringList{"http://127.0.0.1:8080/x"});
}

void tst_QTcpConnectionHandlerThread::slowPeerDoesNotHoldThePort_data()
{
    QTest::addColumn<QList<ThreadedClient::Chunk>>("chunks");
    QTest::addColumn<bool>("refused");
    // Under the pause that ends a message.
    QTest::newRow("dripping peer") << ThreadedClient::drip("99|http://example.com/", 600, 12000) << false;
    // The filler alone is 1024 bytes over the limit, whatever the code and the address add.
    const QByteArray huge(QTcpConnectionHandler::MaxMessageBytes + 1024, 'a');
    QTest::newRow("oversized link") << QList<ThreadedClient::Chunk>{{0, "99|http://example.com/" + huge}} << true;
}

void tst_QTcpConnectionHandlerThread::slowPeerDoesNotHoldThePort()
{
    QFETCH(QList<ThreadedClient::Chunk>, chunks);
    QFETCH(bool, refused);
    QElapsedTimer clock;
    clock.start();
    ThreadedClient slow;
    // A refused peer reads until the host hangs up.
    slow.start(m_service->serverPort(), chunks, refused ? 1 : 0, refused ? 5000 : 0);
    // The slow peer must already have its handler before the second client starts, or the test
    // would not show both being served at once.
    QTRY_VERIFY(handlersOf(*m_service) > 0);
    ThreadedClient other;
    other.start(m_service->serverPort(), {{300, "99|http://example.com/other"}}, 0, 0);
    QTRY_VERIFY_WITH_TIMEOUT(m_links.links.contains("http://example.com/other"), 20000);
    const qint64 servedAt = clock.elapsed();
    slow.join();
    other.join();
    // Answered while the dripping peer still sent.
    if (!refused)
        QVERIFY2(servedAt < slow.lastSentAt, qPrintable(QString("%1 ms, %2 ms").arg(servedAt).arg(slow.lastSentAt)));
    QCOMPARE(slow.closedByPeer, refused);
    QCOMPARE(countLines("refused"), refused ? 1 : 0);
    // No link may carry the filler of the oversized message, and the next loop checks the same for
    // the log.
    for (const QString &link : qAsConst(m_links.links))
        QVERIFY(link.size() < 100);
    for (const QString &line : qAsConst(g_log))
        QVERIFY(line.size() < 1000);
}

void tst_QTcpConnectionHandlerThread::drippingPeersHoldNothing_data()
{
    DripProbe::addRateRows(QTcpConnectionHandlerThread::FramePauseMs);
}

void tst_QTcpConnectionHandlerThread::drippingPeersHoldNothing()
{
    QFETCH(int, everyMs);
    const QByteArray policy = QSocketService::policyAnswer();
    // The expected answer comes from the service itself, so an empty one has to be ruled out, or
    // peers that received nothing would match it.
    QVERIFY(!policy.isEmpty());
    // Handlers left from earlier cases would be counted by the callback given to run() below.
    QTRY_COMPARE(handlersOf(*m_service), 0);
    // The movie's policy request.
    DripProbe drip;
    drip.run(m_service->serverPort(), everyMs, QTcpConnectionHandler::PolicyRequest, policy.size(),
             QTcpConnectionHandler::MaxFramingMs, [this] { return handlersOf(*m_service); });
    qInfo("%s", qPrintable(drip.summary()));
    QVERIFY(drip.connected);
    for (int i = 0; i < DripProbe::Probes; ++i) {
        QCOMPARE(drip.received.at(i), policy);
        // The limit is the pause that ends a message plus the delay allowed to the event loop. A
        // negative time fails as well.
        QVERIFY2(drip.answers.at(i) >= 0 && drip.answers.at(i) < QTcpConnectionHandlerThread::FramePauseMs + LoopLatency::HeldMs,
                 qPrintable(drip.summary()));
    }
    QVERIFY2(drip.held < LoopLatency::HeldMs, qPrintable(drip.summary()));
    // More sends than peers means that at least one of them sent repeatedly, so the load was
    // really dripping.
    QVERIFY(drip.sent > DripProbe::Peers);
    QCOMPARE(drip.closedByHost, 0);
    QVERIFY(drip.peersFreed);
}

void tst_QTcpConnectionHandlerThread::logLinesStayShortAndWhole_data()
{
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<QString>("logged");
    // The line break has to appear as a backslash and an n; written as it is, the rest would look
    // like a log line of its own.
    QTest::newRow("link with a line break")
        << QByteArray("99|http://example.com/a\n[TCP_HANDLER] forged") << "example.com/a\\n[TCP_HANDLER] forged";
    // The length logged is that of the whole link: 19 characters of address and 5000 of filler
    // make 5019.
    QTest::newRow("long link") << QByteArray("99|http://example.com/" + QByteArray(5000, 'b'))
                               << "bbb... (5019 chars)";
    QTest::newRow("code with a line break") << QByteArray("ab\r\ncd|x") << "Unknown command : ab\\r\\ncd";
}

void tst_QTcpConnectionHandlerThread::logLinesStayShortAndWhole()
{
    QFETCH(QByteArray, message);
    QFETCH(QString, logged);
    send({{0, message}}, 1);
    QCOMPARE(g_log.filter(logged).size(), 1);
    for (const QString &line : qAsConst(g_log)) {
        QVERIFY2(line.size() < 300, qPrintable(line.left(300)));
        // Covers every control character, not only line breaks, in each line captured during the
        // case.
        QVERIFY2(std::none_of(line.begin(), line.end(), [](QChar c) { return c.category() == QChar::Other_Control; }),
                 qPrintable(line));
    }
}

void tst_QTcpConnectionHandlerThread::cardReaderAndHandlerFollowTheConnection()
{
    QCC301 *reader = QSocketService::cardReader();
    // The connections of earlier cases are gone, with their handlers.
    QTRY_COMPARE(handlersOf(*m_service), 0);
    QTRY_COMPARE(reader->socketCount(), 0);
    const int before = 0;
    QTcpSocket page;
    // Client and listener share this thread. waitForConnected() still succeeds, because the system
    // completes the connection before the listener accepts it; that happens in the event loop of
    // the wait below.
    page.connectToHost(QHostAddress::LocalHost, m_service->serverPort());
    QVERIFY(page.waitForConnected(5000));
    QTRY_COMPARE(reader->socketCount(), before + 1);
    // Compared without waiting: once the reader knows the socket, the handler has to exist
    // already.
    QCOMPARE(handlersOf(*m_service), 1);
    // The device object's thread is never started here.
    QVERIFY(!reader->isRunning());

    page.disconnectFromHost();
    QTRY_COMPARE(reader->socketCount(), before);
    QTRY_COMPARE(handlersOf(*m_service), 0);
}

void tst_QTcpConnectionHandlerThread::takenPolicyPortStaysUnbound()
{
    QTcpServer holder;
    QVERIFY(holder.listen(QHostAddress::LocalHost, 843));
    auto policy = PadHost::makeListener();
    policy->setServerPort(843);
    QVERIFY(!policy->isListening());
    // The port is freed and two retry intervals are waited out, so a listener that tried again
    // would have taken it by then.
    holder.close();
    // No retry: the port stays free.
    QTest::qWait(QSocketService::RetryIntervalMs * 2);
    QVERIFY(!policy->isListening());
    QTcpServer again;
    QVERIFY(again.listen(QHostAddress::LocalHost, 843));
}

void tst_QTcpConnectionHandlerThread::otherPeersRefusedUnlessOpened()
{
    // Adding an address needs rights that a test machine may not give, so the test is skipped
    // without them.
    if (!addLoopbackAddress("198.51.100.11"))
        QSKIP("cannot add an address to lo here");
    {
        QTcpSocket spoofed;
        QVERIFY(spoofed.bind(QHostAddress("198.51.100.11"), 0));
        spoofed.connectToHost(QHostAddress::LocalHost, m_service->serverPort());
        // The system may complete the connection before the listener has looked at the peer's
        // address. Both outcomes pass: no connection at all, or one that is dropped soon after.
        if (spoofed.waitForConnected(2000))
            QTRY_COMPARE(spoofed.state(), QAbstractSocket::UnconnectedState);
        QCOMPARE(handlersOf(*m_service), 0);
    }

    // Written before the second listener is made. It starts from port 20150, apart from the shared
    // listener, which began at 20100 and keeps running.
    m_install->writeConfig({{"briskohq/command_listen_any", 1}});
    auto open = PadHost::makeListener();
    open->setStartServerPort(20150);
    QVERIFY(open->isListening());
    QTcpSocket fromLan;
    QVERIFY(fromLan.bind(QHostAddress("198.51.100.11"), 0));
    // Aims at the added address instead of localhost, which a listener bound to localhost alone
    // would not accept.
    fromLan.connectToHost(QHostAddress("198.51.100.11"), open->serverPort());
    QVERIFY(fromLan.waitForConnected(2000));
    QTRY_COMPARE(handlersOf(*open), 1);
    // Puts back the server settings that initTestCase() wrote.
    m_install->writeConfig({{"briskohq/host", "127.0.0.1"}, {"briskohq/port", 8080}});
}

QTEST_MAIN(tst_QTcpConnectionHandlerThread)
#include "tst_qtcpconnectionhandlerthread.moc"
