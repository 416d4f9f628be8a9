#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

// How long the GUI thread's event loop was held: a short timer that notes how late each of
// its ticks comes. Only meaningful while the test itself waits in the event loop (qWait,
// QTRY_*), never in a blocking call.
class LoopLatency : public QObject
{
public:
    static constexpr int TickMs = 10;
    // A loop late by this much was held: the holds these tests catch (a blocking wait for a
    // device or a peer) last seconds, while a busy two-core machine makes a tick late by a
    // few hundred milliseconds. How late it is otherwise is for the benchmarks to tell.
    static constexpr int HeldMs = 2000;

    LoopLatency()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(TickMs);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            const qint64 now = m_clock.elapsed();
            m_worst = qMax(m_worst, now - m_last - TickMs);
            m_last = now;
        });
    }

    void start()
    {
        m_worst = 0;
        m_last = 0;
        m_clock.start();
        m_timer.start();
    }
    void stop() { m_timer.stop(); }

    // The longest a tick came late, in ms.
    qint64 worstMs() const { return m_worst; }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_worst = 0;
};
