#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// The seeds a seeded test runs: its defaults, or those the environment variable names
// ("1-300", "5,9"), to search for schedules that fail.
inline QList<quint32> testSeeds(const char *variable, const QList<quint32> &defaults)
{
    const QString chosen = qEnvironmentVariable(variable);
    if (chosen.isEmpty())
        return defaults;
    QList<quint32> seeds;
    for (const QString &part : chosen.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const quint32 first = part.section(QLatin1Char('-'), 0, 0).toUInt();
        const quint32 last = part.contains(QLatin1Char('-')) ? part.section(QLatin1Char('-'), 1, 1).toUInt() : first;
        for (quint32 seed = first; seed <= last; ++seed)
            seeds << seed;
    }
    return seeds;
}
