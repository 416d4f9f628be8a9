#pragma once

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QtGlobal>

// The console's day log: every message of the process becomes one time-stamped line in
// <root>/logs/brisko-stdout-<weekday>.log (1 Monday .. 7 Sunday). Files not written for more
// than five days are removed at start, so the folder is a ring of at most seven days.
class ConsoleLog
{
public:
    static QString dayFilePath(const QString &root, const QDate &date);
    // "<yyyy-MM-dd HH:mm:ss.zzz> Debug: <text>"; info messages are Debug lines.
    static QString formatLine(QtMsgType type, const QString &text, const QDateTime &when);
    // Creates the folder when missing and removes the "*.log" files older than five days.
    static void prune(const QString &logsDir, const QDateTime &now = QDateTime::currentDateTime());
    // Appends one line for the message to the day file of `when` under root. Open, append and
    // close per message; one lock keeps lines of concurrent threads whole.
    static void write(const QString &root, QtMsgType type, const QString &text,
                      const QDateTime &when = QDateTime::currentDateTime());
    // Routes every message of the process into the day files under root.
    static void install(const QString &root);
};

void logMessageHandler(QtMsgType type, const QMessageLogContext &context, const QString &message);
