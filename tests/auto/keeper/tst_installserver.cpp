/*
 * Drives one real server through its whole life in a single temporary root and checks the outcome
 * in files, services, ports and SQL. Qt Test runs the private slots in the order they are
 * declared, and they build on one another: the install writes version 5.0.1, the shop test leaves
 * an address that later tests look for, the update raises the version to 5.1.0, and the failing
 * runs must leave it there. A test that starts the sequence in process first writes a description
 * with writeDescription(), then calls runInstall() and reads its progress texts. Reordering or
 * running slots alone breaks these assumptions.
 */
#include "qinstallservice.h"
#include "qremoteservice.h"
#include "childprocess.h"
#include "firewallrules.h"
#include "portowners.h"
#include "privatemount.h"
#include "registryvalues.h"
#include "servicemanager.h"
#include "serverinstall.h"
#include "tempinstall.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QDirIterator>
#include <QUdpSocket>
#include <QtTest>

#include <pwd.h>
#include <unistd.h>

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
    void serverInstallRefusesOverAShop();
    void update();
    void failingScriptIsReported();
    void failingUpdateScript_data();
    void failingUpdateScript();
    void uninstall();
    void failingInstallScript();

private:
    // Returns the progress texts in the order they came; percents, when given, receives the
    // matching numbers, so index n of both belongs to the same step.
    QStringList runInstall(QInstallService::InstallType type, QList<int> *percents = nullptr);
    // Keys are "group/key" paths, so "update.server/md5" lands in the group [update.server] of
    // brisko.conf.
    void writeDescription(const QMap<QString, QString> &values);
    QVariant queryValue(const QString &sql);
    // Adds the files (relative path -> content) to the 7z archive, made when missing.
    bool pack(const QString &archive, const QMap<QString, QByteArray> &files);
    // Every entry below the folder as "path=content" (a large file "path#digest", a folder
    // "path/"), sorted.
    static QStringList tree(const QString &folder);
    // Empty when the version file or its key is missing.
    QString serverVersion() const;

    // Shared by the whole run and owned here: made in initTestCase(), deleted in
    // cleanupTestCase(), null until then.
    TempInstall *m_install = nullptr;
};

void tst_InstallServer::initTestCase()
{
    // The servers started from here share the small disks that tests mount later.
    QString error;
    // A process inherits its parent's mount namespace when it starts, so this has to come before
    // PostgreSQL is first launched. Otherwise the disk that failingUpdateScript() mounts would not
    // be visible to the database.
    QVERIFY2(PrivateMount::enterPrivateNamespace(&error), qPrintable(error));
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
    // Qt Test calls this even when initTestCase() fails, which can happen before m_install is
    // created.
    if (m_install) {
        // The last test leaves services installed again, and they live inside the temporary root.
        // They are taken away while the root and BRISKO_SERVICE_DIR still exist, since that
        // variable tells the service manager where to look.
        QInstallService service;
        service.uninstallServer();
        qunsetenv("BRISKO_SERVICE_DIR");
    }
    delete m_install;
}

// Replaces the description that the next install or update reads. The settings object writes its
// values out when it is destroyed at the end of this method, so the file is complete before the
// caller goes on to runInstall().
void tst_InstallServer::writeDescription(const QMap<QString, QString> &values)
{
    const QString folder = m_install->path(QStringLiteral("tmp/.briskohq"));
    QDir().mkpath(folder);
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QSettings description(folder + QStringLiteral("/brisko.conf"), QSettings::IniFormat);
    // Drops keys of an earlier description. Without it an md5 written by update() could remain
    // beside the name of a different archive.
    description.clear();
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        description.setValue(it.key(), it.value());
}

// Runs the sequence the way the no-server page does: the web server's stop and start go to
// the local-server page's own object.
QStringList tst_InstallServer::runInstall(QInstallService::InstallType type, QList<int> *percents)
{
    // Declared before service, so it is destroyed after it and the connected receiver outlives the
    // sender.
    QInstallService page;
    QInstallService service;
    connect(&service, &QInstallService::stopTomcatService, &page, &QInstallService::stopTomcat);
    connect(&service, &QInstallService::startTomcatService, &page, &QInstallService::startTomcat);
    QStringList texts;
    // The lambda holds texts by reference and writes through percents, so it is valid only during
    // this call; service, the sender, is destroyed on return.
    connect(&service, QOverload<int, QString>::of(&QInstallService::progress), this,
            [&](int percent, const QString &text) {
                texts << text;
                if (percents)
                    percents->append(percent);
            });
    service.install(type);
    return texts;
}

// Runs on a connection opened for this call, so a database restarted by an install in between does
// no harm. A failed query and a statement without result rows, such as DELETE, both give an
// invalid value, which reads as 0, false or an empty string.
QVariant tst_InstallServer::queryValue(const QString &sql)
{
    return ServerInstall::queryValue(sql);
}

// Writes the files into a staging folder and lets 7z add them from there. An entry of the same
// name already in the archive is replaced, which is how failingInstallScript() swaps one script
// inside a full package. Returns false when a file cannot be written or 7z does not succeed.
bool tst_InstallServer::pack(const QString &archive, const QMap<QString, QByteArray> &files)
{
    QTemporaryDir staging;
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        const QString path = staging.filePath(it.key());
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(it.value()) != it.value().size())
            return false;
        // Flushes the buffered content to disk before 7z, a separate process, reads it.
        file.close();
        // The mode must be set before packing because 7z stores it with the entry; a new file is
        // normally created without the execute bit.
        if (it.key().endsWith(QLatin1String(".cmd")))
            file.setPermissions(file.permissions() | QFileDevice::ExeOwner);
    }
    ChildProcess::Options options;
    // 7z gets the map's keys as relative names, so the entries carry exactly those paths, for
    // example "pgsql/kvsoft.sql". The archive path must therefore be absolute, or it would be
    // looked for in the staging folder.
    options.workingDirectory = staging.path();
    options.timeoutMs = 60000;
    return ChildProcess::run(QStringLiteral("7z"), QStringList{QStringLiteral("a"), archive} + files.keys(), options).ok();
}

// Gives a listing that two calls can compare to find an added, removed or changed entry. Links
// that point nowhere and hidden files are listed too.
QStringList tst_InstallServer::tree(const QString &folder)
{
    QStringList out;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // Cuts the folder and the slash after it, so folder must not end in a slash: with
        // "/r/data" (7 characters) "/r/data/files/1/photo.png" becomes "files/1/photo.png".
        const QString relative = path.mid(folder.size() + 1);
        QFile file(path);
        if (it.fileInfo().isDir())
            out << relative + QLatin1Char('/');
        else if (!file.open(QIODevice::ReadOnly))
            out << relative + QStringLiteral("=?");
        else if (file.size() > 1024)
            out << relative + QLatin1Char('#') + QString::fromLatin1(QCryptographicHash::hash(file.readAll(), QCryptographicHash::Md5).toHex());
        else
            out << relative + QLatin1Char('=') + QString::fromUtf8(file.readAll());
    }
    // The directory iterator promises no order, so unsorted lists of the same tree could differ.
    out.sort();
    return out;
}

QString tst_InstallServer::serverVersion() const
{
    return QSettings(m_install->path(QStringLiteral("version")), QSettings::IniFormat).value(QStringLiteral("server/version")).toString();
}

void tst_InstallServer::install()
{
    // A full install takes its version from the group "server"; the updates below use
    // "update.server" and also name their archive.
    writeDescription({{QStringLiteral("server/version"), QStringLiteral("5.0.1")},
                      {QStringLiteral("server/date"), QStringLiteral("2026-12-01")}});
    QList<int> percents;
    const QStringList texts = runInstall(QInstallService::ServerInstall, &percents);

    // The twelve numbers pair with the twelve texts below: 20 comes with "Unzip data files
    // completed.", 60 with "Install tomcat service." and 100 with "Install completed.". A step
    // added to the sequence changes both lists, and the numbers in update() as well.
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
    // The description is used up by the install, so a further run needs a new one.
    QVERIFY(!QFile::exists(m_install->path(QStringLiteral("tmp/.briskohq/brisko.conf"))));

    ServiceManager manager;
    ServiceManager::Status status;
    QVERIFY(manager.query(QStringLiteral("PostgreSQL"), &status));
    QCOMPARE(status.currentState, int(ServiceManager::Running));
    QVERIFY(manager.query(QStringLiteral("Tomcat7"), &status));
    QCOMPARE(status.currentState, int(ServiceManager::Running));
    QVERIFY(manager.exists(QStringLiteral("KVSentinel")));
    // The same value is expected after the update and after the failed updates, while uninstall()
    // expects 0.
    QCOMPARE(QInstallService().serviceStatus(), 4);

    QSettings version(m_install->path(QStringLiteral("version")), QSettings::IniFormat);
    QCOMPARE(version.value(QStringLiteral("server/version")).toString(), QStringLiteral("5.0.1"));
    QCOMPARE(version.value(QStringLiteral("server/date")).toString(), QStringLiteral("2026-12-01"));
    // Put there by ServerInstall::prepare() before the install, which has to add its own keys to
    // this file without losing the others.
    QCOMPARE(version.value(QStringLiteral("briskohq/version")).toString(), QStringLiteral("4.0.0"));

    QStringList rules;
    for (const FirewallRules::Rule &rule : FirewallRules::rules())
        rules << QStringLiteral("%1 %2 %3").arg(rule.protocol).arg(rule.port).arg(rule.name);
    // The comparison depends on the order of the stored rules as well as on their content.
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
    // The request finishes asynchronously from the event loop, so a spy attached after get() still
    // sees the signal.
    QSignalSpy finished(reply, &QNetworkReply::finished);
    QVERIFY(finished.wait(10000));
    QCOMPARE(reply->error(), QNetworkReply::NoError);
    reply->deleteLater();

    QUdpSocket probe;
    // Port 0 lets the system choose a free port; the answer comes back to it.
    QVERIFY(probe.bind(QHostAddress(QHostAddress::LocalHost), 0));
    probe.writeDatagram(QByteArray::fromHex("01020304"), QHostAddress::LocalHost, 15810);
    QTRY_VERIFY_WITH_TIMEOUT(probe.hasPendingDatagrams(), 5000);
    // Sized from the waiting datagram so that nothing is cut off. The check above guarantees one
    // is there, as the size would otherwise be -1. Only the first four bytes of the answer are
    // compared.
    QByteArray answer(int(probe.pendingDatagramSize()), 0);
    probe.readDatagram(answer.data(), answer.size());
    QVERIFY(answer.startsWith(QByteArray::fromHex("010f0f01")));

    QRemoteService remote;
    QCOMPARE(remote.ip(), QStringLiteral("127.0.0.1:7070"));
    QVERIFY(remote.checkAvailable());
}

// Sends the change through the web server but reads it back straight from PostgreSQL, so a reply
// without a stored row does not pass. The address stays in place as the mark by which the next
// tests recognise that the shop's data survived.
void tst_InstallServer::shopChangesReachTheDatabase()
{
    QRemoteService remote;
    QVERIFY(remote.updateShopDetail({{QStringLiteral("address"), QStringLiteral("2 Install Road")}},
                                    QStringLiteral("demo-shop")));
    QCOMPARE(queryValue(QStringLiteral("SELECT address FROM shop")).toString(), QStringLiteral("2 Install Road"));
}

// The tool that installs without the console's window, run twice over the server that holds
// a shop: it refuses as the console's install button does, and the database, the shop's files,
// the version and the running services stay as they were.
void tst_InstallServer::serverInstallRefusesOverAShop()
{
    QVERIFY(m_install->writeFile(QStringLiteral("data/files/menu/dish.jpg"), "jpg"));
    // Sorting inside string_agg gives the same string for the same set of tables, whatever order
    // the catalogue returns them in.
    const QString tables = QStringLiteral("SELECT string_agg(tablename, ',' ORDER BY tablename) FROM pg_tables "
                                          "WHERE schemaname = 'public'");
    const QString tablesBefore = queryValue(tables).toString();
    QCOMPARE(tablesBefore, QStringLiteral("schema_version,shop,staff"));
    // Covers data/ and not pgsql/data, whose files a running database may change by itself.
    const QStringList dataBefore = tree(m_install->path(QStringLiteral("data")));
    QVERIFY(dataBefore.contains(QStringLiteral("files/menu/dish.jpg=jpg")));
    // Compares raw bytes, so even a rewrite of the file with equal values in another layout would
    // show.
    const auto versionFile = [this] {
        QFile file(m_install->path(QStringLiteral("version")));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    const QByteArray versionBefore = versionFile();

    // The second run shows that the first refusal left nothing behind that changes the answer.
    for (int run = 0; run < 2; ++run) {
        ChildProcess::Options options;
        options.timeoutMs = 120000;
        const ChildProcess::Result result = ChildProcess::run(QStringLiteral(SERVERINSTALL), {}, options);
        // Checked before the exit code, which says nothing about a refusal if the tool had to be
        // ended at the deadline.
        QVERIFY2(!result.timedOut, result.output.constData());
        QCOMPARE(result.exitCode, 2);
        QVERIFY2(result.output.contains("You have already installed, and if you want to reinstall, please uninstall "
                                        "and try again!"),
                 result.output.constData());
    }

    QCOMPARE(queryValue(QStringLiteral("SELECT address FROM shop")).toString(), QStringLiteral("2 Install Road"));
    QCOMPARE(queryValue(tables).toString(), tablesBefore);
    QCOMPARE(tree(m_install->path(QStringLiteral("data"))), dataBefore);
    QCOMPARE(versionFile(), versionBefore);
    QCOMPARE(QInstallService().serviceStatus(), 4);
    ServiceManager::Status status;
    QVERIFY(ServiceManager().query(QStringLiteral("PostgreSQL"), &status));
    QCOMPARE(status.currentState, int(ServiceManager::Running));
}

void tst_InstallServer::update()
{
    const QString folder = m_install->path(QStringLiteral("tmp/.briskohq"));
    // The archive lies beside the description, which refers to it by bare file name.
    QVERIFY(QFile::copy(QStringLiteral(BRISKO_FIXTURES_DIR "/brisko.server.update.7z"), folder + QStringLiteral("/brisko.update.7z")));
    QFile archive(folder + QStringLiteral("/brisko.update.7z"));
    QVERIFY(archive.open(QIODevice::ReadOnly));
    // Taken from the copy that the update will unpack, as lower-case hex digits.
    const QString md5 = QCryptographicHash::hash(archive.readAll(), QCryptographicHash::Md5).toHex();
    writeDescription({{QStringLiteral("update.server/name"), QStringLiteral("brisko.update.7z")},
                      {QStringLiteral("update.server/version"), QStringLiteral("5.1.0")},
                      {QStringLiteral("update.server/date"), QStringLiteral("2026-12-15")},
                      {QStringLiteral("update.server/md5"), md5}});
    QList<int> percents;
    const QStringList texts = runInstall(QInstallService::ServerUpdate, &percents);
    // An update passes through the same percentages as a full install; what differs here is the
    // closing text.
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
    // Exactly one row, so the update's SQL script ran and did not run twice.
    QVERIFY(queryValue(QStringLiteral("SELECT count(*) FROM schema_version WHERE script = 'upgrade-test-update'")).toInt() == 1);
}

void tst_InstallServer::failingScriptIsReported()
{
    // An update whose post-install script fails: the sequence goes on, the end says so and the
    // version file keeps the previous server version.
    const QString folder = m_install->path(QStringLiteral("tmp/.briskohq"));
    // The archive holds nothing but the failing script, so the server's programs and data stay
    // those of the previous update and it can still run afterwards.
    QVERIFY(pack(folder + QStringLiteral("/broken.7z"), {{QStringLiteral("post_install.cmd"), "#!/bin/sh\nexit 3\n"}}));
    writeDescription({{QStringLiteral("update.server/name"), QStringLiteral("broken.7z")},
                      {QStringLiteral("update.server/version"), QStringLiteral("6.0.0")}});
    const QStringList texts = runInstall(QInstallService::ServerUpdate);
    QCOMPARE(texts.last(), QStringLiteral("Install failed, see the log."));
    QCOMPARE(QInstallService().serviceStatus(), 4);
    QSettings version(m_install->path(QStringLiteral("version")), QSettings::IniFormat);
    QCOMPARE(version.value(QStringLiteral("server/version")).toString(), QStringLiteral("5.1.0"));
}

// Each row runs failingUpdateScript() once against the same database, which is why that test
// removes its own traces at the end.
void tst_InstallServer::failingUpdateScript_data()
{
    QTest::addColumn<QString>("fault");
    QTest::newRow("an error in the middle") << "error";
    QTest::newRow("the disk fills") << "disk";
}

// An update whose SQL script fails half way (a statement in error, or a disk that fills):
// psql stops at the failure, the update says it failed, and no version is written.
void tst_InstallServer::failingUpdateScript()
{
    QFETCH(QString, fault);
    QByteArray script = "INSERT INTO schema_version (script) VALUES ('before the fault');\n";
    // Stays empty in the "error" case, and the clean-up below tests for that. It is declared at
    // function level so that the disk is still mounted when the tablespace on it is dropped.
    std::unique_ptr<PrivateMount> disk;
    const QString small = m_install->path(QStringLiteral("small"));
    if (fault == QLatin1String("error")) {
        script += "SELECT no_such_function();\n";
    } else {
        // A table on a disk of 4 MiB, filled with much more.
        QVERIFY(QDir().mkpath(small));
        disk = std::make_unique<PrivateMount>(small, 4 * 1024 * 1024);
        QVERIFY2(disk->isValid(), qPrintable(disk->errorString()));
        // PostgreSQL accepts a tablespace folder only if its own system account owns it. The owner
        // is set after mounting, because the mount hides the folder below it and brings a root
        // folder with an owner of its own.
        if (ServiceManager::runsAsRoot()) {
            const QByteArray account = qgetenv("BRISKO_DB_USER").isEmpty() ? "postgres" : qgetenv("BRISKO_DB_USER");
            const passwd *database = ::getpwnam(account.constData());
            QVERIFY(database);
            QCOMPARE(::chown(QFile::encodeName(small).constData(), database->pw_uid, database->pw_gid), 0);
        }
        // One row holds 32 * 64 = 2048 characters, so 100000 rows need about 195 MiB against the 4
        // MiB available. Plain storage matters because the repeated digest would otherwise
        // compress to very little.
        script += "CREATE TABLESPACE small LOCATION '" + QFile::encodeName(small) + "';\n"
                  "CREATE TABLE filler (x text) TABLESPACE small;\n"
                  "ALTER TABLE filler ALTER COLUMN x SET STORAGE PLAIN;\n" // rows stay as large as written
                  "INSERT INTO filler SELECT repeat(md5(i::text), 64) FROM generate_series(1, 100000) i;\n";
    }
    script += "INSERT INTO schema_version (script) VALUES ('after the fault');\n";
    const QString folder = m_install->path(QStringLiteral("tmp/.briskohq"));
    QVERIFY(pack(folder + QStringLiteral("/fault.7z"), {{QStringLiteral("pgsql/upgrade-test.sql"), script}}));
    writeDescription({{QStringLiteral("update.server/name"), QStringLiteral("fault.7z")},
                      {QStringLiteral("update.server/version"), QStringLiteral("7.0.0")}});

    const QStringList texts = runInstall(QInstallService::ServerUpdate);
    QCOMPARE(texts.last(), QStringLiteral("Install failed, see the log."));
    QCOMPARE(serverVersion(), QStringLiteral("5.1.0"));
    // Outside an explicit transaction psql commits statement by statement, so the row before the
    // fault remains. The missing second row shows that the script stopped there and did not carry
    // on past the error.
    QCOMPARE(queryValue(QStringLiteral("SELECT count(*) FROM schema_version WHERE script = 'before the fault'")).toInt(), 1);
    QCOMPARE(queryValue(QStringLiteral("SELECT count(*) FROM schema_version WHERE script = 'after the fault'")).toInt(), 0);
    QCOMPARE(QInstallService().serviceStatus(), 4);

    // Leaves the table as it was, so that the next data row again counts exactly one.
    queryValue(QStringLiteral("DELETE FROM schema_version WHERE script = 'before the fault'"));
    if (disk) {
        // A tablespace can be dropped only when it is empty, so the table goes first.
        queryValue(QStringLiteral("DROP TABLE filler"));
        queryValue(QStringLiteral("DROP TABLESPACE small"));
        QVERIFY(!queryValue(QStringLiteral("SELECT count(*) FROM pg_tablespace WHERE spcname = 'small'")).toBool());
    }
}

void tst_InstallServer::uninstall()
{
    QInstallService service;
    service.uninstallServer();
    ServiceManager manager;
    for (const char *name : {"PostgreSQL", "Tomcat7", "KVSentinel"})
        QVERIFY2(!manager.exists(QLatin1String(name)), name);
    QCOMPARE(service.serviceStatus(), 0);
    // Asks the ports as well as the service records, since a process could outlive its record.
    QVERIFY(!PortOwners::isListening(7070));
    QVERIFY(!PortOwners::isListening(5432));
    QVERIFY(RegistryValues().childKeys(QStringLiteral("Tomcat7")).isEmpty());
    // Files stay: removal only takes the services away.
    QVERIFY(QFile::exists(m_install->path(QStringLiteral("pgsql/data/PG_VERSION"))));
}

// A fresh install (the server removed, its folders deleted) of a package whose kvsoft.sql
// fails half way: psql stops at the error, the install says it failed, and no version is
// written.
void tst_InstallServer::failingInstallScript()
{
    // The package's own script, then the fault: the web server still finds its tables.
    QFile kvsoft(m_install->path(QStringLiteral("pgsql/kvsoft.sql")));
    // Has to be read before the pgsql folder is deleted below.
    QVERIFY(kvsoft.open(QIODevice::ReadOnly));
    const QByteArray script = kvsoft.readAll() + "CREATE TABLE before_fault (id integer);\n"
                                                 "SELECT no_such_function();\n"
                                                 "CREATE TABLE after_fault (id integer);\n";
    kvsoft.close();
    // Takes the old database along with the programs, so the install starts without a cluster and
    // has to create one and run kvsoft.sql.
    QVERIFY(QDir(m_install->path(QStringLiteral("pgsql"))).removeRecursively());
    QVERIFY(!QInstallService::isInstalled());
    const QString package = m_install->path(QStringLiteral("data/brisko.server.7z"));
    // QFile::copy() does not overwrite, so the old package must go first. Working on a fresh copy
    // also keeps the changed script out of the shared fixture.
    QVERIFY(QFile::remove(package));
    QVERIFY(QFile::copy(QStringLiteral(BRISKO_FIXTURES_DIR "/brisko.server.7z"), package));
    QVERIFY(pack(package, {{QStringLiteral("pgsql/kvsoft.sql"), script}}));
    writeDescription({{QStringLiteral("server/version"), QStringLiteral("8.0.0")}});

    const QStringList texts = runInstall(QInstallService::ServerInstall);
    QVERIFY(!texts.contains(QStringLiteral("Install completed.")));
    QCOMPARE(texts.last(), QStringLiteral("Install failed, see the log."));
    // The version from before the removal is still in the file and 8.0.0 was not written over it.
    QCOMPARE(serverVersion(), QStringLiteral("5.1.0"));
    // to_regclass gives NULL for an unknown table instead of an error. The true result here also
    // proves that the database answers, which gives the false one below its meaning.
    QCOMPARE(queryValue(QStringLiteral("SELECT to_regclass('before_fault') IS NOT NULL")).toBool(), true);
    QCOMPARE(queryValue(QStringLiteral("SELECT to_regclass('after_fault') IS NOT NULL")).toBool(), false);
}

// Supplies an application object with an event loop, which the network request and the waits need,
// without requiring a display.
QTEST_GUILESS_MAIN(tst_InstallServer)
#include "tst_installserver.moc"
