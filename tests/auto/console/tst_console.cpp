// The console program end to end in an install root: start-up lines, the cloud marker, the
// updater, the polls of its server and the network disk's cloud status, and the
// uninstaller's knock that ends it.
#include "consoleinstall.h"

#include "childprocess.h"
#include "lanserverprocess.h"
#include "perusersettings.h"

#include <QDateTime>
#include <QSettings>
#include <QTimer>
#include <QtTest>

using namespace ConsoleInstall;

class tst_Console : public QObject
{
    Q_OBJECT
private slots:
    void startsAndGivesWay();
    void pollsItsServer();
};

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

QTEST_MAIN(tst_Console)
#include "tst_console.moc"
