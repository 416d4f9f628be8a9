#pragma once

#include "shopdata.h"

#include <QMap>
#include <QString>

#include <functional>

class QSqlDatabase;

// The shop, its staff and the initialised flag in the LAN server's database tabo4 (the tables
// of the package's kvsoft.sql), reached through QPSQL on 127.0.0.1 as postgres. Every call
// opens its own connection on the calling thread, so the HTTP workers may call it; callers
// serialise the writes.
class ShopDatabase
{
public:
    explicit ShopDatabase(quint16 port);

    // Whether the database answers and holds the tables; the reason in lastError() if not.
    bool isReady();
    // Reads the shop and the staff; *found is false when the shop table is empty.
    bool load(ShopData::Shop *shop, QMap<QString, ShopData::Staff> *staff, bool *found);
    // Writes a first shop and staff (either may be left out) into empty tables, in one transaction.
    bool seed(const ShopData::Shop *shop, const QMap<QString, ShopData::Staff> &staff);
    bool saveShop(const ShopData::Shop &shop);
    bool saveStaff(const QString &user, const ShopData::Staff &staff);

    QString lastError() const { return m_lastError; }

private:
    bool withConnection(const std::function<bool(QSqlDatabase &)> &work);

    quint16 m_port;
    QString m_lastError;
};
