#include "qinstallservice.h"
#include "qremoteservice.h"
#include "firewallrules.h"
#include "portowners.h"
#include "registryvalues.h"
#include "servicemanager.h"
#include "serverinstall.h"
#include "tempinstall.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QUdpSocket>
#include <QtTest>

// The whole server installation against the real tools: the package unpacked by 7z, PostgreSQL
// and the web server run as services, the package's scripts and SQL, the firewall records,
// then an update and the removal.
class tst_InstallServer : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void install();
    void serverAnswers();
    void shopChangesReachTheDatabase();
    void update();
    void failingScriptIsReported();
    void uninstall();

private:
    QStringList runInstall(QInstallService::InstallType type, QList<int> *percents = nullptr);
    void writeDescription(const QMap<QString, QString> &values);
    QVariant queryValue(const QString &sql);

    TempInstall *m_install = nullptr;
};

void tst_InstallServer::initTestCase()
{
    QVERIFY2(QFile::exists(QStringLiteral(BRISKO_FIXTURES_DIR "/brisko.server.7z")), "the server package fixture must run first");
    m_install = new TempInstall;
    QVERIFY(m_install->isValid());
    QVERIFY(ServerInstall::prepare(*m_install, QStringLiteral(BRISKO_FIXTURES_DIR "/brisko.server.7z"), QStringLiteral(NETSH)));
    // What the clean-up before the unpack removes, and what it leaves.
    QVERIFY(m_install->writeFile(QStringLiteral("data/old-backup.bko"), "old"));
    QVERIFY(m_install->writeFile(QStringLiteral("data/files/1/photo.png"), "png"));
    QVERIFY(m_install->writeFile(QStringLiteral("tomcat/webapps/stale.war"), "stale"));
}

void tst_InstallServer::cleanupTestCase()
{
    if (m_install) {
        QInstallService service;
        service.uninstallServer();
        qunsetenv("BRISKO_SERVICE_DIR");
    }
    delete m_install;
}

void tst_InstallServer::writeDescription(const QMap<QString, QString> &values)
{
    const QString folder = m_install->path(QStringLiteral("tmp/.briskohq"));
    QDir().mkpath(folder);
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QSettings description(folder + QStringLiteral("/brisko.conf"), QSettings::IniFormat);
    description.clear();
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        description.setValue(it.key(), it.value());
}

// Runs the sequence the way the no-server page does: the web server's stop and start go to
// the local-server page's own object.
QStringList tst_InstallServer::runInstall(QInstallService::InstallType type, QList<int> *percents)
{
    QInstallService page;
    QInstallService service;
    connect(&service, &QInstallService::stopTomcatService, &page, &QInstallService::stopTomcat);
    connect(&service, &QInstallService::startTomcatService, &page, &QInstallService::startTomcat);
    QStringList texts;
    connect(&service, QOverload<int, QString>::of(&QInstallService::progress), this,
            [&](int percent, const QString &text) {
                texts << text;
                if (percents)
                    percents->append(percent);
            });
    service.install(type);
    return texts;
}

QVariant tst_InstallServer::queryValue(const QString &sql)
{
    return ServerInstall::queryValue(sql);
}

void tst_InstallServer::install()
{
    writeDescription({{QStringLiteral("server/version"), QStringLiteral("5.0.1")},
                      {QStringLiteral("server/date"), QStringLiteral("2026-12-01")}});
    QList<int> percents;
    const QStringList texts = runInstall(QInstallService::ServerInstall, &percents);

    QCOMPARE(percents, (QList<int>{1, 3, 5, 20, 25, 30, 50, 60, 70, 80, 90, 100}));
    QCOMPARE(texts, (QStringList{"Stop tomcat service.", "Stop postgresql service.", "Unzip data files.",
                                 "Unzip data files completed.", "Install postgresql service.",
                                 "Start postgresql service.", "Config postgresql service.",
                                 "Install tomcat service.", "Config tomcat service.", "Start tomcat service.",
                                 "Post install.", "Install completed."}));

    // Clean-up kept the package and the files, removed the rest of data/ and the old tree.
    QVERIFY(QFile::exists(m_install->path(QStringLiteral("data/brisko.server.7z"))));
    QVERIFY(!QFile::exists(m_install->path(QStringLiteral("data/old-backup.bko"))));
    QVERIFY(!QFile::exists(m_install->path(QStringLiteral("tomcat/webapps/stale.war"))));
    QVERIFY(!QFile::exists(m_install->path(QStringLiteral("tmp/.briskohq/brisko.conf"))));

    ServiceManager manager;
    ServiceManager::Status status;
    QVERIFY(manager.query(QStringLiteral("PostgreSQL"), &status));
    QCOMPARE(status.currentState, int(ServiceManager::Running));
    QVERIFY(manager.query(QStringLiteral("Tomcat7"), &status));
    QCOMPARE(status.currentState, int(ServiceManager::Running));
    QVERIFY(manager.exists(QStringLiteral("KVSentinel")));
    QCOMPARE(QInstallService().serviceStatus(), 4);

    QSettings version(m_install->path(QStringLiteral("version")), QSettings::IniFormat);
    QCOMPARE(version.value(QStringLiteral("server/version")).toString(), QStringLiteral("5.0.1"));
    QCOMPARE(version.value(QStringLiteral("server/date")).toString(), QStringLiteral("2026-12-01"));
    QCOMPARE(version.value(QStringLiteral("briskohq/version")).toString(), QStringLiteral("4.0.0"));

    QStringList rules;
    for (const FirewallRules::Rule &rule : FirewallRules::rules())
        rules << QStringLiteral("%1 %2 %3").arg(rule.protocol).arg(rule.port).arg(rule.name);
    QCOMPARE(rules, (QStringList{"UDP 15810 Brisko_UDP_15810", "TCP 17170 Brisko_TCP_17170", "TCP 7070 Brisko_TCP_7070"}));

    QCOMPARE(RegistryValues().value(QStringLiteral("Tomcat7/Parameters/Java/JvmMs")), QVariant(512u));

    // The package's scripts ran with the root and are gone.
    QVERIFY(!QFile::exists(m_install->path(QStringLiteral("pre_install.cmd"))));
    QVERIFY(!QFile::exists(m_install->path(QStringLiteral("post_install.cmd"))));
    QVERIFY(QFile::exists(m_install->path(QStringLiteral("pre_install.done"))));
    QVERIFY(QFile::exists(m_install->path(QStringLiteral("post_install.done"))));
    // Both database scripts ran in tabo4.
    QVERIFY(queryValue(QStringLiteral("SELECT count(*) = 2 FROM schema_version WHERE script IN ('kvsoft', 'upgrade-test')")).toBool());
}

void tst_InstallServer::serverAnswers()
{
    QNetworkAccessManager network;
    QNetworkReply *reply = network.get(QNetworkRequest(QUrl(QStringLiteral("http://127.0.0.1:7070/tabo4/"))));
    QSignalSpy finished(reply, &QNetworkReply::finished);
    QVERIFY(finished.wait(10000));
    QCOMPARE(reply->error(), QNetworkReply::NoError);
    reply->deleteLater();

    QUdpSocket probe;
    QVERIFY(probe.bind(QHostAddress(QHostAddress::LocalHost), 0));
    probe.writeDatagram(QByteArray::fromHex("01020304"), QHostAddress::LocalHost, 15810);
    QTRY_VERIFY_WITH_TIMEOUT(probe.hasPendingDatagrams(), 5000);
    QByteArray answer(int(probe.pendingDatagramSize()), 0);
    probe.readDatagram(answer.data(), answer.size());
    QVERIFY(answer.startsWith(QByteArray::fromHex("010f0f01")));

    QRemoteService remote;
    QCOMPARE(remote.ip(), QStringLiteral("127.0.0.1:7070"));
    QVERIFY(remote.checkAvailable());
}

void tst_InstallServer::shopChangesReachTheDatabase()
{
    QRemoteService remote;
    QVERIFY(remote.updateShopDetail({{QStringLiteral("address"), QStringLiteral("2 Install Road")}},
                                    QStringLiteral("demo-shop")));
    QCOMPARE(queryValue(QStringLiteral("SELECT address FROM shop")).toString(), QStringLiteral("2 Install Road"));
}

void tst_InstallServer::update()
{
    const QString folder = m_install->path(QStringLiteral("tmp/.briskohq"));
    QVERIFY(QFile::copy(QStringLiteral(BRISKO_FIXTURES_DIR "/brisko.server.update.7z"), folder + QStringLiteral("/brisko.update.7z")));
    QFile archive(folder + QStringLiteral("/brisko.update.7z"));
    QVERIFY(archive.open(QIODevice::ReadOnly));
    const QString md5 = QCryptographicHash::hash(archive.readAll(), QCryptographicHash::Md5).toHex();
    writeDescription({{QStringLiteral("update.server/name"), QStringLiteral("brisko.update.7z")},
                      {QStringLiteral("update.server/version"), QStringLiteral("5.1.0")},
                      {QStringLiteral("update.server/date"), QStringLiteral("2026-12-15")},
                      {QStringLiteral("update.server/md5"), md5}});
    QList<int> percents;
    const QStringList texts = runInstall(QInstallService::ServerUpdate, &percents);
    QCOMPARE(percents, (QList<int>{1, 3, 5, 20, 25, 30, 50, 60, 70, 80, 90, 100}));
    QCOMPARE(texts.last(), QStringLiteral("Update completed."));
    QCOMPARE(QInstallService().serviceStatus(), 4);
    QSettings version(m_install->path(QStringLiteral("version")), QSettings::IniFormat);
    QCOMPARE(version.value(QStringLiteral("server/version")).toString(), QStringLiteral("5.1.0"));
    // The update keeps the data of the running server.
    QCOMPARE(queryValue(QStringLiteral("SELECT address FROM shop")).toString(), QStringLiteral("2 Install Road"));
    QVERIFY(QFile::exists(folder + QStringLiteral("/brisko.update.7z")));
    QVERIFY(QFile::exists(m_install->path(QStringLiteral("pre_update.done"))));
    QVERIFY(QFile::exists(m_install->path(QStringLiteral("post_update.done"))));
    QVERIFY(queryValue(QStringLiteral("SELECT count(*) FROM schema_version WHERE script = 'upgrade-test-update'")).toInt() == 1);
}

void tst_InstallServer::failingScriptIsReported()
{
    // An update whose post-install script fails: the sequence goes on, the end says so and the
    // version file keeps the previous server version.
    const QString folder = m_install->path(QStringLiteral("tmp/.briskohq"));
    const QString staging = m_install->path(QStringLiteral("staging"));
    QDir().mkpath(staging);
    QFile script(staging + QStringLiteral("/post_install.cmd"));
    QVERIFY(script.open(QIODevice::WriteOnly));
    script.write("#!/bin/sh\nexit 3\n");
    script.close();
    script.setPermissions(script.permissions() | QFileDevice::ExeOwner);
    QProcess zip;
    zip.setWorkingDirectory(staging);
    zip.start(QStringLiteral("7z"), {QStringLiteral("a"), folder + QStringLiteral("/broken.7z"), QStringLiteral("post_install.cmd")});
    QVERIFY(zip.waitForFinished(30000));
    QCOMPARE(zip.exitCode(), 0);
    writeDescription({{QStringLiteral("update.server/name"), QStringLiteral("broken.7z")},
                      {QStringLiteral("update.server/version"), QStringLiteral("6.0.0")}});
    const QStringList texts = runInstall(QInstallService::ServerUpdate);
    QCOMPARE(texts.last(), QStringLiteral("Install failed, see the log."));
    QCOMPARE(QInstallService().serviceStatus(), 4);
    QSettings version(m_install->path(QStringLiteral("version")), QSettings::IniFormat);
    QCOMPARE(version.value(QStringLiteral("server/version")).toString(), QStringLiteral("5.1.0"));
}

void tst_InstallServer::uninstall()
{
    QInstallService service;
    service.uninstallServer();
    ServiceManager manager;
    for (const char *name : {"PostgreSQL", "Tomcat7", "KVSentinel"})
        QVERIFY2(!manager.exists(QLatin1String(name)), name);
    QCOMPARE(service.serviceStatus(), 0);
    QVERIFY(!PortOwners::isListening(7070));
    QVERIFY(!PortOwners::isListening(5432));
    QVERIFY(RegistryValues().childKeys(QStringLiteral("Tomcat7")).isEmpty());
    // Files stay: removal only takes the services away.
    QVERIFY(QFile::exists(m_install->path(QStringLiteral("pgsql/data/PG_VERSION"))));
}

QTEST_GUILESS_MAIN(tst_InstallServer)
#include "tst_installserver.moc"
