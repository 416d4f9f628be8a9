/*
 * Runs the installer's service object against a throw-away install folder and checks what it
 * leaves behind: service definitions, registry values, running processes, files and log lines. A
 * test builds a fixture first, puts the files or settings it needs in place, and only then creates
 * the object under test. Results are read back through separate helper objects rather than from
 * the object itself, apart from its return values and signals. Log text is shared by the whole
 * program in one list, which is emptied before a test row and sometimes again within a test to
 * isolate a single call.
 */
#include "hostiletree.h"
#include "nativefiles.h"
#include "qinstallservice.h"
#include "registryvalues.h"
#include "servicemanager.h"
#include "silentdatabase.h"
#include "tempinstall.h"
#include "testhost.h"
#include "toolstubs.h"

#include <QtTest>


namespace {

// Messages since the last clear, in order of arrival. Tests look for whole lines in it, so a
// changed wording in the logging code, even a spelling, fails them.
QStringList g_log;
QtMessageHandler g_previous = nullptr;

// Records the message and then passes it on, so installing this handler does not silence the one
// that was there before. Severity is not recorded, only the text.
void captureLog(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    g_log << message;
    if (g_previous)
        g_previous(type, context, message);
}

// A temporary install with a service folder of its own; services left behind are stopped.
struct Fixture
{
    // The constructor body can use this member because members are built first. On destruction the
    // body runs before the folder object goes, so services are stopped while their files still
    // exist.
    TempInstall install;
    Fixture() { qputenv("BRISKO_SERVICE_DIR", QFile::encodeName(install.path(QStringLiteral("services")))); }
    ~Fixture()
    {
        // Clean-up has to happen while BRISKO_SERVICE_DIR still points into this install, as a
        // manager made after the variable is removed would no longer be directed there.
        ServiceManager manager;
        for (const char *name : {"Tomcat6", "Tomcat7", "PostgreSQL", "KVSentinel"}) {
            ServiceManager::Status status;
            const QString service = QLatin1String(name);
            // A failed query covers names that this test did not register; these are passed over,
            // as are services already stopped.
            if (manager.query(service, &status) && status.currentState != ServiceManager::Stopped) {
                manager.stop(service);
                // The state is polled for up to 20 seconds after the stop request, so that the
                // folder is not removed under a service that is still shutting down.
                QTRY_VERIFY_WITH_TIMEOUT(manager.query(service, &status) && status.currentState == ServiceManager::Stopped, 20000);
            }
        }
        qunsetenv("BRISKO_SERVICE_DIR");
    }
    // Makes the stub appear as the named program inside the install. Missing parent folders are
    // created first, since a link cannot be made in a folder that does not exist; an existing
    // entry of that name makes it return false.
    bool linkService(const QString &relative) const
    {
        QDir().mkpath(QFileInfo(install.path(relative)).absolutePath());
        return QFile::link(QStringLiteral(SERVICESTUB), install.path(relative));
    }
    // A copy, so that the process carries the name (a link's process is named after its target).
    bool copyService(const QString &relative) const
    {
        QDir().mkpath(QFileInfo(install.path(relative)).absolutePath());
        return QFile::copy(QStringLiteral(SERVICESTUB), install.path(relative));
    }
};

} // namespace

// QtTest runs the private slots in declaration order and calls init() before each data row. A slot
// ending in _data supplies the rows for the slot of the same name. Tests build their own fixture,
// so they do not depend on what an earlier one installed.
class tst_QInstallService : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init() { g_log.clear(); }

    void tomcatNames_data();
    void tomcatNames();

    void tomcatParameters();
    void timeZoneRule_data();
    void timeZoneRule();
    void jvmChoice_data();
    void jvmChoice();
    void tomcatParametersAreReplacedWhole();
    void cleanServiceLeavesOtherServices();

    void registration();
    void startAndStopOnlyFromTheRightState();
    void serviceStatus();
    void unknownServicesAreNotCreated();

    void downloadComplete_data();
    void downloadComplete();
    void updateRefusesArchiveNamesOutsideItsFolder_data();
    void updateRefusesArchiveNamesOutsideItsFolder();
    void progressReachesAllThreeSignals();
    void deletePreviousInstall_data();
    void deletePreviousInstall();
    void installEndsWhenAToolDoesNot_data();
    void installEndsWhenAToolDoesNot();
};

// Keeps the handler already in place so captureLog can forward to it. This runs once; a second
// call would make captureLog its own predecessor and recurse without end.
void tst_QInstallService::initTestCase()
{
    g_previous = qInstallMessageHandler(captureLog);
}

// "killed" is the process name that stopTomcat() must end. With one program it is that program,
// but with both present it is tomcat7 although the service is Tomcat6. An empty "binary" means
// that the path reported is the bare install root.
void tst_QInstallService::tomcatNames_data()
{
    QTest::addColumn<QStringList>("programs");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("binary");
    QTest::addColumn<QString>("killed");

    QTest::newRow("none: Tomcat6 naming the root") << QStringList() << "Tomcat6" << "" << "tomcat6";
    QTest::newRow("tomcat6") << QStringList{"tomcat6"} << "Tomcat6" << "/tomcat/bin/tomcat6.exe" << "tomcat6";
    QTest::newRow("tomcat7") << QStringList{"tomcat7"} << "Tomcat7" << "/tomcat/bin/tomcat7.exe" << "tomcat7";
    QTest::newRow("both: tomcat6 runs, tomcat7 is killed")
        << QStringList{"tomcat6", "tomcat7"} << "Tomcat6" << "/tomcat/bin/tomcat6.exe" << "tomcat7";
}

void tst_QInstallService::tomcatNames()
{
    QFETCH(QStringList, programs);
    QFETCH(QString, name);
    QFETCH(QString, binary);
    QFETCH(QString, killed);

    Fixture f;
    // The programs are linked before the service object exists, so the choice between the names
    // sees them no matter when it is made.
    for (const QString &program : programs)
        QVERIFY(f.linkService(QStringLiteral("tomcat/bin/") + program));
    QInstallService service;
    QCOMPARE(service.tomcatServiceName(), name);
    QCOMPARE(service.tomcatBinaryPath(), f.install.root() + binary);
    QCOMPARE(service.installPath(), f.install.root());
    QCOMPARE(service.databasePath(), f.install.root() + QStringLiteral("/pgsql/data"));

    // Registration names the program that runs here, with the service name.
    service.installTomcat();
    QVERIFY(service.registered);
    // chopped(4) drops ".exe": "/tomcat/bin/tomcat7.exe" becomes "/tomcat/bin/tomcat7", so the
    // expected command line is the quoted path followed by //RS//Tomcat7. With no program the
    // quoted part is the root alone.
    const QString program = binary.isEmpty() ? f.install.root()
                                             : f.install.root() + binary.chopped(4);
    QCOMPARE(ServiceManager().config(name).commandLine,
             QStringLiteral("\"%1\" //RS//%2").arg(program, name));

    // stopTomcat() ends a process of that name that outlived its service.
    QProcess stray;
    // The process is started from stray/, not from tomcat/bin, so it can only be found by its name
    // and not by its path.
    const QString strayProgram = f.install.path(QStringLiteral("stray/") + killed);
    QVERIFY(f.copyService(QStringLiteral("stray/") + killed));
    stray.start(strayProgram, QStringList());
    QVERIFY(stray.waitForStarted());
    service.stopTomcat();
    // The service waits may run the event loop, which can already have seen the end.
    QVERIFY(stray.state() == QProcess::NotRunning || stray.waitForFinished(5000));
    // CrashExit means that the process was ended from outside. Had it finished by itself, the
    // status would be NormalExit and the test would prove nothing about stopTomcat().
    QCOMPARE(stray.exitStatus(), QProcess::CrashExit);
}

// Compares the complete set of values written for Tomcat7. The language is set to zh, which puts
// the time zone option at the head of the Java options.
void tst_QInstallService::tomcatParameters()
{
    Fixture f;
    QVERIFY(f.linkService(QStringLiteral("tomcat/bin/tomcat7")));
    f.install.writeVersion(QStringLiteral("zh"));
    QInstallService service;
    service.configTomcat();

    const QString r = f.install.root();
    const QString key = QStringLiteral("Tomcat7/Parameters/");
    // The C++ types matter as much as the values: 512u stands for an unsigned number, QStringList
    // for a multi-string and plain text for a string.
    const QList<QPair<QString, QVariant>> expected = {
        {"Java/Classpath", r + "/tomcat/bin/bootstrap.jar;" + r + "/tomcat/bin/tomcat-juli.jar"},
        {"Java/Jvm", r + "/jdk/jre/bin/server/jvm.dll"},
        {"Java/JvmMs", 512u},
        {"Java/JvmMx", 800u},
        {"Java/Options", QStringList{"-Duser.timezone=Asia/Shanghai", "-Dcatalina.base=" + r + "/tomcat",
                                     "-Dcatalina.home=" + r + "/tomcat", "-Djava.endorsed.dirs=" + r + "/tomcat/endorsed",
                                     "-Djava.io.tmpdir=" + r + "/tomcat/temp", "-Djava.awt.headless=true",
                                     "-XX:MaxPermSize=256m"}},
        {"Log/Path", r + "/tomcat/logs"},
        {"Log/StdError", "auto"},
        {"Log/StdOutput", "auto"},
        {"Start/Class", "org.apache.catalina.startup.Bootstrap"},
        {"Start/Mode", "jvm"},
        {"Start/Params", QStringList{"start"}},
        {"Stop/Class", "org.apache.catalina.startup.Bootstrap"},
        {"Stop/Mode", "jvm"},
        {"Stop/Params", QStringList{"stop"}},
    };
    RegistryValues registry;
    for (const auto &value : expected) {
        const QVariant stored = registry.value(key + value.first);
        // Types are compared first because QVariant equality may convert between types, and a
        // number stored as text could then pass as equal.
        QCOMPARE(stored.userType(), value.second.userType());
        QCOMPARE(stored, value.second);
    }
    // Five names are expected under Java: Classpath, Jvm, JvmMs, JvmMx and Options. The count
    // catches an additional value, which the loop over expected entries would not notice.
    QCOMPARE(registry.childKeys(key + QStringLiteral("Java")).size(), 5);
}

// The time zone option depends on the whole language text without regard to case: "zh" and "ZH"
// give it, "zh_CN" does not. A missing version file counts like zh.
void tst_QInstallService::timeZoneRule_data()
{
    QTest::addColumn<QString>("language"); // empty: no version file
    QTest::addColumn<bool>("timeZone");
    QTest::newRow("zh") << "zh" << true;
    QTest::newRow("ZH") << "ZH" << true;
    QTest::newRow("zh_CN") << "zh_CN" << false;
    QTest::newRow("en") << "en" << false;
    QTest::newRow("no version file") << "" << true;
}

void tst_QInstallService::timeZoneRule()
{
    QFETCH(QString, language);
    QFETCH(bool, timeZone);
    Fixture f;
    // The temporary install comes with a version file, so the row without one has to remove it;
    // the check on remove() confirms that it was there.
    if (language.isEmpty())
        QVERIFY(QFile::remove(f.install.path(QStringLiteral("version"))));
    else
        f.install.writeVersion(language);
    QInstallService service;
    service.configTomcat();
    // No Tomcat program is linked here, so the values are stored under the fallback name Tomcat6.
    const QStringList options = RegistryValues().value(QStringLiteral("Tomcat6/Parameters/Java/Options")).toStringList();
    // The option adds one entry to the six fixed ones. The next check also requires it to be
    // first, so an option appended at the end would fail.
    QCOMPARE(options.size(), timeZone ? 7 : 6);
    QCOMPARE(options.first() == QLatin1String("-Duser.timezone=Asia/Shanghai"), timeZone);
}

// The client library under jre wins over the server library under jdk when both exist. With
// neither present the jdk path is still returned, so a result does not imply that the file exists.
void tst_QInstallService::jvmChoice_data()
{
    QTest::addColumn<QStringList>("present");
    QTest::addColumn<QString>("jvm");
    QTest::newRow("nothing installed") << QStringList() << "/jdk/jre/bin/server/jvm.dll";
    QTest::newRow("jdk only") << QStringList{"jdk/jre/bin/server/jvm.dll"} << "/jdk/jre/bin/server/jvm.dll";
    QTest::newRow("both: the client library")
        << QStringList{"jdk/jre/bin/server/jvm.dll", "jre/bin/client/jvm.dll"} << "/jre/bin/client/jvm.dll";
}

void tst_QInstallService::jvmChoice()
{
    QFETCH(QStringList, present);
    QFETCH(QString, jvm);
    Fixture f;
    for (const QString &file : present)
        QVERIFY(f.install.writeFile(file, "x"));
    QInstallService service;
    QCOMPARE(service.jvm(), f.install.root() + jvm);
}

// Rewriting the parameters must replace a list as a whole, leave values it does not own alone, and
// give the same file when repeated.
void tst_QInstallService::tomcatParametersAreReplacedWhole()
{
    Fixture f;
    {
        // Twelve old entries are more than the six new ones. If the new list were written over the
        // old one entry by entry, six copies of -Dold=1 would remain and both option checks would
        // fail.
        RegistryValues registry;
        registry.setMultiString(QStringLiteral("Tomcat6/Parameters/Java/Options"),
                                QVector<QString>(12, QStringLiteral("-Dold=1")).toList());
        registry.setString(QStringLiteral("Tomcat6/Parameters/Java/Extra"), QStringLiteral("kept"));
        QVERIFY(registry.sync());
    }
    QInstallService service;
    service.configTomcat();
    RegistryValues first;
    const QStringList options = first.value(QStringLiteral("Tomcat6/Parameters/Java/Options")).toStringList();
    QCOMPARE(options.size(), 6); // version file says en_US
    QVERIFY(!options.contains(QStringLiteral("-Dold=1")));
    QCOMPARE(first.value(QStringLiteral("Tomcat6/Parameters/Java/Extra")).toString(), QStringLiteral("kept"));

    // The stored file is compared byte for byte around a second configTomcat(), which also catches
    // reordered or duplicated entries that a comparison of single values would miss.
    QFile file(RegistryValues::filePath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray once = file.readAll();
    file.close();
    service.configTomcat();
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), once);
}

// Removal has to stop at the exact service name. Tomcat9 is a different service, and Tomcat7x
// begins with the same letters, so deleting by text prefix would take it too.
void tst_QInstallService::cleanServiceLeavesOtherServices()
{
    Fixture f;
    QVERIFY(f.linkService(QStringLiteral("tomcat/bin/tomcat7")));
    {
        RegistryValues registry;
        registry.setString(QStringLiteral("Tomcat9/Parameters/Java/Jvm"), QStringLiteral("other"));
        registry.setString(QStringLiteral("Tomcat7x/Parameters/Log/Path"), QStringLiteral("similar name"));
        QVERIFY(registry.sync());
    }
    QInstallService service;
    service.configTomcat();
    // Confirms that there is something to delete; otherwise the absence checked after
    // cleanService() would hold even if that call did nothing.
    QVERIFY(RegistryValues().value(QStringLiteral("Tomcat7/Parameters/Java/Jvm")).isValid());
    service.cleanService();
    RegistryValues registry;
    QVERIFY(registry.childKeys(QStringLiteral("Tomcat7")).isEmpty());
    QVERIFY(!registry.value(QStringLiteral("Tomcat7/Parameters/Java/Jvm")).isValid());
    QCOMPARE(registry.value(QStringLiteral("Tomcat9/Parameters/Java/Jvm")).toString(), QStringLiteral("other"));
    QCOMPARE(registry.value(QStringLiteral("Tomcat7x/Parameters/Log/Path")).toString(), QStringLiteral("similar name"));
}

// Covers both paths of registration: a new service is created, while an existing one is stopped if
// possible and then has its definition changed. A failed stop must not keep the change from
// happening.
void tst_QInstallService::registration()
{
    Fixture f;
    QInstallService service;
    service.installSentinel();
    QVERIFY(service.registered);
    QVERIFY(g_log.contains(QStringLiteral("Service: KVSentinel created")));
    ServiceManager::Config config = ServiceManager().config(QStringLiteral("KVSentinel"));
    QCOMPARE(config.displayName, QStringLiteral("Brisko Sentinel"));
    QCOMPARE(config.description, QStringLiteral("Brisko Sentinel"));
    QCOMPARE(config.group, QStringLiteral("Brisko"));
    QVERIFY(config.dependencies.isEmpty());
    QCOMPARE(config.commandLine, QStringLiteral("\"%1/Sentinel\"").arg(f.install.bin()));
    QCOMPARE(config.startType, 2);

    service.installPostgresql();
    config = ServiceManager().config(QStringLiteral("PostgreSQL"));
    QCOMPARE(config.displayName, QStringLiteral("Brisko Database Server (PostgreSQL)"));
    QCOMPARE(config.dependencies, QStringList{QStringLiteral("RPCSS")});
    // One argument fills both places, because arg() replaces every occurrence of the same marker.
    // Program and data folder are quoted separately, so a root containing spaces still splits
    // correctly.
    QCOMPARE(config.commandLine, QStringLiteral("\"%1/pgsql/bin/postgres\" -D \"%1/pgsql/data\" -i").arg(f.install.root()));

    // Over an existing, stopped service: the stop fails (not active), the definition is replaced.
    g_log.clear();
    // A fresh object is used so that "registered" reflects this second registration and not the
    // success of the first.
    QInstallService again;
    again.installSentinel();
    QVERIFY(again.registered);
    QVERIFY(g_log.contains(QStringLiteral("Overrite service: KVSentinel")));
    QVERIFY(g_log.contains(QStringLiteral("Service stop error: 1062")));
    QVERIFY(g_log.contains(QStringLiteral("Change Service Config: KVSentinel SUCCESS")));
    QVERIFY(!g_log.contains(QStringLiteral("Service: KVSentinel created")));
}

// Start acts on a stopped service and stop on a running one. The process id is followed through
// the test to tell a service left alone from one that was restarted.
void tst_QInstallService::startAndStopOnlyFromTheRightState()
{
    Fixture f;
    QVERIFY(f.linkService(QStringLiteral("bin/Sentinel")));
    QInstallService service;
    service.installSentinel();
    ServiceManager::Status status;

    service.stopSentinel(); // stopped: nothing to do, nothing logged
    g_log.clear();
    service.startSentinel();
    QVERIFY(ServiceManager().query(QStringLiteral("KVSentinel"), &status));
    QCOMPARE(status.currentState, int(ServiceManager::Running));
    // Kept for two later checks: the second start must leave this same process in place, and after
    // the stop it must no longer be running.
    const qint64 pid = status.pid;
    QVERIFY(g_log.contains(QStringLiteral("Service start pending")));

    g_log.clear();
    service.startSentinel(); // running: no second start
    QVERIFY(g_log.isEmpty());
    QVERIFY(ServiceManager().query(QStringLiteral("KVSentinel"), &status));
    QCOMPARE(status.pid, pid);

    service.stopSentinel();
    QVERIFY(ServiceManager().query(QStringLiteral("KVSentinel"), &status));
    QCOMPARE(status.currentState, int(ServiceManager::Stopped));
    QVERIFY(g_log.contains(QStringLiteral("stopService CurrentState: 1")));
    QVERIFY(!TestHost::isRunning(pid)); // a zombie left to an init that does not reap counts as ended
}

// Follows the status number through a full cycle: 0 while not registered, 1 when registered but
// stopped, 4 while running, and 1 again after the stop. Registration alone therefore does not
// start the service.
void tst_QInstallService::serviceStatus()
{
    Fixture f;
    QInstallService service;
    QCOMPARE(service.serviceStatus(), 0); // not installed
    QVERIFY(f.linkService(QStringLiteral("tomcat/bin/tomcat7")));
    service.installTomcat();
    QCOMPARE(service.serviceStatus(), 1);
    service.startTomcat();
    QCOMPARE(service.serviceStatus(), 4);
    service.stopTomcat();
    QCOMPARE(service.serviceStatus(), 1);
}

// Starting or stopping a service that is not registered logs error 1060, the Windows code for a
// service that does not exist, and must not register it as a side effect.
void tst_QInstallService::unknownServicesAreNotCreated()
{
    Fixture f;
    QInstallService service;
    service.startPostgreSQL();
    service.stopSentinel();
    QVERIFY(g_log.contains(QStringLiteral("OpenService PostgreSQL Error: 1060")));
    QVERIFY(g_log.contains(QStringLiteral("OpenService KVSentinel Error: 1060")));
    ServiceManager manager;
    QVERIFY(!manager.exists(QStringLiteral("PostgreSQL")));
    QVERIFY(!manager.exists(QStringLiteral("KVSentinel")));
    // Called twice to show that uninstalling is repeatable and needs no earlier installation.
    service.uninstallServer(); // nothing installed: only logs
    service.uninstallServer();
    QVERIFY(!manager.exists(QStringLiteral("Tomcat6")));
}

// The digest must match exactly in lower case; the same digest in upper case is refused. The
// missing file is paired with the digest of empty input, so code that hashed nothing after a
// failed open would wrongly report a match.
void tst_QInstallService::downloadComplete_data()
{
    QTest::addColumn<QByteArray>("content"); // "-" : no file
    QTest::addColumn<QString>("md5");
    QTest::addColumn<bool>("match");
    const QByteArray big(10000, 'b'); // more than one chunk
    const QString bigMd5 = QCryptographicHash::hash(big, QCryptographicHash::Md5).toHex();
    QTest::newRow("lower case") << big << bigMd5 << true;
    QTest::newRow("upper case") << big << bigMd5.toUpper() << false;
    QTest::newRow("other digest") << big << QString(32, QLatin1Char('0')) << false;
    QTest::newRow("empty file") << QByteArray() << "d41d8cd98f00b204e9800998ecf8427e" << true;
    QTest::newRow("missing file") << QByteArray("-") << "d41d8cd98f00b204e9800998ecf8427e" << false;
}

void tst_QInstallService::downloadComplete()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, md5);
    QFETCH(bool, match);
    Fixture f;
    const QString file = f.install.path(QStringLiteral("download.7z"));
    // The "-" row writes no file, which keeps a missing file distinct from the empty one, whose
    // content is an empty byte array.
    if (content != "-")
        QVERIFY(f.install.writeFile(QStringLiteral("download.7z"), content));
    QInstallService service;
    QCOMPARE(service.DownloadComplete(file, md5), match);
}

// The archive name comes from the downloaded description and must be a plain file name. The rows
// try to leave the folder by a parent step, by an absolute path and by a backslash, which is a
// separator on Windows.
void tst_QInstallService::updateRefusesArchiveNamesOutsideItsFolder_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("parent folder") << "../data/brisko.server.7z";
    QTest::newRow("absolute path") << "/etc/passwd";
    QTest::newRow("backslash") << "..\\x.7z";
}

void tst_QInstallService::updateRefusesArchiveNamesOutsideItsFolder()
{
    QFETCH(QString, name);
    Fixture f;
    // A recording stub takes the place of the unpacker, so an attempt to unpack would show up in
    // the record. The test can then demand that unpacking was not even tried, not merely that it
    // failed.
    QVERIFY(ToolStubs::install(f.install.bin() + QStringLiteral("/7z")));
    ToolStubs stubs(f.install.path(QStringLiteral("record")));
    {
        // QSettings writes its values out at the latest when it is destroyed, so the inner block
        // ends before install() reads the description.
        QDir().mkpath(f.install.path(QStringLiteral("tmp/.briskohq")));
        QSettings description(f.install.path(QStringLiteral("tmp/.briskohq/brisko.conf")), QSettings::IniFormat);
        description.setValue(QStringLiteral("update.server/name"), name);
        description.setValue(QStringLiteral("update.server/version"), QStringLiteral("9.9"));
    }
    QInstallService service;
    QSignalSpy messages(&service, &QInstallService::message);
    service.install(QInstallService::ServerUpdate);
    QVERIFY(!stubs.programs().contains(QStringLiteral("7z")));
    QCOMPARE(messages.last().first().toString(), QStringLiteral("Install failed, see the log."));
    // A null value means that the key is absent: a refused update must not leave 9.9 behind as the
    // installed version.
    QVERIFY(QSettings(f.install.path(QStringLiteral("version")), QSettings::IniFormat).value(QStringLiteral("server/version")).isNull());
}

// Emitting the form with number and text must also reach listeners of the number-only form and of
// message(). The percent count of one guards against the forwarding happening twice.
void tst_QInstallService::progressReachesAllThreeSignals()
{
    Fixture f;
    QInstallService service;
    // progress is overloaded, so the int form has to be picked explicitly; the bare member address
    // would be ambiguous.
    QSignalSpy percents(&service, QOverload<int>::of(&QInstallService::progress));
    QSignalSpy texts(&service, &QInstallService::message);
    emit service.progress(42, QStringLiteral("Half way."));
    QCOMPARE(percents.size(), 1);
    QCOMPARE(percents.first().first().toInt(), 42);
    QCOMPARE(texts.first().first().toString(), QStringLiteral("Half way."));
}

// Source replaces the pgsql folder itself with the hostile entry, while Inside plants one within
// pgsql/data and another within data/.
void tst_QInstallService::deletePreviousInstall_data()
{
    HostileTree::addRows({HostileTree::Place::Source, HostileTree::Place::Inside});
}

// The install's clean-up deletes the previous server folders and what data/ holds but the
// package, by their names' bytes; hidden entries stay with the folders that hold them. A link
// met (pgsql itself, or inside it or data/) goes as itself, and nothing behind it changes.
void tst_QInstallService::deletePreviousInstall()
{
    QFETCH(HostileTree::Case, hostile);
    Fixture f;
    HostileTree::Decoy decoy;
    const QByteArray root = QFile::encodeName(f.install.root());
    for (const char *file : {"pgsql/bin/psql", "pgsql/data/PG_VERSION", "pgsql/.keep/kept", "tomcat/bin/tomcat7",
                             "data/files/logo.png", "data/brisko.server.7z", "data/.hidden/kept", "jre/lib/rt.jar"})
        QVERIFY(f.install.writeFile(QLatin1String(file), "x"));
    // The byte e9 followed by a dot is not valid UTF-8. The file is written through its raw name
    // because a conversion to QString and back could change it, and the deletion has to find it
    // all the same.
    QVERIFY(writeNativeFile(root + "/data/caf\xe9.txt", "latin-1"));
    if (hostile.place == HostileTree::Place::Source) {
        QVERIFY(HostileTree::replace(hostile.kind, root + "/pgsql", decoy));
    } else {
        QVERIFY(HostileTree::plant(hostile.kind, root + "/pgsql/data/x", decoy));
        QVERIFY(HostileTree::plant(hostile.kind, root + "/data/x", decoy));
    }

    QInstallService().deletePreviousInstall();

    QVERIFY2(decoy.changes().isEmpty(), qPrintable(decoy.changes()));
    QCOMPARE(HostileTree::contentOf(root + "/data"), (QStringList{".hidden/kept=x", "brisko.server.7z=x"}));
    for (const char *gone : {"jre", "tomcat"})
        QVERIFY(::access(QByteArray(root + '/' + gone).constData(), F_OK) != 0);
    // The row with the name that is not UTF-8 is left out because pgsql still behaves as an
    // ordinary folder there: its hidden entry stays. In the other Source rows nothing may be left
    // at pgsql.
    const bool replaced = hostile.place == HostileTree::Place::Source && hostile.kind != HostileTree::Kind::NotUtf8Name;
    // The server's pgsql folder, or what replaced it, is gone but for its hidden entries.
    QCOMPARE(HostileTree::contentOf(root + "/pgsql"), replaced ? QStringList() : QStringList{".keep/kept=x"});
    // The original files are expected complete under pgsql.real, including the visible ones that
    // would be deleted from a real pgsql folder. This shows that the deletion did not pass through
    // the replacement.
    if (replaced)
        QCOMPARE(HostileTree::contentOf(root + "/pgsql.real"), (QStringList{".keep/kept=x", "bin/psql=x", "data/PG_VERSION=x"}));
}

// The rows follow the install's stages, from unpacking through the package script to the database.
// The last differs in kind: the client program works, but the server it talks to stays silent.
void tst_QInstallService::installEndsWhenAToolDoesNot_data()
{
    QTest::addColumn<QString>("stuck");
    QTest::newRow("unpacking never ends") << "7z";
    QTest::newRow("package script never ends") << "pre_install.cmd";
    QTest::newRow("database script never ends") << "psql";
    QTest::newRow("database never answers") << "database";
}

// A tool of the install that never ends, or a database that takes the connection and never
// answers: the install ends (at the tool's deadline or the connect time-out), says it failed,
// and records no version.
void tst_QInstallService::installEndsWhenAToolDoesNot()
{
    QFETCH(QString, stuck);
    Fixture f;
    ToolStubs stubs(f.install.path(QStringLiteral("record")));
    // The execute permission is set separately since writing the content alone does not give it,
    // and a script without it would fail to start instead of hanging.
    const auto executable = [&f](const QString &relative, const QByteArray &content) {
        return f.install.writeFile(relative, content)
               && QFile::setPermissions(f.install.path(relative), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    };
    // exec turns the shell into the sleep process itself, so ending the started process ends the
    // wait too and leaves no child behind.
    const QByteArray never = "#!/bin/sh\nexec sleep 100000\n";
    // These two cases use the 7z stub, so the package can be a file with dummy content. The
    // database cases need a genuine archive, because the script and client inside it must really
    // be unpacked.
    if (stuck == QLatin1String("7z") || stuck == QLatin1String("pre_install.cmd")) {
        QVERIFY(f.install.writeFile(QStringLiteral("data/brisko.server.7z"), "package"));
        QVERIFY(ToolStubs::install(f.install.bin() + QStringLiteral("/7z")));
        if (stuck == QLatin1String("7z"))
            ToolStubs::setMode(QStringLiteral("7z"), "hang");
        else
            QVERIFY(executable(QStringLiteral("pre_install.cmd"), never));
    } else {
        // A package whose database script runs against the server.
        const QByteArray psql = stuck == QLatin1String("psql")
                                    ? never
                                    : "#!/bin/sh\nexec '" + QFile::encodeName(SilentDatabase::clientPrograms()) + "/psql' \"$@\"\n";
        QVERIFY(executable(QStringLiteral("package/pgsql/bin/psql"), psql));
        QVERIFY(f.install.writeFile(QStringLiteral("package/pgsql/kvsoft.sql"), "select 1;\n"));
        // Packing runs from within the package folder, so names in the archive start at pgsql/ and
        // not with the path of the temporary folder.
        QProcess pack;
        pack.setWorkingDirectory(f.install.path(QStringLiteral("package")));
        pack.start(QStringLiteral("7z"), {QStringLiteral("a"), f.install.path(QStringLiteral("data/brisko.server.7z")),
                                          QStringLiteral("pgsql")});
        QVERIFY(pack.waitForFinished(30000) && pack.exitCode() == 0);
    }
    {
        QDir().mkpath(f.install.path(QStringLiteral("tmp/.briskohq")));
        QSettings description(f.install.path(QStringLiteral("tmp/.briskohq/brisko.conf")), QSettings::IniFormat);
        description.setValue(QStringLiteral("server/version"), QStringLiteral("9.9"));
    }
    SilentDatabase silent;
    QVERIFY(silent.port() > 0);
    // The real client gives up by its connect time-out, long before its deadline.
    const bool realClient = stuck == QLatin1String("database");
    // The stuck tools get 2000 ms, which is also the "2 s" expected in the log. The real client
    // gets 60000 ms, so its own 2-second connect time-out comes first and the test sees it exit by
    // itself.
    qputenv("BRISKO_TOOL_TIMEOUT_MS", realClient ? "60000" : "2000");
    qputenv("BRISKO_SHORT_TOOL_TIMEOUT_MS", "1000");
    qputenv("BRISKO_DB_CONNECT_TIMEOUT_S", "2");

    QInstallService service;
    QSignalSpy percents(&service, QOverload<int>::of(&QInstallService::progress));
    QSignalSpy messages(&service, &QInstallService::message);
    service.install(QInstallService::ServerInstall);
    // The stub's mode is cleared before the checks, because a failing QCOMPARE returns from the
    // test and would skip a reset placed after it.
    ToolStubs::setMode(QStringLiteral("7z"), QByteArray());

    // Progress ends at 100 even when the install fails, so it marks the end and not success; only
    // the last message tells the two apart.
    QCOMPARE(percents.last().first().toInt(), 100);
    QCOMPARE(messages.last().first().toString(), QStringLiteral("Install failed, see the log."));
    QVERIFY(QSettings(f.install.path(QStringLiteral("version")), QSettings::IniFormat).value(QStringLiteral("server/version")).isNull());
    // The stuck tool was ended at its deadline; the database client gave up by itself.
    if (realClient)
        QCOMPARE(g_log.filter(QRegularExpression(QStringLiteral("^\\[PROCESS\\] psql ended: started=1 exit=2 "))).size(), 1);
    else
        QVERIFY2(g_log.contains(stuck + QStringLiteral(" did not end within 2 s: ended")), qPrintable(g_log.join('\n')));
}

// The guiless main creates a core application, so the tests run without a display. The moc file is
// included after it because the class with Q_OBJECT is defined in this source file, not in a
// header.
QTEST_GUILESS_MAIN(tst_QInstallService)
#include "tst_qinstallservice.moc"
