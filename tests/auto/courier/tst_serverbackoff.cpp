#include "courierfixture.h"
#include "logcapture.h"
#include "serverbackoff.h"

#include <QtTest>

#include <atomic>

// The pace of a poll's requests to a server that stops answering in time.
class tst_ServerBackoff : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void pacesAServerThatTimesOut();

private:
    CourierFixture fx;
    LogCapture log;
};

void tst_ServerBackoff::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
    log.install();
    QVERIFY(fx.start());
}

// Answers in time change nothing; a time-out makes the poll wait, then retry briefly, longer
// pauses while time-outs go on; an answer in time ends them.
void tst_ServerBackoff::pacesAServerThatTimesOut()
{
    std::atomic<bool> hang{false};
    fx.server.route("GET", QStringLiteral("/tabo4/session-valid"), [&](const HttpStandIn::Request &) {
        HttpStandIn::Response response;
        response.body = "{\"success\":true}";
        response.delayMs = hang ? 4000 : 0;
        return response;
    });
    QRemoteService service;
    QVERIFY(service.getTabo4RootUrl().startsWith(fx.server.baseUrl()));
    service.setRequestLimit(3000);
    ServerBackoff backoff(&service, QStringLiteral("Test poll"));
    bool valid = false;
    QVERIFY(backoff.due());
    QVERIFY(backoff.ask([&] { valid = service.sessionValid(); }));
    QVERIFY(valid);
    QVERIFY(backoff.due());

    hang = true;
    QVERIFY(!backoff.ask([&] { service.sessionValid(); }));
    QCOMPARE(backoff.timeoutsInARow(), 1);
    QVERIFY(!backoff.due());
    QCOMPARE(service.requestLimit(), 3000);
    QVERIFY(log.lines(QtWarningMsg).contains(QStringLiteral(
        "Test poll: no answer from the server in time; what is shown stays as it was, the server is asked again in 5 s")));

    // The retry waits for its reply a short while only.
    QTRY_VERIFY_WITH_TIMEOUT(backoff.due(), 15000);
    int limitDuringRetry = 0;
    QTimer::singleShot(200, [&] { limitDuringRetry = service.requestLimit(); });
    QVERIFY(!backoff.ask([&] { service.sessionValid(); }));
    QCOMPARE(limitDuringRetry, ServerBackoff::RetryLimitMs);
    QCOMPARE(service.requestLimit(), 3000);
    QCOMPARE(backoff.timeoutsInARow(), 2);
    QVERIFY(!backoff.due());
    QVERIFY(log.lines(QtWarningMsg).contains(QStringLiteral(
        "Test poll: no answer from the server in time; what is shown stays as it was, the server is asked again in 10 s")));

    hang = false;
    QTRY_VERIFY_WITH_TIMEOUT(backoff.due(), 20000);
    valid = false;
    QVERIFY(backoff.ask([&] { valid = service.sessionValid(); }));
    QVERIFY(valid);
    QCOMPARE(backoff.timeoutsInARow(), 0);
    QVERIFY(backoff.due());
    QVERIFY(log.lines(QtInfoMsg).contains(QStringLiteral("Test poll: the server answers in time again")));
}

QTEST_MAIN(tst_ServerBackoff)
#include "tst_serverbackoff.moc"
