#pragma once

#include "machinecounters.h"

#include <QList>
#include <QPair>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>

// The station's own ledger of the cash in the machine: the file paylink.db, the process's
// default SQLite connection. Opening and transactions are depth-counted so that work nested
// inside another operation's wait joins it instead of closing it. Each booking is durable on
// its own (rollback journal, synchronous FULL), so a killed station loses at most the
// movement it was writing. Beside the three tables of the movements it keeps the machine
// counters that the movements were booked against (table machine_counter), written in the
// same transaction as the movements they explain.
class PaylinkLedger
{
public:
    // One cash_flow row; its balance row moves by debit - credit.
    struct Flow
    {
        QString batch;
        qint32 value = 0;
        int coin = 0; // 0 coin, 1 note
        qint32 credit = 0;
        qint32 debit = 0;
        QString digest;
        int byOperator = 0;
    };

    explicit PaylinkLedger(const QString &path);
    ~PaylinkLedger();

    QSqlDatabase database() const { return m_db; }

    void open();
    void close();
    void begin();
    void commit();

    // Runs the CREATE statements (each "if not exists"): a file left without tables by an
    // interrupted first start gets them too.
    void createTables();
    void seed(const QList<qint32> &noteValues, const QList<qint32> &coinValues);

    // One "N|C,value,amount" field per balance row, notes first, face values descending.
    QStringList status();
    void putCoin(qint32 value, qint32 coins, const QString &batch);
    static Flow takeCoinFlow(qint32 value, qint32 coins, const QString &batch);
    // The sum of one coin face value, then (after the payout) the emptying in a second
    // transaction.
    qint64 coinSum(qint32 value);
    void clearCoin(qint32 value);
    // Empties the notes and returns what they were worth.
    qint64 clearNote();
    void bookReceived(const QString &batch, qint32 increase, int kind, qint32 requested);
    // The rows, their balance updates and the counters they were booked against (`before`:
    // the counters stored so far), in one transaction. Joins an operation's open transaction.
    void book(const QList<Flow> &flows, const MachineCounters &counters, const MachineCounters &before);
    // The counters stored by the last booking; empty when there are none (or they are mixed).
    MachineCounters loadCounters();
    QList<QPair<qint32, qint32>> coinBalances();
    int noteCount();

    static QString timestampBatch();

private:
    void exec(const QString &statement);
    void insertFlow(const Flow &flow);
    void saveCounters(const MachineCounters &counters, const MachineCounters &before);
    qint64 sum(const QString &statement);

    QSqlDatabase m_db;
    int m_openDepth = 0;
    int m_transactionDepth = 0;
};
