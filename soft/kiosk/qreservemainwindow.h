/*
 * Declares a window whose work is driven by three timers and by slots that Qt connects by name.
 * The mode flags and the selected texts carry the operator's choice from page to page until a
 * confirming slot turns them into a command. Replies come back later through the polling slots, so
 * no command slot waits for a result.
 */
#pragma once

#include <QByteArray>
#include <QMainWindow>
#include <QString>
#include <QTimer>

class QLocale;
class QPushButton;

namespace Ui {
// The form class from the .ui file; it shares its name with the window but lives in its own
// namespace.
class QReserveMainWindow;
}

// The reserve-cash panel of the cash station: stock of the notes and three coin boxes, and
// the operator's coin-in, coin-out and clearing commands. It talks to the cash controller
// only through the mailbox (its id is -2); the cashier page shows and hides it through id -1.
class QReserveMainWindow : public QMainWindow
{
    Q_OBJECT
public:
    explicit QReserveMainWindow(QWidget *parent = nullptr);
    ~QReserveMainWindow() override;

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private slots:
    void on_btn_register_coin_in_clicked();
    void on_btn_register_coin_out_clicked();
    void on_btn_register_coin_clear_clicked();
    void on_btn_selection_coin_item1_clicked();
    void on_btn_selection_coin_item2_clicked();
    void on_btn_selection_coin_item3_clicked();
    void on_btn_register_num0_clicked();
    void on_btn_register_num1_clicked();
    void on_btn_register_num2_clicked();
    void on_btn_register_num3_clicked();
    void on_btn_register_num4_clicked();
    void on_btn_register_num5_clicked();
    void on_btn_register_num6_clicked();
    void on_btn_register_num7_clicked();
    void on_btn_register_num8_clicked();
    void on_btn_register_num9_clicked();
    void on_btn_register_num00_clicked();
    void on_btn_register_dot_clicked();
    void on_btn_register_del_clicked();
    void on_btn_register_cancel_clicked();
    void on_btn_select_coin_cancel_clicked();
    void on_btn_select_amount_input_cancel_clicked();
    void on_btn_select_message_cancel_clicked();
    void on_lineEdit_amount_textChanged(const QString &text);
    void on_btn_confirm_coin_operate_clicked();
    void on_btn_clear_coin_or_note_clicked();
    void on_btn_register_note_clear_clicked();
    void on_btn_register_ok_clicked();
    void on_btn_hide_clicked();
    void updateCurrentValue();
    void reciveMessageTimer();
    void reciveShowMessage();
    void reciveMessage(QString text);
    void sendCommand(QByteArray command);

private:
    friend class tst_QReserveMainWindow;
    // The values are used as indexes of top_stackedWidget, so their order has to match the order
    // of the pages in the form.
    enum Page { CoinsList, SelectCoin, InputAmount, Message };

    void setMode(bool coinIn, bool clear);
    void chooseBox(QPushButton *button);
    void appendKey(const QString &key);
    void cancel();
    QString money(qint64 cents) const;
    static qint64 fieldCents(const QString &text);

    bool isCoinIn = false;
    bool isClear = false;
    // Stock of the chosen box in cents, as text; the upper limit for TAKE_COIN.
    QString selectedAmount;
    // Face value in cents, as text, sent unchanged as a command field.
    QString selectedValue;
    // Sends STATUS; like replyTimer it runs only while the window is visible.
    QTimer statusTimer;
    QTimer replyTimer;
    // Runs while hidden too, otherwise no request could bring the window back.
    QTimer showTimer;
    Ui::QReserveMainWindow *ui = nullptr;
    QLocale *currencyLocale = nullptr;
};
