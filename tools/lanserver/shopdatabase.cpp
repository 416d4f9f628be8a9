#include "shopdatabase.h"

#include <QAtomicInteger>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

namespace {

QAtomicInteger<quint64> connectionCounter;

const char *const DetailColumns[][2] = {
    {"zipCode", "zip_code"}, {"address", "address"}, {"linkman", "linkman"}, {"phone1", "phone1"}};

bool exec(QSqlQuery &query, QString *error)
{
    if (query.exec())
        return true;
    *error = query.lastError().text();
    return false;
}

bool upsertShop(QSqlDatabase &db, const ShopData::Shop &shop, QString *error)
{
    QSqlQuery query(db);
    query.prepare(QStringLiteral(
        "INSERT INTO shop (id, entity_id, code, name, password, customer_kind, inited, language_item, language,"
        " zip_code, address, linkman, phone1) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"
        " ON CONFLICT (id) DO UPDATE SET entity_id = EXCLUDED.entity_id, code = EXCLUDED.code,"
        " name = EXCLUDED.name, password = EXCLUDED.password, customer_kind = EXCLUDED.customer_kind,"
        " inited = EXCLUDED.inited, language_item = EXCLUDED.language_item, language = EXCLUDED.language,"
        " zip_code = EXCLUDED.zip_code, address = EXCLUDED.address, linkman = EXCLUDED.linkman,"
        " phone1 = EXCLUDED.phone1"));
    for (const QVariant &value : {QVariant(shop.id), QVariant(shop.entityId), QVariant(shop.code), QVariant(shop.name),
                                  QVariant(shop.password), QVariant(shop.customerKind), QVariant(shop.inited),
                                  QVariant(shop.languageItem), QVariant(shop.language)})
        query.addBindValue(value);
    for (const auto &column : DetailColumns)
        query.addBindValue(shop.detail.value(QString::fromLatin1(column[0])));
    return exec(query, error);
}

bool upsertStaff(QSqlDatabase &db, const QString &user, const ShopData::Staff &staff, QString *error)
{
    QSqlQuery query(db);
    query.prepare(QStringLiteral("INSERT INTO staff (username, password, real_name) VALUES (?, ?, ?)"
                                 " ON CONFLICT (username) DO UPDATE SET password = EXCLUDED.password,"
                                 " real_name = EXCLUDED.real_name"));
    query.addBindValue(user);
    query.addBindValue(staff.password);
    query.addBindValue(staff.realName);
    return exec(query, error);
}

} // namespace

ShopDatabase::ShopDatabase(quint16 port)
    : m_port(port)
{
}

bool ShopDatabase::withConnection(const std::function<bool(QSqlDatabase &)> &work)
{
    const QString name = QStringLiteral("lanserver-%1").arg(++connectionCounter);
    bool ok = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
        db.setHostName(QStringLiteral("127.0.0.1"));
        db.setPort(m_port);
        db.setDatabaseName(QStringLiteral("tabo4"));
        db.setUserName(QStringLiteral("postgres"));
        db.setConnectOptions(QStringLiteral("connect_timeout=5"));
        if (!db.open())
            m_lastError = db.lastError().text();
        else
            ok = work(db);
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return ok;
}

bool ShopDatabase::isReady()
{
    return withConnection([this](QSqlDatabase &db) {
        const QStringList tables = db.tables();
        for (const char *table : {"shop", "staff"}) {
            if (!tables.contains(QLatin1String(table))) {
                m_lastError = QStringLiteral("the table %1 is missing").arg(QLatin1String(table));
                return false;
            }
        }
        return true;
    });
}

bool ShopDatabase::load(ShopData::Shop *shop, QMap<QString, ShopData::Staff> *staff, bool *found)
{
    return withConnection([&](QSqlDatabase &db) {
        QSqlQuery query(db);
        query.prepare(QStringLiteral("SELECT id, entity_id, code, name, password, customer_kind, inited, language_item,"
                                     " language, zip_code, address, linkman, phone1 FROM shop ORDER BY id LIMIT 1"));
        if (!exec(query, &m_lastError))
            return false;
        *found = query.next();
        if (*found) {
            shop->id = query.value(0).toString();
            shop->entityId = query.value(1).toString();
            shop->code = query.value(2).toString();
            shop->name = query.value(3).toString();
            shop->password = query.value(4).toString();
            shop->customerKind = query.value(5).toInt();
            shop->inited = query.value(6).toBool();
            shop->languageItem = query.value(7).toString();
            shop->language = query.value(8).toString();
            shop->detail[QStringLiteral("name")] = shop->name;
            for (int i = 0; i < 4; ++i)
                shop->detail[QString::fromLatin1(DetailColumns[i][0])] = query.value(9 + i).toString();
        }
        QSqlQuery people(db);
        people.prepare(QStringLiteral("SELECT username, password, real_name FROM staff"));
        if (!exec(people, &m_lastError))
            return false;
        staff->clear();
        while (people.next())
            staff->insert(people.value(0).toString(), {people.value(1).toString(), people.value(2).toString()});
        return true;
    });
}

bool ShopDatabase::seed(const ShopData::Shop *shop, const QMap<QString, ShopData::Staff> &staff)
{
    return withConnection([&](QSqlDatabase &db) {
        if (!db.transaction()) {
            m_lastError = db.lastError().text();
            return false;
        }
        bool ok = !shop || upsertShop(db, *shop, &m_lastError);
        for (auto it = staff.cbegin(); ok && it != staff.cend(); ++it)
            ok = upsertStaff(db, it.key(), it.value(), &m_lastError);
        if (ok && db.commit())
            return true;
        if (ok)
            m_lastError = db.lastError().text();
        db.rollback();
        return false;
    });
}

bool ShopDatabase::saveShop(const ShopData::Shop &shop)
{
    return withConnection([&](QSqlDatabase &db) { return upsertShop(db, shop, &m_lastError); });
}

bool ShopDatabase::saveStaff(const QString &user, const ShopData::Staff &staff)
{
    return withConnection([&](QSqlDatabase &db) { return upsertStaff(db, user, staff, &m_lastError); });
}
