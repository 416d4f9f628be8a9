#pragma once

#include "briskoplatform_export.h"

#include <QSettings>
#include <QString>
#include <QVariant>

#include <memory>

class QMutex;

// The one way to reach the per-user settings store that every program of the user shares:
// Qt's user-scope ini file of organisation "briskohq" and application "brisko", no text
// codec, a fresh settings object per use, synced before it goes. Other processes write the
// same file without locking (the last writer wins); inside a process every access holds the
// one mutex(), so readers and writers of different classes do not interleave.
class PLATFORM_EXPORT PerUserSettings
{
public:
    static QString path();
    // Hold mutex() while the object lives.
    static std::unique_ptr<QSettings> open();
    static QMutex &mutex();

    // Keys are "group/key"; each call locks, opens, syncs.
    static QVariant value(const QString &key, const QVariant &defaultValue = QVariant());
    static bool setValue(const QString &key, const QVariant &value);
};
