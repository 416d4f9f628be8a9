#pragma once

#include "qinstallservice.h"
#include "tempinstall.h"

#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QVariant>

// A real server installed from the package fixture into a temporary root.
namespace InstalledServer {

// Opens the root to the database account (it must reach its data folder), points the service
// manager into the root and puts the package where the full install takes it.
inline bool prepare(const TempInstall &install)
{
    if (!QFile::setPermissions(install.root(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                                   | QFileDevice::ReadGroup | QFileDevice::ExeGroup
                                                   | QFileDevice::ReadOther | QFileDevice::ExeOther))
        return false;
    qputenv("BRISKO_SERVICE_DIR", QFile::encodeName(install.path(QStringLiteral("services"))));
    return QFile::copy(QStringLiteral(BRISKO_FIXTURES_DIR "/brisko.server.7z"), install.path(QStringLiteral("data/brisko.server.7z")));
}

// One value from the installed database tabo4; invalid when the query fails.
inline QVariant queryValue(const QString &sql)
{
    QSqlDatabase db = QSqlDatabase::contains(QStringLiteral("check"))
                          ? QSqlDatabase::database(QStringLiteral("check"))
                          : QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("check"));
    db.setHostName(QStringLiteral("127.0.0.1"));
    db.setDatabaseName(QStringLiteral("tabo4"));
    db.setUserName(QStringLiteral("postgres"));
    db.close(); // the server may have restarted since the last query
    if (!db.open())
        return QVariant();
    QSqlQuery query(db);
    if (!query.exec(sql) || !query.next())
        return QVariant();
    return query.value(0);
}

// Removes the server and its services and forgets the database connection and service folder.
inline void remove()
{
    QInstallService service;
    service.uninstallServer();
    QSqlDatabase::removeDatabase(QStringLiteral("check"));
    qunsetenv("BRISKO_SERVICE_DIR");
}

} // namespace InstalledServer
