#pragma once

#include "briskoplatform_export.h"

#include <QList>
#include <QObject>
#include <QSqlDatabase>
#include <QSqlError>
#include <QString>

#include <functional>
#include <memory>

class MailboxQueue;

// The two mailbox tables of the process-wide local database, through which the pages of
// host windows, the cash station and its operator panel exchange text messages: requests are
// rows of "message_recived" (by source), replies and events rows of "message_send" (by
// target). A mailbox id is a connection id, "0" for whichever connection polls first, or
// one of the station's negative ids.
//
// Other programs (a second host window, any tool) open the same file and may hold it for
// seconds. Nothing here waits longer than the connection's short busy time-out: a write that
// must not be lost (a request, a reply, an event) is queued in order and written exactly once
// as soon as the database takes it; a row is taken out of its table (the delete committed)
// before it is carried out or pushed, so that it is never handled twice; what cannot be taken
// out now is left for a later pass. After the database was found busy, nothing is tried on it
// for a short while (up to MaxBackoffMs), so that a held file costs the thread little.
class PLATFORM_EXPORT Mailbox
{
public:
    enum Outcome {
        Done,
        Busy, // another program holds the file (or did a moment ago), or writes still wait: later
        Failed // see errorString()
    };

    // A connection's mailbox id, handed out by the database, so that it is unique among every
    // program that shares the file and never used twice. 0 until the database could hand it
    // out (it was busy): the id follows with the next write that succeeds.
    class PLATFORM_EXPORT ConnectionId
    {
    public:
        quint64 value() const { return m_value ? *m_value : 0; }

    private:
        friend class Mailbox;
        std::shared_ptr<quint64> m_value;
    };

    struct Row
    {
        qint64 id = 0;
        QString address; // source or target
        QString value;
        QString localtime;
    };

    // On the database of _BriskoConfig::database().
    Mailbox();
    explicit Mailbox(QSqlDatabase db);

    QSqlDatabase database() const { return m_db; }

    // When a table is missing: creates them (message_recived first, then message_send and the
    // table that hands out connection ids) in one transaction. A database that is not open
    // fails quietly (see errorString()); a busy one is tried again before the next write
    // (tablesOutcome() tells which).
    bool createTables();
    Outcome tablesOutcome() const { return m_tablesOutcome; }

    static ConnectionId newConnectionId();

    // Queued writes, in the order given, each written once (see above). done, when given,
    // follows on the thread's event loop with whether the row was written, unless context is
    // gone by then; a write that fails for another reason than a busy database (or that
    // finds MaxQueuedBytes waiting) is logged and dropped.
    using Written = std::function<void(bool written)>;
    static void queueRequest(const QString &source, const QString &value, QObject *context = nullptr,
                             const Written &done = {});
    static void queueRequest(const ConnectionId &source, const QString &value, QObject *context = nullptr,
                             const Written &done = {});
    static void queueMessage(const QString &target, const QString &value);
    // A message for "0", unless an identical one waits there unfetched.
    static void queueMessageOnce(const QString &value);
    // Any other write, in its turn: work runs inside the queue's write transaction and tells
    // why it failed in *note (or what to log once it is written).
    using Work = std::function<Outcome(QSqlDatabase db, QString *note)>;
    static void queueWork(const QString &what, const Work &work);
    // At the end of a program: waits up to waitMs for the database to take what waits; what
    // it does not take is logged as lost.
    static void writeQueuedBeforeExit(int waitMs);

    // At the start of the station: the requests already in message_recived (from any source)
    // belong to an earlier run, whose pages have gone. Their boundary is kept in memory: the
    // newest id now, or, when that cannot be read (a busy file past EarlierRunWaitMs, a file
    // that cannot be read at all), the start time (rows written at or before it). From now on
    // no read or take of message_recived returns a row at or below it, whatever the file
    // does, until they are deleted; the delete (with the replies to connections of that run)
    // is tried now and then again at most every RetryMs until the file takes it. Only a
    // table that is plainly not there means that there is nothing of an earlier run.
    static void setAsideEarlierRun();
    static constexpr int EarlierRunWaitMs = 10000;

    // Takes the oldest row of message_recived that matches `where` out of the table (its
    // delete committed) into *row. Done with row->id 0 when there is none.
    Outcome takeRequest(const QString &where, Row *row);
    // Takes every row of `table` that matches `where` out, oldest first, each only when accept
    // (if given) says so; alsoWrite, when given, runs in the same transaction for each taken
    // row (false undoes the whole take).
    using Accept = std::function<bool(const Row &)>;
    using AlsoWrite = std::function<bool(QSqlDatabase db, const Row &)>;
    Outcome take(const QString &table, const QString &where, QList<Row> *rows, const Accept &accept = {},
                 const AlsoWrite &alsoWrite = {});
    // The rows of a table that match `where`, oldest first, left in place.
    Outcome read(const QString &table, const QString &where, QList<Row> *rows);

    // Pushes the message_send rows for this connection (and those for "0"), oldest first:
    // they are taken out of the table first, then handed to send; the first row send refuses
    // ends the pass, and it and the rows after it are put back. Done also when the connection
    // has no id yet or nothing waits.
    using Sender = std::function<bool(const QString &value)>;
    Outcome deliver(quint64 connectionId, const Sender &send);

    // Why the last call failed.
    QString errorString() const { return m_error; }
    // Busy for a lock another program holds, else Failed.
    static Outcome outcomeOf(const QSqlError &error);

    static constexpr qint64 MaxQueuedBytes = 16 * 1024 * 1024;
    static constexpr int MaxBackoffMs = 250;
    // A connection that could not write the file (read-only, or parts of it it cannot open)
    // is opened afresh at most this often until it can; the earlier run's delete is tried
    // again as often.
    static constexpr int RetryMs = 1000;

private:
    friend class ::MailboxQueue;
    // A write transaction on the mailbox database, begun as a writer (BEGIN IMMEDIATE) once
    // the queued writes are written, so that it comes after them. Not active when the
    // database is busy or another transaction is open on the connection. Rolled back on
    // destruction unless committed.
    class WriteTransaction
    {
    public:
        // afterQueue false: without writing the queue first (the queue's own writes).
        explicit WriteTransaction(QSqlDatabase db, bool afterQueue = true);
        ~WriteTransaction();
        WriteTransaction(const WriteTransaction &) = delete;
        WriteTransaction &operator=(const WriteTransaction &) = delete;

        bool isActive() const { return m_active; }
        Outcome outcome() const { return m_outcome; }
        QString errorString() const { return m_error; }
        // True when the work is durable; otherwise it is rolled back.
        bool commit();

    private:
        QSqlDatabase m_db;
        bool m_active = false;
        Outcome m_outcome = Failed;
        QString m_error;
    };

    bool checkOpen();
    // At most limit rows (0: all).
    Outcome readRows(const QString &table, const QString &where, QList<Row> *rows, int limit);
    Outcome takeRows(const QString &table, const QString &where, QList<Row> *rows, int limit, const Accept &accept,
                     const AlsoWrite &alsoWrite);

    QSqlDatabase m_db;
    QString m_error;
    Outcome m_tablesOutcome = Failed;
};
