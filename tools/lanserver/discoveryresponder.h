#pragma once

#include <QHostAddress>
#include <QObject>
#include <QUdpSocket>

// Answers the discovery probe 01 02 03 04 with 01 0F 0F 01 and the web port (big-endian
// 32-bit), sent back to the probe's source address and port.
class DiscoveryResponder : public QObject
{
    Q_OBJECT

public:
    DiscoveryResponder(quint16 webPort, QObject *parent = nullptr);

    bool listen(const QHostAddress &address, quint16 port);
    QString errorString() const { return m_socket.errorString(); }

private:
    void readProbes();

    QUdpSocket m_socket;
    quint16 m_webPort;
};
