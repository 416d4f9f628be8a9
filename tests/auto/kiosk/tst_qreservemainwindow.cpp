/*
 * Drives the operator panel without a controller in nearly all tests: replies go in through
 * reciveMessage(), buttons are clicked in code, and whatever the panel writes is read back from
 * the two mailbox tables. message_recived carries rows towards the controller (source '-2') and
 * show or hide requests (source '-1'); message_send carries the answers, under the same numbers as
 * targets. The tables are shared by all tests, so init() empties them before each test and each
 * data row. Only roundTripWithController() runs a real QPaylink, on a simulated machine, inside
 * the same event loop.
 */
#include "cashdriver.h"
#include "cashsim.h"
#include "cfgcore.h"
#include "databasehold.h"
#include "mailbox.h"
#include "qpaylink.h"
#include "qreservemainwindow.h"
#include "tempinstall.h"
#include "ui_qreservemainwindow.h"

#include <QElapsedTimer>
#include <QSqlQuery>
#include <QTimer>
#include <QtTest>

#include <memory>

// The operator panel: STATUS replies on its labels, the keypad and confirm rules, the
// commands it writes, the show/hide channel, and one round trip with the controller.
class tst_QReserveMainWindow : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void statusFillsLabels();
    void twoCoinRowsLeaveBoxThree();
    void otherRepliesChangeNothing();
    void keypad_data();
    void keypad();
    void confirmRule();
    void commands_data();
    void commands();
    void noteClearWithoutBox();
    void showHide_data();
    void showHide();
    void timersOnlyWhileShown();
    void roundTripWithController();
    void heldFileShowsOnce();

private:
    QStringList takeCommands();
    static void insertRequest(const QString &source, const QString &value);
    static int count(const QString &sql);
    static void fill(QReserveMainWindow &panel);
    static void type(QReserveMainWindow &panel, const QString &keys);

    // Owns the folder that holds the database, the sound file and the sound log. The environment
    // variables point into it, so it has to live as long as the test object.
    std::unique_ptr<TempInstall> m_install;
};

void tst_QReserveMainWindow::initTestCase()
{
    m_install.reset(new TempInstall);
    // Set before createTables() below, the first call here that uses the database.
    qputenv("BRISKO_DATABASE", m_install->path("data/brisko.db").toLocal8Bit());
    // The empty coin boxes raise alerts: a recorded sound keeps the monitor from its minute's
    // wait after a sound that cannot play.
    qputenv("BRISKO_SOUND_RECORD", m_install->path("sound.log").toLocal8Bit());
    // The length is given because the literal holds NUL bytes: measured as a C string it would end
    // after five bytes, at the first NUL, instead of 16.
    QVERIFY(m_install->writeFile("bin/alert.wav", QByteArray("RIFF\x24\0\0\0WAVEfmt ", 16)));
    // money() and the expected unit label use the default locale. Fixing it here keeps the texts,
    // such as the "650.00" looked for later, from depending on the computer's own settings.
    QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::SimplifiedHanScript, QLocale::China));
    QVERIFY(Mailbox().createTables());
}

void tst_QReserveMainWindow::init()
{
    QSqlQuery query(_BriskoConfig::database());
    QVERIFY(query.exec("delete from message_recived"));
    QVERIFY(query.exec("delete from message_send"));
}

// Returns the panel's commands as "source:value" in the order they were stored, and removes them,
// so a second call returns only newer ones. Rows of source '-1' are show or hide requests and stay
// for the tests that count them.
QStringList tst_QReserveMainWindow::takeCommands()
{
    QStringList rows;
    QSqlQuery query(_BriskoConfig::database());
    query.exec("select source, value from message_recived where source <> '-1' order by id");
    while (query.next())
        rows << query.value(0).toString() + ':' + query.value(1).toString();
    query.exec("delete from message_recived where source <> '-1'");
    return rows;
}

// A failed QVERIFY in here marks the test as failed but returns only from this helper; the calling
// test runs on.
void tst_QReserveMainWindow::insertRequest(const QString &source, const QString &value)
{
    QSqlQuery query(_BriskoConfig::database());
    QVERIFY(query.prepare("insert into message_recived(source, value) values(?, ?)"));
    query.addBindValue(source);
    query.addBindValue(value);
    QVERIFY(query.exec());
}

// Gives -1 when the query fails or has no row, so that a broken query cannot pass for an expected
// count of 0.
int tst_QReserveMainWindow::count(const QString &sql)
{
    QSqlQuery query(_BriskoConfig::database());
    return query.exec(sql) && query.next() ? query.value(0).toInt() : -1;
}

// Amounts are in cents. The note rows add up to 50000 + 15000 = 65000, and the coin rows fill
// boxes 1 to 3 in their order: 2300 in coins of 100, 700 in coins of 50, 90 in coins of 10.
void tst_QReserveMainWindow::fill(QReserveMainWindow &panel)
{
    panel.reciveMessage("90|STATUS|N,10000,50000|N,5000,15000|C,100,2300|C,50,700|C,10,90\n");
}

// Presses one button for each character: '.' is the point, 'd' deletes, 'z' is the 00 key.
// Anything else must be a digit, because it is looked up by button name and the result is used
// without a null check.
void tst_QReserveMainWindow::type(QReserveMainWindow &panel, const QString &keys)
{
    for (QChar key : keys) {
        if (key == '.')
            panel.ui->btn_register_dot->click();
        else if (key == 'd')
            panel.ui->btn_register_del->click();
        else if (key == 'z')
            panel.ui->btn_register_num00->click();
        else
            panel.findChild<QPushButton *>(QString("btn_register_num") + key)->click();
    }
}

// Formats as the default locale does at the time of the call, so 65000 becomes 650.00 with the
// currency sign.
static QString money(qint64 cents)
{
    return QLocale().toCurrencyString(cents / 100.0);
}

void tst_QReserveMainWindow::statusFillsLabels()
{
    QReserveMainWindow panel;
    QCOMPARE(panel.ui->label_unit->text(), QString("Unit(%1)").arg(QLocale().currencySymbol(QLocale::CurrencyDisplayName)));
    QVERIFY(panel.ui->label_coin_100->text().isEmpty());
    fill(panel);
    QCOMPARE(panel.ui->label_note->text(), QString("note acceptors"));
    QCOMPARE(panel.ui->label_note_value->text(), money(65000));
    // Checks the digits as a literal too, since the comparison above would still hold if the label
    // and money() were wrong in the same way.
    QVERIFY(panel.ui->label_note_value->text().contains("650.00"));
    QCOMPARE(panel.ui->label_coin_100->text(), QString("Coins (%1)").arg(money(100)));
    QCOMPARE(panel.ui->label_coin_100_value->text(), money(2300));
    QCOMPARE(panel.ui->label_coin_50_value->text(), money(700));
    QCOMPARE(panel.ui->label_coin_10->text(), QString("Coins (%1)").arg(money(10)));
    QCOMPARE(panel.ui->label_coin_10_value->text(), money(90));
    QCOMPARE(panel.ui->btn_selection_coin_item2->text(), panel.ui->label_coin_50->text());
    // The button also carries its box as plain numbers: the amount held in windowIconText and the
    // coin value in windowTitle.
    QCOMPARE(panel.ui->btn_selection_coin_item2->windowIconText(), QString("700"));
    QCOMPARE(panel.ui->btn_selection_coin_item2->windowTitle(), QString("50"));
    QVERIFY(panel.ui->btn_selection_coin_item3->isEnabled());
}

void tst_QReserveMainWindow::twoCoinRowsLeaveBoxThree()
{
    QReserveMainWindow panel;
    panel.reciveMessage("90|STATUS|N,500,0|C,100,300|C,50,0|C,10");
    QCOMPARE(panel.ui->label_coin_10_value->text(), money(0)); // a short row reads 0
    // A new panel is needed because the first one has already had a row for box 3.
    QReserveMainWindow fresh;
    fresh.reciveMessage("90|STATUS|C,100,300|C,50,0");
    QVERIFY(fresh.ui->label_coin_10->text().isEmpty());
    QVERIFY(!fresh.ui->btn_selection_coin_item3->isEnabled());
    QVERIFY(fresh.ui->btn_selection_coin_item1->isEnabled());
    // Once all three boxes are known, a reply with two coin rows updates boxes 1 and 2 and leaves
    // the third at its 90.
    fill(fresh);
    fresh.reciveMessage("90|STATUS|C,100,100|C,50,50");
    QCOMPARE(fresh.ui->label_coin_10_value->text(), money(90));
    QCOMPARE(fresh.ui->label_coin_100_value->text(), money(100));
}

void tst_QReserveMainWindow::otherRepliesChangeNothing()
{
    QReserveMainWindow panel;
    fill(panel);
    const QString before = panel.ui->label_note_value->text();
    // In turn: a STATUS with no rows, an error text, the answer to another command, an empty
    // reply, and one without a second field.
    for (const char *reply : {"90|STATUS", "1|COMMAND is invalid!", "90|PUT_COIN|100|500", "", "90"})
        panel.reciveMessage(reply);
    QCOMPARE(panel.ui->label_note_value->text(), before);
    QCOMPARE(panel.ui->label_coin_100_value->text(), money(2300));
}

void tst_QReserveMainWindow::keypad_data()
{
    QTest::addColumn<QString>("keys");
    QTest::addColumn<QString>("field");
    QTest::newRow("two decimals, then refused") << "12.345" << "12.34";
    // The 00 key is accepted while one decimal stands and adds both zeros, giving three decimals;
    // a single digit is refused once there are two, as the row above shows.
    QTest::newRow("00 after one decimal") << "12.3z" << "12.300";
    QTest::newRow("second point refused") << "1.2." << "1.2";
    QTest::newRow("leading point") << ".5" << ".5";
    QTest::newRow("delete") << "123d" << "12";
    QTest::newRow("eleven characters at most") << "123456789012345" << "12345678901";
}

void tst_QReserveMainWindow::keypad()
{
    QFETCH(QString, keys);
    QFETCH(QString, field);
    QReserveMainWindow panel;
    fill(panel);
    // The keys count only on page 2, where the amount is entered. They are tried on page 0 and
    // again on page 1, where the box is chosen, and must leave the field empty both times.
    type(panel, "12"); // page 0: the keypad does nothing
    QVERIFY(panel.ui->lineEdit_amount->text().isEmpty());
    panel.ui->btn_register_coin_in->click();
    type(panel, "12");
    QVERIFY(panel.ui->lineEdit_amount->text().isEmpty());
    panel.ui->btn_selection_coin_item1->click();
    QCOMPARE(panel.ui->top_stackedWidget->currentIndex(), 2);
    type(panel, keys);
    QCOMPARE(panel.ui->lineEdit_amount->text(), field);
}

void tst_QReserveMainWindow::confirmRule()
{
    QReserveMainWindow panel;
    panel.ui->btn_register_coin_in->click();
    panel.ui->btn_selection_coin_item1->click(); // an empty box cannot be chosen
    QCOMPARE(panel.ui->top_stackedWidget->currentIndex(), 1);
    fill(panel);
    panel.ui->btn_selection_coin_item1->click();
    QVERIFY(!panel.ui->btn_confirm_coin_operate->isEnabled());
    // The keys add up in the field: "." and ".0" are no amount above zero, so confirm stays off;
    // ".05" turns it on.
    type(panel, ".");
    QVERIFY(!panel.ui->btn_confirm_coin_operate->isEnabled());
    type(panel, "0");
    QVERIFY(!panel.ui->btn_confirm_coin_operate->isEnabled());
    type(panel, "5");
    QVERIFY(panel.ui->btn_confirm_coin_operate->isEnabled());
    panel.ui->btn_register_cancel->click();
    QCOMPARE(panel.ui->top_stackedWidget->currentIndex(), 0);
    QVERIFY(panel.ui->lineEdit_amount->text().isEmpty());
}

void tst_QReserveMainWindow::commands_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<int>("box");
    QTest::addColumn<QString>("keys");
    QTest::addColumn<QString>("command");
    QTest::newRow("put coins") << "in" << 1 << "50" << "-2:90|PUT_COIN|100|5000";
    // 50 typed is 5000 cents, but box 1 holds 2300 after fill(), so the command asks for 2300.
    QTest::newRow("take capped at the box") << "out" << 1 << "50" << "-2:90|TAKE_COIN|100|2300";
    QTest::newRow("take 12.5") << "out" << 1 << "12.5" << "-2:90|TAKE_COIN|100|1250";
    // In floating point 0.29 * 100 comes out just under 29, so cutting off the fraction would send
    // 28.
    QTest::newRow("0.29 exactly") << "in" << 2 << "0.29" << "-2:90|PUT_COIN|50|29";
    QTest::newRow("clear a box") << "clear" << 3 << "" << "-2:90|CLEAR_COIN|10";
}

void tst_QReserveMainWindow::commands()
{
    QFETCH(QString, mode);
    QFETCH(int, box);
    QFETCH(QString, keys);
    QFETCH(QString, command);
    QReserveMainWindow panel;
    fill(panel);
    if (mode == "in")
        panel.ui->btn_register_coin_in->click();
    else if (mode == "out")
        panel.ui->btn_register_coin_out->click();
    else
        panel.ui->btn_register_coin_clear->click();
    panel.findChild<QPushButton *>(QString("btn_selection_coin_item%1").arg(box))->click();
    // Clearing needs no amount: choosing the box leads to page 3 with its own button, while the
    // other two modes go through the keypad.
    if (mode == "clear") {
        QCOMPARE(panel.ui->top_stackedWidget->currentIndex(), 3);
        QCOMPARE(panel.ui->label_coin_clear->text(), QString("%1 coin denomination cleared").arg(money(10)));
        panel.ui->btn_clear_coin_or_note->click();
    } else {
        type(panel, keys);
        panel.ui->btn_confirm_coin_operate->click();
    }
    // Read straight after the click, so the row must already be stored by then. Comparing the
    // whole list also catches a command written twice.
    QCOMPARE(takeCommands(), QStringList{command});
    QCOMPARE(panel.ui->top_stackedWidget->currentIndex(), 0);
    QVERIFY(panel.ui->lineEdit_amount->text().isEmpty());
}

void tst_QReserveMainWindow::noteClearWithoutBox()
{
    QReserveMainWindow panel;
    panel.ui->btn_register_note_clear->click();
    // No box is involved, yet the command keeps its last separator with nothing after it.
    QCOMPARE(takeCommands(), QStringList{"-2:90|CLEAR_NOTE|"});
    QCOMPARE(panel.ui->top_stackedWidget->currentIndex(), 0);
}

void tst_QReserveMainWindow::showHide_data()
{
    QTest::addColumn<bool>("shownBefore");
    QTest::addColumn<QString>("request");
    QTest::addColumn<bool>("shown");
    QTest::addColumn<bool>("answered");
    QTest::newRow("A and SHOW") << false << "A|SHOW" << true << true;
    QTest::newRow("HIDE") << true << "HIDE" << false << true;
    // With both words in one request SHOW wins, and there is still a single answer.
    QTest::newRow("SHOW and HIDE") << false << "SHOW|HIDE" << true << true;
    // The words are matched by case. A request that is not understood stays in the mailbox and
    // gets no answer.
    QTest::newRow("lower-case show") << false << "91|show" << false << false;
}

void tst_QReserveMainWindow::showHide()
{
    QFETCH(bool, shownBefore);
    QFETCH(QString, request);
    QFETCH(bool, shown);
    QFETCH(bool, answered);
    QReserveMainWindow panel;
    panel.setVisible(shownBefore);
    insertRequest("-1", request);
    panel.reciveShowMessage();
    QCOMPARE(panel.isVisible(), shown);
    QSqlQuery query(_BriskoConfig::database());
    QVERIFY(query.exec("select count(*) from message_recived where source = '-1'") && query.next());
    QCOMPARE(query.value(0).toInt(), answered ? 0 : 1);
    // Joins all answers into one text, so two would read "-1:0,-1:0". With no rows the result is
    // null, which reads as an empty string.
    QVERIFY(query.exec("select group_concat(target || ':' || value) from message_send") && query.next());
    QCOMPARE(query.value(0).toString(), answered ? QString("-1:0") : QString());
}

void tst_QReserveMainWindow::timersOnlyWhileShown()
{
    QReserveMainWindow panel;
    // showTimer has to run while the panel is hidden too, since it looks for the request that
    // brings the panel back.
    QVERIFY(panel.showTimer.isActive());
    QVERIFY(!panel.statusTimer.isActive());
    QVERIFY(!panel.replyTimer.isActive());
    panel.show();
    QVERIFY(panel.statusTimer.isActive());
    QVERIFY(panel.replyTimer.isActive());
    panel.ui->btn_hide->click();
    QVERIFY(!panel.isVisible());
    QVERIFY(!panel.statusTimer.isActive());
    QVERIFY(!panel.replyTimer.isActive());
    // A reply poll that runs after hiding must not start its timer again.
    panel.reciveMessageTimer();
    QVERIFY(!panel.replyTimer.isActive());
    QVERIFY(panel.showTimer.isActive());
}

void tst_QReserveMainWindow::roundTripWithController()
{
    CashSim sim(QStringLiteral(CASHSIM), CashSim::defaultConfig(20));
    QVERIFY(sim.isRunning());
    // Comes before the QPaylink is built; resetCashDriver() at the end undoes the choice of driver
    // for this process.
    sim.useInThisProcess();
    QPaylink paylink;
    QReserveMainWindow panel;
    // The controller's machine loop runs inside the event loop until quit: the operator's
    // steps run from a timer inside it.
    int step = 0;
    QElapsedTimer clock;
    clock.start();
    QTimer script;
    script.setInterval(50);
    // Each step waits for what the one before it caused: the panel shown, the stock on its labels,
    // then 5 typed and confirmed, which must come back as 500 cents in box 1. Step 3 means success
    // and step 4 that 60 seconds ran out; both ask the controller to quit.
    connect(&script, &QTimer::timeout, this, [&] {
        if (step == 0 && panel.isVisible()) {
            step = 1;
        } else if (step == 1 && panel.ui->label_coin_100->text() == QString("Coins (%1)").arg(money(100))
                   && panel.ui->label_coin_50_value->text() == money(0)) {
            panel.ui->btn_register_coin_in->click();
            panel.ui->btn_selection_coin_item1->click();
            type(panel, "5");
            panel.ui->btn_confirm_coin_operate->click();
            step = 2;
        } else if (step == 2 && panel.ui->label_coin_100_value->text() == money(500)) {
            step = 3;
            paylink.aboutToQuit();
        } else if (step < 3 && clock.elapsed() > 60000) {
            paylink.aboutToQuit();
            step = 4;
        }
    });
    script.start();
    // The page asks for the panel; it asks for the stock; the controller answers.
    insertRequest("-1", "91|SHOW");
    paylink.start();
    // Runs the event loop that the script and the panel's timers need. Its limit is twice the
    // script's own, so a stuck run normally ends through step 4.
    QTRY_VERIFY_WITH_TIMEOUT(!paylink.isRunning(), 120000);
    QCOMPARE(step, 3);
    QVERIFY(!sim.state().value("enabled").toBool());
    resetCashDriver();
}

// Another program holds the shared file: a show request is carried out only once it could
// be taken out of the mailbox, and then once; a reply to the panel is applied once; the
// panel's own command waits and is written once.
void tst_QReserveMainWindow::heldFileShowsOnce()
{
    QReserveMainWindow panel;
    // From here the show channel is read only by the direct calls below, so each attempt is
    // counted.
    panel.showTimer.stop();
    insertRequest("-1", "91|SHOW");
    QSqlQuery query(_BriskoConfig::database());
    QVERIFY(query.exec("insert into message_send(target, value) values('-2', '90|STATUS|C,100,300')"));
    panel.reciveMessageTimer(); // hidden: the reply is applied all the same
    QCOMPARE(panel.ui->label_coin_100_value->text(), money(300));
    {
        DatabaseHold hold(_BriskoConfig::database().databaseName(), DatabaseHold::Write);
        QVERIFY2(hold.isHeld(), qPrintable(hold.errorString()));
        panel.reciveShowMessage();
        panel.reciveShowMessage();
        QVERIFY(!panel.isVisible());
        // Pressed while the file is held, so the command cannot be stored yet. The wait that
        // follows lets the event loop run with the file still held.
        panel.on_btn_register_note_clear_clicked();
        QTest::qWait(300);
    }
    // The comma makes each try poll the channel first and then look at the panel, until the
    // released file lets the request be taken.
    QTRY_VERIFY((panel.reciveShowMessage(), panel.isVisible()));
    // Showing the panel starts this timer; stopped, it cannot add a stock request to the '-2' rows
    // counted below.
    panel.statusTimer.stop();
    // One more poll after the panel is shown: the request must be gone, so the count of answers
    // stays at 1.
    panel.reciveShowMessage();
    QCOMPARE(count("select count(*) from message_recived where source = '-1'"), 0);
    QCOMPARE(count("select count(*) from message_send where target = '-1' and value = '0'"), 1);
    // The waiting command is stored later, from the event loop, so this has to be retried instead
    // of compared at once.
    QTRY_COMPARE(count("select count(*) from message_recived where source = '-2'"), 1);
    QCOMPARE(takeCommands(), QStringList{"-2:90|CLEAR_NOTE|"});
    QCOMPARE(count("select count(*) from message_send where target = '-2'"), 0);
    panel.hide();
}

QTEST_MAIN(tst_QReserveMainWindow)
#include "tst_qreservemainwindow.moc"
