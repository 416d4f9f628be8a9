#pragma once

#include "loopbackpeer.h"

#include <QByteArray>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

// Many peers on one thread of their own, each sending one byte every `everyMs` (their turns
// spread evenly over that time) and reading nothing back until they stop: peers that keep
// the host's framing busy without ever finishing quickly.
class Drippers
{
public:
    ~Drippers() { stop(); }

    // Connects `count` peers to 127.0.0.1:port; true when all of them are connected.
    bool start(quint16 port, int count, int everyMs, char byte = 'a')
    {
        for (int i = 0; i < count; ++i) {
            const int fd = LoopbackPeer::connect(port);
            if (fd < 0) {
                stop();
                return false;
            }
            m_fds.push_back(fd);
        }
        m_running = true;
        m_thread = std::thread([this, everyMs, byte] { run(everyMs, byte); });
        return true;
    }

    // Stops sending and hangs up.
    void stop()
    {
        m_running = false;
        if (m_thread.joinable())
            m_thread.join();
        for (int fd : m_fds)
            ::close(fd);
        m_fds.clear();
    }

    // Bytes sent by all peers so far; the peers the host hung up on.
    long sent() const { return m_sent; }
    int closedByHost() const { return m_closed; }

private:
    void run(int everyMs, char byte)
    {
        using Clock = std::chrono::steady_clock;
        const auto begin = Clock::now();
        const int count = int(m_fds.size());
        std::vector<Clock::time_point> next(static_cast<size_t>(count));
        std::vector<bool> open(static_cast<size_t>(count), true);
        for (int i = 0; i < count; ++i)
            next[size_t(i)] = begin + std::chrono::milliseconds(everyMs * i / count);
        while (m_running) {
            const auto now = Clock::now();
            for (int i = 0; i < count; ++i) {
                if (!open[size_t(i)] || now < next[size_t(i)])
                    continue;
                if (::send(m_fds[size_t(i)], &byte, 1, MSG_NOSIGNAL | MSG_DONTWAIT) == 1) {
                    ++m_sent;
                } else {
                    open[size_t(i)] = false;
                    ++m_closed;
                }
                next[size_t(i)] += std::chrono::milliseconds(everyMs);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    std::vector<int> m_fds;
    std::thread m_thread;
    std::atomic<bool> m_running{false};
    std::atomic<long> m_sent{0};
    std::atomic<int> m_closed{0};
};
