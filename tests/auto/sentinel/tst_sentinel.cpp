/*
 * Installs the server into a temporary folder and drives the services that come out of it, judging
 * the watchdog mainly by what it leaves on disk: record.txt, kvmonitor.log, its service log and
 * the weekday archives. Qt Test runs the slots in the order they are declared, and they share one
 * install, so the order matters. The watchdog's restart at the end of initTestCase sets off the
 * backup that dailyBackup waits for, and shopFilesGoneKeepTheArchive and backupRestores both need
 * that archive. stop comes last; it rewrites Tomcat7's command line and leaves the watchdog
 * stopped.
 */
#include "backupdatathread.h"

#include "childprocess.h"
#include "configini.h"
#include "modaldriver.h"
#include "qinstallservice.h"
#include "qremoteservice.h"
#include "qrestore.h"
#include "servicemanager.h"
#include "tempinstall.h"

#include "../keeper/serverinstall.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QScopeGuard>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTcpSocket>
#include <QtTest>

#include <csignal>

// The watchdog as the installed server runs it: the installer's KVSentinel service with the
// daily backup on, against the real database and web server.
class tst_Sentinel : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void dailyBackup();
    void shopFilesGoneKeepTheArchive();
    void restartRequest();
    void backupRestores();
    void stop_data();
    void stop();

private:
    qint64 tomcatPid();
    bool serverAnswers();
    QString archive() const;

    // Owned here. It stays null when the package fixture is missing, which is why cleanupTestCase
    // tests it.
    TempInstall *m_install = nullptr;
    // Its date must be the day of the first backup, because archive() builds the file name from
    // it. initTestCase sets it twice, and the second value, taken just before the watchdog's
    // restart, is the one that counts.
    QDateTime m_started;
};

void tst_Sentinel::initTestCase()
{
    QVERIFY2(QFile::exists(QStringLiteral(BRISKO_FIXTURES_DIR "/brisko.server.7z")), "the server package fixture must run first");
    m_install = new TempInstall;
    QVERIFY(ServerInstall::prepare(*m_install, QStringLiteral(BRISKO_FIXTURES_DIR "/brisko.server.7z"), QStringLiteral(NETSH)));
    // The programs get the names the install uses; stop() later runs bin/sc through its link.
    for (const auto &program : {std::make_pair(QStringLiteral(SC), "sc"),
                                std::make_pair(QStringLiteral(SENTINEL), "Sentinel"), std::make_pair(QStringLiteral(QVR), "qvr")})
        QVERIFY(QFile::link(program.first, m_install->bin() + QLatin1Char('/') + QLatin1String(program.second)));
    m_started = QDateTime::currentDateTime();
    m_install->writeConfig({{QStringLiteral("briskohq/host"), QStringLiteral("127.0.0.1")},
                            {QStringLiteral("briskohq/port"), QStringLiteral("7070")},
                            {QStringLiteral("Kavenu/initType"), 0},
                            {QStringLiteral("Kavenu/backupHour"), m_started.time().hour()},
                            {QStringLiteral("Kavenu/backupMinute"), m_started.time().minute()},
                            {QStringLiteral("Kavenu/backupDir"), m_install->path(QStringLiteral("backups"))}});
    m_install->writeVersion(QStringLiteral("zh"), QStringLiteral("4.0.0"));

    // Two objects take part: service runs the install and asks by signal for Tomcat to be stopped
    // or started, and page carries that out.
    QInstallService page;
    QInstallService service;
    connect(&service, &QInstallService::stopTomcatService, &page, &QInstallService::stopTomcat);
    connect(&service, &QInstallService::startTomcatService, &page, &QInstallService::startTomcat);
    // Keeps only the newest progress text, so the comparison after install() checks the closing
    // message and not that it merely appeared at some point.
    QString last;
    connect(&service, QOverload<int, QString>::of(&QInstallService::progress), this,
            [&](int, const QString &text) { last = text; });
    service.install(QInstallService::ServerInstall);
    QCOMPARE(last, QStringLiteral("Install completed."));

    // The shop's files come after the install (which empties data/files); a restart of the
    // watchdog backs them up at once.
    ServiceManager manager;
    ServiceManager::Status status;
    QVERIFY(manager.stop(QStringLiteral("KVSentinel")));
    // Waits for the state itself: a watchdog that is still ending could write record.txt or an
    // archive again after the removals below.
    QTRY_VERIFY_WITH_TIMEOUT(manager.query(QStringLiteral("KVSentinel"), &status)
                                 && status.currentState == ServiceManager::Stopped, 60000);
    // With the old record gone, a "backup success" seen by dailyBackup can only come from the
    // start at the end of this method.
    QFile::remove(m_install->bin() + QStringLiteral("/record.txt"));
    QVERIFY(QDir(m_install->path(QStringLiteral("backups"))).removeRecursively());
    QVERIFY(m_install->writeFile(QStringLiteral("data/files/1/photo.png"), "png"));
    QVERIFY(m_install->writeFile(QStringLiteral("data/files/menu/dish.jpg"), "jpg"));
    // The time is taken afresh because the window is just ten minutes wide: a backup time of 15:00
    // fires from 15:00 to 15:09:59, and the install may have used that up.
    m_started = QDateTime::currentDateTime();
    QVERIFY(ConfigIni::setValue(QStringLiteral("Kavenu/backupHour"), m_started.time().hour()));
    QVERIFY(ConfigIni::setValue(QStringLiteral("Kavenu/backupMinute"), m_started.time().minute()));
    QVERIFY(manager.start(QStringLiteral("KVSentinel")));
}

// Qt Test calls this also after a failed initTestCase, so there may be no install to remove.
void tst_Sentinel::cleanupTestCase()
{
    if (m_install)
        ServerInstall::remove();
    delete m_install;
}

// Gives 0 both when the service is not running and when it cannot be queried. Callers can so wait
// for a value above 0, or recognise a restart by a pid that is neither 0 nor the earlier one.
qint64 tst_Sentinel::tomcatPid()
{
    ServiceManager manager;
    ServiceManager::Status status;
    if (!manager.query(QStringLiteral("Tomcat7"), &status) || status.currentState != ServiceManager::Running)
        return 0;
    return status.pid;
}

// Takes at most ten seconds; a time-out, a refused connection and an HTTP error all count as no
// answer.
bool tst_Sentinel::serverAnswers()
{
    QNetworkAccessManager network;
    QNetworkReply *reply = network.get(QNetworkRequest(QUrl(QStringLiteral("http://127.0.0.1:7070/tabo4/"))));
    // Connected before wait() runs the event loop, so a quick reply is not missed.
    QSignalSpy finished(reply, &QNetworkReply::finished);
    const bool ok = finished.wait(10000) && reply->error() == QNetworkReply::NoError;
    reply->deleteLater();
    return ok;
}

// Goes by the day of the first backup, not by today, so the name stays the same when a later case
// runs past midnight. Weekdays count from 1 for Sunday: a first backup on a Monday gives
// backups/brisko_2.bko.
QString tst_Sentinel::archive() const
{
    return m_install->path(QStringLiteral("backups/brisko_%1.bko").arg(TBackupDataThread::WeekdayNumber(m_started.date())));
}

void tst_Sentinel::dailyBackup()
{
    ServiceManager manager;
    ServiceManager::Status status;
    QVERIFY(manager.query(QStringLiteral("KVSentinel"), &status));
    QCOMPARE(status.currentState, int(ServiceManager::Running));

    // A record that does not exist yet reads as empty, so the poll below simply goes on until the
    // watchdog has written it.
    const auto record = [this] {
        QFile file(m_install->bin() + QStringLiteral("/record.txt"));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    QTRY_VERIFY_WITH_TIMEOUT(record().contains("backup success"), 180000);
    QVERIFY(!record().contains("backup failed"));
    QVERIFY(QFileInfo(archive()).isFile());
    const ChildProcess::Result listing = ChildProcess::run(QStringLiteral("7z"), {QStringLiteral("l"), archive()});
    QVERIFY(listing.ok());
    QVERIFY(listing.output.contains("brisko.backup"));
    QVERIFY(listing.output.contains("files/1/photo.png"));
    QVERIFY(listing.output.contains("files/menu/dish.jpg"));
    // The real pg_dump's script stays beside the archives, and nothing of the way it was
    // written is left there.
    const QString backups = m_install->path(QStringLiteral("backups"));
    // Checked before the file is opened, since opening would follow a link and read its target.
    QVERIFY(!QFileInfo(backups + QStringLiteral("/tabo4.backup")).isSymLink());
    QFile dump(backups + QStringLiteral("/tabo4.backup"));
    QVERIFY(dump.open(QIODevice::ReadOnly));
    QVERIFY(dump.readAll().contains("INSERT INTO public.shop ("));
    // The whole folder is compared, hidden entries included, so a temporary dump folder or an
    // unfinished archive left behind fails the test.
    QCOMPARE(QDir(backups).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
             QStringList({QFileInfo(archive()).fileName(), QStringLiteral("data"), QStringLiteral("tabo4.backup")}));
}

// The shop's files lie on another disk behind a link, and that disk is not mounted when the
// watchdog (started by the service manager) backs up: "backup failed", the folder named in
// the log, and the day's archive still holds the files.
void tst_Sentinel::shopFilesGoneKeepTheArchive()
{
    ServiceManager manager;
    ServiceManager::Status status;
    QVERIFY(manager.stop(QStringLiteral("KVSentinel")));
    QTRY_VERIFY_WITH_TIMEOUT(manager.query(QStringLiteral("KVSentinel"), &status)
                                 && status.currentState == ServiceManager::Stopped, 60000);
    const QString files = m_install->path(QStringLiteral("data/files"));
    const QString disk = m_install->path(QStringLiteral("disk2"));
    QVERIFY(QDir().mkpath(disk));
    // After these steps data/files points to disk2/files, which no longer exists, while the files
    // themselves lie untouched in disk2.unmounted/files.
    QVERIFY(QDir().rename(files, disk + QStringLiteral("/files")));
    QVERIFY(QFile::link(disk + QStringLiteral("/files"), files));
    QVERIFY(QDir().rename(disk, disk + QStringLiteral(".unmounted")));
    // The disk comes back however the test ends, for the cases after it.
    const auto remount = qScopeGuard([&] {
        // Removes the link, not what it points to; it has to go first, as the folder cannot be
        // renamed onto it.
        QFile::remove(files);
        QDir().rename(disk + QStringLiteral(".unmounted/files"), files);
    });
    // Otherwise the "backup success" left by dailyBackup would end the wait below at once.
    QFile::remove(m_install->bin() + QStringLiteral("/record.txt"));
    const QDateTime now = QDateTime::currentDateTime();
    QVERIFY(ConfigIni::setValue(QStringLiteral("Kavenu/backupHour"), now.time().hour()));
    QVERIFY(ConfigIni::setValue(QStringLiteral("Kavenu/backupMinute"), now.time().minute()));
    const QString archive = m_install->path(QStringLiteral("backups/brisko_%1.bko").arg(TBackupDataThread::WeekdayNumber(now.date())));
    if (archive != this->archive()) {
        // Past midnight since the first backup: that archive stands for today's.
        QFile::remove(archive);
        // QFile::copy does not overwrite, hence the removal before it.
        QVERIFY(QFile::copy(this->archive(), archive));
    }
    QVERIFY(manager.start(QStringLiteral("KVSentinel")));

    const auto record = [this] {
        QFile file(m_install->bin() + QStringLiteral("/record.txt"));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    // Either result ends the wait, so an unwanted success shows up at once, with the record
    // printed, and not after three minutes.
    QTRY_VERIFY_WITH_TIMEOUT(record().contains("backup failed") || record().contains("backup success"), 180000);
    QVERIFY2(!record().contains("backup success"), record().constData());
    const ChildProcess::Result listing = ChildProcess::run(QStringLiteral("7z"), {QStringLiteral("l"), archive});
    QVERIFY(listing.ok());
    QVERIFY(listing.output.contains("files/1/photo.png"));
    QVERIFY(listing.output.contains("files/menu/dish.jpg"));
    QFile log(m_install->path(QStringLiteral("services/KVSentinel.log")));
    QVERIFY(log.open(QIODevice::ReadOnly));
    // The log names the path inside the install, the link, and not the folder it points to.
    QVERIFY(log.readAll().contains(QFile::encodeName(QStringLiteral("the shop's files %1 cannot be opened").arg(files))));

}

void tst_Sentinel::restartRequest()
{
    qint64 before = 0;
    // The assignment keeps the pid of the last poll, the one that ended the wait.
    QTRY_VERIFY_WITH_TIMEOUT((before = tomcatPid()) > 0, 120000);
    QRemoteService remote;
    QVERIFY(remote.restartRemoteService());
    // Between the two processes the pid is 0, so being different from the old one is not enough.
    QTRY_VERIFY_WITH_TIMEOUT(tomcatPid() != 0 && tomcatPid() != before, 120000);
    QFile log(m_install->bin() + QStringLiteral("/kvmonitor.log"));
    QTRY_VERIFY_WITH_TIMEOUT(log.exists(), 10000);
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QByteArray lines = log.readAll();
    // Holds only while no earlier case asks for a restart, since each request adds a line.
    QCOMPARE(lines.count('\n'), 1);
    QVERIFY(lines.endsWith(": ReStart Service\r\n"));
    // A new pid only shows that the process was started; the next case should find a server that
    // answers.
    QTRY_VERIFY_WITH_TIMEOUT(serverAnswers(), 60000);
}

// Changes one value in the database and deletes one file, then expects the first backup's archive
// to bring both back.
void tst_Sentinel::backupRestores()
{
    const QString address = ServerInstall::queryValue(QStringLiteral("SELECT address FROM shop")).toString();
    QRemoteService remote;
    QVERIFY(remote.updateShopDetail({{QStringLiteral("address"), QStringLiteral("9 Changed Street")}},
                                    QStringLiteral("demo-shop")));
    QCOMPARE(ServerInstall::queryValue(QStringLiteral("SELECT address FROM shop")).toString(), QStringLiteral("9 Changed Street"));
    QVERIFY(QFile::remove(m_install->path(QStringLiteral("data/files/1/photo.png"))));

    ModalDriver driver;
    // Arranged before restore(), whose message box would otherwise have nobody to press its
    // button.
    driver.press(QStringLiteral("bt_yes"));
    QRestore restore;
    restore.restore(archive());
    QCOMPARE(ServerInstall::queryValue(QStringLiteral("SELECT address FROM shop")).toString(), address);
    QFile photo(m_install->path(QStringLiteral("data/files/1/photo.png")));
    QVERIFY(photo.open(QIODevice::ReadOnly));
    QCOMPARE(photo.readAll(), QByteArray("png"));
    // One box with the closing text: an error or a further question would change the count or the
    // text.
    QCOMPARE(driver.seen().size(), 1);
    QCOMPARE(driver.seen().first().text, QStringLiteral("Restore data completed."));
}

void tst_Sentinel::stop_data()
{
    // Passed to the web server as --stop-delay. 8000 stays below the 12000 ms stop time-out set in
    // stop(); 0 leaves the option out.
    QTest::addColumn<int>("stopDelayMs");
    // The last row leaves the web server as installed.
    QTest::newRow("slow web server: ends after the watchdog's wait") << 8000;
    QTest::newRow("web server ends at once") << 0;
}

// A stop that comes while a restart is under way lets the restart finish: the web server runs
// afterwards, also one that takes longer to end than the watchdog may wait for it, and the
// service manager never kills the watchdog for a slow stop.
void tst_Sentinel::stop()
{
    QFETCH(int, stopDelayMs);
    // A short stop time-out, which the services started from here on take along.
    qputenv("BRISKO_SERVICE_STOP_TIMEOUT_MS", "12000");
    const auto end = qScopeGuard([] { qunsetenv("BRISKO_SERVICE_STOP_TIMEOUT_MS"); });
    // No daily backup while the watchdog is started again.
    QVERIFY(ConfigIni::setValue(QStringLiteral("Kavenu/backupHour"), (QTime::currentTime().hour() + 12) % 24));
    ServiceManager manager;
    ServiceManager::Status status;

    // The web server as the row has it, started afresh.
    QTRY_VERIFY_WITH_TIMEOUT(tomcatPid() > 0, 120000);
    ::kill(pid_t(tomcatPid()), SIGKILL);
    // The command line is changed and the service started only after the service manager has
    // noticed that the killed process is gone.
    QTRY_VERIFY_WITH_TIMEOUT(manager.query(QStringLiteral("Tomcat7"), &status)
                                 && status.currentState == ServiceManager::Stopped, 10000);
    ServiceManager::Config web = manager.config(QStringLiteral("Tomcat7"));
    // Keeps what stands before the option, so the second row drops the " --stop-delay=8000" that
    // the first one added; a line without it stays whole. Anything behind the option would be lost
    // too, so it must remain the last one.
    web.commandLine = web.commandLine.section(QStringLiteral(" --stop-delay="), 0, 0);
    if (stopDelayMs > 0)
        web.commandLine += QStringLiteral(" --stop-delay=%1").arg(stopDelayMs);
    QVERIFY(manager.changeConfig(web));
    QVERIFY(manager.start(QStringLiteral("Tomcat7")));
    QTRY_VERIFY_WITH_TIMEOUT(serverAnswers(), 60000);
    // The watchdog, started afresh (a row before may have stopped it).
    if (manager.stop(QStringLiteral("KVSentinel")))
        QTRY_VERIFY_WITH_TIMEOUT(manager.query(QStringLiteral("KVSentinel"), &status)
                                     && status.currentState == ServiceManager::Stopped, 60000);
    QVERIFY(manager.start(QStringLiteral("KVSentinel")));

    QFile log(m_install->bin() + QStringLiteral("/kvmonitor.log"));
    QVERIFY(log.open(QIODevice::ReadOnly));
    // Counted, not assumed, because the log grows from row to row: restartRequest leaves 1 line,
    // the first row makes it 2 and the second 3.
    const int linesBefore = log.readAll().count('\n');
    // A QFile that is still open cannot be opened again, and the end of the test reads the log
    // afresh from its start.
    log.close();
    const qint64 before = tomcatPid();
    // One request, once the watchdog listens: every request that goes out is a restart with a
    // line of its own, also one reported as failed because its bytes left late.
    QTRY_VERIFY_WITH_TIMEOUT(
        [] {
            // The probe only connects and sends nothing, so it adds no line to the log counted at
            // the end.
            QTcpSocket probe;
            probe.connectToHost(QHostAddress::LocalHost, 17170);
            return probe.waitForConnected(1000);
        }(),
        20000);
    QRemoteService remote;
    remote.restartRemoteService();
    // Unlike in restartRequest, 0 is enough here: tomcatPid() gives 0 as soon as the service
    // leaves the Running state, so the stop below arrives while the restart is still under way.
    QTRY_VERIFY_WITH_TIMEOUT(tomcatPid() != before, 60000);
    const ChildProcess::Result r = ChildProcess::run(m_install->bin() + QStringLiteral("/sc"),
                                                     {QStringLiteral("stop"), QStringLiteral("KVSentinel")});
    QVERIFY(r.ok());
    QTRY_VERIFY_WITH_TIMEOUT(manager.query(QStringLiteral("KVSentinel"), &status)
                                 && status.currentState == ServiceManager::Stopped, 60000);
    // The watchdog has to end by itself and without an error.
    QCOMPARE(status.win32ExitCode, 0);
    QFile managerLog(m_install->path(QStringLiteral("services/KVSentinel.log")));
    QVERIFY(managerLog.open(QIODevice::ReadOnly));
    // Nothing here empties this log, so such a line from an earlier stop would fail the test as
    // well.
    QVERIFY(!managerLog.readAll().contains("KVSentinel still running after"));
    // The watchdog is stopped by now, so a running web server means that the restart was carried
    // through.
    QTRY_VERIFY_WITH_TIMEOUT(tomcatPid() > 0, 60000);
    QTRY_VERIFY_WITH_TIMEOUT(serverAnswers(), 60000);
    QVERIFY(log.open(QIODevice::ReadOnly));
    // One request gives one line: the stop must neither swallow the restart nor cause a second
    // one.
    QCOMPARE(log.readAll().count('\n'), linesBefore + 1);
}

QTEST_MAIN(tst_Sentinel)
#include "tst_sentinel.moc"
