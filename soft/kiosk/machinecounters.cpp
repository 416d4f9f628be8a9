/*
 * Takes snapshots of the cash machine's counters and works out what moved between two of them.
 * read() fetches the two totals and then the counts of the units, and lets since() compare them
 * with a base to judge whether both belong to the same moment. since() splits the movement into
 * items per unit and an amount that no unit explains. entries() and fromEntries() turn a snapshot
 * into name and count pairs and back, and since() matches units by these same names.
 */
#include "machinecounters.h"

#include "cashdriver.h"

#include <QStringList>

namespace {

const int CoinFamily = 0x02;
const int ReadAttempts = 3;

} // namespace

namespace {

// Asks for units by rising index until one does not answer, so the end of the list and a lost link
// look alike here; read() tells them apart with stillLinked(). False only when no unit answered at
// all.
bool readUnits(MachineCounters *c)
{
    QStringList identity;
    AcceptorBlock acceptor;
    for (int i = 0; ReadAcceptorDetails(i, &acceptor); ++i) {
        const int kind = acceptor.family() == CoinFamily ? 0 : 1;
        QStringList values;
        for (int j = 0; j < acceptor.denominations(); ++j) {
            const CashDenomination &d = acceptor.denomination[j];
            values << QString::number(d.value);
            // A denomination without a positive value is not counted but stays in the identity,
            // and the others keep their index: "acceptor0.2" may follow "acceptor0.0".
            if (d.value > 0)
                c->acceptors.append({QStringLiteral("acceptor%1.%2").arg(i).arg(j), d.value, kind, d.counter});
        }
        // Serial number and values are part of the identity, so a changed denomination makes
        // since() report another machine.
        identity << QStringLiteral("A%1:%2:%3:%4").arg(i).arg(quint32(acceptor.unitType), 8, 16, QLatin1Char('0'))
                        .arg(acceptor.serialNumber).arg(values.join(QLatin1Char(',')));
    }
    DispenserBlock dispenser;
    for (int i = 0; ReadDispenserDetails(i, &dispenser); ++i) {
        const qint32 value = dispenser.element[DispenserBlock::Value];
        c->dispensers.append({QStringLiteral("dispenser%1").arg(i), value, 0, dispenser.element[DispenserBlock::Count]});
        identity << QStringLiteral("D%1:%2:%3").arg(i).arg(value).arg(dispenser.element[DispenserBlock::SerialNumber]);
    }
    c->machine = identity.join(QLatin1Char(';'));
    return !identity.isEmpty();
}

// A link lost half way leaves a part of the units: it stays lost until the next open, so the
// first unit no longer answers either.
bool stillLinked(const MachineCounters &c)
{
    // A snapshot without dispensers may come from a link lost after the acceptors, so an acceptor
    // is asked then.
    if (!c.dispensers.isEmpty()) {
        DispenserBlock dispenser;
        return ReadDispenserDetails(0, &dispenser);
    }
    AcceptorBlock acceptor;
    return ReadAcceptorDetails(0, &acceptor);
}

} // namespace

// Makes up to ReadAttempts snapshots until one is consistent. With Moving, `counters` holds the
// last of them, which did not pass the check.
MachineCounters::ReadResult MachineCounters::read(MachineCounters *counters, const MachineCounters &base)
{
    for (int attempt = 0; attempt < ReadAttempts; ++attempt) {
        MachineCounters c;
        // The totals are read before the units, so money that arrives in between shows as units
        // ahead of the totals, which since() reports as a mismatch.
        c.value = CurrentValue();
        c.paid = CurrentPaid();
        if (!readUnits(&c))
            return LinkDown;
        bool consistent = false;
        const Moved moved = c.since(base);
        if (!moved.newBase.isEmpty() || !moved.reset.isEmpty()) {
            // With a new base or a reset, the test is instead that both totals stood still while
            // the units were read.
            consistent = CurrentValue() == c.value && CurrentPaid() == c.paid;
        } else if (moved.mismatch.isEmpty()) {
            consistent = true; // what the units do not show, no unit counts
        } else {
            // Say 500 arrives after the total was read as 1000, the base value: the units show 500
            // more, the total 0. Read again as 1500, it fits. At 2000 more money has come in, 500
            // is unexplained and a new attempt is needed.
            c.value = CurrentValue();
            c.paid = CurrentPaid();
            const Moved again = c.since(base);
            consistent = again.mismatch.isEmpty() && again.receivedUnexplained == 0 && again.paidUnexplained == 0;
        }
        // Comes before the assignment, so a snapshot cut short by a lost link is not handed out.
        if (!stillLinked(c))
            return LinkDown;
        *counters = c;
        if (consistent)
            return Read;
    }
    return Moving;
}

qint64 MachineCounters::count(const QString &name, bool *found) const
{
    // `found` tells a counter that stands at 0 from a name that is not there; since() depends on
    // this.
    if (found)
        *found = true;
    if (name == QLatin1String("value"))
        return value;
    if (name == QLatin1String("paid"))
        return paid;
    for (const QVector<Unit> *units : {&acceptors, &dispensers})
        for (const Unit &unit : *units)
            if (unit.name == name)
                return unit.count;
    if (found)
        *found = false;
    return 0;
}

bool MachineCounters::sameCounts(const MachineCounters &other) const
{
    // Names, counts and their order must agree; the units' values and kinds are not compared.
    return machine == other.machine && entries() == other.entries();
}

QList<QPair<QString, qint64>> MachineCounters::entries() const
{
    QList<QPair<QString, qint64>> result{{QStringLiteral("value"), value}, {QStringLiteral("paid"), paid}};
    for (const QVector<Unit> *units : {&acceptors, &dispensers})
        for (const Unit &unit : *units)
            result.append({unit.name, unit.count});
    return result;
}

// The pairs carry no values or kinds, so rebuilt units have 0 for both. Such a snapshot serves as
// the base of since(), which takes values from the newer side only.
MachineCounters MachineCounters::fromEntries(const QString &machine, const QList<QPair<QString, qint64>> &entries)
{
    MachineCounters c;
    c.machine = machine;
    for (const auto &entry : entries) {
        if (entry.first == QLatin1String("value"))
            c.value = entry.second;
        else if (entry.first == QLatin1String("paid"))
            c.paid = entry.second;
        else if (entry.first.startsWith(QLatin1String("dispenser")))
            c.dispensers.append({entry.first, 0, 0, entry.second});
        else
            c.acceptors.append({entry.first, 0, 0, entry.second});
    }
    return c;
}

// Call it on the newer snapshot. A base that cannot be compared sets newBase and returns before
// any item is counted.
MachineCounters::Moved MachineCounters::since(const MachineCounters &base) const
{
    Moved moved;
    if (base.isEmpty()) {
        moved.newBase = QStringLiteral("no counters booked yet");
        return moved;
    }
    if (base.machine != machine) {
        moved.newBase = QStringLiteral("another machine: %1, booked against %2").arg(machine, base.machine);
        return moved;
    }
    MachineCounters from = base;
    for (const auto &entry : entries()) {
        bool found = false;
        const qint64 before = base.count(entry.first, &found);
        if (!found) {
            moved.newBase = QStringLiteral("%1 was not booked").arg(entry.first);
            return moved;
        }
        // Only the first counter that fell is named, but the loop goes on, as a later name may
        // still prove unbooked.
        if (entry.second < before && moved.reset.isEmpty())
            moved.reset = QStringLiteral("%1 went from %2 back to %3").arg(entry.first).arg(before).arg(entry.second);
    }
    // If the total fell from 5000 to 300, 300 has moved. A unit that rose from 7 to 9 then counts
    // 9, not 2.
    if (!moved.reset.isEmpty()) { // every counter started again at 0
        from.value = from.paid = 0;
        for (QVector<Unit> *units : {&from.acceptors, &from.dispensers})
            for (Unit &unit : *units)
                unit.count = 0;
    }
    const auto counted = [&](const QVector<Unit> &units, QList<Items> *items) {
        qint64 cents = 0;
        for (const Unit &unit : units) {
            const qint64 more = unit.count - from.count(unit.name);
            if (more <= 0)
                continue;
            items->append({unit.value, unit.kind, more});
            cents += more * unit.value;
        }
        return cents;
    };
    const qint64 receivedCounted = counted(acceptors, &moved.received);
    const qint64 paidCounted = counted(dispensers, &moved.paid);
    // If the total moved by 1000 and the units counted 800, 200 is unexplained. If they counted
    // 1200, this stays 0 and the mismatch below tells of it.
    moved.receivedUnexplained = qMax<qint64>(0, value - from.value - receivedCounted);
    moved.paidUnexplained = qMax<qint64>(0, paid - from.paid - paidCounted);
    if (receivedCounted > value - from.value || paidCounted > paid - from.paid)
        moved.mismatch = QStringLiteral("the units counted %1 in and %2 out, the totals moved %3 and %4")
                             .arg(receivedCounted).arg(paidCounted).arg(value - from.value).arg(paid - from.paid);
    return moved;
}

bool MachineCounters::Moved::isEmpty() const
{
    // Looks at money only: newBase, reset and mismatch may be set while this is true.
    return received.isEmpty() && paid.isEmpty() && receivedUnexplained == 0 && paidUnexplained == 0;
}

// Equals the movement of the total as long as the units did not count more than it; otherwise it
// is the units' larger sum.
qint64 MachineCounters::Moved::receivedCents() const
{
    qint64 cents = receivedUnexplained;
    for (const Items &items : received)
        cents += items.value * items.count;
    return cents;
}

qint64 MachineCounters::Moved::paidCents() const
{
    // Starts from what no unit explains: 200 and 4 items of 2000 make 8200.
    qint64 cents = paidUnexplained;
    for (const Items &items : paid)
        cents += items.value * items.count;
    return cents;
}
