#pragma once

#include "dialogs_export.h"

#include <QWidget>

namespace Ui { class QChangeShopPassword; }
class QRemoteService;

// Changes the password of the shop's account: the old password and the new one twice,
// checked for agreement as the user types. Deletes itself when closed.
class DIALOGS_EXPORT QChangeShopPassword : public QWidget
{
    Q_OBJECT
public:
    explicit QChangeShopPassword(QWidget *parent = nullptr);
    ~QChangeShopPassword() override;

    void setPassword(QString password);     // the shop password sent with the change
    void setEntityId(QString entityId);     // the account whose password changes
    void setShopName(QString name);
    void setShopCode(QString code);

public slots:
    void error(QString text);

private slots:
    void on_bt_dialog_close_clicked();
    void on_bt_dialog_cancel_clicked();
    void on_bt_dialog_ok_clicked();
    void on_edit_confirm_password_textChanged(QString text);
    // Enables OK exactly when both new entries are filled and agree.
    void check_equals(QString first, QString second);
    void on_edit_new_password_textChanged(QString text);
    void on_edit_old_password_editingFinished();
    void on_edit_new_password_editingFinished();
    void on_edit_confirm_password_editingFinished();

protected:
    void changeEvent(QEvent *event) override;
    // The new-password fields re-run the agreement check when they lose the focus.
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void on_edit_new_password_lostFocus();
    void on_edit_confirm_password_lostFocus();
    void showShopName();

    Ui::QChangeShopPassword *ui;
    QRemoteService *service;
    QString shopPassword;
    QString entityId;
    QString shopName;
    QString shopCode;
};
