#pragma once

#include <QObject>
#include <QUdpSocket>

// Answers discovery probes on 127.0.0.1:15810 as two servers would: one from 127.0.0.1 and
// one from 127.0.0.2 (another PC, as far as the prober can tell), both with the given web
// port. Tests that use it lock port 15810.
class DiscoveryStandIn : public QObject
{
    Q_OBJECT
public:
    explicit DiscoveryStandIn(QObject *parent = nullptr);
    bool start(quint16 webPort);
    int probes = 0;

private:
    void answer();

    QUdpSocket m_listener;
    QUdpSocket m_other;
    quint16 m_webPort = 0;
};
