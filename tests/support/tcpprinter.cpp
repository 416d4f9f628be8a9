/*
 * Accepts connections on loopback and appends what each one sends to its own entry in jobs. Both
 * the readyRead signal and readAgain() go through take(), which applies the limits: read
 * everything, stop at a number of bytes, or abort there. The entry and the socket of a connection
 * share one index, so neither list may lose an element.
 */
#include "tcpprinter.h"

#include <sys/socket.h>

namespace {
// The smallest buffers the kernel gives: a jammed printer holds only a few kB.
constexpr int JammedBufferBytes = 2048;
// Buffers for a printer that reads what comes.
constexpr int ReadingBufferBytes = 256 * 1024;
}

TcpPrinter::TcpPrinter(quint16 port)
{
    m_server.listen(QHostAddress::LocalHost, port);
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *s = m_server.nextPendingConnection()) {
            const int index = jobs.size();
            jobs.append(QByteArray());
            m_sockets.append(s);
            // Without a limit here Qt would go on emptying the kernel's buffer into its own, and
            // the sender would never stall.
            if (m_readLimit >= 0 || m_closeAfter >= 0)
                s->setReadBufferSize(JammedBufferBytes);
            connect(s, &QTcpSocket::readyRead, this, [this, s, index] { take(s, index); });
            connect(s, &QTcpSocket::disconnected, this, [this, s] {
                ++closed;
                s->deleteLater();
            });
            // Bytes may have arrived before readyRead was connected.
            take(s, index);
        }
    });
}

void TcpPrinter::take(QTcpSocket *socket, int index)
{
    QByteArray &job = jobs[index];
    if (m_closeAfter >= 0) {
        // With a limit of 100 and 80 bytes held, at most 20 more are read.
        job += socket->read(qMax(0, m_closeAfter - job.size()));
        if (job.size() >= m_closeAfter)
            socket->abort();
        return;
    }
    job += m_readLimit < 0 ? socket->readAll() : socket->read(qMax(0, m_readLimit - job.size()));
}

void TcpPrinter::stopReadingAfter(int bytes)
{
    m_readLimit = bytes;
    // Connections accepted later inherit the listener's receive buffer.
    const int size = JammedBufferBytes;
    ::setsockopt(int(m_server.socketDescriptor()), SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
}

void TcpPrinter::readAgain()
{
    m_readLimit = -1;
    const int size = ReadingBufferBytes;
    ::setsockopt(int(m_server.socketDescriptor()), SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    for (int i = 0; i < m_sockets.size(); ++i) {
        // Empty once the socket is deleted; its entry stays to keep the indexes aligned.
        if (m_sockets.at(i))
            take(m_sockets.at(i), i);
    }
}

void TcpPrinter::closeAfter(int bytes)
{
    m_closeAfter = bytes;
}

QByteArray TcpPrinter::received() const
{
    QByteArray all;
    for (const QByteArray &job : jobs)
        all += job;
    return all;
}
