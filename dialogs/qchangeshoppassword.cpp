/*
 * Takes the old password and a new one entered twice, and sends the change for the account id set
 * beforehand. Typing in either new-password field and leaving it both lead to check_equals(),
 * which sets the check mark, the message and the OK button together. Pressing OK compares the
 * current texts once more before the request goes out. The account id and the shop password are
 * merely stored by their setters, so they must be set before OK is pressed.
 */
#include "qchangeshoppassword.h"
#include "ui_qchangeshoppassword.h"

#include "outsidetext.h"
#include "popup.h"
#include "qmessagedialog.h"
#include "qremoteservice.h"

#include <QEvent>
#include <QPointer>

namespace {
bool entriesAgree(const QString &first, const QString &second)
{
    // Trimming serves the blank test alone and the comparison is exact: "abc" and "abc " differ,
    // while two entries of three spaces are equal but still refused.
    return !first.trimmed().isEmpty() && first == second;
}
}

QChangeShopPassword::QChangeShopPassword(QWidget *parent)
    : QWidget(parent)
    , ui(new Ui::QChangeShopPassword)
{
    ui->setupUi(this);
    ui->bt_dialog_ok->setEnabled(false);
    service = new QRemoteService(this);
    connect(service, &QRemoteService::error, this, &QChangeShopPassword::error);
    error(QString());
    // The two lostFocus methods are called from eventFilter(), which sees the fields' events only
    // through these filters.
    ui->edit_new_password->installEventFilter(this);
    ui->edit_confirm_password->installEventFilter(this);
    Popup::setUp(this);
    setAttribute(Qt::WA_DeleteOnClose, true);
}

QChangeShopPassword::~QChangeShopPassword()
{
    delete ui;
}

void QChangeShopPassword::setPassword(QString password)
{
    shopPassword = password;
}

void QChangeShopPassword::setEntityId(QString id)
{
    entityId = id;
}

void QChangeShopPassword::setShopName(QString name)
{
    shopName = name;
    showShopName();
}

void QChangeShopPassword::setShopCode(QString code)
{
    shopCode = code;
    showShopName();
}

// Both setters call this, so either may come first; with only the name "Shop" set the label reads
// "Shop()". The texts go in with a single arg() call, so a "%1" inside the name is not taken for a
// place marker.
void QChangeShopPassword::showShopName()
{
    // The name and code come from a server.
    OutsideText::showIn(ui->label_shop_name, QStringLiteral("%1(%2)").arg(shopName, shopCode), 2);
}

void QChangeShopPassword::error(QString text)
{
    Popup::showMessage(ui->widget_message, ui->label_message, text);
}

void QChangeShopPassword::on_bt_dialog_close_clicked()
{
    close();
}

void QChangeShopPassword::on_bt_dialog_cancel_clicked()
{
    close();
}

void QChangeShopPassword::check_equals(QString first, QString second)
{
    // With one field empty the mark, message and button stay as they are, so no mismatch is
    // reported before the second entry is begun.
    if (first.isEmpty() || second.isEmpty())
        return;
    const bool agree = entriesAgree(first, second);
    if (agree) {
        ui->label_confirm_ok->setStyleSheet(QStringLiteral("image: url(:/images/confirm_ok.png);"));
        // Empties the row whatever it held, so an earlier error of the service disappears here
        // too.
        error(QString());
    } else {
        ui->label_confirm_ok->setStyleSheet(QString());
        error(tr("Enter two passwords do not match!"));
    }
    ui->bt_dialog_ok->setEnabled(agree);
}

void QChangeShopPassword::on_edit_new_password_textChanged(QString text)
{
    check_equals(text, ui->edit_confirm_password->text());
}

void QChangeShopPassword::on_edit_confirm_password_textChanged(QString text)
{
    // The fields are passed in the opposite order here, which makes no difference as the check is
    // symmetric.
    check_equals(text, ui->edit_new_password->text());
}

void QChangeShopPassword::on_edit_new_password_lostFocus()
{
    check_equals(ui->edit_new_password->text(), ui->edit_confirm_password->text());
}

void QChangeShopPassword::on_edit_confirm_password_lostFocus()
{
    on_edit_new_password_lostFocus();
}

void QChangeShopPassword::on_edit_old_password_editingFinished()
{
    if (ui->edit_old_password->text().isEmpty())
        error(tr("Please input old password!"));
}

void QChangeShopPassword::on_edit_new_password_editingFinished()
{
    if (ui->edit_new_password->text().isEmpty())
        error(tr("Please input new password!"));
}

void QChangeShopPassword::on_edit_confirm_password_editingFinished()
{
    if (ui->edit_confirm_password->text().isEmpty())
        error(tr("Please input new password again!"));
}

void QChangeShopPassword::on_bt_dialog_ok_clicked()
{
    const QString newPassword = ui->edit_new_password->text();
    // A field may have been cleared after the entries agreed: never send such a change.
    if (!entriesAgree(newPassword, ui->edit_confirm_password->text())) {
        ui->label_confirm_ok->setStyleSheet(QString());
        error(tr("Enter two passwords do not match!"));
        ui->bt_dialog_ok->setEnabled(false);
        return;
    }

    // Blocks a second press during the request, and clears the row so that a message shown
    // afterwards belongs to this attempt.
    ui->bt_dialog_ok->setEnabled(false);
    error(QString());
    // A failure opens no box here: the dialog stays open with its entries, and OK is enabled again
    // for another try.
    if (service->change_entity_password(entityId, ui->edit_old_password->text(), newPassword,
                                        shopPassword)) {
        // The box runs a nested event loop in which the dialog may be deleted. The pointer is then
        // null, and no member may be touched.
        QPointer<QChangeShopPassword> self(this);
        QMessageDialog::information(this, tr("Message"), tr("Change password success."));
        if (!self)
            return;
        close();
    }
    // Success comes through here as well: close() leaves the deletion to the event loop, so ui is
    // still valid.
    ui->bt_dialog_ok->setEnabled(true);
}

void QChangeShopPassword::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // Texts set from the form do not follow a change of translator by themselves.
    if (event->type() == QEvent::LanguageChange)
        ui->retranslateUi(this);
}

bool QChangeShopPassword::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::FocusOut) {
        if (watched == ui->edit_new_password)
            on_edit_new_password_lostFocus();
        else if (watched == ui->edit_confirm_password)
            on_edit_confirm_password_lostFocus();
    }
    // The event is passed on after the check, so the field still handles its own loss of focus.
    return QWidget::eventFilter(watched, event);
}
