#include "backupdatathread.h"

#include "briskopaths.h"
#include "configini.h"
#include "funprocess.h"
#include "sevenzipwriter.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

namespace {

const QString Group = QStringLiteral("Kavenu");

QString recordFile()
{
    return AppPath() + QStringLiteral("record.txt");
}

// The path with every existing part resolved (links included), so two spellings of one
// folder compare equal.
QString resolved(const QString &path)
{
    QString existing = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    QString rest;
    while (!existing.isEmpty() && !QFileInfo::exists(existing)) {
        const int slash = existing.lastIndexOf(QLatin1Char('/'));
        rest = existing.mid(slash) + rest;
        existing = slash > 0 ? existing.left(slash) : QString();
    }
    const QString canonical = existing.isEmpty() ? QString() : QFileInfo(existing).canonicalFilePath();
    return QDir::cleanPath((canonical == QLatin1String("/") ? QString() : canonical) + rest);
}

bool within(const QString &inner, const QString &outer)
{
    return inner == outer || inner.startsWith(outer + QLatin1Char('/'));
}

class Record
{
public:
    Record()
        : m_file(recordFile())
    {
        CreateEmptyFile(m_file.fileName());
        if (!m_file.open(QIODevice::WriteOnly | QIODevice::Append))
            qWarning("[BACKUP] cannot open %s: %s", qPrintable(m_file.fileName()),
                     qPrintable(m_file.errorString()));
    }
    void line(const char *text)
    {
        qInfo("[BACKUP] %s", text);
        if (!m_file.isOpen())
            return;
        m_file.write(QTime::currentTime().toString(QStringLiteral("HH:mm")).toLatin1() + text + "\r\n");
        m_file.flush();
    }

private:
    QFile m_file;
};

} // namespace

TBackupDataThread::TBackupDataThread(QObject *parent)
    : QThread(parent)
    , m_clock([] { return QDateTime::currentDateTime(); })
{
}

QString TBackupDataThread::BackupTime()
{
    int hour = ConfigIni::numberAnyCase(Group, QStringLiteral("backupHour"), 15);
    int minute = ConfigIni::numberAnyCase(Group, QStringLiteral("backupMinute"), 0);
    if (hour < 0 || hour > 23)
        hour = 15;
    if (minute < 0 || minute > 59)
        minute = 0;
    return QStringLiteral("%1:%2").arg(hour, 2, 10, QLatin1Char('0')).arg(minute, 2, 10, QLatin1Char('0'));
}

QString TBackupDataThread::BackupFolder()
{
    const QString fallback = QString::fromLocal8Bit(qgetenv("SystemDrive")) + QStringLiteral("/BriskoBackup");
    const QString dir = ConfigIni::valueAnyCase(Group, QStringLiteral("backupDir")).toString();
    // The settings page writes an empty text when no folder was chosen.
    return dir.trimmed().isEmpty() ? fallback : dir;
}

bool TBackupDataThread::InWindow(const QTime &now, const QString &backupTime)
{
    const QTime start = QTime::fromString(backupTime, QStringLiteral("hh:mm"));
    if (!start.isValid() || !now.isValid())
        return false;
    const int minutes = now.hour() * 60 + now.minute();
    const int from = start.hour() * 60 + start.minute();
    return (minutes - from + 24 * 60) % (24 * 60) < 10;
}

int TBackupDataThread::WeekdayNumber(const QDate &date)
{
    return date.dayOfWeek() % 7 + 1;
}

void TBackupDataThread::run()
{
    QElapsedTimer clock;
    clock.start();
    qint64 nextCheck = 0;
    while (!isInterruptionRequested()) {
        if (clock.elapsed() >= nextCheck) {
            Pass(m_clock());
            // A fixed rate: the pass's own time does not push the checks later.
            nextCheck += m_intervalMs;
            while (nextCheck <= clock.elapsed())
                nextCheck += m_intervalMs;
        }
        msleep(ulong(qBound<qint64>(1, nextCheck - clock.elapsed(), 1000)));
    }
}

void TBackupDataThread::Pass(const QDateTime &now)
{
    if (!InWindow(now.time(), BackupTime()))
        return;
    Record record;
    record.line("backup started");
    record.line(backUp(BackupFolder(), now) ? "backup success" : "backup failed");
}

bool TBackupDataThread::backUp(const QString &folder, const QDateTime &now)
{
    const QString source = BriskoPaths::filesDir();
    const QString copy = folder + QStringLiteral("/data/files");
    // Clearing the copy must never reach the shop's own files.
    const QString copyPath = resolved(copy);
    const QString sourcePath = resolved(source);
    if (within(copyPath, sourcePath) || within(sourcePath, copyPath)) {
        qWarning("[BACKUP] refused: %s overlaps the shop's files", qPrintable(copy));
        return false;
    }
    if (!QDir().mkpath(folder)) {
        qWarning("[BACKUP] cannot create %s", qPrintable(folder));
        return false;
    }
    const QString dump = folder + QStringLiteral("/tabo4.backup");
    const QString dumpProgram = BriskoPaths::root() + QStringLiteral("/pgsql/bin/pg_dump");

    DeleteFolder(copy, m_pauseMs);
    CopyFolder(source, copy, m_pauseMs);
    if (isInterruptionRequested())
        return false;
    const QStringList arguments = {QStringLiteral("-h"), QStringLiteral("127.0.0.1"), QStringLiteral("-U"),
                                   QStringLiteral("postgres"), QStringLiteral("--column-inserts"),
                                   QStringLiteral("-f"), dump, QStringLiteral("tabo4")};
    if (!RunToFile(dumpProgram, arguments, dump)) {
        qWarning("[BACKUP] the dump failed");
        return false;
    }

    SevenZipWriter writer(folder + QStringLiteral("/brisko_%1.bko").arg(WeekdayNumber(now.date())));
    writer.addFile(dump, QStringLiteral("brisko.backup"));
    if (QFileInfo(copy).isDir()) {
        const QDir base(copy);
        QDirIterator it(copy, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            it.next();
            const QString relative = base.relativeFilePath(it.filePath());
            const QStringList parts = relative.split(QLatin1Char('/'));
            // Files inside hidden folders stay out; hidden files themselves go in.
            bool hiddenFolder = false;
            for (int i = 0; i + 1 < parts.size(); ++i)
                hiddenFolder = hiddenFolder || parts.at(i).startsWith(QLatin1Char('.'));
            if (!hiddenFolder && !it.fileInfo().isSymLink())
                writer.addFile(it.filePath(), QStringLiteral("files/") + relative);
        }
    }
    return writer.write();
}
