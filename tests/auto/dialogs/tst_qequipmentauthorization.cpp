/*
 * Runs the equipment authorization dialog against the shop server that ShopDialogTest provides and
 * checks both the messages shown and the requests sent. The request tests first set the server's
 * reply, then give the dialog a password, arm a ModalDriver and click the deauthorize button. The
 * click returns once the boxes it raised are answered, so the driver's record and the server's
 * list of requests are read straight after it.
 */
#include "modaldriver.h"
#include "qequipmentauthorization.h"
#include "shopserver.h"

#include <QLabel>
#include <QPushButton>
#include <QtTest>

class tst_QEquipmentAuthorization : public ShopDialogTest
{
    Q_OBJECT
private slots:
    void form();
    void deauthorize_data();
    void deauthorize();
    void noCloudShopSendsNothing();
    void retranslates();

};

// The password picks the path: a non-empty one posts its fields to kCancel, an empty one goes to
// kPlain with no body.
static const char kCancel[] = "productcenter/pdt-cancel-shop-bind.action";
static const char kPlain[] = "platform/cancel-shop-bind!cancel.action";




void tst_QEquipmentAuthorization::form()
{
    QEquipmentAuthorization d;
    verifyPopup(&d, "QEquipmentAuthorization", QSize(640, 490), false);
    QCOMPARE(child<QLabel>(&d, "label_dialog_title")->text(), QString("Equipment authorization"));
    QVERIFY(child<QWidget>(&d, "widget_equipment_authorization_image"));
    QCOMPARE(child<QPushButton>(&d, "bt_dialog_deauthorize")->text(), QString("&Deauthorize"));
    // Qt derives this shortcut from the "&D" in the button's text, so rewording the button can
    // change the key.
    QCOMPARE(child<QPushButton>(&d, "bt_dialog_deauthorize")->shortcut(), QKeySequence("Alt+D"));
    QVERIFY(!d.findChild<QWidget *>("bt_dialog_cancel"));
    QVERIFY(!d.findChild<QWidget *>("widget_message"));
    QVERIFY(child<QLabel>(&d, "label_3")->text().contains("How do I authorize?"));

    d.show();
    child<QPushButton>(&d, "bt_dialog_close")->click();
    QVERIFY(d.isHidden());
    // Opening and closing alone must not contact the server.
    QCOMPARE(server->http().requests().size(), 0);
}

void tst_QEquipmentAuthorization::deauthorize_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("text");

    QTest::newRow("withdrawn") << "secret" << QByteArray(R"({"success":true})")
                               << "Cancel equipment authorization success.";
    QTest::newRow("refused: the failure box is titled Message as well, the reason under the failure")
        << "secret" << QByteArray(R"({"success":false,"message":"Not bound"})")
        << "Cancel equipment authorization failure.\nNot bound";
    QTest::newRow("empty reply") << "secret" << QByteArray()
                                 << "Cancel equipment authorization failure.\nThe server's reply is invalid.";
    QTest::newRow("without shop password: plain request")
        << "" << QByteArray(R"({"success":true})") << "Cancel equipment authorization success.";
}

void tst_QEquipmentAuthorization::deauthorize()
{
    QFETCH(QString, password);
    QFETCH(QByteArray, reply);
    QFETCH(QString, text);

    const QString path = password.isEmpty() ? kPlain : kCancel;
    server->reply(path, reply);
    // On the heap behind a QPointer, so that the test can tell a hidden dialog from a deleted one.
    QPointer<QEquipmentAuthorization> d = new QEquipmentAuthorization;
    d->setPassword(password);
    d->show();
    ModalDriver driver;
    // Queued before the click, because the box opens and must be answered while click() is still
    // running.
    driver.press("bt_yes");
    child<QPushButton>(d, "bt_dialog_deauthorize")->click();

    QCOMPARE(driver.seen().size(), 1);
    QCOMPARE(driver.seen().first().title, QString("Message"));
    QCOMPARE(driver.seen().first().text, text);
    const auto sent = server->http().requests(server->url(path));
    QCOMPARE(sent.size(), 1);
    // Comparing lists fixes the order of the fields too: shopPwd first, then code.
    if (password.isEmpty())
        QVERIFY(sent.first().body.isEmpty());
    else
        QCOMPARE(ShopServer::fields(sent.first().body),
                 (QList<QPair<QString, QString>>{{"shopPwd", password}, {"code", "S001"}}));

    // A refusal's text ends with its reason, such as "Not bound", so success is false and the
    // dialog must still be open.
    const bool success = text.endsWith("success.");
    QCoreApplication::processEvents();
    QVERIFY(!d.isNull());   // hidden, never deleted by closing
    QCOMPARE(d->isVisible(), !success);
    delete d.data();
}

void tst_QEquipmentAuthorization::noCloudShopSendsNothing()
{
    // The lookup succeeds but yields no shop code, so the dialog must stop before the cancel
    // request and show the failure without a reason line.
    server->reply("productcenter/shop-login!findShopCode.action", R"({"success":true,"code":null})");
    QEquipmentAuthorization d;
    d.setPassword("secret");
    d.show();
    ModalDriver driver;
    driver.press("bt_yes");
    child<QPushButton>(&d, "bt_dialog_deauthorize")->click();
    QCOMPARE(server->http().count(server->url(kCancel)), 0);
    QCOMPARE(driver.seen().size(), 1);
    QCOMPARE(driver.seen().first().text, QString("Cancel equipment authorization failure."));
    QVERIFY(d.isVisible());
}

void tst_QEquipmentAuthorization::retranslates()
{
    QEquipmentAuthorization d;
    auto *title = child<QLabel>(&d, "label_dialog_title");
    // Spoiling the title first proves that the event sets it again; otherwise the comparison would
    // pass even if nothing happened.
    title->setText("changed");
    QEvent change(QEvent::LanguageChange);
    QApplication::sendEvent(&d, &change);
    QCOMPARE(title->text(), QString("Equipment authorization"));
}

QTEST_MAIN(tst_QEquipmentAuthorization)
#include "tst_qequipmentauthorization.moc"
