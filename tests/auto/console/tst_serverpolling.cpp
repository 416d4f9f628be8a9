// The console's poll: where the server is, which page shows, and what the pages and the top
// bar learn, against real stand-in servers on loopback.
#include "mainwindow.h"

#include "consolestartup.h"
#include "discoverystandin.h"
#include "lanserverprocess.h"
#include "qlocalservice.h"
#include "qmultiserver.h"
#include "qnetworkserver.h"
#include "qstatus.h"
#include "qunknownserver.h"
#include "servicemanager.h"
#include "tempinstall.h"

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

class tst_ServerPolling : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void poll_data();
    void poll();
    void severalServers();
    void statusChangesOnlyTouchPagesOnChange();

private:
    std::unique_ptr<TempInstall> m_install;
};

namespace {
const QByteArray shop = "[shop]\nname=Test Shop\ncode=S0001\ncustomerKind=1\ninited=true\n";
}

void tst_ServerPolling::init()
{
    m_install = std::make_unique<TempInstall>();
    // No web-server service here unless a row installs one.
    qputenv("BRISKO_SERVICE_DIR", m_install->path("services").toLocal8Bit());
}

void tst_ServerPolling::cleanup()
{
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

    QTest::newRow("no server") << QString() << QString() << "unknown" << false << false;
    QTest::newRow("none, with a stopped installed service") << QString() << QString() << "local" << true << false;
    QTest::newRow("this PC") << "127.0.0.1" << "127.0.0.1" << "local" << false << true;
    QTest::newRow("this PC, stopped") << QString() << "127.0.0.1" << "local" << false << false;
    QTest::newRow("another PC") << "127.0.0.2" << "127.0.0.2" << "network" << false << true;
}

void tst_ServerPolling::poll()
{
    QFETCH(QString, address);
    QFETCH(QString, configured);
    QFETCH(QString, page);
    QFETCH(bool, installed);
    QFETCH(bool, started);

    ServiceManager manager;
    if (installed) {
        ServiceManager::Config config;
        config.name = "Tomcat6";
        config.commandLine = "/bin/true";
        QVERIFY(manager.create(config));
    }

    LanServerProcess server;
    quint16 port = FreePort::tcp();
    if (!address.isEmpty()) {
        QVERIFY(server.start(address, shop));
        port = server.port();
    }
    if (!configured.isEmpty())
        m_install->writeConfig({{"briskohq/host", configured}, {"briskohq/port", QString::number(port)}});

    MainWindow w;
    w.update();
    if (installed)
        QVERIFY(manager.remove("Tomcat6"));

    QStatus *status = w.status();
    QCOMPARE(status->installed(), installed);
    QCOMPARE(status->started(), started);
    QCOMPARE(status->unknownServer(), page == "unknown");
    QCOMPARE(status->localServer(), page == "local");
    QCOMPARE(status->networkServer(), page == "network");
    QCOMPARE(status->multiServer(), false);

    QCOMPARE(!w.findChild<QUnknownServer *>()->isHidden(), page == "unknown");
    QCOMPARE(!w.findChild<QLocalService *>()->isHidden(), page == "local");
    QCOMPARE(!w.findChild<QNetworkServer *>()->isHidden(), page == "network");
    QVERIFY(w.findChild<QMultiServer *>()->isHidden());
    QCOMPARE(!w.findChild<QWidget *>("widget_backup")->isHidden(), page == "local" && started);

    if (configured.isEmpty()) {
        QCOMPARE(status->ip(), QString());
        return;
    }
    QCOMPARE(status->ip(), configured);
    QCOMPARE(status->port(), int(port));
    QWidget *shown = page == "local" ? static_cast<QWidget *>(w.findChild<QLocalService *>())
                                     : static_cast<QWidget *>(w.findChild<QNetworkServer *>());
    QStringList texts;
    for (QLabel *label : shown->findChildren<QLabel *>())
        texts << label->text();
    QVERIFY2(texts.join('|').contains(QString::number(port)), qPrintable(texts.join('|')));

    auto *shopButton = w.findChild<QPushButton *>("bt_shop_login");
    auto *shopCode = w.findChild<QLabel *>("label_shop_code");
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

void tst_ServerPolling::severalServers()
{
    DiscoveryStandIn servers;
    QVERIFY(servers.start(7070));
    MainWindow w;
    QSignalSpy addresses(&w, &MainWindow::updateServerAddress);
    w.update();
    QVERIFY(servers.probes > 0);
    QStatus *status = w.status();
    QVERIFY(status->multiServer());
    QVERIFY(!status->localServer());
    QVERIFY(!status->networkServer());
    QVERIFY(!status->unknownServer());
    QVERIFY(!w.findChild<QMultiServer *>()->isHidden());
    QVERIFY(w.findChild<QLocalService *>()->isHidden());
    QVERIFY(w.findChild<QUnknownServer *>()->isHidden());
    QCOMPARE(addresses.count(), 1);
    const QStringList list = addresses.first().first().toStringList();
    QCOMPARE(list.size(), 2);
    QVERIFY(list.contains("127.0.0.1:7070"));
    QVERIFY(list.contains("127.0.0.2:7070"));
    QStringList texts;
    for (QLabel *label : w.findChild<QMultiServer *>()->findChildren<QLabel *>())
        texts << label->text();
    QVERIFY2(texts.join('|').contains("127.0.0.2"), qPrintable(texts.join('|')));
    QCOMPARE(w.findChild<QPushButton *>("bt_shop_login")->text(), QString("Shop Login"));
}

void tst_ServerPolling::statusChangesOnlyTouchPagesOnChange()
{
    MainWindow w;
    auto *unknown = w.findChild<QUnknownServer *>();
    QVERIFY(!unknown->isHidden());
    w.status()->setMultiServer(true);
    QVERIFY(!w.findChild<QMultiServer *>()->isHidden());
    QVERIFY(w.findChild<QLocalService *>()->isHidden());
    w.status()->setLocalServer(true);
    QVERIFY(w.findChild<QLocalService *>()->isHidden());   // several servers win
    QVERIFY(unknown->isHidden());
    w.status()->setMultiServer(false);
    QVERIFY(!w.findChild<QLocalService *>()->isHidden());
}

QTEST_MAIN(tst_ServerPolling)
#include "tst_serverpolling.moc"
