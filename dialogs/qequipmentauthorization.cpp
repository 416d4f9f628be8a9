/*
 * Has the service withdraw the device authorization, with the shop password that setPassword()
 * stored beforehand. A reason for failure reaches failureReason through the error signal and is
 * joined to the failure text, and the dialog stays open so that the request can be sent again.
 * Success shows a message and then closes the dialog.
 */
#include "qequipmentauthorization.h"
#include "ui_qequipmentauthorization.h"

#include "popup.h"
#include "qmessagedialog.h"
#include "qremoteservice.h"

#include <QEvent>
#include <QPointer>

QEquipmentAuthorization::QEquipmentAuthorization(QWidget *parent)
    : QWidget(parent)
    , ui(new Ui::QEquipmentAuthorization)
{
    ui->setupUi(this);
    service = new QRemoteService(this);
    // The reason goes into the failure box, not into a row of its own.
    connect(service, &QRemoteService::error, this, [this](const QString &text) { failureReason = text; });
    Popup::setUp(this);
}

QEquipmentAuthorization::~QEquipmentAuthorization()
{
    delete ui;
}

void QEquipmentAuthorization::setPassword(QString password)
{
    shopPassword = password;
}

void QEquipmentAuthorization::on_bt_dialog_close_clicked()
{
    close();
}

void QEquipmentAuthorization::on_bt_dialog_deauthorize_clicked()
{
    // Without this, a failure that brings no reason of its own would show the one from an earlier
    // try.
    failureReason.clear();
    if (service->cancel_equipment_authorization(shopPassword)) {
        // The dialog can be deleted while the message is up, so it is closed only if it still
        // exists.
        QPointer<QEquipmentAuthorization> self(this);
        QMessageDialog::information(this, tr("Message"),
                                    tr("Cancel equipment authorization success."));
        if (self)
            close();
    } else {
        QMessageDialog::information(
            this, tr("Message"), Popup::failureText(tr("Cancel equipment authorization failure."), failureReason));
    }
}

void QEquipmentAuthorization::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange)
        ui->retranslateUi(this);
}
