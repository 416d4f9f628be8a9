/*
 * Reads and writes single keys of one ini file, through a new QSettings for each call and under
 * one mutex for the whole process.
 */
#include "perusersettings.h"

#include <QMutex>
#include <QMutexLocker>

QString PerUserSettings::path()
{
    return open()->fileName();
}

std::unique_ptr<QSettings> PerUserSettings::open()
{
    return std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("briskohq"),
                                       QStringLiteral("brisko"));
}

QMutex &PerUserSettings::mutex()
{
    static QMutex lock;
    return lock;
}

QVariant PerUserSettings::value(const QString &key, const QVariant &defaultValue)
{
    // Declared before settings, so the mutex is released after the settings object is gone.
    QMutexLocker locker(&mutex());
    auto settings = open();
    const QVariant result = settings->value(key, defaultValue);
    settings->sync();
    return result;
}

bool PerUserSettings::setValue(const QString &key, const QVariant &value)
{
    QMutexLocker locker(&mutex());
    auto settings = open();
    settings->setValue(key, value);
    settings->sync();
    // Asked after sync(), so that a failed write to the file shows here.
    return settings->status() == QSettings::NoError;
}
