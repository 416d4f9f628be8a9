#pragma once

#include "briskoplatform_export.h"

#include <QList>
#include <QMutex>
#include <QPointer>
#include <QThread>

class QTcpSocket;

// The card-reader link. It is told about every command socket of the host; the sockets
// stay with the thread that owns them: this object only records them and never reads,
// writes or closes one.
class PLATFORM_EXPORT QCC301 : public QThread
{
    Q_OBJECT
public:
    explicit QCC301(QObject *parent = nullptr);
    ~QCC301() override;

    void addSocket(QTcpSocket *socket);
    void removeSocket(QTcpSocket *socket);

    // The recorded sockets that still exist.
    int socketCount() const;
    bool holds(QTcpSocket *socket) const;

protected:
    void run() override;

private:
    mutable QMutex m_mutex;
    QList<QPointer<QTcpSocket>> m_sockets;
};
