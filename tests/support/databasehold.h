#pragma once

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QString>
#include <QVariant>

// Another user of an SQLite file holding it as another program would: a read transaction
// (in a rollback journal it keeps writers from committing), a write transaction (it keeps
// other writers out), or an exclusive one (in a rollback journal it keeps readers out too).
// A connection of its own, which SQLite treats like another program's also inside this
// process. Header only: the test brings Qt SQL.
class DatabaseHold
{
public:
    enum Kind { Read, Write, Exclusive };

    DatabaseHold(const QString &path, Kind kind)
        : m_name(QStringLiteral("hold-%1").arg(quintptr(this)))
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
        db.setDatabaseName(path);
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=10000"));
        if (!db.open()) {
            m_error = db.lastError().text();
            return;
        }
        QSqlQuery query(db);
        const QString begin = kind == Read ? QStringLiteral("BEGIN")
                              : kind == Write ? QStringLiteral("BEGIN IMMEDIATE")
                                              : QStringLiteral("BEGIN EXCLUSIVE");
        // A read transaction holds its lock from its first read until it ends.
        m_held = query.exec(begin) && query.exec(QStringLiteral("select count(*) from sqlite_master")) && query.next();
        if (!m_held)
            m_error = query.lastError().text();
        query.finish();
    }

    ~DatabaseHold() { release(); }
    DatabaseHold(const DatabaseHold &) = delete;
    DatabaseHold &operator=(const DatabaseHold &) = delete;

    bool isHeld() const { return m_held; }
    QString errorString() const { return m_error; }

    void release()
    {
        if (m_name.isEmpty())
            return;
        {
            QSqlDatabase db = QSqlDatabase::database(m_name, false);
            if (m_held)
                QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
            db.close();
        }
        QSqlDatabase::removeDatabase(m_name);
        m_name.clear();
        m_held = false;
    }

    // Sets the journal of the file (no other connection may have it open).
    static QString setJournal(QSqlDatabase db, const QString &mode)
    {
        QSqlQuery query(db);
        return query.exec(QStringLiteral("PRAGMA journal_mode=") + mode) && query.next() ? query.value(0).toString()
                                                                                        : query.lastError().text();
    }

private:
    QString m_name;
    bool m_held = false;
    QString m_error;
};
