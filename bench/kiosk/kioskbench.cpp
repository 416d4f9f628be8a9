// Not a test: the cost of booking a paid-out coin against the coin interval. Two coins
// between two reads of the paid total make one ledger row that matches no face value, so a
// booking must take well under the interval. Pays 200 coins from the simulated machine at
// 100 ms a coin, booking each increase in a real ledger file as the payout does, and prints
// the booking time p50/p99 divided by the interval (goal p99 <= 0.25) and the rows of no
// face value (goal 0).
#include "cashdriver.h"
#include "cashsim.h"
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
    std::vector<double> bookings;
    ledger.open();
    PayOut(cents);
    int last = CurrentPaid();
    for (;;) {
        const int status = LastPayStatus();
        const int cur = CurrentPaid();
        if (cur - last > 0) {
            QElapsedTimer clock;
            clock.start();
            ledger.bookPaid(batch, cur - last, cents);
            bookings.push_back(clock.nsecsElapsed() / 1e6);
            last = cur;
        } else if (status == 0) {
            QThread::msleep(1);
        } else {
            QThread::msleep(10);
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
    const auto at = [&](double q) { return bookings.empty() ? 0.0 : bookings[size_t(q * (bookings.size() - 1))]; };
    std::printf("coins paid: %d of %d, bookings: %zu\n", CurrentPaid() / 100, coins, bookings.size());
    std::printf("booking p50: %.2f ms (%.3f of the interval), p99: %.2f ms (%.3f of the interval, goal <= 0.25)\n",
                at(0.5), at(0.5) / intervalMs, at(0.99), at(0.99) / intervalMs);
    std::printf("rows of no face value: %d (goal 0)\n", strays);
    DisableInterface();
    return 0;
}
