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
    // that holds the message tables. File: <root>/data/brisko.db, or BRISKO_DATABASE.
    static QSqlDatabase database();
    static QString databasePath();
    static QString connectionName();
};
