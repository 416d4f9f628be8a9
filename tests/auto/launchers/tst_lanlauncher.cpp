#include "discoverystandin.h"
#include "displaymode.h"
#include "displaymodesimulator.h"
#include "httpstandin.h"
#include "lanlauncher.h"
#include "modaldriver.h"
#include "qbrowserview.h"
#include "qremoteservice.h"
#include "splashwatch.h"
#include "tempinstall.h"

#include <QPointer>
#include <QTimer>
#include <QUrlQuery>
#include <QtTest>

class tst_LanLauncher : public QObject
{
    Q_OBJECT
private slots:
    void init();
    // First: the address list is process-wide, and the other tests fill it.
    void keepsSearchingUntilAServerAnswers();
    void splitAddress_data();
    void splitAddress();
    void opensCashierOfConfiguredServer();
    void endsWhenItsWindowCloses();
    void severalServersEndTheProgram();
};

// Qt Test calls this before each test function and each data row, so a test can count on 1280x1024
// and on a fresh record of display calls.
void tst_LanLauncher::init()
{
    DisplayModeSimulator::reset(QSize(1280, 1024));
}

// The port is 0 when the text after the colon is missing or not a number. With several colons the
// host ends at the first and the port follows the last, so "a:b:8080" gives "a" and 8080.
void tst_LanLauncher::splitAddress_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::newRow("host and port") << "192.168.1.5:7070" << "192.168.1.5" << 7070;
    QTest::newRow("port not a number") << "192.168.1.5:web" << "192.168.1.5" << 0;
    QTest::newRow("empty port") << "192.168.1.5:" << "192.168.1.5" << 0;
    QTest::newRow("no port") << "server" << "server" << 0;
    QTest::newRow("last part counts") << "a:b:8080" << "a" << 8080;
}

void tst_LanLauncher::splitAddress()
{
    QFETCH(QString, address);
    QFETCH(QString, host);
    QFETCH(int, port);
    const auto split = LanLauncher::splitAddress(address);
    QCOMPARE(split.first, host);
    QCOMPARE(split.second, port);
}

void tst_LanLauncher::opensCashierOfConfiguredServer()
{
    TempInstall install;
    HttpStandIn server;
    server.route("GET", "/kvsoft/cash/main.html", HttpStandIn::html("<html>cash</html>"));
    QVERIFY(server.start());
    install.writeConfig({{"briskohq/host", "127.0.0.1"}, {"briskohq/port", server.port()}});

    LanLauncher launcher("100_100", true);
    QPointer<QBrowserView> view = launcher.open();
    QVERIFY(view);
    QCOMPARE(view->objectName(), QString("100_100"));
    QVERIFY(view->isMaximized());
    // init() set 1280x1024, so 1024x768 here can only come from open().
    QCOMPARE(DisplayMode::current(), QSize(1024, 768));
    QTRY_VERIFY_WITH_TIMEOUT(server.count("/kvsoft/cash/main.html") == 1, 10000);
    const QUrlQuery sent(server.requests("/kvsoft/cash/main.html").first().query);
    QVERIFY(sent.queryItemValue("localPort").toInt() >= 10000);
    QVERIFY(sent.hasQueryItem("sessionId"));

    view->close();
    // Deferred deletes wait for an event loop to get back to them, so they are sent by hand here;
    // the QPointer turns null once the view is really gone.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QTRY_VERIFY(view.isNull());
}

void tst_LanLauncher::endsWhenItsWindowCloses()
{
    TempInstall install;
    HttpStandIn server;
    server.route("GET", "/kvsoft/cash/main.html", HttpStandIn::html("<html>cash</html>"));
    QVERIFY(server.start());
    install.writeConfig({{"briskohq/host", "127.0.0.1"}, {"briskohq/port", server.port()}});

    // The page closes its window as soon as it shows: while the launcher still waits for it
    // to appear, or once the loop runs. Either way the program ends, and the display mode it
    // changed is restored.
    QTimer closer;
    connect(&closer, &QTimer::timeout, this, [] {
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            auto *view = qobject_cast<QBrowserView *>(widget);
            if (view && view->isVisible())
                view->close();
        }
    });
    // With an interval of 0 this fires on each pass of the event loop, so the first pass that
    // finds the view visible closes it.
    closer.start(0);
    QTimer guard;
    guard.setSingleShot(true);
    // Keeps a hung run from blocking the whole test. quit() ends the loop with code 0 as well, so
    // the exit code cannot tell this from a proper end; the check that the guard is still active
    // does.
    connect(&guard, &QTimer::timeout, qApp, &QCoreApplication::quit);
    guard.start(20000);

    LanLauncher launcher("100_100", false);
    QCOMPARE(launcher.exec(), 0);
    QVERIFY2(guard.isActive(), "the program did not end with its window");
    const auto calls = DisplayModeSimulator::calls();
    QCOMPARE(calls.size(), 2);
    QCOMPARE(calls.first().kind, DisplayModeSimulator::Call::Change);
    QCOMPARE(calls.last().kind, DisplayModeSimulator::Call::Restore);
    QCOMPARE(DisplayMode::current(), QSize(1280, 1024));
}

void tst_LanLauncher::keepsSearchingUntilAServerAnswers()
{
    TempInstall install;
    HttpStandIn server;
    server.route("GET", "/tabo4/main.html", HttpStandIn::html("<html>tabo</html>"));
    QVERIFY(server.start());
    QPointer<QBrowserView> view;
    // Whatever happens here, no window stays and the process-wide address list forgets this
    // server again.
    auto forget = qScopeGuard([&] {
        // Declared after install, server and view, this runs while they still exist. The config
        // file has to go before searchServer(), or the search would pick up the same address
        // again.
        if (view)
            view->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QFile::remove(install.configIni());
        QRemoteService().searchServer();
    });

    // No server anywhere at first: the launcher goes on searching, only its start picture on
    // screen, until one becomes known.
    SplashWatch watcher([&] {
        // Runs while open() is still blocked. Looks come one retry pause apart, so the server
        // becomes known only after about three pauses, and the count stays at 3 because the watch
        // stops here.
        if (watcher.looks == 3) {
            watcher.stop();
            install.writeConfig({{"briskohq/host", "127.0.0.1"}, {"briskohq/port", server.port()}});
        }
    });
    watcher.start(LanLauncher::RetryPauseMs);

    LanLauncher launcher("100_300", false);
    view = launcher.open();
    QVERIFY(view);
    QCOMPARE(watcher.looks, 3);
    QVERIFY(watcher.splashSeen);
    QVERIFY(watcher.onlySplash);
    QTRY_VERIFY_WITH_TIMEOUT(server.count("/tabo4/main.html") == 1, 10000);
}

void tst_LanLauncher::severalServersEndTheProgram()
{
    TempInstall install;
    DiscoveryStandIn servers;
    QVERIFY(servers.start(7070));
    // Has to be ready before open(), which the message box holds until a button is pressed.
    ModalDriver driver;
    driver.press("bt_yes");

    LanLauncher launcher("100_300", false);
    QVERIFY(!launcher.open());
    QVERIFY(servers.probes > 0);
    QCOMPARE(driver.seen().size(), 1);
    QCOMPARE(driver.seen().first().title, QString("Message"));
    QCOMPARE(driver.seen().first().text,
             QString("LAN detects multiple service side, turn off or remove unnecessary services side, "
                     "then try to open the application."));
    QCOMPARE(driver.seen().first().visibleButtons.size(), 1);
    // No window, no display change.
    QVERIFY(DisplayModeSimulator::calls().isEmpty());
    for (QWidget *widget : QApplication::topLevelWidgets())
        QVERIFY(!qobject_cast<QBrowserView *>(widget));
}

QTEST_MAIN(tst_LanLauncher)
#include "tst_lanlauncher.moc"
