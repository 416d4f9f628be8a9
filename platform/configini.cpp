/*
 * Reads and writes one ini file through short-lived QSettings objects that share a codec. Each
 * lookup or write gets its own object from open(); exact lookups pass the joined key to QSettings,
 * while the any-case ones compare group and key names themselves. The two number lookups differ in
 * what they return for text that is not a number.
 */
#include "configini.h"

#include "briskopaths.h"

#include <QTextCodec>

QString ConfigIni::path()
{
    return BriskoPaths::configIni();
}

std::unique_ptr<QSettings> ConfigIni::open()
{
    auto settings = std::make_unique<QSettings>(path(), QSettings::IniFormat);
    // Set before anything is read, since it decides how the file's bytes become text.
    settings->setIniCodec(QTextCodec::codecForName("GBK"));
    return settings;
}

QVariant ConfigIni::value(const QString &key, const QVariant &defaultValue)
{
    return open()->value(key, defaultValue);
}

QString ConfigIni::text(const QString &key, const QString &defaultValue)
{
    return open()->value(key, defaultValue).toString();
}

int ConfigIni::number(const QString &key, int defaultValue)
{
    // A missing key gives the default, " 12 " gives 12 and "abc" gives 0, whatever the default is.
    const QVariant v = open()->value(key);
    if (!v.isValid())
        return defaultValue;
    bool ok = false;
    const int n = v.toString().trimmed().toInt(&ok);
    return ok ? n : 0;
}

bool ConfigIni::setValue(const QString &key, const QVariant &value)
{
    auto settings = open();
    settings->setValue(key, value);
    // Writes at once, so that status() below reflects this write.
    settings->sync();
    return settings->status() == QSettings::NoError;
}

namespace {

QString matchAnyCase(const QStringList &names, const QString &wanted)
{
    for (const QString &name : names) {
        if (name.compare(wanted, Qt::CaseInsensitive) == 0)
            return name;
    }
    return QString();
}

} // namespace

QVariant ConfigIni::valueAnyCase(const QString &group, const QString &key, const QVariant &defaultValue)
{
    auto settings = open();
    // Every group of that name in any case, in file order, until one holds the key.
    const QStringList groups = settings->childGroups();
    for (const QString &realGroup : groups) {
        if (realGroup.compare(group, Qt::CaseInsensitive) != 0)
            continue;
        settings->beginGroup(realGroup);
        const QString realKey = matchAnyCase(settings->childKeys(), key);
        if (!realKey.isEmpty())
            return settings->value(realKey, defaultValue);
        // beginGroup() nests, so without this the next group would be looked up inside the current
        // one.
        settings->endGroup();
    }
    return defaultValue;
}

int ConfigIni::numberAnyCase(const QString &group, const QString &key, int defaultValue)
{
    // A missing key becomes an empty string, which fails to convert just as bad text does.
    const QVariant v = valueAnyCase(group, key);
    bool ok = false;
    const int n = v.toString().trimmed().toInt(&ok);
    return ok ? n : defaultValue;
}
