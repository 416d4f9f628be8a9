/*
 * Binds a short-lived socket to port 0; its destructor frees the port, and 0 means failure.
 */
#include "freeport.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QUdpSocket>

quint16 FreePort::tcp()
{
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost, 0) ? probe.serverPort() : 0;
}

quint16 FreePort::udp()
{
    QUdpSocket probe;
    return probe.bind(QHostAddress(QHostAddress::LocalHost), 0) ? probe.localPort() : 0;
}
