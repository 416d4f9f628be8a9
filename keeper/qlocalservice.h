#pragma once

#include "keeper_export.h"
#include "qinstallservice.h"

#include <QPointer>
#include <QTimer>
#include <QWidget>

namespace Ui { class QLocalService; }
class QLabeledImageButton;
class QRemoteService;
class QTipMessage;

// The console's page for a LAN server on this PC: started or stopped with its address,
// Start and Stop, and the Register, Backup, Restore and Add user buttons. Follows the
// service-state events posted to the application object (it filters them out there),
// shows a wait box while the web server starts or stops, and stops a start that hangs.
class KEEPER_EXPORT QLocalService : public QWidget
{
    Q_OBJECT
public:
    explicit QLocalService(QWidget *parent = nullptr);
    ~QLocalService() override;

public slots:
    void setHost(QString host);
    void setPort(QString port);
    // The installation is cloud-synced: backup and restore from files are refused.
    void setVip(bool vip);
    // Gates Add user; hides Register while the shop is logged in.
    void shopLogin(bool loggedIn);
    // The started display needs both this and the monitor's running state; the stopped
    // display follows the monitor alone.
    void setStarted(bool started);
    void backup();
    void startTomcatService();
    void stopTomcatService();

    void on_bt_server_100_clicked();
    void on_bt_server_200_clicked();
    void on_bt_server_300_clicked();
    void on_bt_server_400_clicked();

signals:
    // Emitted again with every confirmation of the state: receivers must be idempotent.
    void started();
    void stopped();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private slots:
    void on_bt_start_server_clicked();
    void on_bt_stop_server_clicked();
    void progress(int value, QString text);
    void beforeServiceStart();
    void beforeServiceStop();

private:
    friend class tst_QLocalService;

    QLabeledImageButton *createToolButton(QWidget *parent, QString label, QString objectName);
    // The wait box deletes itself when closed; a new one is made for the next wait.
    QTipMessage *waitBox();
    // Shows the wait box (starting the guard timer when it was hidden) with the title.
    QTipMessage *openWait(const QString &title);

    Ui::QLocalService *ui;
    QRemoteService *remote;
    QPointer<QTipMessage> tipBox;
    QTimer waitTimer;
    int serviceState = 0;
    int lastLoggedEvent = 0;
    bool vip = false;
    QInstallService installer;
    bool loggedIn = false;
};
