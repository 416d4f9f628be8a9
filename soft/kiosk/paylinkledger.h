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
// counters that the movements were booked against (table machine_counter), written whole in
// the same transaction as the movements they explain.
//
// A write transaction begins as a writer (BEGIN IMMEDIATE) and waits for other users of the
// file up to the busy time-out. Any statement that fails fails its whole transaction: it is
// rolled back and the operation returns false, so the file never holds half a booking.
class PaylinkLedger
{
public:
    // How long a write waits for another process that holds the file (a report or a backup
    // tool): longer holds fail the write.
    static const int BusyTimeoutMs = 3000;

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
        // CLEAR_COIN: `credit` coins of `value` left the dispenser. When they cover the
        // balance of that face value, the balance is emptied and the coin rows move to
        // clear_log; otherwise they are booked as this row and the rest stays in the balance.
        bool emptying = false;
    };

    explicit PaylinkLedger(const QString &path);
    ~PaylinkLedger();

    QSqlDatabase database() const { return m_db; }

    void open();
    void close();
    // A transaction that reads; one that writes.
    void begin();
    void beginWrite();
    // False when the transaction failed (then it was rolled back, see errorString()).
    bool commit();
    void setBusyTimeout(int ms);
    // Why the last transaction or operation failed.
    QString errorString() const { return m_error; }

    // Runs the CREATE statements (each "if not exists") unless every table is there: a file
    // left without tables by an interrupted first start gets them too, and a file that cannot
    // be written but has them opens.
    bool createTables();
    bool seed(const QList<qint32> &noteValues, const QList<qint32> &coinValues);

    // One "N|C,value,amount" field per balance row, notes first, face values descending.
    bool status(QStringList *rows);
    bool putCoin(qint32 value, qint32 coins, const QString &batch);
    static Flow takeCoinFlow(qint32 value, qint32 coins, const QString &batch);
    // The sum of one coin face value.
    bool coinSum(qint32 value, qint64 *sum);
    // Empties the notes; `sum` is what they were worth.
    bool clearNote(qint64 *sum);
    bool bookReceived(const QString &batch, qint32 increase, int kind, qint32 requested);

    // Face values whose balance rows are added when missing.
    struct Faces
    {
        QList<qint32> notes;
        QList<qint32> coins;
    };
    // In one write transaction: the balance rows of `faces`, the rows in order with their
    // balance updates, and the counters they were booked against, replacing the stored ones
    // (kept when `counters` is empty).
    bool book(const QList<Flow> &flows, const MachineCounters &counters, const Faces *faces = nullptr);
    // The counters stored by the last booking; empty when there are none (or they are mixed).
    bool loadCounters(MachineCounters *counters);
    QList<QPair<qint32, qint32>> coinBalances();
    int noteCount();

    static QString timestampBatch();

private:
    void beginWith(const QString &statement);
    void exec(const QString &statement);
    void insertFlow(const Flow &flow);
    void empty(const Flow &emptying);
    void addBalanceRows(const Faces &faces);
    void saveCounters(const MachineCounters &counters);
    qint64 sum(const QString &statement);
    void fail(const QString &what);

    QSqlDatabase m_db;
    int m_openDepth = 0;
    int m_transactionDepth = 0;
    int m_busyTimeoutMs = BusyTimeoutMs;
    bool m_failed = false; // a statement of the open transaction failed
    QString m_error;
    QString m_openError;
};
