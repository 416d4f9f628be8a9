#include "qcc301.h"

#include <QTcpSocket>

QCC301::QCC301(QObject *parent)
    : QThread(parent)
{
}

QCC301::~QCC301()
{
    quit();
    wait();
}

void QCC301::addSocket(QTcpSocket *socket)
{
    if (!socket)
        return;
    QMutexLocker locker(&m_mutex);
    m_sockets.removeAll(nullptr);
    if (!m_sockets.contains(socket))
        m_sockets.append(socket);
}

void QCC301::removeSocket(QTcpSocket *socket)
{
    QMutexLocker locker(&m_mutex);
    m_sockets.removeAll(nullptr);
    m_sockets.removeAll(socket);
}

int QCC301::socketCount() const
{
    QMutexLocker locker(&m_mutex);
    int n = 0;
    for (const QPointer<QTcpSocket> &s : m_sockets)
        n += s ? 1 : 0;
    return n;
}

bool QCC301::holds(QTcpSocket *socket) const
{
    // Compares addresses only; the socket itself is never touched here.
    QMutexLocker locker(&m_mutex);
    for (const QPointer<QTcpSocket> &s : m_sockets) {
        if (s.data() == socket)
            return true;
    }
    return false;
}

void QCC301::run()
{
    // No reader is attached on this platform: the thread waits for its end.
    qInfo("[READER] card reader thread started");
    exec();
}
