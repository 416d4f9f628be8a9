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
    if (service->cancel_equipment_authorization(shopPassword)) {
        QPointer<QEquipmentAuthorization> self(this);
        QMessageDialog::information(this, tr("Message"),
                                    tr("Cancel equipment authorization success."));
        if (self)
            close();
    } else {
        QMessageDialog::information(this, tr("Message"),
                                    tr("Cancel equipment authorization failure."));
    }
}

void QEquipmentAuthorization::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange)
        ui->retranslateUi(this);
}
