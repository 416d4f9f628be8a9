/*
 * Builds a locale from two English names in an ini file and installs it as the process default.
 * The names are matched against Qt's own lists, and the country alone then decides the script.
 */
#include "versionlocale.h"

#include "briskopaths.h"

#include <QDir>
#include <QSettings>

namespace {

// Both sides of a comparison pass through here: "Hong Kong" and "hongkong" become equal.
QString key(const QString &name)
{
    return name.toLower().remove(QLatin1Char(' '));
}

} // namespace

namespace VersionLocale {

QLocale fromNames(const QString &language, const QString &country)
{
    QLocale::Language lang = QLocale::AnyLanguage;
    for (int code = 0; code <= int(QLocale::LastLanguage); ++code) {
        if (key(QLocale::languageToString(QLocale::Language(code))) == key(language)) {
            lang = QLocale::Language(code);
            break;
        }
    }
    QLocale::Country land = QLocale::AnyCountry;
    for (int code = 0; code <= int(QLocale::LastCountry); ++code) {
        if (key(QLocale::countryToString(QLocale::Country(code))) == key(country)) {
            land = QLocale::Country(code);
            break;
        }
    }
    // Chinese needs the script to tell simplified from traditional; other countries leave it open.
    QLocale::Script script = QLocale::AnyScript;
    if (land == QLocale::China)
        script = QLocale::SimplifiedHanScript;
    else if (land == QLocale::HongKong || land == QLocale::Taiwan)
        script = QLocale::TraditionalHanScript;
    return QLocale(lang, script, land);
}

} // namespace VersionLocale

void applyVersionLocale()
{
    const QString path = QDir::toNativeSeparators(QStringLiteral("%1/version").arg(QDir(BriskoPaths::appDir() + QStringLiteral("/..")).absolutePath()));
    QSettings version(path, QSettings::IniFormat);
    version.beginGroup(QStringLiteral("locale"));
    // Reaches only QLocale objects built afterwards, so it has to run before windows that keep
    // their own.
    QLocale::setDefault(VersionLocale::fromNames(version.value(QStringLiteral("language")).toString(),
                                                 version.value(QStringLiteral("country")).toString()));
}
