/*
 * Builds the tag, source and line prefix for diagnostic output.
 */
#include "cloudlog.h"

QString CloudLog::prefix(const char *tag, const char *source, int line)
{
    return QStringLiteral("[%1] %2:%3").arg(QLatin1String(tag), QLatin1String(source)).arg(line);
}
