// The console program end to end in an install root: start-up lines, the cloud marker, the
// updater, the polls of its server and the network disk's cloud status, and the
// uninstaller's knock that ends it.
#include "consoleinstall.h"

#include "childprocess.h"
#include "lanserverprocess.h"
#include "perusersettings.h"
#include "privatexserver.h"
#include "rawhttppeer.h"

#include <QDateTime>
#include <QSettings>
#include <QNetworkDatagram>
#include <QUdpSocket>
#include <QTimer>
#include <QtTest>

using namespace ConsoleInstall;

class tst_Console : public QObject
{
    Q_OBJECT
private slots:
    void startsAndGivesWay();
    void pollsItsServer();
    void closedDuringFirstPoll();
    void clicksActWhileActionsHang();
    void settlesARestoreCutOff();
};

namespace {

// How many pixels differ between two pictures of one size (all when the sizes differ).
int differingPixels(const QImage &a, const QImage &b)
{
    if (a.size() != b.size())
        return a.width() * a.height();
    int count = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            count += (a.pixel(x, y) & 0xffffff) != (b.pixel(x, y) & 0xffffff) ? 1 : 0;
    return count;
}

} // namespace

void tst_Console::startsAndGivesWay()
{
    TempInstall install;
    QVERIFY(prepare(install.bin()));
    install.writeVersion("en_US", "2.1.0");
    QVERIFY(install.writeFile("data/files/.md5", "marker"));

    bool markerGone = false;
    bool updaterRan = false;
    bool knocked = false;
    QTimer::singleShot(0, this, [&] {
        if (!waitForLog(install.root(), "Start update.exe: " + QFile::encodeName(install.bin()) + "/update"))
            return;
        markerGone = !QFileInfo::exists(install.path("data/files/.md5"));
        updaterRan = QTest::qWaitFor([&] { return QFileInfo::exists(install.bin() + "/update.started"); }, 10000);
        knocked = knock("uninstall");
    });
    ChildProcess::Options options;
    options.timeoutMs = 90000;
    const auto result = ChildProcess::run(install.bin() + "/console", {"-no-gui"}, options);
    QVERIFY(knocked);
    QVERIFY2(!result.timedOut, result.output.right(2000).constData());
    QCOMPARE(result.exitStatus, QProcess::NormalExit);
    QCOMPARE(result.exitCode, 0);
    QVERIFY(markerGone);
    QVERIFY(updaterRan);

    const QByteArray log = logText(install.root());
    int at = 0;
    for (const QByteArray &line : {QByteArray("Debug: Local Server Name: briskohq.brisko\n"),
                                   QByteArray("Debug: loadStyleSheet :/qss/default.qss\n"),
                                   "Debug: At : " + QFile::encodeName(install.bin()) + "/console\n",
                                   "Debug: Start update.exe: " + QFile::encodeName(install.bin()) + "/update\n",
                                   QByteArray("Debug: Local Server read: uninstall\n")}) {
        const int found = log.indexOf(line, at);
        QVERIFY2(found >= 0, (line + "\n--- in ---\n" + log).constData());
        at = found + line.size();
    }
    // The start-up's first two lines come before the log exists.
    QVERIFY(!log.contains("/plugins\n"));
    QVERIFY(result.output.contains(QFile::encodeName(install.bin()) + "/plugins"));
}

// The console starts on a server whose last restore was cut off before its data was in place:
// it puts the set of before back (the restore's staging folder and record go), says so in a
// box, and removes what earlier runs left, before the server is shown.
void tst_Console::settlesARestoreCutOff()
{
    TempInstall install;
    QVERIFY(prepare(install.bin()));
    install.writeVersion("en_US", "2.1.0");
    // The database answers that only the live database is there.
    QVERIFY(install.writeFile("pgsql/bin/psql", "#!/bin/sh\necho tabo4\n"));
    QVERIFY(QFile::setPermissions(install.path("pgsql/bin/psql"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    QVERIFY(install.writeFile("data/files/old.txt", "old"));
    QVERIFY(install.writeFile("data/.restore-AbCd1234/files/new.txt", "new"));
    QVERIFY(install.writeFile("data/restore.record",
                              "staging=.restore-AbCd1234\nfiles=0:0\nloading=tabo4_restoring_20261218093005\n"));
    QVERIFY(install.writeFile("data/.backup-Ab12Cd34/files/x.txt", "left"));

    bool settled = false;
    bool knocked = false;
    QTimer::singleShot(0, this, [&] {
        settled = waitForLog(install.root(), "[RESTORE] it was cut off before the restored data was in place");
        // Its box is open: the uninstaller's knock ends it and the console.
        knocked = settled && waitUntilIdle(install.bin() + "/console") && knock("uninstall");
    });
    ChildProcess::Options options;
    options.timeoutMs = 90000;
    const auto result = ChildProcess::run(install.bin() + "/console", {"-no-gui"}, options);
    QVERIFY2(settled, logText(install.root()).right(3000).constData());
    QVERIFY(knocked);
    QVERIFY2(!result.timedOut, result.output.right(2000).constData());
    QVERIFY(!QFileInfo::exists(install.path("data/restore.record")));
    QCOMPARE(QDir(install.path("data")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{"files"});
    QCOMPARE(QDir(install.path("data/files")).entryList(QDir::Files), QStringList{"old.txt"});
    const QByteArray log = logText(install.root());
    QVERIFY(log.indexOf("[RESTORE] it was cut off") < log.indexOf(".backup-Ab12Cd34 removed"));
}

void tst_Console::pollsItsServer()
{
    // A cloud-synced shop, so the network-disk page asks for its cloud status.
    LanServerProcess server;
    QVERIFY(server.start("127.0.0.1", "[shop]\nname=Test Shop\ncode=S0001\ncustomerKind=2\n"));
    TempInstall install;
    QVERIFY(prepare(install.bin()));
    install.writeVersion("en_US", "2.1.0");
    install.writeConfig({{"briskohq/host", "127.0.0.1"}, {"briskohq/port", QString::number(server.port())}});
    qputenv("BRISKO_SERVICE_DIR", install.path("services").toLocal8Bit());
    const QByteArray address = "127.0.0.1:" + QByteArray::number(server.port());
    // The maker's routing service is the stand-in too (the console's per-user store).
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, install.home() + "/.config");
    QVERIFY(PerUserSettings::setValue("briskohq/cluster", "http://" + QString::fromLatin1(address) + "/cluster/"));
    const QByteArray cloudStatus = "POST /cluster/cloud-status 200\n";
    bool polled = false;
    bool cloudAsked = false;
    bool knocked = false;
    QTimer::singleShot(0, this, [&] {
        polled = waitForLog(install.root(), "Debug: System inited: true\n", 60000)
                 && waitForLog(install.root(), "Debug: Start update.exe: " + QFile::encodeName(install.bin()) + "/update");
        cloudAsked = QTest::qWaitFor([&] { return server.log().contains(cloudStatus); }, 60000);
        knocked = knock("uninstall");
    });
    ChildProcess::Options options;
    options.timeoutMs = 180000;
    const QDateTime launched = QDateTime::currentDateTime();
    const auto result = ChildProcess::run(install.bin() + "/console", {}, options);
    qunsetenv("BRISKO_SERVICE_DIR");
    QVERIFY(knocked);
    QCOMPARE(result.exitCode, 0);
    const QByteArray log = logText(install.root());
    QVERIFY2(polled, log.right(3000).constData());
    QVERIFY(log.contains("Debug: Search Server result: (\"" + address + "\")\n"));
    QVERIFY(log.contains("Debug: Service status: 0\n"));
    QVERIFY(log.contains("Debug: Service host: \"" + address + "\"\n"));
    QVERIFY(log.contains("Debug: Install Dir: " + QFile::encodeName(install.root())));
    // The first poll comes before the console starts the updater (its shell started it first).
    QVERIFY(log.indexOf("System inited: true")
            < log.indexOf("Debug: Start update.exe: " + QFile::encodeName(install.bin()) + "/update"));
    QVERIFY(log.contains("Debug: System cloud: true\n"));
    const QByteArray requests = server.log();
    QVERIFY(requests.contains("/tabo4/admin/login!queryShop.action"));

    // The network-disk page's first refresh, 5 s after the window was built: never sooner than
    // 5 s after the start, less the 5 % a coarse timer may fire early.
    QVERIFY2(cloudAsked, requests.constData());
    const int asked = requests.indexOf(cloudStatus);
    const int lineStart = requests.lastIndexOf('\n', asked) + 1;
    const QDateTime askedAt = QDateTime::fromString(QString::fromLatin1(requests.mid(lineStart, 23)), Qt::ISODateWithMs);
    QVERIFY2(askedAt.isValid(), requests.mid(lineStart, asked - lineStart).constData());
    qInfo("cloud status asked %lld ms after the start", launched.msecsTo(askedAt));
    QVERIFY(launched.msecsTo(askedAt) >= 4500);
}

// The window closed while the first poll searches the LAN (the search takes the user's
// input): the console ends, and the next start runs as the first console.
void tst_Console::closedDuringFirstPoll()
{
    PrivateXServer x;
    QVERIFY(x.isValid());
    QUdpSocket discovery;
    QVERIFY(discovery.bind(QHostAddress::AnyIPv4, 15810));
    TempInstall install;
    QVERIFY(prepare(install.bin()));
    install.writeVersion("en_US", "2.1.0");
    qputenv("BRISKO_SERVICE_DIR", install.path("services").toLocal8Bit());

    bool closedInPoll = false;
    connect(&discovery, &QUdpSocket::readyRead, this, [&] {
        while (discovery.hasPendingDatagrams())
            discovery.receiveDatagram();
        if (closedInPoll || logText(install.root()).contains("Install Dir: "))
            return;
        unsigned long window = 0;
        if (QTest::qWaitFor([&] { return (window = x.findWindow("brisko product center")) != 0; }, 10000))
            closedInPoll = x.close(window);
    });
    // The console's own line before its event loop (its shell starts the updater too).
    const QByteArray updaterStarted = "Debug: Start update.exe: " + QFile::encodeName(install.bin()) + "/update\n";
    ChildProcess::Options options;
    options.timeoutMs = 30000;
    options.environment << "DISPLAY=" + QString::fromLatin1(x.name()) << "QT_QPA_PLATFORM=xcb";
    const auto closed = ChildProcess::run(install.bin() + "/console", {}, options);
    QVERIFY(closedInPoll);
    QVERIFY2(!closed.timedOut, logText(install.root()).right(3000).constData());
    QCOMPARE(closed.exitCode, 0);
    QVERIFY(!logText(install.root()).contains(updaterStarted));

    bool knocked = false;
    QTimer::singleShot(0, this, [&] {
        knocked = waitForLog(install.root(), updaterStarted) && knock("uninstall");
    });
    const auto next = ChildProcess::run(install.bin() + "/console", {}, options);
    qunsetenv("BRISKO_SERVICE_DIR");
    QVERIFY(knocked);
    QVERIFY(!next.timedOut);
    QCOMPARE(next.exitCode, 0);
    QVERIFY(!logText(install.root()).contains("an other application is running!"));
}

// The server's web roots answer but its actions never do. After the poll's first time-out a
// click on Settings acts within a few seconds, and so does every later one: the poll asks
// nothing more in that round and asks again only now and then, briefly.
void tst_Console::clicksActWhileActionsHang()
{
    PrivateXServer x;
    QVERIFY(x.isValid());
    RawHttpPeer server([](int, const QByteArray &request) {
        RawHttpPeer::Reply reply;
        const QByteArray line = request.left(request.indexOf("\r\n"));
        if (line.startsWith("POST /kvsoft/ ") || line.startsWith("POST /tabo4/ "))
            reply.bytes = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 6\r\n\r\n<html>";
        else
            reply.end = RawHttpPeer::End::Hold;
        return reply;
    });
    QVERIFY(server.start());
    TempInstall install;
    QVERIFY(prepare(install.bin()));
    install.writeVersion("en_US", "2.1.0");
    install.writeConfig({{"briskohq/host", "127.0.0.1"}, {"briskohq/port", QString::number(server.port())}});
    qputenv("BRISKO_SERVICE_DIR", install.path("services").toLocal8Bit());
    const QByteArray firstTimeout = "Request: " + server.url("/tabo4/shop/shop-init!checkInit.action").toUtf8() + " timeout";

    // The Settings and the LAN server buttons, found by the colours of their icons.
    const QRgb settingsColour = qRgb(95, 61, 196);
    const QRgb serverColour = qRgb(47, 158, 68);
    QList<qint64> actedMs;
    bool knocked = false;
    QTimer::singleShot(0, this, [&] {
        if (!waitForLog(install.root(), firstTimeout, 60000))
            return;
        const unsigned long window = x.findWindow("brisko product center");
        // Only the navigation bar: the pages use the same colours.
        const QImage bar = x.image(window).copy(0, 0, 888, 100);
        const QPoint settings = PrivateXServer::centreOf(bar, settingsColour);
        const QPoint lanServer = PrivateXServer::centreOf(bar, serverColour);
        if (settings.isNull() || lanServer.isNull())
            return;
        // Settings, back, Settings, ... over twenty seconds, while the poll goes on.
        for (int i = 0; i < 8; ++i) {
            const QImage before = x.image(window);
            QElapsedTimer clock;
            clock.start();
            x.click(window, i % 2 == 0 ? settings : lanServer);
            if (!QTest::qWaitFor([&] { return differingPixels(x.image(window), before) > 20000; }, 30000))
                break;
            actedMs << clock.elapsed();
            QTest::qWait(2500);
        }
        knocked = knock("uninstall");
    });
    ChildProcess::Options options;
    options.timeoutMs = 180000;
    options.environment << "DISPLAY=" + QString::fromLatin1(x.name()) << "QT_QPA_PLATFORM=xcb";
    const auto result = ChildProcess::run(install.bin() + "/console", {}, options);
    qunsetenv("BRISKO_SERVICE_DIR");
    const QByteArray log = logText(install.root());
    qInfo() << "clicks acted after (ms):" << actedMs;
    QVERIFY2(knocked, log.right(3000).constData());
    QCOMPARE(result.exitCode, 0);
    QCOMPARE(actedMs.size(), 8);
    for (qint64 ms : qAsConst(actedMs))
        QVERIFY2(ms < 6000, qPrintable(QString::number(ms)));

    // The round that timed out asked nothing more; later rounds asked again only now and then.
    QVERIFY(log.contains("Server poll: no answer from the server in time; what is shown stays as it was, "
                         "the server is asked again in 5 s"));
    QList<QByteArray> actions;
    for (const QByteArray &request : server.requests()) {
        const QByteArray line = request.left(request.indexOf("\r\n"));
        if (!line.startsWith("POST /kvsoft/ ") && !line.startsWith("POST /tabo4/ "))
            actions << line;
    }
    QVERIFY(!actions.isEmpty());
    for (const QByteArray &line : qAsConst(actions))
        QVERIFY2(line.startsWith("POST /tabo4/shop/shop-init!checkInit.action "), line.constData());
    QVERIFY2(actions.size() <= 8, qPrintable(QString::number(actions.size())));
}

QTEST_MAIN(tst_Console)
#include "tst_console.moc"
