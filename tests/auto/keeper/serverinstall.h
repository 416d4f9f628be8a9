#pragma once

#include "qinstallservice.h"
#include "tempinstall.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

// The real LAN server installed into a TempInstall by QInstallService, for tests that run
// PostgreSQL, the web server and the watchdog on their fixed ports (locks 5432 7070 15810
// 17170, fixture server_package).
namespace ServerInstall {

// Readies the root for QInstallService::install(): the database account must reach its data
// folder under the root, the services live inside it, the package waits in data/.
inline bool prepare(const TempInstall &install, const QString &package, const QString &netsh)
{
    const bool ok = QFile::setPermissions(install.root(), QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                              | QFileDevice::ExeOwner | QFileDevice::ReadGroup
                                                              | QFileDevice::ExeGroup | QFileDevice::ReadOther
                                                              | QFileDevice::ExeOther)
                    && QFile::copy(package, install.path(QStringLiteral("data/brisko.server.7z")))
                    && QFile::link(netsh, install.bin() + QStringLiteral("/netsh"));
    qputenv("BRISKO_SERVICE_DIR", QFile::encodeName(install.path(QStringLiteral("services"))));
    install.writeConfig({{QStringLiteral("briskohq/host"), QStringLiteral("127.0.0.1")},
                         {QStringLiteral("briskohq/port"), QStringLiteral("7070")}});
    install.writeVersion(QStringLiteral("zh"), QStringLiteral("4.0.0"));
    return ok;
}

// Installs the package as the no-server page runs it: the web server's stop and start go to
// another object.
inline void install()
{
    QInstallService page;
    QInstallService service;
    QObject::connect(&service, &QInstallService::stopTomcatService, &page, &QInstallService::stopTomcat);
    QObject::connect(&service, &QInstallService::startTomcatService, &page, &QInstallService::startTomcat);
    service.install(QInstallService::ServerInstall);
}

// The first column of the first row of sql in the database, or an invalid value. Each call
// opens a new connection and closes it, so the database can be renamed or dropped between.
inline QVariant queryValue(const QString &sql, const QString &database = QStringLiteral("tabo4"))
{
    const QString name = QStringLiteral("serverinstall");
    QVariant value;
    {
        QSqlDatabase db = QSqlDatabase::contains(name) ? QSqlDatabase::database(name, false)
                                                       : QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
        db.setHostName(QStringLiteral("127.0.0.1"));
        db.setDatabaseName(database);
        db.setUserName(QStringLiteral("postgres"));
        if (db.open()) {
            QSqlQuery query(db);
            if (query.exec(sql) && query.next())
                value = query.value(0);
            else if (query.lastError().isValid())
                qDebug().noquote() << "query failed:" << query.lastError().text();
        }
        db.close();
    }
    return value;
}

// Takes the services away and forgets the checking connection; the files stay.
inline void remove()
{
    QInstallService().uninstallServer();
    QSqlDatabase::removeDatabase(QStringLiteral("serverinstall"));
    qunsetenv("BRISKO_SERVICE_DIR");
}

} // namespace ServerInstall
