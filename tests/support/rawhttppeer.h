#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// An HTTP server on loopback that answers with scripted bytes, each connection on a thread of
// its own, and tells how its connections ended. For replies no server library sends (an
// endless header, a reset half-way, a drip that never ends) and for telling whether a client
// really closed a connection.
class RawHttpPeer
{
public:
    enum class End {
        Close,     // closes its side after the reply
        Reset,     // resets the connection after the reply
        KeepAlive, // reads the next request on the same connection
        Hold,      // keeps the connection open, sending nothing, until the client ends it
    };
    struct Reply
    {
        QByteArray bytes;      // sent once the request is read
        QByteArray endless;    // then sent over and over until the client ends the connection
        int pieceDelayMs = 0;  // between two pieces of `endless`
        End end = End::Close;
    };
    // Called for each request, numbered from 0 over all connections, with its head and body.
    using Script = std::function<Reply(int index, const QByteArray &request)>;

    // A reply that starts with start, then sends piece over and over (every pieceDelayMs),
    // and with an empty piece holds the connection open.
    static Reply endless(const QByteArray &start, const QByteArray &piece, int pieceDelayMs = 0);

    explicit RawHttpPeer(Script script);
    ~RawHttpPeer();

    bool start();
    quint16 port() const { return m_port; }
    QString url(const QString &path) const;

    int connections() const { return m_connections; }
    QList<QByteArray> requests() const;
    // Connections the client ended (the peer read their end, or could no longer send).
    int endedByClient() const { return m_endedByClient; }
    bool waitEndedByClient(int count, int timeoutMs) const;
    qint64 bytesSent() const { return m_sent; }
    // Once the client has ended what it asked for: over the next second the client process
    // (pid) uses little CPU and asks this peer for nothing more. Empty when so, else what
    // was seen.
    QString quietAfterwards(const QString &pid = QStringLiteral("self")) const;

private:
    void acceptLoop();
    void serve(int fd);
    bool readRequest(int fd, QByteArray *request);
    bool sendCounted(int fd, const QByteArray &bytes);
    // Waits for the client to end the connection; false when the peer stops first.
    bool waitForClientEnd(int fd);

    Script m_script;
    int m_listener = -1;
    quint16 m_port = 0;
    std::atomic<bool> m_stopping{false};
    std::atomic<int> m_connections{0};
    std::atomic<int> m_endedByClient{0};
    std::atomic<int> m_index{0};
    std::atomic<qint64> m_sent{0};
    mutable std::mutex m_mutex;
    QList<QByteArray> m_requests;
    std::thread m_acceptor;
    std::vector<std::thread> m_threads;
};
