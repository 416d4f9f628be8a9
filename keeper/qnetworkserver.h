#pragma once

#include "keeper_export.h"

#include <QWidget>

namespace Ui { class QNetworkServer; }
class QRemoteService;

// The console's page when the LAN's one server runs on another PC: its address and, while
// the shop is not logged in, a button to the shop sign-up page.
class KEEPER_EXPORT QNetworkServer : public QWidget
{
    Q_OBJECT
public:
    explicit QNetworkServer(QWidget *parent = nullptr);
    ~QNetworkServer() override;

public slots:
    void setHost(QString host);
    void setPort(QString port);
    void shopLogin(bool loggedIn);
    void on_bt_shop_register_clicked();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    Ui::QNetworkServer *ui;
    QRemoteService *remote;
};
