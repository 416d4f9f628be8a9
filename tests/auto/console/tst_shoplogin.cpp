// Opening applications and the shop login against a stand-in LAN server: the refusals in
// their order, the open, the shop command menu, the mobile links and the monitor page that
// a cloud login of an uninitialised shop opens.
#include "mainwindow.h"

#include "displaymodesimulator.h"
#include "lanserverprocess.h"
#include "modaldriver.h"
#include "qaddlocaladmin.h"
#include "qbrowserview.h"
#include "qcloudlogin.h"
#include "qcommandlistwidget.h"
#include "qstatus.h"
#include "tempinstall.h"
#include "urlrecorder.h"

#include <QApplication>
#include <QDesktopServices>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

// Runs a real MainWindow, pressing its buttons by object name or calling its methods directly.
// Tests that need a server start a LanServerProcess with a shop description and let poll() point
// the window at it; the others set the login state by hand or need none. A ModalDriver is armed
// before each step that raises a message box, and views() finds the browser windows that result.
// init() gives each test function and data row its own install, and cleanup() removes leftover
// browser windows before that install goes.
class tst_ShopLogin : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void refusals_data();
    void refusals();
    void noStaffOffersAnAdministrator();
    void opensAndRaisesTheApplication();
    void commandMenu();
    void mobileLinks();
    void cloudLoginOpensMonitorPage();
    void requiredLoginOnceAndItsCancel();

private:
    // Writes host and port to config.ini and runs one update(). Tests read shopLoggedIn and
    // inited() straight afterwards, so that single pass has to bring in the server's state.
    void poll(MainWindow &w, quint16 port)
    {
        m_install->writeConfig({{"briskohq/host", "127.0.0.1"}, {"briskohq/port", QString::number(port)}});
        w.update();
    }
    // A null key matches every browser window, while a given key must equal the object name
    // exactly. The test is isNull(), so an empty but non-null string finds only windows without a
    // name.
    static QList<QBrowserView *> views(const QString &key)
    {
        QList<QBrowserView *> found;
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            auto *view = qobject_cast<QBrowserView *>(widget);
            if (view && (key.isNull() || view->objectName() == key))
                found << view;
        }
        return found;
    }

    std::unique_ptr<TempInstall> m_install;
    // Registered once as the URL handler and shared by all tests, so init() has to empty its list
    // or the counts in mobileLinks() would include earlier links.
    UrlRecorder m_recorder;
};

namespace {
const QByteArray shopWithStaff = "[shop]\nname=Test Shop\ncode=S0001\ncustomerKind=1\n";
// Same shop plus one section, so only the missing staff sets the two apart.
const QByteArray shopWithoutStaff = shopWithStaff + "[staff]\nnone=1\n";
// The password holds '&', a space and '#', which would split or cut a URL query unless they are
// encoded.
const QByteArray uninitialisedShop = "[shop]\nname=New Shop\ncode=S0002\ninited=false\npassword=p&ss #1\n";

// Global because a Qt message handler is a plain function that gets no object to store into.
QStringList messages;
void recordMessage(QtMsgType, const QMessageLogContext &, const QString &text)
{
    messages << text;
}
} // namespace

void tst_ShopLogin::initTestCase()
{
    // Both schemes go to the recorder, so a clicked link never starts a real browser.
    for (const char *scheme : {"http", "https"})
        QDesktopServices::setUrlHandler(scheme, &m_recorder, "open");
}

void tst_ShopLogin::init()
{
    m_install = std::make_unique<TempInstall>();
    qputenv("BRISKO_SERVICE_DIR", m_install->path("services").toLocal8Bit());
    m_recorder.opened.clear();
}

// QtTest also runs this after a failed test, so a window left open by a failure can't be counted
// by the next test's views().
void tst_ShopLogin::cleanup()
{
    // A host window takes its own top-level windows (the splash screen) with it.
    QList<QPointer<QBrowserView>> opened;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (auto *view = qobject_cast<QBrowserView *>(widget))
            opened.append(view);
    }
    // Deleting one view may already have deleted another in the list. Its QPointer is then null,
    // and deleting null does nothing; raw pointers would dangle here.
    for (const QPointer<QBrowserView> &view : opened)
        delete view.data();
    qunsetenv("BRISKO_SERVICE_DIR");
    m_install.reset();
}

// Each row breaks one condition and leaves the other three good, so the text shows which check
// refused. A missing address gives the same text as a stopped service.
void tst_ShopLogin::refusals_data()
{
    QTest::addColumn<bool>("multi");
    QTest::addColumn<bool>("started");
    QTest::addColumn<QString>("ip");
    QTest::addColumn<bool>("loggedIn");
    QTest::addColumn<QString>("text");
    const QString several = "LAN detects multiple service side, turn off or remove unnecessary services side, then "
                            "try to open the application.";
    const QString notStarted = "Service not started, please start it .";
    const QString notLoggedIn = "The stores not logged in, you can not use this feature.";
    QTest::newRow("several servers, whatever the login") << true << true << "10.0.0.5" << true << several;
    QTest::newRow("stopped") << false << false << "10.0.0.5" << true << notStarted;
    QTest::newRow("no address") << false << true << "" << true << notStarted;
    QTest::newRow("shop not logged in") << false << true << "10.0.0.5" << false << notLoggedIn;
}

// Sets the state directly, without server or poll. The driver is armed first because the box is
// expected to have come and gone by the time click() returns.
void tst_ShopLogin::refusals()
{
    QFETCH(bool, multi);
    QFETCH(bool, started);
    QFETCH(QString, ip);
    QFETCH(bool, loggedIn);
    QFETCH(QString, text);
    MainWindow w;
    w.status()->setMultiServer(multi);
    w.status()->setStarted(started);
    w.status()->setIp(ip);
    w.shopLoggedIn = loggedIn;
    ModalDriver driver;
    driver.press("bt_yes");
    w.findChild<QPushButton *>("bt_100_200")->click();
    // Exactly one box: the first refusal ends the attempt.
    QCOMPARE(driver.seen().size(), 1);
    QCOMPARE(driver.seen().first().title, QString("Message"));
    QCOMPARE(driver.seen().first().text, text);
    QVERIFY(views("100_200").isEmpty());
}

// The shop is logged in, so the earlier refusals don't apply and the staff question is reached.
// "No" must leave no administrator dialog behind, "yes" must create one, and neither answer opens
// the application.
void tst_ShopLogin::noStaffOffersAnAdministrator()
{
    LanServerProcess server;
    QVERIFY(server.start("127.0.0.1", shopWithoutStaff));
    MainWindow w;
    poll(w, server.port());
    QVERIFY(w.shopLoggedIn);

    ModalDriver driver;
    driver.press("bt_no");
    w.openApplication("100_100");
    QCOMPARE(driver.seen().size(), 1);
    QCOMPARE(driver.seen().first().text, QString("Have not yet been added staff, first add an administrator"));
    QVERIFY(!w.findChild<QAddLocalAdmin *>());

    driver.press("bt_yes");
    w.openApplication("100_100");
    QTRY_VERIFY(w.findChild<QAddLocalAdmin *>());
    QVERIFY(views("100_100").isEmpty());
}

void tst_ShopLogin::opensAndRaisesTheApplication()
{
    LanServerProcess server;
    QVERIFY(server.start("127.0.0.1", shopWithStaff));
    // Starts from a larger simulated screen, so opening the cashier needs a real change from 1280
    // x 1024 to 1024 x 768. It must come before the click that opens the window.
    DisplayModeSimulator::reset(QSize(1280, 1024));
    MainWindow w;
    poll(w, server.port());
    w.findChild<QPushButton *>("bt_100_100")->click();
    const QList<QBrowserView *> opened = views("100_100");
    QCOMPARE(opened.size(), 1);
    QPointer<QBrowserView> view = opened.first();
    QVERIFY(view->isVisible());
    // The window exists as soon as click() returns, but its page loads asynchronously, hence the
    // wait on the server's log.
    QTRY_VERIFY_WITH_TIMEOUT(server.log().contains("GET /kvsoft/cash/main.html 200"), 15000);
    // The cashier wants a 1024 x 768 screen.
    const auto calls = DisplayModeSimulator::calls();
    QCOMPARE(calls.size(), 1);
    QCOMPARE(calls.first().kind, DisplayModeSimulator::Call::Change);
    QCOMPARE(calls.first().size, QSize(1024, 768));
    QCOMPARE(calls.first().result, DisplayMode::Successful);
    QCOMPARE(DisplayModeSimulator::current(), QSize(1024, 768));

    // A second click raises the open window: no second window, no second mode change.
    view->showMinimized();
    w.findChild<QPushButton *>("bt_100_100")->click();
    QCOMPARE(views("100_100"), QList<QBrowserView *>{view.data()});
    QVERIFY(!(view->windowState() & Qt::WindowMinimized));
    QCOMPARE(DisplayModeSimulator::calls().size(), 1);
    // Searched without the status code, so a second request would count whatever its answer.
    QCOMPARE(server.log().count("GET /kvsoft/cash/main.html"), 1);
}

void tst_ShopLogin::commandMenu()
{
    MainWindow w;
    ModalDriver driver;
    driver.press("bt_yes");
    w.findChild<QPushButton *>("bt_pop")->click();
    QCOMPARE(driver.seen().size(), 1);
    QCOMPARE(driver.seen().first().text, QString("The stores not logged in, you can not use this feature."));
    auto *menu = w.findChild<QCommandListWidget *>();
    QVERIFY(menu->isHidden());

    // Sets the flag in place of a server login. The menu found above was only hidden, and the same
    // widget is shown now.
    w.shopLoggedIn = true;
    w.findChild<QPushButton *>("bt_pop")->click();
    QVERIFY(!menu->isHidden());
    QCOMPARE(menu->geometry(), QRect(700, 100, 170, 170));
}

// Needs no server or login. The first two buttons must open one shared address and the last two
// another.
void tst_ShopLogin::mobileLinks()
{
    MainWindow w;
    for (const char *name : {"bt_300_100", "bt_300_101", "bt_300_500", "bt_300_501"})
        w.findChild<QPushButton *>(name)->click();
    QCOMPARE(m_recorder.opened.size(), 4);
    QCOMPARE(m_recorder.opened.at(0), m_recorder.opened.at(1));
    QCOMPARE(m_recorder.opened.at(2), m_recorder.opened.at(3));
    QVERIFY(m_recorder.opened.at(0) != m_recorder.opened.at(2));
    // A group the list lacks opens nothing.
    w.openUrlApplication("300_999");
    QCOMPARE(m_recorder.opened.size(), 4);
}

void tst_ShopLogin::cloudLoginOpensMonitorPage()
{
    LanServerProcess server;
    QVERIFY(server.start("127.0.0.1", uninitialisedShop));
    MainWindow w;
    poll(w, server.port());
    QVERIFY(!w.status()->inited());

    messages.clear();
    // Captures only what is logged during the login call, then puts the previous handler back.
    const QtMessageHandler previous = qInstallMessageHandler(recordMessage);
    w.cloud_login_finished("S0002", "p&ss #1");
    qInstallMessageHandler(previous);
    QList<QBrowserView *> monitor = views(QString());
    QCOMPARE(monitor.size(), 1);
    QPointer<QBrowserView> view = monitor.first();
    QVERIFY(view->isFullScreen());
    // Looks for the password both as typed and percent-encoded, where '&' becomes %26, since a
    // logged URL would carry the second form.
    for (const QString &line : qAsConst(messages))
        QVERIFY2(!line.contains("p&ss") && !line.contains("p%26ss"), qPrintable(line));

    // The page request carries the password as typed: the server marks the shop initialised,
    // and the next poll closes the window.
    QTRY_VERIFY_WITH_TIMEOUT(([&] {
        // Each retry polls again, because inited() only changes when the window asks the server.
        w.update();
        return w.status()->inited();
    }()), 20000);
    // Deleted or merely hidden both count as closed; the QPointer turns null on deletion.
    QTRY_VERIFY(!view || !view->isVisible());
}

void tst_ShopLogin::requiredLoginOnceAndItsCancel()
{
    LanServerProcess server;
    QVERIFY(server.start("127.0.0.1", shopWithStaff));
    // Written here rather than through poll(), which sets only host and port. Two updates follow
    // to show that the second doesn't open another login dialog.
    m_install->writeConfig({{"briskohq/host", "127.0.0.1"},
                            {"briskohq/port", QString::number(server.port())},
                            {"briskohq/require_login", 1}});
    MainWindow w;
    w.update();
    w.update();
    const QList<QCloudLogin *> logins = w.findChildren<QCloudLogin *>();
    QCOMPARE(logins.size(), 1);
    QCOMPARE(logins.first()->findChild<QLineEdit *>("line_edit_cloud_shop_code")->text(), QString("S0001"));
    QVERIFY(!w.isCanceled());
    logins.first()->findChild<QPushButton *>("bt_dialog_cancel")->click();
    QVERIFY(w.isCanceled());
    // A logged-in, initialised shop: the button opens nothing.
    w.findChild<QPushButton *>("bt_shop_login")->click();
    int shown = 0;
    // Counts visible dialogs, since the cancelled one may still exist as a hidden child.
    for (QCloudLogin *login : w.findChildren<QCloudLogin *>())
        shown += login->isHidden() ? 0 : 1;
    QCOMPARE(shown, 0);
}

QTEST_MAIN(tst_ShopLogin)
#include "tst_shoplogin.moc"
