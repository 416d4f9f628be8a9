// The console's poll: where the server is, which page shows, and what the pages and the top
// bar learn, against real stand-in servers on loopback.
#include "mainwindow.h"

#include "consolestartup.h"
#include "discoverystandin.h"
#include "lanserverprocess.h"
#include "logcapture.h"
#include "loopbackaddress.h"
#include "qlocalservice.h"
#include "qmultiserver.h"
#include "qnetworkserver.h"
#include "qstatus.h"
#include "qunknownserver.h"
#include "serverdiscovery_p.h"
#include "servicemanager.h"
#include "tempinstall.h"

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

// Runs the console's main window through one poll and checks what follows from it: the status
// flags, the page on view, the address labels and the shop button. The polling tests first build
// the surroundings the window will find, such as a service, a running server or a config.ini, then
// create the window, call update() and read the results. init() gives each row its own temporary
// install and cleanup() undoes the process-wide settings, so that rows stay independent. The last
// test leaves the poll out and drives the pages through the status setters alone.
class tst_ServerPolling : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void poll_data();
    void poll();
    void severalServers_data();
    void severalServers();
    void statusChangesOnlyTouchPagesOnChange();

private:
    std::unique_ptr<TempInstall> m_install;
    // A member and not a local of poll(), because discovery is handed a pointer to it: the list
    // has to stay alive until cleanup() takes the pointer back.
    QList<QNetworkAddressEntry> m_entries;
    LogCapture m_log;
};

namespace {
// Given to the test server as its shop data. The checks for "Test Shop", "(S0001)" and inited() in
// poll() depend on these values, so change them together.
const QByteArray shop = "[shop]\nname=Test Shop\ncode=S0001\ncustomerKind=1\ninited=true\n";

// A stopped web-server service in the service manager.
bool installService(ServiceManager &manager)
{
    ServiceManager::Config config;
    config.name = "Tomcat6";
    config.commandLine = "/bin/true";
    return manager.create(config);
}

// What the service monitor posts while the web server runs: the this-PC page then shows a
// started server when the poll tells it so.
void reportServiceRunning()
{
    // Posted and then delivered at once, so its effect is in place when the function returns. Both
    // callers do this after creating the window and before update(). The event queue owns the
    // event, so nothing deletes it here.
    QCoreApplication::postEvent(QCoreApplication::instance(), new QEvent(QEvent::Type(2008)));
    QCoreApplication::sendPostedEvents(QCoreApplication::instance(), 0);
}

QString labelText(QWidget *page, const QString &name)
{
    // The label must exist in the page: findChild() gives null for an unknown name, and the test
    // would crash instead of failing.
    return page->findChild<QLabel *>(name)->text();
}
} // namespace

void tst_ServerPolling::initTestCase()
{
    // Installed once for the whole run, so poll() has to clear older messages before the call it
    // examines.
    m_log.install();
}

void tst_ServerPolling::init()
{
    m_install = std::make_unique<TempInstall>();
    // No web-server service here unless a row installs one.
    qputenv("BRISKO_SERVICE_DIR", m_install->path("services").toLocal8Bit());
}

void tst_ServerPolling::cleanup()
{
    // This also runs after a failed row. Without the reset the next row would still use this row's
    // address list.
    CourierInternal::setLocalAddressEntries(nullptr);
    qunsetenv("BRISKO_SERVICE_DIR");
    m_install.reset();
}

void tst_ServerPolling::poll_data()
{
    QTest::addColumn<QString>("address");   // where a server runs; empty: none
    QTest::addColumn<QString>("configured"); // host of config.ini; empty: none
    QTest::addColumn<QString>("page");       // the page visible after the poll
    QTest::addColumn<bool>("installed");    // a stopped web-server service exists
    QTest::addColumn<bool>("started");
    // An address of this PC besides loopback (added to lo): the server listens on every
    // address and answers discovery, so it is found from 127.0.0.1 and from this one.
    QTest::addColumn<QString>("lanAddress");

    QTest::newRow("no server") << QString() << QString() << "unknown" << false << false << QString();
    // Nothing answers here, yet the installed service alone is enough to pick the this-PC page.
    QTest::newRow("none, with a stopped installed service")
        << QString() << QString() << "local" << true << false << QString();
    QTest::newRow("this PC") << "127.0.0.1" << "127.0.0.1" << "local" << false << true << QString();
    // A configured host decides the page even when it does not answer; only started() stays false.
    QTest::newRow("this PC, stopped") << QString() << "127.0.0.1" << "local" << false << false << QString();
    QTest::newRow("another PC") << "127.0.0.2" << "127.0.0.2" << "network" << false << true << QString();
    QTest::newRow("another PC, with a local server installed")
        << "127.0.0.2" << "127.0.0.2" << "local" << true << true << QString();
    QTest::newRow("this PC, found from 127.0.0.1 and from its LAN address")
        << "0.0.0.0" << QString() << "local" << false << true << "198.51.100.10";
}

void tst_ServerPolling::poll()
{
    QFETCH(QString, address);
    QFETCH(QString, configured);
    QFETCH(QString, page);
    QFETCH(bool, installed);
    QFETCH(bool, started);
    QFETCH(QString, lanAddress);

    ServiceManager manager;
    if (installed)
        QVERIFY(installService(manager));

    if (!lanAddress.isEmpty()) {
        QVERIFY2(addLoopbackAddress(lanAddress), "cannot add the address to lo");
        QNetworkAddressEntry entry;
        entry.setIp(QHostAddress(lanAddress));
        entry.setPrefixLength(32);   // a /32 is its own broadcast: the probe stays on lo
        entry.setBroadcast(QHostAddress(lanAddress));
        m_entries = {entry};
        CourierInternal::setLocalAddressEntries(&m_entries);
    }

    LanServerProcess server;
    // Rows without a server keep this free port, so in "this PC, stopped" config.ini names a port
    // where nothing answers.
    quint16 port = FreePort::tcp();
    if (!address.isEmpty()) {
        QVERIFY(server.start(address, shop, lanAddress.isEmpty() ? 0 : 15810));
        port = server.port();
    }
    // The port is only known once the server has started, and the file has to be there before the
    // window is created.
    if (!configured.isEmpty())
        m_install->writeConfig({{"briskohq/host", configured}, {"briskohq/port", QString::number(port)}});

    MainWindow w;
    auto *local = w.findChild<QLocalService *>();
    QSignalSpy localStarted(local, &QLocalService::started);
    reportServiceRunning();
    // The result check below takes the first matching message, so anything logged during
    // construction has to go first. The spy is created after the window for the same reason: it
    // counts only what happens from then on.
    m_log.clear();
    w.update();
    // The service can go as soon as the poll is over. The checks below read the status which that
    // poll left behind, so installed() must still be true.
    if (installed)
        QVERIFY(manager.remove("Tomcat6"));

    const QString at = ':' + QString::number(port) + '"';
    const QString found = !configured.isEmpty() ? '"' + configured + at
                          : !lanAddress.isEmpty() ? "\"127.0.0.1" + at + ", \"" + lanAddress + at
                                                  : QString();
    QCOMPARE(m_log.containing("Search Server result:").value(0), "Search Server result: (" + found + ")");
    if (!lanAddress.isEmpty()) {
        // The server must have been probed from both source addresses, otherwise the two entries
        // in the result would not come from discovery.
        QVERIFY(server.log().contains("discovery probe from 127.0.0.1:"));
        QVERIFY(server.log().contains("discovery probe from " + lanAddress.toLatin1() + ":"));
    }

    QStatus *status = w.status();
    QCOMPARE(status->installed(), installed);
    QCOMPARE(status->started(), started);
    QCOMPARE(status->unknownServer(), page == "unknown");
    QCOMPARE(status->localServer(), page == "local");
    QCOMPARE(status->networkServer(), page == "network");
    QCOMPARE(status->multiServer(), false);

    // The window is never shown, so isVisible() would be false for all pages. isHidden() tells
    // which ones were hidden on purpose.
    QCOMPARE(!w.findChild<QUnknownServer *>()->isHidden(), page == "unknown");
    QCOMPARE(!w.findChild<QLocalService *>()->isHidden(), page == "local");
    QCOMPARE(!w.findChild<QNetworkServer *>()->isHidden(), page == "network");
    QVERIFY(w.findChild<QMultiServer *>()->isHidden());
    QCOMPARE(!w.findChild<QWidget *>("widget_backup")->isHidden(), page == "local");
    // One signal for a running server when the this-PC page is in use, even if that server is on
    // another PC. The plain "another PC" row expects none.
    QCOMPARE(localStarted.count(), page == "local" && started ? 1 : 0);

    const QString host = configured.isEmpty() ? lanAddress : configured;
    if (host.isEmpty()) {
        QCOMPARE(status->ip(), QString());
        return;
    }
    QCOMPARE(status->ip(), host);
    QCOMPARE(status->port(), int(port));
    // Only the page in use learns the address.
    auto *network = w.findChild<QNetworkServer *>();
    QCOMPARE(labelText(local, "label_address_2"), page == "local" ? host : QString());
    QCOMPARE(labelText(local, "label_port_2"), page == "local" ? QString::number(port) : QString());
    QCOMPARE(labelText(network, "label_network_address"), page == "network" ? host : QString());
    QCOMPARE(labelText(network, "label_network_port"), page == "network" ? QString::number(port) : QString());

    auto *shopButton = w.findChild<QPushButton *>("bt_shop_login");
    auto *shopCode = w.findChild<QLabel *>("label_shop_code");
    // The shop's name and code can only come from a server that answers; for a stopped one the
    // button keeps its default caption and the code stays empty.
    if (started) {
        QCOMPARE(shopButton->text(), QString("Test Shop"));
        QCOMPARE(shopButton->toolTip(), QString("Test Shop"));
        QCOMPARE(shopCode->text(), QString("(S0001)"));
        QVERIFY(status->inited());
        QVERIFY(!status->cloud());
    } else {
        QCOMPARE(shopButton->text(), QString("Shop Login"));
        QCOMPARE(shopCode->text(), QString());
    }
}

void tst_ServerPolling::severalServers_data()
{
    QTest::addColumn<bool>("installed");   // a stopped web-server service exists here

    QTest::newRow("several servers") << false;
    QTest::newRow("several servers, with a local server installed") << true;
}

void tst_ServerPolling::severalServers()
{
    QFETCH(bool, installed);

    ServiceManager manager;
    if (installed)
        QVERIFY(installService(manager));
    // The one chosen for use (the other PC's) answers; both announce its web port.
    LanServerProcess server;
    // No config.ini is written in this test, so the addresses below have to come from discovery.
    QVERIFY(server.start("127.0.0.2", shop));
    const QString port = QString::number(server.port());
    DiscoveryStandIn servers;
    QVERIFY(servers.start(server.port()));

    MainWindow w;
    auto *local = w.findChild<QLocalService *>();
    QSignalSpy localStarted(local, &QLocalService::started);
    QSignalSpy addresses(&w, &MainWindow::updateServerAddress);
    reportServiceRunning();
    w.update();
    if (installed)
        QVERIFY(manager.remove("Tomcat6"));

    QVERIFY(servers.probes > 0);
    QStatus *status = w.status();
    QCOMPARE(status->installed(), installed);
    QVERIFY(status->multiServer());
    // The flags do not exclude each other: with a service installed both multiServer() and
    // localServer() are true, and the pages are chosen from the combination.
    QCOMPARE(status->localServer(), installed);
    QVERIFY(!status->networkServer());
    QVERIFY(!status->unknownServer());
    QVERIFY(status->started());
    QCOMPARE(status->ip(), QString("127.0.0.2"));
    QCOMPARE(status->port(), int(server.port()));
    // The shop is only asked of a single server.
    QVERIFY(!status->inited());

    auto *multi = w.findChild<QMultiServer *>();
    QVERIFY(!multi->isHidden());
    QVERIFY(local->isHidden());
    QVERIFY(w.findChild<QUnknownServer *>()->isHidden());
    QVERIFY(w.findChild<QNetworkServer *>()->isHidden());
    // The backup block follows localServer() and not the page on view: it is available here while
    // the this-PC page is hidden.
    QCOMPARE(!w.findChild<QWidget *>("widget_backup")->isHidden(), installed);

    // The this-PC page learns the address in use and that it answers, though hidden.
    QCOMPARE(localStarted.count(), installed ? 1 : 0);
    QCOMPARE(labelText(local, "label_address_2"), installed ? QString("127.0.0.2") : QString());
    QCOMPARE(labelText(local, "label_port_2"), installed ? port : QString());

    // One poll emits the whole list once. The position in the list is the number at the end of the
    // label names: entry 0 fills label_local_address_0 and label_local_port_0.
    QCOMPARE(addresses.count(), 1);
    QCOMPARE(addresses.first().first().toStringList(), QStringList({"127.0.0.1:" + port, "127.0.0.2:" + port}));
    QCOMPARE(labelText(multi, "label_local_address_0"), QString("127.0.0.1"));
    QCOMPARE(labelText(multi, "label_local_port_0"), port);
    QCOMPARE(labelText(multi, "label_local_address_1"), QString("127.0.0.2"));
    QCOMPARE(labelText(multi, "label_local_port_1"), port);
    QCOMPARE(w.findChild<QPushButton *>("bt_shop_login")->text(), QString("Shop Login"));
    QCOMPARE(w.findChild<QLabel *>("label_shop_code")->text(), QString());
}

// No poll runs here: each setter must update the pages by itself, before it returns.
void tst_ServerPolling::statusChangesOnlyTouchPagesOnChange()
{
    MainWindow w;
    auto *unknown = w.findChild<QUnknownServer *>();
    QVERIFY(!unknown->isHidden());
    w.status()->setMultiServer(true);
    QVERIFY(!w.findChild<QMultiServer *>()->isHidden());
    QVERIFY(w.findChild<QLocalService *>()->isHidden());
    // The local flag is remembered while several servers hide its page, so clearing multiServer is
    // enough to bring that page up.
    w.status()->setLocalServer(true);
    QVERIFY(w.findChild<QLocalService *>()->isHidden());   // several servers win
    QVERIFY(unknown->isHidden());
    w.status()->setMultiServer(false);
    QVERIFY(!w.findChild<QLocalService *>()->isHidden());
}

QTEST_MAIN(tst_ServerPolling)
#include "tst_serverpolling.moc"
