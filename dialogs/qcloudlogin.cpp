/*
 * Sends a shop code and password to the service and acts on the kind of shop it answers with. One
 * kind passes the credentials on by signal, the other leads to a restart of the server, and with
 * any other value the dialog stays open for another try. The dialog may be deleted during a call,
 * a signal or a message box, so the ok slot watches it through a guarded pointer.
 */
#include "qcloudlogin.h"
#include "ui_qcloudlogin.h"

#include "popup.h"
#include "qmessagedialog.h"
#include "qremoteservice.h"

#include <QPointer>

namespace {
const int kLocalShop = 1;
const int kCloudShop = 2;
}

QCloudLogin::QCloudLogin(QWidget *parent)
    : QWidget(parent)
    , ui(new Ui::QCloudLogin)
{
    ui->setupUi(this);
    service = new QRemoteService(this);
    connect(service, &QRemoteService::error, this, &QCloudLogin::error);
    ui->widget_message->hide();
    Popup::setUp(this);
}

QCloudLogin::~QCloudLogin()
{
    delete ui;
}

void QCloudLogin::setShopCode(QString code)
{
    ui->line_edit_cloud_shop_code->setText(code);
    // An empty code clears the field and makes it editable again.
    ui->line_edit_cloud_shop_code->setReadOnly(!code.isEmpty());
}

void QCloudLogin::error(QString text)
{
    QMessageDialog::information(this, tr("Message"), text);
}

void QCloudLogin::on_bt_dialog_cancel_clicked()
{
    emit canceled();
    close();
}

void QCloudLogin::on_bt_dialog_close_clicked()
{
    emit canceled();
    close();
}

void QCloudLogin::on_bt_dialog_ok_clicked()
{
    const QString password = ui->edit_password->text();
    const QString code = ui->line_edit_cloud_shop_code->text();
    if (password.isEmpty()) {
        error(tr("Please enter your login password!"));
        return;
    }
    if (code.isEmpty()) {
        error(tr("Please enter your shop code!"));
        return;
    }

    QPointer<QCloudLogin> self(this);
    const int kind = service->cloud_shop_login(code, password);
    if (!self)
        return;
    if (kind == kCloudShop) {
        emit cloud_login_finished(code, password);
        if (self)
            close();
    } else if (kind == kLocalShop) {
        QMessageDialog::information(this, tr("Message"),
                                    tr("Successful login, click \"OK\" to restart the service."));
        // The service is a child of this dialog and dies with it, so this check comes before the
        // restart call.
        if (!self)
            return;
        if (!service->restartRemoteService())
            QMessageDialog::information(this, tr("Message"),
                                        tr("Restart the server fails, manually start."));
        // Closes whether or not the restart worked.
        if (self)
            close();
    }
}
