#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QVector>

// The machine's own counts of the money it moved: the accepted and paid totals, the counter
// of every acceptor denomination and the coins every dispenser has paid, with the identity of
// the machine they belong to. The station books the differences between the counters it read
// and the counters it last booked against, so nothing the machine moved is lost between two
// reads, a link drop or a restart.
class MachineCounters
{
public:
    struct Unit
    {
        QString name; // "acceptor<i>.<j>" or "dispenser<i>"
        qint32 value = 0; // face value in cents
        int kind = 0; // 0 coin, 1 note
        qint64 count = 0;
    };

    enum ReadResult {
        Read, // a consistent set: the totals did not move while the units were read
        LinkDown, // no unit answers
        Moving // the totals kept moving; read again
    };

    // Reads the machine through the driver: the totals, then the units. Against the counters
    // of the last booking, the units must explain the totals; units that counted an item after
    // the totals were read make the totals read again. Without such counters, or after a
    // reset, the totals must stay put around the units. A few attempts; `counters` holds the
    // last attempt also when it says Moving.
    static ReadResult read(MachineCounters *counters, const MachineCounters &base);

    // What moved since `base`, booked as items of the units that counted them. A total beyond
    // what its units counted is a single item of no known unit.
    struct Items
    {
        qint32 value = 0;
        int kind = 0;
        qint64 count = 0;
    };
    struct Moved
    {
        QList<Items> received;
        qint64 receivedUnexplained = 0;
        QList<Items> paid;
        qint64 paidUnexplained = 0;
        // Set when the counters cannot be compared (no counters yet, another machine): nothing
        // is booked, these counters are the new base.
        QString newBase;
        // Set when counters of the same machine went backwards: it was reset, and what it
        // counted since is compared with zero.
        QString reset;
        // Set when the units counted more than their total moved (logged, the units are booked).
        QString mismatch;

        bool isEmpty() const;
        qint64 receivedCents() const;
        qint64 paidCents() const;
    };
    Moved since(const MachineCounters &base) const;

    bool isEmpty() const { return machine.isEmpty(); }
    bool sameCounts(const MachineCounters &other) const;
    qint64 count(const QString &name, bool *found = nullptr) const;

    // The stored form: one (name, count) pair per counter, "value" and "paid" first.
    QList<QPair<QString, qint64>> entries() const;
    static MachineCounters fromEntries(const QString &machine, const QList<QPair<QString, qint64>> &entries);

    QString machine; // units, families, face values and serial numbers; empty when unknown
    qint64 value = 0;
    qint64 paid = 0;
    QVector<Unit> acceptors;
    QVector<Unit> dispensers;
};
