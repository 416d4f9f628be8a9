/*
 * Polls the cash controller for stock while the window is visible and turns the operator's key
 * presses into command texts. One timer queues a STATUS request each second; another takes the
 * replies from message_send and writes the figures into the labels and the three coin buttons.
 * Those buttons carry face value and stock as text, which chooseBox copies, so a STATUS reply has
 * to arrive before a coin can be chosen. The confirming slots build their command from that copy
 * and the typed amount. A third timer runs from construction on and shows or hides the window on
 * request. Amounts travel as whole cents and become currency text only for display.
 */
#include "qreservemainwindow.h"
#include "ui_qreservemainwindow.h"

#include "cashmoney.h"
#include "mailbox.h"

#include <QDateTime>
#include <QLocale>
#include <QSqlQuery>
#include <QVariant>
#include <QtDebug>

namespace {

// The same id is spelled out in the log text of sendCommand and in the filter of
// reciveMessageTimer; all three have to change together, or replies no longer reach this panel.
const char PanelSource[] = "-2";

// Only logs the text and runs nothing: the database work is done through Mailbox or QSqlQuery
// beside each call. The statement is an argument, not the format, so percent signs in it print as
// they are.
void logStatement(int line, const QString &statement)
{
    qDebug("[%s] %s:%d %s", qPrintable(QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"))),
           "qreservemainwindow.cpp", line, qPrintable(statement));
}

} // namespace

QReserveMainWindow::QReserveMainWindow(QWidget *parent)
    : QMainWindow(parent)
    , ui(new Ui::QReserveMainWindow)
{
    // Has to come first: it creates the widgets used below and connects the on_<object>_<signal>
    // slots by their names, so renaming such a slot or its widget breaks the connection without a
    // compile error.
    ui->setupUi(this);
    // Copies the default locale of this moment; a later QLocale::setDefault does not change how
    // this window writes money.
    currencyLocale = new QLocale;
    setWindowFlags(Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    // Modality takes effect when a window is shown, so it is set here, before the first show().
    setWindowModality(Qt::ApplicationModal);
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_QuitOnClose);
    ui->label_unit->setText(tr("Unit(%1)").arg(currencyLocale->currencySymbol(QLocale::CurrencyDisplayName)));
    statusTimer.setInterval(1000);
    replyTimer.setInterval(1000);
    showTimer.setInterval(500);
    connect(&statusTimer, &QTimer::timeout, this, &QReserveMainWindow::updateCurrentValue);
    connect(&replyTimer, &QTimer::timeout, this, &QReserveMainWindow::reciveMessageTimer);
    connect(&showTimer, &QTimer::timeout, this, &QReserveMainWindow::reciveShowMessage);
    // Started here and not in showEvent, because a SHOW request has to be noticed while the window
    // is still hidden.
    showTimer.start();
}

QReserveMainWindow::~QReserveMainWindow()
{
    // The ui object holds only pointers; the widgets themselves are children of the window and go
    // with it.
    delete ui;
    delete currencyLocale;
}

void QReserveMainWindow::showEvent(QShowEvent *event)
{
    // Starting an active timer would begin its interval again, so a repeated show event leaves a
    // running one alone.
    if (!statusTimer.isActive())
        statusTimer.start();
    if (!replyTimer.isActive())
        replyTimer.start();
    QMainWindow::showEvent(event);
}

void QReserveMainWindow::hideEvent(QHideEvent *event)
{
    statusTimer.stop();
    replyTimer.stop();
    QMainWindow::hideEvent(event);
}

QString QReserveMainWindow::money(qint64 cents) const
{
    // Cents become units only here, for display: 1250 is shown as 12.50 with the locale's currency
    // symbol.
    return currencyLocale->toCurrencyString(double(cents) / 100.0);
}

// Text that yuanToCents rejects counts as 0 cents, which keeps the confirm button disabled.
qint64 QReserveMainWindow::fieldCents(const QString &text)
{
    qint64 cents = 0;
    return CashMoney::yuanToCents(text, &cents) ? cents : 0;
}

// The two flags make three modes: true/false puts coins in, false/false takes them out, false/true
// clears a box. They stay set until the next mode button, and the coin choice and the confirming
// slots read them.
void QReserveMainWindow::setMode(bool coinIn, bool clear)
{
    isCoinIn = coinIn;
    isClear = clear;
    ui->top_stackedWidget->setCurrentIndex(SelectCoin);
}

void QReserveMainWindow::on_btn_register_coin_in_clicked()
{
    setMode(true, false);
}

void QReserveMainWindow::on_btn_register_coin_out_clicked()
{
    setMode(false, false);
}

void QReserveMainWindow::on_btn_register_coin_clear_clicked()
{
    setMode(false, true);
}

// Reads what reciveMessage stored on the button: the stock in windowIconText and the face value in
// windowTitle, both in cents. After the row "C,100,2500" that is a face of 1.00 and a stock of
// 25.00. The copy is a snapshot; later STATUS replies change the button but not the selection.
void QReserveMainWindow::chooseBox(QPushButton *button)
{
    selectedAmount = button->windowIconText();
    selectedValue = button->windowTitle();
    // No STATUS row has filled this button yet, so the page stays and there is nothing to act on.
    if (selectedAmount.isEmpty() || selectedValue.isEmpty())
        return;
    const QString face = money(selectedValue.toLongLong());
    if (isClear) {
        ui->label_coin_clear->setText(tr("%1 coin denomination cleared").arg(face));
        ui->top_stackedWidget->setCurrentIndex(Message);
        return;
    }
    ui->label_coin_in_out->setText(isCoinIn ? tr("Deposited into the coin face value of %1").arg(face)
                                            : tr("Remove the face value of the coin is %1").arg(face));
    ui->top_stackedWidget->setCurrentIndex(InputAmount);
    // Disabled until textChanged sees a usable amount; opening the page with an already empty
    // field emits no such signal.
    ui->btn_confirm_coin_operate->setEnabled(false);
}

void QReserveMainWindow::on_btn_selection_coin_item1_clicked()
{
    chooseBox(ui->btn_selection_coin_item1);
}

void QReserveMainWindow::on_btn_selection_coin_item2_clicked()
{
    chooseBox(ui->btn_selection_coin_item2);
}

void QReserveMainWindow::on_btn_selection_coin_item3_clicked()
{
    chooseBox(ui->btn_selection_coin_item3);
}

void QReserveMainWindow::appendKey(const QString &key)
{
    if (ui->top_stackedWidget->currentIndex() != InputAmount)
        return;
    const QString text = ui->lineEdit_amount->text();
    const int dot = text.indexOf(QLatin1Char('.'));
    // Counts the digits after the point: "12.34" has 5 - 2 - 1 = 2, so further keys are dropped,
    // while "12.3" still takes one.
    if (dot >= 0 && text.size() - dot - 1 >= 2)
        return;
    ui->lineEdit_amount->setText(text + key);
}

void QReserveMainWindow::on_btn_register_num0_clicked() { appendKey(QStringLiteral("0")); }
void QReserveMainWindow::on_btn_register_num1_clicked() { appendKey(QStringLiteral("1")); }
void QReserveMainWindow::on_btn_register_num2_clicked() { appendKey(QStringLiteral("2")); }
void QReserveMainWindow::on_btn_register_num3_clicked() { appendKey(QStringLiteral("3")); }
void QReserveMainWindow::on_btn_register_num4_clicked() { appendKey(QStringLiteral("4")); }
void QReserveMainWindow::on_btn_register_num5_clicked() { appendKey(QStringLiteral("5")); }
void QReserveMainWindow::on_btn_register_num6_clicked() { appendKey(QStringLiteral("6")); }
void QReserveMainWindow::on_btn_register_num7_clicked() { appendKey(QStringLiteral("7")); }
void QReserveMainWindow::on_btn_register_num8_clicked() { appendKey(QStringLiteral("8")); }
void QReserveMainWindow::on_btn_register_num9_clicked() { appendKey(QStringLiteral("9")); }
void QReserveMainWindow::on_btn_register_num00_clicked() { appendKey(QStringLiteral("00")); }

void QReserveMainWindow::on_btn_register_dot_clicked()
{
    // A second point is refused here, since appendKey itself does not look at which key it gets.
    if (!ui->lineEdit_amount->text().contains(QLatin1Char('.')))
        appendKey(QStringLiteral("."));
}

void QReserveMainWindow::on_btn_register_del_clicked()
{
    // chopped() must not be asked for more characters than there are; qMin turns the call into
    // chopped(0) on an empty field.
    if (ui->top_stackedWidget->currentIndex() == InputAmount)
        ui->lineEdit_amount->setText(ui->lineEdit_amount->text().chopped(qMin(1, ui->lineEdit_amount->text().size())));
}

void QReserveMainWindow::cancel()
{
    if (ui->top_stackedWidget->currentIndex() == InputAmount)
        ui->lineEdit_amount->clear();
    ui->top_stackedWidget->setCurrentIndex(CoinsList);
}

void QReserveMainWindow::on_btn_register_cancel_clicked() { cancel(); }
void QReserveMainWindow::on_btn_select_coin_cancel_clicked() { cancel(); }
void QReserveMainWindow::on_btn_select_amount_input_cancel_clicked() { cancel(); }
void QReserveMainWindow::on_btn_select_message_cancel_clicked() { cancel(); }

void QReserveMainWindow::on_lineEdit_amount_textChanged(const QString &text)
{
    const qint64 value = selectedValue.toLongLong();
    // The test for 0 comes before the division, because an empty selection converts to 0. Any
    // positive amount passes: 50 cents against a face of 100 gives 0.5.
    ui->btn_confirm_coin_operate->setEnabled(!text.isEmpty() && value != 0 && double(fieldCents(text)) / double(value) > 0);
}

void QReserveMainWindow::on_btn_confirm_coin_operate_clicked()
{
    qint64 amount = fieldCents(ui->lineEdit_amount->text());
    if (isCoinIn) {
        sendCommand("90|PUT_COIN|" + selectedValue.toUtf8() + '|' + QByteArray::number(amount));
    } else {
        // Limits the request to the stock known when the box was chosen: with 2500 in the box, a
        // typed 3000 is sent as 2500. Deposits have no such limit.
        amount = qMin(amount, selectedAmount.toLongLong());
        sendCommand("90|TAKE_COIN|" + selectedValue.toUtf8() + '|' + QByteArray::number(amount));
    }
    ui->lineEdit_amount->clear();
    ui->top_stackedWidget->setCurrentIndex(CoinsList);
}

void QReserveMainWindow::on_btn_clear_coin_or_note_clicked()
{
    if (isClear)
        sendCommand("90|CLEAR_COIN|" + selectedValue.toUtf8());
    ui->lineEdit_amount->clear();
    ui->top_stackedWidget->setCurrentIndex(CoinsList);
}

void QReserveMainWindow::on_btn_register_note_clear_clicked()
{
    sendCommand("90|CLEAR_NOTE|" + selectedValue.toUtf8());
}

void QReserveMainWindow::on_btn_register_ok_clicked()
{
}

void QReserveMainWindow::on_btn_hide_clicked()
{
    hide();
}

void QReserveMainWindow::updateCurrentValue()
{
    // Stopping and starting again makes the next interval count from the end of this call. The
    // reply is not awaited here; reciveMessageTimer picks it up.
    statusTimer.stop();
    sendCommand("90|STATUS");
    statusTimer.start();
}

void QReserveMainWindow::sendCommand(QByteArray command)
{
    const QString text = QString::fromUtf8(command.trimmed());
    logStatement(__LINE__, QStringLiteral("insert into message_recived(source, value) values('-2', '%1')").arg(text));
    // Written in its turn, whenever the shared database takes it.
    Mailbox::queueRequest(QLatin1String(PanelSource), text);
}

// Replies and requests are taken out of their table (the deletes committed) before they are
// applied: none is applied twice, and what cannot be taken out now waits for the next poll.
void QReserveMainWindow::reciveMessageTimer()
{
    replyTimer.stop();
    QList<Mailbox::Row> rows;
    Mailbox().take(QStringLiteral("message_send"), QStringLiteral("target = '-2'"), &rows, {},
                   [](QSqlDatabase, const Mailbox::Row &row) {
                       logStatement(__LINE__, QStringLiteral("delete from message_send where id=%1").arg(row.id));
                       return true;
                   });
    for (const Mailbox::Row &row : qAsConst(rows)) {
        reciveMessage(row.value);
        qDebug("Send to window: %s", qPrintable(row.value.trimmed()));
    }
    // Applying a reply may come after the window was hidden; restarting then would undo the stop
    // in hideEvent and keep polling.
    if (isVisible())
        replyTimer.start();
}

void QReserveMainWindow::reciveShowMessage()
{
    showTimer.stop();
    const auto request = [](const Mailbox::Row &row) {
        const QStringList fields = row.value.split(QLatin1Char('|'));
        // 1 shows, 2 hides, 0 leaves the row alone. The word may stand in any field but must fill
        // it, and SHOW wins when both are present.
        return fields.contains(QLatin1String("SHOW")) ? 1 : fields.contains(QLatin1String("HIDE")) ? 2 : 0;
    };
    QList<Mailbox::Row> rows;
    // Rows with neither word stay where they are.
    Mailbox().take(QStringLiteral("message_recived"), QStringLiteral("source = '-1'"), &rows,
                   [&request](const Mailbox::Row &row) { return request(row) != 0; },
                   [](QSqlDatabase db, const Mailbox::Row &row) {
                       logStatement(__LINE__, QStringLiteral("delete from message_recived where id=%1").arg(row.id));
                       const QString answer = QStringLiteral("insert into message_send(target,value) values('-1','0');");
                       logStatement(__LINE__, answer);
                       // The answer is written on the connection take hands in, and the result of
                       // the insert is reported back to it.
                       return QSqlQuery(db).exec(answer);
                   });
    // Requests are applied in list order, so after SHOW followed by HIDE the window ends up
    // hidden.
    for (const Mailbox::Row &row : qAsConst(rows)) {
        if (request(row) == 1)
            show();
        else
            hide();
    }
    showTimer.start();
}

// Expects "90|STATUS|" followed by rows of kind, face value and amount, the last two in cents. For
// "90|STATUS|C,100,2500|N,1000,3000|N,2000,4000" the first coin box shows 25.00 and the notes show
// 70.00. Replies to other commands are logged and change nothing.
void QReserveMainWindow::reciveMessage(QString text)
{
    qDebug("Recived: %s", qPrintable(text));
    const QString trimmed = text.trimmed();
    const QStringList fields = trimmed.split(QLatin1Char('|'));
    if (fields.size() < 2 || fields.at(0) != QLatin1String("90")) {
        qDebug("Empty or error protocol: %s", qPrintable(trimmed));
        return;
    }
    if (fields.at(1) != QLatin1String("STATUS") || fields.size() < 3)
        return;
    struct Box { QLabel *name; QLabel *value; QPushButton *item; };
    const Box boxes[] = {{ui->label_coin_100, ui->label_coin_100_value, ui->btn_selection_coin_item1},
                         {ui->label_coin_50, ui->label_coin_50_value, ui->btn_selection_coin_item2},
                         {ui->label_coin_10, ui->label_coin_10_value, ui->btn_selection_coin_item3}};
    qint64 notes = 0;
    int coinRows = 0;
    for (int i = 2; i < fields.size(); ++i) {
        const QStringList row = fields.at(i).split(QLatin1Char(','));
        // value(n) gives an empty string for a missing column, which converts to 0, so a short row
        // does not read out of range.
        const qint64 value = row.value(1).toLongLong();
        const qint64 amount = row.value(2).toLongLong();
        if (row.value(0) == QLatin1String("N")) {
            notes += amount;
        } else if (row.value(0) == QLatin1String("C") && coinRows < 3) {
            const Box &box = boxes[coinRows++];
            const QString name = tr("Coins (%1)").arg(money(value));
            box.name->setText(name);
            box.value->setText(QStringLiteral("%1").arg(money(amount)));
            box.item->setText(name);
            // The button doubles as storage for chooseBox; a child widget shows neither of these
            // two texts.
            box.item->setWindowIconText(QString::number(amount));
            box.item->setWindowTitle(QString::number(value));
        }
    }
    ui->label_note->setText(tr("note acceptors"));
    ui->label_note_value->setText(money(notes));
    // A box without a row in this reply keeps its earlier texts and stays enabled; one that was
    // never filled stays disabled if its text is empty.
    for (const Box &box : boxes)
        box.item->setEnabled(!box.item->text().isEmpty());
}
