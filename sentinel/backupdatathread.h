#pragma once

#include <QDateTime>
#include <QThread>

#include <functional>

// The watchdog's daily backup: at the set time a dump of the database and a copy of the
// shop's files are packed into <backup folder>/brisko_<weekday>.bko (1 = Sunday), so the
// folder holds the last seven days. Checks every 10 minutes; progress goes to record.txt.
// A backup holds the server's data lock while it reads the data (a restore of the console is
// waited for), and one that fails leaves the day's archive as it was.
class TBackupDataThread : public QThread
{
    Q_OBJECT

public:
    using Clock = std::function<QDateTime()>;

    explicit TBackupDataThread(QObject *parent = nullptr);

    // "hh:mm" of backupHour and backupMinute in config.ini.
    static QString BackupTime();
    static QString BackupFolder();
    // The ten minutes from `backupTime` on, counted around the clock.
    static bool InWindow(const QTime &now, const QString &backupTime);
    // 1 = Sunday ... 7 = Saturday.
    static int WeekdayNumber(const QDate &date);

    void setClock(Clock clock) { m_clock = std::move(clock); }
    void setCheckInterval(int ms) { m_intervalMs = ms; }
    void setPauseMs(int ms) { m_pauseMs = ms; }

    // One check at `now`: backs up when the time lies in the window.
    void Pass(const QDateTime &now);

protected:
    void run() override;

private:
    bool backUp(const QString &folder, const QDateTime &now);

    Clock m_clock;
    int m_intervalMs = 600 * 1000;
    int m_pauseMs = 50;
};
