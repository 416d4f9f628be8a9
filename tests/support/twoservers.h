#pragma once

#include <QObject>
#include <QUdpSocket>

// Answers discovery probes on 127.0.0.1:15810 as two servers would: one from 127.0.0.1 and
// one from 127.0.0.2 (another PC, as far as the prober can tell). Tests using it lock 15810.
class TwoServers : public QObject
{
public:
    bool start(quint16 webPort);
    int probes = 0;

private:
    QUdpSocket m_listener;
    QUdpSocket m_other;
    quint16 m_webPort = 0;
};
