#pragma once

#include <QSqlDatabase>

// A transaction on the shared database that this code began itself. When another user of
// the connection already has one open, the work joins it and neither commits nor rolls back.
// Rolled back on destruction unless committed.
class MailboxTransaction
{
public:
    explicit MailboxTransaction(QSqlDatabase db);
    ~MailboxTransaction();

    // True when the work is durable (or is part of another's open transaction).
    bool commit();

private:
    QSqlDatabase m_db;
    bool m_began = false;
};
