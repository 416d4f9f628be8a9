#pragma once

#include "briskoplatform_export.h"

#include <QSqlDatabase>
#include <QString>
#include <QVariant>

#include <functional>

// The two mailbox tables of the process-wide local database, through which the pages of
// host windows, the cash station and the Flash host exchange text messages: requests are
// rows of "message_recived" (by source), replies and events rows of "message_send" (by
// target). A mailbox id is a connection id, "0" for whichever connection polls first, or
// one of the station's negative ids.
class PLATFORM_EXPORT Mailbox
{
public:
    // A transaction on the mailbox database that this code began itself. When another user
    // of the connection already has one open, the work joins it and neither commits nor
    // rolls back. Rolled back on destruction unless committed.
    class PLATFORM_EXPORT Transaction
    {
    public:
        explicit Transaction(QSqlDatabase db);
        ~Transaction();
        Transaction(const Transaction &) = delete;
        Transaction &operator=(const Transaction &) = delete;

        // True when the work is durable (or is part of another's open transaction).
        bool commit();

    private:
        QSqlDatabase m_db;
        bool m_began = false;
    };

    // On the database of _BriskoConfig::database().
    Mailbox();
    explicit Mailbox(QSqlDatabase db);

    QSqlDatabase database() const { return m_db; }

    // When either table is missing: creates both (message_recived first) in one transaction.
    // A database that is not open fails quietly (see errorString()).
    bool createTables();

    // One row of message_recived, values bound, in a transaction of its own.
    bool storeReceived(const QString &source, const QString &value);

    // Hands the message_send rows for this id (and those for "0") to send, oldest first. A
    // row that send took (true) is deleted, whatever became of its bytes afterwards, so it
    // is never handed out twice; the first row it refuses ends the pass. One transaction
    // for the pass. False when the table cannot be read (see errorString(); not logged
    // here: the callers poll).
    using Sender = std::function<bool(const QString &value)>;
    bool deliver(quint64 connectionId, const Sender &send);

    // Why the last createTables() or deliver() failed.
    QString errorString() const { return m_error; }

private:
    bool checkOpen();

    QSqlDatabase m_db;
    QString m_error;
};
