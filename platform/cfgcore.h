#pragma once

#include "briskoplatform_export.h"

#include <QSqlDatabase>
#include <QString>

// Installs the translations of <root>/i18n/<language>, the language taken from the
// version file (group briskohq, key language), else from the system locale. Returns the
// number of translation files installed.
PLATFORM_EXPORT int loadTranslator();

class PLATFORM_EXPORT _BriskoConfig
{
public:
    // The process-wide local database (one named SQLite connection, opened at first use)
    // that holds the message tables. File: <root>/data/brisko.db, or BRISKO_DATABASE. It
    // keeps a write-ahead log, and a statement waits at most BusyTimeoutMs for a lock that
    // another program holds.
    static QSqlDatabase database();
    static constexpr int BusyTimeoutMs = 20;
    static QString databasePath();
    static QString connectionName();
};
