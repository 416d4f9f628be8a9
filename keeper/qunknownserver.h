#pragma once

#include "keeper_export.h"

#include <QPointer>
#include <QWidget>

namespace Ui { class QUnknownServer; }
class QLocalService;

// The console's page when no LAN server is found and none is installed here: explains what
// the server needs and installs it on this PC, showing the installation's steps.
class KEEPER_EXPORT QUnknownServer : public QWidget
{
    Q_OBJECT
public:
    explicit QUnknownServer(QWidget *parent = nullptr);
    ~QUnknownServer() override;

    // The page whose own installer stops and starts the web server during an installation.
    void setLocalService(QLocalService *service);

public slots:
    void reset();
    void progress(int value, QString text);

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private slots:
    void on_bt_install_server_clicked();

private:
    Ui::QUnknownServer *ui;
    QString statusText;
    QPointer<QLocalService> localService;
};
