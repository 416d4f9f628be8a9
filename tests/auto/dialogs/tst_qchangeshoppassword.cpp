/*
 * Drives the shop password dialog through its named widgets and checks what it shows and what it
 * posts to a test server. init() builds a new dialog for each test or data row and cleanup()
 * removes it, so no dialog state passes between rows. The checks follow the input's path: two
 * matching new entries enable OK, OK compares them again and posts the form, and the reply either
 * closes the dialog or leaves it open. The success box runs inside the click on OK, so its answer
 * is queued on ModalDriver beforehand.
 */
#include "modaldriver.h"
#include "qchangeshoppassword.h"
#include "shopserver.h"

#include <QFocusEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

class tst_QChangeShopPassword : public ShopDialogTest
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void form();
    void agreement_data();
    void agreement();
    void clearedAfterAgreeing();
    void focusOutChecksAgain();
    void emptyFieldMessages_data();
    void emptyFieldMessages();
    void shopNameLabel();
    void change_data();
    void change();
    void retranslates();

private:
    // Goes null when the dialog is deleted, so tests can wait for that with isNull() and cleanup()
    // never holds a dangling pointer.
    QPointer<QChangeShopPassword> d;
};

static const char kChange[] = "productcenter/pdt-edit-entity-password.action";
static const QString kMismatch = QStringLiteral("Enter two passwords do not match!");
// Compared as a whole string, so the style sheet the dialog sets must match it down to the blanks.
static const QString kMark = QStringLiteral("image: url(:/images/confirm_ok.png);");



void tst_QChangeShopPassword::init()
{
    // change() expects exactly one request per data row, so requests recorded by an earlier row
    // must not carry over.
    server->reset();
    d = new QChangeShopPassword;
    d->show();
}

void tst_QChangeShopPassword::cleanup()
{
    // Deleting null does nothing, so this also fits tests such as form() in which the dialog has
    // already gone.
    delete d.data();
}

void tst_QChangeShopPassword::form()
{
    verifyPopup(d, "QChangeShopPassword", QSize(440, 340), true);
    QCOMPARE(child<QLabel>(d, "label_dialog_title")->text(), QString("Change Shop Password"));
    for (const char *name : {"edit_old_password", "edit_new_password", "edit_confirm_password"})
        QCOMPARE(child<QLineEdit>(d, name)->echoMode(), QLineEdit::Password);
    QCOMPARE(child<QLabel>(d, "label_5")->text(), QString("Confirm New Password"));
    QVERIFY(!child<QPushButton>(d, "bt_dialog_ok")->isEnabled());
    QCOMPARE(child<QPushButton>(d, "bt_dialog_ok")->shortcut(), QKeySequence("Alt+O"));
    QCOMPARE(child<QPushButton>(d, "bt_dialog_cancel")->shortcut(), QKeySequence("Alt+C, Esc"));
    QVERIFY(child<QWidget>(d, "widget_message")->isHidden());

    // The deletion may wait for the event loop, so the pointer is polled after the click instead
    // of being read at once.
    child<QPushButton>(d, "bt_dialog_close")->click();
    QTRY_VERIFY(d.isNull());
}

void tst_QChangeShopPassword::agreement_data()
{
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("message");

    QTest::newRow("equal") << "n3w pass" << "n3w pass" << true << "";
    // Equal entries are still refused when they hold nothing but blanks, and the text shown is the
    // mismatch one.
    QTest::newRow("blanks only") << "   " << "   " << false << kMismatch;
    // The entries are compared untrimmed: "pass" and "pass " differ by one blank, and that is
    // enough to refuse them.
    QTest::newRow("differ in surrounding blanks") << "pass" << "pass " << false << kMismatch;
    QTest::newRow("differ in case") << "Pass" << "pass" << false << kMismatch;
    // keyClicks() with an empty string sends no key, so the second field stays silent and neither
    // OK, the mark nor the message changes.
    QTest::newRow("one still empty: nothing changes") << "pass" << "" << false << "";
}

void tst_QChangeShopPassword::agreement()
{
    QFETCH(QString, first);
    QFETCH(QString, second);
    QFETCH(bool, ok);
    QFETCH(QString, message);

    // Typed in either order, the outcome is the same.
    for (bool newFirst : {true, false}) {
        child<QLineEdit>(d, "edit_new_password")->clear();
        child<QLineEdit>(d, "edit_confirm_password")->clear();
        // Emptied by hand, so that a mismatch text left by the first pass cannot satisfy the
        // second.
        child<QLabel>(d, "label_message")->clear();
        QTest::keyClicks(child<QLineEdit>(d, newFirst ? "edit_new_password" : "edit_confirm_password"), first);
        // The characters arrive one at a time, so in the "equal" row this field passes through
        // unequal states, such as "n" against "n3w pass", and must still end without a message.
        QTest::keyClicks(child<QLineEdit>(d, newFirst ? "edit_confirm_password" : "edit_new_password"), second);
        QCOMPARE(child<QPushButton>(d, "bt_dialog_ok")->isEnabled(), ok);
        QCOMPARE(child<QLabel>(d, "label_confirm_ok")->styleSheet(), ok ? kMark : QString());
        QCOMPARE(child<QLabel>(d, "label_message")->text(), message);
    }
}

void tst_QChangeShopPassword::clearedAfterAgreeing()
{
    // setText() emits textChanged() just as typing does, so the agreement check runs here without
    // key events.
    child<QLineEdit>(d, "edit_new_password")->setText("abc");
    child<QLineEdit>(d, "edit_confirm_password")->setText("abc");
    child<QLineEdit>(d, "edit_confirm_password")->clear();
    // The check ignores an empty entry: OK and the mark stay...
    QVERIFY(child<QPushButton>(d, "bt_dialog_ok")->isEnabled());
    QCOMPARE(child<QLabel>(d, "label_confirm_ok")->styleSheet(), kMark);
    // ...but OK sends nothing while the entries disagree.
    child<QPushButton>(d, "bt_dialog_ok")->click();
    // click() ignores a disabled button, so the click above reached the dialog only because OK had
    // stayed enabled. The dialog then compares "abc" with the empty entry, posts nothing and
    // disables OK.
    QCOMPARE(server->http().count(server->url(kChange)), 0);
    QCOMPARE(child<QLabel>(d, "label_message")->text(), kMismatch);
    QVERIFY(!child<QPushButton>(d, "bt_dialog_ok")->isEnabled());
    QVERIFY(d->isVisible());
}

void tst_QChangeShopPassword::focusOutChecksAgain()
{
    auto *first = child<QLineEdit>(d, "edit_new_password");
    auto *second = child<QLineEdit>(d, "edit_confirm_password");
    first->setText("same");
    // With its signals blocked the field changes unnoticed by the dialog, so OK stays disabled
    // although both entries read "same". Only the focus event below can then bring the check
    // about.
    second->blockSignals(true);
    second->setText("same");
    second->blockSignals(false);
    QVERIFY(!child<QPushButton>(d, "bt_dialog_ok")->isEnabled());

    QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
    // Sent straight to the field, so the test does not depend on which widget has the keyboard
    // focus.
    QApplication::sendEvent(second, &out);
    QVERIFY(child<QPushButton>(d, "bt_dialog_ok")->isEnabled());

    second->blockSignals(true);
    second->setText("other");
    second->blockSignals(false);
    // This time the event goes to the other field, which shows that leaving either one compares
    // the pair.
    QApplication::sendEvent(first, &out);
    QVERIFY(!child<QPushButton>(d, "bt_dialog_ok")->isEnabled());
    QCOMPARE(child<QLabel>(d, "label_message")->text(), kMismatch);
}

void tst_QChangeShopPassword::emptyFieldMessages_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("message");
    QTest::newRow("old") << "edit_old_password" << "Please input old password!";
    QTest::newRow("new") << "edit_new_password" << "Please input new password!";
    QTest::newRow("confirm") << "edit_confirm_password" << "Please input new password again!";
}

void tst_QChangeShopPassword::emptyFieldMessages()
{
    QFETCH(QString, field);
    QFETCH(QString, message);
    auto *edit = child<QLineEdit>(d, qPrintable(field));
    edit->setText("x");
    // Invoking a signal by name emits it, so the check for an empty field runs without moving the
    // focus. With "x" in the field it must stay quiet.
    QMetaObject::invokeMethod(edit, "editingFinished");
    QVERIFY(child<QLabel>(d, "label_message")->text().isEmpty());
    edit->clear();
    QMetaObject::invokeMethod(edit, "editingFinished");
    QCOMPARE(child<QLabel>(d, "label_message")->text(), message);
    QVERIFY(!child<QWidget>(d, "widget_message")->isHidden());
}

void tst_QChangeShopPassword::shopNameLabel()
{
    auto *label = child<QLabel>(d, "label_shop_name");
    QVERIFY(label->text().isEmpty());
    d->setShopName("Tea House");
    // The label is built as name(code), so the brackets appear even while the code is empty, and
    // each setter brings it up to date.
    QCOMPARE(label->text(), QString("Tea House()"));
    d->setShopCode("S001");
    QCOMPARE(label->text(), QString("Tea House(S001)"));
}

void tst_QChangeShopPassword::change_data()
{
    QTest::addColumn<QString>("oldPassword");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("success");

    QTest::newRow("accepted") << "old pw" << QByteArray(R"({"success":true})") << true;
    // The old password is not required before sending: the field goes out empty and the server
    // decides.
    QTest::newRow("empty old password is sent") << "" << QByteArray(R"({"success":true})") << true;
    QTest::newRow("refused") << "old pw" << QByteArray(R"({"success":false,"message":"Old password is wrong"})") << false;
    QTest::newRow("no answer") << "old pw" << QByteArray() << false;
}

void tst_QChangeShopPassword::change()
{
    QFETCH(QString, oldPassword);
    QFETCH(QByteArray, reply);
    QFETCH(bool, success);

    server->reply(kChange, reply);
    d->setEntityId("E-9");
    // This value comes back as shopPwd in the posted form, apart from the old and new passwords
    // typed into the fields.
    d->setPassword("secret");
    child<QLineEdit>(d, "edit_old_password")->setText(oldPassword);
    child<QLineEdit>(d, "edit_new_password")->setText(" new pw ");
    child<QLineEdit>(d, "edit_confirm_password")->setText(" new pw ");

    // The success box opens inside click(), so its answer has to be queued first or the click
    // would not return. In the failing rows no box opens and the queued press stays unused.
    ModalDriver driver;
    driver.press("bt_yes");
    child<QPushButton>(d, "bt_dialog_ok")->click();

    const auto sent = server->http().requests(server->url(kChange));
    QCOMPARE(sent.size(), 1);
    // The lists are compared in order, so the sequence of the fields is fixed too. The blanks
    // around "new pw" must survive, and code is "S001" although setShopCode() is not called here.
    QCOMPARE(ShopServer::fields(sent.first().body),
             (QList<QPair<QString, QString>>{{"entityId", "E-9"}, {"oldPassword", oldPassword},
                                             {"newPassword", " new pw "}, {"code", "S001"},
                                             {"shopPwd", "secret"}}));
    if (success) {
        QCOMPARE(driver.seen().size(), 1);
        QCOMPARE(driver.seen().first().title, QString("Message"));
        QCOMPARE(driver.seen().first().text, QString("Change password success."));
        QTRY_VERIFY(d.isNull());
    } else {
        QVERIFY(driver.seen().isEmpty());
        QVERIFY(d->isVisible());
        // After a failure the entries still agree, so the user can send again without retyping
        // them.
        QVERIFY(child<QPushButton>(d, "bt_dialog_ok")->isEnabled());
        if (!reply.isEmpty())
            QCOMPARE(child<QLabel>(d, "label_message")->text(), QString("Old password is wrong"));
    }
}

void tst_QChangeShopPassword::retranslates()
{
    d->setShopName("Tea House");
    auto *title = child<QLabel>(d, "label_dialog_title");
    title->setText("changed");
    QEvent change(QEvent::LanguageChange);
    // A language change must restore the fixed title but keep the label that was put together from
    // the shop name.
    QApplication::sendEvent(d, &change);
    QCOMPARE(title->text(), QString("Change Shop Password"));
    QCOMPARE(child<QLabel>(d, "label_shop_name")->text(), QString("Tea House()"));
}

// Q_OBJECT stands in a .cpp file here, so the moc output has to be included below for the test
// class to link.
QTEST_MAIN(tst_QChangeShopPassword)
#include "tst_qchangeshoppassword.moc"
