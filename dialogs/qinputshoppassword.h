#pragma once

#include <QWidget>

namespace Ui { class QInputShopPassword; }
class QRemoteService;

// The shop-password gate: asks for the shop password and has the LAN server check it.
// Emits ok_button_clicked() once the server accepted the typed password. Internal to the
// library; the command menu runs it.
class QInputShopPassword : public QWidget
{
    Q_OBJECT
public:
    explicit QInputShopPassword(QWidget *parent = nullptr);
    ~QInputShopPassword() override;

    // The typed password, exactly as typed.
    QString password() const;
    // Forgets the typed password.
    void clearPassword();

signals:
    void ok_button_clicked();

public slots:
    // Shows a text in the message row; an empty text hides the row.
    void error(QString text);

private slots:
    void on_bt_dialog_ok_clicked();
    void on_bt_dialog_close_clicked();
    void on_bt_dialog_cancel_clicked();

private:
    Ui::QInputShopPassword *ui;
    QRemoteService *service;
};
