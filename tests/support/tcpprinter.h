#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QTcpServer>

// A raw-TCP printer on loopback that records the bytes of each connection.
class TcpPrinter : public QObject
{
public:
    // Port 0: a free port.
    explicit TcpPrinter(quint16 port = 0);

    bool isListening() const { return m_server.isListening(); }
    quint16 port() const { return m_server.serverPort(); }
    // Everything received, in the order of the connections.
    QByteArray received() const;

    QList<QByteArray> jobs;   // one entry per connection
    int closed = 0;           // connections the sender has closed

private:
    QTcpServer m_server;
};
