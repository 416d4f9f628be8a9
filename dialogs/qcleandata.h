#pragma once

#include "dialogs_export.h"

#include <QWidget>

namespace Ui { class QCleanData; }
class QDate;
class QRemoteService;

// Has the server delete the shop's business data of a date range. Starts with the month two
// months back; no date after today can be chosen. Deletes itself when closed.
class DIALOGS_EXPORT QCleanData : public QWidget
{
    Q_OBJECT
public:
    explicit QCleanData(QWidget *parent = nullptr);
    ~QCleanData() override;

    void setPassword(QString password);   // the shop password sent with the request

private slots:
    void on_bt_dialog_close_clicked();
    void on_dateTimeEdit_to_dateChanged(const QDate &date);
    void on_bt_dialog_clean_clicked();

protected:
    void changeEvent(QEvent *event) override;

private:
    Ui::QCleanData *ui;
    QRemoteService *service;
    QString shopPassword;
    QString failureReason;   // what the server access told about the last request
};
