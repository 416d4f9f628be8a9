/*
 * Answers UDP probes with the web port. Once listen has bound the socket, readyRead leads to a
 * loop that drains the waiting datagrams and replies to each matching one at its sender's address
 * and port.
 */
#include "discoveryresponder.h"

#include <QDebug>
#include <QtEndian>

DiscoveryResponder::DiscoveryResponder(quint16 webPort, QObject *parent)
    : QObject(parent)
    , m_webPort(webPort)
{
    connect(&m_socket, &QUdpSocket::readyRead, this, &DiscoveryResponder::readProbes);
}

bool DiscoveryResponder::listen(const QHostAddress &address, quint16 port)
{
    return m_socket.bind(address, port);
}

void DiscoveryResponder::readProbes()
{
    while (m_socket.hasPendingDatagrams()) {
        char buffer[64];
        QHostAddress sender;
        quint16 senderPort = 0;
        const qint64 size = m_socket.readDatagram(buffer, sizeof buffer, &sender, &senderPort);
        // A failed read returns -1 and is skipped here too. Bytes after the first four do not
        // matter.
        if (size < 4 || QByteArray(buffer, 4) != QByteArray("\x01\x02\x03\x04", 4))
            continue;
        QByteArray answer("\x01\x0F\x0F\x01", 4);
        // Sent as 32 bits, high byte first: 8080 becomes 00 00 1F 90.
        const quint32 port = qToBigEndian(quint32(m_webPort));
        answer.append(reinterpret_cast<const char *>(&port), 4);
        m_socket.writeDatagram(answer, sender, senderPort);
        qInfo().noquote() << "discovery probe from" << sender.toString() + QLatin1Char(':') + QString::number(senderPort);
    }
}
