#pragma once

#include "briskoplatform_export.h"

#include <QHash>
#include <QNetworkAccessManager>

class QTcpSocket;
class PlainHttpReply;

// A network manager whose plain http requests are read on the manager's own thread, with a
// bounded status line and header, and whose aborted or failed requests close their connection
// at once.
//
// Why: Qt's own HTTP reader takes a reply's status line and header one byte per read on its
// network thread, and stays in that loop as long as the socket has bytes; a server that keeps
// sending a header holds the thread there, so the abort queued to it is never carried out: a
// core stays busy, the header grows, and the connection stays open until the program ends
// (deleting the manager only waits five seconds for the thread and leaves it running).
//
// Other requests (https, through a proxy, with redirects followed, with a cache, or with a
// body that can only be read as it comes) go to Qt as before; Qt's https reader comes back to
// its events between records and ends on abort.
class PLATFORM_EXPORT BoundedAccessManager : public QNetworkAccessManager
{
    Q_OBJECT
public:
    // The status line and the header of a reply together (also the trailer of a chunked body):
    // far above what a real server sends.
    static constexpr int MaxHeaderBytes = 64 * 1024;

    explicit BoundedAccessManager(QObject *parent = nullptr);
    ~BoundedAccessManager() override;

protected:
    QNetworkReply *createRequest(Operation op, const QNetworkRequest &request,
                                 QIODevice *outgoingData = nullptr) override;

private:
    friend class PlainHttpReply;

    bool readsItself(Operation op, const QNetworkRequest &request, QIODevice *outgoingData) const;
    // An idle kept-alive connection to host:port, or nullptr.
    QTcpSocket *takeIdle(const QString &key);
    // A connection whose last reply ended cleanly, kept for the next request.
    void keepIdle(const QString &key, QTcpSocket *socket);
    void dropIdle(QTcpSocket *socket);

    QMultiHash<QString, QTcpSocket *> m_idle;
};
