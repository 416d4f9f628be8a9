/*
 * Runs one shop request at a time to its refused end and checks what the user sees. list()
 * supplies names and paths, addRows() crosses them with the caller's reply shapes, and act() turns
 * a row's name back into a call. The refusing reply must be on the server before act(), because
 * save() alone sets a reply here, and only the success of its first step. Clicks that lead to a
 * box or a further dialog wait inside click(), so the helper that answers is armed first.
 */
#include "shopactions.h"

#include "modaldriver.h"
#include "outsidetext.h"
#include "qchangeshopinfo.h"
#include "qchangeshoppassword.h"
#include "qcleandata.h"
#include "qcloudlogin.h"
#include "qcommandlistwidget.h"
#include "qequipmentauthorization.h"
#include "qinputshoppassword.h"
#include "showntext.h"

#include <QCommandLinkButton>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

// The names are keys: act() compares them word for word, so a rename here needs the same rename
// there. The list is built on the first call and lives until the program ends, so the returned
// reference stays valid.
const QList<QPair<QString, QString>> &ShopActions::list()
{
    static const QList<QPair<QString, QString>> list{
        {"shop password gate", "productcenter/check-shop-password.action"},
        {"shop details load", "productcenter/pdt-shop-update!find.action"},
        {"shop details save", "productcenter/pdt-shop-update.action"},
        {"language save", "productcenter/pdt-config-set.action"},
        {"clean data", "productcenter/pdt-data-clear.action"},
        {"shop password change", "productcenter/pdt-edit-entity-password.action"},
        {"deauthorization", "productcenter/pdt-cancel-shop-bind.action"},
        {"cloud shop login", "productcenter/shop-login.action"},
    };
    return list;
}

// The caller must have added four columns before, in this order: QString, QString, QByteArray,
// QString. With eight actions, three shapes give 24 rows, and a shape "empty body" of "clean data"
// becomes the row "clean data: empty body".
void ShopActions::addRows(const QList<std::tuple<const char *, QByteArray, QString>> &shapes)
{
    for (const auto &action : list()) {
        for (const auto &shape : shapes) {
            QTest::addRow("%s: %s", qPrintable(action.first), std::get<0>(shape))
                << action.first << action.second << std::get<1>(shape) << std::get<2>(shape);
        }
    }
}

// An unknown name fails instead of passing unnoticed, which catches an entry added to list()
// without a branch here. Only save() needs the server, to prepare a reply and to count requests.
void ShopActions::act(ShopServer &server, const QString &action, const QString &shown)
{
    if (action == "shop password gate")
        gate(shown);
    else if (action == "shop details load")
        detailsLoad(shown);
    else if (action == "shop details save")
        save(server, shown, false);
    else if (action == "language save")
        save(server, shown, true);
    else if (action == "clean data")
        cleanData(shown);
    else if (action == "shop password change")
        shopPassword(shown);
    else if (action == "deauthorization")
        deauthorization(shown);
    else if (action == "cloud shop login")
        cloudShopLogin(shown);
    else
        QFAIL("unknown action");
}

// The gate of the command menu lets no shop command through.
void ShopActions::gate(const QString &shown)
{
    QCommandListWidget menu;
    menu.show();
    QString row;
    bool rowShown = false;
    bool stayed = false;
    // The results are stored and checked after the click, because a failing QVERIFY in the lambda
    // would only leave the lambda and keep the gate open. If no gate ever appears, stayed remains
    // false and the first check fails.
    whenShown<QInputShopPassword>([&](QInputShopPassword *gate) {
        gate->findChild<QLineEdit *>("edit_password")->setText("secret");
        gate->findChild<QPushButton *>("bt_dialog_ok")->click();
        row = gate->findChild<QLabel *>("label_message")->text();
        rowShown = !gate->findChild<QWidget *>("widget_message")->isHidden();
        stayed = gate->isVisible();
        // Closing a gate that is still open ends its wait; without it the click on the menu would
        // not return.
        if (stayed)
            gate->findChild<QPushButton *>("bt_dialog_cancel")->click();
    });
    menu.findChild<QCommandLinkButton *>("cmd_clean_data")->click();
    QVERIFY(stayed);
    QVERIFY2(showsText(row, shown), qPrintable(row));
    QVERIFY(rowShown);
    QVERIFY(topLevels<QCleanData>().isEmpty());
}

void ShopActions::detailsLoad(const QString &shown)
{
    // The constructor itself loads the details, so the checks can follow at once, without show().
    QPointer<QChangeShopInfo> d = new QChangeShopInfo;
    QVERIFY(child<QLineEdit>(d, "lineEdit_name")->text().isEmpty());
    // isHidden() asks for the row's own state; isVisible() would be false here in any case, as the
    // dialog is not shown.
    QVERIFY(!child<QWidget>(d, "widget_message")->isHidden());
    QVERIFY2(showsText(child<QLabel>(d, "label_message")->text(), shown), qPrintable(child<QLabel>(d, "label_message")->text()));
}

// Saving the shop details: the details, or the language after them, refused.
void ShopActions::save(ShopServer &server, const QString &shown, bool languageRefused)
{
    // The details must be accepted first, or the language request under test would never be sent.
    if (languageRefused)
        server.reply("productcenter/pdt-shop-update.action", R"({"success":true})");
    QPointer<QChangeShopInfo> d = new QChangeShopInfo;
    d->setPassword("secret");
    QSignalSpy names(d.data(), &QChangeShopInfo::shopNameChanged);
    QSignalSpy languages(d.data(), &QChangeShopInfo::languageChanged);
    d->show();
    ModalDriver driver;
    QString rowAtBox;
    // The row is read while the box is open, because the dialog closes after it and may be gone
    // once click() returns.
    driver.answer([&](QWidget *box) {
        rowAtBox = child<QLabel>(d, "label_message")->text();
        box->findChild<QPushButton *>("bt_yes")->click();
    });
    child<QPushButton>(d, "bt_dialog_save")->click();
    QCOMPARE(driver.seen().size(), 1);
    QCOMPARE(driver.seen().first().title, QString("Error"));
    QCOMPARE(driver.seen().first().text,
             languageRefused ? QString("Update language failure.") : QString("Update shop detail failure."));
    QVERIFY2(showsText(rowAtBox, shown), qPrintable(rowAtBox));
    // A refused language comes after an accepted name: one name signal, one language request, no
    // language signal. Refused details stop the save at once, so all three counts are 0.
    QCOMPARE(names.count(), languageRefused ? 1 : 0);
    QCOMPARE(languages.count(), 0);
    QCOMPARE(server.forms("productcenter/pdt-config-set.action").size(), languageRefused ? 1 : 0);
}

void ShopActions::cleanData(const QString &shown)
{
    QPointer<QCleanData> d = new QCleanData;
    d->setPassword("secret");
    d->show();
    ModalDriver driver;
    driver.press("bt_yes");
    child<QPushButton>(d, "bt_dialog_clean")->click();
    QCOMPARE(driver.seen().size(), 1);
    QCOMPARE(driver.seen().first().title, QString("Error"));
    QVERIFY2(showsText(driver.seen().first().text, "Clean data failure.\n" + shown), qPrintable(driver.seen().first().text));
    // Lets events queued during the click run, so that a late close would show in the next two
    // checks.
    QCoreApplication::processEvents();
    QVERIFY(!d.isNull());
    QVERIFY(d->isVisible());
}

void ShopActions::shopPassword(const QString &shown)
{
    QPointer<QChangeShopPassword> d = new QChangeShopPassword;
    d->setEntityId("E-9");
    d->setPassword("secret");
    d->show();
    child<QLineEdit>(d, "edit_old_password")->setText("old pw");
    // New password and confirmation are equal, so that the attempt ends with the server's answer
    // and not with a mismatch.
    child<QLineEdit>(d, "edit_new_password")->setText("new pw");
    child<QLineEdit>(d, "edit_confirm_password")->setText("new pw");
    ModalDriver driver;
    // No box is expected; the driver is armed so that an unexpected one is recorded in seen()
    // instead of blocking the test.
    driver.press("bt_yes");
    child<QPushButton>(d, "bt_dialog_ok")->click();
    QCoreApplication::processEvents();
    QVERIFY(driver.seen().isEmpty());   // never "Change password success."
    QVERIFY(!d.isNull());
    QVERIFY(d->isVisible());
    QVERIFY2(showsText(child<QLabel>(d, "label_message")->text(), shown), qPrintable(child<QLabel>(d, "label_message")->text()));
    // The button must be usable again, or the user could not try a second time.
    QVERIFY(child<QPushButton>(d, "bt_dialog_ok")->isEnabled());
}

void ShopActions::deauthorization(const QString &shown)
{
    QPointer<QEquipmentAuthorization> d = new QEquipmentAuthorization;
    d->setPassword("secret");
    d->show();
    ModalDriver driver;
    driver.press("bt_yes");
    child<QPushButton>(d, "bt_dialog_deauthorize")->click();
    QCOMPARE(driver.seen().size(), 1);
    QCOMPARE(driver.seen().first().title, QString("Message"));
    // The fixed failure text comes first and the reason follows on a new line, as for clean data,
    // though this box is titled "Message" and not "Error".
    QVERIFY2(showsText(driver.seen().first().text, "Cancel equipment authorization failure.\n" + shown),
             qPrintable(driver.seen().first().text));
    QCoreApplication::processEvents();
    QVERIFY(!d.isNull());
    QVERIFY(d->isVisible());
}

// The cloud shop login tells the reason in a box and stays open; nothing is handed on.
void ShopActions::cloudShopLogin(const QString &shown)
{
    QPointer<QCloudLogin> d = new QCloudLogin;
    d->setShopCode("S001");
    child<QLineEdit>(d, "edit_password")->setText("secret");
    d->show();
    QSignalSpy finished(d.data(), &QCloudLogin::cloud_login_finished);
    QSignalSpy canceled(d.data(), &QCloudLogin::canceled);
    ModalDriver driver;
    driver.press("bt_yes");
    child<QPushButton>(d, "bt_dialog_ok")->click();
    QCOMPARE(driver.seen().size(), 1);
    QCOMPARE(driver.seen().first().title, QString("Message"));
    // Unlike the two boxes above, the expected text is the reason alone, with no failure line
    // before it.
    QVERIFY2(showsText(driver.seen().first().text, shown), qPrintable(driver.seen().first().text));
    QCoreApplication::processEvents();
    QVERIFY(!d.isNull());
    QVERIFY(d->isVisible());
    // Counts cannot be negative, so a sum of 0 proves that neither signal was sent.
    QCOMPARE(finished.count() + canceled.count(), 0);
}
