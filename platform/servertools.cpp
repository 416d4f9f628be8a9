/*
 * Works out where the database programs and their data folder lie, and supplies the limits and
 * environment entries for running them. Limits are read from the environment at each call and
 * nothing is cached.
 */
#include "servertools.h"

#include "briskopaths.h"
#include "programnames.h"

#include <QDir>

namespace ServerTools {

namespace {

// An unset variable, text that is not a number, zero and negative values all give the fallback.
qint64 fromEnvironment(const char *name, qint64 fallback)
{
    bool ok = false;
    const qint64 value = qEnvironmentVariable(name).toLongLong(&ok);
    return ok && value > 0 ? value : fallback;
}

} // namespace

QString databaseProgram(const QString &windowsName)
{
    return QDir::toNativeSeparators(BriskoPaths::root() + QStringLiteral("/pgsql/bin/")
                                    + ProgramNames::linuxName(windowsName));
}

QString databaseFolder()
{
    return QDir::toNativeSeparators(BriskoPaths::root() + QStringLiteral("/pgsql/data"));
}

int deadlineMs(bool shortWork)
{
    return shortWork ? int(fromEnvironment("BRISKO_SHORT_TOOL_TIMEOUT_MS", ShortWorkDeadlineMs))
                     : int(fromEnvironment("BRISKO_TOOL_TIMEOUT_MS", DataWorkDeadlineMs));
}

int connectTimeoutSeconds()
{
    return int(fromEnvironment("BRISKO_DB_CONNECT_TIMEOUT_S", ConnectTimeoutSeconds));
}

int lockTimeoutMs()
{
    return int(fromEnvironment("BRISKO_DB_LOCK_TIMEOUT_MS", LockTimeoutMs));
}

QStringList databaseEnvironment(const QString &options)
{
    // With "-c a=b" as options the second entry becomes "PGOPTIONS=-c a=b -c lock_timeout=120000"
    // by default. The server reads a bare lock_timeout as milliseconds, while PGCONNECT_TIMEOUT
    // counts seconds.
    return {QStringLiteral("PGCONNECT_TIMEOUT=%1").arg(connectTimeoutSeconds()),
            QStringLiteral("PGOPTIONS=%1-c lock_timeout=%2")
                .arg(options.isEmpty() ? QString() : options + QLatin1Char(' '))
                .arg(lockTimeoutMs())};
}

} // namespace ServerTools
