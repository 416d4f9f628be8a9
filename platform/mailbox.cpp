/*
 * Passes messages between programs through two tables of an SQLite file, message_recived for
 * requests and message_send for replies, and copes with other programs holding that file. Writes
 * that must not be lost become jobs of one process-wide MailboxQueue, which runs them together in
 * a transaction and tries again after growing pauses while the file is busy. Reads and takes go
 * straight through a Mailbox's connection but respect the same pause, and a WriteTransaction
 * reports its failures back to the queue. A row is taken by deleting it, and it belongs to the
 * program whose delete removed it.
 */
#include "mailbox.h"

#include "cfgcore.h"
#include "logkit.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QPointer>
#include <QScopedValueRollback>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QThread>
#include <QTimer>
#include <QVariant>

#include <optional>

namespace {

const char CreateReceived[] =
    "CREATE TABLE if not exists message_recived( id INTEGER NOT NULL PRIMARY KEY, source text, "
    "value text, localtime DATETIME NOT NULL DEFAULT (datetime('now','localtime')));";
const char CreateSend[] =
    "CREATE TABLE if not exists message_send( id INTEGER NOT NULL PRIMARY KEY, target text, "
    "value text, localtime DATETIME NOT NULL DEFAULT (datetime('now','localtime')));";
// The next connection id no program has had yet.
const char CreateIds[] = "CREATE TABLE if not exists message_connection_ids( next INTEGER NOT NULL );";
const char Received[] = "message_recived";
const char Send[] = "message_send";
const char Ids[] = "message_connection_ids";

// One write of the id table serves this many connections.
constexpr quint64 IdBlock = 16;
// The pause doubles from here up to Mailbox::MaxBackoffMs: 20, 40, 80 ms and so on.
constexpr int FirstBackoffMs = 20;

bool isBusy(const QSqlError &error)
{
    const QString code = error.nativeErrorCode();
    // SQLITE_BUSY, SQLITE_LOCKED; a transaction another user left open on the connection
    // ends too.
    return code == QLatin1String("5") || code == QLatin1String("6")
           || error.databaseText().contains(QLatin1String("within a transaction"));
}

Mailbox::Outcome outcomeOf(const QSqlError &error)
{
    return Mailbox::outcomeOf(error);
}

// SQLITE_READONLY, SQLITE_CANTOPEN: a connection that met a read-only folder or file, or a
// write-ahead log it could only read, keeps its descriptors as they were opened, also once the
// file can be written again.
bool heldReadOnly(const QSqlError &error)
{
    const QString code = error.nativeErrorCode();
    return code == QLatin1String("8") || code == QLatin1String("14");
}

QString notOpen(const QSqlDatabase &db)
{
    return QStringLiteral("local database not open: ") + db.lastError().text();
}

// Every name other than message_send gets the source column, so a new table would need its own
// case here.
QString addressColumn(const QString &table)
{
    return table == QLatin1String(Send) ? QStringLiteral("target") : QStringLiteral("source");
}

} // namespace

// The process's queue of writes that must not be lost, and what it knows of the database:
// whether the tables are there, the block of connection ids it holds, and whether the file
// was found busy a moment ago. Used on the GUI thread only.
class MailboxQueue : public QObject
{
public:
    static MailboxQueue &instance();

    // One piece of waiting work. The work function may run more than once, because a busy file or
    // another job's failure rolls the transaction back and repeats it; it should therefore have no
    // effect beyond what it writes through the connection it is given.
    struct Job
    {
        QString what;
        Mailbox::Work work;
        QPointer<QObject> context;
        // Tells a job that never had a context from one whose context has been destroyed. The
        // QPointer is null in both cases, but only the second must lose its done call.
        bool withContext = false;
        Mailbox::Written done;
        // An estimate, counted against Mailbox::MaxQueuedBytes while the job waits.
        qint64 bytes = 0;
    };

    void add(Job job);
    // Hands out ids that wait, then writes every job in one transaction (a job that fails
    // for another reason than a busy database is dropped and the rest written). Done when
    // nothing waits any more.
    Mailbox::Outcome write(QSqlDatabase db);
    // The number behind the pointer stays 0 until assignIds() fills it in, which may happen within
    // this call or much later.
    std::shared_ptr<quint64> newId();
    // True for a moment after the database was found busy: nothing is tried meanwhile.
    bool backingOff(const QSqlDatabase &db)
    {
        // Comes first so that a pause noted for one file does not hold up another.
        follow(db);
        return m_backoffMs > 0 && m_clock.elapsed() < m_retryAt;
    }
    void wasBusy(const QString &why);
    void wasFree();
    Mailbox::Outcome createTables(QSqlDatabase db, QString *error, bool log);
    // Creates them unless this file is known to have them; a busy file is noted.
    Mailbox::Outcome ensureTables(QSqlDatabase db, QString *error)
    {
        follow(db);
        if (m_tables)
            return Mailbox::Done;
        const Mailbox::Outcome outcome = createTables(db, error, false);
        if (outcome == Mailbox::Busy)
            wasBusy(*error);
        return outcome;
    }
    int size() const { return m_jobs.size(); }
    void writeBeforeExit(int waitMs);

    // A failed statement: one the connection may go on failing although the file can be
    // written again makes it be opened afresh before the next use (reopenIfDue()).
    void failed(const QSqlError &error)
    {
        // The first reason is kept for the log until the connection is reopened or a commit
        // succeeds.
        if (heldReadOnly(error) && !m_reopenDue) {
            m_reopenDue = true;
            m_reopenReason = error.text();
        }
    }
    void reopenIfDue(QSqlDatabase &db);
    void committed();

    // The station's earlier run (Mailbox::setAsideEarlierRun()).
    struct EarlierRun
    {
        QString database;
        QString startedAt; // local time, as the tables' localtime column holds it
        qint64 requestsUpTo = -1; // the newest id at the start; -1: by the start time
        qint64 repliesUpTo = -1;
        QElapsedTimer tried;
        QString failure; // the last one logged
    };
    void setAsideEarlierRun(QSqlDatabase db, const EarlierRun &run);
    // What the rows of message_recived that may be handled must meet (empty: all may).
    QString laterThanEarlierRun(const QSqlDatabase &db) const;
    // Tries the earlier run's delete again once RetryMs have passed.
    void deleteEarlierRunIfDue(QSqlDatabase db);

private:
    MailboxQueue();
    static void atExit();
    bool hasWork() const { return !m_jobs.isEmpty() || !m_waitingIds.isEmpty(); }
    void follow(const QSqlDatabase &db);
    Mailbox::Outcome assignIds(QSqlDatabase db);
    Mailbox::Outcome reserveIds(QSqlDatabase db);
    void finish(const Job &job, bool written);
    void dropAll(const QString &why);

    // Kept in order of arrival, which is also the order in which a transaction runs them.
    QList<Job> m_jobs;
    qint64 m_bytes = 0;
    QTimer m_retry;
    QElapsedTimer m_clock;
    // A reading of m_clock in milliseconds, not a time of day.
    qint64 m_retryAt = 0;
    // The length of the current pause; 0 means there is none.
    int m_backoffMs = 0;
    // Valid from the first busy result until wasFree(), so that a long busy spell is logged once
    // at its start and once at its end.
    QElapsedTimer m_busySince;
    // The file that m_tables, the id block and the pause belong to; follow() resets them when it
    // changes.
    QString m_database;
    bool m_tables = false;
    // The ids from m_nextId up to but not including m_endId are reserved for this process. When
    // the two are equal the block is used up and the next id needs a write.
    quint64 m_nextId = 0;
    quint64 m_endId = 0;
    // Weak, so that an id whose holders have all gone before it was assigned uses up no number.
    QList<std::weak_ptr<quint64>> m_waitingIds;
    // Set while write() runs, to turn away a nested call from within a job.
    bool m_writing = false;
    bool m_reopenDue = false;
    QString m_reopenReason;
    QElapsedTimer m_reopened; // since the last time the connection was opened afresh
    // Limits a read-only spell to one warning, and lets committed() report its end only if that
    // warning was given.
    bool m_reopenLogged = false;
    std::optional<EarlierRun> m_earlier;
};

MailboxQueue &MailboxQueue::instance()
{
    static MailboxQueue *queue = new MailboxQueue; // lives as long as the process
    return *queue;
}

MailboxQueue::MailboxQueue()
{
    m_clock.start();
    m_retry.setSingleShot(true);
    connect(&m_retry, &QTimer::timeout, this, [this] { write(_BriskoConfig::database()); });
    // Post routines run while the application object is destroyed. A queue created before there is
    // one registers nothing, so then only an explicit writeQueuedBeforeExit() writes what is left.
    if (QCoreApplication::instance())
        qAddPostRoutine(&MailboxQueue::atExit);
}

void MailboxQueue::atExit()
{
    instance().writeBeforeExit(3000);
}

// Forgets what was known of the previous file when the connection names another. Waiting jobs and
// ids are kept and go to the new file.
void MailboxQueue::follow(const QSqlDatabase &db)
{
    // Another file (tests move it): its tables and ids are its own.
    if (db.databaseName() == m_database)
        return;
    m_database = db.databaseName();
    m_tables = false;
    m_nextId = m_endId = 0;
    m_backoffMs = 0;
    m_busySince.invalidate();
}

// Starts or lengthens the pause. Found busy at clock 1000 for the first time, the queue waits 20
// ms, until 1020; found busy again at 1025, it waits 40 ms, until 1065.
void MailboxQueue::wasBusy(const QString &why)
{
    m_backoffMs = m_backoffMs > 0 ? qMin(m_backoffMs * 2, Mailbox::MaxBackoffMs) : FirstBackoffMs;
    m_retryAt = m_clock.elapsed() + m_backoffMs;
    if (!m_busySince.isValid()) {
        m_busySince.start();
        qInfo("local database busy, the mailbox waits (%d writes): %s", m_jobs.size(), qPrintable(why));
    }
    // Without waiting work the pause still holds others back through backingOff(), but nothing
    // needs a timer. Starting a running timer restarts it, so at most one retry is pending.
    if (hasWork())
        m_retry.start(m_backoffMs);
}

// Called by write() when its work went through. A retry timer may still be running; if it fires
// with nothing waiting, write() returns at once.
void MailboxQueue::wasFree()
{
    m_backoffMs = 0;
    if (m_busySince.isValid()) {
        qInfo("local database free again after %lld ms", m_busySince.elapsed());
        m_busySince.invalidate();
    }
}

// Closes and opens the connection after a failure that failed() noted, at most once per RetryMs;
// the first time there is no wait. The handle is passed by reference because it may be replaced.
void MailboxQueue::reopenIfDue(QSqlDatabase &db)
{
    if (!m_reopenDue || (m_reopened.isValid() && m_reopened.elapsed() < Mailbox::RetryMs))
        return;
    // Cleared before the attempt: if the fresh connection fails in the same way, failed() sets it
    // again and the next attempt follows after RetryMs.
    m_reopenDue = false;
    m_reopened.start();
    if (!m_reopenLogged) {
        m_reopenLogged = true;
        qWarning("local database cannot be written (%s): opened again until it can", qPrintable(m_reopenReason));
    }
    // Copies of a QSqlDatabase share one connection, so the close() below closes it for every
    // holder. The name is read first to decide who opens it again.
    const bool shared = db.connectionName() == _BriskoConfig::connectionName();
    db.close();
    if (shared)
        db = _BriskoConfig::database(); // opens it as every program does
    else
        db.open();
}

// A successful commit proves that this connection can write, so a reopen that is still due is
// called off.
void MailboxQueue::committed()
{
    m_reopenDue = false;
    if (m_reopenLogged) {
        m_reopenLogged = false;
        qInfo("local database can be written again");
    }
}

void MailboxQueue::setAsideEarlierRun(QSqlDatabase db, const EarlierRun &run)
{
    m_earlier = run;
    deleteEarlierRunIfDue(db);
}

// While the old rows are there, SQLite numbers new rows above the highest id, so with a mark of 42
// the condition "id > 42" lets through just this run's requests. Without a mark the start time
// decides; it has whole seconds, so a request from the very second of the start is set aside too.
// Text comparison works because both sides are written in the same format, largest unit first.
QString MailboxQueue::laterThanEarlierRun(const QSqlDatabase &db) const
{
    if (!m_earlier || m_earlier->database != db.databaseName())
        return QString();
    if (m_earlier->requestsUpTo >= 0)
        return QStringLiteral("id > %1").arg(m_earlier->requestsUpTo);
    return QStringLiteral("localtime > '%1'").arg(m_earlier->startedAt);
}

// Deletes the requests and replies the marks cover, both in one transaction. Until that succeeds
// m_earlier stays set, and laterThanEarlierRun() keeps hiding the old requests from readers.
void MailboxQueue::deleteEarlierRunIfDue(QSqlDatabase db)
{
    if (!m_earlier || m_earlier->database != db.databaseName() || backingOff(db)
        || (m_earlier->tried.isValid() && m_earlier->tried.elapsed() < Mailbox::RetryMs))
        return;
    EarlierRun &run = *m_earlier;
    // Started before the attempt, so that a failed one also waits RetryMs before the next.
    run.tried.start();
    // The exact counterpart of laterThanEarlierRun(): what one condition deletes the other hides,
    // so both must change together.
    const auto upTo = [&run](qint64 newest) {
        return newest >= 0 ? QStringLiteral("id <= %1").arg(newest)
                           : QStringLiteral("localtime <= '%1'").arg(run.startedAt);
    };
    QString errorText;
    bool busy = false;
    int requests = 0, replies = 0;
    {
        // With afterQueue true, a transaction held back by the queue would carry no error text,
        // and the emptiness test below would take that for success. The enclosing block ends the
        // transaction, rolling back what is not committed, before the result is judged.
        Mailbox::WriteTransaction transaction(db, false);
        QSqlQuery query(db);
        const auto remove = [&](const QString &statement, int *rows) {
            if (query.exec(statement)) {
                *rows = qMax(0, query.numRowsAffected());
                return true;
            }
            errorText = query.lastError().text();
            busy = outcomeOf(query.lastError()) == Mailbox::Busy;
            if (busy)
                wasBusy(errorText);
            else
                failed(query.lastError());
            return false;
        };
        // A mark of 0 means the table had nothing to delete at the start, so its statement is
        // skipped; -1 deletes by start time. If the first delete fails the second is not tried.
        if (!transaction.isActive()) {
            errorText = transaction.errorString();
            busy = transaction.outcome() == Mailbox::Busy;
        } else if ((run.requestsUpTo == 0
                    || remove(QStringLiteral("delete from message_recived where ") + upTo(run.requestsUpTo), &requests))
                   && (run.repliesUpTo == 0
                       || remove(QStringLiteral("delete from message_send where cast(target as integer) > 0 and ")
                                     + upTo(run.repliesUpTo),
                                 &replies))) {
            query.finish();
            if (!transaction.commit()) {
                errorText = transaction.errorString();
                busy = transaction.outcome() == Mailbox::Busy;
            }
        }
    }
    if (errorText.isEmpty()) {
        if (requests > 0)
            qWarning("Deleted %d requests of an earlier run", requests);
        if (replies > 0)
            qWarning("Deleted %d replies to connections of an earlier run", replies);
        // This also lifts the filter on reads, which must not outlive the old rows: once they are
        // gone SQLite may give their low ids to new requests. The reference run points into
        // m_earlier and must not be used after this.
        m_earlier.reset();
        return;
    }
    // A busy file is told by the queue; every other failure once, as it changes.
    if (!busy && errorText != run.failure) {
        run.failure = errorText;
        qWarning("cannot delete the requests of an earlier run yet (%s): none of them is carried out, the delete "
                 "is tried again", qPrintable(errorText));
    }
}

// Queues the job and tries to write at once, so the row may already be committed when this
// returns. The result is still told only through done.
void MailboxQueue::add(Job job)
{
    // Refuses the new job and keeps those already waiting. The refused caller hears false through
    // done, like any other failure.
    if (m_bytes + job.bytes > Mailbox::MaxQueuedBytes) {
        qWarning("cannot queue %s: %lld bytes wait for the local database", qPrintable(job.what), m_bytes);
        finish(job, false);
        return;
    }
    m_bytes += job.bytes;
    m_jobs.append(job);
    write(_BriskoConfig::database());
}

// Gives up every waiting job and tells each false. Waiting ids stay in the list and get their
// numbers when a later write succeeds.
void MailboxQueue::dropAll(const QString &why)
{
    const QList<Job> jobs = m_jobs;
    m_jobs.clear();
    m_bytes = 0;
    for (const Job &job : jobs) {
        qWarning("cannot queue %s: %s", qPrintable(job.what), qPrintable(why));
        finish(job, false);
    }
}

// Posts the result to the event loop. A job without a context uses the queue as receiver; a
// context destroyed before the call is delivered makes Qt discard it.
void MailboxQueue::finish(const Job &job, bool written)
{
    if (!job.done || (job.withContext && !job.context))
        return;
    // Never inside the caller's own call: it may be handling the message it queued.
    const Mailbox::Written done = job.done;
    QMetaObject::invokeMethod(job.withContext ? job.context.data() : this, [done, written] { done(written); },
                              Qt::QueuedConnection);
}

std::shared_ptr<quint64> MailboxQueue::newId()
{
    auto id = std::make_shared<quint64>(0);
    // Stored as a weak pointer; the caller's copy is what keeps the request for a number alive.
    m_waitingIds.append(id);
    write(_BriskoConfig::database());
    return id;
}

// Looks at the table list first, so an ordinary start takes no write lock. If another program
// creates the tables after that look, "if not exists" makes the statements harmless. A busy file
// is only returned, and the callers report it to wasBusy().
Mailbox::Outcome MailboxQueue::createTables(QSqlDatabase db, QString *error, bool log)
{
    const QStringList tables = db.tables(QSql::Tables);
    if (log)
        qInfo("Tables in database: %s", qPrintable(tables.join(QLatin1Char(','))));
    if (tables.contains(QLatin1String(Received)) && tables.contains(QLatin1String(Send))
        && tables.contains(QLatin1String(Ids))) {
        // Must come before m_tables is set, because follow() clears it when the file has changed.
        follow(db);
        m_tables = true;
        return Mailbox::Done;
    }
    QSqlQuery query(db);
    // IMMEDIATE asks for the write lock right away, so a busy file shows here and not halfway
    // through the statements.
    if (!query.exec(QStringLiteral("BEGIN IMMEDIATE"))) {
        *error = QStringLiteral("cannot create the message tables: ") + query.lastError().text();
        failed(query.lastError());
        return outcomeOf(query.lastError());
    }
    for (const char *statement : {CreateReceived, CreateSend, CreateIds}) {
        if (!query.exec(QString::fromLatin1(statement))) {
            *error = QStringLiteral("cannot create the message tables: ") + query.lastError().text();
            // Taken before the ROLLBACK, which replaces the query's last error.
            const Mailbox::Outcome outcome = outcomeOf(query.lastError());
            failed(query.lastError());
            query.exec(QStringLiteral("ROLLBACK"));
            return outcome;
        }
    }
    if (!query.exec(QStringLiteral("COMMIT"))) {
        *error = QStringLiteral("cannot create the message tables: ") + query.lastError().text();
        const Mailbox::Outcome outcome = outcomeOf(query.lastError());
        failed(query.lastError());
        query.exec(QStringLiteral("ROLLBACK"));
        return outcome;
    }
    committed();
    follow(db);
    m_tables = true;
    return Mailbox::Done;
}

// Advances the stored number by a whole block and keeps that block for this process. With 17
// stored it keeps 17 to 32 and stores 33, where the next program starts. On an early return the
// transaction's destructor rolls everything back.
Mailbox::Outcome MailboxQueue::reserveIds(QSqlDatabase db)
{
    Mailbox::WriteTransaction transaction(db, false);
    if (!transaction.isActive())
        return transaction.outcome();
    QSqlQuery query(db);
    if (!query.exec(QStringLiteral("select max(next) from message_connection_ids")) || !query.next())
        return outcomeOf(query.lastError());
    quint64 next = query.value(0).toULongLong();
    // max() over an empty table still yields one row, holding NULL; that marks the first use of
    // the table.
    const bool first = query.value(0).isNull();
    query.finish();
    if (first) {
        // Above every id the tables name already: a row left for a connection of an older
        // program never reaches a new one.
        if (!query.exec(QStringLiteral("select max(n) from (select cast(source as integer) as n from message_recived "
                                       "union all select cast(target as integer) from message_send)"))
            || !query.next())
            return outcomeOf(query.lastError());
        // If the highest address in either table is 41, numbering starts at 42; with no rows, or
        // only negative addresses, it starts at 1.
        next = quint64(qMax<qint64>(0, query.value(0).toLongLong())) + 1;
        query.finish();
        // Gives the update below a row to change. The 0 is overwritten in the same transaction, so
        // no other program sees it.
        if (!query.exec(QStringLiteral("insert into message_connection_ids(next) values(0)")))
            return outcomeOf(query.lastError());
    }
    query.prepare(QStringLiteral("update message_connection_ids set next = ?"));
    query.addBindValue(next + IdBlock);
    if (!query.exec())
        return outcomeOf(query.lastError());
    if (!transaction.commit())
        return transaction.outcome();
    // Taken over only after the commit. If a block that was rolled back were used, another program
    // could reserve the same numbers.
    m_nextId = next;
    m_endId = next + IdBlock;
    return Mailbox::Done;
}

// Fills in waiting ids in the order they were asked for. It must run outside a transaction, since
// reserveIds() begins one and SQLite does not nest them. If a block cannot be reserved, ids
// already given stay valid and the rest go on waiting.
Mailbox::Outcome MailboxQueue::assignIds(QSqlDatabase db)
{
    while (!m_waitingIds.isEmpty()) {
        const std::shared_ptr<quint64> id = m_waitingIds.first().lock();
        // Nobody holds this id any more, or it already has its number.
        if (!id || *id != 0) {
            m_waitingIds.removeFirst();
            continue;
        }
        if (m_nextId >= m_endId) {
            const Mailbox::Outcome reserved = reserveIds(db);
            if (reserved != Mailbox::Done)
                return reserved;
        }
        *id = m_nextId++;
        m_waitingIds.removeFirst();
    }
    return Mailbox::Done;
}

// The one way jobs reach the database, called on each add(), by the retry timer, ahead of some
// transactions and at exit. Done means nothing waits, Busy that the jobs are kept for a later try,
// Failed that the waiting jobs were dropped.
Mailbox::Outcome MailboxQueue::write(QSqlDatabase db)
{
    // A job's work that queues something or calls back in here ends up in this branch: the outer
    // call already holds the transaction.
    if (m_writing)
        return Mailbox::Busy;
    if (!hasWork())
        return Mailbox::Done;
    reopenIfDue(db);
    if (!db.isOpen()) {
        // Nothing can be written: not a wait, a failure (as a failed statement is).
        dropAll(notOpen(db));
        return Mailbox::Failed;
    }
    if (backingOff(db)) {
        // A running timer is left as it is. Otherwise it gets what remains of the pause: with
        // m_retryAt at 1500 and the clock at 1480 that is 20 ms, and never less than 1.
        if (!m_retry.isActive())
            m_retry.start(int(qMax<qint64>(1, m_retryAt - m_clock.elapsed())));
        return Mailbox::Busy;
    }
    // Puts the flag back on every way out of the function.
    QScopedValueRollback<bool> writing(m_writing, true);
    QString error;
    // m_tables speaks for this file, because backingOff() above has already called follow().
    Mailbox::Outcome outcome = m_tables ? Mailbox::Done : createTables(db, &error, false);
    if (outcome == Mailbox::Done)
        outcome = assignIds(db);
    if (outcome == Mailbox::Busy) {
        wasBusy(error);
        return outcome;
    }
    if (outcome == Mailbox::Failed) {
        dropAll(error.isEmpty() ? db.lastError().text() : error);
        return outcome;
    }
    // Each pass runs all jobs in one transaction. If B of A, B and C fails, the pass is rolled
    // back and B dropped, and the next pass writes A and C. Every repeated pass has one job fewer,
    // so the loop ends.
    while (!m_jobs.isEmpty()) {
        // afterQueue is false because this is the queue's own write; otherwise the constructor
        // would call write() again and be told Busy.
        Mailbox::WriteTransaction transaction(db, false);
        if (!transaction.isActive()) {
            if (transaction.outcome() == Mailbox::Busy)
                return Mailbox::Busy; // the transaction noted it
            // The file takes no writes at all: what waits is lost, as a failed statement is.
            dropAll(transaction.errorString());
            return Mailbox::Failed;
        }
        // One note for each job, at the same index. They are logged only after the commit, since a
        // rolled back insert never happened.
        QStringList notes;
        int failed = -1;
        for (int i = 0; i < m_jobs.size() && failed < 0; ++i) {
            QString note;
            const Mailbox::Outcome result = m_jobs.at(i).work(db, &note);
            if (result == Mailbox::Busy) {
                wasBusy(note);
                return Mailbox::Busy; // rolled back: nothing of it was written
            }
            if (result == Mailbox::Failed) {
                // Its statement alone may not be undone (a full disk ends the transaction):
                // the rest are written again without it.
                qWarning("cannot queue %s: %s", qPrintable(m_jobs.at(i).what), qPrintable(note));
                failed = i;
            }
            notes << note;
        }
        if (failed >= 0) {
            // The transaction rolls back as it ends.
            const Job job = m_jobs.takeAt(failed);
            // Keeps the byte count in step with the list, or add() would refuse jobs too early.
            m_bytes -= job.bytes;
            finish(job, false);
            continue;
        }
        if (!transaction.commit()) {
            if (transaction.outcome() != Mailbox::Busy) // tried again after a pause as well
                wasBusy(transaction.errorString());
            return Mailbox::Busy;
        }
        // Jobs leave the queue only now that the commit went through; each Busy return above has
        // kept them for the next try.
        const QList<Job> jobs = m_jobs;
        m_jobs.clear();
        m_bytes = 0;
        wasFree();
        for (int i = 0; i < jobs.size(); ++i) {
            if (!notes.at(i).isEmpty())
                qInfo("%s", qPrintable(notes.at(i)));
            finish(jobs.at(i), true);
        }
    }
    // Also reached when only ids were waiting and the loop had nothing to do.
    wasFree();
    return Mailbox::Done;
}

// Blocks the calling thread until all is written, a write fails for good or the time is up. The
// time is checked between tries, so a single slow write can exceed it.
void MailboxQueue::writeBeforeExit(int waitMs)
{
    if (!hasWork())
        return;
    QSqlDatabase db = _BriskoConfig::database();
    QElapsedTimer clock;
    clock.start();
    while (hasWork() && clock.elapsed() < waitMs) {
        // Drops the pause, which would otherwise make write() return without trying.
        m_backoffMs = 0;
        if (write(db) == Mailbox::Failed)
            break;
        if (hasWork())
            QThread::msleep(20);
    }
    // What is left is only logged; done is not called for these jobs.
    for (const Job &job : m_jobs)
        qWarning("local database busy: %s lost at exit", qPrintable(job.what));
    m_jobs.clear();
}

// Begins a write transaction at once, or explains through outcome() and errorString() why it could
// not. Callers must check isActive() before writing, or their statements would run outside a
// transaction.
Mailbox::WriteTransaction::WriteTransaction(QSqlDatabase db, bool afterQueue)
    : m_db(db)
{
    if (!m_db.isOpen()) {
        m_error = notOpen(m_db);
        return;
    }
    MailboxQueue &queue = MailboxQueue::instance();
    // Queued rows go first, so that a later write does not overtake them. A transaction held back
    // here is Busy with no error text, as no statement was tried.
    if (afterQueue && (queue.backingOff(m_db) || queue.write(m_db) != Done || queue.size() > 0)) {
        m_outcome = Busy;
        return;
    }
    QSqlQuery begin(m_db);
    m_active = begin.exec(QStringLiteral("BEGIN IMMEDIATE"));
    if (m_active) {
        m_outcome = Done;
        return;
    }
    m_outcome = outcomeOf(begin.lastError());
    m_error = begin.lastError().text();
    if (m_outcome == Busy)
        queue.wasBusy(m_error);
    else
        queue.failed(begin.lastError());
}

// Undoes whatever was not committed, which lets users of the class simply return on an error.
Mailbox::WriteTransaction::~WriteTransaction()
{
    if (m_active)
        QSqlQuery(m_db).exec(QStringLiteral("ROLLBACK"));
}

bool Mailbox::WriteTransaction::commit()
{
    if (!m_active)
        return false;
    // Cleared before the outcome is known: a failed COMMIT is rolled back right here, and the
    // destructor must not do so again.
    m_active = false;
    QSqlQuery query(m_db);
    MailboxQueue &queue = MailboxQueue::instance();
    if (query.exec(QStringLiteral("COMMIT"))) {
        queue.committed();
        return true;
    }
    m_outcome = outcomeOf(query.lastError());
    m_error = query.lastError().text();
    // Copied because the ROLLBACK below replaces the query's last error.
    const QSqlError error = query.lastError();
    // After a busy COMMIT SQLite leaves the transaction open, and the next BEGIN on this
    // connection would fail.
    query.exec(QStringLiteral("ROLLBACK"));
    if (m_outcome == Busy) {
        queue.wasBusy(m_error);
    } else {
        queue.failed(error);
        qWarning("commit failed: %s", qPrintable(m_error));
    }
    return false;
}

Mailbox::Mailbox()
    : m_db(_BriskoConfig::database())
{
}

Mailbox::Mailbox(QSqlDatabase db)
    : m_db(db)
{
}

Mailbox::Outcome Mailbox::outcomeOf(const QSqlError &error)
{
    return isBusy(error) ? Busy : Failed;
}

// Comes before each use of the connection: it carries out a reopen that is due and gives the
// shared connection another chance to open. Any other connection that is closed stays closed and
// is reported in m_error.
bool Mailbox::checkOpen()
{
    MailboxQueue::instance().reopenIfDue(m_db);
    // The shared connection is opened again when it could not be, or was closed to be reopened.
    if (!m_db.isOpen() && m_db.connectionName() == _BriskoConfig::connectionName())
        m_db = _BriskoConfig::database();
    if (m_db.isOpen())
        return true;
    m_error = notOpen(m_db);
    return false;
}

// Returns false for a busy file as well as for a real failure; m_tablesOutcome tells the two
// apart.
bool Mailbox::createTables()
{
    m_tablesOutcome = Failed;
    if (!checkOpen())
        return false;
    MailboxQueue &queue = MailboxQueue::instance();
    const Outcome outcome = m_tablesOutcome = queue.createTables(m_db, &m_error, true);
    if (outcome == Busy)
        queue.wasBusy(m_error); // the queue tries again before its next write
    else if (outcome == Done)
        queue.write(m_db); // ids and rows that waited for the file
    return outcome == Done;
}

// Returns without waiting for the database. The id shares its number with the queue, so the value
// appears in it once a block could be reserved.
Mailbox::ConnectionId Mailbox::newConnectionId()
{
    ConnectionId id;
    id.m_value = MailboxQueue::instance().newId();
    return id;
}

namespace {

// A row for a table, its address read when it is written: a connection's id may come later.
MailboxQueue::Job insertJob(const QString &table, const std::function<QString()> &address, const QString &value,
                            QObject *context, const Mailbox::Written &done)
{
    MailboxQueue::Job job;
    job.what = QStringLiteral("a row of %1").arg(table);
    // Two bytes for each UTF-16 unit and a flat 64 for the rest: a value of 1000 characters counts
    // as 2064.
    job.bytes = qint64(value.size()) * 2 + 64;
    job.context = context;
    job.withContext = context != nullptr;
    job.done = done;
    // Captures copies, because it may run long after the caller has returned.
    job.work = [table, address, value](QSqlDatabase db, QString *note) {
        // write() assigns waiting ids before it runs jobs, so a connection's number is normally
        // there by now. An empty address is a failure, not a wait, and the job is dropped.
        const QString to = address();
        if (to.isEmpty()) {
            *note = QStringLiteral("no mailbox id");
            return Mailbox::Failed;
        }
        QSqlQuery query(db);
        // Names cannot be bound, so table and column go into the text; they come from this file's
        // constants. Address and value are bound.
        query.prepare(QStringLiteral("insert into %1(%2, value) values(?, ?)").arg(table, addressColumn(table)));
        query.addBindValue(to);
        query.addBindValue(value);
        if (!query.exec()) {
            *note = query.lastError().text();
            return outcomeOf(query.lastError());
        }
        // The requests are logged as they go in; the station logs its own replies.
        if (table == QLatin1String(Received))
            *note = QStringLiteral("message_recived insert: source %1, row %2").arg(to, query.lastInsertId().toString());
        return Mailbox::Done;
    };
    return job;
}

// Returns a taken row to message_send through the queue, so that a busy file delays it instead of
// losing it. The old localtime is kept, which puts it ahead of newer rows again.
void putBack(const Mailbox::Row &row)
{
    Mailbox::queueWork(QStringLiteral("message_send row %1 put back").arg(row.id), [row](QSqlDatabase db, QString *note) {
        QSqlQuery query(db);
        // Its own id keeps its place among the rows of the same second, unless a newer row has it.
        query.prepare(QStringLiteral("insert or ignore into message_send(id, target, value, localtime) values(?, ?, ?, ?)"));
        query.addBindValue(row.id);
        query.addBindValue(row.address);
        query.addBindValue(row.value);
        query.addBindValue(row.localtime);
        if (!query.exec()) {
            *note = query.lastError().text();
            return outcomeOf(query.lastError());
        }
        // "insert or ignore" reports no error when the id is in use, it just changes no row. In
        // that case the statement below stores the message under a new id.
        if (query.numRowsAffected() == 1)
            return Mailbox::Done;
        query.prepare(QStringLiteral("insert into message_send(target, value, localtime) values(?, ?, ?)"));
        query.addBindValue(row.address);
        query.addBindValue(row.value);
        query.addBindValue(row.localtime);
        if (!query.exec()) {
            *note = query.lastError().text();
            return outcomeOf(query.lastError());
        }
        return Mailbox::Done;
    });
}

} // namespace

void Mailbox::queueRequest(const QString &source, const QString &value, QObject *context, const Written &done)
{
    MailboxQueue::instance().add(insertJob(QString::fromLatin1(Received), [source] { return source; }, value, context, done));
}

void Mailbox::queueRequest(const ConnectionId &source, const QString &value, QObject *context, const Written &done)
{
    // Captures the shared number, not its present value, which may still be 0. Holding the pointer
    // also keeps the id in line for a number after the caller's ConnectionId is gone. A number of
    // 17 becomes the address "17", while 0 becomes an empty one.
    const std::shared_ptr<quint64> id = source.m_value;
    MailboxQueue::instance().add(insertJob(
        QString::fromLatin1(Received), [id] { return id && *id ? QString::number(*id) : QString(); }, value, context,
        done));
}

// Has no callback: a message that cannot be stored is only logged.
void Mailbox::queueMessage(const QString &target, const QString &value)
{
    MailboxQueue::instance().add(insertJob(QString::fromLatin1(Send), [target] { return target; }, value, nullptr, {}));
}

// Stores the message for "0", which any connection may take, unless an equal one is still waiting;
// finding one counts as Done. Once that row has been taken, the same value can be stored again.
// Check and insert are one statement, so nothing comes between them.
void Mailbox::queueMessageOnce(const QString &value)
{
    queueWork(QStringLiteral("a row of message_send"), [value](QSqlDatabase db, QString *note) {
        QSqlQuery query(db);
        query.prepare(QStringLiteral("insert into message_send(target, value) select '0', ? "
                                     "where not exists (select 1 from message_send where target = '0' and value = ?)"));
        query.addBindValue(value);
        query.addBindValue(value);
        if (query.exec())
            return Done;
        *note = query.lastError().text();
        return outcomeOf(query.lastError());
    });
}

void Mailbox::queueWork(const QString &what, const Work &work)
{
    MailboxQueue::Job job;
    job.what = what;
    job.work = work;
    // The size of what the work holds is unknown here, so each job counts the flat amount
    // insertJob() adds to its value.
    job.bytes = 64;
    MailboxQueue::instance().add(job);
}

void Mailbox::writeQueuedBeforeExit(int waitMs)
{
    MailboxQueue::instance().writeBeforeExit(waitMs);
}

namespace {

// The newest row of a table that `which` (the table and a condition) selects; *newest 0 for a
// table that is plainly not there. Any other failure is no answer.
Mailbox::Outcome newestRow(QSqlDatabase db, const QString &table, const QString &which, qint64 *newest, QString *error)
{
    if (!db.isOpen()) {
        *error = notOpen(db);
        return Mailbox::Failed;
    }
    QSqlQuery query(db);
    // coalesce() turns the NULL of an empty table into 0, so an empty and an absent table give the
    // same answer.
    if (query.exec(QStringLiteral("select coalesce(max(id), 0) from ") + which) && query.next()) {
        *newest = query.value(0).toLongLong();
        return Mailbox::Done;
    }
    *error = query.lastError().text();
    if (outcomeOf(query.lastError()) == Mailbox::Busy)
        return Mailbox::Busy;
    // The select failed on a file that is not busy. Only a table that sqlite_master does not list
    // makes that harmless; if it is listed, the failure has another cause and is returned.
    query.finish();
    QSqlQuery master(db);
    master.prepare(QStringLiteral("select count(*) from sqlite_master where type = 'table' and name = ?"));
    master.addBindValue(table);
    if (!master.exec() || !master.next())
        return outcomeOf(master.lastError());
    if (master.value(0).toInt() != 0)
        return Mailbox::Failed;
    *newest = 0;
    return Mailbox::Done;
}

} // namespace

// Marks what is in the tables now as left over and has it deleted. It must run before this run's
// first request arrives, because everything up to the newest id found here counts as old. While
// the file is busy it blocks the thread for about EarlierRunWaitMs at most, plus the time of the
// reads themselves.
void Mailbox::setAsideEarlierRun()
{
    Mailbox mailbox;
    mailbox.createTables();
    QSqlDatabase db = mailbox.database();
    MailboxQueue::EarlierRun run;
    run.database = db.databaseName();
    run.startedAt = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    // Replies to connections of that run are deleted with them (no connection of this run has
    // their ids).
    const QString requests = QString::fromLatin1(Received);
    const QString replies = QStringLiteral("message_send where cast(target as integer) > 0");
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        QString error;
        Outcome outcome = newestRow(db, requests, requests, &run.requestsUpTo, &error);
        if (outcome == Done)
            outcome = newestRow(db, QString::fromLatin1(Send), replies, &run.repliesUpTo, &error);
        if (outcome == Done)
            break;
        if (outcome == Busy && clock.elapsed() < EarlierRunWaitMs) {
            QThread::msleep(50);
            continue;
        }
        qWarning("cannot read the requests of an earlier run (%s): every request from before the start (%s) is set aside",
                 qPrintable(error), qPrintable(run.startedAt));
        // Both marks go back to -1, since the first may have been read before the second failed.
        run.requestsUpTo = run.repliesUpTo = -1;
        break;
    }
    // With both marks 0 no filter is set up. With 42 and 0, requests up to id 42 are deleted and
    // the replies left alone.
    if (run.requestsUpTo == 0 && run.repliesUpTo == 0)
        return; // nothing of an earlier run
    MailboxQueue::instance().setAsideEarlierRun(db, run);
}

Mailbox::Outcome Mailbox::read(const QString &table, const QString &where, QList<Row> *rows)
{
    return readRows(table, where, rows, 0);
}

// Appends the matching rows to *rows, oldest first; on any other outcome than Done it leaves *rows
// alone. A limit of 0 means no limit. The where text goes into the statement as it is, so it must
// be a complete condition and not empty.
Mailbox::Outcome Mailbox::readRows(const QString &table, const QString &where, QList<Row> *rows, int limit)
{
    if (!checkOpen())
        return Failed;
    MailboxQueue &queue = MailboxQueue::instance();
    if (queue.backingOff(m_db))
        return Busy;
    // Tables that wait for a busy file are not missing.
    const Outcome tables = queue.ensureTables(m_db, &m_error);
    if (tables != Done)
        return tables;
    QString condition = where;
    if (table == QLatin1String(Received)) {
        // Before the filter is asked for: if the delete succeeds now, none is needed.
        queue.deleteEarlierRunIfDue(m_db);
        const QString later = queue.laterThanEarlierRun(m_db);
        // The brackets matter when where contains an "or": without them "a or b and id > 42" would
        // let old rows through by way of a.
        if (!later.isEmpty())
            condition = QStringLiteral("(%1) and %2").arg(where, later);
    }
    // localtime has whole seconds by default, so id settles the order within one second.
    QString statement = QStringLiteral("select id,%1,value,localtime from %2 where %3 order by localtime, id")
                            .arg(addressColumn(table), table, condition);
    if (limit > 0)
        statement += QStringLiteral(" limit %1").arg(limit);
    QSqlQuery query(m_db);
    query.setForwardOnly(true);
    QList<Row> found;
    if (query.exec(statement)) {
        while (query.next())
            found.append({query.value(0).toLongLong(), query.value(1).toString(), query.value(2).toString(),
                          query.value(3).toString()});
    }
    // Read after the loop, so that an error while stepping through the rows counts too; the rows
    // found until then are discarded.
    const QSqlError error = query.lastError();
    query.finish();
    if (error.isValid()) {
        m_error = QStringLiteral("cannot read %1: %2").arg(table, error.text());
        const Outcome outcome = outcomeOf(error);
        if (outcome == Busy)
            queue.wasBusy(m_error);
        else
            queue.failed(error);
        return outcome;
    }
    m_error.clear();
    *rows += found;
    return Done;
}

Mailbox::Outcome Mailbox::take(const QString &table, const QString &where, QList<Row> *rows, const Accept &accept,
                               const AlsoWrite &alsoWrite)
{
    return takeRows(table, where, rows, 0, accept, alsoWrite);
}

// Reads first and deletes afterwards by id, so the write lock is held only for the deletes.
// Another program may take a row in between, so fewer rows than wanted, even none, can come back
// with Done.
Mailbox::Outcome Mailbox::takeRows(const QString &table, const QString &where, QList<Row> *rows, int limit,
                                   const Accept &accept, const AlsoWrite &alsoWrite)
{
    QList<Row> found;
    // With an accept function the limit cannot go into the SQL: at a limit of 1, a refused first
    // row would hide an acceptable second one. The loop below applies it instead.
    const Outcome readOutcome = readRows(table, where, &found, accept ? 0 : limit);
    if (readOutcome != Done)
        return readOutcome;
    QList<Row> wanted;
    for (const Row &row : qAsConst(found)) {
        if (accept && !accept(row))
            continue;
        wanted.append(row);
        if (limit > 0 && wanted.size() >= limit)
            break;
    }
    // Nothing to delete, so no write lock is asked for.
    if (wanted.isEmpty())
        return Done;

    WriteTransaction transaction(m_db);
    if (!transaction.isActive()) {
        m_error = transaction.errorString();
        return transaction.outcome();
    }
    // Handed to the caller only after the commit. Until then a rollback would leave the rows in
    // the table, to be taken a second time.
    QList<Row> taken;
    QSqlQuery remove(m_db);
    remove.prepare(QStringLiteral("delete from %1 where id = ?").arg(table));
    for (const Row &row : qAsConst(wanted)) {
        remove.addBindValue(row.id);
        if (!remove.exec()) {
            m_error = QStringLiteral("cannot take a row of %1: %2").arg(table, remove.lastError().text());
            const Outcome outcome = outcomeOf(remove.lastError());
            if (outcome == Busy)
                MailboxQueue::instance().wasBusy(m_error);
            else
                MailboxQueue::instance().failed(remove.lastError());
            return outcome;
        }
        if (remove.numRowsAffected() != 1)
            continue; // another program took it meanwhile
        // Its writes share the transaction with the delete. If it fails, every delete of this call
        // is rolled back and no row is handed out.
        if (alsoWrite && !alsoWrite(m_db, row)) {
            m_error = QStringLiteral("cannot take a row of %1: %2").arg(table, m_db.lastError().text());
            return Failed;
        }
        taken.append(row);
    }
    if (!transaction.commit()) {
        m_error = transaction.errorString();
        return transaction.outcome();
    }
    m_error.clear();
    *rows += taken;
    return Done;
}

// Takes the oldest matching request. If there is none the outcome is still Done and *row is a
// default-constructed Row, so callers must look at the row as well.
Mailbox::Outcome Mailbox::takeRequest(const QString &where, Row *row)
{
    QList<Row> rows;
    const Outcome outcome = takeRows(QString::fromLatin1(Received), where, &rows, 1, {}, {});
    *row = rows.value(0);
    return outcome;
}

// Takes the rows for this connection and for "0", then sends them in order. Done says only that
// the pass ran: a failed send puts rows back and returns Done as well.
Mailbox::Outcome Mailbox::deliver(quint64 connectionId, const Sender &send)
{
    if (!checkOpen())
        return Failed;
    if (connectionId == 0) {
        // The id waits for the database: it comes with the queue's next write.
        MailboxQueue::instance().write(m_db);
        return Done;
    }
    QList<Row> taken;
    // The SQL condition only narrows the rows down; the accept function decides. Connection 17
    // takes the rows for "17" and "0" and leaves those for "18".
    const Outcome outcome = takeRows(QString::fromLatin1(Send), QStringLiteral("target >= 0"), &taken, 0,
                                 [connectionId](const Row &row) {
                                     bool ok = false;
                                     quint64 target = row.address.toULongLong(&ok);
                                     // An address that is not a number counts as 0, so the first
                                     // connection to ask gets the row.
                                     if (!ok)
                                         target = 0;
                                     return target == connectionId || target == 0;
                                 }, {});
    if (outcome != Done)
        return outcome;
    // The rows are already deleted and committed here, so whatever is not sent has to be stored
    // again.
    for (int i = 0; i < taken.size(); ++i) {
        if (send(taken.at(i).value)) {
            qInfo("Send to client: %s flushed", qPrintable(LogKit::excerpt(taken.at(i).value.trimmed())));
            continue;
        }
        // For a later pass, or for good when the page has gone; a row for "0" goes to another.
        qWarning("Send to client failed, row %lld kept", taken.at(i).id);
        // Later rows go back along with the failed one, so that none overtakes it: if the third of
        // five fails, the third, fourth and fifth return.
        for (int j = i; j < taken.size(); ++j)
            putBack(taken.at(j));
        break;
    }
    return Done;
}
