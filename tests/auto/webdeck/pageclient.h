#pragma once

#include <QElapsedTimer>
#include <QTcpSocket>
#include <QtTest>

// The page's side of a command connection.
class PageClient : public QTcpSocket
{
public:
    bool open(quint16 port, const QHostAddress &address = QHostAddress::LocalHost)
    {
        connectToHost(address, port);
        return waitForConnected(5000);
    }

    bool send(const QByteArray &message)
    {
        write(message);
        return waitForBytesWritten(5000);
    }

    // Everything received until `size` bytes arrived or the time ran out; events keep running.
    QByteArray receive(int size, int timeoutMs = 5000)
    {
        QElapsedTimer clock;
        clock.start();
        while (m_received.size() < size && clock.elapsed() < timeoutMs) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            m_received += readAll();
        }
        const QByteArray out = m_received.left(size);
        m_received.remove(0, out.size());
        return out;
    }

    // Whatever arrives within the time, and what another client's wait let in already.
    QByteArray drain(int timeoutMs)
    {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < timeoutMs) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            m_received += readAll();
        }
        m_received += readAll();
        const QByteArray out = m_received;
        m_received.clear();
        return out;
    }

private:
    QByteArray m_received;
};
