#pragma once

#include "keeper_export.h"

#include <QObject>
#include <QString>

class QSettings;

// Registers, starts, stops, queries and deletes the LAN server's services (database, web
// server, watchdog), installs, updates and removes the server, and writes the web server's
// service parameters. Every call asks the service manager afresh; service waits block the
// calling thread, child programs run in nested event loops.
class KEEPER_EXPORT QInstallService : public QObject
{
    Q_OBJECT
public:
    enum InstallType {
        ServerInstall = 0,
        ServerUpdate = 1,
    };

    explicit QInstallService(QObject *parent = nullptr);
    ~QInstallService() override;

    // 0: full install then the firewall openings; 1: update; other values do nothing.
    void install(InstallType type);
    // The first step of the last install or update that failed; empty when every step did.
    QString failedStep() const { return m_failedStep; }
    // A server is installed here: <root>/pgsql is there (whatever it is, a link too). The full
    // install deletes the previous one with the shop's data, so it is never run over it.
    static bool isInstalled();
    void uninstallServer();
    // The web server service's state (1 stopped ... 4 running), 0 when it cannot be read.
    int serviceStatus();
    bool DownloadComplete(QString fileName, QString md5);
    void setFileName(QString fileName);
    void excuteScript(QString sqlFile);

    QString installPath() const;
    QString databasePath() const;
    QString databaseBinaryPath() const;
    QString tomcatServiceName() const;
    QString tomcatBinaryPath() const;

public slots:
    void startTomcat();
    void startPostgreSQL();
    void startSentinel();
    void stopTomcat();
    void stopPostgreSQL();
    void stopSentinel();
    void checkUpdate();

private slots:
    void ReadStdOut();
    void sendProgress(int percent, QString text);

signals:
    void progress(int percent, QString text);
    void progress(int percent);
    void message(QString text);
    void updateAvalable(QString text);
    void clientUpdate(bool available);
    void serverUpdate(bool available);
    void startTomcatService();
    void stopTomcatService();

private:
    friend class tst_QInstallService;

    void installService(const QString &name, const QString &commandLine, const QString &group,
                        const QStringList &dependencies, const QString &displayName,
                        const QString &description);
    void installPostgresql();
    void installTomcat();
    void installSentinel();
    int startService(const QString &name);   // by handle: the last state, -1 on failure
    int stopService(const QString &name);    // by handle: the last state, 0 or -1 on failure
    int startServiceByName(const QString &name);
    int stopServiceByName(const QString &name);
    void deleteServiceByName(const QString &name);
    void cleanService();
    void configTomcat();
    QString jvm() const;

    void installServer();
    void installUpdate();
    void afterServerInstall();
    void deletePreviousInstall();
    bool unpack(const QString &archive);
    bool preInstall();
    bool postInstall();
    bool runPackageScript(const QString &fileName);
    bool configPostgresql();
    bool runScript(const QString &sqlFile);
    void setUpServer(InstallType type, const QString &version, const QString &date);
    void failStep(const QString &step);

    QSettings *settings;
    QString fileName;
    bool registered = false;
    QString m_failedStep; // first step of the running sequence that failed
};

// SIGKILL to the first process whose executable is named so ("tomcat7.exe" names the
// program "tomcat7"); false when the name is empty or nothing matches.
KEEPER_EXPORT bool terminateProcessByName(const QString &name);
