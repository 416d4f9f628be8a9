/*
 * Serves scripted replies from plain sockets. One thread accepts connections and gives each a
 * thread of its own, which reads a request, records it, asks the script for a reply, sends it and
 * then ends or keeps the connection as the reply says. The counters are atomic; the mutex guards
 * the recorded requests and the list of threads. Blocking waits are cut into short polls, so that
 * the destructor can set the stop flag and join the threads.
 */
#include "rawhttppeer.h"

#include "loopbackpeer.h"
#include "processcpu.h"

#include <QElapsedTimer>
#include <QTest>
#include <QThread>

#include <poll.h>

namespace {

// How often blocked threads look whether the peer stops.
constexpr int TickMs = 50;

} // namespace

RawHttpPeer::Reply RawHttpPeer::endless(const QByteArray &start, const QByteArray &piece, int pieceDelayMs)
{
    Reply reply;
    reply.bytes = start;
    reply.endless = piece;
    reply.pieceDelayMs = pieceDelayMs;
    // Matters only when piece is empty: serve() repeats any other piece until sending fails and
    // never gets to the end action.
    reply.end = End::Hold;
    return reply;
}

QString RawHttpPeer::quietAfterwards(const QString &pid) const
{
    const qint64 sent = m_sent;
    const int requests = m_index;
    const qint64 cpuMs = ProcessCpu::ms(pid);
    // Runs the event loop while it waits, so that a client living in this process can go on and
    // show unwanted activity.
    QTest::qWait(1000);
    const qint64 usedMs = ProcessCpu::ms(pid) - cpuMs;
    if (usedMs >= 300)
        return QStringLiteral("%1 ms of CPU in a second").arg(usedMs);
    if (m_sent != sent || m_index != requests)
        return QStringLiteral("still sending or asked again");
    return QString();
}

RawHttpPeer::RawHttpPeer(Script script)
    : m_script(std::move(script))
{
}

RawHttpPeer::~RawHttpPeer()
{
    m_stopping = true;
    if (m_listener >= 0)
        ::shutdown(m_listener, SHUT_RDWR);
    // The acceptor is the only one that adds threads, so once it is joined the list cannot grow
    // any more.
    if (m_acceptor.joinable())
        m_acceptor.join();
    std::vector<std::thread> threads;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The threads are taken out under the lock but joined without it: serve() needs the same
        // mutex to record a request, and joining with it held could deadlock.
        threads.swap(m_threads);
    }
    for (std::thread &thread : threads)
        thread.join();
    // Closed last, so that the acceptor never polls a descriptor that is already closed.
    if (m_listener >= 0)
        ::close(m_listener);
}

bool RawHttpPeer::start()
{
    m_listener = LoopbackPeer::listen(64, &m_port);
    if (m_listener < 0)
        return false;
    m_acceptor = std::thread([this] { acceptLoop(); });
    return true;
}

QString RawHttpPeer::url(const QString &path) const
{
    return QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(path);
}

QList<QByteArray> RawHttpPeer::requests() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}

bool RawHttpPeer::waitEndedByClient(int count, int timeoutMs) const
{
    QElapsedTimer clock;
    clock.start();
    while (m_endedByClient < count) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QThread::msleep(10);
    }
    return true;
}

void RawHttpPeer::acceptLoop()
{
    while (!m_stopping) {
        pollfd waiting{m_listener, POLLIN, 0};
        if (::poll(&waiting, 1, TickMs) <= 0)
            continue;
        const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        ++m_connections;
        std::lock_guard<std::mutex> lock(m_mutex);
        m_threads.emplace_back([this, fd] {
            serve(fd);
            ::close(fd);
        });
    }
}

bool RawHttpPeer::readRequest(int fd, QByteArray *request)
{
    QByteArray in;
    int headEnd = -1;
    qint64 length = 0;
    for (;;) {
        if (headEnd < 0) {
            headEnd = in.indexOf("\r\n\r\n");
            if (headEnd >= 0) {
                for (const QByteArray &line : in.left(headEnd).split('\n')) {
                    // The name with its colon is 15 characters long. Without this header the
                    // length stays 0 and the request ends with its head.
                    if (line.toLower().startsWith("content-length:"))
                        length = line.mid(15).trimmed().toLongLong();
                }
            }
        }
        // With the blank line found at 40 and a length of 5, the request is complete at 40 + 4 + 5
        // = 49 bytes. Bytes read beyond that are dropped with this buffer, so a client has to wait
        // for the reply before it sends its next request.
        if (headEnd >= 0 && in.size() >= headEnd + 4 + length) {
            *request = in.left(int(headEnd + 4 + length));
            return true;
        }
        pollfd waiting{fd, POLLIN, 0};
        const int ready = ::poll(&waiting, 1, TickMs);
        if (m_stopping)
            return false;
        if (ready <= 0)
            continue;
        char buffer[16384];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        // An orderly end and a receive error both count as ended by the client.
        if (n <= 0) {
            ++m_endedByClient;
            return false;
        }
        in.append(buffer, int(n));
    }
}

bool RawHttpPeer::sendCounted(int fd, const QByteArray &bytes)
{
    for (qint64 done = 0; done < bytes.size();) {
        pollfd waiting{fd, POLLOUT, 0};
        const int ready = ::poll(&waiting, 1, TickMs);
        if (m_stopping)
            return false;
        if (ready <= 0)
            continue;
        if (waiting.revents & (POLLERR | POLLHUP)) {
            ++m_endedByClient;
            return false;
        }
        // MSG_NOSIGNAL keeps a closed connection from killing the process with SIGPIPE.
        // MSG_DONTWAIT keeps a full send buffer from blocking the thread past a stop.
        const ssize_t n = ::send(fd, bytes.constData() + done, size_t(bytes.size() - done), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            continue;
        if (n <= 0) {
            ++m_endedByClient;
            return false;
        }
        done += n;
        m_sent += n;
    }
    return true;
}

bool RawHttpPeer::waitForClientEnd(int fd)
{
    while (!m_stopping) {
        pollfd waiting{fd, POLLIN, 0};
        if (::poll(&waiting, 1, TickMs) <= 0)
            continue;
        char buffer[4096];
        // Bytes that still arrive are read and dropped; only the end or an error counts.
        if (::recv(fd, buffer, sizeof buffer, 0) <= 0) {
            ++m_endedByClient;
            return true;
        }
    }
    return false;
}

void RawHttpPeer::serve(int fd)
{
    for (;;) {
        QByteArray request;
        if (!readRequest(fd, &request))
            return;
        const int index = m_index++;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_requests.append(request);
        }
        // Called without the lock on the connection's thread, so a script may run for several
        // connections at once.
        const Reply reply = m_script(index, request);
        if (!sendCounted(fd, reply.bytes))
            return;
        if (!reply.endless.isEmpty()) {
            while (sendCounted(fd, reply.endless)) {
                if (reply.pieceDelayMs > 0)
                    QThread::msleep(reply.pieceDelayMs);
            }
            return;
        }
        switch (reply.end) {
        case End::KeepAlive:
            continue;
        case End::Hold:
            waitForClientEnd(fd);
            return;
        case End::Reset: {
            // Lingering for zero seconds makes the close that follows send a reset instead of an
            // orderly end.
            const linger now{1, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &now, sizeof now);
            return;
        }
        case End::Close:
            return;
        }
    }
}
