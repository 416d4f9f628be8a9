#pragma once

#include "dialogs_export.h"

#include <QWidget>

namespace Ui { class QCloudLogin; }
class QRemoteService;

// Logs the shop in to the maker's cloud. A cloud shop (kind 2) hands the credentials back
// through cloud_login_finished(); a kind-1 shop has the local server restarted. Closing
// hides the dialog; its opener owns it.
class DIALOGS_EXPORT QCloudLogin : public QWidget
{
    Q_OBJECT
public:
    explicit QCloudLogin(QWidget *parent = nullptr);
    ~QCloudLogin() override;

    // A non-empty code cannot be edited.
    void setShopCode(QString code);

signals:
    void cloud_login_finished(QString code, QString password);
    void canceled();

private slots:
    void on_bt_dialog_cancel_clicked();
    void on_bt_dialog_ok_clicked();
    void on_bt_dialog_close_clicked();
    void error(QString text);

private:
    QRemoteService *service;
    Ui::QCloudLogin *ui;
};
