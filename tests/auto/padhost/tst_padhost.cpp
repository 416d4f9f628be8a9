// The Flash host as a user starts it: copied into an install root with two controls in its
// plug-in folder and a registrar of ours, on a private X server, run with -h/-p against the
// stand-in LAN server behind a relay; closed as a window manager closes a window.
#include "childprocess.h"
#include "httpstandin.h"
#include "peakmemory.h"
#include "privatexserver.h"
#include "rawhttppeer.h"
#include "standinlanserver.h"
#include "tempinstall.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTcpSocket>
#include <QTimer>
#include <QUrlQuery>
#include <QtTest>

class tst_PadHost : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void showsTheMovieAndServesItsPorts();
    void endlessMovieHeaderEnds();

private:
    StandInLanServer m_server;
};

namespace {

const QString Title = QString::fromUtf8("遥控屏点菜");

// Connects, sends, and returns what came back within waitMs.
QByteArray exchange(quint16 port, const QByteArray &message, int waitMs)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(5000))
        return "not connected";
    socket.write(message);
    socket.flush();
    QByteArray received;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < waitMs) {
        if (socket.waitForReadyRead(100))
            received += socket.readAll();
        if (socket.state() != QAbstractSocket::ConnectedState)
            break;
    }
    return received;
}

// The program with its libraries, two controls and our registrar in an install root.
bool installPadHost(TempInstall &install)
{
    const QDir bin = QFileInfo(QStringLiteral(PADHOST)).absoluteDir();
    if (!QFile::copy(bin.filePath("padhost"), install.bin() + "/padhost"))
        return false;
    for (const QString &library : bin.entryList({"*.so", "*.so.*"}, QDir::Files))
        if (!QFile::copy(bin.filePath(library), install.bin() + "/" + library))
            return false;
    return QFile::copy(QStringLiteral(REGSTUB), install.bin() + "/regsvr32")
           && install.writeFile("bin/plugins/Flash32.ocx", "control")
           && install.writeFile("bin/plugins/agent.OCX", "control");
}

// The process id of the running program, found by its file; empty when none runs.
QString pidOf(const QString &program)
{
    const QString wanted = QFileInfo(program).canonicalFilePath();
    for (const QString &pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        if (QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).canonicalFilePath() == wanted)
            return pid;
    return QString();
}

} // namespace

void tst_PadHost::initTestCase()
{
    QVERIFY(m_server.start(QStringLiteral(LANSERVER)));
}

void tst_PadHost::showsTheMovieAndServesItsPorts()
{
    PrivateXServer display;
    if (QStandardPaths::findExecutable("Xvfb").isEmpty())
        QSKIP("Xvfb is not installed (scripts/setup installs it)");
    QVERIFY(display.isValid());

    TempInstall install;
    QVERIFY(installPadHost(install));

    // lanserver logs paths only, so the movie request passes through a relay that records it.
    HttpStandIn relay;
    relay.relayTo(QStringLiteral("127.0.0.1"), m_server.webPort());
    QVERIFY(relay.start());

    const QString screenshot = QDir::current().absoluteFilePath("padhost.png");
    QFile::remove(screenshot);
    const QStringList xenv{"DISPLAY=" + QString::fromLatin1(display.name())};

    QByteArray policyOn843, policyOnCommandPort, commandReplies, oversized = "not sent";
    int localPort = 0;
    bool shown = false, closed = false, busy = false;
    QTimer watcher;
    connect(&watcher, &QTimer::timeout, this, [&] {
        const auto requests = relay.requests("/kvsoft/pc/FerrowPC.swf");
        // The tool runs in a nested event loop, where this timer fires again.
        if (requests.isEmpty() || busy)
            return;
        busy = true;
        auto done = qScopeGuard([&busy] { busy = false; });
        const unsigned long window = display.findWindow(Title);
        if (!window)
            return; // not on screen yet
        watcher.stop();
        localPort = QUrlQuery(requests.first().query).queryItemValue("localPort").toInt();
        policyOn843 = exchange(843, "<policy-file-request/>", 2500);
        // A message past any real command's size is refused; the next peer is still answered.
        oversized = exchange(quint16(localPort), "99|http://example.com/" + QByteArray(5 << 20, 'a'), 5000);
        policyOnCommandPort = exchange(quint16(localPort), "<policy-file-request/>", 2500);
        commandReplies = exchange(quint16(localPort), "5|", 1800) + exchange(quint16(localPort), "77|x", 1800);
        QTest::qWait(500); // the movie's text is painted
        shown = display.image(window).save(screenshot);
        closed = display.close(window);
    });
    watcher.start(100);

    ChildProcess::Options options;
    options.timeoutMs = 90000;
    options.environment << xenv << "QT_QPA_PLATFORM=xcb";
    const auto result = ChildProcess::run(install.bin() + "/padhost",
                                          {"-h", "127.0.0.1", "-p", QString::number(relay.port())}, options);
    QVERIFY2(result.started, qPrintable(result.errorString));
    QVERIFY2(!result.timedOut, result.output.right(3000).constData());
    QCOMPARE(result.exitStatus, QProcess::NormalExit);
    QCOMPARE(result.exitCode, 0);
    QVERIFY(closed);
    QVERIFY(shown);

    QFile registrations(install.bin() + "/regsvr32.log");
    QVERIFY(registrations.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromUtf8(registrations.readAll()),
             QString("/s %1\n/s %2\n").arg(install.path("bin/plugins/agent.OCX"), install.path("bin/plugins/Flash32.ocx")));

    QVERIFY(localPort >= 10000);
    const QByteArray policy("<cross-domain-policy><site-control permitted-cross-domain-policies=\"all\"/>"
                            "<allow-access-from domain=\"*\" to-ports=\"*\" /></cross-domain-policy>");
    QCOMPARE(policyOn843, policy + QByteArray(1, '\0'));
    QCOMPARE(policyOnCommandPort, policy + QByteArray(1, '\0'));
    QCOMPARE(commandReplies, QByteArray());
    QCOMPARE(oversized, QByteArray());
    QVERIFY2(result.output.contains("bytes refused"), result.output.right(3000).constData());
    QVERIFY2(result.output.contains("Unknown command : 77"), result.output.right(3000).constData());
    QVERIFY(result.output.contains("[TCP_HANDLER] qtcpconnectionhandlerthread:"));

    QFile serverLog(m_server.logPath());
    QVERIFY(serverLog.open(QIODevice::ReadOnly));
    QVERIFY(serverLog.readAll().contains("GET /kvsoft/pc/FerrowPC.swf 200"));

    // The window fills the screen: black, with the movie address in white.
    const QImage image(screenshot);
    QCOMPARE(image.size(), QSize(1280, 1024));
    QCOMPARE(image.pixel(5, 5), qRgb(0, 0, 0));
    bool text = false;
    for (int y = 0; y < image.height() && !text; y += 2)
        for (int x = 0; x < image.width() && !text; x += 2)
            text = qGray(image.pixel(x, y)) > 200;
    QVERIFY(text);
}

// A server that answers the movie request with a header that never ends: the program ends the
// request and says so in its window, the server sees the connection closed, and the program
// stays idle and no larger while the server would go on sending.
void tst_PadHost::endlessMovieHeaderEnds()
{
    TempInstall install;
    QVERIFY(installPadHost(install));
    PrivateXServer display;
    QVERIFY(display.isValid());
    RawHttpPeer peer([](int, const QByteArray &request) {
        RawHttpPeer::Reply reply;
        if (request.startsWith("GET /kvsoft/pc/FerrowPC.swf?localPort=")) {
            reply.bytes = "HTTP/1.1 200 OK\r\nX-Endless: ";
            reply.endless = QByteArray(65536, 'a');
        } else {
            reply.bytes = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";
        }
        return reply;
    });
    QVERIFY(peer.start());

    const QString screenshot = QDir::current().absoluteFilePath("padhost-endless-header.png");
    QFile::remove(screenshot);
    const QString program = install.bin() + "/padhost";
    qint64 grownKb = -1;
    QString quiet = QStringLiteral("not looked at");
    bool shown = false, closed = false, busy = false;
    QTimer watcher;
    connect(&watcher, &QTimer::timeout, this, [&] {
        if (busy || peer.endedByClient() < 1)
            return;
        busy = true;
        auto done = qScopeGuard([&busy] { busy = false; });
        const unsigned long window = display.findWindow(Title);
        const QString pid = pidOf(program);
        if (!window || pid.isEmpty())
            return;
        watcher.stop();
        QTest::qWait(500); // the failure is painted
        const qint64 residentBefore = PeakMemory::statusKb("VmRSS", pid);
        quiet = peer.quietAfterwards(pid);
        grownKb = PeakMemory::statusKb("VmRSS", pid) - residentBefore;
        shown = display.image(window).save(screenshot);
        closed = display.close(window);
    });
    watcher.start(100);

    ChildProcess::Options options;
    options.timeoutMs = 90000;
    options.environment << "DISPLAY=" + QString::fromLatin1(display.name()) << "QT_QPA_PLATFORM=xcb";
    const auto result = ChildProcess::run(program, {"-h", "127.0.0.1", "-p", QString::number(peer.port())}, options);
    QVERIFY2(result.started, qPrintable(result.errorString));
    QVERIFY2(!result.timedOut, result.output.right(3000).constData());
    QCOMPARE(result.exitCode, 0);
    QVERIFY(closed);
    QVERIFY(shown);
    QVERIFY2(result.output.contains("LoadMovie failed: The reply's header passes 65536 bytes"),
             result.output.right(3000).constData());
    QCOMPARE(peer.endedByClient(), 1);
    QVERIFY2(quiet.isEmpty(), qPrintable(quiet));
    QVERIFY2(grownKb >= 0 && grownKb < 8 * 1024, qPrintable(QString::number(grownKb)));
}

QTEST_MAIN(tst_PadHost)
#include "tst_padhost.moc"
