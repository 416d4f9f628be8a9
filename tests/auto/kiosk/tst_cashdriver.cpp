/*
 * Drives the cash driver's plain functions against a simulated machine and checks both sides: what
 * the driver returns and what the machine reports in sim.state(). Faults and money are injected as
 * text lines through sim.control(), which answers each command. The driver's state belongs to the
 * process, so a test first points it at its own CashSim and then opens it. Money is taken only
 * after EnableInterface and after the inhibits are cleared. Amounts are whole cents.
 */
#include "cashdriver.h"
#include "cashsim.h"

#include <QJsonArray>
#include <QtTest>

// The driver interface against the simulated machine, and the no-device backend.
class tst_CashDriver : public QObject
{
    Q_OBJECT
private slots:
    void noDevice();
    void openResults();
    void records();
    void entryCountClamped_data();
    void entryCountClamped();
    void offeredItemsObeyInhibit();
    void queuedItemsLeaveOnePerRead();
    void payout_data();
    void payout();
    void lostLink();
    void linkCloseStopsMachine();
    void unitCounters();
    void landingMoments();
    void stallAndTimedDrop();

private:
    static void openSim(CashSim &sim);
    static void setAllInhibits(int inhibit);
};

// useInThisProcess comes before the open, which then connects to this machine. A failed check here
// returns only from this helper: the calling test runs on, with the failure recorded.
void tst_CashDriver::openSim(CashSim &sim)
{
    QVERIFY(sim.isRunning());
    sim.useInThisProcess();
    QCOMPARE(OpenMHEVersion(CashDriverVersion), 0);
}

// Opens (0) or closes (1) every denomination by reading each record, changing its inhibits and
// writing it back. The loop needs no count, since ReadAcceptorDetails returns 0 for the index
// after the last acceptor. denominations() is the clamped count, which keeps j inside the array.
void tst_CashDriver::setAllInhibits(int inhibit)
{
    AcceptorBlock block;
    for (int i = 0; ReadAcceptorDetails(i, &block); ++i) {
        for (int j = 0; j < block.denominations(); ++j)
            block.denomination[j].inhibit = inhibit;
        WriteAcceptorDetails(i, &block);
    }
}

void tst_CashDriver::noDevice()
{
    // An earlier test may have left the variable set and a link open; both must be gone for the
    // open below to find no device.
    qunsetenv("BRISKO_CASH_DRIVER");
    resetCashDriver();
    QCOMPARE(OpenMHEVersion(CashDriverVersion), 20);
    EnableInterface();
    PayOut(500);
    QCOMPARE(CurrentValue(), 0);
    QCOMPARE(CurrentPaid(), 0);
    QCOMPARE(LastPayStatus(), -3); // never "still paying", never "paid"
    AcceptorBlock acceptor;
    DispenserBlock dispenser;
    QCOMPARE(ReadAcceptorDetails(0, &acceptor), 0);
    QCOMPARE(ReadDispenserDetails(0, &dispenser), 0);
}

void tst_CashDriver::openResults()
{
    // The replacement adds a line to the configuration: the next opens return 170, then 1167, and
    // after that the list is used up and an open succeeds.
    CashSim sim(QStringLiteral(CASHSIM), CashSim::defaultConfig().replace("value=0", "value=0\nopenResults=170,1167"));
    QVERIFY(sim.isRunning());
    sim.useInThisProcess();
    // The unsupported version is turned down with 13 before it takes a scripted result: the
    // following call still gets 170, the first of the list.
    QCOMPARE(OpenMHEVersion(0x10005), 13);
    QCOMPARE(OpenMHEVersion(CashDriverVersion), 170);
    QCOMPARE(OpenMHEVersion(CashDriverVersion), 1167);
    QCOMPARE(OpenMHEVersion(CashDriverVersion), 0);
    // Applies to a single open: the first call after it returns 20, the second succeeds.
    QCOMPARE(sim.control("openfail 20"), QByteArray("ok"));
    QCOMPARE(OpenMHEVersion(CashDriverVersion), 20);
    QCOMPARE(OpenMHEVersion(CashDriverVersion), 0);
}

void tst_CashDriver::records()
{
    CashSim sim(QStringLiteral(CASHSIM));
    openSim(sim);
    AcceptorBlock acceptor;
    QCOMPARE(ReadAcceptorDetails(0, &acceptor), 1);
    QCOMPARE(acceptor.family(), 0x02);
    QCOMPARE(acceptor.denominations(), 3);
    QCOMPARE(acceptor.denomination[0].value, 50);
    // The count of 3 includes this entry of value 0, so code that walks the denominations meets
    // entries that stand for no coin.
    QCOMPARE(acceptor.denomination[2].value, 0);
    QCOMPARE(ReadAcceptorDetails(1, &acceptor), 1);
    QCOMPARE(acceptor.family(), 0x12);
    QCOMPARE(acceptor.denomination[2].value, 2000);
    QCOMPARE(ReadAcceptorDetails(2, &acceptor), 0);

    // Only entry 1 is opened in the record. Entry 0 must still read 1 in the machine afterwards,
    // which shows that the inhibits are applied one by one.
    acceptor.denomination[1].inhibit = 0;
    WriteAcceptorDetails(1, &acceptor);
    const QJsonArray inhibits = sim.state().value("acceptors").toArray().at(1).toObject().value("inhibit").toArray();
    QCOMPARE(inhibits.at(0).toInt(), 1);
    QCOMPARE(inhibits.at(1).toInt(), 0);

    DispenserBlock dispenser;
    QCOMPARE(ReadDispenserDetails(1, &dispenser), 1);
    QCOMPARE(dispenser.element[DispenserBlock::Value], 50);
    QCOMPARE(dispenser.element[DispenserBlock::CoinCountStatus], 0);
    dispenser.element[DispenserBlock::Inhibit] = 1;
    dispenser.element[DispenserBlock::Value] = 999; // writes apply the inhibit only
    WriteDispenserDetails(1, &dispenser);
    const QJsonObject hopper = sim.state().value("hoppers").toArray().at(1).toObject();
    QCOMPARE(hopper.value("inhibit").toInt(), 1);
    QCOMPARE(hopper.value("value").toInt(), 50);
    QCOMPARE(ReadDispenserDetails(2, &dispenser), 0);

    // CoinCountStatus follows the fill level: 0 was read from the other hopper before any fill,
    // 150 coins give 3 and 200 coins give -2. The value may be negative without the read failing,
    // which still returns 1.
    QCOMPARE(sim.control("fill 0 150"), QByteArray("ok"));
    QCOMPARE(ReadDispenserDetails(0, &dispenser), 1);
    QCOMPARE(dispenser.element[DispenserBlock::CoinCountStatus], 3);
    QCOMPARE(sim.control("fill 0 200"), QByteArray("ok"));
    QCOMPARE(ReadDispenserDetails(0, &dispenser), 1);
    QCOMPARE(dispenser.element[DispenserBlock::CoinCountStatus], -2);
}

void tst_CashDriver::entryCountClamped_data()
{
    QTest::addColumn<int>("reported");
    QTest::addColumn<int>("usable");
    // 256 is the most entries a record can offer; larger counts are cut to it and negative ones
    // become 0.
    QTest::newRow("beyond the record") << 100000 << 256;
    QTest::newRow("negative") << -7 << 0;
    QTest::newRow("in range") << 2 << 2;
}

void tst_CashDriver::entryCountClamped()
{
    QFETCH(int, reported);
    QFETCH(int, usable);
    CashSim sim(QStringLiteral(CASHSIM));
    openSim(sim);
    QCOMPARE(sim.control("badcount 1 " + QByteArray::number(reported)), QByteArray("ok"));
    AcceptorBlock acceptor;
    QCOMPARE(ReadAcceptorDetails(1, &acceptor), 1);
    // The raw field keeps what the machine reported, even 100000 or -7. Loops over denomination[]
    // must therefore use denominations() as their bound.
    QCOMPARE(acceptor.entryCount, reported);
    QCOMPARE(acceptor.denominations(), usable);
}

void tst_CashDriver::offeredItemsObeyInhibit()
{
    CashSim sim(QStringLiteral(CASHSIM));
    openSim(sim);
    setAllInhibits(0);
    // Cleared inhibits alone are not enough: the same coin is accepted below once the interface is
    // enabled as well.
    QCOMPARE(sim.control("insert 100"), QByteArray("rejected")); // interface not enabled
    EnableInterface();
    setAllInhibits(0);
    AcceptorBlock coins;
    QCOMPARE(ReadAcceptorDetails(0, &coins), 1);
    const int counter = coins.denomination[1].counter;
    QCOMPARE(sim.control("insert 100"), QByteArray("accepted"));
    QCOMPARE(sim.control("insert 1000"), QByteArray("accepted"));
    QCOMPARE(CurrentValue(), 1100);
    QCOMPARE(ReadAcceptorDetails(0, &coins), 1);
    QCOMPARE(coins.denomination[1].counter, counter + 1);
    // The accepted 100 coin also drops into hopper 0, so money taken can later be paid out.
    QCOMPARE(sim.state().value("hoppers").toArray().at(0).toObject().value("count").toInt(), 1);

    AcceptorBlock notes;
    QCOMPARE(ReadAcceptorDetails(1, &notes), 1);
    notes.denomination[2].inhibit = 1;
    WriteAcceptorDetails(1, &notes);
    QCOMPARE(sim.control("insert 2000"), QByteArray("rejected"));
    QCOMPARE(sim.control("insert 20"), QByteArray("rejected")); // no such denomination
    QCOMPARE(CurrentValue(), 1100);
    const QJsonArray rejects = sim.state().value("rejects").toArray();
    // The refused items in order are 100 (before enabling), 2000 (inhibited) and 20 (unknown), so
    // index 1 is the 2000 note.
    QCOMPARE(rejects.size(), 3);
    QCOMPARE(rejects.at(1).toInt(), 2000);
}

void tst_CashDriver::queuedItemsLeaveOnePerRead()
{
    CashSim sim(QStringLiteral(CASHSIM));
    openSim(sim);
    EnableInterface();
    setAllInhibits(1);
    QCOMPARE(sim.control("queue 100 500 50"), QByteArray("ok"));
    QCOMPARE(CurrentValue(), 0); // every acceptor closed: the items wait
    QCOMPARE(sim.state().value("queued").toInt(), 3);
    setAllInhibits(0);
    // Each read lets one waiting item land: 100, then 100 + 500 = 600, then 650. The fourth read
    // finds the queue empty and repeats the total.
    QCOMPARE(CurrentValue(), 100);
    QCOMPARE(CurrentValue(), 600);
    QCOMPARE(CurrentValue(), 650);
    QCOMPARE(CurrentValue(), 650);
    QCOMPARE(sim.state().value("queued").toInt(), 0);
    // The prefix chooses between coin and note. The joined group adds 100 + 50 + 500 to 650,
    // giving 1300 in one read; the next read adds 1000.
    QCOMPARE(sim.control("queue c100+c50+n500 n1000"), QByteArray("ok")); // '+' lands in one read
    QCOMPARE(CurrentValue(), 1300);
    QCOMPARE(CurrentValue(), 2300);
}

// paidAtStatus is the amount counted when the status leaves 0, paidAtEnd the amount once late
// coins are counted. They differ only in the lag row, where the last 50 arrives after the status:
// 300, then 350.
void tst_CashDriver::payout_data()
{
    QTest::addColumn<int>("hundreds");
    QTest::addColumn<int>("fifties");
    QTest::addColumn<QByteArray>("fault");
    QTest::addColumn<bool>("inhibitAll");
    QTest::addColumn<int>("amount");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("paidAtStatus");
    QTest::addColumn<int>("paidAtEnd");

    QTest::newRow("full") << 10 << 10 << QByteArray() << false << 350 << 1 << 350 << 350;
    // Two coins of 100 and no 50 leave 150 of the 350 unpaid.
    QTest::newRow("empty") << 2 << 0 << QByteArray() << false << 350 << -1 << 200 << 200;
    // 350 goes out as three coins of 100 and one of 50; the remaining 25 is smaller than either
    // coin. With 30 in the next row nothing can be paid at all.
    QTest::newRow("remainder below every coin") << 5 << 5 << QByteArray() << false << 375 << -10 << 350 << 350;
    QTest::newRow("nothing payable") << 5 << 5 << QByteArray() << false << 30 << -6 << 0 << 0;
    QTest::newRow("hoppers inhibited") << 5 << 5 << QByteArray() << true << 350 << -7 << 0 << 0;
    QTest::newRow("jam after one coin") << 5 << 5 << QByteArray("payfault -2 1") << false << 350 << -2 << 100 << 100;
    // Status 1 arrives although only 300 of 350 was counted, and the count stays there. The status
    // alone does not prove the amount; CurrentPaid has to be read too.
    QTest::newRow("short") << 5 << 5 << QByteArray("shortpay") << false << 350 << 1 << 300 << 300;
    QTest::newRow("lag") << 5 << 5 << QByteArray("lag 1000") << false << 350 << 1 << 300 << 350;
}

void tst_CashDriver::payout()
{
    QFETCH(int, hundreds);
    QFETCH(int, fifties);
    QFETCH(QByteArray, fault);
    QFETCH(bool, inhibitAll);
    QFETCH(int, amount);
    QFETCH(int, status);
    QFETCH(int, paidAtStatus);
    QFETCH(int, paidAtEnd);

    CashSim sim(QStringLiteral(CASHSIM), CashSim::defaultConfig(20));
    openSim(sim);
    QCOMPARE(sim.control("fill 0 " + QByteArray::number(hundreds)), QByteArray("ok"));
    QCOMPARE(sim.control("fill 1 " + QByteArray::number(fifties)), QByteArray("ok"));
    if (!fault.isEmpty())
        QCOMPARE(sim.control(fault), QByteArray("ok"));
    DispenserBlock dispenser;
    // inhibitAll is part of the loop condition, so other rows leave the hoppers untouched.
    for (int i = 0; inhibitAll && ReadDispenserDetails(i, &dispenser); ++i) {
        dispenser.element[DispenserBlock::Inhibit] = 1;
        WriteDispenserDetails(i, &dispenser);
    }
    PayOut(amount);
    // The rows that pay nothing, -6 and -7, are left out, as their final status may already be
    // there at the first look.
    if (status > 0 || paidAtStatus > 0)
        QCOMPARE(LastPayStatus(), 0); // paying starts at once
    QTRY_VERIFY_WITH_TIMEOUT(LastPayStatus() != 0, 20000);
    QCOMPARE(LastPayStatus(), status);
    QCOMPARE(CurrentPaid(), paidAtStatus);
    QTRY_COMPARE_WITH_TIMEOUT(CurrentPaid(), paidAtEnd, 5000);
    const QJsonObject state = sim.state();
    const QJsonArray hoppers = state.value("hoppers").toArray();
    // The hoppers must have lost exactly what was paid in the end. In the full row 1500 cents are
    // filled and 350 paid, which leaves 1150.
    QCOMPARE(hoppers.at(0).toObject().value("count").toInt() * 100 + hoppers.at(1).toObject().value("count").toInt() * 50,
             hundreds * 100 + fifties * 50 - paidAtEnd);
    QCOMPARE(state.value("payOuts").toInt(), 1);
}

// After a drop the driver keeps its last total, reports -3 and reads no records. Only a new
// successful open brings it back; the machine being reachable again does not.
void tst_CashDriver::lostLink()
{
    CashSim sim(QStringLiteral(CASHSIM));
    openSim(sim);
    EnableInterface();
    setAllInhibits(0);
    QCOMPARE(sim.control("insert 500"), QByteArray("accepted"));
    QCOMPARE(CurrentValue(), 500);
    QCOMPARE(sim.control("disconnect"), QByteArray("ok"));
    QCOMPARE(CurrentValue(), 500); // frozen
    QCOMPARE(LastPayStatus(), -3);
    AcceptorBlock acceptor;
    QCOMPARE(ReadAcceptorDetails(0, &acceptor), 0);
    QCOMPARE(OpenMHEVersion(CashDriverVersion), 1167);
    QCOMPARE(sim.control("reconnect"), QByteArray("ok"));
    // The machine stopped when its link dropped: the link stays lost until the next open.
    QCOMPARE(ReadAcceptorDetails(0, &acceptor), 0);
    QCOMPARE(LastPayStatus(), -3);
    QCOMPARE(OpenMHEVersion(CashDriverVersion), 0);
    QCOMPARE(ReadAcceptorDetails(0, &acceptor), 1);
}

void tst_CashDriver::linkCloseStopsMachine()
{
    CashSim sim(QStringLiteral(CASHSIM));
    openSim(sim);
    EnableInterface();
    setAllInhibits(0);
    QCOMPARE(sim.control("fill 0 50"), QByteArray("ok"));
    // Holds the payout at status 0 with nothing paid, so the link is sure to close in the middle
    // of it.
    QCOMPARE(sim.control("hang"), QByteArray("ok"));
    PayOut(1000);
    QCOMPARE(LastPayStatus(), 0);
    QVERIFY(sim.state().value("linked").toBool());
    resetCashDriver(); // the station goes away
    // The machine notices the closed link on its own time, so its state is polled. Afterwards it
    // must have switched itself off: interface disabled, payout ended with -3 and each inhibit
    // set.
    QTRY_VERIFY_WITH_TIMEOUT(!sim.state().value("linked").toBool(), 10000);
    const QJsonObject state = sim.state();
    QVERIFY(!state.value("enabled").toBool());
    QCOMPARE(state.value("status").toInt(), -3);
    QCOMPARE(state.value("paid").toInt(), 0);
    for (const QJsonValue &acceptor : state.value("acceptors").toArray())
        for (const QJsonValue &inhibit : acceptor.toObject().value("inhibit").toArray())
            QCOMPARE(inhibit.toInt(), 1);
    QCOMPARE(sim.control("insert 100"), QByteArray("rejected"));
}

// Serial numbers, and the coins each dispenser paid, even one that counts after the status.
void tst_CashDriver::unitCounters()
{
    // Serial numbers are added to the second hopper and to the acceptor with the values 50, 100
    // and 0, so both kinds of record are checked.
    CashSim sim(QStringLiteral(CASHSIM), CashSim::defaultConfig(20).replace("[hopper1]\n", "[hopper1]\nserial=77\n")
                                             .replace("values=50,100,0\n", "values=50,100,0\nserial=12\n"));
    openSim(sim);
    AcceptorBlock acceptor;
    QCOMPARE(ReadAcceptorDetails(0, &acceptor), 1);
    QCOMPARE(acceptor.serialNumber, 12);
    DispenserBlock dispenser;
    QCOMPARE(ReadDispenserDetails(1, &dispenser), 1);
    QCOMPARE(dispenser.element[DispenserBlock::SerialNumber], 77);
    // Commands joined by semicolons give their answers joined the same way.
    QCOMPARE(sim.control("fill 0 5; fill 1 5; lag 50"), QByteArray("ok;ok;ok"));
    PayOut(350);
    QTRY_VERIFY_WITH_TIMEOUT(LastPayStatus() != 0, 5000);
    // The lagging coin is counted after the status has changed. Reading the dispenser counters
    // before the total reaches 350 could miss it.
    QTRY_COMPARE_WITH_TIMEOUT(CurrentPaid(), 350, 5000);
    QCOMPARE(ReadDispenserDetails(0, &dispenser), 1);
    // 350 is three coins from hopper 0 and one 50 from hopper 1.
    QCOMPARE(dispenser.element[DispenserBlock::Count], 3);
    QCOMPARE(ReadDispenserDetails(1, &dispenser), 1);
    QCOMPARE(dispenser.element[DispenserBlock::Count], 1);
    // A reset clears the paid total and the counters while the link stays open: the reads below
    // work without another open.
    QCOMPARE(sim.control("reset"), QByteArray("ok"));
    QCOMPARE(CurrentPaid(), 0);
    QCOMPARE(ReadDispenserDetails(0, &dispenser), 1);
    QCOMPARE(dispenser.element[DispenserBlock::Count], 0);
}

// Items land when the acceptors open or close, at set times, or with a fault of the same line.
void tst_CashDriver::landingMoments()
{
    CashSim sim(QStringLiteral(CASHSIM));
    openSim(sim);
    EnableInterface();
    // Each of the two fires once. The inhibits are cleared again further down, and the total then
    // grows only by the 50 fed, from 600 to 650.
    QCOMPARE(sim.control("onopen c100; onclose n500"), QByteArray("ok;ok"));
    setAllInhibits(0);
    QCOMPARE(CurrentValue(), 100); // landed as the coins opened
    setAllInhibits(1);
    QCOMPARE(CurrentValue(), 600); // landed while the notes were still open
    QCOMPARE(sim.control("insert c100"), QByteArray("rejected"));
    setAllInhibits(0);
    // The number after @ is the time in milliseconds; the joined notes land together and take the
    // total from 650 to 2150.
    QCOMPARE(sim.control("feed c50@0 n500+n1000@150"), QByteArray("ok"));
    QTRY_COMPARE_WITH_TIMEOUT(CurrentValue(), 650, 5000);
    QTRY_COMPARE_WITH_TIMEOUT(CurrentValue(), 2150, 5000);
    QCOMPARE(sim.control("insert c50; disconnect"), QByteArray("accepted;ok"));
    QCOMPARE(CurrentValue(), 2150); // the link dropped before the read
    QCOMPARE(sim.control("reconnect"), QByteArray("ok"));
    QCOMPARE(OpenMHEVersion(CashDriverVersion), 0);
    // The machine had accepted the 50 before the drop and kept its total, so the new link shows
    // 2150 + 50 = 2200.
    QCOMPARE(CurrentValue(), 2200);
}

void tst_CashDriver::stallAndTimedDrop()
{
    CashSim sim(QStringLiteral(CASHSIM), CashSim::defaultConfig(20));
    openSim(sim);
    QElapsedTimer clock;
    // Started before the stall: a test put off after asking for it would see it shorter.
    clock.start();
    QCOMPARE(sim.control("stall 400"), QByteArray("ok"));
    QCOMPARE(CurrentValue(), 0); // answered late, the link kept
    // 350 rather than 400 leaves some room for timer differences, yet still proves that the read
    // waited for the stalled answer.
    QVERIFY(clock.elapsed() >= 350);
    AcceptorBlock acceptor;
    QCOMPARE(ReadAcceptorDetails(0, &acceptor), 1);
    // The machine pays on while its link stalls beyond the driver's patience.
    QCOMPARE(sim.control("fill 0 5; onpaid 1 stall 3000"), QByteArray("ok;ok"));
    PayOut(500);
    QTRY_VERIFY_WITH_TIMEOUT(LastPayStatus() != 0, 10000);
    QCOMPARE(LastPayStatus(), -3); // the driver gave up
    // sim.state() is still answered during the stall and shows all five coins paid. A status of -3
    // therefore does not mean that nothing was paid.
    QCOMPARE(sim.state().value("paid").toInt(), 500);
    // Opens fail while the stall lasts, so the open is repeated until it succeeds. CurrentPaid
    // then brings the full 500 that the driver had missed.
    QTRY_COMPARE_WITH_TIMEOUT(OpenMHEVersion(CashDriverVersion), 0, 10000);
    QCOMPARE(CurrentPaid(), 500);
    // A timed drop takes links again by itself.
    QCOMPARE(sim.control("disconnect 300"), QByteArray("ok"));
    // This read and the open after it must both fall within the 300 ms during which the machine
    // takes no links.
    QCOMPARE(ReadAcceptorDetails(0, &acceptor), 0);
    QCOMPARE(OpenMHEVersion(CashDriverVersion), 1167);
    QTRY_COMPARE_WITH_TIMEOUT(OpenMHEVersion(CashDriverVersion), 0, 5000);
}

QTEST_GUILESS_MAIN(tst_CashDriver)
#include "tst_cashdriver.moc"
