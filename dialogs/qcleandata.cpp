/*
 * Asks the server to delete the business data between two dates chosen in the form, using a shop
 * password that must be set before the clean button is clicked. setupUi() connects the on_...
 * slots by name, so they already run while the constructor fills in the dates. A reason that
 * arrives through the service's error signal waits in failureReason until the failure box is
 * built.
 */
#include "qcleandata.h"
#include "qcleandata_p.h"
#include "ui_qcleandata.h"

#include "popup.h"
#include "qmessagedialog.h"
#include "qremoteservice.h"

#include <QDateTime>
#include <QEvent>
#include <QPointer>

QPair<QDate, QDate> Internal::cleanDataDefaultRange(const QDate &today)
{
    int month = today.month() - 2;
    int year = today.year();
    // January and February fall into the year before: January 2024 gives 1 - 2 = -1, then 11 and
    // 2023, so 1 to 30 November 2023. March gives 1 and keeps its year.
    if (month < 1) {
        month += 12;
        year -= 1;
    }
    const QDate first(year, month, 1);
    return {first, QDate(year, month, first.daysInMonth())};
}

QCleanData::QCleanData(QWidget *parent)
    : QWidget(parent)
    , ui(new Ui::QCleanData)
{
    ui->setupUi(this);

    const QDateTime now = QDateTime::currentDateTime();
    const QPair<QDate, QDate> range = Internal::cleanDataDefaultRange(now.date());
    ui->dateTimeEdit_from->setDate(range.first);
    // Runs on_dateTimeEdit_to_dateChanged, which limits the from date for the moment.
    ui->dateTimeEdit_to->setDate(range.second);
    ui->dateTimeEdit_to->setMaximumDateTime(now);
    // Replaces the limit set through the to date's slot. Both default dates lie in the past, so
    // neither bound moves them.
    ui->dateTimeEdit_from->setMaximumDateTime(now);

    service = new QRemoteService(this);
    // The reason goes into the failure box, not into a row of its own.
    connect(service, &QRemoteService::error, this, [this](const QString &text) { failureReason = text; });
    Popup::setUp(this);
    setAttribute(Qt::WA_DeleteOnClose, true);
}

QCleanData::~QCleanData()
{
    delete ui;
}

void QCleanData::setPassword(QString password)
{
    shopPassword = password;
}

void QCleanData::on_bt_dialog_close_clicked()
{
    close();
}

void QCleanData::on_dateTimeEdit_to_dateChanged(const QDate &date)
{
    ui->dateTimeEdit_from->setMaximumDate(date);
}

void QCleanData::on_bt_dialog_clean_clicked()
{
    const QString from = ui->dateTimeEdit_from->date().toString(Qt::ISODate);
    const QString to = ui->dateTimeEdit_to->date().toString(Qt::ISODate);
    failureReason.clear();
    if (service->clean_data(from, to, shopPassword)) {
        // Turns null if the dialog is deleted while the message is up; close() would then run on a
        // freed object.
        QPointer<QCleanData> self(this);
        QMessageDialog::information(this, tr("Message"), tr("Clean data success."));
        if (self)
            close();
    } else {
        QMessageDialog::information(this, tr("Error"), Popup::failureText(tr("Clean data failure."), failureReason));
    }
}

void QCleanData::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange)
        ui->retranslateUi(this);
}
