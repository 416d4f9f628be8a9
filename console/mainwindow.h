#pragma once

#include "qbriskoshell.h"

#include <QMainWindow>
#include <QPoint>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <memory>

namespace Ui {
class MainWindow;
}

class QCommandListWidget;
class QInstallService;
class QLabeledImageButton;
class QLocalService;
class QMultiServer;
class QNetworkDisk;
class QNetworkServer;
class QPrintThread;
class QRemoteService;
class ServerBackoff;
class QScriptEngine;
class QSettings;
class QStatus;
class QTimer;
class QUnknownServer;

// The console's window: navigation strip, the pages of applications, network disk, settings
// and movies, the server column and the system buttons. Frameless; dragged by its top bar.
class MainWindow : public QMainWindow
{
    Q_OBJECT
public:
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

    // The version label's text: the application version, else "v" and the product version
    // of the file, else empty.
    QString fileVersion(const QString &filePath);
    QLabeledImageButton *addNavButton(QWidget *parent, const QString &label, const QString &objectName);
    // Where the movies page goes: the per-user "video" address.
    QString movieAddress();

    // One poll at once, then one a second.
    void startMonitoring();
    // Checks the server state, then opens the application of the key.
    void openApplication(const QString &key);
    // Opens the address of a group of the application list in the desktop's browser.
    void openUrlApplication(const QString &group);
    void updateShopUi();
    bool isCanceled() const;
    QStatus *status() const { return serverStatus; }

public slots:
    void activeWindow();
    void error(QString text);
    // Opens a web address in the desktop's browser (http and https only).
    void urlClick(QUrl url);
    // One poll of the server state. Hides QWidget::update(): never call it to repaint.
    void update();
    void checkServerStatus();
    void statusChanged();
    void cloud_login_finished(QString code, QString password);
    void setCanceled();

signals:
    void updateServerAddress(QStringList addresses);
    void initFinished();

private slots:
    void on_bt_100_clicked();
    void on_bt_200_clicked();
    void on_bt_300_clicked();
    void on_bt_400_clicked();
    void on_bt_700_clicked();
    void on_bt_system_close_clicked();
    void on_bt_system_min_clicked();
    void on_bt_100_100_clicked();
    void on_bt_100_200_clicked();
    void on_bt_100_300_clicked();
    void on_bt_100_400_clicked();
    void on_bt_100_500_clicked();
    void on_bt_100_101_clicked();
    void on_bt_100_201_clicked();
    void on_bt_100_301_clicked();
    void on_bt_100_401_clicked();
    void on_bt_100_501_clicked();
    void on_bt_300_100_clicked();
    void on_bt_300_101_clicked();
    void on_bt_300_200_clicked();
    void on_bt_300_201_clicked();
    void on_bt_300_300_clicked();
    void on_bt_300_301_clicked();
    void on_bt_300_400_clicked();
    void on_bt_300_401_clicked();
    void on_bt_300_500_clicked();
    void on_bt_300_501_clicked();
    void on_bt_shop_login_clicked();
    void on_bt_pop_clicked();
    void on_frame_context_stacked_currentChanged(int index);
    void on_comboBox_PrintMode_currentIndexChanged(int index);
    void on_save_settings_clicked();
    void on_radioButton_searchServer_clicked(bool checked);
    void on_radioButton_config_server_clicked(bool checked);
    void on_checkBox_has_printer_clicked(bool checked);
    void on_checkBox_has_printer_stateChanged(int state);
    void on_checkBox_need_login_clicked(bool checked);
    void on_bt_backup_dir_browse_clicked();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    friend class tst_ServerPolling;
    friend class tst_ShopLogin;
    friend class tst_SettingsPage;
    void labelNavButtons();
    void message(const QString &text);
    void loadSettings();
    void showCloudLogin(const QString &code, bool automatic);

    Ui::MainWindow *ui;
    QPrintThread *printThread = nullptr;
    QSettings *appIni = nullptr;
    QPoint dragOffset;
    QRemoteService *remoteService = nullptr;
    QInstallService *installService = nullptr;
    QUnknownServer *unknownServer = nullptr;
    QLocalService *localService = nullptr;
    QNetworkServer *networkServer = nullptr;
    QMultiServer *multiServer = nullptr;
    QCommandListWidget *commandList = nullptr;
    QNetworkDisk *networkDisk = nullptr;
    QTimer *pollTimer = nullptr;
    QBriskoShell shell;
    QString shopCode;
    QStatus *serverStatus = nullptr;
    bool canceled = false;
    bool shopLoggedIn = false;
    bool cloudLoginShown = false;
    QString currentPort;
    QString currentHost;
    bool dragging = false;
    // Makes each poll's shop object: an engine of its own per poll costs more than the query.
    QScriptEngine *shopEngine = nullptr;
    // Paces the poll's requests to a server that stops answering them in time.
    std::unique_ptr<ServerBackoff> serverBackoff;
};
