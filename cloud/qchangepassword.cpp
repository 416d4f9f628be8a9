/*
 * Compares the two new entries while they are typed and sends the change through QRemoteService
 * when OK is pressed. Typing in either new entry, or leaving it, ends in check_equals, which sets
 * the confirm mark, the message row and the OK button together. The editingFinished slots only put
 * a prompt into that same row and leave the button as it is. The reason for a refused change takes
 * another way: the error signal stores it and the failure box shows it.
 */
#include "qchangepassword.h"
#include "ui_qchangepassword.h"

#include "outsidetext.h"
#include "qmessagedialog.h"
#include "qremoteservice.h"

#include <QEvent>
#include <QPointer>

QChangePassword::QChangePassword(QWidget *parent)
    : QWidget(parent)
    , ui(new Ui::QChangePassword)
{
    ui->setupUi(this);
    ui->bt_dialog_ok->setEnabled(false);
    ui->label_confirm_ok->setEnabled(false);
    ui->label_employee_name->setText(user.property(QStringLiteral("username")).toString());
    remote = new QRemoteService(this);
    // The reason goes into the failure box; the message row is for the entries.
    connect(remote, &QRemoteService::error, this, [this](const QString &text) { failureReason = text; });
    // An empty text hides the message row until there is something to tell.
    errorMessage(QString());
    setAttribute(Qt::WA_TranslucentBackground, true);
    ui->edit_new_password->installEventFilter(this);
    ui->edit_confirm_password->installEventFilter(this);
}

QChangePassword::~QChangePassword()
{
    delete ui;
}

void QChangePassword::errorMessage(QString text)
{
    OutsideText::showIn(ui->label_message, text, 3);
    ui->widget_message->setVisible(!text.isEmpty());
}

void QChangePassword::setUser(QScriptValue value)
{
    user = value;
}

void QChangePassword::on_bt_dialog_close_clicked()
{
    close();
}

void QChangePassword::on_bt_dialog_cancel_clicked()
{
    close();
}

void QChangePassword::on_bt_dialog_ok_clicked()
{
    // A reason kept from an earlier try would otherwise turn up in the box for this one.
    failureReason.clear();
    const bool ok = remote->change_password(ui->edit_old_password->text(), ui->edit_new_password->text());
    // The dialog can be destroyed while the box is open; the pointer is then null and close() is
    // skipped.
    QPointer<QChangePassword> self(this);
    if (ok) {
        QMessageDialog::information(nullptr, tr("Message"), tr("Change password success."));
        if (self)
            close();
    } else {
        QString text = tr("Change password failure.");
        if (!failureReason.isEmpty())
            text += QLatin1Char('\n') + OutsideText::shown(failureReason);
        QMessageDialog::information(nullptr, tr("Error"), text);
    }
}

void QChangePassword::on_edit_old_password_editingFinished()
{
    if (ui->edit_old_password->text().isEmpty())
        errorMessage(tr("Please input old password!"));
}

void QChangePassword::on_edit_new_password_editingFinished()
{
    if (ui->edit_new_password->text().isEmpty())
        errorMessage(tr("Please input new password!"));
}

void QChangePassword::on_edit_confirm_password_editingFinished()
{
    if (ui->edit_confirm_password->text().isEmpty())
        errorMessage(tr("Please input new password again!"));
}

void QChangePassword::on_edit_new_password_textChanged(QString text)
{
    check_equals(ui->edit_confirm_password->text(), text);
}

void QChangePassword::on_edit_confirm_password_textChanged(QString text)
{
    check_equals(ui->edit_new_password->text(), text);
}

void QChangePassword::on_edit_new_password_lostFocus()
{
    check_equals(ui->edit_new_password->text(), ui->edit_confirm_password->text());
}

void QChangePassword::on_edit_confirm_password_lostFocus()
{
    check_equals(ui->edit_new_password->text(), ui->edit_confirm_password->text());
}

void QChangePassword::check_equals(QString first, QString second)
{
    // Blanks are trimmed only for the empty test, not for the comparison: three spaces typed twice
    // are refused, and "abc" followed by a space does not match "abc".
    const bool ok = !first.trimmed().isEmpty() && first == second;
    if (ok) {
        ui->label_confirm_ok->setStyleSheet(QStringLiteral("image: url(:/images/confirm_ok.png);"));
        errorMessage(QString());
    } else {
        ui->label_confirm_ok->setStyleSheet(QString());
        errorMessage(tr("Enter two passwords do not match!"));
    }
    ui->bt_dialog_ok->setEnabled(ok);
}

void QChangePassword::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange)
        ui->retranslateUi(this);
}

bool QChangePassword::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::FocusOut) {
        // The filter runs before the line edit handles the event, so check_equals reports first;
        // the editingFinished that follows can then replace its text with the prompt for an empty
        // entry.
        if (watched == ui->edit_new_password)
            on_edit_new_password_lostFocus();
        else if (watched == ui->edit_confirm_password)
            on_edit_confirm_password_lostFocus();
    }
    return QWidget::eventFilter(watched, event);
}
