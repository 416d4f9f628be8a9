#pragma once

#include "dialogs_export.h"

#include <QWidget>

namespace Ui { class QEquipmentAuthorization; }
class QRemoteService;

// Withdraws this PC's authorization as the shop's cloud-disk device. Closing hides it; its
// parent frees it.
class DIALOGS_EXPORT QEquipmentAuthorization : public QWidget
{
    Q_OBJECT
public:
    explicit QEquipmentAuthorization(QWidget *parent = nullptr);
    ~QEquipmentAuthorization() override;

    void setPassword(QString password);   // the shop password sent with the request

private slots:
    void on_bt_dialog_close_clicked();
    void on_bt_dialog_deauthorize_clicked();

protected:
    void changeEvent(QEvent *event) override;

private:
    Ui::QEquipmentAuthorization *ui;
    QRemoteService *service;
    QString shopPassword;
    QString failureReason;   // what the server access told about the last request
};
