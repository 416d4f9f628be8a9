#pragma once

#include <QScriptValue>
#include <QWidget>

namespace Ui { class QChangePassword; }
class QRemoteService;

// The logged-in employee changes the password of the login account: old password, the new
// one twice. OK is enabled only while the two new entries agree and are not blank.
class QChangePassword : public QWidget
{
    Q_OBJECT
public:
    explicit QChangePassword(QWidget *parent = nullptr);
    ~QChangePassword() override;

public slots:
    void errorMessage(QString text);
    void setUser(QScriptValue user);

private slots:
    void on_bt_dialog_close_clicked();
    void on_bt_dialog_cancel_clicked();
    void on_bt_dialog_ok_clicked();
    void on_edit_old_password_editingFinished();
    void on_edit_new_password_editingFinished();
    void on_edit_confirm_password_editingFinished();
    void on_edit_new_password_textChanged(QString text);
    void on_edit_confirm_password_textChanged(QString text);
    void on_edit_new_password_lostFocus();
    void on_edit_confirm_password_lostFocus();
    void check_equals(QString first, QString second);

protected:
    void changeEvent(QEvent *event) override;
    // Qt 5 line edits have no lostFocus signal: a focus-out runs the two lostFocus slots.
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    Ui::QChangePassword *ui;
    QRemoteService *remote;
    QScriptValue user;
    QString failureReason;   // what the server access told about the last change
};
