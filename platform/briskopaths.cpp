/*
 * Builds the install paths from appDir() at each call, without caching or checking that they
 * exist, so a changed BRISKO_APP_DIR shows at once.
 */
#include "briskopaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

QString BriskoPaths::appDir()
{
    const QString overridden = qEnvironmentVariable("BRISKO_APP_DIR");
    // An empty value counts as unset. A relative one is resolved against the working directory:
    // "bin" in /opt/x gives /opt/x/bin.
    if (!overridden.isEmpty())
        return QDir::cleanPath(QFileInfo(overridden).absoluteFilePath());
    return QCoreApplication::applicationDirPath();
}

QString BriskoPaths::root()
{
    // Works on the text alone: /opt/x/bin/.. becomes /opt/x, even where bin is a symbolic link.
    return QDir::cleanPath(appDir() + QStringLiteral("/.."));
}

QString BriskoPaths::configIni() { return appDir() + QStringLiteral("/config.ini"); }
QString BriskoPaths::configDir() { return appDir() + QStringLiteral("/config"); }
QString BriskoPaths::pluginsDir() { return root() + QStringLiteral("/plugins"); }
QString BriskoPaths::dataDir() { return root() + QStringLiteral("/data"); }
QString BriskoPaths::filesDir() { return root() + QStringLiteral("/data/files"); }
QString BriskoPaths::logsDir() { return root() + QStringLiteral("/logs"); }
QString BriskoPaths::i18nDir() { return root() + QStringLiteral("/i18n"); }
QString BriskoPaths::versionFile() { return root() + QStringLiteral("/version"); }
QString BriskoPaths::home() { return QDir::homePath(); }
QString BriskoPaths::temp() { return QDir::tempPath(); }
