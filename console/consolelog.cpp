/*
 * Turns Qt messages into lines of one file per weekday. install stores the root and then registers
 * logMessageHandler, which copies that root and calls write for each message. One mutex guards
 * both the stored root and the file; it is not recursive, so no caller of write may hold it. prune
 * stands apart: install does not call it.
 */
#include "consolelog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QTextStream>

namespace {

QMutex &writeLock()
{
    static QMutex mutex;
    return mutex;
}

QString &installedRoot()
{
    static QString root;
    return root;
}

} // namespace

QString ConsoleLog::dayFilePath(const QString &root, const QDate &date)
{
    return QDir::toNativeSeparators(QStringLiteral("%1/logs/brisko-stdout-%2.log")
                                        .arg(QFileInfo(root).absoluteFilePath())
                                        .arg(date.dayOfWeek()));
}

QString ConsoleLog::formatLine(QtMsgType type, const QString &text, const QDateTime &when)
{
    const char *form = "%1 Debug: %2";
    switch (type) {
    case QtDebugMsg:
    case QtInfoMsg:
        break;
    case QtWarningMsg:
        form = "%1 Warning: %2";
        break;
    case QtCriticalMsg:
        form = "%1 Critical: %2";
        break;
    case QtFatalMsg:
        form = "%1 Fatal: %2";
        break;
    }
    // Both values go into one arg call, so a %1 inside the message text is kept as it is and not
    // replaced.
    return QString::fromLatin1(form).arg(when.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")), text);
}

void ConsoleLog::prune(const QString &logsDir, const QDateTime &now)
{
    QDir dir(logsDir);
    if (!dir.exists())
        QDir().mkpath(logsDir);
    const QFileInfoList entries = dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo &entry : entries) {
        // A file last written on 1 March at 10:00 goes once it is later than 10:00 on 6 March.
        // QFile::remove deletes no folders, so a folder named x.log stays.
        if (entry.fileName().endsWith(QLatin1String(".log")) && entry.lastModified().addDays(5) < now)
            QFile::remove(entry.absoluteFilePath());
    }
}

void ConsoleLog::write(const QString &root, QtMsgType type, const QString &text, const QDateTime &when)
{
    const QString line = formatLine(type, text, when);
    QMutexLocker locker(&writeLock());
    QFile file(dayFilePath(root, when.date()));
    // Opening creates the file but not its folder: without the logs folder the line is dropped.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        return;
    QTextStream stream(&file);
    stream << line << '\n';
    stream.flush();
    file.close();
}

void ConsoleLog::install(const QString &root)
{
    {
        QMutexLocker locker(&writeLock());
        // Stored before the handler is registered, so that the first message finds it.
        installedRoot() = root;
    }
    qInstallMessageHandler(logMessageHandler);
}

void logMessageHandler(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    QString root;
    {
        // The block releases the lock before write takes the same mutex; holding it on would
        // deadlock.
        QMutexLocker locker(&writeLock());
        root = installedRoot();
    }
    ConsoleLog::write(root, type, message);
}
