/*
 * Checks the menu of four shop commands and the password gate that stands before three of them. A
 * click on a gated command hides the menu, shows the gate and waits inside the click until the
 * gate is left; an accepted password opens the command's dialog and is handed on to it. The tests
 * must therefore arrange their actions on the gate before they click. Opened dialogs remain as
 * top-level windows, which the tests search for by type and cleanup() deletes after each row.
 * Changing the password is the command that opens its dialog directly.
 */
#include "modaldriver.h"
#include "picturebomb.h"
#include "qchangeshopinfo.h"
#include "qchangeshoppassword.h"
#include "qcleandata.h"
#include "qcommandlistwidget.h"
#include "qequipmentauthorization.h"
#include "qinputshoppassword.h"
#include "shopserver.h"

#include <QCommandLinkButton>
#include <QFrame>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QThread>
#include <QtTest>

class tst_QCommandListWidget : public ShopDialogTest
{
    Q_OBJECT
public:
    tst_QCommandListWidget();

private slots:
    void init();
    void cleanup();
    void form();
    void gateForm();
    void gateShowsTheShopCodeAsText();
    void gate_data();
    void gate();
    void untrimmedPasswordReachesTheDialog();
    void laterCommandStartsAFreshGate();
    void gateWithoutShop();
    void windowClosedDuringTheWait();
    void changePasswordHasNoGate();
    void noRetranslation();

private:
    QTimer failSafe;   // a gate left open fails the test instead of hanging it
};

// Deletes the windows a test has left open. The list holds QPointers because deleting one window
// also deletes its child windows, which may come later in the list; those entries turn null, and
// deleting null does nothing.
static void destroyTopLevels()
{
    QList<QPointer<QWidget>> windows;
    for (QWidget *w : QApplication::topLevelWidgets())
        windows << w;
    for (const QPointer<QWidget> &w : windows)
        delete w.data();
}

tst_QCommandListWidget::tst_QCommandListWidget()
{
    failSafe.setSingleShot(true);
    // Twenty seconds for each test or data row, since init() starts the timer anew and cleanup()
    // stops it.
    failSafe.setInterval(20000);
    connect(&failSafe, &QTimer::timeout, this, [] {
        for (QInputShopPassword *gate : topLevels<QInputShopPassword>()) {
            QWARN("a gate was still open");
            // Closing the gate ends the wait inside the command's click, so the test goes on to
            // its own checks.
            gate->close();
        }
    });
}

void tst_QCommandListWidget::init()
{
    // Tests alter the shared server, for example its shopPassword, and gate() counts its requests,
    // so each row has to begin without traces of the last.
    server->reset();
    failSafe.start();
}

void tst_QCommandListWidget::cleanup()
{
    failSafe.stop();
    destroyTopLevels();
}

void tst_QCommandListWidget::form()
{
    // Given an owner, the menu is a child widget and not a window. Other tests create it without
    // one.
    QWidget owner;
    QCommandListWidget menu(&owner);
    QCOMPARE(menu.objectName(), QString("QCommandListWidget"));
    QCOMPARE(menu.size(), QSize(190, 176));
    QVERIFY(!menu.isWindow());
    QCOMPARE(menu.windowModality(), Qt::ApplicationModal);
    QVERIFY(menu.testAttribute(Qt::WA_TranslucentBackground));
    // The menu must outlive its own hiding, since it is used for more than one command, as in
    // laterCommandStartsAFreshGate().
    QVERIFY(!menu.testAttribute(Qt::WA_DeleteOnClose));

    const QList<QPair<const char *, const char *>> buttons{
        {"cmd_change_info", "Change shop info"},
        {"cmd_change_password", "Change shop password"},
        {"cmd_revoke_device_right", "Revoke device right"},
        {"cmd_clean_data", "Cleaning business data"}};
    for (const auto &b : buttons) {
        auto *button = menu.findChild<QCommandLinkButton *>(b.first);
        QVERIFY2(button, b.first);
        QCOMPARE(button->text(), QString(b.second));
    }
    QVERIFY(menu.findChild<QWidget *>("command_list_widget"));
    // Searching within the two parts checks the nesting as well: a button placed elsewhere in the
    // menu would not be found here.
    QVERIFY(menu.findChild<QWidget *>("pop_menu_widget_top")->findChild<QWidget *>("cmd_change_password"));
    QVERIFY(menu.findChild<QWidget *>("pop_menu_widget_buttom")->findChild<QWidget *>("cmd_clean_data"));
    auto *line = menu.findChild<QFrame *>("line_3");
    QVERIFY(line);
    QCOMPARE(line->frameShape(), QFrame::HLine);
    QCOMPARE(line->minimumHeight(), 3);
}

void tst_QCommandListWidget::gateForm()
{
    QInputShopPassword gate;
    verifyPopup(&gate, "QInputShopPassword", QSize(440, 340), false);
    QVERIFY(gate.findChild<QWidget *>("widget_shadow_s")->findChild<QWidget *>("frame_content"));
    QCOMPARE(gate.findChild<QLabel *>("label_dialog_title")->text(), QString::fromUtf8("提示"));
    // The test passes no code in, so the gate has fetched it by itself by the time its constructor
    // returns.
    QCOMPARE(gate.findChild<QLabel *>("label_cloud_shop_code")->text(), QString("S001"));
    QCOMPARE(gate.findChild<QLineEdit *>("edit_password")->echoMode(), QLineEdit::Password);
    auto *cancel = gate.findChild<QPushButton *>("bt_dialog_cancel");
    QCOMPARE(cancel->text(), QString("&Cancel"));
    // Setting a button's text replaces its shortcut with the one from the ampersand, here Alt+C
    // alone. The additional Esc lasts only if the shortcut is set after the text.
    QCOMPARE(cancel->shortcut(), QKeySequence("Alt+C, Esc"));
    QCOMPARE(gate.findChild<QPushButton *>("bt_dialog_ok")->shortcut(), QKeySequence("Alt+O"));
    QVERIFY(gate.findChild<QPushButton *>("bt_dialog_close")->text().isEmpty());
    QVERIFY(gate.findChild<QWidget *>("widget_message")->isHidden());
}

// The shop code comes from the server: markup in it is shown as the text it is, and a picture
// it names is never loaded.
void tst_QCommandListWidget::gateShowsTheShopCodeAsText()
{
    const QString code = QString::fromLatin1(PictureBomb::inlineImage(PictureBomb::blackPng(300, 200)));
    const QJsonObject shop{{"id", "7"}, {"name", "Tea House"}, {"code", code}, {"customerKind", 2}};
    // Has to be in place before the gate is built, because the gate asks for the shop while it is
    // being constructed.
    server->reply("admin/login!queryShop.action", QJsonDocument(QJsonObject{{"shop", shop}}).toJson());
    QInputShopPassword gate;
    auto *label = gate.findChild<QLabel *>("label_cloud_shop_code");
    // A label returns its source text whether or not it renders markup, so this comparison alone
    // does not settle the matter. The height does: the picture is 300 by 200 pixels.
    QCOMPARE(label->text(), code);
    // A picture inline would make the line 200 pixels high.
    QVERIFY2(label->heightForWidth(label->width()) < 200, qPrintable(QString::number(label->heightForWidth(label->width()))));
}

void tst_QCommandListWidget::gate_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("ending");    // how the gate is left
    QTest::addColumn<QString>("opened");    // class of the dialog that opens, or empty
    QTest::addColumn<int>("checks");        // password checks sent
    QTest::addColumn<QStringList>("boxes"); // message box texts seen

    QTest::newRow("cancel button") << "cmd_change_info" << "cancel" << "" << 0 << QStringList{};
    QTest::newRow("close button") << "cmd_clean_data" << "close" << "" << 0 << QStringList{};
    QTest::newRow("window closed otherwise")
        << "cmd_revoke_device_right" << "window" << "" << 0 << QStringList{};
    // An empty password is answered with a box and no request, so the count of checks stays 0. The
    // text is compared letter by letter, as it is spelled in the dialog.
    QTest::newRow("empty password, then cancel")
        << "cmd_change_info" << "empty" << "" << 0 << QStringList{"Please inout shop password!"};
    // A refusal costs one request and is shown in the gate's own row, so the list of boxes stays
    // empty.
    QTest::newRow("refused password, then cancel")
        << "cmd_change_info" << "refused" << "" << 1 << QStringList{};
    QTest::newRow("accepted: shop details") << "cmd_change_info" << "accept" << "QChangeShopInfo" << 1 << QStringList{};
    QTest::newRow("accepted: clean data") << "cmd_clean_data" << "accept" << "QCleanData" << 1 << QStringList{};
    QTest::newRow("accepted: deauthorization")
        << "cmd_revoke_device_right" << "accept" << "QEquipmentAuthorization" << 1 << QStringList{};
}

// Runs one command and leaves its gate in the way the row names. The click returns only after the
// gate is gone, so what happens in the gate is noted in local variables and compared afterwards.
void tst_QCommandListWidget::gate()
{
    QFETCH(QString, command);
    QFETCH(QString, ending);
    QFETCH(QString, opened);
    QFETCH(int, checks);
    QFETCH(QStringList, boxes);

    QCommandListWidget menu;
    menu.show();
    ModalDriver driver;
    // Only this ending opens a message box, so the other rows queue no answer.
    if (ending == "empty")
        driver.press("bt_yes");

    QString rowText;
    bool rowShown = false;
    // Registered before the click, which does not return while the gate is open. Capturing by
    // reference works because these locals outlive that wait.
    whenShown<QInputShopPassword>([&](QInputShopPassword *gate) {
        auto *edit = gate->findChild<QLineEdit *>("edit_password");
        if (ending == "cancel") {
            gate->findChild<QPushButton *>("bt_dialog_cancel")->click();
        } else if (ending == "close") {
            gate->findChild<QPushButton *>("bt_dialog_close")->click();
        } else if (ending == "window") {
            gate->close();
        } else if (ending == "empty") {
            gate->findChild<QPushButton *>("bt_dialog_ok")->click();   // runs the box
            gate->findChild<QPushButton *>("bt_dialog_cancel")->click();
        } else if (ending == "refused") {
            edit->setText("wrong");
            gate->findChild<QPushButton *>("bt_dialog_ok")->click();
            // Copied now, because the gate and its labels no longer exist when the values are
            // compared.
            rowText = gate->findChild<QLabel *>("label_message")->text();
            rowShown = !gate->findChild<QWidget *>("widget_message")->isHidden();
            // A failing QVERIFY returns from this lambda only. The gate would then stay open until
            // failSafe closes it.
            QVERIFY(gate->isVisible());
            gate->findChild<QPushButton *>("bt_dialog_cancel")->click();
        } else {
            edit->setText("secret");
            gate->findChild<QPushButton *>("bt_dialog_ok")->click();
        }
    });
    menu.findChild<QCommandLinkButton *>(command)->click();

    QVERIFY(menu.isHidden());
    QCOMPARE(server->http().count(server->url("productcenter/check-shop-password.action")), checks);
    QStringList seen;
    for (const auto &s : driver.seen())
        seen << s.text;
    QCOMPARE(seen, boxes);
    if (ending == "refused") {
        QCOMPARE(rowText, QString("Wrong shop password"));
        QVERIFY(rowShown);
    }
    // No gate is left behind, hidden or not.
    QTRY_VERIFY(topLevels<QInputShopPassword>().isEmpty());

    QStringList dialogs;
    // Collects the visible windows other than the menu by their exact class name, so an extra
    // dialog fails the row just as a wrong one does.
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->isVisible() && w != &menu)
            dialogs << QString::fromLatin1(w->metaObject()->className());
    QCOMPARE(dialogs, opened.isEmpty() ? QStringList{} : QStringList{opened});
}

void tst_QCommandListWidget::untrimmedPasswordReachesTheDialog()
{
    // The server now expects the blanks too, so trimming anywhere on the way would make the check
    // fail and no dialog would open.
    server->shopPassword = "  pass word ";
    QCommandListWidget menu;
    whenShown<QInputShopPassword>([](QInputShopPassword *gate) {
        gate->findChild<QLineEdit *>("edit_password")->setText("  pass word ");
        gate->findChild<QPushButton *>("bt_dialog_ok")->click();
    });
    menu.findChild<QCommandLinkButton *>("cmd_clean_data")->click();

    const auto checks = server->forms("productcenter/check-shop-password.action");
    QCOMPARE(checks.size(), 1);
    QCOMPARE(checks.first().value("shopPwd"), QString("  pass word "));

    const QList<QCleanData *> opened = topLevels<QCleanData>();
    QCOMPARE(opened.size(), 1);
    ModalDriver driver;
    // Cleaning ends in a success box inside the click below, which needs its answer ready.
    driver.press("bt_yes");
    server->reply("productcenter/pdt-data-clear.action", R"({"success":true})");
    opened.first()->findChild<QPushButton *>("bt_dialog_clean")->click();
    const auto cleans = server->forms("productcenter/pdt-data-clear.action");
    QCOMPARE(cleans.size(), 1);
    // The dialog was opened by the menu, not by this test, so the value can only have come from
    // the gate.
    QCOMPARE(cleans.first().value("shopPwd"), QString("  pass word "));
}

void tst_QCommandListWidget::laterCommandStartsAFreshGate()
{
    QCommandListWidget menu;
    QList<QInputShopPassword *> gates;
    for (int i = 0; i < 2; ++i) {
        whenShown<QInputShopPassword>([&](QInputShopPassword *gate) {
            // The gates are deleted after their round, so these pointers serve for counting and
            // must not be followed later.
            gates << gate;
            // The first round leaves "typed" in its field. An empty field in the second round
            // shows that the gate was built anew and not shown again.
            QCOMPARE(gate->findChild<QLineEdit *>("edit_password")->text(), QString());
            gate->findChild<QLineEdit *>("edit_password")->setText("typed");
            gate->findChild<QPushButton *>("bt_dialog_cancel")->click();
        });
        menu.findChild<QCommandLinkButton *>("cmd_change_info")->click();
        // The old gate has to be gone before the next round, or the next search for a gate could
        // find it instead of the new one.
        QTRY_VERIFY(topLevels<QInputShopPassword>().isEmpty());
    }
    QCOMPARE(gates.size(), 2);
    QVERIFY(topLevels<QChangeShopInfo>().isEmpty());
}

void tst_QCommandListWidget::gateWithoutShop()
{
    // Without shop data the gate must still open, with an empty label in place of the code.
    server->reply("admin/login!queryShop.action", "");
    QInputShopPassword gate;
    QVERIFY(gate.findChild<QLabel *>("label_cloud_shop_code")->text().isEmpty());
}

void tst_QCommandListWidget::windowClosedDuringTheWait()
{
    // On the heap because the test deletes it in the middle of the wait.
    auto *host = new QWidget;
    host->show();
    QApplication::setActiveWindow(host);
    // The gate takes the active window as its parent, so the host must really be active before the
    // command runs. The menu is not shown here, which leaves the host active.
    QTRY_COMPARE(QApplication::activeWindow(), host);

    QCommandListWidget menu;
    QPointer<QInputShopPassword> seen;
    bool deleted = false;
    // Polls for the gate instead of using whenShown(), as the moment of the deletion has to be
    // chosen with care.
    QTimer poll;
    poll.setInterval(10);
    connect(&poll, &QTimer::timeout, this, [&] {
        // Only from inside the command's wait. Outside a running event loop, showing a
        // splash-screen window processes events itself, and the host would then be deleted
        // while the gate is still inside its own show().
        if (QThread::currentThread()->loopLevel() == 0)
            return;
        for (QInputShopPassword *gate : topLevels<QInputShopPassword>()) {
            if (!gate->isVisible())
                continue;
            // Stopped before the deletion, so that the poll cannot fire again and delete the host
            // twice.
            poll.stop();
            seen = gate;
            QCOMPARE(gate->parentWidget(), host);
            delete host;   // the gate dies with it
            deleted = true;
            // Leaves at once, because the list being walked still holds the address of the deleted
            // gate.
            return;
        }
    });
    poll.start();
    menu.findChild<QCommandLinkButton *>("cmd_change_info")->click();
    // Shows that the host was deleted during the wait and the click still returned. The checks
    // that follow require a lost gate to count as a cancel: no dialog opens and no password is
    // sent.
    QVERIFY(deleted);
    QVERIFY(seen.isNull());
    QVERIFY(topLevels<QChangeShopInfo>().isEmpty());
    QCOMPARE(server->http().count(server->url("productcenter/check-shop-password.action")), 0);
}

void tst_QCommandListWidget::changePasswordHasNoGate()
{
    QCommandListWidget menu;
    menu.show();
    menu.findChild<QCommandLinkButton *>("cmd_change_password")->click();
    QVERIFY(menu.isHidden());
    // With no gate to wait for, the click returns straight away and the dialog is already open.
    QVERIFY(topLevels<QInputShopPassword>().isEmpty());
    const QList<QChangeShopPassword *> opened = topLevels<QChangeShopPassword>();
    QCOMPARE(opened.size(), 1);
    QVERIFY(opened.first()->isVisible());
    QVERIFY(opened.first()->findChild<QLabel *>("label_shop_name")->text().isEmpty());

    // It sends an empty entity id and no shop password: the plain request to the cloud root.
    server->http().json("POST", "/kv4/entity/edit-entity-password.action", R"({"success":false,"message":"x"})");
    // OK is enabled only once the two new entries agree, so both must be filled before the click.
    opened.first()->findChild<QLineEdit *>("edit_new_password")->setText("n1");
    opened.first()->findChild<QLineEdit *>("edit_confirm_password")->setText("n1");
    opened.first()->findChild<QPushButton *>("bt_dialog_ok")->click();
    const auto sent = server->http().requests("/kv4/entity/edit-entity-password.action");
    QCOMPARE(sent.size(), 1);
    const auto fields = ShopServer::form(sent.first().body);
    QCOMPARE(fields.value("entityId"), QString());
    // No gate ran, so there is no shop password to pass on, and the field is absent instead of
    // empty.
    QVERIFY(!fields.contains("shopPwd"));
}

void tst_QCommandListWidget::noRetranslation()
{
    QCommandListWidget menu;
    auto *button = menu.findChild<QCommandLinkButton *>("cmd_change_info");
    button->setText("changed");
    // The same event makes the shop password and clean data dialogs set their texts again. The
    // menu and the gate keep theirs, so "changed" must survive in both.
    QEvent change(QEvent::LanguageChange);
    QApplication::sendEvent(&menu, &change);
    QCOMPARE(button->text(), QString("changed"));

    QInputShopPassword gate;
    auto *title = gate.findChild<QLabel *>("label_2");
    title->setText("changed");
    QApplication::sendEvent(&gate, &change);
    QCOMPARE(title->text(), QString("changed"));
}

QTEST_MAIN(tst_QCommandListWidget)
#include "tst_qcommandlistwidget.moc"
