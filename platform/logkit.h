#pragma once

#include "briskoplatform_export.h"

#include <QDateTime>
#include <QString>

// The log4z-style logging kit: one main logger at level debug and above, written by a
// thread of its own to "./log/<program>_<yyyyMMdd>_<hhmm>_<pid>.log" (a new file when the
// day changes), one "date time LEVEL text \r\n" line per entry, UTF-8, echoed to stdout.
class PLATFORM_EXPORT LogKit
{
public:
    enum Level { Debug = 0, Info = 1, Warn = 2, Error = 3, Alarm = 4, Fatal = 5 };

    // Starts the writer thread (once; later calls do nothing).
    static bool start();
    // Queues one entry for the main logger; false when the kit is not started.
    static bool push(int level, const char *text);
    // The same with the time of the push given: it dates the line and picks the day's file.
    static bool push(int level, const char *text, const QDateTime &when);
    // Waits until every queued entry is written.
    static void flush();
    // Stops the writer after the queued entries (the kit can be started again).
    static void stop();

    static const char *levelName(int level);
    // Outside text as one log line: its first maxChars characters with control characters
    // escaped, and its full length when it was cut.
    static QString excerpt(const QString &text, int maxChars = 120);
    // The same for outside bytes read as UTF-8 (a reply body): only the head is decoded, and
    // a cut names the full length in bytes.
    static QString excerpt(const QByteArray &bytes, int maxChars);
    // Bytes that name something (a file name, a path) as one log line, whole: control
    // characters escaped as excerpt does, a backslash doubled; bytes that are not UTF-8 are
    // shown byte by byte, outside printable ASCII as \xNN, so the line names them exactly.
    static QString escaped(const QByteArray &bytes);
    // The folder the kit writes into (relative to the working directory).
    static QString folder() { return QStringLiteral("./log/"); }
};
