#pragma once

#include "dialogs_export.h"

#include <QWidget>

namespace Ui { class QCommandListWidget; }

// The pop-up menu of the shop-account commands. Its owner places, shows and hides it; the
// menu hides itself at every command. Three commands first ask for the shop password.
class DIALOGS_EXPORT QCommandListWidget : public QWidget
{
    Q_OBJECT
public:
    explicit QCommandListWidget(QWidget *parent = nullptr);
    ~QCommandListWidget() override;

    // Each opens its dialog over the active window with the given shop password and
    // returns at once.
    void changeShopInfo(QString password);
    void cleanData(QString password);
    void equipmentAuthorization(QString password);
    void changeShopPassword(QString password);

private slots:
    void on_cmd_change_info_clicked();
    void on_cmd_clean_data_clicked();
    void on_cmd_revoke_device_right_clicked();
    void on_cmd_change_password_clicked();

private:
    // Hides the menu and runs the gate. False when it was left without an accepted password.
    bool askShopPassword(QString *password);

    Ui::QCommandListWidget *ui;
};
