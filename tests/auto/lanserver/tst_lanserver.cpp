/*
 * Starts the LAN server program once as a separate process and then tests it from outside, over
 * HTTP, discovery, Unix signals and its log file. initTestCase() writes a shop file, launches the
 * server and leaves its port, pid and log path in the fields that the later slots use. Slots that
 * act as a client set or clear the static host list and then call a fresh QRemoteService. All
 * slots share one live server, so users, passwords and log lines carry over from slot to slot and
 * the declared order matters; the slot that stops the server comes last.
 */
#include "childprocess.h"
#include "freeport.h"
#include "perusersettings.h"
#include "qremoteservice.h"
#include "tempinstall.h"
#include "testhost.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QScriptEngine>
#include <QSettings>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QtTest>

#include <csignal>

namespace {

// Holds characters with a meaning in form data (&, =, + and a space) and a non-ASCII letter. Sent
// unescaped, the value would end at the first & and arrive as "sh", so the password checks below
// would fail.
const QString ShopPassword = QStringLiteral("sh&p=+\u00e9 pw");
const QString StaffPassword = QStringLiteral("b0ss&=pw");

} // namespace

// The stand-in LAN server, run as its own process and used through QRemoteService: discovery,
// the operations of the desktop programs, the pages, its log and its clean stop.
class tst_LanServer : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs the slots in the order they are declared here.
    void initTestCase();
    void cleanupTestCase();

    void realDiscoveryFindsIt();
    void lanServerQueries();
    void loginAndSessionOperations();
    void shopPasswordVariants();
    // Raises the user count from 1 to 2, so lanServerQueries(), which expects 1, has to run
    // earlier.
    void addAdministratorWithCaptcha();
    void applicationPages_data();
    void applicationPages();
    // Needs the log lines left by the discovery and login slots, so it has to stay after them.
    void logHoldsNoSecrets();
    void refusesPortsOutOfRange_data();
    void refusesPortsOutOfRange();
    void sigusr1DropsEverySession();
    // Ends the shared server; a slot placed after this one would find nothing to talk to.
    void stopsOnSigterm();

private:
    // Waits up to 5 seconds for the answer. If status is given it receives the HTTP code, or 0
    // when no response arrived in time.
    QByteArray fetch(const QString &path, int *status = nullptr);

    TempInstall install;
    quint16 port = 0;
    // Stays 0 until the server is started; cleanupTestCase() relies on that.
    qint64 pid = 0;
    QString logPath;
    // Creates the script objects that the service methods fill through a pointer. Script values
    // belong to their engine, so it lives as long as the whole test.
    QScriptEngine engine;
};

void tst_LanServer::initTestCase()
{
    // Test mode and the settings path come before any QSettings object is made, so that user
    // settings land in the temporary home and not in the real one.
    QStandardPaths::setTestModeEnabled(true);
    QVERIFY(install.isValid());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, install.home() + QStringLiteral("/.config"));
    const QString shopFile = install.path(QStringLiteral("shop.ini"));
    {
        // The inner scope matters: the QSettings destructor writes the file, which must be on disk
        // before the server is started with it.
        QSettings shop(shopFile, QSettings::IniFormat);
        shop.setValue(QStringLiteral("shop/code"), QStringLiteral("T100"));
        shop.setValue(QStringLiteral("shop/name"), QStringLiteral("Test Noodles"));
        shop.setValue(QStringLiteral("shop/password"), ShopPassword);
        shop.setValue(QStringLiteral("shop/customerKind"), 2);
        // Fixes the picture code, so addAdministratorWithCaptcha() can type it without reading the
        // picture.
        shop.setValue(QStringLiteral("shop/captcha"), QStringLiteral("4321"));
        shop.setValue(QStringLiteral("staff/boss"), StaffPassword);
    }
    port = FreePort::tcp();
    logPath = install.path(QStringLiteral("logs/lanserver.log"));
    // LANSERVER is a string literal supplied by the build. The process is detached, so its pid is
    // the handle for signalling it later.
    QVERIFY(ChildProcess::startDetached(QStringLiteral(LANSERVER),
                                        {QStringLiteral("--web-port"), QString::number(port),
                                         QStringLiteral("--shop"), shopFile, QStringLiteral("--log"), logPath},
                                        QString(), &pid));
    // Started does not mean ready. This polls for up to 10 seconds until the log has content and
    // the port accepts a connection; && skips the connection attempt while the log is still empty
    // or absent.
    QTRY_VERIFY_WITH_TIMEOUT(QFile(logPath).size() > 0 && [this] {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, port);
        return socket.waitForConnected(200);
    }(), 10000);
    // The routing and cloud services are the stand-in too.
    PerUserSettings::setValue(QStringLiteral("briskohq/cluster"), QStringLiteral("http://127.0.0.1:%1/cluster/").arg(port));
    PerUserSettings::setValue(QStringLiteral("briskohq/kv"), QStringLiteral("http://127.0.0.1:%1/kv4/").arg(port));
}

void tst_LanServer::cleanupTestCase()
{
    // The pid > 0 test matters because kill() with 0 would signal the test's own process group.
    // After a full run stopsOnSigterm() has already ended the server, so this is for runs that
    // failed earlier.
    if (pid > 0 && TestHost::isRunning(pid))
        ::kill(pid_t(pid), SIGKILL);
}

QByteArray tst_LanServer::fetch(const QString &path, int *status)
{
    QNetworkAccessManager manager;
    QNetworkReply *reply = manager.get(QNetworkRequest(QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(path))));
    // The reply finishes from the event loop, which first runs inside wait(), so a spy attached
    // after get() still sees the signal.
    QSignalSpy finished(reply, &QNetworkReply::finished);
    finished.wait(5000);
    // Without a response the attribute is an invalid QVariant, and toInt() turns that into 0,
    // which matches neither 200 nor 404.
    if (status)
        *status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QByteArray body = reply->readAll();
    delete reply;
    return body;
}

void tst_LanServer::realDiscoveryFindsIt()
{
    // Nothing in config.ini and no command line: only discovery can find it.
    QRemoteService::hosts->clear();
    QRemoteService service;
    const QStringList found = service.searchServer();
    // Looks for our address in the list instead of comparing the whole list, since other servers
    // on the network may answer the probe as well.
    QVERIFY2(found.contains(QStringLiteral("127.0.0.1:%1").arg(port)), qPrintable(found.join(QLatin1Char(' '))));
    QVERIFY(!service.addressGiven);
    // Hands the discovered list on, after which ip() must give the address of the test server.
    QVERIFY(service.findLocalServer(found));
    QVERIFY(!service.isMultiServer());
    QCOMPARE(service.ip(), QStringLiteral("127.0.0.1:%1").arg(port));
}

void tst_LanServer::lanServerQueries()
{
    *QRemoteService::hosts = QStringList(QStringLiteral("127.0.0.1:%1").arg(port));
    QRemoteService service;
    QVERIFY(service.checkAvailable());
    QVERIFY(service.isInited());
    QVERIFY(service.isCloud());
    // The one user is the boss entry of the shop file.
    QCOMPARE(service.user_count(), 1);
    QCOMPARE(service.cloud_shop_code(), QStringLiteral("T100"));
    QScriptValue shop = engine.newObject();
    QVERIFY(service.getShop(&shop));
    QCOMPARE(shop.property("name").toString(), QStringLiteral("Test Noodles"));
    QCOMPARE(shop.property("customerKind").toString(), QStringLiteral("2"));
    QScriptValue detail = engine.newObject();
    QVERIFY(service.getShopDetail(&detail));
    QCOMPARE(detail.property("name").toString(), QStringLiteral("Test Noodles"));
    QScriptValue language = engine.newObject();
    QVERIFY(service.language(&language));
    QVERIFY(!language.property("value").toString().isEmpty());
    QScriptValue counts = engine.newObject();
    QVERIFY(service.getWaitSendRecordCount(&counts));
    QCOMPARE(counts.property("count").toInt32(), 0);
    QScriptValue status = engine.newObject();
    QVERIFY(service.getCloudStatus(&status));
    QCOMPARE(status.property("code").toString(), QStringLiteral("T100"));
    QVERIFY(!status.property("validUntil").toString().isEmpty());

    // The spy is created after the plain queries, so it counts errors from the password calls
    // alone.
    QSignalSpy errors(&service, &QRemoteService::error);
    QCOMPARE(service.cloud_shop_login(QStringLiteral("T100"), ShopPassword), 2);
    QVERIFY(service.checkShopPassword(ShopPassword));
    QVERIFY(!service.checkShopPassword(QStringLiteral("wrong")));
    QCOMPARE(service.cloud_shop_login(QStringLiteral("T100"), QStringLiteral("wrong")), 0);
    // One error for each of the two wrong passwords; the two accepted calls add none.
    QCOMPARE(errors.count(), 2);
}

void tst_LanServer::loginAndSessionOperations()
{
    *QRemoteService::hosts = QStringList(QStringLiteral("127.0.0.1:%1").arg(port));
    QRemoteService service;
    QVERIFY(!service.sessionValid()); // no login yet
    QScriptValue user = engine.newObject();
    QScriptValue shop = engine.newObject();
    QSignalSpy errors(&service, &QRemoteService::error);
    // The refused login comes first, so the error count of 1 belongs to it and the good login
    // starts from a client without a session.
    QVERIFY(!service.login(QStringLiteral("T100"), QStringLiteral("boss"), QStringLiteral("nope"), &user, &shop));
    QCOMPARE(errors.count(), 1);
    QVERIFY(service.login(QStringLiteral("T100"), QStringLiteral("boss"), StaffPassword, &user, &shop));
    QCOMPARE(user.property("username").toString(), QStringLiteral("boss"));
    QCOMPARE(shop.property("name").toString(), QStringLiteral("Test Noodles"));
    QCOMPARE(service.routeRootUrl(), QStringLiteral("http://127.0.0.1:%1/tabo4/").arg(port));
    QCOMPARE(service.getSessionId().size(), 32);
    QVERIFY(service.sessionValid());

    QScriptValue routed = engine.newObject();
    QVERIFY(service.getShop(QStringLiteral("T100"), &routed));
    QCOMPARE(routed.property("code").toString(), QStringLiteral("T100"));
    // From here an empty password is passed: the session from login() has to be enough.
    // shopPasswordVariants() makes similar calls with the shop password instead.
    QVERIFY(service.updateShopDetail({{QStringLiteral("address"), QStringLiteral("2 Side St")}}, QString()));
    QVERIFY(service.updateLanguage(QStringLiteral("language"), QStringLiteral("en_US"), QString()));
    QScriptValue language = engine.newObject();
    QVERIFY(service.language(&language));
    QCOMPARE(language.property("value").toString(), QStringLiteral("en_US"));
    QVERIFY(service.clean_data(QStringLiteral("2026-01-01"), QStringLiteral("2026-01-31"), QString()));
    // The first date lies after the last one (February 1 to January 31), so the range must be
    // refused.
    QVERIFY(!service.clean_data(QStringLiteral("2026-02-01"), QStringLiteral("2026-01-31"), QString()));
    QVERIFY(service.cancel_equipment_authorization(QString()));
    QVERIFY(service.change_password(StaffPassword, QStringLiteral("n3w&pw")));
    // The old password must stop working once it is changed. The next call then restores it,
    // because later slots log in with StaffPassword again.
    QVERIFY(!service.change_password(StaffPassword, QStringLiteral("other")));
    QVERIFY(service.change_password(QStringLiteral("n3w&pw"), StaffPassword));
}

void tst_LanServer::shopPasswordVariants()
{
    *QRemoteService::hosts = QStringList(QStringLiteral("127.0.0.1:%1").arg(port));
    QRemoteService service;
    QSignalSpy errors(&service, &QRemoteService::error);
    // No login() precedes these calls; the shop password travels with each of them.
    QVERIFY(service.updateShopDetail({{QStringLiteral("linkman"), QStringLiteral("Wang")}}, ShopPassword));
    QVERIFY(service.updateLanguage(QStringLiteral("language"), QStringLiteral("zh_CN"), ShopPassword));
    QVERIFY(service.clean_data(QStringLiteral("2026-01-01"), QStringLiteral("2026-01-31"), ShopPassword));
    QVERIFY(service.cancel_equipment_authorization(ShopPassword));
    QVERIFY(!service.cancel_equipment_authorization(QStringLiteral("wrong")));
    QCOMPARE(errors.count(), 1);
    // Changes the shop password to t3mp and, in the next call, back again. Without the second step
    // the later uses of ShopPassword would fail.
    QVERIFY(service.change_entity_password(QStringLiteral("E1"), ShopPassword, QStringLiteral("t3mp"), ShopPassword));
    QVERIFY(service.change_entity_password(QStringLiteral("E1"), QStringLiteral("t3mp"), ShopPassword, QString()));
    QVERIFY(service.checkShopPassword(ShopPassword));
    QScriptValue detail = engine.newObject();
    QVERIFY(service.getShopDetail(&detail));
    QCOMPARE(detail.property("linkman").toString(), QStringLiteral("Wang"));
}

void tst_LanServer::addAdministratorWithCaptcha()
{
    *QRemoteService::hosts = QStringList(QStringLiteral("127.0.0.1:%1").arg(port));
    QRemoteService service;
    QSignalSpy errors(&service, &QRemoteService::error);
    const QByteArray picture = service.load_image();
    // "BM" is the signature of a BMP file, and its usual headers take 14 + 40 = 54 bytes, so a
    // larger size means that pixel data follows.
    QVERIFY(picture.startsWith("BM"));
    QVERIFY(picture.size() > 54);
    QVERIFY(!service.addLocalAdminUser(QStringLiteral("cook"), QStringLiteral("c"), QStringLiteral("c"), ShopPassword,
                                       QStringLiteral("Cook"), QStringLiteral("0000")));
    QCOMPARE(errors.count(), 1);
    // The wrong try used up the first picture's code, so a new picture is loaded before the right
    // code is sent.
    service.load_image();
    QVERIFY(service.addLocalAdminUser(QStringLiteral("cook"), QStringLiteral("c"), QStringLiteral("c"), ShopPassword,
                                      QStringLiteral("\u5f20\u4e09"), QStringLiteral("4321")));
    // The boss plus the new cook; the refused try added nobody.
    QCOMPARE(service.user_count(), 2);
    // The picture's code is good for one try only.
    QVERIFY(!service.addLocalAdminUser(QStringLiteral("cook2"), QStringLiteral("c"), QStringLiteral("c"), ShopPassword,
                                       QStringLiteral("Cook"), QStringLiteral("4321")));
}

void tst_LanServer::applicationPages_data()
{
    // Each row pairs a path with the exact heading text of its page; some paths carry a query
    // string, which must not hinder finding the page.
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("shows");
    QTest::newRow("cash") << "/kvsoft/cash/main.html?localPort=10000&sessionId=x" << "Touch-screen cashier";
    QTest::newRow("front cashier") << "/kvsoft/frontpos/main.html" << "Front cashier";
    QTest::newRow("back office") << "/tabo4/main.html?appType=1&code=T100" << "Back office";
    QTest::newRow("reports") << "/tabo4/report/main.html" << "Business reports";
    QTest::newRow("touch ordering") << "/kvsoft/touch/main.html" << "Touch ordering";
    QTest::newRow("self-service") << "/kvsoft/kiosk/main.html" << "Self-service cashier";
    QTest::newRow("kvsoft root") << "/kvsoft/" << "Web application";
}

void tst_LanServer::applicationPages()
{
    QFETCH(QString, path);
    QFETCH(QString, shows);
    int status = 0;
    const QString page = QString::fromUtf8(fetch(path, &status));
    QCOMPARE(status, 200);
    // Matches the complete h1 element, so the name appearing elsewhere in the page is not enough.
    // On failure the whole page is printed.
    QVERIFY2(page.contains(QStringLiteral("<h1 id=\"application\">") + shows + QStringLiteral("</h1>")), qPrintable(page));
    // Shows that the server does not answer 200 for just any path below /kvsoft/.
    fetch(QStringLiteral("/kvsoft/none.txt"), &status);
    QCOMPARE(status, 404);
}

void tst_LanServer::logHoldsNoSecrets()
{
    QFile log(logPath);
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(log.readAll());
    // These two lines prove that the log covers logins and discovery; an empty log would pass the
    // search for secrets below without showing anything.
    QVERIFY(text.contains(QStringLiteral("POST /tabo4/admin/login.action 200")));
    QVERIFY(text.contains(QStringLiteral("discovery probe from")));
    // Looks for raw and encoded forms: "sh%26p" is how "sh&p" appears in form data, and "b0ss" is
    // found whether or not the rest of the staff password is escaped.
    for (const QString &secret : {ShopPassword, StaffPassword, QStringLiteral("sh%26p"), QStringLiteral("b0ss"),
                                  QStringLiteral("4321"), QStringLiteral("JSESSIONID")})
        QVERIFY2(!text.contains(secret), qPrintable(secret));
}

void tst_LanServer::refusesPortsOutOfRange_data()
{
    QTest::addColumn<QStringList>("arguments");
    // 70000 would wrap to 4464 and 65536 to 0 (any port) if taken modulo 65536.
    QTest::newRow("web port above 65535") << QStringList{QStringLiteral("--web-port"), QStringLiteral("70000")};
    QTest::newRow("web port 65536") << QStringList{QStringLiteral("--web-port"), QStringLiteral("65536")};
    // Modulo 65536, 80000 would become 14464, a valid port, so only a range check before narrowing
    // catches it.
    QTest::newRow("discovery port above 65535") << QStringList{QStringLiteral("--discovery-port"), QStringLiteral("80000")};
    QTest::newRow("web port 0") << QStringList{QStringLiteral("--web-port"), QStringLiteral("0")};
}

void tst_LanServer::refusesPortsOutOfRange()
{
    QFETCH(QStringList, arguments);
    ChildProcess::Options options;
    options.timeoutMs = 5000; // a server that did start would keep running
    const ChildProcess::Result result = ChildProcess::run(QStringLiteral(LANSERVER), arguments, options);
    QVERIFY(result.started);
    // Tells a refusal from a server that accepted the port and was still running when the 5
    // seconds were over.
    QVERIFY(!result.timedOut);
    QCOMPARE(result.exitCode, 2);
    QVERIFY2(result.output.contains("ports must be numbers from 1 to 65535"), result.output.constData());
}

void tst_LanServer::sigusr1DropsEverySession()
{
    *QRemoteService::hosts = QStringList(QStringLiteral("127.0.0.1:%1").arg(port));
    QRemoteService first;
    QRemoteService second;
    QScriptValue user = engine.newObject();
    QScriptValue shop = engine.newObject();
    QVERIFY(first.login(QStringLiteral("T100"), QStringLiteral("boss"), StaffPassword, &user, &shop));
    QVERIFY(first.sessionValid());
    // Kept from before the signal, to compare with the id of the later login.
    const QString dropped = first.getSessionId();

    QCOMPARE(::kill(pid_t(pid), SIGUSR1), 0);
    // kill() returning 0 only means that the signal was sent; the server handles it in its own
    // time, so the session is polled.
    QTRY_VERIFY_WITH_TIMEOUT(!first.sessionValid(), 5000);
    QVERIFY(TestHost::isRunning(pid)); // the server goes on
    QFile log(logPath);
    QVERIFY(log.open(QIODevice::ReadOnly));
    QVERIFY(log.readAll().contains("lanserver: every session dropped"));

    // A new login gets a new session, which is valid again.
    QVERIFY(second.login(QStringLiteral("T100"), QStringLiteral("boss"), StaffPassword, &user, &shop));
    QVERIFY(second.getSessionId() != dropped);
    QVERIFY(second.sessionValid());
}

void tst_LanServer::stopsOnSigterm()
{
    // Checked first, so that a server which had died earlier is not mistaken for one that stopped
    // on the signal.
    QVERIFY(TestHost::isRunning(pid));
    QCOMPARE(::kill(pid_t(pid), SIGTERM), 0);
    QTRY_VERIFY_WITH_TIMEOUT(!TestHost::isRunning(pid), 5000);
    QFile log(logPath);
    QVERIFY(log.open(QIODevice::ReadOnly));
    // Trimming removes the final newline, so this must be the very last entry of the log.
    QVERIFY(log.readAll().trimmed().endsWith("lanserver: stopped"));
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    // With the process gone nothing may be listening on the port any more.
    QVERIFY(!socket.waitForConnected(1000));
}

// Generates main() with the application object whose event loop the signals and waits need. The
// moc file is included below because the Q_OBJECT class is declared in a .cpp file.
QTEST_MAIN(tst_LanServer)
#include "tst_lanserver.moc"
