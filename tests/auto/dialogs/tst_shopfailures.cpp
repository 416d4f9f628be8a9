#include "shopactions.h"

#include <QtTest>

// Every shop dialog against a request that fails on the way, whatever its body says: an error
// status, a transfer that broke off or came short, no answer within the wait.
class tst_ShopFailures : public ShopDialogTest
{
    Q_OBJECT
private slots:
    void cleanup();
    void failedRequestIsAFailure_data();
    void failedRequestIsAFailure();
};

void tst_ShopFailures::cleanup()
{
    QList<QPointer<QWidget>> windows;
    for (QWidget *w : QApplication::topLevelWidgets())
        windows << w;
    for (const QPointer<QWidget> &w : windows)
        delete w.data();
}

void tst_ShopFailures::failedRequestIsAFailure_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("failure"); // the name of a failure below
    QTest::addColumn<QString>("shown");

    const QString broke = QStringLiteral("The connection to the server broke off.");
    ShopActions::addRows({
        {"500 saying success, with a message", "500 message", "database down"},
        {"500 with only an error field", "500 error", "The server answered with an error (HTTP 500)."},
        {"502 empty object", "502", "The server answered with an error (HTTP 502)."},
        {"503 saying success", "503", "The server answered with an error (HTTP 503)."},
        {"404 with a message", "404", "No such action"},
        {"reset mid-body", "reset", broke},
        {"shorter than announced", "short", broke},
        {"no answer", "time-out", "No answer from the server."},
    });
}

// Whatever the body of a failed request says, the dialog tells the failure and saves nothing.
void tst_ShopFailures::failedRequestIsAFailure()
{
    QFETCH(QString, action);
    QFETCH(QString, path);
    QFETCH(QByteArray, failure);
    QFETCH(QString, shown);
    // Read whole with status 200, this body is a success for every action.
    const QByteArray yes = R"({"success":true,"shopDetail":{"name":"Tea House"},"config":{"configItemId":"42","value":"en_US"},)"
                           R"("shop":{"customerKind":2}})";
    HttpStandIn::Response response;
    response.body = yes;
    if (failure == "500 message") {
        response.status = 500;
        response.body = R"({"success":true,"message":"database down","shop":{"customerKind":2}})";
    } else if (failure == "500 error") {
        response.status = 500;
        response.body = R"({"error":"database down","status":500})";
    } else if (failure == "502") {
        response.status = 502;
        response.body = "{}";
    } else if (failure == "503") {
        response.status = 503;
    } else if (failure == "404") {
        response.status = 404;
        response.body = R"({"success":false,"message":"No such action"})";
    } else if (failure == "reset") {
        response.body = yes + QByteArray(1000, ' ');
        response.partialBytes = 20;
        response.resetAfterPartial = true;
    } else if (failure == "short") {
        // A whole object, then the connection ends short of the 1002 bytes announced.
        response.body = "{}" + QByteArray(1000, ' ');
        response.partialBytes = 2;
        response.closeAfterPartial = true;
    } else if (failure == "time-out") {
        // Answers after the 10 s wait is over.
        response.delayMs = 12000;
    }
    server->http().route("POST", server->url(path), response);
    ShopActions::act(*server, action, shown);
    if (QTest::currentTestFailed())
        return;
    // A reset may drop what had come before the client read it: the network layer then sends
    // the request once more.
    const int sent = server->http().count(server->url(path));
    QVERIFY2(sent == 1 || (failure == "reset" && sent == 2), qPrintable(QString::number(sent)));
}

QTEST_MAIN(tst_ShopFailures)
#include "tst_shopfailures.moc"
