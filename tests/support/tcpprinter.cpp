#include "tcpprinter.h"

#include <QTcpSocket>

TcpPrinter::TcpPrinter(quint16 port)
{
    m_server.listen(QHostAddress::LocalHost, port);
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *s = m_server.nextPendingConnection()) {
            const int index = jobs.size();
            jobs.append(QByteArray());
            connect(s, &QTcpSocket::readyRead, this, [this, s, index] { jobs[index] += s->readAll(); });
            connect(s, &QTcpSocket::disconnected, this, [this, s] {
                ++closed;
                s->deleteLater();
            });
        }
    });
}

QByteArray TcpPrinter::received() const
{
    QByteArray all;
    for (const QByteArray &job : jobs)
        all += job;
    return all;
}
