// Not a test: the cost of booking a paid-out coin against the coin interval. A booking writes
// the rows of what the machine's counters moved together with those counters in one
// transaction; it must take well under the interval so that the payout keeps up with the
// dispenser. Pays 200 coins from the simulated machine at 100 ms a coin, booking each
// increase in a real ledger file as the payout does, and prints the booking time p50/p99
// divided by the interval (goal p99 <= 0.25), the same with the read of the counters before
// it, and the rows of no face value (goal 0).
#include "cashdriver.h"
#include "cashsim.h"
#include "machinecounters.h"
#include "paylinkledger.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>
#include <QVariant>

#include <algorithm>
#include <cstdio>
#include <vector>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int coins = 200;
    const int intervalMs = 100;
    CashSim sim(QStringLiteral(CASHSIM), CashSim::defaultConfig(intervalMs));
    if (!sim.isRunning() || sim.control("fill 0 " + QByteArray::number(coins)) != "ok") {
        std::fprintf(stderr, "cashsim did not start\n");
        return 1;
    }
    sim.useInThisProcess();
    if (OpenMHEVersion(CashDriverVersion) != 0)
        return 1;
    EnableInterface();

    QTemporaryDir dir;
    PaylinkLedger ledger(dir.path() + QStringLiteral("/paylink.db"));
    ledger.createTables();
    ledger.seed({500, 1000, 2000}, {100, 50});
    ledger.putCoin(100, coins, PaylinkLedger::timestampBatch());

    const QString batch = PaylinkLedger::timestampBatch();
    const int cents = coins * 100;
    const QString digest = QStringLiteral("Keep the change %1").arg(cents);
    std::vector<double> bookings, withRead;
    MachineCounters booked;
    if (MachineCounters::read(&booked, MachineCounters()) != MachineCounters::Read)
        return 1;
    if (!ledger.book({}, booked))
        return 1;
    // As the payout does: the paid total is watched, and each change is booked from the counters.
    const auto book = [&] {
        QElapsedTimer clock;
        clock.start();
        MachineCounters counters;
        if (MachineCounters::read(&counters, booked) != MachineCounters::Read)
            return;
        QElapsedTimer write;
        write.start();
        const MachineCounters::Moved moved = counters.since(booked);
        QList<PaylinkLedger::Flow> flows;
        for (const MachineCounters::Items &items : moved.paid)
            for (qint64 i = 0; i < items.count; ++i)
                flows.append({batch, items.value, 0, 1, 0, digest, 0});
        if (moved.paidUnexplained > 0)
            flows.append({batch, qint32(moved.paidUnexplained), 0, 1, 0, digest, 0});
        if (!ledger.book(flows, counters))
            return;
        booked = counters;
        bookings.push_back(write.nsecsElapsed() / 1e6);
        withRead.push_back(clock.nsecsElapsed() / 1e6);
    };
    ledger.open();
    PayOut(cents);
    int last = CurrentPaid();
    for (;;) {
        const int status = LastPayStatus();
        const int cur = CurrentPaid();
        if (cur - last > 0) {
            book();
            last = cur;
        } else if (status == 0) {
            QThread::msleep(1);
        } else {
            QThread::msleep(100);
            if (CurrentPaid() == cur)
                break;
            last = cur;
        }
    }
    ledger.close();

    ledger.open();
    QSqlQuery query(ledger.database());
    query.exec(QStringLiteral("select count(*) from cash_flow where credit = 1 and value not in "
                              "(select value from balance where coin = 0)"));
    const int strays = query.next() ? query.value(0).toInt() : -1;
    query.finish();
    ledger.close();

    std::sort(bookings.begin(), bookings.end());
    std::sort(withRead.begin(), withRead.end());
    const auto at = [](const std::vector<double> &times, double q) {
        return times.empty() ? 0.0 : times[size_t(q * (times.size() - 1))];
    };
    std::printf("coins paid: %d of %d, bookings: %zu\n", CurrentPaid() / 100, coins, bookings.size());
    std::printf("booking p50: %.2f ms (%.3f of the interval), p99: %.2f ms (%.3f of the interval, goal <= 0.25)\n",
                at(bookings, 0.5), at(bookings, 0.5) / intervalMs, at(bookings, 0.99), at(bookings, 0.99) / intervalMs);
    std::printf("with the read of the counters p50: %.2f ms (%.3f of the interval), p99: %.2f ms (%.3f of the interval)\n",
                at(withRead, 0.5), at(withRead, 0.5) / intervalMs, at(withRead, 0.99), at(withRead, 0.99) / intervalMs);
    std::printf("rows of no face value: %d (goal 0)\n", strays);
    DisableInterface();
    return 0;
}
