#pragma once

#include "qbriskoshell.h"

#include <QWidget>

#include <memory>

namespace Ui {
class QNetworkDisk;
}

class QRemoteService;
class ServerBackoff;
class QStatus;
class QTimer;

// The network-disk page: whether the installation is connected to the shop's cloud copy,
// the shop, the capacity figures and what still waits for upload; refreshed every 5 s.
class QNetworkDisk : public QWidget
{
    Q_OBJECT
public:
    explicit QNetworkDisk(QWidget *parent = nullptr);
    ~QNetworkDisk() override;

    void setStatus(QStatus *status);
    void setShopLogin(bool loggedIn);

public slots:
    void refresh();

private slots:
    void on_bt_open_network_disk_clicked();

protected:
    void changeEvent(QEvent *event) override;

private:
    friend class tst_QNetworkDisk;
    void clearValues();

    Ui::QNetworkDisk *ui;
    QStatus *status = nullptr;
    bool shopLoggedIn = false;
    QTimer *refreshTimer = nullptr;
    QRemoteService *service = nullptr;
    // Paces the refresh's requests to a server that stops answering them in time.
    std::unique_ptr<ServerBackoff> backoff;
    QBriskoShell shell;
};
