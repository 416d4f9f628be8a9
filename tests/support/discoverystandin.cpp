/*
 * Poses as two discovery servers with two UDP sockets on different loopback addresses. start()
 * binds both and connects the listener's signal to answer(), which counts each valid probe and
 * replies to it from both sockets.
 */
#include "discoverystandin.h"

#include <QtEndian>

DiscoveryStandIn::DiscoveryStandIn(QObject *parent)
    : QObject(parent)
{
}

bool DiscoveryStandIn::start(quint16 webPort)
{
    m_webPort = webPort;
    if (!m_listener.bind(QHostAddress(QStringLiteral("127.0.0.1")), 15810)
        || !m_other.bind(QHostAddress(QStringLiteral("127.0.0.2")), 0))
        return false;
    connect(&m_listener, &QUdpSocket::readyRead, this, &DiscoveryStandIn::answer);
    return true;
}

void DiscoveryStandIn::answer()
{
    while (m_listener.hasPendingDatagrams()) {
        QHostAddress sender;
        quint16 port = 0;
        // The buffer is larger than a probe, so a longer datagram keeps extra bytes and fails the
        // comparison.
        QByteArray probe(64, 0);
        probe.resize(int(m_listener.readDatagram(probe.data(), probe.size(), &sender, &port)));
        if (probe != QByteArray("\x01\x02\x03\x04", 4))
            continue;
        ++probes;
        QByteArray reply("\x01\x0F\x0F\x01", 4);
        reply.resize(8);
        // The port fills the last four bytes, high byte first: 8080 becomes 00 00 1F 90.
        qToBigEndian<qint32>(m_webPort, reply.data() + 4);
        m_listener.writeDatagram(reply, sender, port);
        m_other.writeDatagram(reply, sender, port);
    }
}
