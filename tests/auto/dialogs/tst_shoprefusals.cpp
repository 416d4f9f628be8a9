#include "outsidetext.h"
#include "peakmemory.h"
#include "qremoteservice.h"
#include "shopactions.h"

#include <QtTest>

// Every shop dialog against a server that refuses, in each shape a refusal comes in: the
// dialog reports a failure (never a success), tells why, saves nothing, and stays open where
// it stays open for another try. And a refusal of megabytes.
class tst_ShopRefusals : public ShopDialogTest
{
    Q_OBJECT
private slots:
    void cleanup();
    void refusalIsAFailure_data();
    void refusalIsAFailure();
    void longMessageShownCut_data();
    void longMessageShownCut();
};

void tst_ShopRefusals::cleanup()
{
    QList<QPointer<QWidget>> windows;
    for (QWidget *w : QApplication::topLevelWidgets())
        windows << w;
    for (const QPointer<QWidget> &w : windows)
        delete w.data();
}

void tst_ShopRefusals::refusalIsAFailure_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("path");     // below the back-office root
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("shown");    // the reason the dialog shows

    const QString refused = QStringLiteral("The server refused the request.");
    const QString unreadable = QStringLiteral("The server's reply is invalid.");
    const QList<std::tuple<const char *, QByteArray, QString>> shapes{
        {"success false", R"({"success":false})", refused},
        {"success false as text", R"({"success":"false"})", refused},
        {"success 0", R"({"success":0})", refused},
        {"success null", R"({"success":null})", refused},
        {"success false with a reason", R"({"success":false,"message":"Not allowed"})", "Not allowed"},
        {"null", "null", unreadable},
        {"empty list", "[]", unreadable},
        {"number", "42", unreadable},
        {"text", R"("done")", unreadable},
        {"true", "true", unreadable},
        // Yes is said one way only; an error field without success says no.
        {"success no", R"({"success":"no"})", refused},
        {"success off", R"({"success":"off"})", refused},
        {"success empty list", R"({"success":[]})", refused},
        {"success empty object", R"({"success":{}})", refused},
        {"only an error field", R"({"error":"database down","status":500})", refused},
    };
    ShopActions::addRows(shapes);
}

void tst_ShopRefusals::refusalIsAFailure()
{
    QFETCH(QString, action);
    QFETCH(QString, path);
    QFETCH(QByteArray, reply);
    QFETCH(QString, shown);
    server->reply(path, reply);
    ShopActions::act(*server, action, shown);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(server->http().count(server->url(path)), 1);
}

void tst_ShopRefusals::longMessageShownCut_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<int>("megabytes");
    for (const char *action : {"cloud shop login", "shop password change", "clean data"}) {
        QTest::addRow("%s: 8 MB", action) << action << 8;
        QTest::addRow("%s: 30 MB", action) << action << 30;
    }
}

// A refusal of megabytes: the dialog shows its head, marked as cut; laying it out never holds
// the window, and memory stays within a few times the reply.
void tst_ShopRefusals::longMessageShownCut()
{
    QFETCH(QString, action);
    QFETCH(int, megabytes);
    QString path;
    for (const auto &known : ShopActions::list()) {
        if (known.first == action)
            path = known.second;
    }
    QByteArray message = "Refused: ";
    message.reserve(megabytes * 1024 * 1024 + 16);
    while (message.size() < megabytes * 1024 * 1024)
        message += "the server says no ";
    const QString head = QString::fromLatin1(message.left(OutsideText::MaxChars - 4));
    server->reply(path, R"({"success":false,"message":")" + message + R"("})");
    message.clear();

    // The loop's longest pause from the moment the reason is told.
    QElapsedTimer clock;
    clock.start();
    qint64 toldAt = -1;
    qint64 lastTick = 0;
    qint64 longestHold = 0;
    QTimer ticker;
    connect(&ticker, &QTimer::timeout, this, [&] {
        const qint64 now = clock.elapsed();
        if (toldAt >= 0)
            longestHold = qMax(longestHold, now - qMax(lastTick, toldAt));
        lastTick = now;
    });
    ticker.start(10);
    const auto watchTelling = [&] {
        for (QWidget *w : QApplication::topLevelWidgets()) {
            for (QRemoteService *service : w->findChildren<QRemoteService *>())
                connect(service, &QRemoteService::error, this, [&] { toldAt = clock.elapsed(); }, Qt::UniqueConnection);
        }
    };
    QTimer watcher;
    connect(&watcher, &QTimer::timeout, this, watchTelling);
    watcher.start(5);

    const qint64 residentKb = PeakMemory::statusKb("VmRSS");
    QVERIFY(PeakMemory::reset());
    ShopActions::act(*server, action, head + QString::fromUtf8(OutsideText::Marker));
    // The row is laid out and painted.
    QTest::qWait(300);
    const qint64 grownKb = PeakMemory::statusKb("VmHWM") - residentKb;
    qInfo("%d MB: longest hold after it was told %lld ms, peak growth %lld kB", megabytes, longestHold, grownKb);
    QVERIFY(toldAt >= 0);
    QVERIFY2(longestHold < 1000, qPrintable(QString::number(longestHold)));
    // A few copies of the reply (its bytes, its text, the parsed value) beside what a first
    // request sets up; laying the whole text out took fifty times the reply.
    QVERIFY2(grownKb < (64 + qint64(megabytes) * 10) * 1024, qPrintable(QString::number(grownKb)));
}

QTEST_MAIN(tst_ShopRefusals)
#include "tst_shoprefusals.moc"
