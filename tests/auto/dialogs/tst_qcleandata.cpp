/*
 * Checks the dialog that asks the server to clear data between two dates, from its proposed range
 * to the posted request. The range function is tested alone with fixed dates, while the limits of
 * the two date fields are tested against the real current day. clean() then follows one click on
 * the clean button through the request, the message box and the end of the dialog: success deletes
 * it, failure leaves it open for another try. An empty shop password selects a different server
 * path and a shorter form.
 */
#include "modaldriver.h"
#include "qcleandata.h"
#include "qcleandata_p.h"
#include "shopserver.h"

#include <QDateTimeEdit>
#include <QLabel>
#include <QPushButton>
#include <QtTest>

class tst_QCleanData : public ShopDialogTest
{
    Q_OBJECT
private slots:
    void defaultRange_data();
    void defaultRange();
    void form();
    void dateLimits();
    void clean_data();
    void clean();
    void retranslates();

};

static const char kClean[] = "productcenter/pdt-data-clear.action";




void tst_QCleanData::defaultRange_data()
{
    QTest::addColumn<QDate>("today");
    QTest::addColumn<QDate>("from");
    QTest::addColumn<QDate>("to");

    // The proposal is the whole month two before today's: 16 December 2026 gives 1 to 31 October.
    QTest::newRow("December") << QDate(2026, 12, 16) << QDate(2026, 10, 1) << QDate(2026, 10, 31);
    // Counting back two months from January crosses the year, so 10 January 2027 leads to November
    // 2026.
    QTest::newRow("January: previous November") << QDate(2027, 1, 10) << QDate(2026, 11, 1) << QDate(2026, 11, 30);
    QTest::newRow("February: previous December") << QDate(2027, 2, 3) << QDate(2026, 12, 1) << QDate(2026, 12, 31);
    QTest::newRow("March: January") << QDate(2027, 3, 31) << QDate(2027, 1, 1) << QDate(2027, 1, 31);
    // April has a 30th but February does not, so the day of today's date must not be carried into
    // the target month. The range ends on the month's own last day, here the 29th.
    QTest::newRow("leap February") << QDate(2024, 4, 30) << QDate(2024, 2, 1) << QDate(2024, 2, 29);
    QTest::newRow("common February") << QDate(2023, 4, 1) << QDate(2023, 2, 1) << QDate(2023, 2, 28);
    // 2100 divides by 100 but not by 400, so its February ends on the 28th. 2000 divides by 400,
    // so the next row ends on the 29th.
    QTest::newRow("century, not leap") << QDate(2100, 4, 15) << QDate(2100, 2, 1) << QDate(2100, 2, 28);
    QTest::newRow("400th year, leap") << QDate(2000, 4, 15) << QDate(2000, 2, 1) << QDate(2000, 2, 29);
}

void tst_QCleanData::defaultRange()
{
    QFETCH(QDate, today);
    QFETCH(QDate, from);
    QFETCH(QDate, to);
    // The day is passed in, so these rows do not depend on the system clock.
    const QPair<QDate, QDate> range = Internal::cleanDataDefaultRange(today);
    QCOMPARE(range.first, from);
    QCOMPARE(range.second, to);
}

void tst_QCleanData::form()
{
    QPointer<QCleanData> d = new QCleanData;
    verifyPopup(d, "QCleanData", QSize(640, 490), true);
    QCOMPARE(child<QLabel>(d, "label_dialog_title")->text(), QString("Clean data"));
    QVERIFY(child<QWidget>(d, "widget_shadow_b"));
    QVERIFY(child<QWidget>(d, "widget_clean_data_image"));
    QVERIFY(child<QLabel>(d, "dialog_line")->text().isEmpty());
    QCOMPARE(child<QPushButton>(d, "bt_dialog_clean")->shortcut(), QKeySequence("Alt+C"));
    QVERIFY(!d->findChild<QWidget *>("bt_dialog_cancel"));
    // There is no message row because failures are reported in message boxes, which clean()
    // checks.
    QVERIFY(!d->findChild<QWidget *>("widget_message"));
    for (const char *name : {"dateTimeEdit_from", "dateTimeEdit_to"}) {
        auto *edit = child<QDateTimeEdit>(d, name);
        QCOMPARE(edit->displayFormat(), QString("yyyy-MM-dd"));
        QVERIFY(edit->calendarPopup());
        QCOMPARE(edit->buttonSymbols(), QAbstractSpinBox::NoButtons);
        QCOMPARE(edit->alignment(), Qt::AlignCenter);
    }
    QVERIFY(child<QLabel>(d, "label_2")->text().contains("Those data will be cleaned up?"));
    d->show();
    child<QPushButton>(d, "bt_dialog_close")->click();
    QTRY_VERIFY(d.isNull());
}

void tst_QCleanData::dateLimits()
{
    // Read once, so that the expected values below all belong to the same day.
    const QDate today = QDate::currentDate();
    QCleanData *d = new QCleanData;
    auto *from = child<QDateTimeEdit>(d, "dateTimeEdit_from");
    auto *to = child<QDateTimeEdit>(d, "dateTimeEdit_to");
    const QPair<QDate, QDate> range = Internal::cleanDataDefaultRange(today);
    QCOMPARE(from->date(), range.first);
    QCOMPARE(to->date(), range.second);
    // Both fields start out limited by today, not by each other, although the proposed range ends
    // earlier.
    QCOMPARE(to->maximumDate(), today);
    QCOMPARE(from->maximumDate(), today);

    // Until the to date changes, the from date may pass it (up to today)...
    from->setDate(today);
    QCOMPARE(from->date(), today);
    // A date past the maximum is pulled back to it, so tomorrow becomes today.
    to->setDate(today.addDays(1));
    QCOMPARE(to->date(), today);
    // ...after a change, it may not.
    to->setDate(range.second);
    // Changing the to date makes it the new maximum of the from date. If today is 16 December,
    // from stood there and is pulled back to 31 October, and setting 1 November afterwards leaves
    // it at 31 October.
    QCOMPARE(from->maximumDate(), range.second);
    QCOMPARE(from->date(), range.second);
    from->setDate(range.second.addDays(1));
    QCOMPARE(from->date(), range.second);
    delete d;
}

void tst_QCleanData::clean_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("text");

    QTest::newRow("cleaned") << "secret" << QByteArray(R"({"success":true})") << "Message" << "Clean data success.";
    // The server's reason follows the general text after a line break, so both must be in the one
    // box.
    QTest::newRow("refused: the reason under the failure")
        << "secret" << QByteArray(R"({"success":false,"message":"Busy"})") << "Error" << "Clean data failure.\nBusy";
    // An empty reply counts as a failure and gets a reason of its own in place of the server's.
    QTest::newRow("empty reply") << "secret" << QByteArray() << "Error"
                                 << "Clean data failure.\nThe server's reply is invalid.";
    QTest::newRow("without shop password: plain request")
        << "" << QByteArray(R"({"success":true})") << "Message" << "Clean data success.";
}

void tst_QCleanData::clean()
{
    QFETCH(QString, password);
    QFETCH(QByteArray, reply);
    QFETCH(QString, title);
    QFETCH(QString, text);

    // The password alone decides the path: without one the request goes to the operations address,
    // and code and shopPwd are left out of the form.
    const QString path = password.isEmpty() ? "operations/data-clear!clear.action" : kClean;
    server->reply(path, reply);
    QPointer<QCleanData> d = new QCleanData;
    d->setPassword(password);
    d->show();
    // The fields cap their dates at the current day, so these two must not lie after the system
    // date, or the posted dates would differ from the expected ones.
    child<QDateTimeEdit>(d, "dateTimeEdit_from")->setDate(QDate(2026, 2, 1));
    child<QDateTimeEdit>(d, "dateTimeEdit_to")->setDate(QDate(2026, 2, 28));

    const bool success = title == "Message";
    ModalDriver driver;
    driver.press("bt_yes");
    // A failing row clicks twice and meets two boxes, so it needs a second queued answer.
    if (!success)
        driver.press("bt_yes");
    child<QPushButton>(d, "bt_dialog_clean")->click();
    if (!success) {
        QVERIFY(d->isVisible());
        QVERIFY(!d->findChild<QWidget *>("widget_message"));
        child<QPushButton>(d, "bt_dialog_clean")->click();   // the same request again
    }
    QList<QPair<QString, QString>> expected{{"fromDate", "2026-02-01"}, {"toDate", "2026-02-28"}, {"status", "1"}};
    // Appended at the end because the comparison is ordered: the shop fields follow the dates and
    // the status.
    if (!password.isEmpty())
        expected << qMakePair(QString("code"), QString("S001")) << qMakePair(QString("shopPwd"), password);
    const auto sent = server->http().requests(server->url(path));
    QCOMPARE(sent.size(), success ? 1 : 2);
    // The second attempt must send the same fields as the first, so a failure may not alter the
    // dialog's input.
    for (const auto &request : sent)
        QCOMPARE(ShopServer::fields(request.body), expected);
    QCOMPARE(driver.seen().size(), success ? 1 : 2);
    for (const auto &box : driver.seen()) {
        QCOMPARE(box.title, title);
        QCOMPARE(box.text, text);
    }
    if (success) {
        QTRY_VERIFY(d.isNull());
    } else {
        QVERIFY(d->isVisible());
        // A failed dialog does not delete itself, so the test has to.
        delete d.data();
    }
}

void tst_QCleanData::retranslates()
{
    QCleanData *d = new QCleanData;
    auto *title = child<QLabel>(d, "label_dialog_title");
    title->setText("changed");
    QEvent change(QEvent::LanguageChange);
    // The changed title shows that the texts are set again on the event and not only in the
    // constructor.
    QApplication::sendEvent(d, &change);
    QCOMPARE(title->text(), QString("Clean data"));
    delete d;
}

QTEST_MAIN(tst_QCleanData)
#include "tst_qcleandata.moc"
