#pragma once

#include <QAbstractSocket>
#include <QList>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPair>
#include <QPointer>

class BoundedAccessManager;
class QTcpSocket;

// One plain http request of a BoundedAccessManager and its reply, read on the manager's
// thread as the socket delivers: at most what the socket holds is taken per turn of the event
// loop, so nothing a server sends can keep the thread from its events. Seen from outside it
// behaves as Qt's own http reply does (signals and their order, status attributes, raw
// headers, error codes, cookies); an abort, a failure or the reply's end closes its connection
// at once unless the connection is kept alive for the next request.
class PlainHttpReply : public QNetworkReply
{
    Q_OBJECT
public:
    PlainHttpReply(BoundedAccessManager *manager, QNetworkAccessManager::Operation operation,
                   const QNetworkRequest &request, const QByteArray &body);
    ~PlainHttpReply() override;

    void abort() override;
    void close() override;
    qint64 bytesAvailable() const override;
    void setReadBufferSize(qint64 size) override;

    // The Qt error of an HTTP status of 400 or above.
    static NetworkError statusError(int status);

protected:
    qint64 readData(char *data, qint64 maxSize) override;

private:
    enum class Phase { Connecting, StatusLine, Header, Body, Trailer, Done };
    enum class Framing { None, Length, Chunked, UntilClose };
    enum class Step { Progress, Wait, Stop };

    void start();
    void sendRequest();
    QByteArray requestHead() const;
    void pump();
    qint64 wanted() const;
    qint64 room() const;
    Step step();
    Step headLine();
    Step headerEnded();
    Step bodyBytes();
    Step chunkControl();
    bool deliver(qint64 bytes);
    void endOfStream();
    void socketFailed(QAbstractSocket::SocketError error);
    bool retryOnNewConnection();
    void complete();
    void fail(NetworkError code, const QString &text);
    // The reply ends failed: its error, then finished, as Qt's replies tell it.
    void endWithError(NetworkError code, const QString &text);
    // errorOccurred, then the older error signal; false when a receiver deleted the reply.
    bool tellError(NetworkError code);
    void releaseSocket(bool reusable);
    void schedulePump();

    QPointer<BoundedAccessManager> m_manager;
    QString m_key; // host:port, the key of kept connections
    QByteArray m_method;
    QByteArray m_outgoing;
    QTcpSocket *m_socket = nullptr;
    int m_socketGeneration = 0;
    bool m_reused = false;
    bool m_retried = false;
    bool m_anyReplyByte = false;
    bool m_peerClosed = false;
    bool m_pumping = false;
    bool m_pumpQueued = false;
    Phase m_phase = Phase::Connecting;
    Framing m_framing = Framing::None;
    QByteArray m_in;   // read from the socket, not taken apart yet
    QByteArray m_body; // for the reader
    qint64 m_bufferLimit = 0;
    int m_headBytes = 0;
    int m_status = 0;
    QByteArray m_reason;
    int m_minorVersion = 1;
    QList<QPair<QByteArray, QByteArray>> m_fields;
    qint64 m_remaining = 0; // of a Length body, or of the current chunk
    bool m_inChunk = false; // within a chunk's data (or its closing line end)
    bool m_chunkEnd = false;
    qint64 m_received = 0;
    qint64 m_total = -1;
    bool m_keepAlive = true;
};
