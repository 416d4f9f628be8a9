#pragma once

#include "briskoplatform_export.h"

#include <QString>

// The install layout, derived from the program's folder: <appDir> holds the programs,
// config.ini and config/; its parent <root> holds data, logs, i18n, plugins and version.
class PLATFORM_EXPORT BriskoPaths
{
public:
    // The program folder; BRISKO_APP_DIR moves it (tests, unusual installs).
    static QString appDir();
    static QString root();
    static QString configIni();      // <appDir>/config.ini
    static QString configDir();      // <appDir>/config
    static QString pluginsDir();     // <root>/plugins
    static QString dataDir();        // <root>/data
    static QString filesDir();       // <root>/data/files
    static QString logsDir();        // <root>/logs
    static QString i18nDir();        // <root>/i18n
    static QString versionFile();    // <root>/version
    static QString home();
    static QString temp();
};
