#pragma once

#include "httpstandin.h"
#include "perusersettings.h"
#include "qremoteservice.h"
#include "tempinstall.h"

#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QVariant>

// A stand-in LAN server named as the server in config.ini, and an empty per-user store
// inside the temporary install.
struct CourierFixture
{
    TempInstall install;
    HttpStandIn server;

    bool start()
    {
        if (!install.isValid() || !server.start())
            return false;
        // Qt keeps the first user settings folder it saw; point it at this install.
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, install.home() + QStringLiteral("/.config"));
        clearStore();
        useServer(QStringLiteral("127.0.0.1"), server.port());
        return true;
    }

    // config.ini names the server; the process forgets any address found before.
    void useServer(const QString &host, int port)
    {
        install.writeConfig({{QStringLiteral("briskohq/host"), host},
                             {QStringLiteral("briskohq/port"), QString::number(port)}});
        QRemoteService service;
        service.searchServer();
    }

    static void clearStore()
    {
        const auto settings = PerUserSettings::open();
        settings->clear();
        settings->sync();
    }
    static QString stored(const QString &key)
    {
        return PerUserSettings::value(QStringLiteral("briskohq/") + key).toString();
    }
    static bool has(const QString &key)
    {
        return PerUserSettings::open()->contains(QStringLiteral("briskohq/") + key);
    }
    static void setStored(const QString &key, const QString &value)
    {
        PerUserSettings::setValue(QStringLiteral("briskohq/") + key, value);
    }
};

// Checks the error emissions of one call: "-" for none, "*" for one with any non-empty text,
// else one with exactly that text.
inline bool emittedAsExpected(const QSignalSpy &errors, const QString &expected)
{
    if (expected == QLatin1String("-"))
        return errors.isEmpty();
    if (errors.count() != 1)
        return false;
    const QString text = errors.first().first().toString();
    return expected == QLatin1String("*") ? !text.isEmpty() : text == expected;
}
