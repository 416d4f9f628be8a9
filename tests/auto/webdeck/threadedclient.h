#pragma once

#include "loopbackpeer.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QPair>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

// A page client on a thread of its own, so it can go on sending while the host's GUI
// thread is blocked in the framing wait.
class ThreadedClient
{
public:
    struct Chunk
    {
        int delayMs;        // pause before this chunk
        QByteArray bytes;
    };

    ~ThreadedClient() { join(); }

    // The head, then one more byte every everyMs for totalMs: a peer that never pauses long
    // enough to end its message.
    static QList<Chunk> drip(const QByteArray &head, int everyMs, int totalMs)
    {
        QList<Chunk> chunks{{0, head}};
        for (int at = everyMs; at <= totalMs; at += everyMs)
            chunks.append({everyMs, "a"});
        return chunks;
    }

    // Connects to 127.0.0.1:port, sends the chunks, then reads until `expected` bytes
    // arrived or readMs passed after the last chunk.
    void start(quint16 port, const QList<Chunk> &chunks, int expected, int readMs)
    {
        m_clock.start();
        m_thread = std::thread([=] { run(port, chunks, expected, readMs); });
    }
    void join()
    {
        if (m_thread.joinable())
            m_thread.join();
    }

    bool connected = false;
    QByteArray received;
    qint64 lastSentAt = -1;
    qint64 firstReplyAt = -1;
    bool closedByPeer = false;

private:
    void run(quint16 port, const QList<Chunk> &chunks, int expected, int readMs)
    {
        const int fd = LoopbackPeer::connect(port);
        connected = fd >= 0;
        if (connected) {
            for (const Chunk &p : chunks) {
                if (p.delayMs > 0)
                    ::usleep(useconds_t(p.delayMs) * 1000);
                // Taken before the send: a thread put off after it would make the answer seem quicker.
                lastSentAt = m_clock.elapsed();
                ::send(fd, p.bytes.constData(), size_t(p.bytes.size()), MSG_NOSIGNAL);
            }
            while (received.size() < expected && m_clock.elapsed() - lastSentAt < readMs) {
                pollfd p{fd, POLLIN, 0};
                if (::poll(&p, 1, 20) <= 0)
                    continue;
                char buffer[4096];
                const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
                if (n <= 0) {
                    closedByPeer = true;
                    break;
                }
                if (firstReplyAt < 0)
                    firstReplyAt = m_clock.elapsed();
                received.append(buffer, int(n));
            }
            ::close(fd);
        }
    }

    QElapsedTimer m_clock;
    std::thread m_thread;
};
