/*
 * Picks one language folder under the parent of the application folder and installs those of its
 * .qm files that load, with the application object, which must already exist, as parent and owner
 * of the translators.
 */
#include "installtranslations.h"

#include "briskopaths.h"
#include "cloudlog.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QLocale>
#include <QSettings>
#include <QTranslator>

void installTranslations()
{
    const QString versionPath = QDir::toNativeSeparators(
        QStringLiteral("%1/version").arg(QDir(BriskoPaths::appDir() + QStringLiteral("/..")).absolutePath()));
    QString language;
    {
        QSettings version(versionPath, QSettings::IniFormat);
        version.beginGroup(QStringLiteral("briskohq"));
        language = version.value(QStringLiteral("language")).toString();
        version.endGroup();
    }
    // A system locale of de_DE gives de here.
    if (language.isEmpty())
        language = QLocale::system().name().section(QLatin1Char('_'), 0, 0);

    QDir folder(BriskoPaths::appDir());
    if (!folder.cdUp() || !folder.cd(QStringLiteral("i18n")) || !folder.cd(language))
        return;

    const QStringList entries = folder.entryList({QStringLiteral("*.qm")}, QDir::Files);
    for (const QString &entry : entries) {
        auto *translator = new QTranslator(QCoreApplication::instance());
        // For an entry qt_de.qm the base is qt; on a de_DE system load then tries names such as
        // qt_de_DE.qm and qt_de.qm, so the locale picks the file, not the entry.
        const QString base = entry.section(QLatin1Char('_'), 0, 0);
        if (translator->load(QLocale::system(), base, QStringLiteral("_"), folder.absolutePath(), QStringLiteral(".qm"))) {
            QCoreApplication::installTranslator(translator);
            qDebug().noquote() << CLOUD_MAIN_PREFIX << "loaded translator: " + entry;
        } else {
            delete translator;
        }
    }
}
