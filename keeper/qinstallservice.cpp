/*
 * Takes the server from a packed archive to running services (the database, Tomcat and the
 * Sentinel), and also starts, stops and unregisters them through ServiceManager. A fresh install
 * and an update each stop services and unpack an archive, then share setUpServer, which registers
 * and starts the services, runs the package and SQL scripts and records the version. A failing
 * step does not end the sequence: failStep keeps the first failure, and the closing progress text
 * and the version file depend on it. The member registered carries the outcome of a registration
 * from installService to setUpServer, so it has to be read before the next registration overwrites
 * it. The output of the tools reaches the log through ReadStdOut.
 */
#include "qinstallservice.h"

#include "briskopaths.h"
#include "packagetools.h"
#include "processlist.h"
#include "programnames.h"
#include "registryvalues.h"
#include "servicemanager.h"
#include "treewalker.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaMethod>
#include <QIODevice>
#include <QSettings>
#include <QThread>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

using namespace Keeper;

namespace {

// Used for the registration, for each later lookup, and as the dependency named in Tomcat's
// registration. If it changes, a database service registered under the old name is no longer found
// by the stop and delete calls.
const QString PostgreSqlName = QStringLiteral("PostgreSQL");
const QString SentinelName = QStringLiteral("KVSentinel");
const QString ServiceGroup = QStringLiteral("Brisko");

QString native(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

QString quoted(const QString &text)
{
    return QLatin1Char('"') + text + QLatin1Char('"');
}

// "<folder>/tomcat7.exe" names the program "<folder>/tomcat7" here; other paths stay.
QString linuxProgramPath(const QString &windowsPath)
{
    if (!windowsPath.endsWith(QLatin1String(".exe"), Qt::CaseInsensitive))
        return windowsPath;
    // The folder is split off at the last forward slash, so callers build their paths with "/".
    const QFileInfo info(windowsPath);
    return info.path() + QLatin1Char('/') + ProgramNames::linuxName(info.fileName());
}

// The command lines of the three services: the form the Windows service manager was given,
// and the one our service manager runs (no runservice wrapper: postgres itself, as the
// database account).
struct ServiceCommandLine
{
    QString windowsLine;
    QString linuxLine;
};

// Only the folder of pgCtl matters for the Linux line: "/srv/pgsql/bin/pg_ctl.exe" with the data
// path "/srv/pgsql/data" gives "/srv/pgsql/bin/postgres" -D "/srv/pgsql/data" -i, with both paths
// in quotes so that a space in a folder name does not split them.
ServiceCommandLine databaseCommandLine(const QString &pgCtl, const QString &dataPath)
{
    const QString postgres = QFileInfo(pgCtl).path() + QStringLiteral("/postgres");
    // The texts go into one arg() call, which fills all places at once; with chained calls a "%2"
    // inside a folder name would be taken for a place to fill.
    return {QStringLiteral("\"%1\" runservice -N \"%2\" -D \"%3\"  -o \"-i\"").arg(pgCtl, PostgreSqlName, dataPath),
            QStringLiteral("%1 -D %2 -i").arg(quoted(native(postgres)), quoted(native(dataPath)))};
}

// The service name ends up inside the command line (//RS//Tomcat7, for example), so it must be the
// same name the service is registered under.
ServiceCommandLine tomcatCommandLine(const QString &binary, const QString &serviceName)
{
    return {QStringLiteral("\"%1\" //RS//%2").arg(binary, serviceName),
            QStringLiteral("%1 //RS//%2").arg(quoted(native(linuxProgramPath(binary))), serviceName)};
}

ServiceCommandLine sentinelCommandLine(const QString &appDir)
{
    return {QStringLiteral("\"%1/Sentinel.exe\"").arg(appDir),
            quoted(native(linuxProgramPath(appDir + QStringLiteral("/Sentinel.exe"))))};
}

// A program of the package, named as on Windows, exists here under its Linux name.
bool packageProgramExists(const QString &windowsPath)
{
    return QFileInfo::exists(linuxProgramPath(windowsPath));
}

// The update folder <temp>/.briskohq: made private when missing; refused when another user
// owns it, since anyone may create it in a shared temporary folder.
QString updateFolder()
{
    const QString path = BriskoPaths::temp() + QStringLiteral("/.briskohq");
    const QByteArray encoded = QFile::encodeName(path);
    // An existing entry is no error here; whether it can be used is decided by the check that
    // follows.
    if (::mkdir(encoded.constData(), 0700) != 0 && errno != EEXIST)
        return QString();
    struct stat st;
    // lstat looks at the entry itself, so a link fails the folder test even when it leads to a
    // folder of ours.
    if (::lstat(encoded.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
        qWarning().noquote() << "Update folder not used, it is not ours: " + path;
        // An empty path stands for "refused"; callers test for it before they build a file name
        // from the result.
        return QString();
    }
    return path;
}

// The install's clean-up leaves hidden entries, and the folders that hold them.
bool isHidden(const QByteArray &, const TreeWalker::Entry &entry)
{
    return entry.name.startsWith('.');
}

// Expects status to be filled by a query already made. Each round sleeps for the service's own
// wait hint and asks again; it goes on only while the check point grows. From check point 3, a new
// reading of 4 continues the wait, while another 3 ends it as stalled. The status left behind can
// therefore still be the pending one, and callers must compare it with the state they want. The
// calling thread is blocked meanwhile.
void waitWhilePending(ServiceManager &manager, const QString &name, ServiceManager::Status &status, int pending)
{
    while (status.currentState == pending) {
        const quint32 checkPoint = status.checkPoint;
        QThread::msleep(status.waitHint);
        if (!manager.query(name, &status) || status.checkPoint <= checkPoint)
            break;
    }
}

} // namespace

QInstallService::QInstallService(QObject *parent)
    : QObject(parent)
{
    QDir(BriskoPaths::home()).mkdir(QStringLiteral(".briskohq"));
    const QString folder = updateFolder();
    // With a refused update folder the file name passed is empty, so no settings are taken from a
    // folder that belongs to someone else.
    settings = new QSettings(folder.isEmpty() ? QString() : native(folder + QStringLiteral("/brisko.conf")),
                             QSettings::IniFormat);
    // The steps emit only the two-argument signal; this connection makes the one-argument progress
    // and the message follow from it. QOverload is needed because the signal name is overloaded.
    connect(this, QOverload<int, QString>::of(&QInstallService::progress), this, &QInstallService::sendProgress);
}

QInstallService::~QInstallService()
{
    // The settings object was created without a parent, so Qt's object tree does not free it.
    delete settings;
}

QString QInstallService::installPath() const
{
    // Forward slashes are the form the other path methods append to; native() is applied only
    // where a path is handed on.
    return QDir::fromNativeSeparators(BriskoPaths::root());
}

QString QInstallService::databasePath() const
{
    return installPath() + QStringLiteral("/pgsql/data");
}

QString QInstallService::databaseBinaryPath() const
{
    // Keeps the Windows name because the logged Windows command line needs it; the Linux line uses
    // only its folder.
    return installPath() + QStringLiteral("/pgsql/bin/pg_ctl.exe");
}

QString QInstallService::tomcatServiceName() const
{
    const QString bin = installPath() + QStringLiteral("/tomcat/bin/");
    // The disk is asked on each call, so the answer can change once another package is unpacked.
    // With both programs present Tomcat6 wins, and tomcatBinaryPath tests in the same order so
    // that name and program belong together.
    if (packageProgramExists(bin + QStringLiteral("tomcat6.exe")))
        return QStringLiteral("Tomcat6");
    if (packageProgramExists(bin + QStringLiteral("tomcat7.exe")))
        return QStringLiteral("Tomcat7");
    // With neither program there, a name is still returned, so that lookups by name simply find no
    // such service.
    return QStringLiteral("Tomcat6");
}

QString QInstallService::tomcatBinaryPath() const
{
    const QString bin = installPath() + QStringLiteral("/tomcat/bin/");
    if (packageProgramExists(bin + QStringLiteral("tomcat6.exe")))
        return bin + QStringLiteral("tomcat6.exe");
    if (packageProgramExists(bin + QStringLiteral("tomcat7.exe")))
        return bin + QStringLiteral("tomcat7.exe");
    return installPath();
}

// ---- service registration and control

void QInstallService::installService(const QString &name, const QString &commandLine, const QString &group,
                                     const QStringList &dependencies, const QString &displayName,
                                     const QString &description)
{
    ServiceManager manager;
    if (!manager.isOpen()) {
        qCritical().noquote() << "Failed to OpenSCManager. Error: " + QString::number(manager.lastError());
        return;
    }
    ServiceManager::Config config;
    config.name = name;
    config.displayName = displayName;
    config.description = description;
    config.commandLine = commandLine;
    config.group = group;
    config.dependencies = dependencies;

    // A service that is already registered is stopped and given the new configuration instead of
    // being removed and created again. The result of the stop is not looked at, since the service
    // may not have been running at all.
    if (manager.exists(name)) {
        qDebug().noquote() << "Overrite service: " + name;
        qDebug().noquote() << "stop service: " + name;
        stopService(name);
        qDebug().noquote() << "Change Service Config: " + name;
        ServiceManager again;
        if (again.changeConfig(config)) {
            registered = true;
            qDebug().noquote() << "Change Service Config: " + name + " SUCCESS";
        } else {
            registered = false;
            qCritical().noquote() << "Change Service Config: " + name + " ERROR " + QString::number(again.lastError());
        }
    } else if (manager.create(config)) {
        registered = true;
        qDebug().noquote() << "Service: " + name + " created";
    } else {
        registered = false;
        qWarning().noquote() << "Failed to CreateService. Error: " + QString::number(manager.lastError());
        // Without a service there is nothing to describe. A failed change of configuration, by
        // contrast, does go on to the description, because the service exists.
        return;
    }
    ServiceManager().setDescription(name, description);
}

void QInstallService::installPostgresql()
{
    const ServiceCommandLine line = databaseCommandLine(databaseBinaryPath(), databasePath());
    // Only the Linux line is registered; the Windows form is written to the log for comparison.
    qDebug().noquote() << "Service command line: " + line.linuxLine + " (Windows: " + line.windowsLine + ")";
    installService(PostgreSqlName, line.linuxLine, ServiceGroup, {QStringLiteral("RPCSS")},
                   QStringLiteral("Brisko Database Server (PostgreSQL)"), QStringLiteral("Brisko Database Server"));
}

void QInstallService::installTomcat()
{
    // Fetched once, so that the command line and the registration carry the same name.
    const QString name = tomcatServiceName();
    const ServiceCommandLine line = tomcatCommandLine(tomcatBinaryPath(), name);
    qDebug().noquote() << "Service command line: " + line.linuxLine + " (Windows: " + line.windowsLine + ")";
    installService(name, line.linuxLine, ServiceGroup, {PostgreSqlName},
                   QStringLiteral("Brisko Application Server (Tomcat)"), QStringLiteral("Brisko Application Server"));
}

void QInstallService::installSentinel()
{
    const ServiceCommandLine line = sentinelCommandLine(QDir::fromNativeSeparators(BriskoPaths::appDir()));
    qDebug().noquote() << "Service command line: " + line.linuxLine + " (Windows: " + line.windowsLine + ")";
    installService(SentinelName, line.linuxLine, ServiceGroup, {}, QStringLiteral("Brisko Sentinel"),
                   QStringLiteral("Brisko Sentinel"));
}

// Returns -1 when the start is refused or the state cannot be read, otherwise the last state seen.
// That may still be StartPending if the check point stalled, so only Running means success.
int QInstallService::startService(const QString &name)
{
    ServiceManager manager;
    if (!manager.start(name)) {
        qDebug().noquote() << "Service start error: " + QString::number(manager.lastError());
        return -1;
    }
    qDebug("Service start pending");
    ServiceManager::Status status;
    if (!manager.query(name, &status)) {
        qCritical().noquote() << "Service start error: " + QString::number(manager.lastError());
        return -1;
    }
    waitWhilePending(manager, name, status, ServiceManager::StartPending);
    return status.currentState;
}

// The two failures differ: 0 when the stop request is refused, -1 when it was accepted but the
// state could not be read afterwards. Otherwise the last state seen is returned, which may still
// be StopPending.
int QInstallService::stopService(const QString &name)
{
    ServiceManager manager;
    if (!manager.stop(name)) {
        qCritical().noquote() << "Service stop error: " + QString::number(manager.lastError());
        return 0;
    }
    qDebug("Service stop pending");
    ServiceManager::Status status;
    if (!manager.query(name, &status)) {
        qCritical().noquote() << "Service stop error: " + QString::number(manager.lastError());
        return -1;
    }
    waitWhilePending(manager, name, status, ServiceManager::StopPending);
    qDebug().noquote() << "stopService CurrentState: " + QString::number(status.currentState);
    return status.currentState;
}

namespace {

// Opens the manager and the service and reads its state, logging each failure as the
// service control does; false when any of them fails.
bool queryByName(const QString &name, ServiceManager::Status *status)
{
    ServiceManager manager;
    if (!manager.isOpen()) {
        qCritical().noquote() << "OpenSCManager Error: " + QString::number(manager.lastError());
        return false;
    }
    // Checked before the query so that a service that is not registered is logged with its own
    // error code.
    if (!manager.exists(name)) {
        qCritical().noquote() << "OpenService " + name + " Error: " + QString::number(ServiceManager::ServiceDoesNotExist);
        return false;
    }
    if (!manager.query(name, status)) {
        qCritical().noquote() << "QueryServiceStatus " + name + " Error: " + QString::number(manager.lastError());
        return false;
    }
    return true;
}

} // namespace

// Starts the service only from Stopped. A running service gives Running at once, so calling this
// twice does no harm, while one that is still starting gives its pending state without a wait. 0
// means that the state could not be read.
int QInstallService::startServiceByName(const QString &name)
{
    ServiceManager::Status status;
    if (!queryByName(name, &status))
        return 0;
    if (status.currentState == ServiceManager::Stopped)
        return startService(name);
    return status.currentState;
}

// Sends the stop only to a running service; one in any other state is left alone and that state is
// returned. 0 can mean that the state could not be read or that the stop was refused.
int QInstallService::stopServiceByName(const QString &name)
{
    ServiceManager::Status status;
    if (!queryByName(name, &status))
        return 0;
    if (status.currentState == ServiceManager::Running)
        return stopService(name);
    return status.currentState;
}

void QInstallService::deleteServiceByName(const QString &name)
{
    ServiceManager manager;
    if (manager.isOpen())
        manager.remove(name);
}

// Gives the state of the web server alone. 0 covers a manager that cannot be opened, a service
// that is not registered and a failed query; only the last is logged.
int QInstallService::serviceStatus()
{
    ServiceManager manager;
    if (!manager.isOpen())
        return 0;
    const QString name = tomcatServiceName();
    if (!manager.exists(name))
        return 0;
    ServiceManager::Status status;
    if (!manager.query(name, &status)) {
        qCritical().noquote() << "Query Service Status error: " + QString::number(manager.lastError());
        return 0;
    }
    return status.currentState;
}

void QInstallService::startTomcat()
{
    startServiceByName(tomcatServiceName());
}

void QInstallService::startPostgreSQL()
{
    startServiceByName(PostgreSqlName);
}

void QInstallService::startSentinel()
{
    startServiceByName(SentinelName);
}

void QInstallService::stopTomcat()
{
    stopServiceByName(tomcatServiceName());
    const bool seven = packageProgramExists(installPath() + QStringLiteral("/tomcat/bin/tomcat7.exe"));
    // Runs whatever the service call returned, so a process of that name which the service stop
    // left behind is ended too.
    terminateProcessByName(seven ? QStringLiteral("tomcat7.exe") : QStringLiteral("tomcat6.exe"));
}

void QInstallService::stopPostgreSQL()
{
    stopServiceByName(PostgreSqlName);
}

void QInstallService::stopSentinel()
{
    stopServiceByName(SentinelName);
}

void QInstallService::checkUpdate()
{
}

bool terminateProcessByName(const QString &name)
{
    // An empty name is turned away before it can reach the search through the processes.
    if (name.isEmpty())
        return false;
    return ProcessList::terminateFirst(ProgramNames::linuxName(name));
}

// ---- web server parameters

QString QInstallService::jvm() const
{
    const QString client = installPath() + QStringLiteral("/jre/bin/client/jvm.dll");
    if (QFileInfo::exists(client))
        return native(QFileInfo(client).absoluteFilePath());
    // The fallback is returned without a look at the disk, so the caller gets a path even when no
    // such file exists.
    return native(installPath() + QStringLiteral("/jdk/jre/bin/server/jvm.dll"));
}

void QInstallService::configTomcat()
{
    QString language;
    {
        // The inner block closes this reader as soon as the language is known. "zh" is used when
        // the version file or its entry is missing.
        QSettings version(native(BriskoPaths::versionFile()), QSettings::IniFormat);
        language = version.value(QStringLiteral("briskohq/language"), QStringLiteral("zh")).toString();
    }
    const QString tomcat = native(installPath() + QStringLiteral("/tomcat"));
    const QString sep = QDir::separator();

    RegistryValues registry;
    // Gives keys such as "Tomcat7/Parameters/Java/Jvm". The first part is the service name, and it
    // is this group that cleanService removes as a whole.
    const QString key = tomcatServiceName() + QStringLiteral("/Parameters/");
    const QString java = key + QStringLiteral("Java/");
    registry.setString(java + QStringLiteral("Classpath"),
                       QStringLiteral("%1;%2").arg(tomcat + sep + QStringLiteral("bin") + sep + QStringLiteral("bootstrap.jar"),
                                                   tomcat + sep + QStringLiteral("bin") + sep + QStringLiteral("tomcat-juli.jar")));
    registry.setString(java + QStringLiteral("Jvm"), jvm());
    registry.setDword(java + QStringLiteral("JvmMs"), 512);
    registry.setDword(java + QStringLiteral("JvmMx"), 800);
    QStringList options;
    // Only a Chinese install, which includes one with no recorded language, fixes the time zone;
    // any other leaves it to the Java runtime.
    if (language.toLower() == QLatin1String("zh"))
        options << QStringLiteral("-Duser.timezone=Asia/Shanghai");
    options << QStringLiteral("-Dcatalina.base=") + tomcat << QStringLiteral("-Dcatalina.home=") + tomcat
            << QStringLiteral("-Djava.endorsed.dirs=") + tomcat + sep + QStringLiteral("endorsed")
            << QStringLiteral("-Djava.io.tmpdir=") + tomcat + sep + QStringLiteral("temp")
            << QStringLiteral("-Djava.awt.headless=true") << QStringLiteral("-XX:MaxPermSize=256m");
    registry.setMultiString(java + QStringLiteral("Options"), options);

    const QString log = key + QStringLiteral("Log/");
    registry.setString(log + QStringLiteral("Path"), tomcat + sep + QStringLiteral("logs"));
    registry.setString(log + QStringLiteral("StdError"), QStringLiteral("auto"));
    registry.setString(log + QStringLiteral("StdOutput"), QStringLiteral("auto"));

    // Both phases use the same class and differ in one lower-case word, "start" or "stop", which
    // Tomcat's Bootstrap takes as its command.
    for (const QString &phase : {QStringLiteral("Start"), QStringLiteral("Stop")}) {
        const QString group = key + phase + QLatin1Char('/');
        registry.setString(group + QStringLiteral("Class"), QStringLiteral("org.apache.catalina.startup.Bootstrap"));
        registry.setString(group + QStringLiteral("Mode"), QStringLiteral("jvm"));
        registry.setMultiString(group + QStringLiteral("Params"), {phase.toLower()});
    }
    // The single check for all the values above: setting them reports nothing, so a failure to
    // store them shows up here.
    if (!registry.sync())
        failStep(QStringLiteral("Config tomcat service"));
}

void QInstallService::cleanService()
{
    RegistryValues registry;
    // Takes away everything configTomcat wrote, since all its keys lie below the service name.
    registry.removeGroup(tomcatServiceName());
    registry.sync();
}

// ---- installation

void QInstallService::install(InstallType type)
{
    // The firewall openings come after installServer has returned and so after its last progress
    // value of 100; they are made even if a step failed. An update leaves the firewall as it is.
    if (type == ServerInstall) {
        installServer();
        afterServerInstall();
    } else if (type == ServerUpdate) {
        installUpdate();
    }
}

bool QInstallService::isInstalled()
{
    struct stat there;
    // The entry's presence is enough: lstat does not follow links, so even a link that leads
    // nowhere counts as installed.
    return ::lstat(QFile::encodeName(BriskoPaths::root() + QStringLiteral("/pgsql")).constData(), &there) == 0;
}

void QInstallService::setFileName(QString fileName)
{
    this->fileName = fileName;
}

void QInstallService::failStep(const QString &step)
{
    // Later failures are often results of the first, so the first name is kept and the others are
    // dropped without a log line of their own.
    if (!m_failedStep.isEmpty())
        return;
    m_failedStep = step;
    qCritical().noquote() << "Install step failed: " + step;
}

void QInstallService::installServer()
{
    // Cleared at the start of each run; otherwise a failure from an earlier run on the same object
    // would mark this one as failed.
    m_failedStep.clear();
    const QString folder = updateFolder();
    if (!folder.isEmpty())
        QFile::remove(folder + QStringLiteral("/brisko.conf"));
    fileName = native(BriskoPaths::dataDir() + QStringLiteral("/brisko.server.7z"));

    emit progress(1, tr("Stop tomcat service."));
    // Stopping the web server is left to the connected slot, whereas the update calls stopTomcat
    // itself. It comes before the database stop because Tomcat depends on the database.
    emit stopTomcatService();
    emit progress(3, tr("Stop postgresql service."));
    stopServiceByName(PostgreSqlName);
    stopServiceByName(SentinelName);

    // Has to come after the stops, so that the services are not working in the folders being
    // removed, and before the unpacking, which fills them again.
    deletePreviousInstall();
    const QString version = settings->value(QStringLiteral("server/version")).toString();
    const QString date = settings->value(QStringLiteral("server/date")).toString();

    emit progress(5, tr("Unzip data files."));
    if (!unpack(fileName))
        failStep(QStringLiteral("Unzip data files"));
    setUpServer(ServerInstall, version, date);
}

void QInstallService::installUpdate()
{
    // Unlike the fresh install, the update does not call deletePreviousInstall, so the existing
    // database folder is not cleared before the new package arrives.
    m_failedStep.clear();
    emit progress(1, tr("Stop tomcat service."));
    stopTomcat();
    emit progress(3, tr("Stop postgresql service."));
    stopServiceByName(PostgreSqlName);

    settings->beginGroup(QStringLiteral("update.server"));
    const QString name = settings->value(QStringLiteral("name")).toString();
    const QString version = settings->value(QStringLiteral("version")).toString();
    const QString date = settings->value(QStringLiteral("date")).toString();
    const QString md5 = settings->value(QStringLiteral("md5")).toString();
    // The group must be closed again, or later lookups through the same settings object would
    // still be prefixed with "update.server".
    settings->endGroup();

    emit progress(5, tr("Unzip data files."));
    const QString folder = updateFolder();
    // The name comes with the download: it may only name a file of the update folder.
    if (folder.isEmpty() || name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\'))
        || name.contains(QLatin1String(".."))) {
        // Two dots in a row are refused anywhere in the name, so "server..7z" is turned away just
        // like "../server.7z".
        qCritical().noquote() << "Update archive refused: " + name;
        failStep(QStringLiteral("Unzip data files"));
    } else {
        // An empty name passes the test above and gives the folder itself; unpack then refuses it
        // because it is not a file.
        const QString archive = native(QStringLiteral("%1/%2").arg(folder, name));
        // The digest comes first: after a mismatch the else branch is not reached, and nothing
        // from the archive is unpacked.
        if (!md5.isEmpty() && !DownloadComplete(archive, md5))
            failStep(QStringLiteral("Update archive digest"));
        else if (!unpack(archive))
            failStep(QStringLiteral("Unzip data files"));
    }
    setUpServer(ServerUpdate, version, date);
}

// The steps from the unpacked package to the running server, shared by the install and the
// update; they differ in the watchdog, in who starts the web server, and in the last text.
void QInstallService::setUpServer(InstallType type, const QString &version, const QString &date)
{
    emit progress(20, tr("Unzip data files completed."));
    // This script runs before any service is registered again; its counterpart runs after the web
    // server start.
    if (!preInstall())
        failStep(QStringLiteral("pre_install.cmd"));
    emit progress(25, tr("Install postgresql service."));
    installPostgresql();
    if (!registered)
        failStep(QStringLiteral("Install postgresql service"));
    emit progress(30, tr("Start postgresql service."));
    if (startServiceByName(PostgreSqlName) != ServiceManager::Running)
        failStep(QStringLiteral("Start postgresql service"));
    if (type == ServerInstall) {
        installSentinel();
        if (!registered)
            failStep(QStringLiteral("Install sentinel service"));
        startServiceByName(SentinelName); // a watchdog that cannot run yet stays registered and stopped
    }
    emit progress(50, tr("Config postgresql service."));
    // The SQL scripts need a database that answers, so this has to follow the start above.
    if (!configPostgresql())
        failStep(QStringLiteral("Config postgresql service"));
    emit progress(60, tr("Install tomcat service."));
    installTomcat();
    // Copied because the value is needed again when the version is written, while the member only
    // holds the latest registration.
    const bool tomcatRegistered = registered;
    if (!tomcatRegistered)
        failStep(QStringLiteral("Install tomcat service"));
    emit progress(70, tr("Config tomcat service."));
    // The parameters must be stored before the web server is started, so that its first start
    // already finds them.
    configTomcat();
    emit progress(80, tr("Start tomcat service."));
    if (type == ServerInstall) {
        // The state is read right after this line, so a connected slot has to start the service
        // and wait for it within the emit. With a queued connection it would not have run yet, and
        // a stopped web server would be counted as a failed step.
        emit startTomcatService();
        // Starting the web server is the caller's; when it took it on, it must be running now.
        if (isSignalConnected(QMetaMethod::fromSignal(&QInstallService::startTomcatService))
            && serviceStatus() != ServiceManager::Running)
            failStep(QStringLiteral("Start tomcat service"));
    } else if (startServiceByName(tomcatServiceName()) != ServiceManager::Running) {
        failStep(QStringLiteral("Start tomcat service"));
    }
    emit progress(90, tr("Post install."));
    if (!postInstall())
        failStep(QStringLiteral("post_install.cmd"));

    // After a failed step the version file keeps its old entries, so it goes on naming the last
    // version that was set up completely.
    if (tomcatRegistered && m_failedStep.isEmpty()) {
        if (type == ServerInstall)
            qDebug().noquote() << "Version file: " + native(BriskoPaths::versionFile());
        // Only the two entries of the server group are set; the language that configTomcat reads
        // from the same file stays.
        QSettings file(native(BriskoPaths::versionFile()), QSettings::IniFormat);
        file.beginGroup(QStringLiteral("server"));
        file.setValue(QStringLiteral("version"), version);
        file.setValue(QStringLiteral("date"), date);
        file.endGroup();
        // Written out before the closing progress is emitted, so a slot that reacts to 100 can
        // already read the new version.
        file.sync();
    }
    if (!m_failedStep.isEmpty())
        emit progress(100, tr("Install failed, see the log."));
    else if (type == ServerInstall)
        emit progress(100, tr("Install completed."));
    else
        emit progress(100, tr("Update completed."));
}

void QInstallService::deletePreviousInstall()
{
    // Walked by descriptors: a link met is removed as itself, never followed.
    const TreeWalker::Folder root = TreeWalker::open(installPath(), TreeWalker::FollowLast);
    TreeWalker::Problems problems;
    const TreeWalker::Folder data = TreeWalker::openChild(root, "data");
    if (data.isOpen()) {
        // Empties the folder but keeps the folder itself. The function returns true for what is to
        // stay: the archive, which installServer unpacks next, and hidden entries.
        TreeWalker::clear(data,
                          [](const QByteArray &path, const TreeWalker::Entry &entry) {
                              return path == "brisko.server.7z" || isHidden(path, entry);
                          },
                          &problems);
    } else if (data.error() != ENOENT) {
        // A missing data folder is normal on a first install; any other reason for not opening it
        // is recorded.
        problems.append({"data", "cannot be read", data.error()});
    }
    // pgsql contains the database's data folder, so a fresh install removes the old database
    // together with the programs.
    for (const char *folder : {"jdk", "jre", "pgsql", "tomcat", "kvsoft"})
        TreeWalker::remove(root, folder, isHidden, &problems);
    // Leftovers are only logged: they do not count as a failed step, and the unpacking goes ahead
    // over them.
    if (!problems.isEmpty())
        qWarning().noquote() << "Previous install not wholly deleted: " + TreeWalker::describe(problems);
}

bool QInstallService::unpack(const QString &archive)
{
    const ToolLine line = PackageTools::unpackPackage(archive);
    qDebug().noquote() << line.program + QLatin1Char(' ') + line.arguments.join(QLatin1Char(' '));
    // Gives a missing archive its own log entry instead of a failure of the tool. A folder is
    // refused as well.
    if (!QFileInfo(archive).isFile()) {
        qCritical().noquote() << "Archive not found: " + archive;
        return false;
    }
    return PackageTools::run(line, this, SLOT(ReadStdOut())).ok;
}

bool QInstallService::runPackageScript(const QString &fileName)
{
    const QString script = native(installPath() + QLatin1Char('/') + fileName);
    // The scripts are optional in a package, so a missing one counts as success.
    if (!QFileInfo::exists(script))
        return true;
    qDebug().noquote() << "exec " + fileName + QLatin1Char('.');
    const bool ok = PackageTools::run(PackageTools::packageScript(script), this, SLOT(ReadStdOut())).ok;
    // Removed after a failure too, so each script runs once. If it stayed, a later update whose
    // package has no such script would run the old one again.
    QFile::remove(script);
    return ok;
}

bool QInstallService::preInstall()
{
    return runPackageScript(QStringLiteral("pre_install.cmd"));
}

bool QInstallService::postInstall()
{
    return runPackageScript(QStringLiteral("post_install.cmd"));
}

bool QInstallService::configPostgresql()
{
    {
        // startService may have given up while the database was still starting, so the wait is
        // taken up again here. If the manager or the query fails, the scripts are tried without
        // it.
        ServiceManager manager;
        ServiceManager::Status status;
        if (manager.isOpen() && manager.query(PostgreSqlName, &status))
            waitWhilePending(manager, PostgreSqlName, status, ServiceManager::StartPending);
    }
    // Both results are stored before they are combined; written as one && expression, a failure of
    // the first script would keep the second from running.
    const bool first = runScript(QStringLiteral("%1/pgsql/kvsoft.sql").arg(installPath()));
    const bool second = runScript(QStringLiteral("%1/pgsql/upgrade-test.sql").arg(installPath()));
    return first && second;
}

void QInstallService::excuteScript(QString sqlFile)
{
    // The outcome is dropped here; a caller of this slot finds a failure only in the log.
    runScript(sqlFile);
}

bool QInstallService::runScript(const QString &sqlFile)
{
    const QString file = native(sqlFile);
    // A script the package does not bring counts as success. Unlike the package scripts, the file
    // is not removed after its run, so a later update runs it again if it is still there.
    if (!QFileInfo::exists(file))
        return true;
    const ToolLine line = PackageTools::psqlScript(file);
    qDebug().noquote() << line.program + QLatin1Char(' ') + line.arguments.join(QLatin1Char(' '));
    const bool ok = PackageTools::run(line, this, SLOT(ReadStdOut())).ok;
    if (!ok)
        qCritical().noquote() << "The script " + file + " failed";
    return ok;
}

void QInstallService::afterServerInstall()
{
    const QList<QPair<QString, int>> openings = {
        {QStringLiteral("UDP"), 15810}, {QStringLiteral("TCP"), 17170}, {QStringLiteral("TCP"), 7070}};
    // The results are not looked at: an opening that cannot be made does not fail the install.
    for (const auto &opening : openings)
        PackageTools::run(PackageTools::firewallOpening(opening.first, opening.second), this, SLOT(ReadStdOut()));
}

// ---- update and removal

void QInstallService::uninstallServer()
{
    // Tomcat goes first because it depends on the database. All three are stopped before the first
    // is removed. The files stay on disk, so tomcatServiceName still finds the same program for
    // the delete and for cleanService.
    stopTomcat();
    stopServiceByName(SentinelName);
    stopServiceByName(PostgreSqlName);
    deleteServiceByName(tomcatServiceName());
    deleteServiceByName(PostgreSqlName);
    deleteServiceByName(SentinelName);
    cleanService();
}

bool QInstallService::DownloadComplete(QString fileName, QString md5)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        qCritical().noquote() << "File open error: " + fileName;
        return false;
    }
    QCryptographicHash hash(QCryptographicHash::Md5);
    const qint64 size = file.size();
    qint64 done = 0;
    while (done < size) {
        // Read in pieces so that a large archive is not held in memory: 10000 bytes arrive as
        // 4096, 4096 and 1808.
        const QByteArray chunk = file.read(qMin<qint64>(4096, size - done));
        // Ends the loop on a read error or a file that has become shorter. The digest then covers
        // only the part read and will not match that of the whole file.
        if (chunk.isEmpty())
            break;
        hash.addData(chunk);
        done += chunk.size();
    }
    file.close();
    const QString local = QString::fromLatin1(hash.result().toHex());
    qDebug().noquote() << "Local MD5:" + local;
    qDebug().noquote() << "Remote MD5:" + md5;
    // The comparison is case-sensitive and toHex() writes lower-case digits, so the expected
    // digest must be lower-case too.
    return local == md5;
}

// ---- progress and child output

void QInstallService::sendProgress(int percent, QString text)
{
    // Selects the one-argument signal. The two-argument one is connected to this slot, so emitting
    // that here would call the slot again without end.
    emit progress(percent);
    emit message(text);
}

// The runner merges the tool's standard error into its output and hands over what it read.
void QInstallService::ReadStdOut()
{
    // sender() is null when the slot is called directly instead of through a signal; there is
    // nothing to read then.
    auto *output = qobject_cast<QIODevice *>(sender());
    if (!output)
        return;
    const QString text = QString::fromLocal8Bit(output->readAll());
    // Keeps the window responsive while a tool writes a lot. Other slots can run inside this call,
    // so the output is read beforehand and only the local copy is used afterwards.
    QCoreApplication::processEvents();
    qDebug().noquote() << text;
}
