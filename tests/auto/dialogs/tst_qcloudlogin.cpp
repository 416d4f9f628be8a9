/*
 * Checks the shop login dialog from its input rules to the two ways a successful login can end. OK
 * first insists on a password and a shop code, then posts both, and the customerKind in the reply
 * picks the path: 2 emits cloud_login_finished, 1 asks for confirmation and sends a restart
 * command over a local TCP connection. A refusal leaves the dialog open, while cancel and close
 * emit canceled. The dialogs live on the stack and hide when they finish, so the tests can still
 * inspect them afterwards.
 */
#include "modaldriver.h"
#include "qcloudlogin.h"
#include "shopserver.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

class tst_QCloudLogin : public ShopDialogTest
{
    Q_OBJECT
private slots:
    void form();
    void shopCode_data();
    void shopCode();
    void missingInput_data();
    void missingInput();
    void cloudShop();
    void localShopRestarts();
    void localShopRestartFails();
    void refused();
    void leaving_data();
    void leaving();

};

static const char kLogin[] = "productcenter/shop-login.action";


// Prepares both inputs. The code goes through setShopCode(), which also locks its field when the
// code is not empty, while the password is put straight into its field.
static void fill(QCloudLogin *d, const QString &code, const QString &password)
{
    d->setShopCode(code);
    child<QLineEdit>(d, "edit_password")->setText(password);
}



void tst_QCloudLogin::form()
{
    QCloudLogin d;
    verifyPopup(&d, "QCloudLogin", QSize(440, 340), false);
    QCOMPARE(child<QLabel>(&d, "label_dialog_title")->text(), QString::fromUtf8("店家登录"));
    QCOMPARE(child<QLabel>(&d, "label_3")->text(), QString::fromUtf8("登录密码"));
    QCOMPARE(child<QLineEdit>(&d, "edit_password")->echoMode(), QLineEdit::Password);
    QVERIFY(child<QWidget>(&d, "widget_message")->isHidden());
    QCOMPARE(child<QPushButton>(&d, "bt_dialog_ok")->shortcut(), QKeySequence("Alt+O"));
    QCOMPARE(child<QPushButton>(&d, "bt_dialog_cancel")->shortcut(), QKeySequence("Alt+C, Esc"));
}

void tst_QCloudLogin::shopCode_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<bool>("readOnly");
    QTest::newRow("pre-filled code is fixed") << "S001" << true;
    QTest::newRow("empty code can be typed") << "" << false;
}

void tst_QCloudLogin::shopCode()
{
    QFETCH(QString, code);
    QFETCH(bool, readOnly);
    QCloudLogin d;
    // The first call locks the field, so the row with an empty code shows that a later call can
    // empty and unlock it again.
    d.setShopCode("OLD");
    d.setShopCode(code);
    QCOMPARE(child<QLineEdit>(&d, "line_edit_cloud_shop_code")->text(), code);
    QCOMPARE(child<QLineEdit>(&d, "line_edit_cloud_shop_code")->isReadOnly(), readOnly);
}

void tst_QCloudLogin::missingInput_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("message");
    // The password is tested before the code, so with both missing just the password message
    // appears, in a single box.
    QTest::newRow("both empty: password first") << "" << "" << "Please enter your login password!";
    QTest::newRow("no password") << "S001" << "" << "Please enter your login password!";
    QTest::newRow("no code") << "" << "pw" << "Please enter your shop code!";
}

void tst_QCloudLogin::missingInput()
{
    QFETCH(QString, code);
    QFETCH(QString, password);
    QFETCH(QString, message);
    QCloudLogin d;
    fill(&d, code, password);
    d.show();
    // The box opens inside the click and holds it up until it is answered, so the press must be
    // queued first.
    ModalDriver driver;
    driver.press("bt_yes");
    child<QPushButton>(&d, "bt_dialog_ok")->click();
    QCOMPARE(driver.seen().size(), 1);
    QCOMPARE(driver.seen().first().title, QString("Message"));
    QCOMPARE(driver.seen().first().text, message);
    // Incomplete input is stopped in the dialog, before a request is made.
    QCOMPARE(server->http().count(server->url(kLogin)), 0);
    QVERIFY(d.isVisible());
}

void tst_QCloudLogin::cloudShop()
{
    // customerKind 2 takes the path without a message box, so no ModalDriver is needed here.
    server->reply(kLogin, R"({"success":true,"shop":{"customerKind":2}})");
    QCloudLogin d;
    fill(&d, " S001 ", " my pw ");
    d.show();
    QSignalSpy finished(&d, &QCloudLogin::cloud_login_finished);
    QSignalSpy canceled(&d, &QCloudLogin::canceled);
    child<QPushButton>(&d, "bt_dialog_ok")->click();

    QCOMPARE(finished.count(), 1);
    // The signal hands on both values exactly as entered, with their outer blanks, and the posted
    // form must hold them unchanged as well.
    QCOMPARE(finished.first(), (QList<QVariant>{" S001 ", " my pw "}));
    QCOMPARE(canceled.count(), 0);
    QVERIFY(d.isHidden());
    const auto sent = server->http().requests(server->url(kLogin));
    QCOMPARE(sent.size(), 1);
    // The order matters in this comparison: here shopPwd comes before code.
    QCOMPARE(ShopServer::fields(sent.first().body),
             (QList<QPair<QString, QString>>{{"shopPwd", " my pw "}, {"code", " S001 "}}));
}

void tst_QCloudLogin::localShopRestarts()
{
    QTcpServer watchdog;
    // This server takes the place of the process that receives the restart command, so port 17170
    // must be free on the machine. If it is not, the test stops here with the socket's own error
    // text.
    QVERIFY2(watchdog.listen(QHostAddress::LocalHost, 17170), qPrintable(watchdog.errorString()));
    QByteArray received;
    connect(&watchdog, &QTcpServer::newConnection, this, [&] {
        QTcpSocket *s = watchdog.nextPendingConnection();
        // TCP may deliver the command in pieces, so they are joined. The socket pointer is
        // captured by value because the local variable is gone once the outer lambda returns.
        connect(s, &QTcpSocket::readyRead, this, [&, s] { received += s->readAll(); });
    });

    server->reply(kLogin, R"({"success":true,"shop":{"customerKind":1}})");
    QCloudLogin d;
    fill(&d, "S001", "pw");
    d.show();
    QSignalSpy finished(&d, &QCloudLogin::cloud_login_finished);
    ModalDriver driver;
    // Starts as true, so the check below also fails if the box never appears and the answer is
    // never run.
    bool connectedBeforeBox = true;
    driver.answer([&](QWidget *box) {
        // Looks at the connection while the box is still open. A waiting connection shows in the
        // first test, and one already picked up shows in the second as soon as its bytes arrive.
        connectedBeforeBox = watchdog.hasPendingConnections() || !received.isEmpty();
        box->findChild<QPushButton *>("bt_yes")->click();
    });
    child<QPushButton>(&d, "bt_dialog_ok")->click();

    QCOMPARE(driver.seen().size(), 1);
    QCOMPARE(driver.seen().first().text, QString("Successful login, click \"OK\" to restart the service."));
    QVERIFY(!connectedBeforeBox);
    // The server's side of the exchange runs in the event loop, so the bytes can arrive after
    // click() has returned.
    QTRY_COMPARE(received, QByteArray("RESTART"));
    // On the restart path the dialog hides without cloud_login_finished, so a receiver must not
    // rely on that signal after each accepted login.
    QCOMPARE(finished.count(), 0);
    QVERIFY(d.isHidden());
}

void tst_QCloudLogin::localShopRestartFails()
{
    // Same reply as in localShopRestarts(), but nothing listens on the port, so the connection
    // fails. The port must therefore be unused while this test runs.
    server->reply(kLogin, R"({"success":true,"shop":{"customerKind":1}})");
    QCloudLogin d;
    fill(&d, "S001", "pw");
    d.show();
    QSignalSpy finished(&d, &QCloudLogin::cloud_login_finished);
    ModalDriver driver;
    // One press for the restart question and one for the failure notice that follows it.
    driver.press("bt_yes");
    driver.press("bt_yes");
    child<QPushButton>(&d, "bt_dialog_ok")->click();

    QCOMPARE(driver.seen().size(), 2);
    QCOMPARE(driver.seen().at(0).text, QString("Successful login, click \"OK\" to restart the service."));
    QCOMPARE(driver.seen().at(1).title, QString("Message"));
    QCOMPARE(driver.seen().at(1).text, QString("Restart the server fails, manually start."));
    QCOMPARE(finished.count(), 0);
    // The login itself was accepted, so the dialog hides even when the restart did not work.
    QVERIFY(d.isHidden());
}

void tst_QCloudLogin::refused()
{
    server->reply(kLogin, R"({"success":false,"message":"Wrong login password"})");
    QCloudLogin d;
    fill(&d, "S001", "pw");
    d.show();
    QSignalSpy finished(&d, &QCloudLogin::cloud_login_finished);
    QSignalSpy canceled(&d, &QCloudLogin::canceled);
    ModalDriver driver;
    driver.press("bt_yes");
    child<QPushButton>(&d, "bt_dialog_ok")->click();
    QCOMPARE(driver.seen().size(), 1);
    QCOMPARE(driver.seen().first().text, QString("Wrong login password"));
    QVERIFY(d.isVisible());
    // A refusal is not an end of the dialog: neither signal may fire, so the user can correct the
    // input.
    QCOMPARE(finished.count() + canceled.count(), 0);
    // The server's reason appears in the box alone, and the row inside the dialog stays hidden.
    QVERIFY(child<QWidget>(&d, "widget_message")->isHidden());
}

void tst_QCloudLogin::leaving_data()
{
    QTest::addColumn<QString>("button");
    QTest::newRow("cancel") << "bt_dialog_cancel";
    QTest::newRow("close") << "bt_dialog_close";
}

void tst_QCloudLogin::leaving()
{
    QFETCH(QString, button);
    QCloudLogin d;
    d.show();
    QList<bool> visibleAtSignal;
    // Records the visibility at the moment of the signal. A list of exactly one true shows that
    // canceled fires once and before the dialog hides.
    connect(&d, &QCloudLogin::canceled, this, [&] { visibleAtSignal << d.isVisible(); });
    child<QPushButton>(&d, qPrintable(button))->click();
    QCOMPARE(visibleAtSignal, QList<bool>{true});
    QVERIFY(d.isHidden());
    // Counts requests to any path, so leaving the dialog must not contact the server at all.
    QCOMPARE(server->http().requests().size(), 0);
}

QTEST_MAIN(tst_QCloudLogin)
#include "tst_qcloudlogin.moc"
