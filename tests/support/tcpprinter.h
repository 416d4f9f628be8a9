#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

// A raw-TCP printer on loopback that records the bytes of each connection. It can play a
// printer that jams: it stops reading each connection after some bytes, with buffers so small
// that the sender's bytes stay unacknowledged, until it reads again.
class TcpPrinter : public QObject
{
public:
    // Port 0: a free port.
    explicit TcpPrinter(quint16 port = 0);

    bool isListening() const { return m_server.isListening(); }
    quint16 port() const { return m_server.serverPort(); }
    // Everything received, in the order of the connections.
    QByteArray received() const;

    // Reads at most this many bytes of each connection, then nothing more until it reads again.
    void stopReadingAfter(int bytes);
    void readAgain();
    // Closes each connection after this many bytes, leaving the rest unread.
    void closeAfter(int bytes);

    QList<QByteArray> jobs;   // one entry per connection
    int closed = 0;           // connections the sender has closed

private:
    void take(QTcpSocket *socket, int index);

    QTcpServer m_server;
    QList<QPointer<QTcpSocket>> m_sockets;
    int m_readLimit = -1;
    int m_closeAfter = -1;
};
