#include "modaldriver.h"
#include "qchangeshopinfo.h"
#include "qchangeshoppassword.h"
#include "qcleandata.h"
#include "qcommandlistwidget.h"
#include "qequipmentauthorization.h"
#include "qinputshoppassword.h"
#include "shopserver.h"

#include <QCommandLinkButton>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

// Every shop dialog against a server that refuses, in each shape a refusal comes in: the
// dialog reports a failure (never a success), shows the reason where it shows reasons, and
// stays open.
class tst_ShopRefusals : public ShopDialogTest
{
    Q_OBJECT
private slots:
    void cleanup();
    void refusalIsAFailure_data();
    void refusalIsAFailure();

private:
    void gate(const QString &shown);
    void detailsLoad(const QString &shown);
    void save(const QString &shown, bool languageRefused);
    void cleanData();
    void shopPassword(const QString &shown);
    void deauthorization();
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
    QTest::addColumn<QString>("shown");    // the text a dialog with a message row shows

    const QList<QPair<QString, QString>> actions{
        {"shop password gate", "productcenter/check-shop-password.action"},
        {"shop details load", "productcenter/pdt-shop-update!find.action"},
        {"shop details save", "productcenter/pdt-shop-update.action"},
        {"language save", "productcenter/pdt-config-set.action"},
        {"clean data", "productcenter/pdt-data-clear.action"},
        {"shop password change", "productcenter/pdt-edit-entity-password.action"},
        {"deauthorization", "productcenter/pdt-cancel-shop-bind.action"},
    };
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
    };
    for (const auto &action : actions) {
        for (const auto &shape : shapes) {
            QTest::addRow("%s: %s", qPrintable(action.first), std::get<0>(shape))
                << action.first << action.second << std::get<1>(shape) << std::get<2>(shape);
        }
    }
}

void tst_ShopRefusals::refusalIsAFailure()
{
    QFETCH(QString, action);
    QFETCH(QString, path);
    QFETCH(QByteArray, reply);
    QFETCH(QString, shown);
    server->reply(path, reply);

    if (action == "shop password gate")
        gate(shown);
    else if (action == "shop details load")
        detailsLoad(shown);
    else if (action == "shop details save")
        save(shown, false);
    else if (action == "language save")
        save(shown, true);
    else if (action == "clean data")
        cleanData();
    else if (action == "shop password change")
        shopPassword(shown);
    else if (action == "deauthorization")
        deauthorization();
    else
        QFAIL("unknown action");
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(server->http().count(server->url(path)), 1);
}

// The gate of the command menu lets no shop command through.
void tst_ShopRefusals::gate(const QString &shown)
{
    QCommandListWidget menu;
    menu.show();
    QString row;
    bool rowShown = false;
    bool stayed = false;
    whenShown<QInputShopPassword>([&](QInputShopPassword *gate) {
        gate->findChild<QLineEdit *>("edit_password")->setText("secret");
        gate->findChild<QPushButton *>("bt_dialog_ok")->click();
        row = gate->findChild<QLabel *>("label_message")->text();
        rowShown = !gate->findChild<QWidget *>("widget_message")->isHidden();
        stayed = gate->isVisible();
        if (stayed)
            gate->findChild<QPushButton *>("bt_dialog_cancel")->click();
    });
    menu.findChild<QCommandLinkButton *>("cmd_clean_data")->click();
    QVERIFY(stayed);
    QCOMPARE(row, shown);
    QVERIFY(rowShown);
    QVERIFY(topLevels<QCleanData>().isEmpty());
}

void tst_ShopRefusals::detailsLoad(const QString &shown)
{
    QPointer<QChangeShopInfo> d = new QChangeShopInfo;
    QVERIFY(child<QLineEdit>(d, "lineEdit_name")->text().isEmpty());
    QVERIFY(!child<QWidget>(d, "widget_message")->isHidden());
    QCOMPARE(child<QLabel>(d, "label_message")->text(), shown);
}

// Saving the shop details: the details, or the language after them, refused.
void tst_ShopRefusals::save(const QString &shown, bool languageRefused)
{
    if (languageRefused)
        server->reply("productcenter/pdt-shop-update.action", R"({"success":true})");
    QPointer<QChangeShopInfo> d = new QChangeShopInfo;
    d->setPassword("secret");
    QSignalSpy names(d.data(), &QChangeShopInfo::shopNameChanged);
    QSignalSpy languages(d.data(), &QChangeShopInfo::languageChanged);
    d->show();
    ModalDriver driver;
    QString rowAtBox;
    driver.answer([&](QWidget *box) {
        rowAtBox = child<QLabel>(d, "label_message")->text();
        box->findChild<QPushButton *>("bt_yes")->click();
    });
    child<QPushButton>(d, "bt_dialog_save")->click();
    QCOMPARE(driver.seen().size(), 1);
    QCOMPARE(driver.seen().first().title, QString("Error"));
    QCOMPARE(driver.seen().first().text,
             languageRefused ? QString("Update language failure.") : QString("Update shop detail failure."));
    QCOMPARE(rowAtBox, shown);
    QCOMPARE(names.count(), languageRefused ? 1 : 0);
    QCOMPARE(languages.count(), 0);
    QCOMPARE(server->forms("productcenter/pdt-config-set.action").size(), languageRefused ? 1 : 0);
}

void tst_ShopRefusals::cleanData()
{
    QPointer<QCleanData> d = new QCleanData;
    d->setPassword("secret");
    d->show();
    ModalDriver driver;
    driver.press("bt_yes");
    child<QPushButton>(d, "bt_dialog_clean")->click();
    QCOMPARE(driver.seen().size(), 1);
    QCOMPARE(driver.seen().first().title, QString("Error"));
    QCOMPARE(driver.seen().first().text, QString("Clean data failure."));
    QCoreApplication::processEvents();
    QVERIFY(!d.isNull());
    QVERIFY(d->isVisible());
}

void tst_ShopRefusals::shopPassword(const QString &shown)
{
    QPointer<QChangeShopPassword> d = new QChangeShopPassword;
    d->setEntityId("E-9");
    d->setPassword("secret");
    d->show();
    child<QLineEdit>(d, "edit_old_password")->setText("old pw");
    child<QLineEdit>(d, "edit_new_password")->setText("new pw");
    child<QLineEdit>(d, "edit_confirm_password")->setText("new pw");
    ModalDriver driver;
    driver.press("bt_yes");
    child<QPushButton>(d, "bt_dialog_ok")->click();
    QCoreApplication::processEvents();
    QVERIFY(driver.seen().isEmpty());   // never "Change password success."
    QVERIFY(!d.isNull());
    QVERIFY(d->isVisible());
    QCOMPARE(child<QLabel>(d, "label_message")->text(), shown);
    QVERIFY(child<QPushButton>(d, "bt_dialog_ok")->isEnabled());
}

void tst_ShopRefusals::deauthorization()
{
    QPointer<QEquipmentAuthorization> d = new QEquipmentAuthorization;
    d->setPassword("secret");
    d->show();
    ModalDriver driver;
    driver.press("bt_yes");
    child<QPushButton>(d, "bt_dialog_deauthorize")->click();
    QCOMPARE(driver.seen().size(), 1);
    QCOMPARE(driver.seen().first().title, QString("Message"));
    QCOMPARE(driver.seen().first().text, QString("Cancel equipment authorization failure."));
    QCoreApplication::processEvents();
    QVERIFY(!d.isNull());
    QVERIFY(d->isVisible());
}

QTEST_MAIN(tst_ShopRefusals)
#include "tst_shoprefusals.moc"
