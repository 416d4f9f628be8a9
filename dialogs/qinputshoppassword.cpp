/*
 * Takes the shop password from the user and emits ok_button_clicked() once the service has
 * accepted it. Acceptance does not close the widget: the listener reads password(), then clears
 * and hides the gate itself. Close and cancel just close it, which QCommandListWidget takes as
 * cancelled.
 */
#include "qinputshoppassword.h"
#include "ui_qinputshoppassword.h"

#include "outsidetext.h"
#include "popup.h"
#include "qmessagedialog.h"
#include "qremoteservice.h"

#include <QScriptEngine>

QInputShopPassword::QInputShopPassword(QWidget *parent)
    : QWidget(parent)
    , ui(new Ui::QInputShopPassword)
{
    ui->setupUi(this);
    service = new QRemoteService(this);
    connect(service, &QRemoteService::error, this, &QInputShopPassword::error);
    // Hides the message row before getShop() runs; placed later, it would wipe an error text from
    // that call.
    error(QString());

    // The script value belongs to this engine, so the code is copied into a string while the
    // engine still lives.
    QScriptEngine engine;
    QScriptValue shop = engine.newObject();
    if (service->getShop(&shop))
        OutsideText::showIn(ui->label_cloud_shop_code, shop.property(QStringLiteral("code")).toString(), 2);

    Popup::setUp(this);
}

QInputShopPassword::~QInputShopPassword()
{
    delete ui;
}

QString QInputShopPassword::password() const
{
    return ui->edit_password->text();
}

void QInputShopPassword::clearPassword()
{
    ui->edit_password->clear();
}

void QInputShopPassword::error(QString text)
{
    Popup::showMessage(ui->widget_message, ui->label_message, text);
}

void QInputShopPassword::on_bt_dialog_ok_clicked()
{
    const QString typed = ui->edit_password->text();
    if (typed.isEmpty()) {
        QMessageDialog::information(this, tr("Message"), tr("Please inout shop password!"));
        return;
    }
    if (service->checkShopPassword(typed))
        emit ok_button_clicked();
}

void QInputShopPassword::on_bt_dialog_close_clicked()
{
    close();
}

void QInputShopPassword::on_bt_dialog_cancel_clicked()
{
    close();
}
