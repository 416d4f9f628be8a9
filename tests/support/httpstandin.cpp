/*
 * Runs a cpp-httplib server on a thread of its own and answers requests from a table of handlers
 * keyed by method and path. A request is recorded first, then goes to its handler, else to the
 * relay target when one is set, else gets 404. Requests are served on the server's worker threads
 * while the test uses the object, so the routes, the record, the relay target and the stop flag
 * are shared under m_mutex. The lock is not held while a handler runs or an answer waits. Held
 * answers poll the stop flag, which stop() raises before it joins the thread.
 */
#include "httpstandin.h"

#include <httplib.h>

#include <QThread>

#include <chrono>

namespace {

void relay(const httplib::Request &req, httplib::Response &res, const QString &host, quint16 port)
{
    httplib::Client client(host.toStdString(), port);
    client.set_connection_timeout(5);
    client.set_read_timeout(30);
    // The target is still encoded as the client sent it, so it must not be encoded a second time.
    client.set_url_encode(false);
    httplib::Request forwarded;
    forwarded.method = req.method;
    forwarded.path = req.target; // path and raw query as they came
    forwarded.body = req.body;
    for (const char *name : {"Cookie", "Host", "Content-Type"}) {
        if (req.has_header(name))
            forwarded.headers.emplace(name, req.get_header_value(name));
    }
    const httplib::Result result = client.send(forwarded);
    // No answer at all (refused, timed out) becomes a 502 with an empty body.
    if (!result) {
        res.status = 502;
        return;
    }
    res.status = result->status;
    // Set-Cookie may come several times, and each value has to stay a header of its own.
    const auto cookies = result->headers.equal_range("Set-Cookie");
    for (auto it = cookies.first; it != cookies.second; ++it)
        res.headers.emplace("Set-Cookie", it->second);
    res.set_content(result->body, result->get_header_value("Content-Type"));
}

} // namespace

HttpStandIn::HttpStandIn(const QByteArray &address)
    : m_server(std::make_unique<httplib::Server>())
    , m_address(address)
{
    auto dispatch = [this](const httplib::Request &req, httplib::Response &res) {
        Request r;
        r.method = QByteArray::fromStdString(req.method);
        r.path = QString::fromStdString(req.path);
        // req.path comes without the query, so the raw text is cut from the target: "/a?x=1%202"
        // gives "x=1%202", and without "?" the query stays empty.
        const auto q = req.target.find('?');
        if (q != std::string::npos)
            r.query = QString::fromStdString(req.target.substr(q + 1));
        // Lower case lets a test look names up however the client spelled them; of a repeated name
        // one value remains.
        for (const auto &h : req.headers)
            r.headers.insert(QByteArray::fromStdString(h.first).toLower(), QByteArray::fromStdString(h.second));
        r.body = QByteArray::fromStdString(req.body);
        Handler handler;
        QString relayHost;
        quint16 relayPort = 0;
        {
            // Recording and look-up are one locked step. The handler is copied out, so it can
            // itself call route() or requests(), which take the same non-recursive mutex.
            QMutexLocker lock(&m_mutex);
            r.serial = ++m_serial;
            m_requests.append(r);
            handler = m_routes.value({r.method, r.path});
            relayHost = m_relayHost;
            relayPort = m_relayPort;
        }
        if (!handler && relayPort != 0) {
            relay(req, res, relayHost, relayPort);
            QMutexLocker lock(&m_mutex);
            // Other requests may have been added, or the list cleared, while the relay ran, so the
            // entry is found again by its serial. If it is gone, the answer is not recorded.
            for (auto it = m_requests.rbegin(); it != m_requests.rend(); ++it) {
                if (it->serial == r.serial) {
                    it->relayedAnswer = QByteArray::fromStdString(res.body);
                    break;
                }
            }
            return;
        }
        if (!handler) {
            res.status = 404;
            return;
        }
        const Response out = handler(r);
        if (out.neverAnswer) {
            // Sleeps outside the lock, so that stop() can set the flag and other requests go on.
            for (;;) {
                {
                    QMutexLocker lock(&m_mutex);
                    if (m_stopping)
                        break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            res.status = 503;
            return;
        }
        if (out.delayMs > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(out.delayMs));
        res.status = out.status;
        for (const auto &h : out.headers)
            res.headers.emplace(h.first.toStdString(), h.second.toStdString());
        if (out.padTo >= 0) {
            servePadded(res, out);
            return;
        }
        if (out.chunkBytes <= 0 && out.partialBytes < 0) {
            res.set_content(out.body.toStdString(), out.contentType.toStdString());
            return;
        }
        const QByteArray body = out.body;
        // Example: a body of 1000 bytes with chunkBytes 300 and partialBytes 700 goes out as 300,
        // 300 and 100 bytes, then holds or drops while the client still expects 1000.
        const int end = out.partialBytes < 0 ? body.size() : qMin(out.partialBytes, body.size());
        const int piece = out.chunkBytes > 0 ? out.chunkBytes : body.size();
        // The provider runs after this handler has returned, so it captures copies of the body and
        // settings.
        res.set_content_provider(size_t(body.size()), out.contentType.toStdString(),
                                 [this, body, end, piece, out](size_t offset, size_t, httplib::DataSink &sink) {
            if (int(offset) < end) {
                const int n = qMin(piece, end - int(offset));
                if (offset > 0 && out.chunkDelayMs > 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(out.chunkDelayMs));
                return sink.write(body.constData() + offset, size_t(n));
            }
            // False makes httplib give up the connection short of the announced length.
            if (out.closeAfterPartial)
                return false;
            for (;;) {
                {
                    QMutexLocker lock(&m_mutex);
                    if (m_stopping)
                        return false;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
    };
    m_server->Get(".*", dispatch);
    m_server->Post(".*", dispatch);
    m_server->Put(".*", dispatch);
    m_server->Delete(".*", dispatch);
}

void HttpStandIn::servePadded(httplib::Response &res, const Response &out)
{
    // The total never cuts body or padEnd. With a body of 10 and a padEnd of 5 bytes, padTo 100
    // gives 85 filler bytes, while padTo 8 gives a total of 15 and no filler.
    const size_t total = size_t(qMax<qint64>(out.padTo, out.body.size() + out.padEnd.size()));
    const QByteArray head = out.body;
    const QByteArray end = out.padEnd;
    const QByteArray filler(64 * 1024, 'x');
    // The bytes from offset on, at most one filler's worth.
    const auto piece = [this, total, head, end, filler](size_t offset, httplib::DataSink &sink) {
        {
            // Asked before each piece, so that stop() also ends a long transfer.
            QMutexLocker lock(&m_mutex);
            if (m_stopping)
                return false;
        }
        const size_t endStart = total - size_t(end.size());
        if (offset < size_t(head.size()))
            return sink.write(head.constData() + offset, size_t(head.size()) - offset);
        if (offset < endStart)
            return sink.write(filler.constData(), qMin(size_t(filler.size()), endStart - offset));
        if (offset < total)
            return sink.write(end.constData() + (offset - endStart), total - offset);
        return true;
    };
    const std::string type = out.contentType.toStdString();
    if (out.unannounced) {
        // Without a length httplib keeps asking until sink.done(), so the end is found by
        // comparing the offset with the total.
        res.set_chunked_content_provider(type, [piece, total](size_t offset, httplib::DataSink &sink) {
            if (offset >= total) {
                sink.done();
                return true;
            }
            return piece(offset, sink);
        });
    } else {
        res.set_content_provider(total, type, [piece](size_t offset, size_t, httplib::DataSink &sink) {
            return piece(offset, sink);
        });
    }
}

HttpStandIn::~HttpStandIn()
{
    // The thread uses this object's members, and a std::thread must not be destroyed while
    // joinable.
    stop();
}

bool HttpStandIn::start()
{
    {
        // Started again after a stop: held answers hold again.
        QMutexLocker lock(&m_mutex);
        m_stopping = false;
    }
    // Binding before the thread starts means the port is known, and a failure reported, before
    // anything listens.
    const int port = m_server->bind_to_any_port(m_address.toStdString());
    if (port <= 0)
        return false;
    m_port = quint16(port);
    m_thread = std::thread([this] { m_server->listen_after_bind(); });
    while (!m_server->is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return true;
}

// The flag has to come first: join() waits for the workers, and a held answer ends only once it
// sees the flag. The lock is released before joining because those workers need it. A second call
// finds no joinable thread and does nothing more.
void HttpStandIn::stop()
{
    {
        QMutexLocker lock(&m_mutex);
        m_stopping = true;
    }
    if (m_thread.joinable()) {
        m_server->stop();
        m_thread.join();
    }
}

QString HttpStandIn::baseUrl() const
{
    return QStringLiteral("http://%1:%2").arg(QString::fromLatin1(m_address)).arg(m_port);
}

void HttpStandIn::route(const QByteArray &method, const QString &path, const Response &response)
{
    route(method, path, [response](const Request &) { return response; });
}

void HttpStandIn::route(const QByteArray &method, const QString &path, Handler handler)
{
    QMutexLocker lock(&m_mutex);
    // Replaces an earlier handler for the same method and path, also while the server runs.
    m_routes.insert({method, path}, std::move(handler));
}

HttpStandIn::Response HttpStandIn::html(const QByteArray &body)
{
    Response response;
    response.body = body;
    response.contentType = "text/html";
    return response;
}

void HttpStandIn::json(const QByteArray &method, const QString &path, const QByteArray &body)
{
    Response r;
    r.body = body;
    route(method, path, r);
}

void HttpStandIn::relayTo(const QString &host, quint16 port)
{
    QMutexLocker lock(&m_mutex);
    m_relayHost = host;
    m_relayPort = port;
}

QList<HttpStandIn::Request> HttpStandIn::requests() const
{
    QMutexLocker lock(&m_mutex);
    return m_requests;
}

QList<HttpStandIn::Request> HttpStandIn::requests(const QString &path) const
{
    QList<Request> out;
    // requests() takes the lock and returns a copy; locking here as well would deadlock.
    for (const Request &r : requests())
        if (r.path == path)
            out.append(r);
    return out;
}

int HttpStandIn::count(const QString &path) const
{
    return requests(path).size();
}

void HttpStandIn::clearRequests()
{
    QMutexLocker lock(&m_mutex);
    // m_serial runs on, so a relay still under way cannot match a later request.
    m_requests.clear();
}
