// The network-disk page: its display before the first refresh, when not connected and when
// connected to a cloud-synced stand-in server, and the refusals of its shortcut button.
#include "qnetworkdisk.h"

#include "httpstandin.h"
#include "lanserverprocess.h"
#include "modaldriver.h"
#include "qremoteservice.h"
#include "qstatus.h"
#include "shelllink.h"
#include "tempinstall.h"

#include <QLabel>
#include <QPushButton>
#include <QtTest>

// Each test gets a fresh install root, hands the page its state through setStatus() and
// setShopLogin(), and reads the result from labels by object name. Tests with a server call
// pointAt() before they build the page, so that the address and the search result are there at the
// first refresh.
class tst_QNetworkDisk : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void beforeFirstRefresh();
    void notConnected();
    void connected();
    void serverThatStopsAnswering();
    void openButton_data();
    void openButton();

private:
    // The name must belong to a QLabel of the page: the lookup result is used without a null
    // check, so a renamed label ends the run with a crash.
    QString text(QNetworkDisk &page, const char *name)
    {
        return page.findChild<QLabel *>(QLatin1String(name))->text();
    }
    void pointAt(const LanServerProcess &server) { pointAt(server.port()); }
    void pointAt(quint16 port)
    {
        const QString base = QStringLiteral("http://127.0.0.1:%1/").arg(port);
        m_install->writeConfig({{"briskohq/host", "127.0.0.1"}, {"briskohq/port", QString::number(port)}});
        QRemoteService remote;
        remote.getConfigValue("cluster", base + "cluster/", true);
        // The process keeps the servers it found last, as the console's poll does.
        remote.searchServer();
    }

    // One test object serves all test functions, so the install is held by pointer and rebuilt in
    // init().
    std::unique_ptr<TempInstall> m_install;
};

namespace {
// The two wait counts differ on purpose of the messages: 3 must appear in the data line and 2 in
// the file line, so swapped counts would show. Name and code are displayed joined, as Cloud
// Shop(S0003).
const QByteArray cloudShop = "[shop]\nname=Cloud Shop\ncode=S0003\ncustomerKind=2\nwaitCount=3\nwaitAttachmentCount=2\n";
// Labels that hold values; they must be blank while not connected.
const char *values[] = {"label_capacity_status", "label_set_data", "label_member_data", "label_raw_data",
                        "label_operating_data"};
const char *headings[] = {"label_2", "label_5", "label_6", "label_7", "label_8", "label_9"};
} // namespace

void tst_QNetworkDisk::init()
{
    m_install = std::make_unique<TempInstall>();
}

void tst_QNetworkDisk::cleanup()
{
    // Runs after a failed test too. Without it, the next init() would construct its new install
    // while the old one still exists.
    m_install.reset();
}

void tst_QNetworkDisk::beforeFirstRefresh()
{
    QNetworkDisk page;
    // The page is never shown, so isVisible() would be false for every child; isHidden() tells
    // whether this one was hidden explicitly.
    QVERIFY(page.findChild<QWidget *>("widget_network_disk_status_detail")->isHidden());
    QCOMPARE(text(page, "network_disk_message"), QString());
    QCOMPARE(text(page, "network_disk_file_message"), QString());
    // This is the text the form starts with. The first refresh replaces it, even when the state is
    // not connected.
    QCOMPARE(text(page, "label_network_disk_connected"), QString::fromUtf8("已连接"));
    QCOMPARE(page.refreshTimer->interval(), 5000);
    QVERIFY(page.refreshTimer->isActive());
}

void tst_QNetworkDisk::notConnected()
{
    QStatus status;
    QNetworkDisk page;
    page.setStatus(&status);
    // Called directly rather than waiting 5 s for the timer.
    page.refresh();
    QCOMPARE(text(page, "label_network_disk_connected"), QString("not connected"));
    QVERIFY(page.findChild<QWidget *>("frame_network_disk_status_image")->styleSheet().contains("ico_big_cloud_error"));
    for (const char *name : values)
        QCOMPARE(text(page, name), QString());
    for (const char *name : headings)
        QCOMPARE(text(page, name), QString());
    QCOMPARE(text(page, "network_disk_shop_info"), QString());
}

void tst_QNetworkDisk::connected()
{
    LanServerProcess server;
    QVERIFY(server.start("127.0.0.1", cloudShop));
    pointAt(server);
    QStatus status;
    status.setCloud(true);
    QNetworkDisk page;
    page.setStatus(&status);
    page.refresh();
    QCOMPARE(text(page, "label_network_disk_connected"), QString("connected"));
    QVERIFY(page.findChild<QWidget *>("frame_network_disk_status_image")->styleSheet().contains("ico_big_cloud_ok"));
    QCOMPARE(text(page, "label_9"), QString("Capacity Status"));
    QCOMPARE(text(page, "label_7"), QString("Raw Data"));
    QCOMPARE(text(page, "label_capacity_status"), QString("normal"));
    QCOMPARE(text(page, "label_raw_data"), QString("0"));
    QCOMPARE(text(page, "network_disk_shop_info"), QString("Cloud Shop(S0003)"));
    QCOMPARE(text(page, "network_disk_message"), QString("Data backup,3 did not upload"));
    QCOMPARE(text(page, "network_disk_file_message"), QString("File backup,2 did not upload"));

    // The server gone: the counts fall back to 0 and the shop line stays.
    server.stop();
    // The refresh sits inside the condition, so each poll asks the server again until the failure
    // has reached the counts.
    QTRY_VERIFY_WITH_TIMEOUT(([&] {
        page.refresh();
        return text(page, "network_disk_message") == QLatin1String("Data backup,0 did not upload");
    }()), 30000);
    QCOMPARE(text(page, "network_disk_shop_info"), QString("Cloud Shop(S0003)"));
}

// The cloud state stops coming: the refresh that timed out asks nothing more, the next ones
// within the pause ask nothing at all, and the page keeps what it showed.
void tst_QNetworkDisk::serverThatStopsAnswering()
{
    LanServerProcess server;
    QVERIFY(server.start("127.0.0.1", cloudShop));
    HttpStandIn relay;
    relay.relayTo(QStringLiteral("127.0.0.1"), server.port());
    QVERIFY(relay.start());
    pointAt(relay.port());
    QStatus status;
    status.setCloud(true);
    QNetworkDisk page;
    // A tick of the 5 s timer could add requests of its own and upset the counts below.
    page.refreshTimer->stop();
    page.setStatus(&status);
    page.refresh();
    QCOMPARE(text(page, "label_capacity_status"), QString("normal"));

    HttpStandIn::Response silent;
    silent.delayMs = 11000; // past the request's 10 s
    relay.route("POST", "/cluster/cloud-status", silent);
    // Index of the first new request. If 4 were recorded before and the refresh adds 2, asked
    // holds those 2 and the total must stay at 6 through the next three refreshes.
    const int before = relay.requests().size();
    page.refresh();
    const QList<HttpStandIn::Request> asked = relay.requests().mid(before);
    QVERIFY(!asked.isEmpty());
    // The request that timed out must be the last one; anything after it would mean the refresh
    // went on asking.
    QCOMPARE(asked.last().path, QString("/cluster/cloud-status"));
    for (int i = 0; i < 3; ++i)
        page.refresh();
    QCOMPARE(relay.requests().size(), before + asked.size());
    QCOMPARE(text(page, "label_capacity_status"), QString("normal"));
    QCOMPARE(text(page, "network_disk_shop_info"), QString("Cloud Shop(S0003)"));
    QCOMPARE(text(page, "network_disk_message"), QString("Data backup,3 did not upload"));
}

// Each refusal row breaks one condition and leaves the others fulfilled, so the message can be
// tied to that condition. An empty text marks the row where the shortcut is made.
void tst_QNetworkDisk::openButton_data()
{
    QTest::addColumn<bool>("started");
    QTest::addColumn<QString>("ip");
    QTest::addColumn<bool>("loggedIn");
    QTest::addColumn<QByteArray>("shop");
    QTest::addColumn<QString>("text");
    // Appends a group to the shop data, so this server differs from the others just in its staff
    // answer.
    const QByteArray noStaff = cloudShop + "[staff]\nnone=1\n";
    QTest::newRow("stopped") << false << "127.0.0.1" << true << cloudShop << "Service not started, please start it .";
    QTest::newRow("no address") << true << "" << true << cloudShop << "Service not started, please start it .";
    QTest::newRow("not logged in") << true << "127.0.0.1" << false << cloudShop
                                   << "The stores not logged in, you can not use this feature.";
    QTest::newRow("no staff") << true << "127.0.0.1" << true << noStaff
                              << "Have not yet been added staff, first add an administrator";
    QTest::newRow("shortcut made") << true << "127.0.0.1" << true << cloudShop << QString();
}

void tst_QNetworkDisk::openButton()
{
    QFETCH(bool, started);
    QFETCH(QString, ip);
    QFETCH(bool, loggedIn);
    QFETCH(QByteArray, shop);
    QFETCH(QString, text);
    LanServerProcess server;
    QVERIFY(server.start("127.0.0.1", shop));
    pointAt(server);
    QStatus status;
    status.setStarted(started);
    status.setIp(ip);
    QNetworkDisk page;
    page.setStatus(&status);
    page.setShopLogin(loggedIn);
    // The shortcut needs an existing folder to be written into.
    QVERIFY(QDir().mkpath(ShellLink::desktopFolder()));
    // Must be armed before the click: a message box runs its own event loop inside click(), which
    // returns only after the box is answered.
    ModalDriver driver;
    driver.press("bt_yes");
    page.findChild<QPushButton *>("bt_open_network_disk")->click();
    if (!text.isEmpty()) {
        QCOMPARE(driver.seen().size(), 1);
        QCOMPARE(driver.seen().first().title, QString("Message"));
        QCOMPARE(driver.seen().first().text, text);
        return;
    }
    // value(0) gives a default entry when no box was seen, where first() needs a non-empty list.
    QVERIFY2(driver.seen().isEmpty(), qPrintable(driver.seen().value(0).text));
    const QString desktop = ShellLink::desktopFolder();
    QVERIFY(!desktop.isEmpty());
    // Compares the whole listing, so a second shortcut or a differently named one fails as well.
    QCOMPARE(QDir(desktop).entryList({"*.desktop"}), QStringList{QString::fromUtf8("Brisko网盘.desktop")});
}

QTEST_MAIN(tst_QNetworkDisk)
#include "tst_qnetworkdisk.moc"
