// The maintenance command line in-process: the questions, the refusal, the backup choice and
// the stopping of the installation's processes, against simulator services running stubs, and
// the backup before the uninstall against the real installed server.
#include "consolemaintenance.h"

#include "childprocess.h"
#include "httpstandin.h"
#include "lanserverprocess.h"
#include "modaldriver.h"
#include "processlist.h"
#include "programnames.h"
#include "qinstallservice.h"
#include "qremoteservice.h"
#include "serverinstall.h"
#include "servicemanager.h"
#include "silentdatabase.h"
#include "tempinstall.h"
#include "testhost.h"

#include <QApplication>
#include <QDir>
#include <QProgressBar>
#include <QProgressDialog>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QtTest>

namespace {

// The progress box of the procedure: its range as shown and every value its bar took.
class ProgressWatch : public QObject
{
public:
    ProgressWatch() { qApp->installEventFilter(this); }
    ~ProgressWatch() override { qApp->removeEventFilter(this); }

    int shown = 0;
    int maximum = -1;
    QList<int> values;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        auto *dialog = qobject_cast<QProgressDialog *>(watched);
        if (dialog && event->type() == QEvent::Show && !m_seen.contains(dialog)) {
            m_seen << dialog;
            ++shown;
            maximum = dialog->maximum();
            connect(dialog->findChild<QProgressBar *>(), &QProgressBar::valueChanged, this,
                    [this](int value) { values << value; });
        }
        return false;
    }

private:
    QList<QObject *> m_seen;
};

} // namespace

class tst_ConsoleMaintenance : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void noServiceDoesNothing();
    void backupAloneDoesNothing();
    void notCloudWithoutBackup();
    void failedBackupRefusesTheUninstall_data();
    void failedBackupRefusesTheUninstall();
    void stuckBackupRefusesTheUninstall_data();
    void stuckBackupRefusesTheUninstall();
    // The process keeps the servers it found: this first cloud case finds its server, later ones look again.
    void cloudWaitingData();
    void cloudCountFails_data();
    void cloudCountFails();
    void killByName();
    void killInFolderSparesOutsideAndOwnName();
    // The real server, installed once; each row removes it, the next registers it again.
    void backupBeforeUninstall_data();
    void backupBeforeUninstall();
    void cleanupTestCase();

private:
    // A copy of the stub as <folder>/<name>, started; its pid.
    qint64 runCopy(const QString &folder, const QString &name)
    {
        QDir().mkpath(folder);
        const QString program = folder + "/" + name;
        if (!QFile::exists(program) && !QFile::copy(QStringLiteral(SERVICESTUB), program))
            return 0;
        qint64 pid = 0;
        if (!ChildProcess::startDetached(program, {}, folder, &pid))
            return 0;
        m_pids << pid;
        return pid;
    }
    // Waits until the web server is in the state `until`; with arguments such as
    // --ready-after=<ms> the stand-in takes its time to start.
    void installWebServer(const QString &arguments = QString(), ServiceManager::State until = ServiceManager::Running)
    {
        const QString program = m_install->path("tomcat/bin/tomcat6");
        QDir().mkpath(m_install->path("tomcat/bin"));
        QVERIFY(QFile::copy(QStringLiteral(SERVICESTUB), program));
        ServiceManager manager;
        ServiceManager::Config config;
        config.name = "Tomcat6";
        config.commandLine = QStringLiteral("\"%1\"").arg(program) + arguments;
        QVERIFY(manager.create(config));
        QVERIFY(manager.start("Tomcat6"));
        QTRY_VERIFY_WITH_TIMEOUT(([&] {
            ServiceManager::Status status;
            return manager.query("Tomcat6", &status) && status.currentState == until;
        }()), 20000);
    }
    static bool serviceExists()
    {
        ServiceManager manager;
        return manager.exists("Tomcat6");
    }

    void installServer();

    std::unique_ptr<TempInstall> m_install;
    QList<qint64> m_pids;
    std::unique_ptr<TempInstall> m_server;
    QList<ServiceManager::Config> m_services;
};

void tst_ConsoleMaintenance::init()
{
    if (QTest::currentTestFunction() == QLatin1String("backupBeforeUninstall"))
        return;
    m_install = std::make_unique<TempInstall>();
    qputenv("BRISKO_SERVICE_DIR", m_install->path("services").toLocal8Bit());
}

void tst_ConsoleMaintenance::cleanup()
{
    for (qint64 pid : qAsConst(m_pids))
        ::kill(pid_t(pid), SIGKILL);
    m_pids.clear();
    if (!m_install)
        return;
    {
        ServiceManager manager;
        manager.stop("Tomcat6");
        manager.remove("Tomcat6");
    }
    qunsetenv("BRISKO_SERVICE_DIR");
    m_install.reset();
}

void tst_ConsoleMaintenance::noServiceDoesNothing()
{
    ModalDriver driver;
    const qint64 pid = runCopy(m_install->path("pgsql/bin"), "postgres");
    QVERIFY(pid > 0);
    QCOMPARE(runMaintenance({"console", "uninstall"}), 0);
    QVERIFY(driver.seen().isEmpty());
    QVERIFY(TestHost::isRunning(pid));
}

void tst_ConsoleMaintenance::backupAloneDoesNothing()
{
    installWebServer();
    ModalDriver driver;
    QCOMPARE(runMaintenance({"console", "backup"}), 0);
    QVERIFY(driver.seen().isEmpty());
    QVERIFY(serviceExists());
}

void tst_ConsoleMaintenance::cloudWaitingData()
{
    LanServerProcess server;
    QVERIFY(server.start("127.0.0.1", "[shop]\nname=Cloud Shop\ncode=S0003\ncustomerKind=2\nwaitCount=3\n"
                                      "waitAttachmentCount=2\n"));
    m_install->writeConfig({{"briskohq/host", "127.0.0.1"}, {"briskohq/port", QString::number(server.port())}});
    installWebServer();
    const qint64 database = runCopy(m_install->path("pgsql/bin"), "postgres");
    QVERIFY(database > 0);

    ModalDriver driver;
    driver.press("bt_no");
    QCOMPARE(runMaintenance({"console", "uninstall"}), 1);
    QCOMPARE(driver.seen().size(), 1);
    QCOMPARE(driver.seen().first().title, QString("Question"));
    QCOMPARE(driver.seen().first().text,
             QString("You have not uploaded 5 of data network disk, the data will be lost after uninstalling, "
                     "whether to continue unloading?"));
    QVERIFY(serviceExists());
    QVERIFY(TestHost::isRunning(database));

    driver.press("bt_yes");
    QCOMPARE(runMaintenance({"console", "uninstall"}), 0);
    QVERIFY(!serviceExists());
    QTRY_VERIFY(!TestHost::isRunning(database));
    QVERIFY(QDir(m_install->home()).entryList({"*.bko"}).isEmpty());
}

void tst_ConsoleMaintenance::cloudCountFails_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("partialBytes"); // the connection drops after these; -1: whole body
    QTest::addColumn<int>("delayMs");      // past 10 s: no answer in time
    QTest::addColumn<QString>("question"); // empty: none is asked

    const QString unread = QStringLiteral(
        "The amount of data not yet uploaded to the network disk could not be read; data not uploaded will be lost "
        "after uninstalling, whether to continue unloading?");
    const auto waiting = [](const char *sum) {
        return QStringLiteral("You have not uploaded %1 of data network disk, the data will be lost after uninstalling, "
                              "whether to continue unloading?")
            .arg(QLatin1String(sum));
    };
    const QByteArray counts = R"({"count":3,"attachmentCount":2})";
    QTest::newRow("error page") << 500 << QByteArray("<html><body><h1>HTTP Status 500</h1></body></html>") << -1 << 0
                                << unread;
    QTest::newRow("error status with counts") << 503 << counts << -1 << 0 << unread;
    QTest::newRow("null") << 200 << QByteArray("null") << -1 << 0 << unread;
    QTest::newRow("connection dropped") << 200 << counts << 10 << 0 << unread;
    QTest::newRow("JSONP") << 200 << "callback(" + counts + ");" << -1 << 0 << unread;
    QTest::newRow("list") << 200 << QByteArray("[3,2]") << -1 << 0 << unread;
    QTest::newRow("trailing text") << 200 << counts + " and more" << -1 << 0 << unread;
    QTest::newRow("a count in words") << 200 << QByteArray(R"({"count":"three","attachmentCount":2})") << -1 << 0
                                      << unread;
    QTest::newRow("no answer") << 200 << counts << -1 << 12000 << unread;
    QTest::newRow("largest int plus one") << 200 << QByteArray(R"({"count":2147483647,"attachmentCount":1})") << -1
                                          << 0 << waiting("2147483648");
    QTest::newRow("both past 32 bits") << 200 << QByteArray(R"({"count":4294967296,"attachmentCount":4294967296})")
                                       << -1 << 0 << waiting("8589934592");
    QTest::newRow("nothing waiting") << 200 << QByteArray(R"({"count":0,"attachmentCount":0})") << -1 << 0 << "";
}

// A count that cannot be read, or that is large, never lets the uninstall go on unasked.
void tst_ConsoleMaintenance::cloudCountFails()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(int, partialBytes);
    QFETCH(int, delayMs);
    QFETCH(QString, question);
    HttpStandIn::Response answer;
    answer.status = status;
    answer.body = body;
    answer.partialBytes = partialBytes;
    answer.closeAfterPartial = partialBytes >= 0;
    answer.delayMs = delayMs;
    // A cloud shop with data waiting, whose count query alone fails on the way.
    LanServerProcess server;
    QVERIFY(server.start("127.0.0.1", "[shop]\nname=Cloud Shop\ncode=S0003\ncustomerKind=2\nwaitCount=3\n"
                                      "waitAttachmentCount=2\n"));
    HttpStandIn front;
    const QString countPath = "/tabo4/productcenter/server-status!waitSendRecordCount.action";
    front.route("POST", countPath, answer);
    front.relayTo("127.0.0.1", server.port());
    QVERIFY(front.start());
    // The client lets go of its connections first: the stand-in then ends without waiting
    // for them to idle out.
    const auto letGo = qScopeGuard([] { QRemoteService::netwokAccessManager->clearConnectionCache(); });
    m_install->writeConfig({{"briskohq/host", "127.0.0.1"}, {"briskohq/port", QString::number(front.port())}});
    QRemoteService().searchServer();
    installWebServer();
    const qint64 database = runCopy(m_install->path("pgsql/bin"), "postgres");
    QVERIFY(database > 0);

    ModalDriver driver;
    if (!question.isEmpty()) {
        driver.press("bt_no");
        QCOMPARE(runMaintenance({"console", "uninstall"}), 1);
        QCOMPARE(front.count(countPath), 1);
        QCOMPARE(driver.seen().size(), 1);
        QCOMPARE(driver.seen().first().title, QString("Question"));
        QCOMPARE(driver.seen().first().text, question);
        QCOMPARE(driver.seen().first().visibleButtons, (QStringList{"bt_yes", "bt_no"}));
        QVERIFY(serviceExists());
        QVERIFY(TestHost::isRunning(database));
        // Going on after the question is the procedure every asked row shares: shown twice.
        if (QByteArray(QTest::currentDataTag()) != "error page" && QByteArray(QTest::currentDataTag()) != "no answer")
            return;
        driver.press("bt_yes");
    }
    QCOMPARE(runMaintenance({"console", "uninstall"}), 0);
    QCOMPARE(driver.seen().size(), question.isEmpty() ? 0 : 2);
    QVERIFY(!serviceExists());
    QTRY_VERIFY(!TestHost::isRunning(database));
    QVERIFY(QDir(m_install->home()).entryList({"*.bko"}).isEmpty());
}

void tst_ConsoleMaintenance::notCloudWithoutBackup()
{
    installWebServer();
    ModalDriver driver;
    driver.press("bt_no");
    QCOMPARE(runMaintenance({"console", "uninstall"}), 0);
    QCOMPARE(driver.seen().size(), 1);
    QCOMPARE(driver.seen().first().text, QString("Do you want backup data before uninstall?"));
    QVERIFY(!serviceExists());
    QVERIFY(QDir(m_install->home()).entryList({"*.bko"}).isEmpty());
}

void tst_ConsoleMaintenance::failedBackupRefusesTheUninstall_data()
{
    QTest::addColumn<int>("webServer"); // its state before the uninstall
    QTest::newRow("web server running") << int(ServiceManager::Running);
    QTest::newRow("web server starting") << int(ServiceManager::StartPending);
    QTest::newRow("web server stopped") << int(ServiceManager::Stopped);
}

void tst_ConsoleMaintenance::failedBackupRefusesTheUninstall()
{
    QFETCH(int, webServer);
    const bool webServerRunning = webServer != ServiceManager::Stopped;
    // Starting: Tomcat takes its time to be ready, far longer than the steps up to the question.
    if (webServer == ServiceManager::StartPending)
        installWebServer(QStringLiteral(" --ready-after=8000"), ServiceManager::StartPending);
    else
        installWebServer();
    // A start forks the web server's program before it returns.
    const QString program = QFileInfo(m_install->path("tomcat/bin/tomcat6")).canonicalFilePath();
    const auto webServerProcesses = [&program] {
        int count = 0;
        for (const ProcessList::Process &process : ProcessList::processes())
            count += QFileInfo(QStringLiteral("/proc/%1/exe").arg(process.pid)).symLinkTarget() == program;
        return count;
    };
    if (!webServerRunning) {
        QVERIFY(ServiceManager().stop("Tomcat6"));
        QTRY_COMPARE_WITH_TIMEOUT(webServerProcesses(), 0, 20000);
    }
    // No database tools in this installation: the backup cannot be written.
    const qint64 database = runCopy(m_install->path("pgsql/bin"), "postgres");
    QVERIFY(database > 0);
    ModalDriver driver;
    driver.press("bt_yes");   // back up first
    driver.press("bt_yes");   // the backup's own error box
    driver.press("bt_yes");   // the refusal
    QCOMPARE(runMaintenance({"console", "uninstall"}), 1);
    QCOMPARE(driver.seen().size(), 3);
    QCOMPARE(driver.seen().last().title, QString("Message"));
    QCOMPARE(driver.seen().last().text, QString("Backup failed, the server is not uninstalled."));
    QCOMPARE(driver.seen().last().visibleButtons.size(), 1);
    QVERIFY(serviceExists());
    QVERIFY(TestHost::isRunning(database));
    // The web server stopped for the backup runs again, one stopped before stays stopped.
    if (webServer == ServiceManager::StartPending) {
        // Killed while starting, then started anew: the service manager logs the second start.
        QFile log(m_install->path("services/Tomcat6.log"));
        QVERIFY(log.open(QIODevice::ReadOnly));
        QCOMPARE(log.readAll().count("Tomcat6 started"), 2);
    } else if (webServerRunning) {
        QTRY_VERIFY_WITH_TIMEOUT(([&] {
            ServiceManager::Status status;
            return ServiceManager().query("Tomcat6", &status) && status.currentState == ServiceManager::Running;
        }()), 20000);
    } else {
        QCOMPARE(webServerProcesses(), 0);
    }
    QVERIFY(QDir(m_install->home()).entryList({"*.bko"}).isEmpty());
}

void tst_ConsoleMaintenance::stuckBackupRefusesTheUninstall_data()
{
    QTest::addColumn<bool>("realDump");   // else a pg_dump that never ends
    QTest::newRow("pg_dump never ends") << false;
    QTest::newRow("database never answers") << true;
}

// The backup behind the progress box has no way out for the user: a dump that never ends, or a
// database that takes the connection and never answers, ends it all the same, the uninstall
// is refused and the web server runs again.
void tst_ConsoleMaintenance::stuckBackupRefusesTheUninstall()
{
    QFETCH(bool, realDump);
    installWebServer();
    const qint64 database = runCopy(m_install->path("pgsql/bin"), "postgres");
    QVERIFY(database > 0);
    if (realDump) {
        QVERIFY(SilentDatabase::linkClientPrograms(m_install->path("pgsql/bin"), {"pg_dump"}));
    } else {
        QVERIFY(m_install->writeFile("pgsql/bin/pg_dump", "#!/bin/sh\nexec sleep 100000\n"));
        QVERIFY(QFile::setPermissions(m_install->path("pgsql/bin/pg_dump"), QFile::ReadOwner | QFile::ExeOwner));
    }
    SilentDatabase silent;
    QVERIFY(silent.port() > 0);
    qputenv("BRISKO_TOOL_TIMEOUT_MS", "2000");
    qputenv("BRISKO_DB_CONNECT_TIMEOUT_S", "2");
    ModalDriver driver;
    driver.press("bt_yes");   // back up first
    driver.press("bt_yes");   // the refusal
    QCOMPARE(runMaintenance({"console", "uninstall"}), 1);
    QCOMPARE(driver.seen().size(), 2);
    QCOMPARE(driver.seen().last().text, QString("Backup failed, the server is not uninstalled."));
    QVERIFY(serviceExists());
    QVERIFY(TestHost::isRunning(database));
    QTRY_VERIFY_WITH_TIMEOUT(([&] {
        ServiceManager::Status status;
        return ServiceManager().query("Tomcat6", &status) && status.currentState == ServiceManager::Running;
    }()), 20000);
    QVERIFY(QDir(m_install->home()).entryList({"*.bko", "*.part"}).isEmpty());
}

void tst_ConsoleMaintenance::killByName()
{
    QCOMPARE(killProcessByName(QString()), 0);
    QCOMPARE(killProcessByName("nosuchprogram.exe"), 0);
    const qint64 first = runCopy(m_install->path("a"), "pingstub");
    const qint64 second = runCopy(m_install->path("b"), "pingstub");
    QVERIFY(first > 0 && second > 0);
    const qint64 lower = qMin(first, second);
    const qint64 higher = qMax(first, second);
    QVERIFY(killProcessByName("pingstub.exe") != 0);
    QTRY_VERIFY(!TestHost::isRunning(lower));
    QVERIFY(TestHost::isRunning(higher));
}

void tst_ConsoleMaintenance::killInFolderSparesOutsideAndOwnName()
{
    const QString ownName = QFileInfo(QCoreApplication::arguments().first()).fileName();
    // The same program name outside the folder, started first (the lower pid).
    const qint64 outside = runCopy(m_install->path("outside"), "java");
    // Two processes of one program of the folder: only the first (lower pid) goes.
    const qint64 inside = runCopy(m_install->path("tomcat/bin"), "java");
    const qint64 second = runCopy(m_install->path("tomcat/bin"), "java");
    const qint64 own = runCopy(m_install->path("tomcat/bin"), ownName);
    QVERIFY(outside > 0 && inside > 0 && second > 0 && own > 0);
    killProcessesInDir(m_install->path("tomcat/bin"));
    QTRY_VERIFY(!TestHost::isRunning(qMin(inside, second)));
    QVERIFY(TestHost::isRunning(qMax(inside, second)));
    QVERIFY(TestHost::isRunning(outside));
    QVERIFY(TestHost::isRunning(own));
}

void tst_ConsoleMaintenance::installServer()
{
    QVERIFY2(QFile::exists(QStringLiteral(BRISKO_FIXTURES_DIR "/brisko.server.7z")),
             "the server package fixture must run first");
    m_server = std::make_unique<TempInstall>();
    QVERIFY(ServerInstall::prepare(*m_server, QStringLiteral(BRISKO_FIXTURES_DIR "/brisko.server.7z"),
                                   QStringLiteral(NETSH)));
    ServerInstall::install();
    QCOMPARE(QInstallService().serviceStatus(), 4);
    ServiceManager manager;
    for (const QString &name : {QStringLiteral("PostgreSQL"), QInstallService().tomcatServiceName(),
                                QStringLiteral("KVSentinel")}) {
        m_services << manager.config(name);
        QCOMPARE(m_services.last().name.toLower(), name.toLower());
    }
    // The package's shop syncs with the cloud; this one keeps its data here. The web server
    // writes the shop into the database once it runs, and reads it again when restarted.
    QTRY_COMPARE_WITH_TIMEOUT(
        ServerInstall::queryValue("UPDATE shop SET customer_kind = 1 RETURNING customer_kind").toInt(), 1, 30000);
    QInstallService().stopTomcat();
    QInstallService().startTomcat();
}

void tst_ConsoleMaintenance::cleanupTestCase()
{
    if (m_server)
        ServerInstall::remove();
    m_server.reset();
}

void tst_ConsoleMaintenance::backupBeforeUninstall_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("maximum");
    QTest::addColumn<bool>("shopFiles");
    QTest::newRow("uninstall") << QStringList{"console", "uninstall"} << 100 << true;
    QTest::newRow("uninstall backup") << QStringList{"console", "uninstall", "backup"} << 160 << true;
    // As installed: the server makes data/files only when the shop stores its first file.
    QTest::newRow("no files folder yet") << QStringList{"console", "uninstall"} << 100 << false;
}

void tst_ConsoleMaintenance::backupBeforeUninstall()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, maximum);
    QFETCH(bool, shopFiles);
    if (!m_server) {
        installServer();
        if (QTest::currentTestFailed())
            return;
    } else {
        ServiceManager manager;
        for (const ServiceManager::Config &config : qAsConst(m_services))
            QVERIFY(manager.create(config));
        QVERIFY(manager.start(QInstallService().tomcatServiceName()));
    }
    QTRY_COMPARE_WITH_TIMEOUT(QInstallService().serviceStatus(), 4, 60000);
    if (shopFiles)
        QVERIFY(m_server->writeFile("data/files/menu/dish.txt", "dish"));
    else
        QVERIFY(QDir(m_server->path("data/files")).removeRecursively());
    {
        // The server answers, and its shop is not a cloud shop.
        QRemoteService remote;
        remote.searchServer();
        QTRY_VERIFY_WITH_TIMEOUT(remote.user_count() > 0, 30000);
        QVERIFY(!remote.isCloud());
    }

    ModalDriver driver;
    driver.press("bt_yes");
    ProgressWatch progress;
    QCOMPARE(runMaintenance(arguments), 0);
    QCOMPARE(driver.seen().size(), 1);
    QCOMPARE(driver.seen().first().text, QString("Do you want backup data before uninstall?"));
    QCOMPARE(progress.shown, 1);
    QCOMPARE(progress.maximum, maximum);
    QStringList values;
    for (int value : qAsConst(progress.values))
        values << QString::number(value);
    QVERIFY2(progress.values.contains(100) && progress.values.contains(maximum), qPrintable(values.join(' ')));

    const QStringList archives = QDir(m_server->home()).entryList({"*.bko*"}, QDir::Files);
    QCOMPARE(archives.size(), 1);
    QVERIFY(QRegularExpression("^Brisko-\\d{14}\\.bko$").match(archives.first()).hasMatch());
    const QString archive = m_server->home() + "/" + archives.first();
    const auto listing = ChildProcess::run(ProgramNames::resolve("7z.exe"), {"l", "-slt", archive});
    QVERIFY2(listing.ok(), listing.output.constData());
    QVERIFY(listing.output.contains("Path = brisko.backup\n"));
    for (const char *entry : {"Path = files\n", "Path = files/menu/dish.txt\n"})
        QVERIFY2(listing.output.contains(entry) == shopFiles, entry);
    QVERIFY(QFile::remove(archive));

    // Then the server is removed.
    ServiceManager manager;
    for (const ServiceManager::Config &config : qAsConst(m_services))
        QVERIFY2(!manager.exists(config.name), qPrintable(config.name));
    QCOMPARE(QInstallService().serviceStatus(), 0);
}

QTEST_MAIN(tst_ConsoleMaintenance)
#include "tst_consolemaintenance.moc"
