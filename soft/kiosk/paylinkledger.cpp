/*
 * Keeps the cash ledger in SQLite: rows of single movements, a running piece count per face value,
 * sums of what was cleared, and the machine counters the movements were booked against. A public
 * operation runs as open(), begin() or beginWrite(), statements, commit(), close(), and depth
 * counters let operations nest on the one connection. The statement helpers don't return errors;
 * they set m_failed, which turns later statements into no-ops until the outermost commit() rolls
 * back and returns false. book() is the central path: it adds face values, writes flows and stores
 * counters in one transaction. coinBalances() and noteCount() are meant to run inside a
 * transaction the caller has already begun.
 */
#include "paylinkledger.h"

#include <QDateTime>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>
#include <QtDebug>

namespace {

// Each statement can run against a file that has some of the tables already. machine_counter has a
// text primary key, so SQLite still gives its rows a separate rowid, and loadCounters() sorts by
// it to get the counters back in the order they were written.
const char *const CreateStatements[] = {
    "CREATE TABLE if not exists cash_flow( id INTEGER NOT NULL PRIMARY KEY, batch varchar, value INTEGER NOT NULL, "
    "coin INTEGER NOT NULL, credit INTEGER NOT NULL, debit INTEGER NOT NULL, digest VARCHAR NOT NULL, localtime "
    "DATETIME NOT NULL DEFAULT (datetime('now','localtime')), operator INTEGER NOT NULL, CHECK (typeof(id) = 'integer'));",
    "CREATE TABLE if not exists balance( id INTEGER NOT NULL PRIMARY KEY, value INTEGER NOT NULL, coin INTEGER NOT NULL, "
    "debit INTEGER NOT NULL, credit INTEGER NOT NULL, balance INTEGER NOT NULL, CHECK (typeof(id) = 'integer'));",
    "CREATE TABLE if not exists clear_log( id INTEGER NOT NULL PRIMARY KEY, localtime DATETIME NOT NULL DEFAULT "
    "(datetime('now','localtime')), value INTEGER NOT NULL, coin INTEGER NOT NULL, debit INTEGER NOT NULL, credit "
    "INTEGER NOT NULL, CHECK (typeof(id) = 'integer'));",
    "CREATE TABLE if not exists machine_counter( name VARCHAR NOT NULL PRIMARY KEY, machine VARCHAR NOT NULL, "
    "value INTEGER NOT NULL);",
};
// createTables() compares this with the number of names its query finds. A table added to the
// array must be added to that name list too, or the file never counts as complete and the CREATE
// statements run on every call.
const int TableCount = int(sizeof CreateStatements / sizeof CreateStatements[0]);

} // namespace

PaylinkLedger::PaylinkLedger(const QString &path)
{
    const QString name = QLatin1String(QSqlDatabase::defaultConnection);
    // The default connection is reused when it exists; `false` fetches it without opening it. It
    // is closed before the path changes because a new database name takes effect only at the next
    // open.
    m_db = QSqlDatabase::contains(name) ? QSqlDatabase::database(name, false) : QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"));
    m_db.close();
    m_db.setDatabaseName(path);
}

PaylinkLedger::~PaylinkLedger()
{
    m_db.close();
}

void PaylinkLedger::open()
{
    // The depth rises even when opening fails, so each open() needs its close(). A nested open()
    // does not try again; the reason stays in m_openError until the outermost beginWith() reports
    // it.
    if (m_openDepth++ > 0)
        return;
    if (!m_db.open()) {
        m_openError = m_db.lastError().text();
        return;
    }
    // The journal mode needs the file to itself: it is not worth a wait.
    QSqlQuery(m_db).exec(QStringLiteral("PRAGMA busy_timeout=0;"));
    // The result is ignored: with the time-out at zero, a file in use keeps its journal mode and
    // the work goes on.
    QSqlQuery(m_db).exec(QStringLiteral("PRAGMA journal_mode=DELETE;"));
    QSqlQuery(m_db).exec(QStringLiteral("PRAGMA synchronous=FULL;"));
    // Waiting is switched back on with the current value, which setBusyTimeout() may have changed
    // while the file was closed.
    QSqlQuery(m_db).exec(QStringLiteral("PRAGMA busy_timeout=%1;").arg(m_busyTimeoutMs));
}

void PaylinkLedger::close()
{
    // After two open() calls the first close() only lowers the depth from 2 to 1; the second
    // reaches 0 and closes. A surplus close() at depth 0 does nothing, so the depth cannot go
    // negative.
    if (m_openDepth == 0 || --m_openDepth > 0)
        return;
    if (m_transactionDepth > 0) { // an operation that did not commit: keep nothing half done
        QSqlQuery(m_db).exec(QStringLiteral("ROLLBACK;"));
        m_transactionDepth = 0;
    }
    m_db.close();
}

void PaylinkLedger::setBusyTimeout(int ms)
{
    if (ms == m_busyTimeoutMs)
        return;
    m_busyTimeoutMs = ms;
    if (m_db.isOpen())
        QSqlQuery(m_db).exec(QStringLiteral("PRAGMA busy_timeout=%1;").arg(ms));
}

void PaylinkLedger::fail(const QString &what)
{
    // The first error is kept, since later ones are often only its consequences.
    if (!m_failed)
        m_error = what;
    m_failed = true;
}

void PaylinkLedger::begin()
{
    beginWith(QStringLiteral("BEGIN;"));
}

// A writer from the first statement: it waits for other writers at the start, and never has
// to turn a read into a write behind another process's back (which SQLite refuses at once).
void PaylinkLedger::beginWrite()
{
    beginWith(QStringLiteral("BEGIN IMMEDIATE;"));
}

void PaylinkLedger::beginWith(const QString &statement)
{
    // A nested begin joins the running transaction and leaves m_failed alone, so an earlier
    // failure still fails the whole. A beginWrite() inside a begin() does not turn the outer
    // transaction into a writer.
    if (m_transactionDepth++ > 0)
        return;
    m_failed = false;
    m_error.clear();
    // The depth is already 1 here, so the caller must still call commit(), which brings it down
    // and returns false.
    if (!m_db.isOpen()) {
        fail(QStringLiteral("cannot open %1: %2").arg(m_db.databaseName(), m_openError));
        return;
    }
    QSqlQuery query(m_db);
    if (!query.exec(statement))
        fail(QStringLiteral("%1 %2").arg(statement, query.lastError().text()));
}

bool PaylinkLedger::commit()
{
    if (m_transactionDepth == 0)
        return false;
    // An inner commit() only tells whether all went well so far. Nothing is durable until the
    // outermost one returns true.
    if (--m_transactionDepth > 0)
        return !m_failed;
    QSqlQuery query(m_db);
    if (!m_failed && !query.exec(QStringLiteral("COMMIT;")))
        fail(QStringLiteral("COMMIT: %1").arg(query.lastError().text()));
    // Also reached when COMMIT itself failed, for instance on a busy file, so the transaction does
    // not stay open. m_failed remains set until the next outermost begin.
    if (m_failed)
        QSqlQuery(m_db).exec(QStringLiteral("ROLLBACK;"));
    return !m_failed;
}

// After a failure nothing more runs: SQLite may have ended the transaction already, and a
// statement would then be committed on its own.
void PaylinkLedger::exec(const QString &statement)
{
    if (m_failed)
        return;
    QSqlQuery query(m_db);
    if (!query.exec(statement))
        fail(QStringLiteral("%1: %2").arg(statement, query.lastError().text()));
}

// Gives 0 for a failure, for no row and for the NULL that SQL sums over no rows, so callers learn
// of a failure only from commit().
qint64 PaylinkLedger::sum(const QString &statement)
{
    if (m_failed)
        return 0;
    QSqlQuery query(m_db);
    if (!query.exec(statement)) {
        fail(QStringLiteral("%1: %2").arg(statement, query.lastError().text()));
        return 0;
    }
    return query.next() ? query.value(0).toLongLong() : 0;
}

bool PaylinkLedger::createTables()
{
    open();
    m_error.clear();
    QSqlQuery tables(m_db);
    const bool complete = tables.exec(QStringLiteral("select count(*) from sqlite_master where type = 'table' and name in "
                                                     "('cash_flow', 'balance', 'clear_log', 'machine_counter');"))
                          && tables.next() && tables.value(0).toInt() == TableCount;
    tables.finish();
    bool ok = complete;
    // A file with three of the four tables gives 3 against 4: all statements run and only the
    // missing table is created. A file that could not be opened lands here too, and beginWrite()
    // then records why.
    if (!complete) {
        beginWrite();
        for (const char *statement : CreateStatements)
            exec(QString::fromLatin1(statement));
        ok = commit();
    }
    close();
    return ok;
}

// The balance updates change existing rows only, so a face value needs its row before its first
// flow. The table has no unique key on value and coin; the count before each insert prevents a
// second row, which every update would then change as well. A face value listed twice, say by two
// acceptors, is found the second time.
void PaylinkLedger::addBalanceRows(const Faces &faces)
{
    const QList<QPair<int, const QList<qint32> *>> kinds = {{1, &faces.notes}, {0, &faces.coins}};
    for (const auto &kind : kinds) {
        for (qint32 value : *kind.second) {
            if (m_failed)
                return;
            QSqlQuery count(m_db);
            if (!count.exec(QStringLiteral("select count(1) from balance where value=%1 and coin=%2").arg(value).arg(kind.first))
                || !count.next()) {
                fail(QStringLiteral("balance: %1").arg(count.lastError().text()));
                continue;
            }
            if (count.value(0).toInt() != 0)
                continue;
            count.finish();
            exec(QStringLiteral("INSERT INTO balance (value, coin, debit, credit, balance) VALUES ( %1, %2, 0, 0, 0);")
                     .arg(value).arg(kind.first));
        }
    }
}

bool PaylinkLedger::seed(const QList<qint32> &noteValues, const QList<qint32> &coinValues)
{
    const Faces faces{noteValues, coinValues};
    return book({}, MachineCounters(), &faces);
}

bool PaylinkLedger::status(QStringList *rows)
{
    rows->clear();
    open();
    begin();
    QSqlQuery query(m_db);
    // Notes sort by their negated value and coins all by 0, so notes of 2000 and 5000 and coins of
    // 50 and 100 come out as 5000, 2000, 100, 50. Three notes of 2000 give "N,2000,6000".
    if (!m_failed && query.exec(QStringLiteral("select coin, value, sum(balance * value) as amount from balance group by coin, "
                                               "value order by (0-coin)*value, value desc;"))) {
        while (query.next())
            rows->append(QStringLiteral("%1,%2,%3").arg(query.value(0).toInt() ? QLatin1String("N") : QLatin1String("C"))
                             .arg(query.value(1).toLongLong()).arg(query.value(2).toLongLong()));
    } else {
        // When begin() had already failed, fail() keeps that first error and this text is dropped.
        fail(QStringLiteral("balance: %1").arg(query.lastError().text()));
    }
    query.finish();
    const bool ok = commit();
    close();
    return ok;
}

bool PaylinkLedger::putCoin(qint32 value, qint32 coins, const QString &batch)
{
    open();
    beginWrite();
    exec(QStringLiteral("INSERT INTO cash_flow( batch, value, coin, credit, debit, digest, operator) VALUES ( '%1', %2, 0, 0, "
                        "%3, 'Put coin %3', 1);").arg(batch).arg(value).arg(coins));
    // Debit, credit and balance count pieces, not cents; amounts arise only where a query
    // multiplies by value.
    exec(QStringLiteral("update balance set debit = debit + %1, balance = balance + %1 where value=%2 and coin=0;")
             .arg(coins).arg(value));
    const bool ok = commit();
    close();
    return ok;
}

// Only builds the row; book() writes it. The values follow the member order of Flow, where credit
// comes before debit, and `emptying` keeps its default of false.
PaylinkLedger::Flow PaylinkLedger::takeCoinFlow(qint32 value, qint32 coins, const QString &batch)
{
    return {batch, value, 0, coins, 0, QStringLiteral("Take coin %1").arg(coins), 1};
}

bool PaylinkLedger::coinSum(qint32 value, qint64 *result)
{
    open();
    begin();
    *result = sum(QStringLiteral("select sum(balance * value) from balance where coin=0 and value = %1;").arg(value));
    const bool ok = commit();
    close();
    return ok;
}

void PaylinkLedger::empty(const Flow &emptying)
{
    const qint64 held = sum(QStringLiteral("select sum(balance * value) from balance where coin=0 and value = %1;")
                                .arg(emptying.value));
    // With 30 coins of 100 the balance holds 3000: 30 paid coins cover it and clear it, while 28
    // make 2800 and are booked as a plain row that leaves 2. The product is taken in 64 bits
    // because two 32-bit factors can overflow.
    if (held > 0 && qint64(emptying.credit) * emptying.value >= held) {
        exec(QStringLiteral("update balance set debit=0, credit=0, balance=0 where coin=0 and value = %1;").arg(emptying.value));
        // The sums must be stored before the rows are deleted. Both statements take the coin rows
        // of all face values, while only the emptied one has its balance zeroed, so balances
        // cannot be recomputed from cash_flow afterwards. The emptying itself gets no cash_flow
        // row.
        exec(QStringLiteral("INSERT INTO clear_log( value, coin, debit, credit) select value,coin, sum(debit), sum(credit) "
                            "from cash_flow where coin=0 group by value,coin;"));
        exec(QStringLiteral("delete from cash_flow where coin=0;"));
        return;
    }
    // Coins of this face value that a collection put in meanwhile went into the dispenser too:
    // only what left it leaves the ledger.
    Flow taken = emptying;
    taken.emptying = false;
    if (taken.credit > 0)
        insertFlow(taken);
    qCritical("CLEAR_COIN %d emptied %lld of %lld; the rest stays in the balance", emptying.value,
              qint64(emptying.credit) * emptying.value, held);
}

bool PaylinkLedger::clearNote(qint64 *result)
{
    open();
    beginWrite();
    // Read inside the write transaction, so no other process can book a note between the sum and
    // the clearing. The caller gets it only after a successful commit, otherwise 0.
    const qint64 s = sum(QStringLiteral("select sum(balance * value) from balance where coin=1;"));
    if (s > 0) {
        exec(QStringLiteral("update balance set debit=0, credit=0, balance=0 where coin=1;"));
        exec(QStringLiteral("INSERT INTO clear_log ( value, coin, debit, credit) select value,coin, sum(debit), sum(credit) "
                            "from cash_flow where coin=1 group by value,coin;"));
        exec(QStringLiteral("delete from cash_flow where coin=1;"));
    }
    const bool ok = commit();
    close();
    *result = ok ? s : 0;
    return ok;
}

void PaylinkLedger::insertFlow(const Flow &flow)
{
    if (m_failed)
        return;
    QSqlQuery query(m_db);
    query.prepare(QStringLiteral("INSERT INTO cash_flow( batch, value, coin, credit, debit, digest, operator) "
                                 "VALUES ( ?, ?, ?, ?, ?, ?, ?);"));
    // Values bind by position, so this list must keep the column order of the INSERT.
    for (const QVariant &v : {QVariant(flow.batch), QVariant(flow.value), QVariant(flow.coin), QVariant(flow.credit),
                              QVariant(flow.debit), QVariant(flow.digest), QVariant(flow.byOperator)})
        query.addBindValue(v);
    if (!query.exec())
        fail(QStringLiteral("cash_flow insert: %1").arg(query.lastError().text()));
    query.finish();
    // A debit adds pieces and a credit removes them: a received note has debit 1 and raises the
    // balance by 1. If the insert failed, exec() skips these updates.
    if (flow.debit != 0)
        exec(QStringLiteral("update balance set debit = debit + %1, balance = balance + %1 where value = %2 and coin = %3;")
                 .arg(flow.debit).arg(flow.value).arg(flow.coin));
    if (flow.credit != 0)
        exec(QStringLiteral("update balance set credit = credit + %1, balance = balance - %1 where value = %2 and coin = %3;")
                 .arg(flow.credit).arg(flow.value).arg(flow.coin));
}

// `increase` is booked as the face value of one single item. The empty counters leave the stored
// ones in place.
bool PaylinkLedger::bookReceived(const QString &batch, qint32 increase, int kind, qint32 requested)
{
    return book({{batch, increase, kind, 0, 1, QStringLiteral("Accounts receivable %1").arg(requested), 0}}, MachineCounters());
}

// The order matters: balance rows first, then the flows that update them, then the counters that
// explain them. A call without flows still takes the write lock, which is how
// QPaylink::ledgerWritable() finds out whether the ledger can be written.
bool PaylinkLedger::book(const QList<Flow> &flows, const MachineCounters &counters, const Faces *faces)
{
    open();
    beginWrite();
    if (faces)
        addBalanceRows(*faces);
    for (const Flow &flow : flows) {
        if (flow.emptying)
            empty(flow);
        else
            insertFlow(flow);
    }
    if (!counters.isEmpty())
        saveCounters(counters);
    const bool ok = commit();
    close();
    return ok;
}

// Every counter, every time: the table never holds counters of two different readings.
void PaylinkLedger::saveCounters(const MachineCounters &counters)
{
    // Names are the primary key, so the old rows must go before the same names are inserted again.
    // The enclosing transaction brings them back if an insert fails.
    exec(QStringLiteral("delete from machine_counter;"));
    if (m_failed)
        return;
    QSqlQuery query(m_db);
    query.prepare(QStringLiteral("insert into machine_counter(name, machine, value) values(?, ?, ?);"));
    for (const auto &entry : counters.entries()) {
        query.addBindValue(entry.first);
        query.addBindValue(counters.machine);
        query.addBindValue(entry.second);
        if (!query.exec()) {
            fail(QStringLiteral("machine_counter: %1").arg(query.lastError().text()));
            return;
        }
    }
}

bool PaylinkLedger::loadCounters(MachineCounters *counters)
{
    open();
    begin();
    QSqlQuery query(m_db);
    QString machine;
    bool mixed = false;
    QList<QPair<QString, qint64>> entries;
    if (!m_failed && query.exec(QStringLiteral("select name, machine, value from machine_counter order by rowid;"))) {
        while (query.next()) {
            // Rows naming different machines cannot serve as one base, so the set is handed out as
            // empty counters, although the call still succeeds.
            if (!machine.isEmpty() && machine != query.value(1).toString())
                mixed = true;
            machine = query.value(1).toString();
            entries.append({query.value(0).toString(), query.value(2).toLongLong()});
        }
    } else {
        fail(QStringLiteral("machine_counter: %1").arg(query.lastError().text()));
    }
    query.finish();
    const bool ok = commit();
    close();
    // On failure the caller's counters stay untouched.
    if (ok)
        *counters = mixed ? MachineCounters() : MachineCounters::fromEntries(machine, entries);
    return ok;
}

// Needs the file open and a transaction begun by the caller, as monitorLevels() does. Each pair is
// face value and number of pieces; an empty list can also mean a failure.
QList<QPair<qint32, qint32>> PaylinkLedger::coinBalances()
{
    QList<QPair<qint32, qint32>> rows;
    QSqlQuery query(m_db);
    if (m_failed)
        return rows;
    if (query.exec(QStringLiteral("select value,balance from balance where coin = 0;")))
        while (query.next())
            rows.append({query.value(0).toInt(), query.value(1).toInt()});
    else
        fail(QStringLiteral("balance: %1").arg(query.lastError().text()));
    return rows;
}

int PaylinkLedger::noteCount()
{
    // Counts rows, not pieces. That matches the notes because QPaylink::account() books each
    // received item as its own row, and clearNote() brings it back to 0 by deleting them.
    return int(sum(QStringLiteral("select count(*) from cash_flow where coin=1;")));
}

QString PaylinkLedger::timestampBatch()
{
    // Local time down to the millisecond, 19 characters with the two dots. Two calls within one
    // millisecond give the same text, which cash_flow accepts since batch is not unique.
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd.hhmmss.zzz"));
}
