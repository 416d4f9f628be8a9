#include "boundedreply.h"
#include "courierfixture.h"
#include "freeport.h"
#include "logcapture.h"
#include "peakmemory.h"
#include "rawhttppeer.h"

#include <QNetworkAccessManager>
#include <QScriptEngine>
#include <QSignalSpy>
#include <QtTest>

#include <zlib.h>

// The transport: waits, the session cookie, replies read as JSON and the success test.
class tst_QRemoteService : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void successTest_data();
    void successTest();
    void sessionCookie_data();
    void sessionCookie();
    void sessionSharedAcrossInstances();
    void errorStatusBodyStillRead_data();
    void errorStatusBodyStillRead();
    void replyIsNeverEvaluated();
    void timeoutNamesUrlOnly();
    void waitKeepsTimersRunning();
    void probe_data();
    void probe();
    void shopCache();
    void errorIsLogged();
    void hugeRepliesLoggedBounded_data();
    void hugeRepliesLoggedBounded();
    void networkErrorDescribed();
    void oversizedReplyRefused_data();
    void oversizedReplyRefused();
    void cutRequestEndsItsConnection_data();
    void cutRequestEndsItsConnection();

private:
    CourierFixture fx;
    LogCapture log;
    // The path that change_password posts to. Most transport tests use that call as their carrier:
    // they put the reply under test on this route and look at what the call makes of it.
    const QString editPassword = QStringLiteral("/tabo4/admin/edit-password.action");
};

void tst_QRemoteService::initTestCase()
{
    // Set before the fixture starts, so that standard paths asked for from here on are test
    // locations and not the user's own.
    QStandardPaths::setTestModeEnabled(true);
    log.install();
    QVERIFY(fx.start());
}

void tst_QRemoteService::init()
{
    fx.server.clearRequests();
    // The list is static and outlives each service object. A session left by an earlier test would
    // otherwise be returned by getSessionId before the current test has sent anything.
    QRemoteService::sessions->clear();
    log.clear();
    QRemoteService service;
    QCOMPARE(service.getTabo4RootUrl(), fx.server.baseUrl() + QStringLiteral("/tabo4/"));
}

// A success value of false, 0, null or blank text fails the call, also when false or 0 comes as
// text. With no success value the call fails only if the message key is present. The emitted text
// is the server's message if it has any, else the fixed text, and the silent failures are those
// with an empty or null message and no success value.
void tst_QRemoteService::successTest_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("result");
    QTest::addColumn<QString>("emitted"); // "-" for no emission, "*" for any parser text

    const QString refused = QStringLiteral("The server refused the request.");
    const QString unreadable = QStringLiteral("The server's reply is invalid.");

    QTest::newRow("success true") << QByteArray(R"({"success":true,"message":"ignored"})") << true << "-";
    QTest::newRow("success true as text") << QByteArray(R"({"success":"true"})") << true << "-";
    QTest::newRow("success 1") << QByteArray(R"({"success":1})") << true << "-";
    QTest::newRow("success false with message") << QByteArray(R"({"success":false,"message":"wrong password"})") << false << "wrong password";
    QTest::newRow("success false as text with message") << QByteArray(R"({"success":"false","message":"locked"})") << false << "locked";
    // The mere presence of the message key makes this fail, although it holds no text. As there is
    // no success value either, nothing is emitted: compare the empty object further down, which
    // succeeds, and a false success with an empty message, which emits the fixed text.
    QTest::newRow("empty message, no success") << QByteArray(R"({"message":""})") << false << "-";
    QTest::newRow("null message, no success") << QByteArray(R"({"message":null})") << false << "-";
    QTest::newRow("message without success") << QByteArray(R"({"message":"denied"})") << false << "denied";
    // A refusal without a reason fails with a text of ours.
    QTest::newRow("success false, no message") << QByteArray(R"({"success":false})") << false << refused;
    QTest::newRow("success false as text") << QByteArray(R"({"success":"false"})") << false << refused;
    QTest::newRow("success FALSE as text") << QByteArray(R"({"success":" FALSE "})") << false << refused;
    QTest::newRow("success 0") << QByteArray(R"({"success":0})") << false << refused;
    QTest::newRow("success 0 as text") << QByteArray(R"({"success":"0"})") << false << refused;
    QTest::newRow("success empty text") << QByteArray(R"({"success":""})") << false << refused;
    QTest::newRow("success null") << QByteArray(R"({"success":null})") << false << refused;
    QTest::newRow("success false, empty message") << QByteArray(R"({"success":false,"message":""})") << false << refused;
    QTest::newRow("success false, null message") << QByteArray(R"({"success":false,"message":null})") << false << refused;
    QTest::newRow("success null with message") << QByteArray(R"({"success":null,"message":"x"})") << false << "x";
    // A server may answer a change that went through with an empty object.
    QTest::newRow("empty object") << QByteArray("{}") << true << "-";
    QTest::newRow("object without either") << QByteArray(R"({"shop":{"name":"x"}})") << true << "-";
    // Only an object answers.
    QTest::newRow("null reply") << QByteArray("null") << false << unreadable;
    QTest::newRow("empty list") << QByteArray("[]") << false << unreadable;
    QTest::newRow("list holding a success") << QByteArray(R"([{"success":true}])") << false << unreadable;
    QTest::newRow("number") << QByteArray("42") << false << unreadable;
    QTest::newRow("text") << QByteArray(R"("ok")") << false << unreadable;
    QTest::newRow("true") << QByteArray("true") << false << unreadable;
    // The text comes from the JSON parser here, so the row asks for an emission without fixing its
    // wording.
    QTest::newRow("not json") << QByteArray("<html>oops</html>") << false << "*";
    QTest::newRow("script is not run") << QByteArray("(function(){return {success:true}})()") << false << "*";
}

void tst_QRemoteService::successTest()
{
    QFETCH(QByteArray, reply);
    QFETCH(bool, result);
    QFETCH(QString, emitted);
    fx.server.json("POST", editPassword, reply);

    QRemoteService service;
    // The spy has to be connected before the call: change_password waits for the reply and emits
    // while it runs, so a later spy would count nothing.
    QSignalSpy errors(&service, &QRemoteService::error);
    QCOMPARE(service.change_password(QStringLiteral("old"), QStringLiteral("new")), result);
    // The failure text is built whether or not the check fails, so the empty case is tested first;
    // calling first() on an empty spy is not allowed.
    QVERIFY2(emittedAsExpected(errors, emitted), qPrintable(errors.isEmpty() ? QStringLiteral("none") : errors.first().first().toString()));
    // Every text shown for a failure is in the log as well.
    if (!errors.isEmpty())
        QVERIFY(log.lines(QtCriticalMsg).contains(QStringLiteral(" [ERROR] ") + errors.first().first().toString()));
}

// The name is matched without regard to case and must open the header. The value ends at a
// semicolon or at a further equals sign, so JSESSIONID=Qv9=b yields Qv9. An empty expected session
// means that nothing was taken from the reply.
void tst_QRemoteService::sessionCookie_data()
{
    QTest::addColumn<QList<QByteArray>>("cookies");
    QTest::addColumn<QString>("session");

    QTest::newRow("lower-case name with path") << QList<QByteArray>{"jsessionid=ABC; Path=/tabo4"} << "ABC";
    QTest::newRow("upper-case name") << QList<QByteArray>{"JSESSIONID=XYZ"} << "XYZ";
    QTest::newRow("value up to a further equals") << QList<QByteArray>{"JSESSIONID=Qv9=b"} << "Qv9";
    // The cookie name is not at the start of the header here, so it is passed over, unlike the
    // first row where the path follows the session.
    QTest::newRow("blank before the name") << QList<QByteArray>{"Path=/; JSESSIONID=QQ"} << "";
    QTest::newRow("name without equals") << QList<QByteArray>{"JSESSIONID"} << "";
    QTest::newRow("other cookie only") << QList<QByteArray>{"theme=dark"} << "";
    QTest::newRow("session in a later header") << QList<QByteArray>{"theme=dark", "JSESSIONID=LATER"} << "LATER";
    // Headers are taken in order and a later session replaces the earlier one. The list comparison
    // in the test shows that FIRST is not kept beside SECOND.
    QTest::newRow("last of several wins") << QList<QByteArray>{"JSESSIONID=FIRST", "JSESSIONID=SECOND"} << "SECOND";
}

void tst_QRemoteService::sessionCookie()
{
    QFETCH(QList<QByteArray>, cookies);
    QFETCH(QString, session);
    HttpStandIn::Response response;
    response.body = R"({"success":true})";
    for (const QByteArray &cookie : cookies)
        response.headers.append(qMakePair(QByteArray("Set-Cookie"), QByteArray(cookie)));
    fx.server.route("POST", editPassword, response);

    QRemoteService service;
    // The call succeeds in every row, including those without a session: a missing or unusable
    // cookie does not affect the result.
    QVERIFY(service.change_password(QStringLiteral("o"), QStringLiteral("n")));
    // The member of the object that made the request and the shared value read through
    // getSessionId are checked apart, since they are separate stores and both have to follow the
    // cookie.
    QCOMPARE(service.sessionId, session);
    QCOMPARE(service.getSessionId(), session);
    if (!session.isEmpty())
        QCOMPARE(*QRemoteService::sessions, QStringList(session));
    // The value never reaches the log; the names do.
    if (!session.isEmpty()) {
        QVERIFY(log.containing(session).isEmpty());
        QVERIFY(!log.containing(QStringLiteral("cookies:")).isEmpty());
    }
}

void tst_QRemoteService::sessionSharedAcrossInstances()
{
    HttpStandIn::Response response;
    response.body = R"({"success":true})";
    response.headers.append(qMakePair(QByteArray("Set-Cookie"), QByteArray("JSESSIONID=SHARED42; Path=/")));
    fx.server.route("POST", editPassword, response);

    // Created before any session exists and never used for a request. That it later returns
    // SHARED42 shows that getSessionId looks the value up when asked and does not rely on a copy
    // made at construction.
    QRemoteService silent;
    QCOMPARE(silent.getSessionId(), QString());
    QRemoteService poster;
    QVERIFY(poster.change_password(QStringLiteral("o"), QStringLiteral("n")));
    QCOMPARE(silent.getSessionId(), QStringLiteral("SHARED42"));
    QCOMPARE(QRemoteService().getSessionId(), QStringLiteral("SHARED42"));
    // The shared cookie jar sends the session back on the next request of any instance.
    QRemoteService third;
    third.change_password(QStringLiteral("o"), QStringLiteral("n"));
    // Two posts are recorded on this path by now, one from poster and one from third. The last is
    // the one that must carry the cookie; the first was sent before the server had set it.
    const auto last = fx.server.requests(editPassword).last();
    QVERIFY(last.headers.value("cookie").contains("JSESSIONID=SHARED42"));
}

void tst_QRemoteService::errorStatusBodyStillRead_data()
{
    QTest::addColumn<int>("status");
    QTest::newRow("404") << 404;
    QTest::newRow("500") << 500;
}

// An HTTP error status does not replace the server's own explanation: the body is still parsed,
// and its message is the single text emitted. The status itself shows up in the log only, as
// warnings.
void tst_QRemoteService::errorStatusBodyStillRead()
{
    QFETCH(int, status);
    HttpStandIn::Response response;
    response.status = status;
    response.body = R"({"success":false,"message":"server says no"})";
    fx.server.route("POST", editPassword, response);

    QRemoteService service;
    QSignalSpy errors(&service, &QRemoteService::error);
    QVERIFY(!service.change_password(QStringLiteral("o"), QStringLiteral("n")));
    QCOMPARE(errors.count(), 1);
    QCOMPARE(errors.first().first().toString(), QStringLiteral("server says no"));
    // The order counts: the line quoting the body comes first, the description of the network
    // error last. The emitted message is logged at critical level and so is not among these two.
    const QStringList warnings = log.lines(QtWarningMsg);
    QCOMPARE(warnings.size(), 2);
    QVERIFY(warnings.first().contains(QStringLiteral("server says no")));
    QVERIFY(warnings.last().startsWith(QStringLiteral("[SERVICE] qremoteservice:")));
}

// The body is valid script that ends in an object with a true success, but it is not JSON. An
// evaluating reader would report success; a parsing one fails and emits its error once.
void tst_QRemoteService::replyIsNeverEvaluated()
{
    // A body that would change the global object if it ran as script.
    fx.server.json("POST", editPassword, "this.success = true; ({success: true})");
    QRemoteService service;
    QSignalSpy errors(&service, &QRemoteService::error);
    QVERIFY(!service.change_password(QStringLiteral("o"), QStringLiteral("n")));
    QCOMPARE(errors.count(), 1);
}

void tst_QRemoteService::timeoutNamesUrlOnly()
{
    HttpStandIn::Response response;
    response.neverAnswer = true;
    fx.server.route("POST", editPassword, response);

    QRemoteService service;
    QSignalSpy errors(&service, &QRemoteService::error);
    QElapsedTimer clock;
    clock.start();
    // Both passwords contain the word Secret, so one search of the log further down covers the old
    // and the new one.
    QVERIFY(!service.change_password(QStringLiteral("Old-Secret-1"), QStringLiteral("New-Secret-2")));
    // The lower bound shows that the full limit of 10 s was waited out, not that the call failed
    // early for another reason; the upper bound leaves 5 s for a busy machine.
    QVERIFY(clock.elapsed() >= 10000);
    QVERIFY(clock.elapsed() < 15000);
    QCOMPARE(errors.count(), 0); // an empty reply is silent here

    const QStringList timeouts = log.lines(QtCriticalMsg).filter(QStringLiteral(" timeout"));
    QCOMPARE(timeouts.size(), 1);
    // The whole line is compared, so nothing but the address may appear in it, in particular none
    // of the posted form fields.
    QCOMPARE(timeouts.first(), QStringLiteral("Request: ") + fx.server.baseUrl() + editPassword + QStringLiteral(" timeout"));
    QVERIFY(log.containing(QStringLiteral("Secret")).isEmpty());
    fx.server.stop();
    QVERIFY(fx.server.start());
    fx.useServer(QStringLiteral("127.0.0.1"), fx.server.port());
}

void tst_QRemoteService::waitKeepsTimersRunning()
{
    // While a request waits, the program's timers keep running.
    fx.server.json("POST", editPassword, R"({"success":true})");
    HttpStandIn::Response slow;
    slow.delayMs = 600;
    slow.body = R"({"success":true})";
    fx.server.route("POST", editPassword, slow);

    // The ticker lives in the thread that makes the call, so it can count only if the wait runs an
    // event loop. A delay of 600 ms at 50 ms a tick allows about 12 ticks; asking for 5 leaves
    // room for a slow machine.
    int ticks = 0;
    QTimer ticker;
    connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(50);
    QRemoteService service;
    QVERIFY(service.change_password(QStringLiteral("o"), QStringLiteral("n")));
    QVERIFY2(ticks >= 5, qPrintable(QString::number(ticks)));
}

// The roots are probed in order and the first failure ends the probe. The last column counts
// requests to the second root: 0 when the first answers 500, although the second would have
// answered 200.
void tst_QRemoteService::probe_data()
{
    QTest::addColumn<int>("kvsoftStatus");
    QTest::addColumn<int>("tabo4Status");
    QTest::addColumn<bool>("available");
    QTest::addColumn<int>("tabo4Probes");

    QTest::newRow("both answer") << 200 << 200 << true << 1;
    QTest::newRow("tabo4 missing") << 200 << 404 << false << 1;
    QTest::newRow("kvsoft failing: tabo4 not probed") << 500 << 200 << false << 0;
}

void tst_QRemoteService::probe()
{
    QFETCH(int, kvsoftStatus);
    QFETCH(int, tabo4Status);
    QFETCH(bool, available);
    QFETCH(int, tabo4Probes);
    HttpStandIn::Response kvsoft;
    kvsoft.status = kvsoftStatus;
    kvsoft.body = "<html></html>";
    kvsoft.contentType = "text/html";
    // Body and content type are taken over from the first reply, so the two differ in status alone
    // and the outcome can depend on nothing else.
    HttpStandIn::Response tabo4 = kvsoft;
    tabo4.status = tabo4Status;
    fx.server.route("POST", QStringLiteral("/kvsoft/"), kvsoft);
    fx.server.route("POST", QStringLiteral("/tabo4/"), tabo4);

    QRemoteService service;
    QCOMPARE(service.checkAvailable(), available);
    QCOMPARE(fx.server.count(QStringLiteral("/kvsoft/")), 1);
    QCOMPARE(fx.server.count(QStringLiteral("/tabo4/")), tabo4Probes);
    QCOMPARE(fx.server.requests(QStringLiteral("/kvsoft/")).first().body, QByteArray());
    // Holds in the 500 row too: the address of the first root is stored even when its probe fails.
    QCOMPARE(CourierFixture::stored(QStringLiteral("kvsoft")), fx.server.baseUrl() + QStringLiteral("/kvsoft/"));
    // The probe does not take the session cookie.
    QVERIFY(service.sessionId.isEmpty());
}

void tst_QRemoteService::shopCache()
{
    const QString path = QStringLiteral("/tabo4/admin/login!queryShop.action");
    fx.server.json("POST", path, R"({"shop":{"id":"7","name":"Noodles;;Rice","code":null,"customerKind":2}})");

    QRemoteService service;
    // The cache lives for at most one interval of 10 s, counted from a timer that already runs
    // when the object is made, not from the moment an entry is stored.
    QCOMPARE(service.cacheTimer.interval(), 10000);
    QVERIFY(service.cacheTimer.isActive());
    QScriptEngine engine;
    for (int round = 0; round < 2; ++round) {
        // A new target object for each round, so that the second round's values must come from the
        // cache and cannot be left over from the first.
        QScriptValue shop = engine.newObject();
        QVERIFY(service.getShop(&shop));
        QCOMPARE(shop.property("id").toString(), QStringLiteral("7"));
        // The double semicolon has to survive the way into the cache and out again. Likewise a
        // JSON null must come back as empty text and the number 2 as the text 2, in both rounds.
        QCOMPARE(shop.property("name").toString(), QStringLiteral("Noodles;;Rice"));
        QCOMPARE(shop.property("code").toString(), QString());
        QCOMPARE(shop.property("customerKind").toString(), QStringLiteral("2"));
    }
    QCOMPARE(fx.server.count(path), 1);

    // Another object keeps its own cache.
    QRemoteService other;
    QScriptValue shop = engine.newObject();
    QVERIFY(other.getShop(&shop));
    QCOMPARE(fx.server.count(path), 2);

    // The timer empties the whole cache at once.
    QVERIFY(QMetaObject::invokeMethod(&service, "timeout"));
    QVERIFY(service.shopCache.isEmpty());
    QVERIFY(service.getShop(&shop));
    QCOMPARE(fx.server.count(path), 3);
}

// The signal is emitted from outside with no request behind it, so the log line must come from a
// connection the object makes for itself, not from the code that handles replies.
void tst_QRemoteService::errorIsLogged()
{
    QRemoteService service;
    emit service.error(QStringLiteral("visible text"));
    QCOMPARE(log.lines(QtCriticalMsg), QStringList(QStringLiteral(" [ERROR] visible text")));
}

void tst_QRemoteService::hugeRepliesLoggedBounded_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    // Raw line breaks, an escape and a bell. In the first two rows they stand in the body as
    // bytes; in the last two the JSON holds them as escapes, so they become control characters
    // only after parsing and test the logging of parsed values.
    const QByteArray forged = "\r\n[SERVICE] forged line\x1b[2J\x07";
    const QByteArray pad(2 * 1024 * 1024, 'x');
    QTest::newRow("session check, 2xx") << "/tabo4/session-valid" << 200 << QByteArray("{\"success\":true," + forged + pad + "}");
    QTest::newRow("error status") << editPassword << 500 << QByteArray(forged + pad);
    QTest::newRow("server message") << editPassword << 200
                                    << QByteArray("{\"success\":false,\"message\":\"\\r\\n[SERVICE] forged line\\u001b" + pad + "\"}");
    QTest::newRow("shop name") << "/tabo4/admin/login!queryShop.action" << 200
                               << QByteArray("{\"shop\":{\"id\":\"1\",\"name\":\"\\r\\n[SERVICE] forged line\\u001b" + pad + "\"}}");
}

void tst_QRemoteService::hugeRepliesLoggedBounded()
{
    QFETCH(QString, path);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    HttpStandIn::Response response;
    response.status = status;
    response.body = body;
    const bool get = path.endsWith(QLatin1String("session-valid"));
    fx.server.route(get ? "GET" : "POST", path, response);
    QRemoteService service;
    QScriptEngine engine;
    QScriptValue shop = engine.newObject();
    if (path == editPassword)
        QVERIFY(!service.change_password(QStringLiteral("o"), QStringLiteral("n")));
    else if (get)
        service.sessionValid();
    else
        QVERIFY(service.getShop(&shop));
    QCOMPARE(fx.server.count(path), 1);
    const QStringList lines = log.lines();
    // The log has to name the full length although it shows only part of the body. In the error
    // status row that is 28 bytes of forged text plus 2097152 of padding, so the line contains
    // (2097180 bytes).
    QVERIFY(!lines.filter(QStringLiteral("(%1 bytes)").arg(body.size())).isEmpty());
    // Summed over every line, so that a body cut into many short lines would count against the
    // bound as well. The bound is 16384 characters for a body of over two million.
    qint64 logged = 0;
    for (const QString &line : lines) {
        logged += line.size();
        QVERIFY2(!line.contains(QLatin1Char('\r')) && !line.contains(QLatin1Char('\n'))
                     && !line.contains(QChar(0x1b)) && !line.contains(QChar(0x07)),
                 qPrintable(line.left(200)));
    }
    QVERIFY2(logged < 16 * 1024, qPrintable(QString::number(logged)));
    // The control characters may not vanish either: they have to remain readable as escapes, in
    // one line with the text around them.
    QVERIFY(!lines.filter(QStringLiteral("\\r\\n[SERVICE] forged line\\u001b")).isEmpty());
}

void tst_QRemoteService::networkErrorDescribed()
{
    // Nothing listens on the port any more.
    const quint16 closedPort = FreePort::tcp();
    QVERIFY(closedPort > 0);
    const QString url = QStringLiteral("http://127.0.0.1:%1/tabo4/").arg(closedPort);
    QRemoteService service;
    QEventLoop loop;
    QNetworkReply *reply = QRemoteService::netwokAccessManager->get(QNetworkRequest(QUrl(url)));
    // Hooks the bare reply to the service's handlers and to the loop, so error description and
    // loop end are tested without the waiting code of a normal call.
    service.connectNetworkReplaySignal(reply, &loop);
    // Ends the loop after 5 s if the reply's signals do not. The check on isFinished that follows
    // tells the two endings apart.
    QTimer::singleShot(5000, &loop, &QEventLoop::quit);
    loop.exec();
    QVERIFY(reply->isFinished());
    const QStringList critical = log.lines(QtCriticalMsg);
    QCOMPARE(critical.size(), 1);
    QVERIFY(critical.first().startsWith(QStringLiteral("[SERVICE] qremoteservice:")));
    QVERIFY(critical.first().contains(QStringLiteral("the remote server refused the connection (the server is not accepting requests)\nRequest:")));
    QVERIFY(critical.first().endsWith(url));
    // A reply from the access manager belongs to the caller; it is deleted here after the loop has
    // ended and its address is no longer needed.
    delete reply;
}

namespace {

// A gzip stream of head, fill bytes of 'x', then tail, made piece by piece.
QByteArray gzipOf(const QByteArray &head, qint64 fill, const QByteArray &tail)
{
    // Zeroed so that zlib uses its default allocation functions.
    z_stream z{};
    // Window bits of 15 give the largest window, and adding 16 makes zlib write a gzip header and
    // trailer instead of its own. If the set-up fails the result is empty.
    if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        return QByteArray();
    QByteArray out;
    char buffer[64 * 1024];
    const auto feed = [&](const QByteArray &in, int flush) {
        z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(in.constData()));
        z.avail_in = uInt(in.size());
        // A full output buffer means that deflate may have more to give for the same input, so it
        // is called again until it leaves room in the buffer.
        do {
            z.next_out = reinterpret_cast<Bytef *>(buffer);
            z.avail_out = sizeof buffer;
            deflate(&z, flush);
            out.append(buffer, int(sizeof buffer - z.avail_out));
        } while (z.avail_out == 0);
    };
    feed(head, Z_NO_FLUSH);
    const QByteArray piece(1024 * 1024, 'x');
    // One piece of 1 MiB is reused, so the unpacked text never exists as a whole. For a fill of
    // 299999975 bytes there are 286 full pieces and a last one of 107239.
    for (qint64 done = 0; done < fill; done += piece.size())
        feed(piece.left(int(qMin<qint64>(piece.size(), fill - done))), Z_NO_FLUSH);
    // Finishing the stream writes out what deflate still holds and the gzip trailer; without it
    // the stream would be cut short.
    feed(tail, Z_FINISH);
    deflateEnd(&z);
    return out;
}

// One request of each kind: a form post, a get, or the probe of both web roots.
bool runOperation(QRemoteService &service, const QString &operation)
{
    if (operation == QLatin1String("post"))
        return service.change_password(QStringLiteral("o"), QStringLiteral("n"));
    if (operation == QLatin1String("get"))
        return service.sessionValid();
    // Any other name lands here, so a new kind of operation needs its own branch above.
    return service.checkAvailable();
}

} // namespace

void tst_QRemoteService::oversizedReplyRefused_data()
{
    // size is the length of the whole body once unpacked. form tells how it travels: with its
    // length announced, in chunks without one, or packed by gzip.
    QTest::addColumn<QString>("operation");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<QString>("form");

    const qint64 cap = BoundedReply::MaxBytes;
    const qint64 huge = qint64(1200) * 1000 * 1000;
    const qint64 large = qint64(300) * 1000 * 1000;
    QTest::newRow("form post, 1.2 GB announced") << "post" << huge << "announced";
    // The smallest length that must be refused, one byte over the cap; it pins the comparison
    // where the larger rows would not notice an error of one.
    QTest::newRow("form post, one byte past the cap announced") << "post" << cap + 1 << "announced";
    QTest::newRow("form post, 300 MB in chunks without a length") << "post" << large << "unannounced";
    // Asked for an unpacked body, the server packs it all the same: it is taken as it came.
    QTest::newRow("form post, 300 MB packed by gzip into 300 kB") << "post" << large << "gzip";
    QTest::newRow("get, 1.2 GB announced") << "get" << huge << "announced";
    QTest::newRow("get, 300 MB in chunks without a length") << "get" << large << "unannounced";
    QTest::newRow("probe, 1.2 GB announced") << "probe" << huge << "announced";
    QTest::newRow("probe, 300 MB in chunks without a length") << "probe" << large << "unannounced";
}

// A reply past the cap is cut off while it arrives, long before it is whole: the request
// fails as a time-out does (the caller's own failure), and the process never holds the body.
void tst_QRemoteService::oversizedReplyRefused()
{
    QFETCH(QString, operation);
    QFETCH(qint64, size);
    QFETCH(QString, form);

    // Read whole, every one of them would be a success.
    const QByteArray head = "{\"success\":true,\"pad\":\"";
    const QByteArray tail = "\"}";
    HttpStandIn::Response response;
    response.contentType = "application/octet-stream";
    if (form == QLatin1String("gzip")) {
        // The fill makes the unpacked text exactly size bytes long: 300000000 less 23 for the head
        // and 2 for the tail is 299999975.
        response.body = gzipOf(head, size - head.size() - tail.size(), tail);
        QVERIFY(response.body.size() < 1024 * 1024);
        response.headers.append(qMakePair(QByteArray("Content-Encoding"), QByteArray("gzip")));
    } else {
        // Only the head, the tail and the wanted length are handed over, so the test does not
        // build a body of 1.2 GB whose memory it would then measure.
        response.body = head;
        response.padEnd = tail;
        response.padTo = size;
        response.unannounced = form == QLatin1String("unannounced");
    }
    QString path = editPassword;
    if (operation == QLatin1String("get"))
        path = QStringLiteral("/tabo4/session-valid");
    else if (operation == QLatin1String("probe"))
        path = QStringLiteral("/kvsoft/");
    fx.server.route(operation == QLatin1String("get") ? "GET" : "POST", path, response);

    QRemoteService service;
    QSignalSpy errors(&service, &QRemoteService::error);
    // Taken after the reply has been prepared, so its memory is not counted. The peak is then
    // reset, because it would otherwise still show the highest use of an earlier row.
    const qint64 residentKb = PeakMemory::statusKb("VmRSS");
    QVERIFY(PeakMemory::reset());
    QElapsedTimer clock;
    clock.start();
    const bool result = runOperation(service, operation);
    const qint64 elapsed = clock.elapsed();
    const qint64 grownKb = PeakMemory::statusKb("VmHWM") - residentKb;
    qInfo("peak growth %lld kB in %lld ms", grownKb, elapsed);
    QCOMPARE(fx.server.count(path), 1);
    QCOMPARE(fx.server.requests(path).first().headers.value("accept-encoding"), QByteArray("identity"));
    // Refused as it came, not left to the 10 s limit.
    QVERIFY2(elapsed < 8000, qPrintable(QString::number(elapsed)));
    // A probe waits a second only: on a busy machine its limit may end it before the cap (the
    // stand-in then keeps what the probe left unread), and its status decides, as for any
    // probe that ran out of time.
    if (operation == QLatin1String("probe") && form == QLatin1String("unannounced")
        && !log.lines(QtCriticalMsg).filter(QStringLiteral(" timeout")).isEmpty())
        return;

    // With the cap of 67108864 bytes and another 64 MiB of slack the bound is 131072 kB, well
    // below the 300 MB of the smaller endless bodies.
    QVERIFY2(grownKb < (BoundedReply::MaxBytes + 64 * 1024 * 1024) / 1024, qPrintable(QString::number(grownKb)));
    QVERIFY(!result);
    QVERIFY(log.lines(QtCriticalMsg).filter(QStringLiteral("timeout")).isEmpty());
    // The number is written out in the expected text, so a change of BoundedReply::MaxBytes has to
    // be made here too.
    const QStringList refused = log.lines(QtWarningMsg).filter(QStringLiteral(" refused: the reply passes 67108864 bytes"));
    if (form == QLatin1String("gzip")) {
        // Small as it came, and no JSON: the parser's text, as for any unreadable reply.
        QVERIFY(refused.isEmpty());
        QCOMPARE(errors.count(), 1);
        return;
    }
    // A refused reply emits no error signal; its one trace is a warning that names the address.
    QVERIFY(errors.isEmpty());
    QCOMPARE(refused.size(), 1);
    QVERIFY(refused.first().startsWith(QStringLiteral("Request: ") + fx.server.baseUrl() + path));
}

void tst_QRemoteService::cutRequestEndsItsConnection_data()
{
    // start is what the peer sends first, piece what it goes on repeating, with pieceDelayMs
    // between the repeats.
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QByteArray>("start");
    QTest::addColumn<QByteArray>("piece");
    QTest::addColumn<int>("pieceDelayMs");

    const QByteArray ok = "HTTP/1.1 200 OK\r\n";
    const QByteArray line(65536, 'a');
    // 11 bytes repeated 6000 times, 66000 in all. Each line is short and complete, so this row is
    // cut by the sum of the headers, not by the length of one line.
    const QByteArray lines = QByteArray("X-Many: b\r\n").repeated(6000);
    QTest::newRow("form post, endless header line") << "post" << ok + "X-Endless: " << line << 0;
    QTest::newRow("get, endless header lines") << "get" << ok << lines << 0;
    QTest::newRow("probe, endless status line") << "probe" << QByteArray("HTTP/1.1 200 ") << line << 0;
    QTest::newRow("form post, silent to its limit") << "post" << QByteArray() << QByteArray() << 0;
    // Something arrives every 100 ms, so a limit restarted by each arrival would never run out.
    // The row shows that the limit covers the wait as a whole.
    QTest::newRow("probe, header dripping past its limit") << "probe" << ok << QByteArray("X-Slow: 1\r\n") << 100;
    QTest::newRow("get, body past the budget") << "get" << ok + "Content-Length: 400000000\r\n\r\n{" << line << 0;
}

// Whatever cuts a request (the header budget, the wait's limit, the size budget), its
// connection ends with it: the server sees it closed, and the program is idle afterwards.
void tst_QRemoteService::cutRequestEndsItsConnection()
{
    QFETCH(QString, operation);
    QFETCH(QByteArray, start);
    QFETCH(QByteArray, piece);
    QFETCH(int, pieceDelayMs);
    RawHttpPeer peer([&](int, const QByteArray &) { return RawHttpPeer::endless(start, piece, pieceDelayMs); });
    QVERIFY(peer.start());
    fx.useServer(QStringLiteral("127.0.0.1"), peer.port());
    auto back = qScopeGuard([this] {
        fx.useServer(QStringLiteral("127.0.0.1"), fx.server.port());
        QRemoteService().getTabo4RootUrl();
    });

    QRemoteService service;
    QCOMPARE(service.getTabo4RootUrl(), peer.url(QStringLiteral("/tabo4/")));
    const qint64 residentKb = PeakMemory::statusKb("VmRSS");
    QVERIFY(!runOperation(service, operation));
    // The client has to close the connection itself; a call that returned false but left the
    // transfer running would fail here.
    QVERIFY(peer.waitEndedByClient(1, 3000));
    const QString quiet = peer.quietAfterwards();
    QVERIFY2(quiet.isEmpty(), qPrintable(quiet));
    // This compares resident memory after the cut, not the peak: what the request took must be
    // given back, up to 32768 kB.
    const qint64 grownKb = PeakMemory::statusKb("VmRSS") - residentKb;
    QVERIFY2(grownKb < 32 * 1024, qPrintable(QString::number(grownKb)));
}

QTEST_MAIN(tst_QRemoteService)
#include "tst_qremoteservice.moc"
