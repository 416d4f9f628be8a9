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
    settings->sync();
    return settings->status() == QSettings::NoError;
}
