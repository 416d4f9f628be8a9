#include "mailbox.h"

#include "cfgcore.h"
#include "logkit.h"

#include <QList>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>

namespace {

const char CreateReceived[] =
    "CREATE TABLE if not exists message_recived( id INTEGER NOT NULL PRIMARY KEY, source text, "
    "value text, localtime DATETIME NOT NULL DEFAULT (datetime('now','localtime')));";
const char CreateSend[] =
    "CREATE TABLE if not exists message_send( id INTEGER NOT NULL PRIMARY KEY, target text, "
    "value text, localtime DATETIME NOT NULL DEFAULT (datetime('now','localtime')));";
// Rows of the same second keep the order they were written in.
const char SelectSend[] =
    "select id,target,value,localtime from message_send where target >= 0 order by localtime, id;";

} // namespace

Mailbox::Transaction::Transaction(QSqlDatabase db)
    : m_db(db)
{
    if (!m_db.isOpen()) {
        qWarning("local database not open: %s", qPrintable(m_db.lastError().text()));
        return;
    }
    m_began = m_db.transaction();
    if (!m_began)
        qInfo("joining the open transaction of the local database: %s", qPrintable(m_db.lastError().text()));
}

Mailbox::Transaction::~Transaction()
{
    if (m_began && !m_db.rollback())
        qWarning("rollback failed: %s", qPrintable(m_db.lastError().text()));
}

bool Mailbox::Transaction::commit()
{
    if (!m_db.isOpen())
        return false;
    if (!m_began)
        return true;
    m_began = false;
    if (m_db.commit())
        return true;
    qWarning("commit failed: %s", qPrintable(m_db.lastError().text()));
    m_db.rollback();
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

bool Mailbox::checkOpen()
{
    if (m_db.isOpen())
        return true;
    m_error = QStringLiteral("local database not open: ") + m_db.lastError().text();
    return false;
}

bool Mailbox::createTables()
{
    if (!checkOpen())
        return false;
    const QStringList tables = m_db.tables(QSql::Tables);
    qInfo("Tables in database: %s", qPrintable(tables.join(QLatin1Char(','))));
    if (tables.contains(QLatin1String("message_recived")) && tables.contains(QLatin1String("message_send")))
        return true;
    Transaction transaction(m_db);
    QSqlQuery query(m_db);
    for (const char *statement : {CreateReceived, CreateSend}) {
        if (!query.exec(QString::fromLatin1(statement))) {
            m_error = QStringLiteral("cannot create the message tables: ") + query.lastError().text();
            return false; // the transaction rolls back
        }
    }
    if (transaction.commit())
        return true;
    m_error = QStringLiteral("cannot create the message tables: ") + m_db.lastError().text();
    return false;
}

bool Mailbox::storeReceived(const QString &source, const QString &value)
{
    Transaction transaction(m_db);
    QSqlQuery query(m_db);
    if (!query.prepare(QStringLiteral("insert into message_recived(source, value) values(?, ?)"))) {
        qWarning("cannot store message from %s: %s", qPrintable(source), qPrintable(query.lastError().text()));
        return false;
    }
    query.addBindValue(source);
    query.addBindValue(value);
    if (!query.exec()) {
        qWarning("cannot store message from %s: %s", qPrintable(source), qPrintable(query.lastError().text()));
        return false;
    }
    qInfo("message_recived insert: source %s, row %s", qPrintable(source),
          qPrintable(query.lastInsertId().toString()));
    return transaction.commit();
}

bool Mailbox::deliver(quint64 connectionId, const Sender &send)
{
    if (!checkOpen())
        return false;
    Transaction transaction(m_db);
    QSqlQuery select(m_db);
    if (!select.exec(QString::fromLatin1(SelectSend))) {
        m_error = QStringLiteral("cannot read message_send: ") + select.lastError().text();
        return false;
    }
    struct Row { QVariant id; QString target; QString value; };
    QList<Row> rows;
    while (select.next())
        rows.append({select.value(0), select.value(1).toString(), select.value(2).toString()});
    select.finish();

    for (const Row &row : rows) {
        bool ok = false;
        quint64 target = row.target.toULongLong(&ok);
        if (!ok)
            target = 0;
        if (target != connectionId && target != 0)
            continue;
        if (!send(row.value)) {
            // Kept for a later pass (or for good, when the page has gone).
            qWarning("Send to client failed, row %s kept", qPrintable(row.id.toString()));
            break;
        }
        QSqlQuery remove(m_db);
        remove.prepare(QStringLiteral("delete from message_send where id = ?"));
        remove.addBindValue(row.id);
        if (!remove.exec())
            qWarning("cannot delete message_send row %s: %s", qPrintable(row.id.toString()),
                     qPrintable(remove.lastError().text()));
        qInfo("Send to client: %s flushed", qPrintable(LogKit::excerpt(row.value.trimmed())));
    }
    transaction.commit();
    m_error.clear();
    return true;
}
