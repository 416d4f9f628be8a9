#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QString>

#include <functional>
#include <memory>
#include <thread>

namespace httplib { class Server; struct Response; }

// An HTTP server on loopback for tests: answers from a route table and records every
// request it received.
class HttpStandIn
{
public:
    struct Request
    {
        QByteArray method;
        QString path;
        QString query;                    // raw query text, without "?"
        QMap<QByteArray, QByteArray> headers; // names in lower case
        QByteArray body;
        // A relayed request: the body of the answer that came back, once it came.
        QByteArray relayedAnswer;
        quint64 serial = 0;
    };
    struct Response
    {
        int status = 200;
        QByteArray body;
        QByteArray contentType = "application/json;charset=UTF-8";
        QList<QPair<QByteArray, QByteArray>> headers;
        int delayMs = 0;
        bool neverAnswer = false;        // holds the request until the stand-in stops
        // The body in pieces of chunkBytes with chunkDelayMs between them, always under the
        // full Content-Length (0: at once). After partialBytes (< 0: the whole body) the
        // reply holds until the stand-in stops, or drops the connection with closeAfterPartial.
        int chunkBytes = 0;
        int chunkDelayMs = 0;
        int partialBytes = -1;
        bool closeAfterPartial = false;
        // A body of padTo bytes made while it is sent, so the stand-in never holds it: body,
        // then filler bytes, then padEnd. With unannounced it goes in chunks without a
        // Content-Length. The stand-in stops sending when the client hangs up.
        qint64 padTo = -1;
        QByteArray padEnd;
        bool unannounced = false;
    };
    using Handler = std::function<Response(const Request &)>;

    explicit HttpStandIn(const QByteArray &address = "127.0.0.1");
    ~HttpStandIn();

    bool start();            // on a free port
    void stop();
    quint16 port() const { return m_port; }
    QString baseUrl() const; // http://address:port

    void route(const QByteArray &method, const QString &path, const Response &response);
    void route(const QByteArray &method, const QString &path, Handler handler);
    // A 200 answer carrying an HTML page.
    static Response html(const QByteArray &body);
    // Convenience: 200 with a JSON body.
    void json(const QByteArray &method, const QString &path, const QByteArray &body);

    // Requests without a route go on to host:port (method, path, query, body, Cookie, Host and
    // Content-Type unchanged); status, Set-Cookie, type and body come back. Recorded as well.
    void relayTo(const QString &host, quint16 port);

    QList<Request> requests() const;
    QList<Request> requests(const QString &path) const;
    int count(const QString &path) const;
    void clearRequests();

private:
    void servePadded(httplib::Response &res, const Response &out);

    std::unique_ptr<httplib::Server> m_server;
    std::thread m_thread;
    QByteArray m_address;
    quint16 m_port = 0;
    mutable QMutex m_mutex;
    QMap<QPair<QByteArray, QString>, Handler> m_routes;
    QList<Request> m_requests;
    quint64 m_serial = 0;
    bool m_stopping = false;
    QString m_relayHost;
    quint16 m_relayPort = 0;
};
