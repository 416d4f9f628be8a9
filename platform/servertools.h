#pragma once

#include "briskoplatform_export.h"

#include <QString>
#include <QStringList>

// The installed server's database programs as every caller runs them: where they are, the
// environment that keeps a connection or a lock from being waited for without end, and how
// long a run may take. Each limit can be set by the environment variable named beside it.
namespace ServerTools {

constexpr int DataWorkDeadlineMs = 4 * 60 * 60 * 1000;  // BRISKO_TOOL_TIMEOUT_MS
constexpr int ShortWorkDeadlineMs = 10 * 60 * 1000;     // BRISKO_SHORT_TOOL_TIMEOUT_MS
constexpr int ConnectTimeoutSeconds = 30;               // BRISKO_DB_CONNECT_TIMEOUT_S
constexpr int LockTimeoutMs = 2 * 60 * 1000;            // BRISKO_DB_LOCK_TIMEOUT_MS

// The program of <root>/pgsql/bin named as on Windows ("psql.exe").
PLATFORM_EXPORT QString databaseProgram(const QString &windowsName);
// <root>/pgsql/data
PLATFORM_EXPORT QString databaseFolder();
// A run through the shop's data (dump, restore, pack, unpack, scripts), or a small fixed job.
PLATFORM_EXPORT int deadlineMs(bool shortWork);
PLATFORM_EXPORT int connectTimeoutSeconds();
PLATFORM_EXPORT int lockTimeoutMs();
// "NAME=value" entries for a libpq program; `options` are PGOPTIONS settings of its own.
PLATFORM_EXPORT QStringList databaseEnvironment(const QString &options = QString());

} // namespace ServerTools
