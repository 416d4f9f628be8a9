/*
 * Fills in the password dialog, presses its buttons and checks both what the user sees and what
 * reaches the server. initTestCase starts the server and logs in once; later requests depend on
 * that session. init empties the request log, so counts hold for one row. Message boxes are
 * answered by a ModalDriver that is set up before the click. Tests that change the password or
 * replace the server's answer put the old state back, because the server is shared.
 */
#include "cloudserver.h"
#include "modaldriver.h"
#include "qchangepassword.h"
#include "qremoteservice.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QScriptEngine>
#include <QtTest>

namespace {
template<class T = QWidget>
T *child(QWidget &w, const char *name)
{
    return w.findChild<T *>(QLatin1String(name));
}
}

// The employee password dialog: agreement check, empty-field messages, and the change itself
// against the stand-in LAN server in a logged-in session.
class tst_QChangePassword : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void checkEquals_data();
    void checkEquals();
    void emptyFieldMessages_data();
    void emptyFieldMessages();
    void ok_data();
    void ok();
    void refusedChangeKeepsDialogOpen_data();
    void refusedChangeKeepsDialogOpen();
    void closingSendsNothing_data();
    void closingSendsNothing();
    void fieldsInOneColumn();

private:
    // The server is built on this install, so it is declared after it and destroyed before it.
    std::unique_ptr<TempInstall> m_install;
    std::unique_ptr<CloudServer> m_server;
    // Script objects must belong to an engine; this one makes the two that login takes.
    QScriptEngine m_engine;
};

void tst_QChangePassword::initTestCase()
{
    m_install = std::make_unique<TempInstall>();
    QVERIFY(m_install->isValid());
    m_server = std::make_unique<CloudServer>(*m_install);
    QVERIFY(m_server->start());
    // The session the dialog's requests ride on.
    QRemoteService login;
    QScriptValue user = m_engine.newObject();
    QScriptValue shop = m_engine.newObject();
    // The service object ends with this function, yet later requests count as logged in, so the
    // session must outlast the object that opened it.
    QVERIFY(login.login(CloudServer::ShopCode, CloudServer::User, QString::fromUtf8(CloudServer::Password), &user, &shop));
}

void tst_QChangePassword::init()
{
    // Drops the login request and those of earlier rows, so that a test can expect exactly one
    // request, or none.
    m_server->relay.clearRequests();
}

void tst_QChangePassword::checkEquals_data()
{
    QTest::addColumn<QString>("newPassword");
    QTest::addColumn<QString>("confirmation");
    QTest::addColumn<bool>("agree");
    QTest::newRow("equal") << "n3w pass" << "n3w pass" << true;
    QTest::newRow("one character differs") << "n3w pass" << "n3w pasS" << false;
    // Equal entries are not enough: a password of blanks alone is refused, with the same message
    // as a mismatch.
    QTest::newRow("spaces only") << "   " << "   " << false;
    // Blanks are not trimmed before comparing, so "n3w" and "n3w " differ.
    QTest::newRow("trailing space") << "n3w" << "n3w " << false;
    QTest::newRow("confirmation empty") << "n3w" << "" << false;
}

void tst_QChangePassword::checkEquals()
{
    QFETCH(QString, newPassword);
    QFETCH(QString, confirmation);
    QFETCH(bool, agree);
    QChangePassword dialog;
    dialog.show();
    auto *ok = child<QPushButton>(dialog, "bt_dialog_ok");
    QVERIFY(!ok->isEnabled());
    child<QLineEdit>(dialog, "edit_new_password")->setText(newPassword.left(1));
    // The first character alone does not match yet.
    QCOMPARE(child<QLabel>(dialog, "label_message")->text(), QString("Enter two passwords do not match!"));
    // setText emits textChanged but not textEdited, so the dialog's check has to hang on the
    // former to run here.
    child<QLineEdit>(dialog, "edit_new_password")->setText(newPassword);
    child<QLineEdit>(dialog, "edit_confirm_password")->setText(confirmation);
    QCOMPARE(ok->isEnabled(), agree);
    // isHidden asks for the widget's own flag and does not depend on whether its window is shown.
    // Message, picture and OK button must all change together.
    QCOMPARE(child(dialog, "widget_message")->isHidden(), agree);
    QCOMPARE(child<QLabel>(dialog, "label_message")->text(),
             agree ? QString() : QString("Enter two passwords do not match!"));
    QCOMPARE(child<QLabel>(dialog, "label_confirm_ok")->styleSheet(),
             agree ? QString("image: url(:/images/confirm_ok.png);") : QString());
    QCOMPARE(child<QLineEdit>(dialog, "edit_new_password")->echoMode(), QLineEdit::Password);
}

void tst_QChangePassword::emptyFieldMessages_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("message");
    QTest::newRow("old") << "edit_old_password" << "Please input old password!";
    QTest::newRow("new") << "edit_new_password" << "Please input new password!";
    QTest::newRow("again") << "edit_confirm_password" << "Please input new password again!";
}

void tst_QChangePassword::emptyFieldMessages()
{
    QFETCH(QString, field);
    QFETCH(QString, message);
    QChangePassword dialog;
    dialog.show();
    QVERIFY(child(dialog, "widget_message")->isHidden());
    auto *edit = dialog.findChild<QLineEdit *>(field);
    // Raises the signal directly. Leaving the field for real would need keyboard focus and an
    // active window.
    QMetaObject::invokeMethod(edit, "editingFinished");
    QCOMPARE(child<QLabel>(dialog, "label_message")->text(), message);
    QVERIFY(!child(dialog, "widget_message")->isHidden());
    // Typing into the old field does not clear the message by itself.
    child<QLineEdit>(dialog, "edit_old_password")->setText("x");
    QCOMPARE(child<QLabel>(dialog, "label_message")->text(), message);
}

void tst_QChangePassword::ok_data()
{
    QTest::addColumn<QString>("oldPassword");
    QTest::addColumn<bool>("success");
    QTest::newRow("right old password") << QString::fromUtf8(CloudServer::Password) << true;
    QTest::newRow("wrong old password") << "not it" << false;
}

void tst_QChangePassword::ok()
{
    QFETCH(QString, oldPassword);
    QFETCH(bool, success);
    // & and = separate fields in form data, so this password arrives whole only if it is encoded.
    const QString newPassword = QStringLiteral("n3w&=pw");
    QChangePassword dialog;
    dialog.show();
    child<QLineEdit>(dialog, "edit_old_password")->setText(oldPassword);
    child<QLineEdit>(dialog, "edit_new_password")->setText(newPassword);
    child<QLineEdit>(dialog, "edit_confirm_password")->setText(newPassword);
    ModalDriver driver;
    // Has to be set before the click: the message box opens while mouseClick is still running, and
    // no later line could answer it.
    driver.press("bt_yes");
    QTest::mouseClick(child(dialog, "bt_dialog_ok"), Qt::LeftButton);
    // One request in either case: a refusal by the server is not tried again.
    QCOMPARE(m_server->relay.count("/tabo4/admin/edit-password.action"), 1);
    QCOMPARE(driver.seen().size(), 1);
    QCOMPARE(driver.seen().first().title, success ? QString("Message") : QString("Error"));
    // A failure says why under its own text: here the server's reason.
    QCOMPARE(driver.seen().first().text,
             success ? QString("Change password success.") : QString("Change password failure.\nWrong old password"));
    QCOMPARE(driver.seen().first().visibleButtons.size(), 1);
    QCOMPARE(dialog.isVisible(), !success);
    if (success) {
        // Back to the password the other tests use.
        QRemoteService service;
        // Gives the new password as the old one, so it succeeds only if the first change really
        // took hold on the server.
        QVERIFY(service.change_password(newPassword, QString::fromUtf8(CloudServer::Password)));
    } else {
        QCOMPARE(child<QLineEdit>(dialog, "edit_new_password")->text(), newPassword);
    }
}

void tst_QChangePassword::refusedChangeKeepsDialogOpen_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("how");    // "" whole, "reset", "short" (closed early), "late" (past the wait)
    QTest::addColumn<QString>("reason"); // shown under "Change password failure."
    const QString refused = QStringLiteral("The server refused the request.");
    const QString unreadable = QStringLiteral("The server's reply is invalid.");
    const QString broke = QStringLiteral("The connection to the server broke off.");
    // A body that reports success, used below where the HTTP status or the broken transfer has to
    // outweigh it.
    const QByteArray yes = R"({"success":true})";
    QTest::newRow("success false") << 200 << QByteArray(R"({"success":false})") << "" << refused;
    // In script a non-empty text is true, even "false", and so are "no", [] and {} in the rows
    // below. Testing the field for plain truth would report a password change that never happened.
    QTest::newRow("success false as text") << 200 << QByteArray(R"({"success":"false"})") << "" << refused;
    QTest::newRow("success 0") << 200 << QByteArray(R"({"success":0})") << "" << refused;
    // A reason sent by the server replaces the general sentence.
    QTest::newRow("success false with a reason") << 200 << QByteArray(R"({"success":false,"message":"Too short"})")
                                                 << "" << "Too short";
    QTest::newRow("success no") << 200 << QByteArray(R"({"success":"no"})") << "" << refused;
    QTest::newRow("success empty list") << 200 << QByteArray(R"({"success":[]})") << "" << refused;
    QTest::newRow("success empty object") << 200 << QByteArray(R"({"success":{}})") << "" << refused;
    // With no success field the answer counts as a refusal. The text in "error" is not shown to
    // the user.
    QTest::newRow("only an error field") << 200 << QByteArray(R"({"error":"database down","status":500})") << ""
                                         << refused;
    // Valid JSON that is not an object counts as unreadable, not as a refusal.
    QTest::newRow("null") << 200 << QByteArray("null") << "" << unreadable;
    QTest::newRow("empty list") << 200 << QByteArray("[]") << "" << unreadable;
    QTest::newRow("number") << 200 << QByteArray("42") << "" << unreadable;
    QTest::newRow("500 with an error field") << 500 << QByteArray(R"({"error":"database down"})") << ""
                                             << "The server answered with an error (HTTP 500).";
    QTest::newRow("502 saying success") << 502 << yes << "" << "The server answered with an error (HTTP 502).";
    // The status decides that the change failed, but the server's own message is still preferred
    // to the general HTTP text.
    QTest::newRow("503 with a message") << 503 << QByteArray(R"({"success":true,"message":"Maintenance"})") << ""
                                        << "Maintenance";
    QTest::newRow("404 empty object") << 404 << QByteArray("{}") << "" << "The server answered with an error (HTTP 404).";
    // The body announces 1016 bytes, 16 of JSON and 1000 blanks, so that it can be cut off midway.
    QTest::newRow("reset mid-body") << 200 << yes + QByteArray(1000, ' ') << "reset" << broke;
    QTest::newRow("shorter than announced") << 200 << yes + QByteArray(1000, ' ') << "short" << broke;
    QTest::newRow("no answer") << 200 << yes << "late" << "No answer from the server.";
}

// The server did not change the password, whatever shape its answer has or however the
// request failed: the dialog says so, with the reason, and keeps the entries.
void tst_QChangePassword::refusedChangeKeepsDialogOpen()
{
    QFETCH(int, status);
    QFETCH(QByteArray, reply);
    QFETCH(QString, how);
    QFETCH(QString, reason);
    const QString path = QStringLiteral("/tabo4/admin/edit-password.action");
    HttpStandIn::Response answer;
    answer.status = status;
    answer.body = reply;
    if (how == "reset" || how == "short") {
        // The text {"success":true} is exactly 16 bytes long. What arrives before the break is
        // thus a complete success answer, and the dialog must still report failure because the
        // rest is missing.
        answer.partialBytes = 16;
        answer.resetAfterPartial = how == "reset";
        answer.closeAfterPartial = how == "short";
    } else if (how == "late") {
        // Has to stay longer than the client waits for an answer; if that wait is raised beyond 12
        // seconds, this must grow too.
        answer.delayMs = 12000;
    }
    m_server->relay.route("POST", path, answer);
    // An empty handler takes the replaced answer away again. A failed check returns from the
    // function at once, so only a guard makes sure that later tests meet the server's normal
    // behaviour.
    const auto restore = qScopeGuard([this, path] { m_server->relay.route("POST", path, HttpStandIn::Handler()); });
    const QString newPassword = QStringLiteral("n3w&=pw");
    QChangePassword dialog;
    dialog.show();
    child<QLineEdit>(dialog, "edit_old_password")->setText(QString::fromUtf8(CloudServer::Password));
    child<QLineEdit>(dialog, "edit_new_password")->setText(newPassword);
    child<QLineEdit>(dialog, "edit_confirm_password")->setText(newPassword);
    ModalDriver driver;
    driver.press("bt_yes");
    QTest::mouseClick(child(dialog, "bt_dialog_ok"), Qt::LeftButton);
    // A reset may drop what had come before the client read it: the network layer then sends
    // the request once more.
    const int sent = m_server->relay.count(path);
    QVERIFY2(sent == 1 || (how == "reset" && sent == 2), qPrintable(QString::number(sent)));
    QCOMPARE(driver.seen().size(), 1);
    QCOMPARE(driver.seen().first().title, QString("Error"));
    QCOMPARE(driver.seen().first().text, "Change password failure.\n" + reason);
    QVERIFY(dialog.isVisible());
    QCOMPARE(child<QLineEdit>(dialog, "edit_old_password")->text(), QString::fromUtf8(CloudServer::Password));
    QCOMPARE(child<QLineEdit>(dialog, "edit_new_password")->text(), newPassword);
}

void tst_QChangePassword::closingSendsNothing_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("Cancel") << "cancel";
    QTest::newRow("close button") << "close";
    QTest::newRow("shortcut Alt+C, Esc") << "shortcut";
}

void tst_QChangePassword::closingSendsNothing()
{
    QFETCH(QString, how);
    QChangePassword dialog;
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    // The entries are valid and the new ones agree, so OK could be pressed; that nothing is sent
    // is then due to the closing.
    child<QLineEdit>(dialog, "edit_old_password")->setText("old");
    child<QLineEdit>(dialog, "edit_new_password")->setText("new");
    child<QLineEdit>(dialog, "edit_confirm_password")->setText("new");
    if (how == "cancel")
        QTest::mouseClick(child(dialog, "bt_dialog_cancel"), Qt::LeftButton);
    else if (how == "close")
        QTest::mouseClick(child(dialog, "bt_dialog_close"), Qt::LeftButton);
    else {
        // Shortcuts go to the active window, so the keys have to wait until the dialog is active.
        dialog.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        QTest::keyClick(&dialog, Qt::Key_C, Qt::AltModifier);
        QTest::keyClick(&dialog, Qt::Key_Escape);
    }
    QTRY_VERIFY(!dialog.isVisible());
    QCOMPARE(m_server->relay.count("/tabo4/admin/edit-password.action"), 0);
}

void tst_QChangePassword::fieldsInOneColumn()
{
    // Drawn with the client's style sheet, as the window shows it.
    QFile sheet(QStringLiteral(":/qss/default.qss"));
    QVERIFY(sheet.open(QIODevice::ReadOnly));
    qApp->setStyleSheet(QString::fromUtf8(sheet.readAll()));
    // The sheet applies to the whole application. The guard removes it even after a failed check,
    // as the other tests run without it.
    const auto plain = qScopeGuard([] { qApp->setStyleSheet(QString()); });
    QChangePassword dialog;
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    // Fields may sit in different parent widgets, so positions are mapped into the dialog before
    // they are compared. A missing widget gives an empty rectangle, whose width of 0 cannot equal
    // that of the valid first field.
    const auto placeOf = [&dialog](const char *name) {
        QWidget *w = child(dialog, name);
        return w ? QRect(w->mapTo(&dialog, QPoint()), w->size()) : QRect();
    };
    const QRect old = placeOf("edit_old_password");
    QVERIFY(old.isValid());
    QCOMPARE(placeOf("edit_new_password").left(), old.left());
    QCOMPARE(placeOf("edit_new_password").width(), old.width());
    QCOMPARE(placeOf("edit_confirm_password").left(), old.left());
    QCOMPARE(placeOf("edit_confirm_password").width(), old.width());
    // Each caption shows whole in its place.
    for (const char *name : {"label_old_password", "label_new_password", "label_confirm_password"}) {
        auto *label = child<QLabel>(dialog, name);
        // A wrapping caption adapts to its width, so only the height it needs there counts and the
        // width is put as 0. Without wrapping, the text's full size must fit both ways.
        const QSize needed = label->wordWrap() ? QSize(0, label->heightForWidth(label->width()))
                                               : label->fontMetrics().size(0, label->text());
        QVERIFY2(needed.width() <= label->width() && needed.height() <= label->height(), name);
    }
}

QTEST_MAIN(tst_QChangePassword)
#include "tst_qchangepassword.moc"
