/*
 * Fills a fixed set of address and port labels from a list of host:port texts, finding each row by
 * the number that ends its labels' object names.
 */
#include "qmultiserver.h"
#include "ui_qmultiserver.h"

#include "serverpages.h"

#include <QLabel>

namespace {
// The form must hold labels numbered 0 to 4 of each kind, since the loop uses every one it looks
// up.
const int Rows = 5;
}

QMultiServer::QMultiServer(QWidget *parent)
    : QWidget(parent, Qt::WindowFlags())
    , ui(new Ui::QMultiServer)
{
    ui->setupUi(this);
}

QMultiServer::~QMultiServer()
{
    delete ui;
}

void QMultiServer::updateServerAddress(QStringList addresses)
{
    const int n = addresses.size();
    for (int i = 0; i < Rows; ++i) {
        const QString suffix = QString::number(i);
        auto *addressText = findChild<QLabel *>(QStringLiteral("label_local_address_text_") + suffix);
        auto *address = findChild<QLabel *>(QStringLiteral("label_local_address_") + suffix);
        auto *portText = findChild<QLabel *>(QStringLiteral("label_local_port_text_") + suffix);
        auto *port = findChild<QLabel *>(QStringLiteral("label_local_port_") + suffix);
        // Row 0 stays visible; two addresses show rows 0 and 1 and hide 2 to 4.
        if (i > 0) {
            for (QLabel *label : {addressText, address, portText, port})
                label->setVisible(i < n);
        }
        if (i < n) {
            const QStringList parts = addresses.at(i).split(QLatin1Char(':'));
            // value() gives an empty text for a missing part, so "pc1" without a port leaves the
            // port blank.
            address->setText(parts.value(0));
            port->setText(parts.value(1));
        }
    }
    // Row 0 is not hidden, so an empty list has to blank it.
    if (n == 0) {
        ui->label_local_address_0->clear();
        ui->label_local_port_0->clear();
    }
}

void QMultiServer::paintEvent(QPaintEvent *)
{
    ServerPages::paintStyledBackground(this);
}
