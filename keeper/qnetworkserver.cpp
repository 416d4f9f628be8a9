/*
 * Shows the address handed in through setHost and setPort, and offers a register button that opens
 * the sign-up page through the page's own QRemoteService until shopLogin(true) hides it.
 */
#include "qnetworkserver.h"
#include "ui_qnetworkserver.h"

#include "qlabeledimagebutton.h"
#include "qremoteservice.h"
#include "serverpages.h"

#include <QHBoxLayout>
#include <QSpacerItem>

QNetworkServer::QNetworkServer(QWidget *parent)
    : QWidget(parent, Qt::WindowFlags())
    , ui(new Ui::QNetworkServer)
{
    ui->setupUi(this);
    remote = new QRemoteService(this);

    auto *row = new QHBoxLayout(ui->network_buttons_widget);
    row->setSpacing(0);
    row->setContentsMargins(0, 0, 0, 0);
    // Equal expanding spacers on both sides keep the button centred.
    row->addItem(new QSpacerItem(20, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    auto *reg = new QLabeledImageButton(ui->network_buttons_widget);
    reg->setObjectName(QStringLiteral("bt_shop_register"));
    reg->setLabel(tr("Register stores"));
    row->addWidget(reg);
    row->addItem(new QSpacerItem(20, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    // The button is made after setupUi has connected slots by name, so it needs this explicit
    // connection.
    connect(reg, &QLabeledImageButton::clicked, this, &QNetworkServer::on_bt_shop_register_clicked);
}

QNetworkServer::~QNetworkServer()
{
    delete ui;
}

void QNetworkServer::setHost(QString host)
{
    ui->label_network_address->setText(host);
}

void QNetworkServer::setPort(QString port)
{
    ui->label_network_port->setText(port);
}

void QNetworkServer::shopLogin(bool loggedIn)
{
    // Looked up by the object name set in the constructor; the two must stay the same or the
    // button no longer follows the login.
    if (auto *reg = findChild<QLabeledImageButton *>(QStringLiteral("bt_shop_register")))
        reg->setVisible(!loggedIn);
}

void QNetworkServer::on_bt_shop_register_clicked()
{
    ServerPages::openRegisterPage(remote);
}

void QNetworkServer::paintEvent(QPaintEvent *)
{
    ServerPages::paintStyledBackground(this);
}
