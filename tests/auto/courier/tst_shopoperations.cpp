#include "courierfixture.h"
#include "logcapture.h"

#include <QScriptEngine>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

namespace {
// The characters are picked for what goes wrong when they are sent raw: & and = would split a form
// body, + would be read as a blank, the accented letter needs two UTF-8 bytes, and the blank has
// to be encoded too.
const QString Secret = QStringLiteral("s3cr&t=+\u00e9 x");
// Secret as it must appear in a body: & is %26, = is %3D, + is %2B, the accented letter is the
// byte pair %C3%A9 and the blank is %20. It is a literal, not computed, so an encoding mistake in
// the service cannot repeat itself in the expectation.
const QByteArray SecretEncoded = "s3cr%26t%3D%2B%C3%A9%20x";
}

// The shop and account operations: what they send, where, and what they make of the reply.
class tst_ShopOperations : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void requests_data();
    void requests();
    void userCount_data();
    void userCount();
    void isInited_data();
    void isInited();
    void cloudShopLogin_data();
    void cloudShopLogin();
    void addLocalAdminUser_data();
    void addLocalAdminUser();
    void isCloud_data();
    void isCloud();
    void isCloudMarkerNeedsNoServer();
    void updateLanguageAcceptsEcho();
    void updateShopDetailSendsAllKnownDetails();
    void cancelWithoutCloudCodeSendsNothing();
    void loginFillsOutObjects();
    void loginStopsOnShortRoute();
    void replyFields();
    void cloudStatus_data();
    void cloudStatus();
    void loadImage();
    void refusalsFail_data();
    void refusalsFail();
    void successFieldSaysNo_data();
    void successFieldSaysNo();
    void failedRequestsFail_data();
    void failedRequestsFail();
    void waitingCounts_data();
    void waitingCounts();
    void restartRemoteService();
    void restartWithoutListener();

private:
    // Qt Test runs private slots as tests, so the two helpers are declared outside that section.
    void defaultRoutes();
    QVariant call(QRemoteService &service, const QString &operation);
    // One fixture serves the whole run. Its server keeps routes and recorded requests between
    // tests, which is why init() sets the routes again and clears the requests.
    CourierFixture fx;
    LogCapture log;
    // Makes the objects that the operations fill in. A QScriptValue becomes invalid once its
    // engine is gone, so the engine is a member and outlives the values local to a test.
    QScriptEngine engine;
};

void tst_ShopOperations::initTestCase()
{
    // Sends QStandardPaths to its separate test locations, so a run does not touch the user's own
    // files. It is set first, before the fixture starts and could ask for such a path.
    QStandardPaths::setTestModeEnabled(true);
    log.install();
    // A failure here makes Qt Test skip all test functions, which is right because they need the
    // running server.
    QVERIFY(fx.start());
}

// Brings store, routes, requests and log back to a known state. The order matters: the store is
// emptied before addresses are written to it, and requests and log are cleared last, after the
// set-up itself may have added to them.
void tst_ShopOperations::init()
{
    CourierFixture::clearStore();
    // The port is read anew each time, so a server that isCloudMarkerNeedsNoServer() stopped and
    // started again is found under whatever port it then has.
    fx.useServer(QStringLiteral("127.0.0.1"), fx.server.port());
    CourierFixture::setStored(QStringLiteral("kv"), fx.server.baseUrl() + QStringLiteral("/kv4/"));
    CourierFixture::setStored(QStringLiteral("cluster"), fx.server.baseUrl() + QStringLiteral("/cluster/"));
    // isCloudMarkerNeedsNoServer() leaves this file behind. With it in place isCloud() answers
    // true without a request, and the rows of isCloud() that expect false or one request would
    // fail.
    QFile::remove(fx.install.path(QStringLiteral("data/files/.md5")));
    QRemoteService service;
    service.getTabo4RootUrl();
    defaultRoutes();
    // Has to follow the throwaway service above: a request made by it would otherwise count as the
    // test's own. isCloud(), for one, expects exactly one recorded request.
    fx.server.clearRequests();
    log.clear();
}

// Installs the replies that hold until a test replaces one by registering the same path again; the
// next init() puts the default back. Most paths get a bare success, but the lookups need real
// fields because later requests are built from them: S001 returns as code=S001 in the body of
// getShopDetail, and 42 as shopId=42 in that of getCloudStatus.
void tst_ShopOperations::defaultRoutes()
{
    const QByteArray ok = R"({"success":true})";
    fx.server.json("POST", QStringLiteral("/tabo4/productcenter/shop-login!findShopCode.action"), R"({"success":true,"code":"S001"})");
    fx.server.json("POST", QStringLiteral("/tabo4/admin/login!queryShop.action"),
                   R"({"shop":{"id":"42","name":"Shop","code":"S001","customerKind":1}})");
    // The root is put together at run time because it contains the server's port. It has no
    // closing slash here, while loginFillsOutObjects() expects routeRootUrl() to end in one, so
    // the service has to add it.
    fx.server.json("POST", QStringLiteral("/cluster/entity-route"),
                   QStringLiteral(R"({"root":"%1/tabo4"})").arg(fx.server.baseUrl()).toUtf8());
    // These share one reply. It lacks the fields some operations read, such as count or isInit, so
    // a test that cares about the result registers a fuller reply for its path.
    for (const char *path : {"/tabo4/productcenter/user-count.action", "/tabo4/shop/shop-init!checkInit.action",
                             "/tabo4/productcenter/server-status!waitSendRecordCount.action",
                             "/tabo4/productcenter/pdt-shop-update!find.action",
                             "/tabo4/productcenter/check-shop-password.action",
                             "/tabo4/productcenter/pdt-config-set!language.action",
                             "/tabo4/productcenter/shop-login.action", "/tabo4/productcenter/manager-add.action",
                             "/tabo4/admin/edit-password.action", "/tabo4/setting/shop-info!update.action",
                             "/tabo4/productcenter/pdt-shop-update.action", "/tabo4/setting/config-set!save.action",
                             "/tabo4/productcenter/pdt-config-set.action", "/tabo4/operations/data-clear!clear.action",
                             "/tabo4/productcenter/pdt-data-clear.action", "/kv4/entity/edit-entity-password.action",
                             "/tabo4/productcenter/pdt-edit-entity-password.action",
                             "/tabo4/platform/cancel-shop-bind!cancel.action",
                             "/tabo4/productcenter/pdt-cancel-shop-bind.action", "/cluster/cloud-status",
                             "/tabo4/admin/login.action"})
        fx.server.json("POST", QString::fromLatin1(path), ok);
    fx.server.json("GET", QStringLiteral("/tabo4/session-valid"), ok);
    fx.server.json("GET", QStringLiteral("/tabo4/captcha"), "PNG");
}

// Runs one operation by its name in the tables; its result as a variant.
QVariant tst_ShopOperations::call(QRemoteService &service, const QString &operation)
{
    // Fresh objects for each call, dropped on return: the caller sees just the method's own
    // result. Tests that look at filled-in fields, such as replyFields(), call the method directly
    // instead.
    QScriptValue out = engine.newObject();
    QScriptValue out2 = engine.newObject();
    // QMap iterates in key order, so address is sent before name although name is listed first
    // here. The & in the name must arrive as %26, or it would end the value early.
    const QMap<QString, QString> detail{{QStringLiteral("name"), QStringLiteral("N&M")},
                                        {QStringLiteral("address"), QStringLiteral("Main St 1")}};
    const QString date1 = QStringLiteral("2026-01-01");
    const QString date2 = QStringLiteral("2026-01-31");
    // The variant takes on the method's return type. successFieldSaysNo() and failedRequestsFail()
    // rely on that to choose the failure value they look for: false, 0, an empty string or empty
    // bytes.
    if (operation == QLatin1String("user_count")) return service.user_count();
    if (operation == QLatin1String("isInited")) return service.isInited();
    if (operation == QLatin1String("cloud_shop_code")) return service.cloud_shop_code();
    if (operation == QLatin1String("getWaitSendRecordCount")) return service.getWaitSendRecordCount(&out);
    if (operation == QLatin1String("getShopDetail")) return service.getShopDetail(&out);
    if (operation == QLatin1String("checkShopPassword")) return service.checkShopPassword(Secret);
    if (operation == QLatin1String("language")) return service.language(&out);
    if (operation == QLatin1String("cloud_shop_login")) return service.cloud_shop_login(QStringLiteral("S 001"), Secret);
    // The arguments are user name, password, its repetition, shop password, real name and captcha,
    // as the body in requests_data() shows. The real name is one Chinese character, sent as the
    // three bytes %E7%8E%8B.
    if (operation == QLatin1String("addLocalAdminUser"))
        return service.addLocalAdminUser(QStringLiteral("boss"), Secret, Secret, Secret, QStringLiteral("\u738b"), QStringLiteral("k+1"));
    if (operation == QLatin1String("load_image")) return service.load_image();
    if (operation == QLatin1String("isCloud")) return service.isCloud();
    if (operation == QLatin1String("getShop")) return service.getShop(&out);
    // The overload that takes a code is given its server root by hand, with the closing slash,
    // since no login has happened on this fresh service.
    if (operation == QLatin1String("getShop by code")) {
        service.serverRoot = fx.server.baseUrl() + QStringLiteral("/tabo4/");
        return service.getShop(QStringLiteral("S&X"), &out);
    }
    if (operation == QLatin1String("change_password")) return service.change_password(Secret, QStringLiteral("n=2"));
    // From here to cancel, operations come in pairs. With an empty last argument the request goes
    // to the ordinary path; with a shop password it goes to a different path under productcenter,
    // and shopPwd is added to the body.
    if (operation == QLatin1String("updateShopDetail")) return service.updateShopDetail(detail, QString());
    if (operation == QLatin1String("updateShopDetail pwd")) return service.updateShopDetail(detail, Secret);
    if (operation == QLatin1String("updateLanguage")) return service.updateLanguage(QStringLiteral("7"), QStringLiteral("en_US"), QString());
    if (operation == QLatin1String("updateLanguage pwd")) return service.updateLanguage(QStringLiteral("7"), QStringLiteral("en_US"), Secret);
    if (operation == QLatin1String("clean_data")) return service.clean_data(date1, date2, QString());
    if (operation == QLatin1String("clean_data pwd")) return service.clean_data(date1, date2, Secret);
    if (operation == QLatin1String("change_entity_password")) return service.change_entity_password(QStringLiteral("E1"), Secret, Secret, QString());
    if (operation == QLatin1String("change_entity_password pwd")) return service.change_entity_password(QStringLiteral("E1"), Secret, Secret, Secret);
    if (operation == QLatin1String("cancel")) return service.cancel_equipment_authorization(QString());
    if (operation == QLatin1String("cancel pwd")) return service.cancel_equipment_authorization(Secret);
    if (operation == QLatin1String("getCloudStatus")) return service.getCloudStatus(&out);
    if (operation == QLatin1String("sessionValid")) return service.sessionValid();
    if (operation == QLatin1String("login")) return service.login(QStringLiteral("S001"), QStringLiteral("u v"), Secret, &out, &out2);
    // qFail() records the failure but does not leave the running test, so an empty variant still
    // goes back to the caller. requests() therefore asks currentTestFailed() before it looks at
    // anything else.
    QTest::qFail(qPrintable(QStringLiteral("unknown operation ") + operation), __FILE__, __LINE__);
    return QVariant();
}

// Each row holds the exact request expected for the arguments fixed in call(). Bodies are compared
// byte for byte, so the order of the fields and any extra & belong to the expectation.
void tst_ShopOperations::requests_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("body");

    const QByteArray s = SecretEncoded;
    QTest::newRow("user_count") << "user_count" << QByteArray("POST") << "/tabo4/productcenter/user-count.action" << QByteArray();
    QTest::newRow("isInited") << "isInited" << QByteArray("POST") << "/tabo4/shop/shop-init!checkInit.action" << QByteArray();
    QTest::newRow("cloud_shop_code") << "cloud_shop_code" << QByteArray("POST") << "/tabo4/productcenter/shop-login!findShopCode.action" << QByteArray();
    QTest::newRow("getWaitSendRecordCount") << "getWaitSendRecordCount" << QByteArray("POST") << "/tabo4/productcenter/server-status!waitSendRecordCount.action" << QByteArray();
    QTest::newRow("getShopDetail") << "getShopDetail" << QByteArray("POST") << "/tabo4/productcenter/pdt-shop-update!find.action" << QByteArray("code=S001");
    QTest::newRow("checkShopPassword") << "checkShopPassword" << QByteArray("POST") << "/tabo4/productcenter/check-shop-password.action" << QByteArray("code=S001&shopPwd=" + s);
    QTest::newRow("language") << "language" << QByteArray("POST") << "/tabo4/productcenter/pdt-config-set!language.action" << QByteArray("code=S001");
    // The blank in "S 001" must come out as %20. The shop password precedes the code here, the
    // reverse of checkShopPassword above.
    QTest::newRow("cloud_shop_login") << "cloud_shop_login" << QByteArray("POST") << "/tabo4/productcenter/shop-login.action" << QByteArray("shopPwd=" + s + "&code=S%20001");
    QTest::newRow("addLocalAdminUser") << "addLocalAdminUser" << QByteArray("POST") << "/tabo4/productcenter/manager-add.action"
                                       << QByteArray("username=boss&pwd=" + s + "&rePwd=" + s + "&shopPwd=" + s + "&realName=%E7%8E%8B&kaptcha=k%2B1");
    QTest::newRow("load_image") << "load_image" << QByteArray("GET") << "/tabo4/captcha" << QByteArray();
    QTest::newRow("isCloud") << "isCloud" << QByteArray("POST") << "/tabo4/admin/login!queryShop.action" << QByteArray();
    QTest::newRow("getShop") << "getShop" << QByteArray("POST") << "/tabo4/admin/login!queryShop.action" << QByteArray();
    QTest::newRow("getShop by code") << "getShop by code" << QByteArray("POST") << "/tabo4/admin/login!queryShop.action" << QByteArray("shopcode=S%26X");
    QTest::newRow("change_password") << "change_password" << QByteArray("POST") << "/tabo4/admin/edit-password.action" << QByteArray("oldPassword=" + s + "&newPassword=n%3D2");
    // Each detail is written as name=value followed by &, so the body ends in one. In the next row
    // the password part brings its own leading &, which gives && between N%26M and shopPwd.
    QTest::newRow("updateShopDetail") << "updateShopDetail" << QByteArray("POST") << "/tabo4/setting/shop-info!update.action" << QByteArray("shopDetail.address=Main%20St%201&shopDetail.name=N%26M&");
    QTest::newRow("updateShopDetail, shop password") << "updateShopDetail pwd" << QByteArray("POST") << "/tabo4/productcenter/pdt-shop-update.action" << QByteArray("shopDetail.address=Main%20St%201&shopDetail.name=N%26M&&shopPwd=" + s);
    // Item id and value are joined by a bar and then encoded as one value: 7 and en_US become
    // 7|en_US, sent as 7%7Cen_US.
    QTest::newRow("updateLanguage") << "updateLanguage" << QByteArray("POST") << "/tabo4/setting/config-set!save.action" << QByteArray("arr=7%7Cen_US");
    QTest::newRow("updateLanguage, shop password") << "updateLanguage pwd" << QByteArray("POST") << "/tabo4/productcenter/pdt-config-set.action" << QByteArray("arr=7%7Cen_US&shopPwd=" + s);
    // Only the two dates come from call(); clean_data() adds status=1 itself. The variant with a
    // shop password also adds the shop's code.
    QTest::newRow("clean_data") << "clean_data" << QByteArray("POST") << "/tabo4/operations/data-clear!clear.action" << QByteArray("fromDate=2026-01-01&toDate=2026-01-31&status=1");
    QTest::newRow("clean_data, shop password") << "clean_data pwd" << QByteArray("POST") << "/tabo4/productcenter/pdt-data-clear.action" << QByteArray("fromDate=2026-01-01&toDate=2026-01-31&status=1&code=S001&shopPwd=" + s);
    // The plain variant goes to the kv address that init() stored, the one with the shop password
    // to the shop server. Both carry the same three fields first.
    QTest::newRow("change_entity_password") << "change_entity_password" << QByteArray("POST") << "/kv4/entity/edit-entity-password.action" << QByteArray("entityId=E1&oldPassword=" + s + "&newPassword=" + s);
    QTest::newRow("change_entity_password, shop password") << "change_entity_password pwd" << QByteArray("POST") << "/tabo4/productcenter/pdt-edit-entity-password.action" << QByteArray("entityId=E1&oldPassword=" + s + "&newPassword=" + s + "&code=S001&shopPwd=" + s);
    QTest::newRow("cancel_equipment_authorization") << "cancel" << QByteArray("POST") << "/tabo4/platform/cancel-shop-bind!cancel.action" << QByteArray();
    // The plain variant sends an empty body. The password part begins with &, so that character
    // opens the body here.
    QTest::newRow("cancel_equipment_authorization, shop password") << "cancel pwd" << QByteArray("POST") << "/tabo4/productcenter/pdt-cancel-shop-bind.action" << QByteArray("&shopPwd=" + s + "&code=S001");
    // The 42 is the id in the default shop reply, so this row also shows that the shop was looked
    // up before the status was asked for.
    QTest::newRow("getCloudStatus") << "getCloudStatus" << QByteArray("POST") << "/cluster/cloud-status" << QByteArray("shopId=42");
    QTest::newRow("sessionValid") << "sessionValid" << QByteArray("GET") << "/tabo4/session-valid" << QByteArray();
    QTest::newRow("login") << "login" << QByteArray("POST") << "/tabo4/admin/login.action" << QByteArray("shopcode=S001&username=u%20v&password=" + s);
}

// Compares the last request of an operation with its row, then searches the log for traces of the
// password.
void tst_ShopOperations::requests()
{
    QFETCH(QString, operation);
    QFETCH(QByteArray, method);
    QFETCH(QString, path);
    QFETCH(QByteArray, body);

    QRemoteService service;
    // The result is ignored on purpose. The default replies do not satisfy all operations:
    // getWaitSendRecordCount(), for example, finds no counts in a bare success and returns false,
    // yet its request can still be checked.
    call(service, operation);
    if (QTest::currentTestFailed())
        return;

    const QList<HttpStandIn::Request> all = fx.server.requests();
    // last() must not be called on an empty list, so an operation that sent nothing has to stop
    // the test here.
    QVERIFY(!all.isEmpty());
    // Some operations ask for something else first: login looks up its route, getCloudStatus the
    // shop. The operation's own request is the last one recorded.
    const HttpStandIn::Request &last = all.last();
    QCOMPARE(last.method, method);
    QCOMPARE(last.path, path);
    QCOMPARE(last.body, body);
    // The GET rows send no body, so there is no content type to expect from them.
    if (method == "POST")
        QCOMPARE(last.headers.value("content-type"), QByteArray("application/x-www-form-urlencoded"));

    // Neither the password nor a body carrying it reaches the log.
    for (const QString &line : log.lines()) {
        // The first four characters of Secret are left alone by percent-encoding, so this one
        // search finds the password both in plain and in encoded form.
        QVERIFY2(!line.contains(QStringLiteral("s3cr")), qPrintable(line));
        // Ignoring case lets one search cover pwd=, rePwd= and shopPwd=, and so a logged body even
        // if its values were masked.
        QVERIFY2(!line.contains(QStringLiteral("pwd="), Qt::CaseInsensitive), qPrintable(line));
    }
}

// Only a JSON number is taken as the count. Text such as "3" gives 0, unlike customerKind in
// cloudShopLogin_data(), where "2" is read as 2.
void tst_ShopOperations::userCount_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<int>("count");
    QTest::newRow("number") << QByteArray(R"({"count":3})") << 3;
    QTest::newRow("text is not a number") << QByteArray(R"({"count":"3"})") << 0;
    QTest::newRow("null") << QByteArray(R"({"count":null})") << 0;
    QTest::newRow("missing") << QByteArray("{}") << 0;
    QTest::newRow("empty reply") << QByteArray() << 0;
    QTest::newRow("garbage") << QByteArray("count=3") << 0;
}

void tst_ShopOperations::userCount()
{
    QFETCH(QByteArray, reply);
    QFETCH(int, count);
    fx.server.json("POST", QStringLiteral("/tabo4/productcenter/user-count.action"), reply);
    QRemoteService service;
    QSignalSpy errors(&service, &QRemoteService::error);
    QCOMPARE(service.user_count(), count);
    // Even garbage causes no error() signal. To a caller, an unreadable reply therefore looks the
    // same as a server without users.
    QCOMPARE(errors.count(), 0);
}

// Just the value 1 means yes. The row with 2 keeps the check from being loosened to "anything but
// zero".
void tst_ShopOperations::isInited_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("inited");
    QTest::newRow("isInit 1") << QByteArray(R"({"isInit":1})") << true;
    QTest::newRow("isInit 2") << QByteArray(R"({"isInit":2})") << false;
    QTest::newRow("isInit 0") << QByteArray(R"({"isInit":0})") << false;
    QTest::newRow("null reply") << QByteArray("null") << false;
    QTest::newRow("empty reply") << QByteArray() << false;
}

void tst_ShopOperations::isInited()
{
    QFETCH(QByteArray, reply);
    QFETCH(bool, inited);
    fx.server.json("POST", QStringLiteral("/tabo4/shop/shop-init!checkInit.action"), reply);
    QRemoteService service;
    QCOMPARE(service.isInited(), inited);
}

// The result is the shop's customerKind, with 0 for failure. The rows separate two kinds of
// failure: the server said no, or its reply lacks what a success needs.
void tst_ShopOperations::cloudShopLogin_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("emitted"); // "-" none, "*" any text
    QTest::newRow("cloud shop") << QByteArray(R"({"success":true,"shop":{"customerKind":2}})") << 2 << "-";
    QTest::newRow("kind passed on") << QByteArray(R"({"success":true,"shop":{"customerKind":1}})") << 1 << "-";
    // A message in the reply takes the place of the general refusal text.
    QTest::newRow("refused with message") << QByteArray(R"({"success":false,"message":"wrong shop password"})") << 0 << "wrong shop password";
    // Every failure is told.
    const QString refused = QStringLiteral("The server refused the request.");
    const QString unreadable = QStringLiteral("The server's reply is invalid.");
    QTest::newRow("refused without message") << QByteArray(R"({"success":false})") << 0 << refused;
    // The shop is complete here, yet success decides first: the text "no" is not accepted as a
    // yes.
    QTest::newRow("success no") << QByteArray(R"({"success":"no","shop":{"customerKind":2}})") << 0 << refused;
    QTest::newRow("null reply") << QByteArray("null") << 0 << unreadable;
    // A list is not unwrapped, even though its single element would be a valid reply.
    QTest::newRow("list") << QByteArray(R"([{"success":true,"shop":{"customerKind":2}}])") << 0 << unreadable;
    QTest::newRow("number") << QByteArray("2") << 0 << unreadable;
    QTest::newRow("without the shop") << QByteArray(R"({"success":true})") << 0 << unreadable;
    QTest::newRow("shop without its kind") << QByteArray(R"({"success":true,"shop":{"name":"x"}})") << 0 << unreadable;
    // A kind of 0 equals the failure result, so it is reported as an unreadable reply and the
    // caller is not left with an unexplained 0.
    QTest::newRow("kind 0") << QByteArray(R"({"success":true,"shop":{"customerKind":0}})") << 0 << unreadable;
    QTest::newRow("kind as text") << QByteArray(R"({"success":true,"shop":{"customerKind":"2"}})") << 2 << "-";
    QTest::newRow("empty reply") << QByteArray() << 0 << unreadable;
    // For text that is not JSON the parser's own wording is emitted, so the row accepts any text.
    // An empty reply, one row up, gives the service's fixed text instead.
    QTest::newRow("garbage: parser text") << QByteArray("<html>") << 0 << "*";
}

void tst_ShopOperations::cloudShopLogin()
{
    QFETCH(QByteArray, reply);
    QFETCH(int, kind);
    QFETCH(QString, emitted);
    fx.server.json("POST", QStringLiteral("/tabo4/productcenter/shop-login.action"), reply);
    QRemoteService service;
    QSignalSpy errors(&service, &QRemoteService::error);
    QCOMPARE(service.cloud_shop_login(QStringLiteral("S001"), QStringLiteral("pw")), kind);
    // The second argument becomes the failure output: the first text emitted, or "none", because
    // first() must not be called on an empty spy.
    QVERIFY2(emittedAsExpected(errors, emitted), qPrintable(errors.isEmpty() ? QStringLiteral("none") : errors.first().first().toString()));
}

void tst_ShopOperations::addLocalAdminUser_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("added");
    QTest::addColumn<QString>("emitted");
    QTest::newRow("added") << QByteArray(R"({"success":true})") << true << "-";
    QTest::newRow("wrong captcha") << QByteArray(R"({"success":false,"message":"wrong captcha"})") << false << "wrong captcha";
    // Here a missing success field is a refusal. The operations listed in refusalsFail_data()
    // treat the same {} differently: for them it is no refusal.
    QTest::newRow("no success field") << QByteArray("{}") << false << "The server refused the request.";
    QTest::newRow("list") << QByteArray(R"([{"success":true}])") << false << "The server's reply is invalid.";
    QTest::newRow("empty reply") << QByteArray() << false << "The server's reply is invalid.";
}

void tst_ShopOperations::addLocalAdminUser()
{
    QFETCH(QByteArray, reply);
    QFETCH(bool, added);
    QFETCH(QString, emitted);
    fx.server.json("POST", QStringLiteral("/tabo4/productcenter/manager-add.action"), reply);
    QRemoteService service;
    QSignalSpy errors(&service, &QRemoteService::error);
    // Single letters are enough because only the handling of the reply is tested; the encoding of
    // these fields is covered by the addLocalAdminUser row of requests_data().
    QCOMPARE(service.addLocalAdminUser(QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("b"),
                                       QStringLiteral("c"), QStringLiteral("d"), QStringLiteral("e")), added);
    QVERIFY2(emittedAsExpected(errors, emitted), qPrintable(errors.isEmpty() ? QStringLiteral("none") : errors.first().first().toString()));
}

void tst_ShopOperations::isCloud_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("cloud");
    QTest::addColumn<QString>("logged"); // the debug line naming the kind; empty: none
    QTest::newRow("kind 2") << QByteArray(R"({"shop":{"customerKind":2}})") << true << "customer kind: 2";
    QTest::newRow("kind 2 as text") << QByteArray(R"({"shop":{"customerKind":"2"}})") << true << "customer kind: 2";
    QTest::newRow("kind 1") << QByteArray(R"({"shop":{"customerKind":1}})") << false << "customer kind: 1";
    // A reply without a shop still counts as read: the kind becomes 0 and is logged. An empty
    // reply, in the next row, ends before that log line is written.
    QTest::newRow("no shop") << QByteArray("{}") << false << "customer kind: 0";
    QTest::newRow("empty reply") << QByteArray() << false << "";
}

void tst_ShopOperations::isCloud()
{
    QFETCH(QByteArray, reply);
    QFETCH(bool, cloud);
    QFETCH(QString, logged);
    fx.server.json("POST", QStringLiteral("/tabo4/admin/login!queryShop.action"), reply);
    QRemoteService service;
    QCOMPARE(service.isCloud(), cloud);
    // One lookup has to be enough; a second request for the same shop would fail the row.
    QCOMPARE(fx.server.requests().size(), 1);
    const QStringList kindLines = log.containing(QStringLiteral("customer kind:"));
    // Whole lists are compared, so the line must match to the last character, appear just once,
    // and be absent where the row gives no text.
    QCOMPARE(kindLines, logged.isEmpty() ? QStringList() : QStringList(logged));
}

// Shows that the marker file alone makes isCloud() say yes. The default reply names kind 1, which
// would give false, so a true result cannot come from the server.
void tst_ShopOperations::isCloudMarkerNeedsNoServer()
{
    QVERIFY(fx.install.writeFile(QStringLiteral("data/files/.md5"), "x"));
    fx.server.stop();
    QRemoteService service;
    QVERIFY(service.isCloud());
    QVERIFY(fx.server.requests().isEmpty());
    // The tests that follow share this server, so it must be running again when this one ends.
    QVERIFY(fx.server.start());
}

// A reply with success false still counts as saved when its message contains what was sent, here
// 7|en_US. Any other message, or an empty reply, is a failure.
void tst_ShopOperations::updateLanguageAcceptsEcho()
{
    const QString path = QStringLiteral("/tabo4/setting/config-set!save.action");
    QRemoteService service;
    QSignalSpy errors(&service, &QRemoteService::error);
    fx.server.json("POST", path, R"({"success":false,"message":"saved 7|en_US"})");
    QVERIFY(service.updateLanguage(QStringLiteral("7"), QStringLiteral("en_US"), QString()));
    fx.server.json("POST", path, R"({"success":false,"message":"not saved"})");
    QVERIFY(!service.updateLanguage(QStringLiteral("7"), QStringLiteral("en_US"), QString()));
    fx.server.json("POST", path, "");
    QVERIFY(!service.updateLanguage(QStringLiteral("7"), QStringLiteral("en_US"), QString()));
    // Three calls give three signals, so the accepted first call also emits its message. A
    // listener on error() cannot take a signal to mean that the language was not saved.
    QCOMPARE(errors.count(), 3); // both messages and the parser's text for the empty reply
}

// The service remembers the details it has sent successfully and sends them all again with each
// update, with the new values laid over the old ones.
void tst_ShopOperations::updateShopDetailSendsAllKnownDetails()
{
    const QString path = QStringLiteral("/tabo4/setting/shop-info!update.action");
    QRemoteService service;
    QVERIFY(service.updateShopDetail({{QStringLiteral("name"), QStringLiteral("Old")}}, QString()));
    QVERIFY(service.updateShopDetail({{QStringLiteral("address"), QStringLiteral("Here")}}, QString()));
    QVERIFY(service.updateShopDetail({{QStringLiteral("name"), QStringLiteral("New")}}, QString()));
    const auto sent = fx.server.requests(path);
    QCOMPARE(sent.size(), 3);
    QCOMPARE(sent.at(0).body, QByteArray("shopDetail.name=Old&"));
    // Only the address was passed in the second call; name=Old comes from the first. The third
    // call then replaces Old by New and keeps the address.
    QCOMPARE(sent.at(1).body, QByteArray("shopDetail.address=Here&shopDetail.name=Old&"));
    QCOMPARE(sent.at(2).body, QByteArray("shopDetail.address=Here&shopDetail.name=New&"));
    QCOMPARE(service.shopDetailValue(QStringLiteral("name")), QStringLiteral("New"));
    // A detail never sent reads as an empty string.
    QCOMPARE(service.shopDetailValue(QStringLiteral("phone1")), QString());
    // An empty reply goes to the reader: the parser's text is the error.
    fx.server.json("POST", path, "");
    // Created after the three successful updates, so it counts only what the empty reply causes.
    QSignalSpy errors(&service, &QRemoteService::error);
    QVERIFY(!service.updateShopDetail({}, QString()));
    QCOMPARE(errors.count(), 1);
    // Details the server did not take are not kept as the shop's.
    HttpStandIn::Response failing;
    // The body claims success, so the refusal can only come from the HTTP status.
    failing.status = 500;
    failing.body = R"({"success":true})";
    fx.server.route("POST", path, failing);
    QVERIFY(!service.updateShopDetail({{QStringLiteral("name"), QStringLiteral("Refused")}}, QString()));
    // The merged set, with the refused name, did go out. The next line shows that it becomes the
    // remembered set only after the server accepts it: the name is still New.
    QCOMPARE(fx.server.requests(path).last().body, QByteArray("shopDetail.address=Here&shopDetail.name=Refused&"));
    QCOMPARE(service.shopDetailValue(QStringLiteral("name")), QStringLiteral("New"));
}

// Cancelling with a shop password needs the shop's code in the body. When the code lookup is
// refused, the operation must fail before it sends the cancel request.
void tst_ShopOperations::cancelWithoutCloudCodeSendsNothing()
{
    fx.server.json("POST", QStringLiteral("/tabo4/productcenter/shop-login!findShopCode.action"), R"({"success":false})");
    QRemoteService service;
    QVERIFY(!service.cancel_equipment_authorization(QStringLiteral("pw")));
    QCOMPARE(fx.server.count(QStringLiteral("/tabo4/productcenter/pdt-cancel-shop-bind.action")), 0);
}

// Follows a complete login: route lookup, login request, both objects filled, route stored and
// session taken over. A second, refused login then has to leave a new user object empty.
void tst_ShopOperations::loginFillsOutObjects()
{
    HttpStandIn::Response reply;
    reply.body = R"({"success":true,"user":{"username":"boss"},"shop":{"name":"Noodle Bar","entityId":"E9"}})";
    // The session id is not in the body; getSessionId() below must return the value of this
    // cookie.
    reply.headers.append(qMakePair(QByteArray("Set-Cookie"), QByteArray("JSESSIONID=LOGIN1; Path=/tabo4")));
    fx.server.route("POST", QStringLiteral("/tabo4/admin/login.action"), reply);
    QRemoteService service;
    QScriptValue user = engine.newObject();
    QScriptValue shop = engine.newObject();
    QVERIFY(service.login(QStringLiteral("S001"), QStringLiteral("boss"), QStringLiteral("pw"), &user, &shop));
    QCOMPARE(user.property("username").toString(), QStringLiteral("boss"));
    QCOMPARE(shop.property("name").toString(), QStringLiteral("Noodle Bar"));
    // The shop in the login reply has no code. login() has to fill it in all the same, with S001,
    // the code it was called with.
    QCOMPARE(shop.property("code").toString(), QStringLiteral("S001"));
    QCOMPARE(shop.property("entityId").toString(), QStringLiteral("E9"));
    QCOMPARE(service.shopCode, QStringLiteral("S001"));
    QCOMPARE(service.routeRootUrl(), fx.server.baseUrl() + QStringLiteral("/tabo4/"));
    // The route is also written to the store, so it outlasts this service object.
    QCOMPARE(CourierFixture::stored(QStringLiteral("tabo4")), service.routeRootUrl());
    QCOMPARE(service.getSessionId(), QStringLiteral("LOGIN1"));
    QCOMPARE(fx.server.requests(QStringLiteral("/cluster/entity-route")).first().body, QByteArray("code=S001"));

    // Created only now, so that the count of 1 below belongs to the refused login alone.
    QSignalSpy errors(&service, &QRemoteService::error);
    fx.server.json("POST", QStringLiteral("/tabo4/admin/login.action"), R"({"success":false,"message":"bad user"})");
    // A new object is needed because the first one already holds a username, which would hide
    // whether the refused login wrote anything.
    QScriptValue user2 = engine.newObject();
    QVERIFY(!service.login(QStringLiteral("S001"), QStringLiteral("boss"), QStringLiteral("pw"), &user2, &shop));
    QCOMPARE(errors.count(), 1);
    QCOMPARE(errors.first().first().toString(), QStringLiteral("bad user"));
    QVERIFY(!user2.property("username").isValid());
}

void tst_ShopOperations::loginStopsOnShortRoute()
{
    fx.server.json("POST", QStringLiteral("/cluster/entity-route"), R"({"root":"http://a/"})");
    QRemoteService service;
    QScriptValue user = engine.newObject();
    QScriptValue shop = engine.newObject();
    QVERIFY(!service.login(QStringLiteral("S001"), QStringLiteral("boss"), QStringLiteral("pw"), &user, &shop));
    QCOMPARE(fx.server.count(QStringLiteral("/tabo4/admin/login.action")), 0);
    fx.server.json("POST", QStringLiteral("/cluster/entity-route"), "");
    QVERIFY(!service.login(QStringLiteral("S001"), QStringLiteral("boss"), QStringLiteral("pw"), &user, &shop));
    QCOMPARE(fx.server.count(QStringLiteral("/tabo4/admin/login.action")), 0);
}

// Checks how fields of different JSON types arrive in the script objects: text, number, null and a
// number given as text.
void tst_ShopOperations::replyFields()
{
    fx.server.json("POST", QStringLiteral("/tabo4/productcenter/pdt-shop-update!find.action"),
                   R"({"success":true,"shopDetail":{"name":"Bar","zipCode":"100000","address":null,"linkman":"Li","phone1":"555"}})");
    fx.server.json("POST", QStringLiteral("/tabo4/productcenter/pdt-config-set!language.action"),
                   R"({"success":true,"config":{"configItemId":7,"value":"en_US"}})");
    fx.server.json("POST", QStringLiteral("/tabo4/productcenter/server-status!waitSendRecordCount.action"),
                   R"({"count":"12","attachmentCount":3})");
    QRemoteService service;
    QScriptValue detail = engine.newObject();
    QVERIFY(service.getShopDetail(&detail));
    QCOMPARE(detail.property("name").toString(), QStringLiteral("Bar"));
    QCOMPARE(detail.property("zipCode").toString(), QStringLiteral("100000"));
    // The reply has null here. A script null or a missing property would read as "null" or
    // "undefined", so an empty result means the field was really set to empty text.
    QCOMPARE(detail.property("address").toString(), QString());
    QCOMPARE(detail.property("linkman").toString(), QStringLiteral("Li"));
    QCOMPARE(detail.property("phone1").toString(), QStringLiteral("555"));
    QScriptValue lang = engine.newObject();
    QVERIFY(service.language(&lang));
    QCOMPARE(lang.property("configItemId").toString(), QStringLiteral("7"));
    QCOMPARE(lang.property("value").toString(), QStringLiteral("en_US"));
    QScriptValue counts = engine.newObject();
    QVERIFY(service.getWaitSendRecordCount(&counts));
    // The reply carries the count as the text "12". toInt32() would convert text by itself, so
    // isNumber() is what proves that the service did the conversion.
    QVERIFY(counts.property("count").isNumber());
    QCOMPARE(counts.property("count").toInt32(), 12);
    QCOMPARE(counts.property("attachmentCount").toInt32(), 3);
    QCOMPARE(service.cloud_shop_code(), QStringLiteral("S001"));
}

void tst_ShopOperations::cloudStatus_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("result");
    QTest::newRow("success") << QByteArray(R"({"success":true,"name":"Bar","code":"S001","capacityStatus":"ok","validUntil":"2027-01-01","setData":1,"memberData":2,"operatingData":3,"rawData":"raw"})") << true;
    QTest::newRow("success false") << QByteArray(R"({"success":false,"name":"Bar"})") << false;
    // Without a success field the status counts as not read, even though a name is there.
    QTest::newRow("no success") << QByteArray(R"({"name":"Bar"})") << false;
    QTest::newRow("null") << QByteArray("null") << false;
    QTest::newRow("empty") << QByteArray() << false;
}

void tst_ShopOperations::cloudStatus()
{
    QFETCH(QByteArray, reply);
    QFETCH(bool, result);
    fx.server.json("POST", QStringLiteral("/cluster/cloud-status"), reply);
    QRemoteService service;
    QSignalSpy errors(&service, &QRemoteService::error);
    QScriptValue status = engine.newObject();
    QCOMPARE(service.getCloudStatus(&status), result);
    // The shop lookup comes first, so only the last request is the status request.
    QCOMPARE(fx.server.requests().last().path, QStringLiteral("/cluster/cloud-status"));
    // This operation fails silently: neither a refusal nor an unreadable reply emits error().
    QCOMPARE(errors.count(), 0);
    if (result) {
        QCOMPARE(status.property("name").toString(), QStringLiteral("Bar"));
        QCOMPARE(status.property("validUntil").toString(), QStringLiteral("2027-01-01"));
        QCOMPARE(status.property("memberData").toString(), QStringLiteral("2"));
        QCOMPARE(status.property("rawData").toString(), QStringLiteral("raw"));
    } else {
        // The refused replies also carry the name Bar. It must not reach the object, so the
        // service has to test success before it copies any field.
        QVERIFY(!status.property("name").isValid());
    }
    // Without a shop there is no status request at all.
    fx.server.clearRequests();
    fx.server.json("POST", QStringLiteral("/tabo4/admin/login!queryShop.action"), "");
    // A new service is used, so a shop the earlier one may have kept cannot take the place of the
    // lookup that now fails.
    QVERIFY(!QRemoteService().getCloudStatus(&status, QString()));
    QCOMPARE(fx.server.count(QStringLiteral("/cluster/cloud-status")), 0);
}

void tst_ShopOperations::loadImage()
{
    // The length must be given because the data contains zero bytes, and a constructor that takes
    // only the pointer would stop at the first. It adds up as 4 bytes up to PNG, 4 for the
    // line-end characters and \x1a, 2 zeros and 6 for binary: 16.
    const QByteArray picture("\x89PNG\r\n\x1a\n\0\0binary", 16);
    HttpStandIn::Response reply;
    reply.body = picture;
    reply.contentType = "image/png";
    fx.server.route("GET", QStringLiteral("/tabo4/captcha"), reply);
    QRemoteService service;
    QCOMPARE(service.load_image(), picture);
    // The readable tail of the picture serves as a marker: if it turned up in a log line, picture
    // data would have been logged.
    QVERIFY(log.containing(QStringLiteral("binary")).isEmpty());
    fx.server.route("GET", QStringLiteral("/tabo4/captcha"), HttpStandIn::answer(404, {}, "text/plain"));
    QCOMPARE(service.load_image(), QByteArray());
}

// Crosses 15 operations with 8 reply shapes, which gives 120 rows. For this group an empty object
// is a success: a reply is refused only when its success field says no, not when the field is
// missing.
void tst_ShopOperations::refusalsFail_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("result");
    QTest::addColumn<QString>("emitted"); // "-" none, "*" any text, else exactly this

    // Every operation that applies the success test, at the path it answers on.
    const QList<QPair<QString, QString>> operations{
        {"change_password", "/tabo4/admin/edit-password.action"},
        {"updateShopDetail", "/tabo4/setting/shop-info!update.action"},
        {"updateShopDetail pwd", "/tabo4/productcenter/pdt-shop-update.action"},
        {"updateLanguage", "/tabo4/setting/config-set!save.action"},
        {"updateLanguage pwd", "/tabo4/productcenter/pdt-config-set.action"},
        {"getShopDetail", "/tabo4/productcenter/pdt-shop-update!find.action"},
        {"checkShopPassword", "/tabo4/productcenter/check-shop-password.action"},
        {"language", "/tabo4/productcenter/pdt-config-set!language.action"},
        {"clean_data", "/tabo4/operations/data-clear!clear.action"},
        {"clean_data pwd", "/tabo4/productcenter/pdt-data-clear.action"},
        {"change_entity_password", "/kv4/entity/edit-entity-password.action"},
        {"change_entity_password pwd", "/tabo4/productcenter/pdt-edit-entity-password.action"},
        {"cancel", "/tabo4/platform/cancel-shop-bind!cancel.action"},
        {"cancel pwd", "/tabo4/productcenter/pdt-cancel-shop-bind.action"},
        {"login", "/tabo4/admin/login.action"},
    };
    const QString refused = QStringLiteral("The server refused the request.");
    const QString unreadable = QStringLiteral("The server's reply is invalid.");
    // A reply with the outcome most operations give it. The loop below works on copies of result
    // and emitted, because a few operations differ from the common case.
    struct Shape
    {
        const char *name;
        QByteArray reply;
        bool result;
        QString emitted;
    };
    // One shape of each kind; every shape goes through the test itself in tst_QRemoteService.
    const QList<Shape> shapes{
        {"success false", R"({"success":false})", false, refused},
        {"success false as text", R"({"success":"false"})", false, refused},
        {"success 0", R"({"success":0})", false, refused},
        {"success false with message", R"({"success":false,"message":"Not now"})", false, "Not now"},
        {"null", "null", false, unreadable},
        {"empty list", "[]", false, unreadable},
        {"not json", "<html>", false, "*"},
        {"empty object", "{}", true, "-"},
    };
    // These log the parser's text and tell our own.
    const QStringList logParseFailure{"getShopDetail", "checkShopPassword", "language"};
    for (const auto &operation : operations) {
        for (const Shape &shape : shapes) {
            QString emitted = shape.emitted;
            bool result = shape.result;
            // The "any text" mark of the row that is not JSON is narrowed to the fixed text for
            // these three, so for them the row checks the exact wording.
            if (shape.emitted == QLatin1String("*") && logParseFailure.contains(operation.first))
                emitted = unreadable;
            // Nobody is logged in without a user name.
            if (operation.first == QLatin1String("login") && result) {
                // The empty object is the one shape with a true result. For login it lacks the
                // user, so that row is turned into a failure with the text for an unreadable
                // reply.
                result = false;
                emitted = unreadable;
            }
            QTest::addRow("%s: %s", qPrintable(operation.first), shape.name)
                << operation.first << operation.second << shape.reply << result << emitted;
        }
    }
}

void tst_ShopOperations::refusalsFail()
{
    QFETCH(QString, operation);
    QFETCH(QString, path);
    QFETCH(QByteArray, reply);
    QFETCH(bool, result);
    QFETCH(QString, emitted);
    fx.server.json("POST", path, reply);

    QRemoteService service;
    QSignalSpy errors(&service, &QRemoteService::error);
    const QVariant answer = call(service, operation);
    // Exactly one request means the outcome stems from this reply: the operation neither stopped
    // at an earlier lookup nor tried again.
    QCOMPARE(fx.server.count(path), 1);
    QCOMPARE(answer.toBool(), result);
    QVERIFY2(emittedAsExpected(errors, emitted),
             qPrintable(errors.isEmpty() ? QStringLiteral("none") : errors.first().first().toString()));
}

void tst_ShopOperations::successFieldSaysNo_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("success"); // the field's JSON
    QTest::addColumn<bool>("succeeds");

    // The operations that test success themselves; each reply carries what a success needs.
    const QList<QStringList> operations{
        {"sessionValid", "GET", "/tabo4/session-valid"},
        {"getCloudStatus", "POST", "/cluster/cloud-status"},
        {"cloud_shop_code", "POST", "/tabo4/productcenter/shop-login!findShopCode.action"},
        {"cloud_shop_login", "POST", "/tabo4/productcenter/shop-login.action"},
        {"addLocalAdminUser", "POST", "/tabo4/productcenter/manager-add.action"},
    };
    // The whole rule for a yes or no: false, 0, null, empty text and the texts "0", "false" and
    // "False" are a no; true, 1 and "true" are a yes. With five operations this makes 50 rows.
    const QList<QPair<QByteArray, bool>> values{
        {"false", false}, {R"("false")", false}, {R"("False")", false}, {"0", false}, {R"("0")", false},
        {R"("")", false}, {"null", false}, {"true", true}, {R"("true")", true}, {"1", true},
    };
    for (const QStringList &operation : operations) {
        for (const auto &value : values) {
            QTest::addRow("%s: success %s", qPrintable(operation.at(0)), value.first.constData())
                << operation.at(0) << operation.at(1).toLatin1() << operation.at(2) << value.first << value.second;
        }
    }
}

void tst_ShopOperations::successFieldSaysNo()
{
    QFETCH(QString, operation);
    QFETCH(QByteArray, method);
    QFETCH(QString, path);
    QFETCH(QByteArray, success);
    QFETCH(bool, succeeds);
    // The value is pasted in as raw JSON, so quotes in the table make it text, as in
    // {"success":"False","code":"S9",...}. The code and shop are there in the refused rows too, so
    // an operation that skipped the test would return them and fail the row.
    fx.server.json(method, path, R"({"success":)" + success + R"(,"code":"S9","shop":{"customerKind":2}})");

    QRemoteService service;
    const QVariant answer = call(service, operation);
    QCOMPARE(fx.server.count(path), 1);
    // The variant's type tells which result to expect: the code S9 from cloud_shop_code, the kind
    // 2 from cloud_shop_login, and a bool from the others.
    if (answer.type() == QVariant::String)
        QCOMPARE(answer.toString(), succeeds ? QStringLiteral("S9") : QString());
    else if (answer.type() == QVariant::Int)
        QCOMPARE(answer.toInt(), succeeds ? 2 : 0);
    else
        QCOMPARE(answer.toBool(), succeeds);
}

// Crosses 28 operations with 6 ways for a request to end, 168 rows in all. The body would be a
// success throughout, so the failing rows differ from the control row only in status or in how the
// connection ends.
void tst_ShopOperations::failedRequestsFail_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("tells");      // reports its failures through error()
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("partialBytes"); // the connection drops after these; -1: whole body
    QTest::addColumn<bool>("reset");
    QTest::addColumn<QString>("told");     // "" for the control row: a success

    // Every operation, at the path it answers on.
    const QList<std::tuple<const char *, const char *, const char *, bool>> operations{
        {"user_count", "POST", "/tabo4/productcenter/user-count.action", false},
        {"isInited", "POST", "/tabo4/shop/shop-init!checkInit.action", false},
        {"cloud_shop_code", "POST", "/tabo4/productcenter/shop-login!findShopCode.action", false},
        {"getWaitSendRecordCount", "POST", "/tabo4/productcenter/server-status!waitSendRecordCount.action", false},
        {"load_image", "GET", "/tabo4/captcha", false},
        {"isCloud", "POST", "/tabo4/admin/login!queryShop.action", false},
        {"getShop", "POST", "/tabo4/admin/login!queryShop.action", false},
        {"getShop by code", "POST", "/tabo4/admin/login!queryShop.action", false},
        {"getCloudStatus", "POST", "/cluster/cloud-status", false},
        {"sessionValid", "GET", "/tabo4/session-valid", false},
        {"getShopDetail", "POST", "/tabo4/productcenter/pdt-shop-update!find.action", true},
        {"checkShopPassword", "POST", "/tabo4/productcenter/check-shop-password.action", true},
        {"language", "POST", "/tabo4/productcenter/pdt-config-set!language.action", true},
        {"cloud_shop_login", "POST", "/tabo4/productcenter/shop-login.action", true},
        {"addLocalAdminUser", "POST", "/tabo4/productcenter/manager-add.action", true},
        {"change_password", "POST", "/tabo4/admin/edit-password.action", true},
        {"updateShopDetail", "POST", "/tabo4/setting/shop-info!update.action", true},
        {"updateShopDetail pwd", "POST", "/tabo4/productcenter/pdt-shop-update.action", true},
        {"updateLanguage", "POST", "/tabo4/setting/config-set!save.action", true},
        {"updateLanguage pwd", "POST", "/tabo4/productcenter/pdt-config-set.action", true},
        {"clean_data", "POST", "/tabo4/operations/data-clear!clear.action", true},
        {"clean_data pwd", "POST", "/tabo4/productcenter/pdt-data-clear.action", true},
        {"change_entity_password", "POST", "/kv4/entity/edit-entity-password.action", true},
        {"change_entity_password pwd", "POST", "/tabo4/productcenter/pdt-edit-entity-password.action", true},
        {"cancel", "POST", "/tabo4/platform/cancel-shop-bind!cancel.action", true},
        {"cancel pwd", "POST", "/tabo4/productcenter/pdt-cancel-shop-bind.action", true},
        {"login", "POST", "/tabo4/admin/login.action", true},
        {"login: route lookup", "POST", "/cluster/entity-route", true},
    };
    // Read whole with status 200, this body is a success for every operation.
    const QByteArray yes = QStringLiteral(
        R"({"success":true,"code":"S001","count":1,"attachmentCount":1,"isInit":1,"root":"%1/tabo4/",)"
        R"("shop":{"id":"42","name":"Shop","code":"S001","customerKind":2,"entityId":"E"},"user":{"username":"u"},)"
        R"("shopDetail":{"name":"n"},"config":{"configItemId":"7","value":"en_US"}})").arg(fx.server.baseUrl()).toUtf8();
    // Cuts off the closing brace and adds one more field and a new brace, so the result is still
    // valid JSON. The 503 row expects this message in place of the general HTTP text.
    const QByteArray withMessage = yes.left(yes.size() - 1) + R"(,"message":"database down"})";
    // Blanks after a JSON value are allowed, so they can be lost without harming it. In the row
    // "shorter than announced" the connection closes right after the real JSON: what arrived
    // parses as a success, and only the missing 600 bytes show that the reply was not whole.
    const QByteArray spaces(600, ' ');
    const QString broke = QStringLiteral("The connection to the server broke off.");
    const QList<std::tuple<const char *, int, QByteArray, int, bool, QString>> failures{
        {"whole 200: a success", 200, yes, -1, false, ""},
        {"500", 500, yes, -1, false, "The server answered with an error (HTTP 500)."},
        {"503 with a message", 503, withMessage, -1, false, "database down"},
        {"404", 404, yes, -1, false, "The server answered with an error (HTTP 404)."},
        {"reset mid-body", 200, yes + spaces, 40, true, broke},
        {"shorter than announced", 200, yes + spaces, yes.size(), false, broke},
    };
    // The control row comes first for each operation. Without it, an operation that failed for
    // some unrelated reason would seem to pass its failure rows.
    for (const auto &operation : operations) {
        for (const auto &failure : failures) {
            QTest::addRow("%s: %s", std::get<0>(operation), std::get<0>(failure))
                << QString::fromLatin1(std::get<0>(operation)) << QByteArray(std::get<1>(operation))
                << QString::fromLatin1(std::get<2>(operation)) << std::get<3>(operation) << std::get<1>(failure)
                << std::get<2>(failure) << std::get<3>(failure) << std::get<4>(failure) << std::get<5>(failure);
        }
    }
}

// A request that did not end whole with a 2xx status gives every operation its failure
// result, whatever the body says; the operations that tell say why, the others say nothing.
void tst_ShopOperations::failedRequestsFail()
{
    QFETCH(QString, operation);
    QFETCH(QByteArray, method);
    QFETCH(QString, path);
    QFETCH(bool, tells);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(int, partialBytes);
    QFETCH(bool, reset);
    QFETCH(QString, told);
    HttpStandIn::Response response;
    response.status = status;
    response.body = body;
    response.partialBytes = partialBytes;
    // With partialBytes at -1 both flags stay false and the whole body is sent. Otherwise exactly
    // one is set, so the connection either closes normally or is reset.
    response.closeAfterPartial = partialBytes >= 0 && !reset;
    response.resetAfterPartial = partialBytes >= 0 && reset;
    fx.server.route(method, path, response);
    // This label is not known to call(), so it is swapped for login once the failing route is in
    // place. The login path itself then gets a reply that is good in itself, so only the lookup
    // can make the operation fail.
    if (operation == QLatin1String("login: route lookup")) {
        operation = QStringLiteral("login");
        fx.server.json("POST", QStringLiteral("/tabo4/admin/login.action"), body);
    }

    QRemoteService service;
    QSignalSpy errors(&service, &QRemoteService::error);
    const QVariant answer = call(service, operation);
    // Shows that the operation got as far as the route under test. How often it asked is not part
    // of this rule.
    QVERIFY(fx.server.count(path) >= 1);
    // Failure is false, 0 or empty text, depending on the return type. The last branch is for the
    // bytes that load_image() returns.
    const bool failed = answer.type() == QVariant::Bool ? !answer.toBool()
                        : answer.type() == QVariant::Int ? answer.toInt() == 0
                        : answer.type() == QVariant::String ? answer.toString().isEmpty()
                                                            : answer.toByteArray().isEmpty();
    if (told.isEmpty()) {
        QVERIFY(!failed);
        QVERIFY(errors.isEmpty());
        return;
    }
    QVERIFY2(failed, qPrintable(answer.toString()));
    // The operations that do not report are held to complete silence, so the expected text is
    // replaced by the mark for "none".
    QVERIFY2(emittedAsExpected(errors, tells ? told : QStringLiteral("-")),
             qPrintable(errors.isEmpty() ? QStringLiteral("none") : errors.first().first().toString()));
}

// The rows draw the line between what counts as a whole number and what does not. In the rows that
// are not read, the two zeros are mere fillers and are not compared.
void tst_ShopOperations::waitingCounts_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("read");
    // Double, as in the script object, because the counts may exceed 32 bits.
    QTest::addColumn<double>("count");
    QTest::addColumn<double>("attachments");
    QTest::newRow("two counts") << QByteArray(R"({"count":3,"attachmentCount":2})") << true << 3.0 << 2.0;
    QTest::newRow("none waiting") << QByteArray(R"({"count":0,"attachmentCount":0})") << true << 0.0 << 0.0;
    // Digits given as text are accepted, even with a blank before them, unlike in user_count().
    QTest::newRow("digits as text") << QByteArray(R"({"count":" 12","attachmentCount":"3"})") << true << 12.0 << 3.0;
    // 2147483647 is the largest signed 32-bit value and 4294967296 is 2 to the power 32, which
    // would become 0 if it were cut to 32 bits.
    QTest::newRow("past 32 bits") << QByteArray(R"({"count":2147483647,"attachmentCount":4294967296})") << true
                                  << 2147483647.0 << 4294967296.0;
    // This is 2 to the power 53, up to which a double holds each whole number exactly. The next
    // double is 2 higher, so the row below uses ...994: ...993 could not be told apart from the
    // limit.
    QTest::newRow("largest whole number") << QByteArray(R"({"count":9007199254740992,"attachmentCount":1})") << true
                                          << 9007199254740992.0 << 1.0;
    QTest::newRow("past the largest whole number") << QByteArray(R"({"count":9007199254740994,"attachmentCount":1})")
                                                   << false << 0.0 << 0.0;
    QTest::newRow("one count missing") << QByteArray(R"({"count":3})") << false << 0.0 << 0.0;
    QTest::newRow("negative") << QByteArray(R"({"count":-1,"attachmentCount":2})") << false << 0.0 << 0.0;
    QTest::newRow("fraction") << QByteArray(R"({"count":2.5,"attachmentCount":2})") << false << 0.0 << 0.0;
    QTest::newRow("words") << QByteArray(R"({"count":"3 records","attachmentCount":2})") << false << 0.0 << 0.0;
    QTest::newRow("empty text") << QByteArray(R"({"count":"","attachmentCount":2})") << false << 0.0 << 0.0;
    // The usual script conversion would turn this text into 16, null into 0 and true into 1. These
    // rows make sure that none of them passes as a count.
    QTest::newRow("hexadecimal text") << QByteArray(R"({"count":"0x10","attachmentCount":2})") << false << 0.0 << 0.0;
    QTest::newRow("null") << QByteArray(R"({"count":null,"attachmentCount":2})") << false << 0.0 << 0.0;
    QTest::newRow("true") << QByteArray(R"({"count":true,"attachmentCount":2})") << false << 0.0 << 0.0;
    QTest::newRow("list body") << QByteArray("[3,2]") << false << 0.0 << 0.0;
    // A call wrapped around the object, or text after it, makes the whole reply unreadable,
    // although a good object is inside.
    QTest::newRow("JSONP body") << QByteArray(R"(cb({"count":3,"attachmentCount":2}))") << false << 0.0 << 0.0;
    QTest::newRow("trailing text") << QByteArray(R"({"count":3,"attachmentCount":2} and more)") << false << 0.0 << 0.0;
    QTest::newRow("null body") << QByteArray("null") << false << 0.0 << 0.0;
    QTest::newRow("empty body") << QByteArray() << false << 0.0 << 0.0;
}

// The records waiting for the network disk: two whole numbers, or nothing read.
void tst_ShopOperations::waitingCounts()
{
    QFETCH(QByteArray, reply);
    QFETCH(bool, read);
    QFETCH(double, count);
    QFETCH(double, attachments);
    fx.server.json("POST", QStringLiteral("/tabo4/productcenter/server-status!waitSendRecordCount.action"), reply);
    QRemoteService service;
    QScriptValue out = engine.newObject();
    QCOMPARE(service.getWaitSendRecordCount(&out), read);
    // Nothing is said about the object after a failed read, so it is not examined.
    if (!read)
        return;
    // toNumber() would also convert text, so the type has to be checked separately.
    QVERIFY(out.property("count").isNumber());
    QCOMPARE(out.property("count").toNumber(), count);
    QCOMPARE(out.property("attachmentCount").toNumber(), attachments);
}

// Plays the listener that the service contacts for a restart and checks what arrives on the wire.
void tst_ShopOperations::restartRemoteService()
{
    QTcpServer watchdog;
    // The port is fixed because the service connects to this one. The test therefore needs it to
    // be free on the machine.
    QVERIFY(watchdog.listen(QHostAddress::LocalHost, 17170));
    QRemoteService service;
    QVERIFY(service.restartRemoteService());
    // New connections are noticed through the event loop. This macro keeps it running while it
    // waits, where a plain check would look too early.
    QTRY_VERIFY_WITH_TIMEOUT(watchdog.hasPendingConnections(), 3000);
    QTcpSocket *peer = watchdog.nextPendingConnection();
    QByteArray received;
    // Each round first collects what has arrived and then asks whether the other side has hung up.
    // The bytes may come in pieces, so they are added up.
    QTRY_VERIFY_WITH_TIMEOUT((received += peer->readAll(), peer->state() == QAbstractSocket::UnconnectedState), 3000);
    // Picks up bytes that arrived between the last read and the moment the closed state was seen.
    received += peer->readAll();
    QCOMPARE(received, QByteArray("RESTART")); // exactly the 7 bytes, then the client hangs up
    QCOMPARE(log.containing(QStringLiteral("socket write:")), QStringList(QStringLiteral("socket write: 7")));
}

// With nothing listening on the port, the call has to return false and log a critical message. The
// time limit makes sure that it gives up by itself and does not block its caller for long.
void tst_ShopOperations::restartWithoutListener()
{
    QRemoteService service;
    QElapsedTimer clock;
    clock.start();
    QVERIFY(!service.restartRemoteService());
    QVERIFY(clock.elapsed() < 3500);
    QVERIFY(!log.lines(QtCriticalMsg).isEmpty());
}

// The class with Q_OBJECT is declared in this .cpp, so the code moc generates for it must be
// included below, after the declaration; otherwise linking fails.
QTEST_MAIN(tst_ShopOperations)
#include "tst_shopoperations.moc"
