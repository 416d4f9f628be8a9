#include "hostiletree.h"
#include "nativefiles.h"
#include "packagetools.h"
#include "qbackup.h"
#include "qinstallservice.h"
#include "qremoteservice.h"
#include "restorerun.h"
#include "serverinstall.h"
#include "servicemanager.h"
#include "silentdatabase.h"
#include "sevenzipwriter.h"
#include "tempinstall.h"

#include <QRegularExpression>
#include <QScriptEngine>
#include <QtTest>

#include <csignal>
#include <memory>

namespace {

using FileSet = QStringList; // "relative path=content", sorted

const QString ServiceRunning = QStringLiteral("4");

const FileSet AtBackup{".hidden/h.txt=hidden", "1/kept.txt=one", "menu/dish.jpg=dish", "notes.txt=v1"};
const FileSet ChangedAfter{".hidden/h.txt=hidden2", "1/kept.txt=one-changed", "later.txt=later", "notes.txt=v2"};
// The archive's files, but entries named "1" and hidden ones stay as they were.
const FileSet Restored{".hidden/h.txt=hidden2", "1/kept.txt=one-changed", "menu/dish.jpg=dish", "notes.txt=v1"};

const FileSet FaultBackup{"fault/new.txt=new", "notes.txt=fault"};
const FileSet FaultOld{"1/kept.txt=one", "old/a.txt=a", "old/b.txt=b"};
const FileSet FaultNew{"1/kept.txt=one", "fault/new.txt=new", "notes.txt=fault"};

bool runTool(const QString &program, const QStringList &arguments, const QString &directory = QString())
{
    QProcess process;
    process.setWorkingDirectory(directory);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(program, arguments);
    return process.waitForFinished(120000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

using Run = RestoreRun;

const QList<int> RestoreValues{1, 10, 10, 30, 35, 40, 50, 60, 70, 75, 90, 95, 100, 100};

} // namespace

// Backup and restore against the installed server: PostgreSQL, 7z, qvr and the web server
// (lanserver) running as services. The server is installed once; the cases run in order.
class tst_RestoreServer : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void serverWithoutShopFiles();
    void backupAndRestore();
    void damagedArchiveChangesNothing_data();
    void damagedArchiveChangesNothing();
    void otherDumpKinds_data();
    void otherDumpKinds();
    void namesThatAreNotUtf8();
    void psqlCommandsNeverRun_data();
    void psqlCommandsNeverRun();
    void failingUpgradeScript();
    void failedDumpKeepsTheShop_data();
    void failedDumpKeepsTheShop();
    void stuckDatabase_data();
    void stuckDatabase();
    void killedRestore_data();
    void killedRestore();

private:
    QString shopAddress();
    bool setShopAddress(const QString &address);
    QString serviceState();
    FileSet files() const { return filesIn(m_install->path(QStringLiteral("data/files"))); }
    void writeFiles(const FileSet &set);
    QStringList databases();
    bool dropRenamed();
    QString pack(const QString &name, const QString &folder);
    bool dump(const QString &file, const QString &format);
    QString databaseHolding(const QString &address);
    QString secondKindOf(const QString &backup);
    void recoverFromKill(const QString &address);

    TempInstall *m_install = nullptr;
    QString m_backup;
    QString m_faultBackup;
    QString m_largeFaultBackup;
    QString m_faultBkx;
    QString m_largeFaultBkx;
};

void tst_RestoreServer::initTestCase()
{
    QVERIFY2(QFile::exists(QStringLiteral(BRISKO_FIXTURES_DIR "/brisko.server.7z")), "the server package fixture must run first");
    m_install = new TempInstall;
    QVERIFY(m_install->isValid());
    QVERIFY(ServerInstall::prepare(*m_install, QStringLiteral(BRISKO_FIXTURES_DIR "/brisko.server.7z"), QStringLiteral(NETSH)));
    QVERIFY(QFile::link(QStringLiteral(QVR), m_install->bin() + QStringLiteral("/qvr")));
    // As on a PC: the package makes no files folder; the shop's first file does.
    QVERIFY(QDir(m_install->path(QStringLiteral("data"))).rmdir(QStringLiteral("files")));
    QInstallService page;
    QInstallService service;
    connect(&service, &QInstallService::stopTomcatService, &page, &QInstallService::stopTomcat);
    connect(&service, &QInstallService::startTomcatService, &page, &QInstallService::startTomcat);
    service.install(QInstallService::ServerInstall);
    QCOMPARE(serviceState(), ServiceRunning);
    QTRY_VERIFY_WITH_TIMEOUT(!shopAddress().isNull(), 30000);
}

void tst_RestoreServer::cleanupTestCase()
{
    if (m_install) {
        QInstallService().uninstallServer();
        qunsetenv("BRISKO_SERVICE_DIR");
    }
    delete m_install;
}

// The shop's address as the web server reads it from the database; null when it cannot.
QString tst_RestoreServer::shopAddress()
{
    QScriptEngine engine;
    QScriptValue detail = engine.newObject();
    QRemoteService remote;
    if (!remote.getShopDetail(&detail))
        return QString();
    return detail.property(QStringLiteral("address")).toString();
}

bool tst_RestoreServer::setShopAddress(const QString &address)
{
    QRemoteService remote;
    return remote.updateShopDetail({{QStringLiteral("address"), address}}, QStringLiteral("demo-shop"))
           && shopAddress() == address;
}

// The web server's service state and PostgreSQL's, "4" when both run.
QString tst_RestoreServer::serviceState()
{
    ServiceManager manager;
    ServiceManager::Status database;
    if (!manager.query(QStringLiteral("PostgreSQL"), &database))
        return QStringLiteral("no database service");
    const int web = QInstallService().serviceStatus();
    return database.currentState == web ? QString::number(web)
                                        : QStringLiteral("database %1, web %2").arg(database.currentState).arg(web);
}

void tst_RestoreServer::writeFiles(const FileSet &set)
{
    removeNativeTree(QFile::encodeName(m_install->path(QStringLiteral("data/files"))));
    QDir().mkpath(m_install->path(QStringLiteral("data/files")));
    for (const QString &entry : set)
        QVERIFY(m_install->writeFile(QStringLiteral("data/files/") + entry.section(QLatin1Char('='), 0, 0),
                                     entry.section(QLatin1Char('='), 1).toUtf8()));
    QCOMPARE(files(), set);
}

QStringList tst_RestoreServer::databases()
{
    return ServerInstall::queryValue(QStringLiteral("SELECT string_agg(datname, ',' ORDER BY datname) FROM pg_database"
                                                    " WHERE datname LIKE 'tabo4%'"),
                                     QStringLiteral("postgres"))
        .toString()
        .split(QLatin1Char(','), Qt::SkipEmptyParts);
}

// Renamed databases carry the time to the second: two restores in one second would meet.
bool tst_RestoreServer::dropRenamed()
{
    for (const QString &name : databases()) {
        if (name != QLatin1String("tabo4"))
            ServerInstall::queryValue(QStringLiteral("DROP DATABASE \"%1\" WITH (FORCE)").arg(name), QStringLiteral("postgres"));
    }
    return databases() == QStringList{QStringLiteral("tabo4")};
}

// An archive of the folder's content, as 7z writes it.
QString tst_RestoreServer::pack(const QString &name, const QString &folder)
{
    const QString target = m_install->path(QStringLiteral("backups/") + name);
    QDir().mkpath(QFileInfo(target).absolutePath());
    QFile::remove(target);
    return runTool(QStringLiteral("7z"), {QStringLiteral("a"), QStringLiteral("-t7z"), target, QStringLiteral(".")}, folder)
               ? target
               : QString();
}

bool tst_RestoreServer::dump(const QString &file, const QString &format)
{
    QDir().mkpath(QFileInfo(file).absolutePath());
    return runTool(m_install->path(QStringLiteral("pgsql/bin/pg_dump")),
                   {QStringLiteral("--host=127.0.0.1"), QStringLiteral("--username=postgres"), QStringLiteral("--format=") + format,
                    QStringLiteral("--column-inserts"), QStringLiteral("--file=") + file, QStringLiteral("tabo4")});
}

void tst_RestoreServer::serverWithoutShopFiles()
{
    QVERIFY(!QFileInfo::exists(m_install->path(QStringLiteral("data/files"))));
    QVERIFY(setShopAddress(QStringLiteral("0 Fresh Street")));
    const QString target = m_install->path(QStringLiteral("backups/fresh.bko"));
    QDir().mkpath(QFileInfo(target).absolutePath());
    QBackup().backup(target);
    QVERIFY(QFileInfo(target).size() > 0);

    QVERIFY(setShopAddress(QStringLiteral("0 Changed Street")));
    const Run run = runRestore(target);
    QCOMPARE(run.boxes.size(), 1);
    QCOMPARE(run.boxes.first().text, QStringLiteral("Restore data completed."));
    QCOMPARE(serviceState(), ServiceRunning);
    QTRY_COMPARE_WITH_TIMEOUT(shopAddress(), QStringLiteral("0 Fresh Street"), 30000);
    QVERIFY(QFileInfo(m_install->path(QStringLiteral("data/files"))).isDir());
    QCOMPARE(files(), FileSet{});
    QVERIFY(dropRenamed());
}

void tst_RestoreServer::backupAndRestore()
{
    QVERIFY(setShopAddress(QStringLiteral("1 Backup Lane")));
    writeFiles(AtBackup);
    const QString target = m_install->path(QStringLiteral("backups/Shop backup 1.bko"));
    QDir().mkpath(QFileInfo(target).absolutePath());
    {
        QBackup backup;
        QList<int> values;
        QStringList texts;
        connect(&backup, QOverload<int, QString>::of(&QBackup::progress), this, [&](int value, const QString &text) {
            values << value;
            texts << text;
        });
        backup.backup(target);
        QCOMPARE(values, (QList<int>{0, 5, 30, 30, 40, 100, 100}));
        QCOMPARE(texts.at(texts.size() - 2), QStringLiteral("Backup data completed."));
    }
    // The archive: the dump in tar format and the shop's files.
    const QString unpacked = m_install->path(QStringLiteral("unpacked"));
    QVERIFY(runTool(QStringLiteral("7z"), {QStringLiteral("x"), QStringLiteral("-o") + unpacked, target}));
    QFile dumpFile(unpacked + QStringLiteral("/brisko.backup"));
    QVERIFY(dumpFile.open(QIODevice::ReadOnly));
    QCOMPARE(dumpFile.read(512).mid(257, 5), QByteArray("ustar"));
    QCOMPARE(filesIn(unpacked + QStringLiteral("/files")), AtBackup);
    m_backup = target;

    // The shop changes after the backup, through the web server.
    QVERIFY(setShopAddress(QStringLiteral("2 Changed Road")));
    writeFiles(ChangedAfter);

    const Run run = runRestore(target);
    QCOMPARE(run.values, RestoreValues);
    QCOMPARE(run.texts.at(run.texts.size() - 2), QStringLiteral("Restore data from file completed"));
    QCOMPARE(run.boxes.size(), 1);
    QCOMPARE(run.boxes.first().text, QStringLiteral("Restore data completed."));
    QCOMPARE(serviceState(), ServiceRunning);
    QTRY_COMPARE_WITH_TIMEOUT(shopAddress(), QStringLiteral("1 Backup Lane"), 30000);
    QCOMPARE(files(), Restored);

    // The data before the restore is kept under the time of the restore.
    const QStringList names = databases();
    QCOMPARE(names.size(), 2);
    QCOMPARE(names.first(), QStringLiteral("tabo4"));
    QVERIFY2(QRegularExpression(QStringLiteral("^tabo4_\\d{14}$")).match(names.last()).hasMatch(), qPrintable(names.last()));
    QCOMPARE(ServerInstall::queryValue(QStringLiteral("SELECT address FROM shop"), names.last()).toString(),
             QStringLiteral("2 Changed Road"));
    QVERIFY(dropRenamed());
}

void tst_RestoreServer::damagedArchiveChangesNothing_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("cut short") << "cut";
    QTest::newRow("no dump") << "no dump";
}

void tst_RestoreServer::damagedArchiveChangesNothing()
{
    QFETCH(QString, kind);
    QVERIFY(!m_backup.isEmpty());
    QString file;
    if (kind == QLatin1String("cut")) {
        QFile whole(m_backup);
        QVERIFY(whole.open(QIODevice::ReadOnly));
        const QByteArray bytes = whole.readAll();
        QVERIFY(m_install->writeFile(QStringLiteral("backups/cut.bko"), bytes.left(bytes.size() / 2)));
        file = m_install->path(QStringLiteral("backups/cut.bko"));
    } else {
        QVERIFY(m_install->writeFile(QStringLiteral("pack/nodump/files/a.txt"), "a"));
        file = pack(QStringLiteral("nodump.bko"), m_install->path(QStringLiteral("pack/nodump")));
        QVERIFY(!file.isEmpty());
    }
    QVERIFY(setShopAddress(QStringLiteral("3 Current Street")));

    const Run run = runRestore(file);
    QCOMPARE(run.boxes.size(), 1);
    QCOMPARE(run.boxes.first().text, QStringLiteral("The backup file is damaged, nothing was restored."));
    QVERIFY(!run.texts.contains(QStringLiteral("Restore data from file completed")));
    QCOMPARE(serviceState(), ServiceRunning);
    QTRY_COMPARE_WITH_TIMEOUT(shopAddress(), QStringLiteral("3 Current Street"), 30000);
    QCOMPARE(databases(), QStringList{QStringLiteral("tabo4")});
    QCOMPARE(files(), Restored);
}

void tst_RestoreServer::otherDumpKinds_data()
{
    QTest::addColumn<QString>("archive");
    QTest::addColumn<QString>("dumpName");
    QTest::addColumn<QString>("format");
    QTest::addColumn<FileSet>("filesAfter");
    // The watchdog's daily archives hold a plain SQL dump.
    QTest::newRow("plain SQL dump") << "daily.bko" << "brisko.backup" << "p"
                                      << FileSet{".hidden/h.txt=hidden2", "1/kept.txt=one-changed", "other.txt=other"};
    // The second kind: qvr places the dump in bin/ and the archive's files as the whole set.
    QTest::newRow("second kind through qvr") << "shop.bkx" << "tabo4.backup" << "t" << FileSet{"other.txt=other"};
}

void tst_RestoreServer::otherDumpKinds()
{
    QFETCH(QString, archive);
    QFETCH(QString, dumpName);
    QFETCH(QString, format);
    QFETCH(FileSet, filesAfter);
    const QString address = QStringLiteral("4 Dumped Street ") + archive;
    QVERIFY(setShopAddress(address));
    const QString folder = m_install->path(QStringLiteral("pack/") + archive);
    QVERIFY(dump(folder + QLatin1Char('/') + dumpName, format));
    QVERIFY(m_install->writeFile(QStringLiteral("pack/%1/files/other.txt").arg(archive), "other"));
    const QString file = pack(archive, folder);
    QVERIFY(!file.isEmpty());
    QVERIFY(setShopAddress(QStringLiteral("5 After The Dump")));

    const Run run = runRestore(file);
    QCOMPARE(run.values, RestoreValues);
    QCOMPARE(run.boxes.size(), 1);
    QCOMPARE(run.boxes.first().text, QStringLiteral("Restore data completed."));
    QCOMPARE(serviceState(), ServiceRunning);
    QTRY_COMPARE_WITH_TIMEOUT(shopAddress(), address, 30000);
    QCOMPARE(files(), filesAfter);
    if (archive.endsWith(QLatin1String(".bkx")))
        QVERIFY(QFileInfo(m_install->bin() + QStringLiteral("/tabo4.backup")).size() > 0);
    QVERIFY(dropRenamed());
    writeFiles(Restored);
}

// A daily archive as the watchdog writes it (plain SQL dump, files through the archive
// writer) holds a name that is not UTF-8, and so does a kept "1" entry of the shop's files:
// the restore completes against the real database with both names there, by their bytes.
void tst_RestoreServer::namesThatAreNotUtf8()
{
    const QString address = QStringLiteral("10 Rue du Caf\u00e9");
    QVERIFY(setShopAddress(address));
    const QByteArray pack = QFile::encodeName(m_install->path(QStringLiteral("pack/latin1")));
    QVERIFY(dump(QFile::decodeName(pack) + QStringLiteral("/tabo4.backup"), QStringLiteral("p")));
    QVERIFY(QDir().mkpath(QFile::decodeName(pack) + QStringLiteral("/files/menu")));
    QVERIFY(writeNativeFile(pack + "/files/caf\xe9.jpg", "jpg"));
    QVERIFY(writeNativeFile(pack + "/files/menu/\xff.txt", "ff"));
    const QString archive = m_install->path(QStringLiteral("backups/brisko_1.bko"));
    SevenZipWriter writer(archive);
    writer.addFile(QFile::decodeName(pack) + QStringLiteral("/tabo4.backup"), QStringLiteral("brisko.backup"));
    writer.addFolder(TreeWalker::open(pack + "/files"), "files");
    QVERIFY(writer.write());
    QVERIFY(setShopAddress(QStringLiteral("11 Later Street")));
    writeFiles(FaultOld);
    const QByteArray files = QFile::encodeName(m_install->path(QStringLiteral("data/files")));
    QVERIFY(writeNativeFile(files + "/1/\xe9t\xe9.txt", "kept"));

    const Run run = runRestore(archive);
    QCOMPARE(run.values, RestoreValues);
    QCOMPARE(run.boxes.size(), 1);
    QCOMPARE(run.boxes.first().text, QStringLiteral("Restore data completed."));
    QCOMPARE(serviceState(), ServiceRunning);
    QTRY_COMPARE_WITH_TIMEOUT(shopAddress(), address, 30000);
    QCOMPARE(HostileTree::contentOf(files), (QStringList{"1/%E9t%E9.txt=kept", "1/kept.txt=one", "caf%E9.jpg=jpg", "menu/%FF.txt=ff"}));
    QCOMPARE(QDir(m_install->path(QStringLiteral("data"))).entryList({QStringLiteral(".restore-*")}, QDir::Dirs | QDir::Hidden),
             QStringList());
    QVERIFY(dropRenamed());
    writeFiles(Restored);
}

void tst_RestoreServer::psqlCommandsNeverRun_data()
{
    QTest::addColumn<QByteArray>("commands"); // %MARK% is a file that must never appear
    QTest::addColumn<bool>("seenBefore");     // refused before anything of the shop changes
    // First of all, before even pg_dump's own restriction, as a crafted dump has them.
    QTest::newRow("shell command") << QByteArray("\\! touch %MARK%\n") << true;
    QTest::newRow("output to a file") << QByteArray("\\o %MARK%\nSELECT 'written';\n") << true;
    QTest::newRow("script included") << QByteArray("\\i %MARK%.sql\n") << true;
    // After the dump's end, where pg_dump lifts its own restriction: a script that turns
    // standard strings off reads differently from the next line on, so the check before cannot
    // see this one; psql's restricted mode stops it.
    QTest::newRow("hidden by strings read another way")
        << QByteArray("SET standard_conforming_strings = off;\nSELECT 'a\\'' \\! touch %MARK% #';\n") << false;
}

// A daily archive whose plain SQL dump holds psql's own commands, against the real PostgreSQL:
// no command runs and no file is written. What the check finds is refused as damaged before
// anything changes; what only psql itself would see stops psql, and the restore says where
// the previous data is kept.
void tst_RestoreServer::psqlCommandsNeverRun()
{
    QFETCH(QByteArray, commands);
    QFETCH(bool, seenBefore);
    const QString address = QStringLiteral("12 Command Street");
    QVERIFY(setShopAddress(address));
    writeFiles(Restored);
    const QString mark = m_install->path(QStringLiteral("ran-") + QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-')));
    QVERIFY(m_install->writeFile(QDir(m_install->root()).relativeFilePath(mark + QStringLiteral(".sql")),
                                 "\\! touch " + QFile::encodeName(mark) + "\nCREATE TABLE included (id int);\n"));
    const QString folder = m_install->path(QStringLiteral("pack/commands"));
    removeNativeTree(QFile::encodeName(folder));
    QVERIFY(dump(folder + QStringLiteral("/brisko.backup"), QStringLiteral("p")));
    QFile script(folder + QStringLiteral("/brisko.backup"));
    QVERIFY(script.open(QIODevice::ReadOnly));
    QByteArray text = script.readAll();
    script.close();
    commands.replace("%MARK%", QFile::encodeName(mark));
    if (seenBefore)
        text.prepend(commands);
    else
        text.append(commands);
    QVERIFY(m_install->writeFile(QStringLiteral("pack/commands/brisko.backup"), text));
    QVERIFY(m_install->writeFile(QStringLiteral("pack/commands/files/archived.txt"), "archived"));
    const QString file = pack(QStringLiteral("commands.bko"), folder);
    QVERIFY(!file.isEmpty());
    const QString before = QStringLiteral("12 Before Street");
    QVERIFY(setShopAddress(before));

    const Run run = runRestore(file);
    const FileSet after = files();
    const QString kept = databaseHolding(before);
    if (!seenBefore) {
        // The web server runs on the restored database: it lets go of it first.
        QInstallService().stopTomcat();
        recoverFromKill(before);
    }

    QVERIFY2(!QFileInfo::exists(mark), qPrintable(mark));
    QCOMPARE(run.boxes.size(), 1);
    if (seenBefore) {
        QCOMPARE(run.boxes.first().text, QStringLiteral("The backup file is damaged, nothing was restored."));
        QCOMPARE(databases(), QStringList{QStringLiteral("tabo4")});
        QCOMPARE(serviceState(), ServiceRunning);
        QTRY_COMPARE_WITH_TIMEOUT(shopAddress(), before, 30000);
    } else {
        QVERIFY2(kept.startsWith(QLatin1String("tabo4_")), qPrintable(kept));
        QCOMPARE(run.boxes.first().text, QStringLiteral("Restore finished with errors, see the log. The previous data "
                                                        "is kept in the database %1, the shop files are unchanged.")
                                             .arg(kept));
    }
    QCOMPARE(after, Restored);
    QVERIFY(!ServerInstall::queryValue(QStringLiteral("SELECT to_regclass('included') IS NOT NULL")).toBool());
    writeFiles(Restored);
}

// The package's upgrade script fails after the backup is restored: the restore says so, and
// that the backup's data is in tabo4 and the previous data kept.
void tst_RestoreServer::failingUpgradeScript()
{
    QVERIFY(!m_backup.isEmpty());
    QVERIFY(setShopAddress(QStringLiteral("13 Upgrade Street")));
    QVERIFY(m_install->writeFile(QStringLiteral("pgsql/upgrade.sql"), "SELECT no_such_function();\n"));
    const Run run = runRestore(m_backup);
    QVERIFY(QFile::remove(m_install->path(QStringLiteral("pgsql/upgrade.sql"))));

    QCOMPARE(serviceState(), ServiceRunning);
    QTRY_COMPARE_WITH_TIMEOUT(shopAddress(), QStringLiteral("1 Backup Lane"), 30000);
    const QString kept = databaseHolding(QStringLiteral("13 Upgrade Street"));
    QVERIFY2(kept.startsWith(QLatin1String("tabo4_")), qPrintable(kept));
    QCOMPARE(run.boxes.size(), 1);
    QCOMPARE(run.boxes.first().text, QStringLiteral("Restore finished with errors, see the log. The backup's data and "
                                                    "shop files are restored, but the database could not be upgraded; "
                                                    "the previous data is kept in the database %1.")
                                         .arg(kept));
    QCOMPARE(run.texts.at(run.texts.size() - 2), QStringLiteral("Restore finished with errors"));
    QVERIFY(dropRenamed());
    writeFiles(Restored);
}

void tst_RestoreServer::failedDumpKeepsTheShop_data()
{
    QTest::addColumn<QString>("archive");
    QTest::addColumn<QString>("dumpName");
    QTest::newRow("backup archive") << "broken.bko" << "brisko.backup";
    QTest::newRow("second kind") << "broken.bkx" << "tabo4.backup";
}

// pg_restore fails on a broken dump: the box names the database that keeps the shop's data,
// and the shop's files are the ones it had.
void tst_RestoreServer::failedDumpKeepsTheShop()
{
    QFETCH(QString, archive);
    QFETCH(QString, dumpName);
    QVERIFY(m_install->writeFile(QStringLiteral("pack/%1/%2").arg(archive, dumpName), "PGDMP" + QByteArray(4096, '\x7f')));
    QVERIFY(m_install->writeFile(QStringLiteral("pack/%1/files/archived.txt").arg(archive), "archived"));
    const QString file = pack(archive, m_install->path(QStringLiteral("pack/") + archive));
    QVERIFY(!file.isEmpty());
    const QString before = QStringLiteral("6 Kept Street");
    QVERIFY(setShopAddress(before));
    writeFiles(FaultOld);

    const Run run = runRestore(file);
    const FileSet after = files();
    const QString kept = databaseHolding(before);
    QVERIFY2(kept.startsWith(QLatin1String("tabo4_")), qPrintable(databases().join(QLatin1Char(' '))));
    recoverFromKill(before);

    QCOMPARE(after, FaultOld);
    QCOMPARE(run.boxes.size(), 1);
    QCOMPARE(run.boxes.first().text, QStringLiteral("Restore finished with errors, see the log. The previous data "
                                                    "is kept in the database %1, the shop files are unchanged.")
                                         .arg(kept));
}

void tst_RestoreServer::stuckDatabase_data()
{
    QTest::addColumn<bool>("answers");   // else the tools meet a port that never answers
    QTest::newRow("never answers") << false;
    QTest::newRow("a table held locked") << true;
}

// The database stops answering, or a session holds a table locked: the backup and the restore
// end by the database tools' connect and lock time-outs, each says it failed, and the shop runs
// on as it was.
void tst_RestoreServer::stuckDatabase()
{
    QFETCH(bool, answers);
    QVERIFY(!m_backup.isEmpty());
    const QString before = QStringLiteral("7 Waiting Street");
    QVERIFY(setShopAddress(before));
    writeFiles(FaultOld);
    qputenv("BRISKO_DB_CONNECT_TIMEOUT_S", "2");
    qputenv("BRISKO_DB_LOCK_TIMEOUT_MS", "1500");
    QProcess holder;
    if (answers) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("PGAPPNAME"), QStringLiteral("lock holder"));
        holder.setProcessEnvironment(environment);
        holder.start(m_install->path(QStringLiteral("pgsql/bin/psql")),
                     {QStringLiteral("--host=127.0.0.1"), QStringLiteral("--username=postgres"), QStringLiteral("tabo4"),
                      QStringLiteral("-c"),
                      QStringLiteral("BEGIN; LOCK TABLE shop IN ACCESS EXCLUSIVE MODE; SELECT pg_sleep(600);")});
        QTRY_COMPARE_WITH_TIMEOUT(ServerInstall::queryValue(QStringLiteral("SELECT count(*) FROM pg_locks WHERE "
                                                                           "mode = 'AccessExclusiveLock' AND relation = "
                                                                           "'shop'::regclass")).toInt(),
                                  1, 30000);
    }
    const QString target = m_install->path(QStringLiteral("backups/stuck.bko"));
    QFile::remove(target);
    const QString archiveDump = m_install->path(QStringLiteral("stuck/tabo4.dump"));
    QVERIFY(answers || dump(archiveDump, QStringLiteral("c")));
    Run run;
    QStringList texts;
    Keeper::PackageTools::RunResult restored;
    {
        std::unique_ptr<SilentDatabase> silent(answers ? nullptr : new SilentDatabase);
        QVERIFY(answers || silent->port() > 0);
        QBackup backup;
        connect(&backup, QOverload<int, QString>::of(&QBackup::progress), this,
                [&](int, const QString &text) { texts << text; });
        backup.backup(target);
        // A lock is the backup's to wait for: the restore stops the database, which ends the session.
        if (!answers) {
            run = runRestore(m_backup);
            // pg_restore reads its archive first, then gives up the server as the others do.
            restored = Keeper::PackageTools::run(Keeper::PackageTools::pgRestore(archiveDump, QStringLiteral("tabo4")));
        }
    }
    // The server notices a client gone only when it writes to it: its session is ended here.
    if (answers)
        ServerInstall::queryValue(QStringLiteral("SELECT count(pg_terminate_backend(pid)) FROM pg_stat_activity "
                                                 "WHERE application_name = 'lock holder'"),
                                  QStringLiteral("postgres"));
    holder.kill();
    holder.waitForFinished(10000);
    qunsetenv("BRISKO_DB_CONNECT_TIMEOUT_S");
    qunsetenv("BRISKO_DB_LOCK_TIMEOUT_MS");

    QCOMPARE(texts.at(texts.size() - 2), QStringLiteral("Backup failed."));
    QVERIFY(!QFileInfo::exists(target));
    if (!answers) {
        QCOMPARE(run.boxes.size(), 1);
        QCOMPARE(run.boxes.first().text, QStringLiteral("Restore failed, the current data is unchanged."));
        QVERIFY(run.texts.contains(QStringLiteral("Backup current database")));
        QVERIFY(!restored.ok);
        QVERIFY(!restored.timedOut);
    }
    QCOMPARE(serviceState(), ServiceRunning);
    QTRY_COMPARE_WITH_TIMEOUT(shopAddress(), before, 30000);
    QCOMPARE(databases(), QStringList{QStringLiteral("tabo4")});
    QCOMPARE(files(), FaultOld);
}

void tst_RestoreServer::killedRestore_data()
{
    QTest::addColumn<QString>("hook");
    QTest::addColumn<bool>("stop");
    QTest::addColumn<bool>("newFiles");
    QTest::addColumn<bool>("secondKind");
    for (const bool second : {false, true}) {
        const char *kind = second ? ", second kind" : "";
        QTest::addRow("after the rename%s", kind) << "Current database kept as" << true << false << second;
        QTest::addRow("during pg_restore%s", kind) << "pg_restore " << false << false << second;
        QTest::addRow("files staged, not swapped%s", kind) << "Shop files: swapping" << true << false << second;
        QTest::addRow("files swapped, old set not removed%s", kind) << "Previous shop files kept aside" << true << true
                                                                    << second;
    }
}

// The restoring process and its tools are killed at a step of the restore: the shop's data
// is still found, as tabo4 or as the renamed database, and the shop's files are one whole
// set, the old or the new, never a mix.
void tst_RestoreServer::killedRestore()
{
    QFETCH(QString, hook);
    QFETCH(bool, stop);
    QFETCH(bool, newFiles);
    QFETCH(bool, secondKind);
    const QString before = QStringLiteral("9 Before Fault");
    if (m_faultBackup.isEmpty()) {
        QVERIFY(setShopAddress(QStringLiteral("8 Fault Backup")));
        writeFiles(FaultBackup);
        const QString target = m_install->path(QStringLiteral("backups/fault.bko"));
        QBackup().backup(target);
        QVERIFY(QFileInfo(target).size() > 0);
        // With a table large enough that pg_restore is seen at work.
        ServerInstall::queryValue(QStringLiteral("CREATE TABLE filler AS SELECT g AS n FROM generate_series(1, 30000) g"));
        QCOMPARE(ServerInstall::queryValue(QStringLiteral("SELECT count(*) FROM filler")).toInt(), 30000);
        const QString large = m_install->path(QStringLiteral("backups/fault-large.bko"));
        QBackup().backup(large);
        QVERIFY(QFileInfo(large).size() > 0);
        ServerInstall::queryValue(QStringLiteral("DROP TABLE filler"));
        m_faultBackup = target;
        m_largeFaultBackup = large;
        m_faultBkx = secondKindOf(target);
        m_largeFaultBkx = secondKindOf(large);
        QVERIFY(!m_faultBkx.isEmpty() && !m_largeFaultBkx.isEmpty());
    }
    QVERIFY(setShopAddress(before));
    writeFiles(FaultOld);

    QProcess helper;
    const QString archive = secondKind ? (stop ? m_faultBkx : m_largeFaultBkx) : (stop ? m_faultBackup : m_largeFaultBackup);
    helper.start(QStringLiteral(RESTOREHELPER), {archive, hook, stop ? QStringLiteral("stop") : QStringLiteral("mark")});
    QVERIFY(helper.waitForStarted());
    QByteArray log;
    const auto reached = [&] {
        log += helper.readAllStandardError();
        return log.contains("\nHOOK ");
    };
    QTRY_VERIFY_WITH_TIMEOUT(reached(), 120000);
    if (!stop) {
        QTRY_VERIFY_WITH_TIMEOUT(ServerInstall::queryValue(QStringLiteral("SELECT count(*) FROM filler")).toInt() > 0, 60000);
    }
    QCOMPARE(::kill(-pid_t(helper.processId()), SIGKILL), 0);
    QVERIFY(helper.waitForFinished(30000));
    log += helper.readAllStandardError();
    if (!stop)
        QVERIFY2(!log.contains("Shop files: swapping"), "killed only after pg_restore had finished");

    const QString holder = databaseHolding(before);
    QVERIFY2(!holder.isEmpty(), qPrintable(databases().join(QLatin1Char(' '))));
    QVERIFY(holder == QLatin1String("tabo4") || QRegularExpression(QStringLiteral("^tabo4_\\d{14}$")).match(holder).hasMatch());
    const FileSet after = files();
    const QRegularExpressionMatch aside =
        QRegularExpression(QStringLiteral("kept aside in (\\S+) until removed")).match(QString::fromLocal8Bit(log));
    const FileSet keptAside = aside.hasMatch() ? filesIn(aside.captured(1)) : FileSet();
    // The server is set right first, so that a failure here leaves the next cases a working one.
    recoverFromKill(before);
    if (newFiles) {
        // The second kind brings the archive's whole set.
        QCOMPARE(after, secondKind ? FaultBackup : FaultNew);
        QCOMPARE(keptAside, FaultOld);
    } else {
        QCOMPARE(after, FaultOld);
    }
}

// The backup archive's content as the second kind: the dump under its name, the same files.
QString tst_RestoreServer::secondKindOf(const QString &backup)
{
    const QString name = QFileInfo(backup).completeBaseName();
    const QString folder = m_install->path(QStringLiteral("pack/") + name);
    if (!runTool(QStringLiteral("7z"), {QStringLiteral("x"), QStringLiteral("-o") + folder, backup})
        || !QFile::rename(folder + QStringLiteral("/brisko.backup"), folder + QStringLiteral("/tabo4.backup")))
        return QString();
    return pack(name + QStringLiteral(".bkx"), folder);
}

QString tst_RestoreServer::databaseHolding(const QString &address)
{
    for (const QString &name : databases()) {
        if (ServerInstall::queryValue(QStringLiteral("SELECT address FROM shop"), name).toString() == address)
            return name;
    }
    return QString();
}

// What an administrator does after such a kill: the kept database back as tabo4, the old
// files in place, the services started.
void tst_RestoreServer::recoverFromKill(const QString &address)
{
    const QString holder = databaseHolding(address);
    QVERIFY(!holder.isEmpty());
    if (holder != QLatin1String("tabo4")) {
        ServerInstall::queryValue(QStringLiteral("DROP DATABASE IF EXISTS tabo4 WITH (FORCE)"), QStringLiteral("postgres"));
        ServerInstall::queryValue(QStringLiteral("ALTER DATABASE \"%1\" RENAME TO tabo4").arg(holder), QStringLiteral("postgres"));
    }
    QVERIFY(dropRenamed());
    writeFiles(FaultOld);
    const QStringList staging = QDir(m_install->path(QStringLiteral("data")))
                                    .entryList({QStringLiteral(".restore-*")}, QDir::Dirs | QDir::Hidden);
    for (const QString &name : staging)
        QDir(m_install->path(QStringLiteral("data/") + name)).removeRecursively();
    // The database runs on its own since the restore restarted it; the service takes it back.
    runTool(m_install->path(QStringLiteral("pgsql/bin/pg_ctl")),
            {QStringLiteral("-D"), m_install->path(QStringLiteral("pgsql/data")), QStringLiteral("stop"), QStringLiteral("-m"),
             QStringLiteral("fast")});
    QInstallService service;
    service.startPostgreSQL();
    service.startTomcat();
    QCOMPARE(serviceState(), ServiceRunning);
    QTRY_COMPARE_WITH_TIMEOUT(shopAddress(), address, 30000);
}

QTEST_MAIN(tst_RestoreServer)
#include "tst_restoreserver.moc"
