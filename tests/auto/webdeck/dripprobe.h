#pragma once

#include "drippers.h"
#include "looplatency.h"
#include "threadedclient.h"

#include <QList>
#include <QtTest>

#include <functional>

// Fifty peers drip into a command port while another peer's probe is answered three times,
// all in the test's own event loop: how soon each probe was answered, and the longest the
// loop was held meanwhile.
struct DripProbe
{
    static constexpr int Peers = 50;
    static constexpr int Probes = 3;

    bool connected = false;       // every peer connected and has its handler
    QList<qint64> answers;        // ms from a probe's last byte to its answer's first; -1: none
    QByteArrayList received;      // what each probe received
    qint64 held = -1;             // ms
    long sent = 0;
    int closedByHost = -1;
    bool peersFreed = false;      // the peers' connections were gone soon after they hung up

    // The rates of a _data table: a byte a second (each byte a message of its own where the
    // piece gap is shorter), and just under the piece gap (no message ends before the
    // framing time).
    static void addRateRows(int pieceGapMs)
    {
        QTest::addColumn<int>("everyMs");
        QTest::newRow("a byte a second") << 1000;
        QTest::newRow("just under the piece gap") << pieceGapMs - 100;
    }

    // liveHandlers counts the host's live connection handlers; settleMs is how long the
    // peers drip before the first probe, and how long their connections may take to go.
    void run(quint16 port, int everyMs, const QByteArray &probe, int answerBytes, int settleMs,
             const std::function<int()> &liveHandlers)
    {
        const int before = liveHandlers();
        LoopLatency latency;
        latency.start();
        Drippers drippers;
        connected = drippers.start(port, Peers, everyMs)
                    && QTest::qWaitFor([&] { return liveHandlers() >= before + Peers; }, 10000);
        QTest::qWait(settleMs);
        for (int i = 0; i < Probes; ++i) {
            ThreadedClient page;
            page.start(port, {{0, probe}}, answerBytes, 6000);
            // A probe that gets no answer in time is recorded as such below.
            (void)QTest::qWaitFor([&] { return page.firstReplyAt >= 0; }, 6000);
            page.join();
            answers << (page.firstReplyAt < 0 ? -1 : page.firstReplyAt - page.lastSentAt);
            received << page.received;
        }
        held = latency.worstMs();
        sent = drippers.sent();
        closedByHost = drippers.closedByHost();
        drippers.stop();
        peersFreed = QTest::qWaitFor([&] { return liveHandlers() <= before; }, settleMs + 2000);
    }

    QString summary() const
    {
        QStringList times;
        for (qint64 a : answers)
            times << QString::number(a);
        return QStringLiteral("answered in %1 ms; event loop held at most %2 ms")
            .arg(times.join(QStringLiteral(", ")))
            .arg(held);
    }
};
