#pragma once

#include "briskoplatform_export.h"

#include <QSettings>
#include <QString>
#include <QVariant>

#include <memory>

// The one way to read and write config.ini: ini format, GBK codec, a fresh settings
// object per use. Qt caches a parsed ini per path inside a process, so every reader in the
// process must use the same codec, or values come back garbled.
class PLATFORM_EXPORT ConfigIni
{
public:
    static QString path();   // <appDir>/config.ini
    static std::unique_ptr<QSettings> open();

    // Keys are "group/key".
    static QVariant value(const QString &key, const QVariant &defaultValue = QVariant());
    static QString text(const QString &key, const QString &defaultValue = QString());
    // A value that does not convert to a number counts as 0 (off).
    static int number(const QString &key, int defaultValue = 0);
    static bool setValue(const QString &key, const QVariant &value);

    // Group and key matched without regard to case (Windows ini files are written by hand).
    static QVariant valueAnyCase(const QString &group, const QString &key,
                                 const QVariant &defaultValue = QVariant());
    // As valueAnyCase; a missing key or a value that is not a number gives the default.
    static int numberAnyCase(const QString &group, const QString &key, int defaultValue);
};
