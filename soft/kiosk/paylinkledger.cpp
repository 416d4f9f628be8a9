#include "paylinkledger.h"

#include <QDateTime>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>
#include <QtDebug>

namespace {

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

} // namespace

PaylinkLedger::PaylinkLedger(const QString &path)
{
    const QString name = QLatin1String(QSqlDatabase::defaultConnection);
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
    if (m_openDepth++ > 0)
        return;
    if (!m_db.open()) {
        qWarning("cannot open the ledger %s: %s", qPrintable(m_db.databaseName()), qPrintable(m_db.lastError().text()));
        return;
    }
    exec(QStringLiteral("PRAGMA journal_mode=DELETE;"));
    exec(QStringLiteral("PRAGMA synchronous=FULL;"));
}

void PaylinkLedger::close()
{
    if (m_openDepth == 0 || --m_openDepth > 0)
        return;
    if (m_transactionDepth > 0) { // an operation that did not commit: keep nothing half done
        m_db.rollback();
        m_transactionDepth = 0;
    }
    m_db.close();
}

void PaylinkLedger::begin()
{
    if (m_transactionDepth++ == 0 && !m_db.transaction())
        qWarning("ledger transaction: %s", qPrintable(m_db.lastError().text()));
}

void PaylinkLedger::commit()
{
    if (m_transactionDepth == 0 || --m_transactionDepth > 0)
        return;
    if (!m_db.commit())
        qWarning("ledger commit: %s", qPrintable(m_db.lastError().text()));
}

void PaylinkLedger::exec(const QString &statement)
{
    QSqlQuery query(m_db);
    if (!query.exec(statement))
        qWarning("ledger: %s: %s", qPrintable(statement), qPrintable(query.lastError().text()));
}

qint64 PaylinkLedger::sum(const QString &statement)
{
    QSqlQuery query(m_db);
    if (!query.exec(statement)) {
        qWarning("ledger: %s: %s", qPrintable(statement), qPrintable(query.lastError().text()));
        return 0;
    }
    return query.next() ? query.value(0).toLongLong() : 0;
}

void PaylinkLedger::createTables()
{
    open();
    begin();
    for (const char *statement : CreateStatements)
        exec(QString::fromLatin1(statement));
    commit();
    close();
}

void PaylinkLedger::seed(const QList<qint32> &noteValues, const QList<qint32> &coinValues)
{
    open();
    begin();
    const QList<QPair<int, const QList<qint32> *>> kinds = {{1, &noteValues}, {0, &coinValues}};
    for (const auto &kind : kinds) {
        for (qint32 value : *kind.second) {
            QSqlQuery count(m_db);
            if (!count.exec(QStringLiteral("select count(1) from balance where value=%1 and coin=%2").arg(value).arg(kind.first))
                || !count.next() || count.value(0).toInt() != 0)
                continue;
            exec(QStringLiteral("INSERT INTO balance (value, coin, debit, credit, balance) VALUES ( %1, %2, 0, 0, 0);")
                     .arg(value).arg(kind.first));
        }
    }
    commit();
    close();
}

QStringList PaylinkLedger::status()
{
    QStringList rows;
    open();
    begin();
    QSqlQuery query(m_db);
    if (query.exec(QStringLiteral("select coin, value, sum(balance * value) as amount from balance group by coin, value "
                                  "order by (0-coin)*value, value desc;"))) {
        while (query.next())
            rows.append(QStringLiteral("%1,%2,%3").arg(query.value(0).toInt() ? QLatin1String("N") : QLatin1String("C"))
                            .arg(query.value(1).toLongLong()).arg(query.value(2).toLongLong()));
    }
    query.finish();
    commit();
    close();
    return rows;
}

void PaylinkLedger::putCoin(qint32 value, qint32 coins, const QString &batch)
{
    open();
    begin();
    exec(QStringLiteral("INSERT INTO cash_flow( batch, value, coin, credit, debit, digest, operator) VALUES ( '%1', %2, 0, 0, "
                        "%3, 'Put coin %3', 1);").arg(batch).arg(value).arg(coins));
    exec(QStringLiteral("update balance set debit = debit + %1, balance = balance + %1 where value=%2 and coin=0;")
             .arg(coins).arg(value));
    commit();
    close();
}

PaylinkLedger::Flow PaylinkLedger::takeCoinFlow(qint32 value, qint32 coins, const QString &batch)
{
    return {batch, value, 0, coins, 0, QStringLiteral("Take coin %1").arg(coins), 1};
}

qint64 PaylinkLedger::coinSum(qint32 value)
{
    open();
    begin();
    const qint64 s = sum(QStringLiteral("select sum(balance * value) from balance where coin=0 and value = %1;").arg(value));
    commit();
    close();
    return s;
}

void PaylinkLedger::clearCoin(qint32 value)
{
    open();
    begin();
    exec(QStringLiteral("update balance set debit=0, credit=0, balance=0 where coin=0 and value = %1;").arg(value));
    exec(QStringLiteral("INSERT INTO clear_log( value, coin, debit, credit) select value,coin, sum(debit), sum(credit) "
                        "from cash_flow where coin=0 group by value,coin;"));
    exec(QStringLiteral("delete from cash_flow where coin=0;"));
    commit();
    close();
}

qint64 PaylinkLedger::clearNote()
{
    open();
    begin();
    const qint64 s = sum(QStringLiteral("select sum(balance * value) from balance where coin=1;"));
    if (s > 0) {
        exec(QStringLiteral("update balance set debit=0, credit=0, balance=0 where coin=1;"));
        exec(QStringLiteral("INSERT INTO clear_log ( value, coin, debit, credit) select value,coin, sum(debit), sum(credit) "
                            "from cash_flow where coin=1 group by value,coin;"));
        exec(QStringLiteral("delete from cash_flow where coin=1;"));
    }
    commit();
    close();
    return s;
}

void PaylinkLedger::insertFlow(const Flow &flow)
{
    QSqlQuery query(m_db);
    query.prepare(QStringLiteral("INSERT INTO cash_flow( batch, value, coin, credit, debit, digest, operator) "
                                 "VALUES ( ?, ?, ?, ?, ?, ?, ?);"));
    for (const QVariant &v : {QVariant(flow.batch), QVariant(flow.value), QVariant(flow.coin), QVariant(flow.credit),
                              QVariant(flow.debit), QVariant(flow.digest), QVariant(flow.byOperator)})
        query.addBindValue(v);
    if (!query.exec())
        qWarning("ledger: cash_flow insert: %s", qPrintable(query.lastError().text()));
    if (flow.debit != 0)
        exec(QStringLiteral("update balance set debit = debit + %1, balance = balance + %1 where value = %2 and coin = %3;")
                 .arg(flow.debit).arg(flow.value).arg(flow.coin));
    if (flow.credit != 0)
        exec(QStringLiteral("update balance set credit = credit + %1, balance = balance - %1 where value = %2 and coin = %3;")
                 .arg(flow.credit).arg(flow.value).arg(flow.coin));
}

void PaylinkLedger::bookReceived(const QString &batch, qint32 increase, int kind, qint32 requested)
{
    open();
    begin();
    insertFlow({batch, increase, kind, 0, 1, QStringLiteral("Accounts receivable %1").arg(requested), 0});
    commit();
    close();
}

void PaylinkLedger::book(const QList<Flow> &flows, const MachineCounters &counters, const MachineCounters &before)
{
    open();
    begin();
    for (const Flow &flow : flows)
        insertFlow(flow);
    saveCounters(counters, before);
    commit();
    close();
}

void PaylinkLedger::saveCounters(const MachineCounters &counters, const MachineCounters &before)
{
    const bool sameMachine = counters.machine == before.machine;
    if (!sameMachine)
        exec(QStringLiteral("delete from machine_counter;"));
    const auto stored = before.entries();
    QSqlQuery query(m_db);
    query.prepare(QStringLiteral("insert or replace into machine_counter(name, machine, value) values(?, ?, ?);"));
    for (const auto &entry : counters.entries()) {
        if (sameMachine && stored.contains(entry))
            continue;
        query.addBindValue(entry.first);
        query.addBindValue(counters.machine);
        query.addBindValue(entry.second);
        if (!query.exec())
            qWarning("ledger: machine_counter: %s", qPrintable(query.lastError().text()));
    }
}

MachineCounters PaylinkLedger::loadCounters()
{
    open();
    begin();
    QSqlQuery query(m_db);
    QString machine;
    bool mixed = false;
    QList<QPair<QString, qint64>> entries;
    if (query.exec(QStringLiteral("select name, machine, value from machine_counter order by rowid;"))) {
        while (query.next()) {
            if (!machine.isEmpty() && machine != query.value(1).toString())
                mixed = true;
            machine = query.value(1).toString();
            entries.append({query.value(0).toString(), query.value(2).toLongLong()});
        }
    }
    query.finish();
    commit();
    close();
    return mixed ? MachineCounters() : MachineCounters::fromEntries(machine, entries);
}

QList<QPair<qint32, qint32>> PaylinkLedger::coinBalances()
{
    QList<QPair<qint32, qint32>> rows;
    QSqlQuery query(m_db);
    if (query.exec(QStringLiteral("select value,balance from balance where coin = 0;")))
        while (query.next())
            rows.append({query.value(0).toInt(), query.value(1).toInt()});
    return rows;
}

int PaylinkLedger::noteCount()
{
    return int(sum(QStringLiteral("select count(*) from cash_flow where coin=1;")));
}

QString PaylinkLedger::timestampBatch()
{
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd.hhmmss.zzz"));
}
