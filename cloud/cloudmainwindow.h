#pragma once

#include <QMainWindow>
#include <QPoint>
#include <QScriptEngine>
#include <QScriptValue>
#include <QString>
#include <QTranslator>

#include <memory>

namespace Ui { class CloudMainWindow; }

class QBriskoShell;
class QPrintThread;
class QRemoteService;
class ServerBackoff;
class QTimer;

// The cloud-disk client's one window: the login panel, then the shop's cloud page with its
// application tiles. Frameless; dragged by its top 90 pixels.
class CloudMainWindow : public QMainWindow
{
    Q_OBJECT
public:
    explicit CloudMainWindow(QWidget *parent = nullptr);
    ~CloudMainWindow() override;

    // The shop name as it fits into the label's width: whole, or cut with "..." at the end.
    static QString fitText(const QFontMetrics &metrics, const QString &name, int width);
    // Shows the dialog and waits until it hides or dies (not at all when it closed at once).
    static void execDialog(QWidget *dialog);
    // Puts the addresses of an ini list (group = label name; url, placeholder) into the labels.
    void fillLinkLabels(const QString &listPath);

public slots:
    void languageChanged(QString lang);
    void errorMessage(QString text);
    void login(bool ok);
    void frame_login_content_show();
    void logout();
    void updateSessionTimeout();
    void updateCloudStatus();

private slots:
    void on_edit_shop_name_returnPressed();
    void on_edit_user_name_returnPressed();
    void on_edit_password_returnPressed();
    void on_edit_shop_name_editingFinished();
    void on_edit_user_name_editingFinished();
    void on_edit_password_editingFinished();
    void on_bt_login_clicked();
    void on_bt_logout_clicked();
    void on_bt_system_close_clicked();
    void on_bt_system_min_clicked();
    void on_bt_more_info_clicked();
    void on_cmd_revoke_device_right_clicked();
    void on_cmd_clean_data_clicked();
    void on_bt_settings_clicked();
    void on_bt_change_password_clicked();
    void on_bt_application_1_clicked();
    void on_bt_application_3_clicked();
    void on_bt_application_4_clicked();
    void on_bt_application_5_clicked();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void checkShop();
    void checkUser();
    void checkPassword();
    void openApplication(const QString &pattern, const QString &key, const QString &title, bool buttons);

    Ui::CloudMainWindow *ui;
    bool dragging = false;
    QPoint dragOffset;
    QTranslator qtTranslator;
    QTranslator appTranslator;
    QString shopCode;
    QString entityId;
    QString shopName;
    QScriptEngine engine;
    QScriptValue user;
    QScriptValue shop;
    QRemoteService *remote = nullptr;
    QTimer *statusTimer = nullptr;
    QTimer *sessionTimer = nullptr;
    int sessionFailures = 0;
    QPrintThread *printThread = nullptr;
    QBriskoShell *shell = nullptr;

    // A login is under way: its own clearing and focus move run no field check.
    bool loggingIn = false;
    // The editingFinished that follows the Return which started a login is no field check.
    bool returnStartedLogin = false;
    // The timer slots wait for replies with events running: a slot never runs inside itself.
    bool statusRunning = false;
    bool sessionRunning = false;
    // Paces the timer slots' requests to a server that stops answering them in time.
    std::unique_ptr<ServerBackoff> backoff;
};
