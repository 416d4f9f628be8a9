/*
 * Remembers in m_began whether this object opened the transaction; only then do commit() and the
 * destructor act on the database.
 */
#include "mailboxtransaction.h"

#include <QSqlDriver>
#include <QSqlError>

MailboxTransaction::MailboxTransaction(QSqlDatabase db)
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

MailboxTransaction::~MailboxTransaction()
{
    if (m_began && !m_db.rollback())
        qWarning("rollback failed: %s", qPrintable(m_db.lastError().text()));
}

bool MailboxTransaction::commit()
{
    if (!m_db.isOpen())
        return false;
    if (!m_began)
        return true;
    // Cleared before the attempt, so that after a failed commit, rolled back below, the destructor
    // does not roll back again.
    m_began = false;
    if (m_db.commit())
        return true;
    qWarning("commit failed: %s", qPrintable(m_db.lastError().text()));
    m_db.rollback();
    return false;
}
