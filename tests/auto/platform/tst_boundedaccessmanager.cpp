/*
 * Compares BoundedAccessManager with Qt's own QNetworkAccessManager and then tests the limits it
 * adds. RawHttpPeer plays the server with exact bytes and a chosen way of ending the connection.
 * The helper fetch runs one request to its end and copies the result into an Outcome, so two
 * managers can be compared field by field after their replies are gone. The later tests work on
 * connections and replies directly: endless headers, aborts, reuse of a kept connection, cookies,
 * the read buffer and https. Memory is read before a request and again after it, so the order of
 * those lines matters.
 */
#include "boundedaccessmanager.h"
#include "peakmemory.h"
#include "rawhttppeer.h"

#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QtTest>

class tst_BoundedAccessManager : public QObject
{
    Q_OBJECT
private slots:
    void repliesReadAsQtReadsThem_data();
    void repliesReadAsQtReadsThem();
    void requestsSentAsQtSendsThem();
    void endlessReplyEndsAtOnce_data();
    void endlessReplyEndsAtOnce();
    void abortEndsTheConnection_data();
    void abortEndsTheConnection();
    void keptConnectionServesTheNextRequest();
    void keptConnectionClosedMeanwhile();
    void keptConnectionClosedWhileTheCallerWaits();
    void cookiesTravelBothWays();
    void readBufferHoldsTheRestBack();
    void otherRequestsGoToQt();
};

namespace {

using End = RawHttpPeer::End;

// What a caller could see of one reply, copied out because the reply is deleted before the
// comparison.
struct Outcome
{
    // A count and not a flag, so that a signal sent twice is noticed. It stays 0 when the request
    // timed out; error is then still NoError, so finished has to be checked as well.
    int finished = 0;
    int readyReads = 0;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    // Kept as a QVariant so that a missing status, as when the server closes before a byte, stays
    // different from a status of 0.
    QVariant status;
    QByteArray reason;
    QByteArray body;
    QMap<QByteArray, QByteArray> headers; // the names asked for, lower case
    QUrl redirect;
};

const QList<QByteArray> HeaderNames = {"content-type", "set-cookie", "location", "x-folded", "x-twice"};

Outcome fetch(QNetworkAccessManager &manager, const QString &url, const QByteArray &method = "GET",
              const QByteArray &body = QByteArray())
{
    // The braces matter: with parentheses this line would declare a function.
    QNetworkRequest request{QUrl(url)};
    // Without this header Qt asks for compressed replies and unpacks them by itself. Setting it
    // keeps the body as the server sent it.
    request.setRawHeader("Accept-Encoding", "identity");
    QNetworkReply *reply = nullptr;
    // The body goes out with POST alone, so a caller may pass the same one for any method.
    if (method == "POST") {
        request.setHeader(QNetworkRequest::ContentTypeHeader, "application/x-www-form-urlencoded");
        reply = manager.post(request, body);
    } else if (method == "HEAD") {
        reply = manager.head(request);
    } else {
        reply = manager.get(request);
    }
    Outcome outcome;
    // The body is drained as it arrives. The readAll after the wait picks up what no readyRead
    // announced.
    QObject::connect(reply, &QNetworkReply::readyRead, [&] {
        ++outcome.readyReads;
        outcome.body += reply->readAll();
    });
    QObject::connect(reply, &QNetworkReply::finished, [&] { ++outcome.finished; });
    if (!QTest::qWaitFor([&] { return outcome.finished > 0; }, 20000))
        return outcome;
    QTest::qWait(20); // a second finished would come now
    outcome.body += reply->readAll();
    outcome.error = reply->error();
    outcome.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    outcome.reason = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toByteArray();
    outcome.redirect = reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
    for (const QByteArray &name : HeaderNames) {
        // Only headers that are present are inserted, so a missing header differs from one with an
        // empty value.
        if (reply->hasRawHeader(name))
            outcome.headers.insert(name, reply->rawHeader(name));
    }
    // All attributes and headers must be copied by now. A direct delete is possible because the
    // wait has returned and no signal handler of the reply is running.
    delete reply;
    return outcome;
}

} // namespace

void tst_BoundedAccessManager::repliesReadAsQtReadsThem_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("end");
    // Where this reader differs from Qt's on purpose: Qt sends a request again, twice, to a
    // server that answers something that is not HTTP, and then tells a closed connection.
    QTest::addColumn<int>("ownError");

    const QByteArray json = "{\"success\":true,\"message\":\"fine\"}";
    const QByteArray typed = "Content-Type: application/json;charset=UTF-8\r\n";
    const QByteArray sized = "Content-Length: " + QByteArray::number(json.size()) + "\r\n";
    QTest::newRow("200 with its length") << QByteArray("GET") << "HTTP/1.1 200 OK\r\n" + typed + sized + "\r\n" + json << int(End::Close) << -1;
    // The object has 33 bytes. The first chunk carries 5 of them and the second the other 28,
    // written as 1c because chunk sizes are hexadecimal. The reader must skip the extension after
    // the semicolon and keep the trailer out of the body.
    QTest::newRow("200 in chunks, an extension and a trailer")
        << QByteArray("GET")
        << "HTTP/1.1 200 OK\r\n" + typed + "Transfer-Encoding: chunked\r\n\r\n5;name=x\r\n{\"suc\r\n"
               + QByteArray::number(json.size() - 5, 16) + "\r\n" + json.mid(5) + "\r\n0\r\nX-Trailer: 1\r\n\r\n"
        << int(End::Close) << -1;
    // With neither a length nor chunks, the closing of the connection marks the end of the body,
    // so it is no error here.
    QTest::newRow("HTTP/1.0 until the server closes") << QByteArray("GET") << "HTTP/1.0 200 OK\r\n" + typed + "\r\n" + json << int(End::Close) << -1;
    QTest::newRow("204") << QByteArray("GET") << QByteArray("HTTP/1.1 204 No Content\r\n\r\n") << int(End::Close) << -1;
    // A 304 never has a body, whatever length it announces. A reader that waited for the 10 bytes
    // would take the close for a failure.
    QTest::newRow("304 without a body") << QByteArray("GET") << QByteArray("HTTP/1.1 304 Not Modified\r\nContent-Length: 10\r\n\r\n") << int(End::Close) << -1;
    QTest::newRow("404 with a JSON object") << QByteArray("GET") << "HTTP/1.1 404 Not Found\r\n" + typed + sized + "\r\n" + json << int(End::Close) << -1;
    QTest::newRow("500 with a JSON object") << QByteArray("POST") << "HTTP/1.1 500 Internal Server Error\r\n" + typed + sized + "\r\n" + json << int(End::Close) << -1;
    QTest::newRow("502 empty") << QByteArray("POST") << QByteArray("HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n") << int(End::Close) << -1;
    QTest::newRow("503 until close") << QByteArray("GET") << QByteArray("HTTP/1.1 503 Service Unavailable\r\nConnection: close\r\n\r\nbusy") << int(End::Close) << -1;
    QTest::newRow("418") << QByteArray("GET") << QByteArray("HTTP/1.1 418 I'm a teapot\r\nContent-Length: 2\r\n\r\n{}") << int(End::Close) << -1;
    QTest::newRow("400") << QByteArray("GET") << QByteArray("HTTP/1.1 400 Bad Request\r\nContent-Length: 2\r\n\r\n{}") << int(End::Close) << -1;
    QTest::newRow("410") << QByteArray("GET") << QByteArray("HTTP/1.1 410 Gone\r\nContent-Length: 2\r\n\r\n{}") << int(End::Close) << -1;
    QTest::newRow("599") << QByteArray("GET") << QByteArray("HTTP/1.1 599 Odd\r\nContent-Length: 2\r\n\r\n{}") << int(End::Close) << -1;
    QTest::newRow("302 is not followed") << QByteArray("GET") << QByteArray("HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:1/elsewhere\r\nContent-Length: 0\r\n\r\n") << int(End::Close) << -1;
    // The headers are compared as whole values, so this row also fixes how repeated lines are
    // joined and how a folded line is unfolded.
    QTest::newRow("two cookies, a repeated and a folded header")
        << QByteArray("POST")
        << "HTTP/1.1 200 OK\r\nSet-Cookie: JSESSIONID=ABC; Path=/\r\nSet-Cookie: other=1\r\nX-Twice: a\r\nX-Twice: b\r\nX-Folded: one\r\n  two\r\n" + sized + "\r\n" + json
        << int(End::Close) << -1;
    QTest::newRow("line feeds only") << QByteArray("GET") << "HTTP/1.1 200 OK\nContent-Type: text/plain\n" + sized + "\n" + json << int(End::Close) << -1;
    // The interim answer has to be dropped, and status, headers and body taken from the 200 that
    // follows it.
    QTest::newRow("100 Continue first") << QByteArray("POST") << "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\n" + sized + "\r\n" + json << int(End::Close) << -1;
    // The length describes what a GET would return; after HEAD no body follows.
    QTest::newRow("HEAD with a length") << QByteArray("HEAD") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 1002\r\n\r\n") << int(End::Close) << -1;
    // 1002 bytes are announced and 2 arrive. Whatever error Qt gives for this is the expected one,
    // and the 2 bytes must reach the caller as they do with Qt.
    QTest::newRow("shorter than announced, closed") << QByteArray("GET") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 1002\r\n\r\n{}") << int(End::Close) << -1;
    QTest::newRow("shorter than announced, reset") << QByteArray("POST") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 1002\r\n\r\n{}") << int(End::Reset) << -1;
    // The size 10 is hexadecimal, so 16 bytes are promised and 5 arrive.
    QTest::newRow("chunks cut off") << QByteArray("GET") << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10\r\n{\"a\":") << int(End::Close) << -1;
    QTest::newRow("closed before a byte") << QByteArray("GET") << QByteArray() << int(End::Close) << -1;
    QTest::newRow("reset before a byte") << QByteArray("POST") << QByteArray() << int(End::Reset) << -1;
    QTest::newRow("closed within the header") << QByteArray("GET") << QByteArray("HTTP/1.1 200 OK\r\nContent-Le") << int(End::Close) << -1;
    // The one row with its own error. In the others -1 stands for the same error as Qt's, and no
    // error code is negative.
    QTest::newRow("not HTTP") << QByteArray("GET") << QByteArray("SSH-2.0-OpenSSH_9.2\r\n") << int(End::Close)
                                << int(QNetworkReply::ProtocolFailure);
    QTest::newRow("Connection: close with a length") << QByteArray("GET") << "HTTP/1.1 200 OK\r\nConnection: close\r\n" + sized + "\r\n" + json << int(End::Close) << -1;
    // 3145745 bytes, which is no multiple of a usual block size. A letter every 4099 bytes moves
    // on by 17 places each time (a, r, i and so on), so a lost or swapped block changes the
    // content and not just the length.
    QByteArray large(3 * 1024 * 1024 + 17, 'x');
    for (int i = 0; i < large.size(); i += 4099)
        large[i] = char('a' + i % 26);
    QTest::newRow("3 MB") << QByteArray("GET") << "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(large.size()) + "\r\n\r\n" + large << int(End::Close) << -1;
}

// Whatever the server answers, the caller sees what Qt's own reader would give it.
void tst_BoundedAccessManager::repliesReadAsQtReadsThem()
{
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, bytes);
    QFETCH(int, end);
    QFETCH(int, ownError);
    // Both managers get the same answer, since the peer ignores the request's index and content.
    RawHttpPeer peer([&](int, const QByteArray &) {
        RawHttpPeer::Reply reply;
        reply.bytes = bytes;
        reply.end = End(end);
        return reply;
    });
    QVERIFY(peer.start());
    const QString url = peer.url(QStringLiteral("/tabo4/admin/login.action"));

    QNetworkAccessManager qt;
    // Qt's result is taken at run time and not written into the rows, so the test follows the Qt
    // it is built with.
    const Outcome expected = fetch(qt, url, method, "code=S1&password=x");
    BoundedAccessManager bounded;
    const Outcome actual = fetch(bounded, url, method, "code=S1&password=x");

    QCOMPARE(expected.finished, 1);
    QCOMPARE(actual.finished, 1);
    QCOMPARE(actual.error, ownError < 0 ? expected.error : QNetworkReply::NetworkError(ownError));
    QCOMPARE(actual.status, expected.status);
    QCOMPARE(actual.reason, expected.reason);
    // The sizes are compared first because they make a readable message. The content goes through
    // QVERIFY, which does not print up to 3 MB of body.
    QCOMPARE(actual.body.size(), expected.body.size());
    QVERIFY(actual.body == expected.body);
    QCOMPARE(actual.headers, expected.headers);
    QCOMPARE(actual.redirect, expected.redirect);
    // How often readyRead comes depends on how the network splits the bytes, so only whether it
    // came at all is compared.
    QCOMPARE(actual.readyReads > 0, expected.readyReads > 0);
}

void tst_BoundedAccessManager::requestsSentAsQtSendsThem()
{
    RawHttpPeer peer([](int, const QByteArray &) {
        RawHttpPeer::Reply reply;
        reply.bytes = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}";
        return reply;
    });
    QVERIFY(peer.start());
    // The escaped space and the parameter without a value must reach the server exactly as
    // written.
    const QString url = peer.url(QStringLiteral("/tabo4/admin/edit-password.action?a=%20b&c"));
    const QByteArray body = "oldPassword=a%26b&newPassword=%E4%BD%A0";
    QNetworkAccessManager qt;
    BoundedAccessManager bounded;
    // Qt runs first, so the peer's requests 0 and 1 are Qt's POST and GET, and 2 and 3 are the
    // bounded manager's. The casts give both list entries the same pointer type.
    for (QNetworkAccessManager *manager : {static_cast<QNetworkAccessManager *>(&qt), static_cast<QNetworkAccessManager *>(&bounded)}) {
        // Each manager has its own cookie jar, so each needs the cookie to send the same Cookie
        // header.
        manager->cookieJar()->setCookiesFromUrl({QNetworkCookie("JSESSIONID", "S1")}, QUrl(url));
        QCOMPARE(fetch(*manager, url, "POST", body).status.toInt(), 200);
        QCOMPARE(fetch(*manager, url).status.toInt(), 200);
    }
    const QList<QByteArray> requests = peer.requests();
    // Exactly four: a request sent twice would shift the indexes used below.
    QCOMPARE(requests.size(), 4);
    // Per request: its first line, the headers a server reads, and the body.
    const auto essence = [](const QByteArray &request) {
        const int headEnd = request.indexOf("\r\n\r\n");
        // Splitting at the line feed leaves a carriage return on each line, which trimmed()
        // removes.
        QList<QByteArray> lines = request.left(headEnd).split('\n');
        QByteArray kept = lines.takeFirst().trimmed();
        QStringList fields;
        for (const QByteArray &line : lines) {
            const QByteArray name = line.left(line.indexOf(':')).toLower();
            // The name is lowered for this choice only. The line is kept as sent, so a difference
            // in the case of a header name would still fail the comparison.
            if (name == "host" || name == "content-type" || name == "content-length" || name == "cookie"
                || name == "connection" || name == "accept-language" || name == "user-agent")
                fields << QString::fromLatin1(line.trimmed());
        }
        // The order of the headers has no meaning to a server, so it must not decide the
        // comparison.
        fields.sort();
        return kept + '\n' + fields.join('\n').toLatin1() + '\n' + request.mid(headEnd + 4);
    };
    QCOMPARE(essence(requests.at(2)), essence(requests.at(0)));
    QCOMPARE(essence(requests.at(3)), essence(requests.at(1)));
    // The pairs above could agree on a wrong body; this checks that the escapes went out
    // unchanged.
    QVERIFY(requests.at(2).endsWith(body));
}

void tst_BoundedAccessManager::endlessReplyEndsAtOnce_data()
{
    QTest::addColumn<QByteArray>("start");
    QTest::addColumn<QByteArray>("piece");
    QTest::newRow("one header line") << QByteArray("HTTP/1.1 200 OK\r\nX-Endless: ") << QByteArray(65536, 'a');
    QTest::newRow("header lines") << QByteArray("HTTP/1.1 200 OK\r\n") << QByteArray("X-Many: b\r\n").repeated(6000);
    QTest::newRow("status line") << QByteArray("HTTP/1.1 200 ") << QByteArray(65536, 'O');
    // No line feed ever comes, so a reader that waits for a whole line before judging it would
    // collect bytes without end.
    QTest::newRow("garbage") << QByteArray() << QByteArray(65536, '\0');
    // Every zero is a valid digit and the value stays 0, so the number itself never looks too
    // large. The length of the size line has to be limited.
    QTest::newRow("chunk size") << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n") << QByteArray(65536, '0');
    // The chunk of size 0 has ended the body, but the trailer lines, 64000 bytes a piece, never
    // reach the blank line that would end the reply.
    QTest::newRow("trailer") << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n") << QByteArray("X-T: 1\r\n").repeated(8000);
}

// A reply that never ends where a header belongs fails at once: the connection is closed, and
// the program is idle and as large as before.
void tst_BoundedAccessManager::endlessReplyEndsAtOnce()
{
    QFETCH(QByteArray, start);
    QFETCH(QByteArray, piece);
    RawHttpPeer peer([&](int, const QByteArray &) { return RawHttpPeer::endless(start, piece); });
    QVERIFY(peer.start());
    BoundedAccessManager manager;
    const qint64 residentKb = PeakMemory::statusKb("VmRSS");
    QElapsedTimer clock;
    clock.start();
    const Outcome outcome = fetch(manager, peer.url(QStringLiteral("/kvsoft/pc/FerrowPC.swf")));
    // Checked before the error, because fetch also returns when its 20 s run out.
    QCOMPARE(outcome.finished, 1);
    QCOMPARE(outcome.error, QNetworkReply::ProtocolFailure);
    // Ten seconds leave room for a slow machine and are still half of what fetch would wait.
    QVERIFY2(clock.elapsed() < 10000, qPrintable(QString::number(clock.elapsed())));
    // The peer must see the connection end from the client's side before the quiet check makes
    // sense.
    QVERIFY(peer.waitEndedByClient(1, 5000));
    const QString quiet = peer.quietAfterwards();
    QVERIFY2(quiet.isEmpty(), qPrintable(quiet));
    const qint64 grownKb = PeakMemory::statusKb("VmRSS") - residentKb;
    QVERIFY2(grownKb < 16 * 1024, qPrintable(QString::number(grownKb)));
}

void tst_BoundedAccessManager::abortEndsTheConnection_data()
{
    QTest::addColumn<QByteArray>("start");
    QTest::addColumn<QByteArray>("piece");
    QTest::addColumn<int>("end");
    // Hold keeps the connection open with nothing more to send. If the peer closed it, the reply
    // would finish before the abort.
    QTest::newRow("nothing sent") << QByteArray() << QByteArray() << int(End::Hold);
    QTest::newRow("a header that drips") << QByteArray("HTTP/1.1 200 OK\r\n") << QByteArray("X-Slow: 1\r\n") << int(End::Close);
    QTest::newRow("a body that drips") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 1000000000\r\n\r\n") << QByteArray(100, 'b') << int(End::Close);
    QTest::newRow("a body that stalls") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n{}") << QByteArray() << int(End::Hold);
}

// A request cut short by its caller (a deadline, a budget) ends its connection then, and not
// when the server gives up or the program ends.
void tst_BoundedAccessManager::abortEndsTheConnection()
{
    QFETCH(QByteArray, start);
    QFETCH(QByteArray, piece);
    QFETCH(int, end);
    RawHttpPeer peer([&](int, const QByteArray &) {
        // The 50 ms between pieces keep the exchange slow enough to be still under way when it is
        // aborted.
        RawHttpPeer::Reply reply = RawHttpPeer::endless(start, piece, 50);
        reply.end = End(end);
        return reply;
    });
    QVERIFY(peer.start());
    BoundedAccessManager manager;
    QNetworkReply *reply = manager.get(QNetworkRequest(QUrl(peer.url(QStringLiteral("/tabo4/shop.action")))));
    QSignalSpy finished(reply, &QNetworkReply::finished);
    // The abort must hit a request the server already has, not one still waiting to be sent.
    QTRY_COMPARE_WITH_TIMEOUT(peer.requests().size(), 1, 5000);
    QTest::qWait(300);
    // Proves that the abort below is what ends the reply, and not the 300 ms of dripping or
    // silence before it.
    QCOMPARE(finished.count(), 0);
    reply->abort();
    // No event loop runs between the abort and this line, so finished has to be emitted within
    // abort() itself.
    QCOMPARE(finished.count(), 1);
    QCOMPARE(reply->error(), QNetworkReply::OperationCanceledError);
    QVERIFY(peer.waitEndedByClient(1, 5000));
    QTest::qWait(100);
    // Closing the connection takes place in the event loop and must not emit finished again.
    QCOMPARE(finished.count(), 1);
    delete reply;
}

void tst_BoundedAccessManager::keptConnectionServesTheNextRequest()
{
    RawHttpPeer peer([](int index, const QByteArray &) {
        RawHttpPeer::Reply reply;
        // The length is needed because a kept connection has no close to mark the end. The body is
        // the request's index, so the three fetches must read 0, 1 and 2, which also shows that no
        // answer is handed to the wrong request.
        reply.bytes = "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\n" + QByteArray::number(index);
        reply.end = End::KeepAlive;
        return reply;
    });
    QVERIFY(peer.start());
    BoundedAccessManager manager;
    for (int i = 0; i < 3; ++i) {
        const Outcome outcome = fetch(manager, peer.url(QStringLiteral("/tabo4/session-valid")));
        QCOMPARE(outcome.error, QNetworkReply::NoError);
        QCOMPARE(outcome.body, QByteArray::number(i));
    }
    // Three right answers could also come over three connections; this is what proves the reuse.
    QCOMPARE(peer.connections(), 1);
}

// The server drops a kept connection as the next request goes out: sent again on a new one.
void tst_BoundedAccessManager::keptConnectionClosedMeanwhile()
{
    RawHttpPeer peer([](int index, const QByteArray &) {
        RawHttpPeer::Reply reply;
        // Request 0 is answered and its connection kept. Request 1 arrives on it and gets no byte,
        // only the close. Request 2 is the repeat of 1 and is answered with the body 2.
        if (index != 1)
            reply.bytes = "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\n" + QByteArray::number(index);
        reply.end = index == 0 ? End::KeepAlive : End::Close;
        return reply;
    });
    QVERIFY(peer.start());
    BoundedAccessManager manager;
    QCOMPARE(fetch(manager, peer.url(QStringLiteral("/a"))).body, QByteArray("0"));
    // A POST, so the repeat has to carry the method and the body again, not just the address.
    const Outcome second = fetch(manager, peer.url(QStringLiteral("/a")), "POST", "x=1");
    QCOMPARE(second.error, QNetworkReply::NoError);
    QCOMPARE(second.body, QByteArray("2"));
    QCOMPARE(peer.connections(), 2);
    // Three requests over two connections: the first attempt did go out on the kept connection
    // before it was repeated.
    QCOMPARE(peer.requests().size(), 3);
    QVERIFY(peer.requests().at(2).endsWith("x=1"));
}

// The caller's finished handler runs an event loop (as the updater's does for 7-Zip), and in it
// the server closes the connection just kept alive: the reply and the manager live on.
void tst_BoundedAccessManager::keptConnectionClosedWhileTheCallerWaits()
{
    RawHttpPeer peer([](int, const QByteArray &) {
        RawHttpPeer::Reply reply;
        // The answer does not say that the connection will close, so the client may keep it for
        // reuse, and the close then arrives while the finished handler below is waiting.
        reply.bytes = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}";
        return reply; // and the connection is closed
    });
    QVERIFY(peer.start());
    BoundedAccessManager manager;
    for (int i = 0; i < 20; ++i) {
        QNetworkReply *reply = manager.get(QNetworkRequest(QUrl(peer.url(QStringLiteral("/files/pkg.7z")))));
        bool waited = false;
        connect(reply, &QNetworkReply::finished, this, [&] {
            // A nested event loop inside the reply's own signal. The close is handled here, while
            // the code that emitted finished is still on the stack, so neither the reply nor the
            // manager may be destroyed by it.
            QTest::qWait(100);
            waited = true;
        });
        // isFinished() is already true while the handler waits. The flag has to be tested too,
        // since the handler writes to a variable of this round.
        QTRY_VERIFY_WITH_TIMEOUT(reply->isFinished() && waited, 10000);
        QCOMPARE(reply->error(), QNetworkReply::NoError);
        reply->deleteLater();
    }
    // One connection for each of the 20 rounds: none was reused after its close and no request was
    // repeated.
    QCOMPARE(peer.connections(), 20);
}

void tst_BoundedAccessManager::cookiesTravelBothWays()
{
    RawHttpPeer peer([](int index, const QByteArray &) {
        RawHttpPeer::Reply reply;
        reply.bytes = index == 0 ? QByteArray("HTTP/1.1 200 OK\r\nSet-Cookie: JSESSIONID=7F3A; Path=/\r\nContent-Length: 0\r\n\r\n")
                                 : QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
        return reply;
    });
    QVERIFY(peer.start());
    BoundedAccessManager manager;
    const Outcome login = fetch(manager, peer.url(QStringLiteral("/tabo4/admin/login.action")), "POST", "a=b");
    // Storing the cookie in the jar must not take the header away from the caller.
    QCOMPARE(login.headers.value("set-cookie"), QByteArray("JSESSIONID=7F3A; Path=/"));
    fetch(manager, peer.url(QStringLiteral("/tabo4/session-valid")));
    // Matching the line from break to break shows that only name and value go back, without the
    // Path attribute. value(1) gives an empty array if there was no second request, so the check
    // fails instead of the access.
    QVERIFY2(peer.requests().value(1).contains("\r\nCookie: JSESSIONID=7F3A\r\n"), peer.requests().value(1).constData());
    const QList<QNetworkCookie> kept = manager.cookieJar()->cookiesForUrl(QUrl(peer.url(QStringLiteral("/"))));
    QCOMPARE(kept.size(), 1);
    QCOMPARE(kept.first().value(), QByteArray("7F3A"));
}

// A reader that sets a buffer takes the body piece by piece; the rest waits at the server.
void tst_BoundedAccessManager::readBufferHoldsTheRestBack()
{
    // 104857600 bytes, well above both limits checked below, so a body taken in at once would be
    // noticed in the bytes sent and in the memory.
    const qint64 size = qint64(100) * 1024 * 1024;
    RawHttpPeer peer([&](int, const QByteArray &) {
        return RawHttpPeer::endless("HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(size) + "\r\n\r\n",
                                    QByteArray(1024 * 1024, 'm'));
    });
    QVERIFY(peer.start());
    BoundedAccessManager manager;
    const qint64 residentKb = PeakMemory::statusKb("VmRSS");
    QNetworkReply *reply = manager.get(QNetworkRequest(QUrl(peer.url(QStringLiteral("/big")))));
    // Set before the event loop runs again, so no part of the body can arrive ahead of the limit.
    reply->setReadBufferSize(64 * 1024);
    QTRY_COMPARE_WITH_TIMEOUT(reply->bytesAvailable(), qint64(64 * 1024), 10000);
    QTest::qWait(300);
    // After another 300 ms the buffer must hold the same 65536 bytes: the reader stops at the
    // limit and does not merely slow down.
    QCOMPARE(reply->bytesAvailable(), qint64(64 * 1024));
    // The socket buffers on both sides take some data beyond the reply's own 64 KB, so the bound
    // is a loose 64 MB out of 100.
    QVERIFY2(peer.bytesSent() < 64 * 1024 * 1024, qPrintable(QString::number(peer.bytesSent())));
    // Emptying the buffer has to start the reading again. The handler is connected after this, but
    // no event loop runs in between, so no signal is lost.
    qint64 received = reply->readAll().size();
    connect(reply, &QNetworkReply::readyRead, this, [&] { received += reply->readAll().size(); });
    // The peer's stream does not stop by itself; the reply has to finish once the announced length
    // has been read.
    QTRY_VERIFY_WITH_TIMEOUT(reply->isFinished(), 60000);
    QCOMPARE(reply->error(), QNetworkReply::NoError);
    QCOMPARE(received, size);
    const qint64 grownKb = PeakMemory::statusKb("VmRSS") - residentKb;
    QVERIFY2(grownKb < 32 * 1024, qPrintable(QString::number(grownKb)));
    delete reply;
}

void tst_BoundedAccessManager::otherRequestsGoToQt()
{
    BoundedAccessManager manager;
    QNetworkReply *https = manager.get(QNetworkRequest(QUrl(QStringLiteral("https://127.0.0.1:1/"))));
    QNetworkReply *http = manager.get(QNetworkRequest(QUrl(QStringLiteral("http://127.0.0.1:1/"))));
    // The two replies must be of different classes, so https takes another way than http. Wrapping
    // one name in a QByteArray compares the text and not the pointers.
    QVERIFY(QByteArray(https->metaObject()->className()) != http->metaObject()->className());
    QSignalSpy httpsEnded(https, &QNetworkReply::finished);
    QSignalSpy httpEnded(http, &QNetworkReply::finished);
    // Nothing is expected to listen on port 1, so both requests end quickly, and a refused
    // connection must give the same error either way.
    QTRY_VERIFY_WITH_TIMEOUT(httpsEnded.count() == 1 && httpEnded.count() == 1, 10000);
    QCOMPARE(http->error(), QNetworkReply::ConnectionRefusedError);
    QCOMPARE(https->error(), QNetworkReply::ConnectionRefusedError);
    delete https;
    delete http;
}

QTEST_MAIN(tst_BoundedAccessManager)
#include "tst_boundedaccessmanager.moc"
