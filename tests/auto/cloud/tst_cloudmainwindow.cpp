/*
 * Drives the client's window inside the test process and judges it by its child widgets, the
 * requests the relay recorded, the per-user store and the captured log lines. One install and one
 * server serve the whole run; init() clears the remembered login, the requests and the messages,
 * and cleanup() deletes host windows and lifts the replaced answers. A test sets up its routes,
 * stored login and check interval first, since constructing a window may already log in. The timed
 * session check is kept an hour away except where a test wants it to run.
 */
#include "cloudmainwindow.h"
#include "cloudserver.h"
#include "dataprotection.h"
#include "modaldriver.h"
#include "qbrowserview.h"
#include "qremoteservice.h"

#include <QApplication>
#include <QCheckBox>
#include <QCommandLinkButton>
#include <QDesktopServices>
#include <QLabel>
#include <QLineEdit>
#include <QMutex>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QStackedWidget>
#include <QTcpSocket>
#include <QTimer>
#include <QUrlQuery>
#include <QtTest>

namespace {

// Qt calls the message handler on whichever thread logs, so the list is guarded. The mutex is not
// recursive: a thread that logs while it holds the lock would wait for itself.
QMutex messagesMutex;
// The log lines since init() last emptied the list; tests search them for text that must or must
// not be logged.
QStringList messages;

// Keeps the text and prints nothing, so once initTestCase() has installed it, warnings such as the
// one in child() end up in the list and not in the test's output.
void recordMessage(QtMsgType, const QMessageLogContext &, const QString &text)
{
    QMutexLocker lock(&messagesMutex);
    messages.append(text);
}

// Looks the widget up by object name and type at any depth. T defaults to QWidget, which is enough
// for visibility, geometry and clicks; a wrong name and a wrong type both give null and a warning.
template<class T = QWidget>
T *child(QWidget &w, const char *name)
{
    T *found = w.findChild<T *>(QLatin1String(name));
    if (!found)
        qWarning("no child %s", name);
    return found;
}

QString errorText(QWidget &w)
{
    return child<QLabel>(w, "label_error_message")->text();
}

bool loggedIn(QWidget &w)
{
    // isHidden() tells whether the widget itself was hidden, so this also works for windows that
    // were never shown, where isVisible() would be false for every child. Both conditions must
    // hold, so a false result alone does not prove that the login panel is back.
    return child(w, "frame_login")->isHidden()
           && child<QStackedWidget>(w, "context_stacked_widget")->currentIndex() == 1;
}

// A missing key gives an invalid value, which reads as false or as empty text; hasStored() tells a
// missing key from an empty one.
QVariant stored(const QString &key)
{
    return PerUserSettings::value(QStringLiteral("briskohq/") + key);
}

bool hasStored(const QString &key)
{
    const auto settings = PerUserSettings::open();
    return settings->contains(QStringLiteral("briskohq/") + key);
}

// Writes the login a window finds at start-up. The password goes in as given, so a caller passes
// text that is already protected, or text that cannot be unprotected.
void remember(const QString &password)
{
    PerUserSettings::setValue(QStringLiteral("briskohq/selected"), true);
    PerUserSettings::setValue(QStringLiteral("briskohq/entity.name"), QLatin1String(CloudServer::ShopCode));
    PerUserSettings::setValue(QStringLiteral("briskohq/user.name"), QLatin1String(CloudServer::User));
    PerUserSettings::setValue(QStringLiteral("briskohq/user.password"), password);
}

// Fills the form and sends nothing; the test decides whether a click or a key starts the login.
void typeLogin(QWidget &w, const QString &shop, const QString &user, const QString &password, bool rememberMe)
{
    child<QLineEdit>(w, "edit_shop_name")->setText(shop);
    child<QLineEdit>(w, "edit_user_name")->setText(user);
    child<QLineEdit>(w, "edit_password")->setText(password);
    child<QCheckBox>(w, "checkbox_remember_me")->setChecked(rememberMe);
}

// Host windows are top-level windows and not children of the client's window, so they are gathered
// from the application. Hidden ones are counted too.
QList<QBrowserView *> hostWindows()
{
    QList<QBrowserView *> views;
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (auto *view = qobject_cast<QBrowserView *>(w))
            views.append(view);
    }
    return views;
}

} // namespace

// Records the links handed to the desktop's browser.
class LinkRecorder : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    // Has to be a slot, since QDesktopServices calls its handler by name.
    void open(const QUrl &url) { opened << url; }
};

// The cloud client's window against the stand-in LAN server: form, login cycle, session and
// status refreshes, moving, closing, the tiles and the link labels.
class tst_CloudMainWindow : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    // QtTest runs init() and cleanup() around each data row and not just once per test function,
    // so rows do not see each other's store or requests.
    void init();
    void cleanup();

    void formParents_data();
    void formParents();
    void stackingAndRegions();
    void hiddenForever();

    void fieldChecksSendNothing_data();
    void fieldChecksSendNothing();
    void rememberMe_data();
    void rememberMe();
    void undecryptablePasswordIsMissing();
    void unprotectablePasswordIsNotStored();
    void logoutButton();
    void returnWithWrongPasswordKeepsServerReason();
    void serverReasonGoneAfterLogin();
    void refusedLoginStaysOnLoginPanel_data();
    void refusedLoginStaysOnLoginPanel();

    void sessionFailuresInARow();
    void timerLogsOutAfterFourFailures();
    void helpLinkKeepsTheSession();
    void statusLabelsFromReplies();
    void statusFailureEmptiesLabelsWithoutLogout();
    void heldStatusReplyIsNotNested();
    void fitText_data();
    void fitText();

    void drag_data();
    void drag();
    void closeConfirmation_data();
    void closeConfirmation();
    void tiles_data();
    void tiles();
    void adminTilesShareOneWindow();
    void reportTileTwiceOneWindow();
    void tileCarriesShopCode_data();
    void tileCarriesShopCode();
    void deauthorizationReachesSessionServer();
    void linkLabels();
    void dialogOpenerWaits_data();
    void dialogOpenerWaits();

private:
    // Kept out of the private slots, because QtTest would run it as a test there.
    void loginWindow(CloudMainWindow &w);

    // Declared before the server, so it is destroyed after it: the server holds a reference to the
    // install.
    std::unique_ptr<TempInstall> m_install;
    std::unique_ptr<CloudServer> m_server;
};

void tst_CloudMainWindow::initTestCase()
{
    // One install for the whole run: Qt settles the per-user folder once per process.
    m_install = std::make_unique<TempInstall>();
    QVERIFY(m_install->isValid());
    // An hour keeps the timer out of the way; tests that need session checks call
    // updateSessionTimeout() themselves or set a short interval just before they construct their
    // window.
    qputenv("BRISKO_SESSION_CHECK_MS", "3600000");
    m_server = std::make_unique<CloudServer>(*m_install);
    QVERIFY(m_server->start());
    qInstallMessageHandler(recordMessage);
}

void tst_CloudMainWindow::init()
{
    // Removes the remembered login alone. The server address that start() wrote under the same
    // prefix has to stay, or the next window would not find the relay.
    const auto settings = PerUserSettings::open();
    for (const char *key : {"selected", "entity.name", "user.name", "user.password"})
        settings->remove(QStringLiteral("briskohq/") + QLatin1String(key));
    settings->sync();
    m_server->relay.clearRequests();
    QMutexLocker lock(&messagesMutex);
    messages.clear();
}

void tst_CloudMainWindow::cleanup()
{
    // Nothing in a test owns the host windows; one left over would be counted by the next test's
    // hostWindows().
    qDeleteAll(hostWindows());
    QTRY_VERIFY(hostWindows().isEmpty());
    // Later tests must not see this one's overrides of the stand-in's answers.
    for (const char *path : {"/tabo4/session-valid", "/session-valid"})
        m_server->relay.route("GET", QLatin1String(path), HttpStandIn::Handler());
    // Routes are set per method and path. A test that replaces the answer of a further path has to
    // add it to one of these two lists, or the override lives on into later tests.
    for (const char *path : {"/cluster/cloud-status", "/tabo4/admin/login!queryShop.action", "/tabo4/admin/login.action",
                             "/cluster/entity-route"})
        m_server->relay.route("POST", QLatin1String(path), HttpStandIn::Handler());
}

// Logs in without remembering, so the store stays as it was. The result is checked right after the
// click, without a wait, because the click returns when the login is over. A failed check leaves
// this helper only; the calling test goes on.
void tst_CloudMainWindow::loginWindow(CloudMainWindow &w)
{
    typeLogin(w, QLatin1String(CloudServer::ShopCode), QLatin1String(CloudServer::User),
              QString::fromUtf8(CloudServer::Password), false);
    QTest::mouseClick(child(w, "bt_login"), Qt::LeftButton);
    QVERIFY2(loggedIn(w), qPrintable(errorText(w)));
}

void tst_CloudMainWindow::formParents_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("className");
    QTest::addColumn<QString>("parentName");
    // Each row holds the object's name, its class as the form designer calls it, and the name of
    // its parent.
    const QList<QStringList> rows = {
        {"centralWidget", "QWidget", "CloudMainWindow"},
        {"frame_top", "QFrame", "centralWidget"},
        {"context_stacked_widget", "QStackedWidget", "centralWidget"},
        {"frame_login", "QFrame", "centralWidget"},
        {"frame_pop_menu", "QFrame", "centralWidget"},
        {"bt_settings", "QPushButton", "frame_system_command"},
        {"bt_change_language", "QPushButton", "frame_system_command"},
        {"bt_system_close", "QPushButton", "frame_system_command"},
        {"label_user_name", "QLabel", "frame_user_info"},
        {"line_seperator", "Line", "frame_user_info"},
        {"bt_logout", "QPushButton", "frame_user_info"},
        {"frame_login_content", "QFrame", "frame_login"},
        {"edit_password", "QLineEdit", "frame_11"},
        {"checkbox_remember_me", "QCheckBox", "frame_12"},
        {"label_gorgot_password", "QLabel", "frame_12"},
        {"bt_login", "QPushButton", "frame_login_buttons"},
        {"cmd_revoke_device_right", "QCommandLinkButton", "frame_2"},
        {"cmd_change_info", "QCommandLinkButton", "frame_6"},
        {"line_3", "Line", "frame_pop_menu"},
        {"page", "QWidget", "context_stacked_widget"},
        {"frame_content_left", "QFrame", "page_1"},
        {"bt_more_info", "QPushButton", "frame_shop_info"},
        {"space_progress_bar", "QProgressBar", "frame_7"},
        {"label_capacity_status", "QLabel", "frame_7"},
        {"content_right_stacked_widget", "QStackedWidget", "frame_content_right"},
        {"bt_application_1", "QPushButton", "frame_22"},
        {"label_2", "QLabel", "frame_17"},
        {"bt_application_5", "QPushButton", "frame_26"},
        {"bt_application_2", "QPushButton", "frame_23"},
        {"frame_35", "QFrame", "frame_15"},
        {"bt_application_10", "QPushButton", "frame_30"},
        {"bt_back_01", "QPushButton", "frame_android_title"},
        {"label_android_download_50", "QLabel", "frame_android_row_5"},
        {"label_appale_download_21", "QLabel", "frame_apple_row_2"},
    };
    for (const QStringList &row : rows)
        QTest::newRow(qPrintable(row.at(0))) << row.at(0) << row.at(1) << row.at(2);
}

void tst_CloudMainWindow::formParents()
{
    QFETCH(QString, name);
    QFETCH(QString, className);
    QFETCH(QString, parentName);
    CloudMainWindow w;
    // findChild() searches below the window and does not return the window itself, so its own name
    // is handled apart.
    QObject *object = name == w.objectName() ? &w : w.findChild<QObject *>(name);
    QVERIFY(object);
    // "Line" is the designer's name for a separator, which is built as a plain QFrame; line_3, for
    // one, is therefore expected to report QFrame.
    QCOMPARE(QString::fromLatin1(object->metaObject()->className()), className == "Line" ? QString("QFrame") : className);
    QVERIFY(object->parent());
    // Stacked widget pages hang below its internal layout widget.
    QObject *parent = object->parent();
    if (parent->objectName().isEmpty())
        parent = parent->parent();
    QCOMPARE(parent->objectName(), parentName);
}

void tst_CloudMainWindow::stackingAndRegions()
{
    CloudMainWindow w;
    QCOMPARE(w.objectName(), QString("CloudMainWindow"));
    QCOMPARE(w.size(), QSize(800, 600));
    QWidget *central = child(w, "centralWidget");
    // Sibling widgets are kept in stacking order, the lowest first. Layouts are children as well,
    // hence the filter.
    QStringList order;
    for (QObject *o : central->children()) {
        if (o->isWidgetType())
            order << o->objectName();
    }
    // The login panel covers y 60 to 419 and so overlaps both the top frame, which ends at 88, and
    // the pages, which begin there. It has to come after them to be painted above, and the menu
    // has to come last.
    QCOMPARE(order, QStringList({"frame_top", "context_stacked_widget", "frame_login", "frame_pop_menu"}));
    QCOMPARE(child(w, "frame_top")->geometry(), QRect(1, 1, 800, 88));
    QCOMPARE(child(w, "frame_login")->geometry(), QRect(465, 60, 300, 360));
    QCOMPARE(child(w, "context_stacked_widget")->geometry(), QRect(1, 88, 800, 512));
    QCOMPARE(child(w, "frame_login_buttons")->height(), 50);
    QCOMPARE(child<QStackedWidget>(w, "content_right_stacked_widget")->currentIndex(), 0);
    // The tile whose caption is hidden lies below its row's other tiles.
    QWidget *row = child(w, "frame_14");
    QWidget *lowest = nullptr;
    // The first widget among the children is the lowest of the row, so the search stops there.
    for (QObject *o : row->children()) {
        if (o->isWidgetType()) {
            lowest = static_cast<QWidget *>(o);
            break;
        }
    }
    QCOMPARE(lowest->objectName(), QString("frame_18"));
}

void tst_CloudMainWindow::hiddenForever()
{
    CloudMainWindow w;
    w.show();
    // These stay hidden before and after a login. The menu is in the list because it is opened on
    // demand and a login must not open it.
    const QStringList hidden = {"bt_change_language", "bt_register", "label_gorgot_password",
                                "frame_login_buttons_label_line", "space_progress_bar", "cmd_change_info",
                                "cmd_change_password", "line_3", "frame_27", "frame_35", "label_3", "frame_pop_menu"};
    for (const QString &name : hidden)
        QVERIFY2(w.findChild<QWidget *>(name)->isHidden(), qPrintable(name));
    // These five change sides: hidden while logged out, shown once the login has succeeded.
    for (const char *name : {"bt_change_password", "bt_logout", "bt_settings", "label_user_name", "label_user_image"})
        QVERIFY2(child(w, name)->isHidden(), name);

    loginWindow(w);
    for (const QString &name : hidden)
        QVERIFY2(w.findChild<QWidget *>(name)->isHidden(), qPrintable(name));
    for (const char *name : {"bt_change_password", "bt_logout", "bt_settings", "label_user_name", "label_user_image"})
        QVERIFY2(!child(w, name)->isHidden(), name);
    QCOMPARE(child<QLabel>(w, "label_user_name")->text(), QString(CloudServer::User));
}

void tst_CloudMainWindow::fieldChecksSendNothing_data()
{
    QTest::addColumn<QString>("shop");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("message");
    // The fields are checked in the order shop, user, password and the first empty one decides:
    // with all three empty the message is about the shop, with the shop filled in it is about the
    // user.
    QTest::newRow("all empty") << "" << "" << "" << "Shop name must not null!";
    QTest::newRow("only the shop") << "S0001" << "" << "" << "User name must not null!";
    QTest::newRow("no password") << "S0001" << "boss" << "" << "Password must not null!";
    QTest::newRow("no shop") << "" << "boss" << "pw" << "Shop name must not null!";
}

void tst_CloudMainWindow::fieldChecksSendNothing()
{
    QFETCH(QString, shop);
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(QString, message);
    CloudMainWindow w;
    // Remembering is ticked on purpose: a try that fails the field check must not reach the store
    // either.
    typeLogin(w, shop, user, password, true);
    QTest::mouseClick(child(w, "bt_login"), Qt::LeftButton);
    QCOMPARE(errorText(w), message);
    // The route lookup is a request of its own, so it is counted as well as the login itself.
    QCOMPARE(m_server->relay.count("/cluster/entity-route"), 0);
    QCOMPARE(m_server->relay.count("/tabo4/admin/login.action"), 0);
    QVERIFY(!stored("selected").toBool());
}

void tst_CloudMainWindow::rememberMe_data()
{
    QTest::addColumn<bool>("rememberMe");
    QTest::addColumn<bool>("rightPassword");
    QTest::newRow("remembered, logged in") << true << true;
    QTest::newRow("remembered, refused") << true << false;
    QTest::newRow("not remembered, logged in") << false << true;
    QTest::newRow("not remembered, refused") << false << false;
}

void tst_CloudMainWindow::rememberMe()
{
    QFETCH(bool, rememberMe);
    QFETCH(bool, rightPassword);
    const QString password = rightPassword ? QString::fromUtf8(CloudServer::Password) : QStringLiteral("wr0ng pw");
    {
        // The inner scope ends the first window before the next is made, as if the program had
        // been closed and started again.
        CloudMainWindow w;
        typeLogin(w, CloudServer::ShopCode, CloudServer::User, password, rememberMe);
        QTest::mouseClick(child(w, "bt_login"), Qt::LeftButton);
        QCOMPARE(loggedIn(w), rightPassword);
        // The password field is emptied after a refusal as well as after a login.
        QCOMPARE(child<QLineEdit>(w, "edit_password")->text(), QString());
        QCOMPARE(stored("selected").toBool(), rememberMe);
        QCOMPARE(hasStored("entity.name"), rememberMe);
        QCOMPARE(hasStored("user.name"), rememberMe);
        // The password is kept only if the server accepted it, whereas shop and user are kept
        // whenever remembering is ticked. For "remembered, refused" the store holds both names and
        // no password.
        QCOMPARE(hasStored("user.password"), rememberMe && rightPassword);
        if (rememberMe) {
            QCOMPARE(stored("entity.name").toString(), QString(CloudServer::ShopCode));
            QCOMPARE(stored("user.name").toString(), QString(CloudServer::User));
        }
        if (hasStored("user.password")) {
            const QString text = stored("user.password").toString();
            // The stored text must not show the password, and must give back exactly that password
            // when it is unprotected.
            QVERIFY(!text.contains(password));
            QByteArray plain;
            QVERIFY(DataProtection::unprotect(text, &plain));
            QCOMPARE(QString::fromUtf8(plain), password);
        }
    }
    // Forgets the first window's requests, so the login count below belongs to the second window
    // alone.
    m_server->relay.clearRequests();
    CloudMainWindow next;
    // The second window logs in during its construction, provided that a password was stored.
    QCOMPARE(loggedIn(next), rememberMe && rightPassword);
    QCOMPARE(m_server->relay.count("/tabo4/admin/login.action"), rememberMe && rightPassword ? 1 : 0);
    if (rememberMe) {
        QCOMPARE(child<QLineEdit>(next, "edit_shop_name")->text(), QString(CloudServer::ShopCode));
        QVERIFY(child<QCheckBox>(next, "checkbox_remember_me")->isChecked());
    }
    // A remembered login without a password runs into the field check at start-up. With nothing
    // remembered no login is tried, so no message appears.
    QCOMPARE(errorText(next), rememberMe && !rightPassword ? QString("Password must not null!") : QString());

    // Neither the password nor its protected form reaches a log line.
    const QString protectedText = stored("user.password").toString();
    // The lock is declared after the window and thus released before the window is destroyed; a
    // line logged during destruction would otherwise wait for this thread's own lock.
    QMutexLocker lock(&messagesMutex);
    for (const QString &line : qAsConst(messages)) {
        QVERIFY2(!line.contains(password), qPrintable(line));
        // Any line contains the empty string, so without the first condition the check would fail
        // whenever no password was stored.
        QVERIFY2(protectedText.isEmpty() || !line.contains(protectedText), qPrintable(line));
    }
}

void tst_CloudMainWindow::undecryptablePasswordIsMissing()
{
    // Text that cannot be unprotected counts as no password at all: the names are still filled in,
    // the field check reports the password and no login is sent.
    remember(QStringLiteral("AQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRob"));
    CloudMainWindow w;
    QVERIFY(!loggedIn(w));
    QCOMPARE(errorText(w), QString("Password must not null!"));
    QCOMPARE(child<QLineEdit>(w, "edit_user_name")->text(), QString(CloudServer::User));
    QCOMPARE(m_server->relay.count("/tabo4/admin/login.action"), 0);
}

void tst_CloudMainWindow::unprotectablePasswordIsNotStored()
{
    // The key's folder cannot be made: protection fails.
    const QString folder = QFileInfo(DataProtection::keyFile()).absolutePath();
    QVERIFY(QDir(folder).removeRecursively());
    // A plain file now takes the folder's name, so neither the folder nor a key inside it can be
    // created.
    QFile blocker(folder);
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    {
        CloudMainWindow w;
        typeLogin(w, CloudServer::ShopCode, CloudServer::User, QString::fromUtf8(CloudServer::Password), true);
        QTest::mouseClick(child(w, "bt_login"), Qt::LeftButton);
        // The login itself must succeed; protection is needed for storing the password and not for
        // sending it.
        QVERIFY(loggedIn(w));
    }
    // Taken away again, because later tests call protect() and need the folder.
    QVERIFY(QFile::remove(folder));
    QVERIFY(stored("selected").toBool());
    QCOMPARE(stored("user.name").toString(), QString(CloudServer::User));
    QVERIFY(!hasStored("user.password"));
    QMutexLocker lock(&messagesMutex);
    // The failure is logged exactly once, while the rest of the login is remembered as usual.
    QVERIFY(messages.filter("could not be protected").size() == 1);
}

void tst_CloudMainWindow::logoutButton()
{
    // With a protected password in the store the window is already logged in when its constructor
    // returns, so the test needs no typing.
    remember(DataProtection::protect(CloudServer::Password));
    CloudMainWindow w;
    QVERIFY(loggedIn(w));
    QTest::mouseClick(child(w, "bt_logout"), Qt::LeftButton);
    QVERIFY(!loggedIn(w));
    // Checked on its own, since loggedIn() would also be false if just the page had changed.
    QVERIFY(!child(w, "frame_login")->isHidden());
    QCOMPARE(child<QLineEdit>(w, "edit_shop_name")->text(), QString(CloudServer::ShopCode));
    QCOMPARE(child<QLineEdit>(w, "edit_user_name")->text(), QString(CloudServer::User));
    QCOMPARE(child<QLineEdit>(w, "edit_password")->text(), QString());
    QCOMPARE(errorText(w), QString("Password must not null!"));
    // Logging out drops the stored password but keeps the shop, the user and the tick, so a
    // restart fills in the form without logging in.
    QVERIFY(!hasStored("user.password"));
    QVERIFY(stored("selected").toBool());
}

void tst_CloudMainWindow::returnWithWrongPasswordKeepsServerReason()
{
    CloudMainWindow w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    typeLogin(w, CloudServer::ShopCode, CloudServer::User, QStringLiteral("wr0ng"), false);
    auto *password = child<QLineEdit>(w, "edit_password");
    password->setFocus();
    QTest::keyClick(password, Qt::Key_Return);
    // Return in the password field has to send the login once, not a second time through the
    // button.
    QCOMPARE(m_server->relay.count("/tabo4/admin/login.action"), 1);
    // The password field is empty by now, yet the server's reason has to stay and not give way to
    // the message about a missing password.
    QCOMPARE(errorText(w), QString("Wrong user name or password"));
    QCOMPARE(password->text(), QString());
    QVERIFY(!loggedIn(w));
}

// The server's reason for a refused login belongs to that try: after a login and a logout the
// panel does not show it again.
void tst_CloudMainWindow::serverReasonGoneAfterLogin()
{
    CloudMainWindow w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    typeLogin(w, CloudServer::ShopCode, CloudServer::User, QStringLiteral("wr0ng"), false);
    QTest::mouseClick(child(w, "bt_login"), Qt::LeftButton);
    QCOMPARE(errorText(w), QString("Wrong user name or password"));
    loginWindow(w);
    QCOMPARE(errorText(w), QString());
    QTest::mouseClick(child(w, "bt_logout"), Qt::LeftButton);
    QVERIFY(!loggedIn(w));
    // A resize makes the window lay itself out and repaint; the old reason must not come back with
    // that.
    w.resize(w.size() + QSize(1, 1));
    QCoreApplication::processEvents();
    QCOMPARE(errorText(w), QString());
}

void tst_CloudMainWindow::refusedLoginStaysOnLoginPanel_data()
{
    QTest::addColumn<QString>("path");   // the request that fails
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("how");    // "" whole, "reset", "short" (closed early), "late" (past the wait)
    QTest::addColumn<QString>("shown");
    const QString login = QStringLiteral("/tabo4/admin/login.action");
    const QString route = QStringLiteral("/cluster/entity-route");
    const QString refused = QStringLiteral("The server refused the request.");
    const QString unreadable = QStringLiteral("The server's reply is invalid.");
    const QString broke = QStringLiteral("The connection to the server broke off.");
    // Whole and with status 200, a login.
    const QByteArray yes = R"({"success":true,"user":{"username":"boss"},"shop":{"name":"Cloud Noodles","entityId":"E1"}})";
    QTest::newRow("success false") << login << 200 << QByteArray(R"({"success":false})") << "" << refused;
    QTest::newRow("success false as text") << login << 200 << QByteArray(R"({"success":"false"})") << "" << refused;
    // "success" need not be a boolean: the text "false", 0, "no", an empty list and an empty
    // object all count as a refusal, even with a user in the reply.
    QTest::newRow("success 0") << login << 200 << QByteArray(R"({"success":0,"user":{"username":"boss"}})") << ""
                               << refused;
    QTest::newRow("success false with a reason") << login << 200
                                                 << QByteArray(R"({"success":false,"message":"Account locked"})")
                                                 << "" << "Account locked";
    QTest::newRow("success no") << login << 200 << QByteArray(R"({"success":"no","user":{"username":"boss"}})") << ""
                                << refused;
    QTest::newRow("success empty list") << login << 200 << QByteArray(R"({"success":[],"user":{"username":"boss"}})")
                                        << "" << refused;
    QTest::newRow("success empty object") << login << 200
                                          << QByteArray(R"({"success":{},"user":{"username":"boss"}})") << ""
                                          << refused;
    // Without "success" an error field also means refusal. Its text is not shown, because only
    // "message" is taken as the server's reason.
    QTest::newRow("only an error field") << login << 200 << QByteArray(R"({"error":"database down","status":500})")
                                         << "" << refused;
    // A reply that claims success but names no user is no login: it is reported as invalid and not
    // as refused.
    QTest::newRow("no user") << login << 200 << QByteArray(R"({"success":true,"shop":{"name":"x","entityId":"E1"}})")
                             << "" << unreadable;
    QTest::newRow("a user without a name") << login << 200 << QByteArray(R"({"success":true,"user":{"username":""}})")
                                           << "" << unreadable;
    QTest::newRow("empty object") << login << 200 << QByteArray("{}") << "" << unreadable;
    QTest::newRow("null") << login << 200 << QByteArray("null") << "" << unreadable;
    QTest::newRow("empty list") << login << 200 << QByteArray("[]") << "" << unreadable;
    QTest::newRow("number") << login << 200 << QByteArray("42") << "" << unreadable;
    QTest::newRow("text") << login << 200 << QByteArray(R"("welcome")") << "" << unreadable;
    // The same empty object is called invalid with status 200; with 500 the status is the better
    // explanation and is shown instead.
    QTest::newRow("500 empty object") << login << 500 << QByteArray("{}") << ""
                                      << "The server answered with an error (HTTP 500).";
    QTest::newRow("500 saying success") << login << 500 << yes << "" << "The server answered with an error (HTTP 500).";
    // A message from the server goes before the text about the HTTP status.
    QTest::newRow("502 with a message") << login << 502 << QByteArray(R"({"message":"Gateway down"})") << ""
                                        << "Gateway down";
    QTest::newRow("404 saying success") << login << 404 << yes << "" << "The server answered with an error (HTTP 404).";
    // Of the 1002 announced bytes only the "{}" arrives. That is valid JSON by itself, so the
    // message shows whether the client noticed the broken transfer or merely parsed what it had.
    QTest::newRow("reset after an empty object of 1002 bytes announced")
        << login << 200 << "{}" + QByteArray(1000, ' ') << "reset" << broke;
    QTest::newRow("shorter than announced") << login << 200 << yes + QByteArray(1000, ' ') << "short" << broke;
    QTest::newRow("no answer") << login << 200 << yes << "late" << "No answer from the server.";
    // The reply carries a usable-looking address, which must be ignored because of the status.
    QTest::newRow("route lookup: 503 with a root") << route << 503
                                                   << QByteArray(R"({"root":"http://127.0.0.1:1/tabo4/"})") << ""
                                                   << "The server answered with an error (HTTP 503).";
    QTest::newRow("route lookup: reset") << route << 200 << QByteArray(R"({"root":"http://127.0.0.1:1/tabo4/"})")
                                                                + QByteArray(1000, ' ')
                                         << "reset" << broke;
    QTest::newRow("route lookup: no root, with a message") << route << 200
                                                           << QByteArray(R"({"message":"Unknown shop"})") << ""
                                                           << "Unknown shop";
    QTest::newRow("route lookup: no root") << route << 200 << QByteArray("{}") << "" << unreadable;
}

// The remembered login at start-up, refused by the server in any shape or failed on the way:
// the panel stays, the server's reason or ours is shown, the password is forgotten and
// nothing polls.
void tst_CloudMainWindow::refusedLoginStaysOnLoginPanel()
{
    QFETCH(QString, path);
    QFETCH(int, status);
    QFETCH(QByteArray, reply);
    QFETCH(QString, how);
    QFETCH(QString, shown);
    HttpStandIn::Response answer;
    answer.status = status;
    answer.body = reply;
    if (how == "reset" || how == "short") {
        // Sends 2 bytes where the reply starts with an empty object, and 16 otherwise. For the
        // full login reply those 16 are {"success":true, which already says success but is not
        // complete.
        answer.partialBytes = reply.startsWith("{}") ? 2 : 16;
        answer.resetAfterPartial = how == "reset";
        answer.closeAfterPartial = how == "short";
    } else if (how == "late") {
        // The answer is held for 12 s, longer than the client waits for it.
        answer.delayMs = 12000;
    }
    m_server->relay.route("POST", path, answer);
    remember(DataProtection::protect(CloudServer::Password));
    // The interval has to be set before the constructor runs; it is put back right afterwards so
    // that windows made later get the long one.
    qputenv("BRISKO_SESSION_CHECK_MS", "50");
    // The constructor tries the remembered login and returns when the outcome is known, so the
    // checks below need no wait.
    CloudMainWindow w;
    qputenv("BRISKO_SESSION_CHECK_MS", "3600000");
    // A reset may drop what had come before the client read it: the network layer then sends
    // the request once more.
    const int sent = m_server->relay.count(path);
    QVERIFY2(sent == 1 || (how == "reset" && sent == 2), qPrintable(QString::number(sent)));
    QVERIFY(!loggedIn(w));
    QVERIFY(!child(w, "frame_login")->isHidden());
    QCOMPARE(child<QStackedWidget>(w, "context_stacked_widget")->currentIndex(), 0);
    for (const char *name : {"bt_change_password", "bt_logout", "bt_settings", "label_user_name", "label_user_image"})
        QVERIFY2(child(w, name)->isHidden(), name);
    QCOMPARE(errorText(w), shown);
    QCOMPARE(child<QLineEdit>(w, "edit_password")->text(), QString());
    // The password is forgotten after a failure of the connection too, not just after a refusal,
    // while the tick and the user's name remain.
    QVERIFY(!hasStored("user.password"));
    QVERIFY(stored("selected").toBool());
    QCOMPARE(stored("user.name").toString(), QString(CloudServer::User));
    // Neither the session check (every 50 ms here) nor the state refresh runs.
    QTest::qWait(300);
    // In 300 ms a running check would have come up about six times at this interval, so a count of
    // zero shows that the timer is not acting.
    QCOMPARE(m_server->relay.count("/tabo4/session-valid"), 0);
    QCOMPARE(m_server->relay.count("/cluster/cloud-status"), 0);

    // The next start has no password to try.
    m_server->relay.clearRequests();
    CloudMainWindow next;
    QVERIFY(!loggedIn(next));
    QCOMPARE(m_server->relay.count("/tabo4/admin/login.action"), 0);
    QCOMPARE(errorText(next), QString("Password must not null!"));
}

void tst_CloudMainWindow::sessionFailuresInARow()
{
    QList<bool> answers;
    // Each check takes the next answer off the list, and an empty list answers with a failure. The
    // handler refers to the local list; the window is declared later and so is gone before the
    // list is, and cleanup() lifts the route.
    m_server->relay.route("GET", "/tabo4/session-valid", [&answers](const HttpStandIn::Request &) {
        HttpStandIn::Response r;
        r.body = answers.isEmpty() || !answers.takeFirst() ? "{\"success\":false}" : "{\"success\":true}";
        return r;
    });
    CloudMainWindow w;
    loginWindow(w);
    // Three failures, then a success that sets the count back to zero, then three more: six
    // failures in all, but never four in a row, so the window stays logged in.
    answers = {false, false, false, true, false, false, false};
    for (int i = 0; i < 7; ++i)
        w.updateSessionTimeout();
    // Exactly seven also shows that the login sent no session check of its own.
    QCOMPARE(m_server->relay.count("/tabo4/session-valid"), 7);
    QVERIFY(loggedIn(w));
    // The fourth failure since the last success, and the one that logs out.
    answers = {false};
    w.updateSessionTimeout();
    QVERIFY(!loggedIn(w));
}

void tst_CloudMainWindow::timerLogsOutAfterFourFailures()
{
    m_server->relay.route("GET", "/tabo4/session-valid", HttpStandIn::answer(200, "{\"success\":false}"));
    // Short enough for four checks to pass quickly; the window is constructed with it and the long
    // interval is restored at once.
    qputenv("BRISKO_SESSION_CHECK_MS", "150");
    CloudMainWindow w;
    qputenv("BRISKO_SESSION_CHECK_MS", "3600000");
    loginWindow(w);
    QTRY_VERIFY_WITH_TIMEOUT(!loggedIn(w), 20000);
    // Logout comes with the fourth failure, so no fifth check may have been sent.
    QCOMPARE(m_server->relay.count("/tabo4/session-valid"), 4);
    // Logged out, the timer runs on unconnected: later ticks send nothing.
    QTest::qWait(1000);
    QCOMPARE(m_server->relay.count("/tabo4/session-valid"), 4);
}

// A page's help link makes the process ask for the server's local root (scheme, host and
// port): the session checks that follow still reach the server.
void tst_CloudMainWindow::helpLinkKeepsTheSession()
{
    // After the help link the checks go to the server's root, without the /tabo4 part, so that
    // path needs an answer too.
    m_server->relay.route("GET", "/session-valid", HttpStandIn::answer(200, "{\"success\":true}"));
    LinkRecorder browser;
    QDesktopServices::setUrlHandler("http", &browser, "open");
    // Runs on every way out of the test and before the recorder is destroyed, so that no link is
    // handed to an object that is gone.
    const auto unset = qScopeGuard([] { QDesktopServices::unsetUrlHandler("http"); });
    CloudMainWindow w;
    w.show();
    loginWindow(w);
    QTest::mouseClick(w.findChild<QPushButton *>("bt_application_1"), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(m_server->relay.count("/tabo4/main.html"), 1, 15000);
    const QUrlQuery query(m_server->relay.requests("/tabo4/main.html").first().query);
    QTcpSocket page;
    // The host window's address tells the page which local port to call back on. The test takes
    // the page's part, connects there and sends the help link itself.
    page.connectToHost(QHostAddress::LocalHost, quint16(query.queryItemValue("localPort").toUInt()));
    QVERIFY(page.waitForConnected(5000));
    page.write("99|/help.html");
    // The path from the page is joined to the server's root and not to /tabo4/, and the link is
    // opened once.
    QTRY_COMPARE_WITH_TIMEOUT(browser.opened, QList<QUrl>{QUrl(m_server->relay.baseUrl() + "/help.html")}, 10000);
    // Four checks, because four failures in a row would log the window out; all of them have to
    // arrive at the root path and succeed.
    for (int i = 0; i < 4; ++i)
        w.updateSessionTimeout();
    QCOMPARE(m_server->relay.count("/session-valid"), 4);
    QVERIFY(loggedIn(w));
}

void tst_CloudMainWindow::statusLabelsFromReplies()
{
    CloudMainWindow w;
    loginWindow(w);
    QCOMPARE(child<QLabel>(w, "label_capacity_status")->text(), QString("normal"));
    QCOMPARE(child<QLabel>(w, "label_capacity_status")->toolTip(), QString("normal"));
    QCOMPARE(child<QLabel>(w, "label_shop_name")->toolTip(), QString(CloudServer::ShopName));
    auto *shopName = child<QLabel>(w, "label_shop_name");
    // The label shows the name cut to its width, whereas the tool tip keeps it whole. The expected
    // text is computed with the label's own font and width, so the check does not depend on the
    // fonts installed.
    QCOMPARE(shopName->text(), CloudMainWindow::fitText(shopName->fontMetrics(), CloudServer::ShopName, shopName->width()));
    // Plain text makes the label show any markup in a shop's name as it was typed.
    QCOMPARE(shopName->textFormat(), Qt::PlainText);
    // One login leads to one status request, with no second one from a timer in between.
    QCOMPARE(m_server->relay.requests("/cluster/cloud-status").size(), 1);
    QCOMPARE(m_server->relay.requests("/cluster/cloud-status").first().body, QByteArray("shopId=1"));
}

void tst_CloudMainWindow::statusFailureEmptiesLabelsWithoutLogout()
{
    // The two status requests fail in different ways: one with an error status, the other with a
    // reply that holds nothing. Both labels must end up empty.
    m_server->relay.route("POST", "/cluster/cloud-status", HttpStandIn::answer(500, "{}"));
    m_server->relay.route("POST", "/tabo4/admin/login!queryShop.action", HttpStandIn::answer(200, "null"));
    CloudMainWindow w;
    loginWindow(w);
    QCOMPARE(child<QLabel>(w, "label_capacity_status")->text(), QString());
    QCOMPARE(child<QLabel>(w, "label_shop_name")->text(), QString());
    QCOMPARE(child<QLabel>(w, "label_shop_name")->toolTip(), QString());
    // A failed status refresh is not a failed session check and does not count towards the logout.
    QVERIFY(loggedIn(w));
}

void tst_CloudMainWindow::heldStatusReplyIsNotNested()
{
    CloudMainWindow w;
    loginWindow(w);
    m_server->relay.clearRequests();
    // Set up after the login, whose own refresh must not be slowed down, and with the requests
    // cleared so that one refresh is counted.
    HttpStandIn::Response slow = HttpStandIn::answer(200, "null");
    slow.delayMs = 1500;
    m_server->relay.route("POST", "/tabo4/admin/login!queryShop.action", slow);
    m_server->relay.route("POST", "/cluster/cloud-status", slow);
    // Due again while the first refresh waits: skipped.
    QTimer::singleShot(300, &w, &CloudMainWindow::updateCloudStatus);
    QTimer::singleShot(600, &w, &CloudMainWindow::updateCloudStatus);
    QElapsedTimer clock;
    clock.start();
    // Waits for its replies while events go on being handled, so both timers above fire inside
    // this call.
    w.updateCloudStatus();
    // Proves that the call really waited; had it returned at once, the timers would not yet have
    // fired and the count of one would say nothing.
    QVERIFY(clock.elapsed() >= 1500);
    QCOMPARE(m_server->relay.count("/cluster/cloud-status"), 1);
}

void tst_CloudMainWindow::fitText_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("extra");
    // "extra" is added to the name's own width in pixels. With 0 the name just fits but has no
    // room for the dots; -1000 ends at width 0.
    QTest::newRow("fits with room") << "Cloud Noodles" << 100;
    QTest::newRow("fits only without the dots") << "Cloud Noodles" << 0;
    QTest::newRow("much too long") << "A very long name of a shop in the old town" << -150;
    QTest::newRow("nothing fits") << "Noodles" << -1000;
}

void tst_CloudMainWindow::fitText()
{
    QFETCH(QString, name);
    QFETCH(int, extra);
    const QFontMetrics metrics(QFont(QStringLiteral("DejaVu Sans"), 12));
    // Built from the measured width of the name, so the rows keep their meaning with whatever font
    // is found.
    const int width = qMax(0, metrics.horizontalAdvance(name) + extra);
    const QString fitted = CloudMainWindow::fitText(metrics, name, width);
    // The name is left whole only if it would fit with the dots added. In the row with extra 0 it
    // is therefore shortened although it would fit by itself.
    if (metrics.horizontalAdvance(name + "...") <= width) {
        QCOMPARE(fitted, name);
        return;
    }
    QVERIFY(fitted.endsWith("..."));
    const QString kept = fitted.chopped(3);
    QVERIFY(name.startsWith(kept));
    // With no room for even one letter the result is the bare dots, also at width 0, where they do
    // not fit either.
    if (kept.isEmpty()) {
        QCOMPARE(fitted, QString("..."));
        QVERIFY(metrics.horizontalAdvance(name.left(1) + "...") > width);
    } else {
        QVERIFY(metrics.horizontalAdvance(fitted) <= width);
        // The cut has to be the longest possible: one more letter together with the dots must be
        // too wide.
        QVERIFY(metrics.horizontalAdvance(name.left(kept.size() + 1) + "...") > width);
    }
}

void tst_CloudMainWindow::drag_data()
{
    QTest::addColumn<int>("pressY");
    QTest::addColumn<bool>("moves");
    // The two rows sit on either side of the limit: y 89 is the last line from which the window
    // can be dragged.
    QTest::newRow("y 89 drags") << 89 << true;
    QTest::newRow("y 90 does not") << 90 << false;
}

void tst_CloudMainWindow::drag()
{
    QFETCH(int, pressY);
    QFETCH(bool, moves);
    CloudMainWindow w;
    // As the program shows it: frameless, so the press is measured from the window's corner.
    w.setWindowFlags(Qt::FramelessWindowHint);
    w.move(100, 100);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    const QPoint start = w.pos();
    const QPoint local(400, pressY);
    const QPoint global = w.mapToGlobal(local);
    // The events are made by hand and sent straight to the window, so no child under the point
    // takes them. Local and global positions are both given, and the global one carries the
    // movement.
    QMouseEvent press(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&w, &press);
    QMouseEvent move(QEvent::MouseMove, local + QPoint(40, 30), global + QPoint(40, 30), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&w, &move);
    QCOMPARE(w.pos(), moves ? start + QPoint(40, 30) : start);
    // Opened here so that the release can be seen to close it, whether or not the press started a
    // drag.
    child(w, "frame_pop_menu")->show();
    QMouseEvent release(QEvent::MouseButtonRelease, local, global + QPoint(40, 30), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(&w, &release);
    QVERIFY(child(w, "frame_pop_menu")->isHidden());
    const QPoint after = w.pos();
    // A move with no button held, far from the last point: after the release the window must not
    // follow the pointer any more.
    QMouseEvent stray(QEvent::MouseMove, local, global + QPoint(90, 90), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(&w, &stray);
    QCOMPARE(w.pos(), after);
}

void tst_CloudMainWindow::closeConfirmation_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("closes");
    QTest::newRow("Yes") << "yes" << true;
    QTest::newRow("No") << "no" << false;
    QTest::newRow("Escape") << "escape" << false;
    // Closing the box through the window system counts as Yes and closes the client, unlike
    // Escape, which counts as No.
    QTest::newRow("window system") << "close" << true;
}

void tst_CloudMainWindow::closeConfirmation()
{
    QFETCH(QString, answer);
    QFETCH(bool, closes);
    CloudMainWindow w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    ModalDriver driver;
    // The driver is told its answer before the click, because the click does not return until the
    // box has been answered.
    if (answer == "yes")
        driver.press("bt_yes");
    else if (answer == "no")
        driver.press("bt_no");
    else if (answer == "escape")
        driver.pressKey(Qt::Key_Escape);
    else
        driver.closeBox();
    QTest::mouseClick(child(w, "bt_system_close"), Qt::LeftButton);
    QCOMPARE(driver.seen().size(), 1);
    QCOMPARE(driver.seen().first().title, QString("Message"));
    QCOMPARE(driver.seen().first().text, QString("Are you sure exit the Brisko cloud?"));
    QCOMPARE(w.isVisible(), !closes);
    // Released before the window is destroyed, as it is declared later; logging during destruction
    // needs the same mutex.
    QMutexLocker lock(&messagesMutex);
    // The logged result is 1 when the client closes and 0 when it stays, so Yes is expected to
    // give "QMessageDialog exec:  1", with two blanks.
    QVERIFY(!messages.filter(QString("QMessageDialog exec:  %1").arg(closes ? 1 : 0)).isEmpty());
}

void tst_CloudMainWindow::tiles_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("appType");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<bool>("buttons");
    // "key" is the object name expected on the host window, "caption" the label whose text becomes
    // its title, and "buttons" whether its command frame is shown. The first three tiles have the
    // same key and so share a window.
    QTest::newRow("admin") << "bt_application_1" << "/tabo4/main.html" << "1" << "100_300" << "label_2" << false;
    QTest::newRow("members") << "bt_application_3" << "/tabo4/main.html" << "3" << "100_300" << "label_4" << false;
    QTest::newRow("materials") << "bt_application_4" << "/tabo4/main.html" << "2" << "100_300" << "label_5" << false;
    // The report page gets no appType; a missing query item reads as empty text, which is what the
    // row expects.
    QTest::newRow("reports") << "bt_application_5" << "/tabo4/report/main.html" << "" << CloudServer::ShopName
                             << "label_6" << true;
}

void tst_CloudMainWindow::tiles()
{
    QFETCH(QString, button);
    QFETCH(QString, path);
    QFETCH(QString, appType);
    QFETCH(QString, key);
    QFETCH(QString, caption);
    QFETCH(bool, buttons);
    CloudMainWindow w;
    w.show();
    loginWindow(w);
    // Taken from the window's service after the login, to be compared with the session the page
    // address carries.
    const QString session = w.findChild<QRemoteService *>()->getSessionId();
    QVERIFY(!session.isEmpty());
    QTest::mouseClick(w.findChild<QPushButton *>(button), Qt::LeftButton);
    // The page is requested some time after the click, so the request is waited for, and its query
    // is read from what the relay recorded.
    QTRY_COMPARE_WITH_TIMEOUT(m_server->relay.count(path), 1, 15000);
    const QUrlQuery query(m_server->relay.requests(path).first().query);
    QCOMPARE(query.queryItemValue("appType"), appType);
    QCOMPARE(query.queryItemValue("code"), QString(CloudServer::ShopCode));
    QCOMPARE(query.queryItemValue("sessionId"), session);
    QVERIFY(query.queryItemValue("localPort").toInt() > 0);
    const QList<QBrowserView *> views = hostWindows();
    QCOMPARE(views.size(), 1);
    QCOMPARE(views.first()->objectName(), key);
    QCOMPARE(views.first()->windowTitle(), w.findChild<QLabel *>(caption)->text());
    QVERIFY(views.first()->windowState() & Qt::WindowMaximized);
    QWidget *commands = views.first()->findChild<QWidget *>("frame_system_command");
    QVERIFY(commands);
    QVERIFY(QTest::qWaitForWindowExposed(views.first()));
    // Also after the maximizing has reached the window.
    QTRY_VERIFY(views.first()->windowState() & Qt::WindowMaximized);
    // Leaves time for the change of window state to be handled, so that the command frame is
    // judged in its final state.
    QTest::qWait(200);
    QCOMPARE(!commands->isHidden(), buttons);
}

void tst_CloudMainWindow::adminTilesShareOneWindow()
{
    CloudMainWindow w;
    w.show();
    loginWindow(w);
    QTest::mouseClick(child(w, "bt_application_1"), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(m_server->relay.count("/tabo4/main.html"), 1, 15000);
    // The second tile finds the window by the shared key and gives it its own title.
    QTest::mouseClick(child(w, "bt_application_3"), Qt::LeftButton);
    QCOMPARE(hostWindows().size(), 1);
    QCOMPARE(hostWindows().first()->windowTitle(), child<QLabel>(w, "label_4")->text());
    // A second page load would show up with a delay, so the count is read after a pause; it has to
    // stay at one.
    QTest::qWait(500);
    QCOMPARE(m_server->relay.count("/tabo4/main.html"), 1);
}

void tst_CloudMainWindow::reportTileTwiceOneWindow()
{
    CloudMainWindow w;
    w.show();
    loginWindow(w);
    QTest::mouseClick(child(w, "bt_application_5"), Qt::LeftButton);
    // Clicked again at once, without waiting for the page: the window must already be known by its
    // key, the shop's name.
    QTest::mouseClick(child(w, "bt_application_5"), Qt::LeftButton);
    QCOMPARE(hostWindows().size(), 1);
    QCOMPARE(hostWindows().first()->objectName(), QString(CloudServer::ShopName));
}

void tst_CloudMainWindow::tileCarriesShopCode_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("path");
    // Left unescaped, "&" would start a second item with an appType of its own, and "#" would end
    // the query.
    QTest::newRow("ampersand, equals, hash") << "S&appType=9#1" << "bt_application_1" << "/tabo4/main.html";
    // A bare "+" would be read as a blank, so the plus and the blank have to be told apart.
    QTest::newRow("plus, blank") << "S+0 1" << "bt_application_3" << "/tabo4/main.html";
    QTest::newRow("non-ASCII, percent, semicolon")
        << QString::fromUtf8("\xe9\x9d\xa2%41;1") << "bt_application_5" << "/tabo4/report/main.html";
}

void tst_CloudMainWindow::tileCarriesShopCode()
{
    QFETCH(QString, code);
    QFETCH(QString, button);
    QFETCH(QString, path);
    // A server of its own whose shop has this code; afterwards the run's server is the client's again.
    CloudServer server(*m_install, code);
    QVERIFY(server.start());
    // start() has named the second server in the shared settings; the guard sets them back on
    // every way out, failed checks included, so that later tests reach the run's server.
    const auto restore = qScopeGuard([this] { m_server->nameAsClientServer(); });
    CloudMainWindow w;
    w.show();
    typeLogin(w, code, QLatin1String(CloudServer::User), QString::fromUtf8(CloudServer::Password), false);
    // Done by hand because loginWindow() types the usual shop code.
    QTest::mouseClick(child(w, "bt_login"), Qt::LeftButton);
    QVERIFY2(loggedIn(w), qPrintable(errorText(w)));
    const QString session = w.findChild<QRemoteService *>()->getSessionId();
    QTest::mouseClick(child(w, qPrintable(button)), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(server.relay.count(path), 1, 15000);

    // Read as a server reads a query: items split at "&", "+" a blank, then percent-decoded.
    const QString query = server.relay.requests(path).first().query;
    QStringList codes;
    QStringList sessions;
    for (const QString &item : query.split(QLatin1Char('&'))) {
        // Takes all that follows the first "=", so a further "=" stays part of the value.
        QString raw = item.section(QLatin1Char('='), 1);
        // The plus signs are replaced before the decoding, so that an escaped plus survives:
        // "S%2B0%201" becomes "S+0 1".
        const QString value = QUrl::fromPercentEncoding(raw.replace(QLatin1Char('+'), QLatin1Char(' ')).toUtf8());
        if (item.startsWith(QLatin1String("code=")))
            codes << value;
        else if (item.startsWith(QLatin1String("sessionId=")))
            sessions << value;
    }
    // Compares the whole list, so a second code item fails as well as a wrong one. A code cut at
    // its "&" would arrive here as just "S".
    QVERIFY2(codes == QStringList{code}, qPrintable(query));
    QCOMPARE(sessions, QStringList{session});
}

void tst_CloudMainWindow::deauthorizationReachesSessionServer()
{
    CloudMainWindow w;
    w.show();
    loginWindow(w);
    const QString session = w.findChild<QRemoteService *>()->getSessionId();
    QTest::mouseClick(child(w, "bt_more_info"), Qt::LeftButton);
    QVERIFY(child(w, "frame_pop_menu")->isVisible());
    QTest::mouseClick(child(w, "cmd_revoke_device_right"), Qt::LeftButton);
    // Choosing a command closes the menu.
    QVERIFY(child(w, "frame_pop_menu")->isHidden());
    QWidget *dialog = nullptr;
    // The dialog appears without holding up the click, so it is waited for here, by its object
    // name among the window's children.
    QTRY_VERIFY((dialog = w.findChild<QWidget *>("QEquipmentAuthorization")) && dialog->isVisible());
    ModalDriver driver;
    // Set before the button is clicked: the box that reports the result is modal and has to be
    // dismissed by the driver.
    driver.press("bt_yes");
    QTest::mouseClick(dialog->findChild<QPushButton *>("bt_dialog_deauthorize"), Qt::LeftButton);
    const auto requests = m_server->relay.requests("/tabo4/platform/cancel-shop-bind!cancel.action");
    QCOMPARE(requests.size(), 1);
    // The request has to carry the session of this login, which the server needs to know whose
    // device it is.
    QVERIFY(requests.first().headers.value("cookie").contains("JSESSIONID=" + session.toLatin1()));
    QCOMPARE(driver.seen().size(), 1);
    QCOMPARE(driver.seen().first().text, QString("Cancel equipment authorization success."));
}

void tst_CloudMainWindow::linkLabels()
{
    CloudMainWindow w;
    auto *android = child<QLabel>(w, "label_android_download_10");
    auto *last = child<QLabel>(w, "label_android_download_50");
    // Kept to show that a label without a new link is left exactly as it was.
    const QString lastText = last->text();
    QVERIFY(android->text().contains("https://www.brisko.example/#label_android_download_10"));
    // Replaces the link of the label in place: the new address appears and the built-in one is
    // gone.
    w.fillLinkLabels(QFINDTESTDATA("fixtures/url.txt"));
    QVERIFY(android->text().contains("https://downloads.test.example/waiter.apk"));
    QVERIFY(!android->text().contains("#label_android_download_10"));
    QVERIFY(child<QLabel>(w, "label_gorgot_password")->text().contains("https://www.brisko.example/#forgot_password"));
    QCOMPARE(last->text(), lastText);
    QVERIFY(child<QLabel>(w, "label_gorgot_password")->openExternalLinks());
}

void tst_CloudMainWindow::dialogOpenerWaits_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("closed during show") << "during show";
    QTest::newRow("hidden later") << "hide";
    QTest::newRow("deleted later") << "delete";
}

namespace {
// Closes itself as soon as it is shown.
class ClosingAtShow : public QWidget
{
protected:
    // The dialog is thus closed again before show() has returned, so whoever opened it has no
    // later closing to wait for.
    void showEvent(QShowEvent *) override { close(); }
};
}

void tst_CloudMainWindow::dialogOpenerWaits()
{
    QFETCH(QString, how);
    // A QPointer turns null when the dialog is deleted, so the visibility check is skipped in that
    // case and the final delete does nothing.
    QPointer<QWidget> dialog = how == "during show" ? new ClosingAtShow : new QWidget;
    bool waited = false;
    if (how == "hide")
        QTimer::singleShot(200, dialog, [&] { waited = true; dialog->hide(); });
    else if (how == "delete")
        QTimer::singleShot(200, dialog, [&] { waited = true; delete dialog; });
    CloudMainWindow::execDialog(dialog);
    // The dialog that closes while being shown must let the call return without waiting; the other
    // two hold it until their timer has fired.
    QCOMPARE(waited, how != "during show");
    if (dialog)
        QVERIFY(!dialog->isVisible());
    delete dialog;
}

QTEST_MAIN(tst_CloudMainWindow)
#include "tst_cloudmainwindow.moc"
