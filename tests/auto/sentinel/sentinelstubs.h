#pragma once

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

// Copies of the stub program under the names the watchdog calls (a copy, not a link, so the
// process list sees its name), and the calls they recorded.
class SentinelStubs
{
public:
    explicit SentinelStubs(const QString &recordFile)
        : m_record(recordFile)
    {
        qputenv("SENTINELSTUB_RECORD", QFile::encodeName(recordFile));
    }
    ~SentinelStubs()
    {
        qunsetenv("SENTINELSTUB_RECORD");
        qunsetenv("SENTINELSTUB_DUMP");
    }

    static bool install(const QString &path)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile::remove(path);
        return QFile::copy(QStringLiteral(SENTINELSTUB), path)
            && QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    static void setDumpMode(const char *mode) { qputenv("SENTINELSTUB_DUMP", mode); }

    QStringList calls() const
    {
        QFile file(m_record);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

private:
    QString m_record;
};
