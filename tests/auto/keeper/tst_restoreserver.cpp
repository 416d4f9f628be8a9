#include "hostiletree.h"
#include "nativefiles.h"
#include "packagetools.h"
#include "backupdatathread.h"
#include "qbackup.h"
#include "qinstallservice.h"
#include "qremoteservice.h"
#include "restorerun.h"
#include "serverinstall.h"
#include "serverdatarepair.h"
#include "servicemanager.h"
#include "silentdatabase.h"
#include "sevenzipwriter.h"
#include "testhost.h"
#include "tempinstall.h"

#include <QPushButton>
#include <QRandomGenerator>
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
const QString FaultAddress = QStringLiteral("8 Fault Backup");
const QString BeforeFault = QStringLiteral("9 Before Fault");
constexpr int FillerRows = 100000;

const QString OldSetBackText = QStringLiteral("The last restore of the server did not complete. The server's data is as "
                                              "it was before that restore.");
const QString NewSetKeptText = QStringLiteral("The last restore of the server was cut off at its end. The backup's data "
                                              "and shop files are restored; the previous data is kept in the database %1.");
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
    QList<qint64> killRestore(qint64 pid, bool everything);
    QString setInPlace(bool large);
    QString setInArchive(const QString &archive);
    QString keptDatabase();
    QString dailyArchive() const;

    TempInstall *m_install = nullptr;
    quint32 m_killSeed = 0;
    QString m_backup;
    QString m_faultBackup;
    QString m_largeFaultBackup;
    QString m_faultBkx;
    QString m_largeFaultBkx;
};

void tst_RestoreServer::initTestCase()
{
    QVERIFY2(QFile::exists(QStringLiteral(BRISKO_FIXTURES_DIR "/brisko.server.7z")), "the server package fixture must run first");
    // Read before the install's own environment takes the place of BRISKO_ settings.
    m_killSeed = quint32(qEnvironmentVariableIntValue("BRISKO_KILL_SEED"));
    m_install = new TempInstall;
    QVERIFY(m_install->isValid());
    QVERIFY(ServerInstall::prepare(*m_install, QStringLiteral(BRISKO_FIXTURES_DIR "/brisko.server.7z"), QStringLiteral(NETSH)));
    QVERIFY(QFile::link(QStringLiteral(QVR), m_install->bin() + QStringLiteral("/qvr")));
    // The watchdog's daily backup, run by the tests themselves (the installed watchdog makes none).
    m_install->writeConfig({{QStringLiteral("briskohq/host"), QStringLiteral("127.0.0.1")},
                            {QStringLiteral("briskohq/port"), QStringLiteral("7070")},
                            {QStringLiteral("Kavenu/backupHour"), 3},
                            {QStringLiteral("Kavenu/backupMinute"), 30},
                            {QStringLiteral("Kavenu/backupDir"), m_install->path(QStringLiteral("daily"))}});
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
// anything changes; what only psql itself would see stops psql while it loads the restore's own
// database, and the current data stays.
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

    QVERIFY2(!QFileInfo::exists(mark), qPrintable(mark));
    QCOMPARE(run.boxes.size(), 1);
    QCOMPARE(run.boxes.first().text, seenBefore ? QStringLiteral("The backup file is damaged, nothing was restored.")
                                                : QStringLiteral("Restore failed, the current data is unchanged."));
    // What psql ran went into the restore's own database, which is gone.
    QCOMPARE(databases(), QStringList{QStringLiteral("tabo4")});
    QCOMPARE(serviceState(), ServiceRunning);
    QTRY_COMPARE_WITH_TIMEOUT(shopAddress(), before, 30000);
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

// pg_restore fails on a broken dump: the restore's own database goes, and the shop runs on with
// the database and files it had.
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

    QCOMPARE(files(), FaultOld);
    QCOMPARE(run.boxes.size(), 1);
    QCOMPARE(run.boxes.first().text, QStringLiteral("Restore failed, the current data is unchanged."));
    QCOMPARE(databases(), QStringList{QStringLiteral("tabo4")});
    QCOMPARE(serviceState(), ServiceRunning);
    QTRY_COMPARE_WITH_TIMEOUT(shopAddress(), before, 30000);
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
    if (!answers) {
        // Which databases there were could not be told then: the restore's record stays until
        // the database answers, and the next holder of the lock settles it, saying so.
        QVERIFY(QFileInfo::exists(m_install->path(QStringLiteral("data/restore.record"))));
        ModalDriver driver;
        driver.press(QStringLiteral("bt_yes"));
        ServerDataRepair::atStart();
        QCOMPARE(driver.seen().size(), 1);
        QCOMPARE(driver.seen().first().text, OldSetBackText);
        QVERIFY(!QFileInfo::exists(m_install->path(QStringLiteral("data/restore.record"))));
        QCOMPARE(databases(), QStringList{QStringLiteral("tabo4")});
        QCOMPARE(files(), FaultOld);
    }
}

void tst_RestoreServer::killedRestore_data()
{
    QTest::addColumn<QString>("hook");       // the log line the restore is killed at, or after
    QTest::addColumn<QString>("when");       // "at" the line, "after" it, or "loading" once the dump goes in
    QTest::addColumn<bool>("secondKind");
    QTest::addColumn<bool>("newSet");        // the restored set is whole in place when it is killed
    QTest::addColumn<int>("row");
    struct Moment
    {
        const char *name;
        const char *hook;
        const char *when;
        bool newSet;
        bool bothKinds;
    };
    const Moment moments[] = {
        {"during the unpack", nullptr, "after", false, true},
        {"during the load", "pg_restore ", "loading", false, true},
        {"between the load and the swap", "The dump is loaded into", "at", false, false},
        {"during the swap, the database in place", "Current database kept as", "at", false, true},
        {"during the swap, the database upgraded", "Shop files: swapping", "at", false, false},
        {"after the swap", "Previous shop files kept aside", "at", true, true},
    };
    int row = 0;
    for (const bool second : {false, true}) {
        for (const Moment &moment : moments) {
            if (second && !moment.bothKinds)
                continue;
            // The extractor's command line is logged as it starts.
            const QString hook = moment.hook ? QString::fromLatin1(moment.hook)
                                             : second ? QStringLiteral("/qvr ") : QStringLiteral(" x -y -aos ");
            QTest::addRow("%s%s", moment.name, second ? ", second kind" : "")
                << hook << QString::fromLatin1(moment.when) << second << moment.newSet << row++;
        }
    }
}

// A restore is killed at a moment of its work, the console alone (its tools go on to their
// end) or with everything it started (a power cut); then whatever takes the server's data next
// (a restore, a backup, the watchdog's pass, a console start; which, and the kill's moment and
// kind, come from seeds: BRISKO_KILL_SEED) settles it first and tells the user: the database's
// rows and the shop's files are both the old set or both the restored one, never a mix, nothing
// of the cut-off restore is left, and an archive that says success holds that one whole set.
void tst_RestoreServer::killedRestore()
{
    QFETCH(QString, hook);
    QFETCH(QString, when);
    QFETCH(bool, secondKind);
    QFETCH(bool, newSet);
    QFETCH(int, row);
    const quint32 seed = m_killSeed;
    QRandomGenerator random(seed * 1000 + quint32(row));
    const QString next = QStringList{"restore", "backup", "pass", "start"}.at(int((quint32(row) + seed) % 4));
    const bool powerCut = random.bounded(2u) == 1;
    const int delayMs = int(random.bounded(200u));
    qInfo("seed %u: killed %s %s, then a %s", seed, powerCut ? "with its tools" : "alone",
          when == QLatin1String("at") ? "at the hook" : qPrintable(QStringLiteral("%1 ms after").arg(delayMs)),
          qPrintable(next));

    if (m_faultBackup.isEmpty()) {
        QVERIFY(setShopAddress(FaultAddress));
        writeFiles(FaultBackup);
        const QString target = m_install->path(QStringLiteral("backups/fault.bko"));
        QBackup().backup(target);
        QVERIFY(QFileInfo(target).size() > 0);
        // With a table large enough that the load is seen at work.
        ServerInstall::queryValue(QStringLiteral("CREATE TABLE filler AS SELECT g AS n FROM generate_series(1, %1) g").arg(FillerRows));
        QCOMPARE(ServerInstall::queryValue(QStringLiteral("SELECT count(*) FROM filler")).toInt(), FillerRows);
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
    // Each case begins with the server running, and nothing left unsettled.
    QVERIFY(!QFileInfo::exists(m_install->path(QStringLiteral("data/restore.record"))));
    {
        QInstallService service;
        service.startPostgreSQL();
        service.startTomcat();
    }
    QTRY_VERIFY_WITH_TIMEOUT(!shopAddress().isNull(), 30000);
    QVERIFY(dropRenamed());
    // The set of before: no table of the large archive (a restore of it may have run before).
    ServerInstall::queryValue(QStringLiteral("DROP TABLE IF EXISTS filler"));
    QVERIFY(!ServerInstall::queryValue(QStringLiteral("SELECT to_regclass('filler') IS NOT NULL")).toBool());
    QVERIFY(setShopAddress(BeforeFault));
    writeFiles(FaultOld);

    const bool large = when == QLatin1String("loading");
    const QString archive = secondKind ? (large ? m_largeFaultBkx : m_faultBkx) : (large ? m_largeFaultBackup : m_faultBackup);
    const FileSet restoredFiles = secondKind ? FaultBackup : FaultNew;
    QProcess helper;
    helper.start(QStringLiteral(SERVERDATAHELPER),
                 {QStringLiteral("restore"), archive, hook, when == QLatin1String("at") ? QStringLiteral("stop") : QStringLiteral("mark")});
    QVERIFY(helper.waitForStarted());
    QByteArray log;
    const auto reached = [&] {
        log += helper.readAllStandardError();
        return log.contains("\nHOOK ");
    };
    QTRY_VERIFY_WITH_TIMEOUT(reached(), 60000);
    if (large) {
        // Its session on the restore's own database is at work (seen once: it ends soon).
        QVERIFY(QTest::qWaitFor(
            [] {
                return ServerInstall::queryValue(QStringLiteral("SELECT count(*) FROM pg_stat_activity WHERE datname LIKE "
                                                                "'tabo4_restoring_%' AND state = 'active'"),
                                                 QStringLiteral("postgres"))
                           .toInt()
                       > 0;
            },
            60000));
    }
    if (when != QLatin1String("at"))
        QTest::qWait(delayMs);
    const QList<qint64> started = killRestore(helper.processId(), powerCut);
    QVERIFY(helper.waitForFinished(30000));
    // Tools the console started go on to their end on their own.
    QVERIFY(QTest::qWaitFor([&] { return std::all_of(started.cbegin(), started.cend(), TestHost::hasEnded); }, 120000));
    log += helper.readAllStandardError();
    if (large)
        QVERIFY2(!log.contains("The dump is loaded into"), "killed only after the load had ended");
    QCOMPARE(log.contains("Previous shop files kept aside"), newSet);
    // Cut off in its unpack, a restore has changed nothing yet and left no record.
    const bool recorded = QFileInfo::exists(m_install->path(QStringLiteral("data/restore.record")));
    QVERIFY(recorded || when == QLatin1String("after"));
    // The power cut takes the database server with it, where the restore had not stopped it.
    if (powerCut && recorded)
        runTool(m_install->path(QStringLiteral("pgsql/bin/pg_ctl")),
                {QStringLiteral("-D"), m_install->path(QStringLiteral("pgsql/data")), QStringLiteral("stop"),
                 QStringLiteral("-m"), QStringLiteral("immediate")});

    // What runs next, its boxes answered; the server as it is when its first box opens.
    ModalDriver driver;
    QString atFirstBox;
    QString keptAtFirstBox;
    driver.answer([&](QWidget *box) {
        atFirstBox = setInPlace(large);
        keptAtFirstBox = keptDatabase();
        box->findChild<QPushButton *>(QStringLiteral("bt_yes"))->click();
    });
    driver.press(QStringLiteral("bt_yes"));
    QString archived;
    if (next == QLatin1String("restore")) {
        QRestore restore;
        restore.restore(archive);
    } else if (next == QLatin1String("backup")) {
        const QString target = m_install->path(QStringLiteral("backups/after-kill.bko"));
        QFile::remove(target);
        QBackup backup;
        bool completed = false;
        connect(&backup, QOverload<int, QString>::of(&QBackup::progress), this,
                [&](int, const QString &text) { completed = completed || text == QLatin1String("Backup data completed."); });
        backup.backup(target);
        QVERIFY(completed);
        archived = setInArchive(target);
    } else if (next == QLatin1String("pass")) {
        const QString daily = dailyArchive();
        QFile::remove(daily);
        QFile::remove(m_install->bin() + QStringLiteral("/record.txt"));
        TBackupDataThread pass;
        pass.setPauseMs(0);
        pass.Pass(QDateTime(QDate::currentDate(), QTime::fromString(TBackupDataThread::BackupTime(), QStringLiteral("hh:mm"))));
        QFile record(m_install->bin() + QStringLiteral("/record.txt"));
        QVERIFY(record.open(QIODevice::ReadOnly));
        QVERIFY2(record.readAll().endsWith("backup success\r\n"), "the pass did not back up");
        archived = setInArchive(daily);
    } else {
        ServerDataRepair::atStart();
    }
    const QString after = setInPlace(large);

    const QList<ModalDriver::Seen> boxes = driver.seen();
    const QString settledTo = !recorded ? QString() : newSet ? QStringLiteral("new") : QStringLiteral("old");
    if (next == QLatin1String("pass")) {
        QCOMPARE(boxes.size(), 0);
    } else {
        QCOMPARE(boxes.size(), int(!settledTo.isEmpty()) + int(next == QLatin1String("restore")));
        if (!settledTo.isEmpty()) {
            QVERIFY2(boxes.first().text == (newSet ? NewSetKeptText.arg(keptAtFirstBox) : OldSetBackText),
                     qPrintable(boxes.first().text));
            QCOMPARE(atFirstBox, settledTo);
        }
    }
    if (next == QLatin1String("restore")) {
        QCOMPARE(boxes.last().text, QStringLiteral("Restore data completed."));
        QCOMPARE(after, QStringLiteral("new"));
    } else {
        QCOMPARE(after, newSet ? QStringLiteral("new") : QStringLiteral("old"));
        if (!archived.isEmpty())
            QCOMPARE(archived, after);
    }
    // Nothing of the restore that was cut off is left.
    QVERIFY(!QFileInfo::exists(m_install->path(QStringLiteral("data/restore.record"))));
    QCOMPARE(QDir(m_install->path(QStringLiteral("data"))).entryList({QStringLiteral(".restore-*"), QStringLiteral(".qvr-*"), QStringLiteral(".bkx-files"), QStringLiteral("brisko.backup")},
                                                           QDir::AllEntries | QDir::Hidden),
             QStringList());
    QCOMPARE(databases().filter(QStringLiteral("restoring")), QStringList());
    // The services run as a restore leaves them.
    QCOMPARE(serviceState(), ServiceRunning);
    QTRY_VERIFY_WITH_TIMEOUT(!shopAddress().isNull(), 30000);
}

// Kills the helper and its process group; with `everything`, also each process it started
// (the database tools run in process groups of their own), as a power cut would. Returns those.
QList<qint64> tst_RestoreServer::killRestore(qint64 pid, bool everything)
{
    // Held still first, so that it starts nothing more while its tools are looked for.
    ::kill(-pid_t(pid), SIGSTOP);
    QList<qint64> started;
    {
        QList<qint64> parents{pid};
        while (!parents.isEmpty()) {
            const qint64 parent = parents.takeFirst();
            for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
                QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
                if (entry.toLongLong() <= 0 || !stat.open(QIODevice::ReadOnly))
                    continue;
                const QByteArray line = stat.readAll();
                const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
                // The database server a pg_ctl start leaves is no tool of the restore's.
                const bool server = QFileInfo(QStringLiteral("/proc/%1/exe").arg(entry)).symLinkTarget().endsWith(QLatin1String("/postgres"));
                if (fields.size() > 1 && fields.at(1).toLongLong() == parent && !server) {
                    started << entry.toLongLong();
                    parents << entry.toLongLong();
                }
            }
        }
    }
    ::kill(-pid_t(pid), SIGKILL);
    for (const qint64 child : qAsConst(started)) {
        if (everything) {
            ::kill(-pid_t(child), SIGKILL);
            ::kill(pid_t(child), SIGKILL);
        }
    }
    return started;
}

// "old" or "new" when the database's rows and the shop's files are both the set of before the
// restore or both the restored one; otherwise what is there.
QString tst_RestoreServer::setInPlace(bool large)
{
    const QString address = ServerInstall::queryValue(QStringLiteral("SELECT address FROM shop")).toString();
    const QVariant filler = ServerInstall::queryValue(QStringLiteral("SELECT count(*) FROM filler"));
    const FileSet shopFiles = files();
    if (address == BeforeFault && shopFiles == FaultOld && !filler.isValid())
        return QStringLiteral("old");
    const bool fillerWhole = large ? filler.toInt() == FillerRows : !filler.isValid();
    if (address == FaultAddress && (shopFiles == FaultNew || shopFiles == FaultBackup) && fillerWhole)
        return QStringLiteral("new");
    return QStringLiteral("a mix: address %1, %2 filler rows, files %3")
        .arg(address, filler.isValid() ? filler.toString() : QStringLiteral("no"), shopFiles.join(QLatin1Char(' ')));
}

// The same of an archive: its dump (the tar of a backup, the watchdog's plain SQL) and files.
QString tst_RestoreServer::setInArchive(const QString &archive)
{
    QTemporaryDir out;
    if (!runTool(QStringLiteral("7z"), {QStringLiteral("x"), QStringLiteral("-o") + out.path(), archive}))
        return QStringLiteral("an archive that does not unpack");
    const QString dumpFile = out.filePath(QStringLiteral("brisko.backup"));
    QProcess text;
    text.start(m_install->path(QStringLiteral("pgsql/bin/pg_restore")), {QStringLiteral("-f"), QStringLiteral("-"), dumpFile});
    QByteArray sql = text.waitForFinished(60000) && text.exitCode() == 0 ? text.readAllStandardOutput() : QByteArray();
    if (sql.isEmpty()) {
        QFile plain(dumpFile);
        if (plain.open(QIODevice::ReadOnly))
            sql = plain.readAll();
    }
    const int filler = sql.count("INSERT INTO public.filler ");
    const bool before = sql.contains(BeforeFault.toUtf8());
    const bool fault = sql.contains(FaultAddress.toUtf8());
    const FileSet archived = filesIn(out.filePath(QStringLiteral("files")));
    if (before && !fault && archived == FaultOld && filler == 0)
        return QStringLiteral("old");
    if (fault && !before && (archived == FaultNew || archived == FaultBackup) && (filler == 0 || filler == FillerRows))
        return QStringLiteral("new");
    return QStringLiteral("an archive of a mix: %1 filler rows, files %2").arg(filler).arg(archived.join(QLatin1Char(' ')));
}

// The database that holds the data of before the restore, kept by its time.
QString tst_RestoreServer::keptDatabase()
{
    const QStringList kept = databases().filter(QRegularExpression(QStringLiteral("^tabo4_\\d{14}$")));
    return kept.size() == 1 ? kept.first() : kept.join(QLatin1Char(' '));
}

QString tst_RestoreServer::dailyArchive() const
{
    return m_install->path(QStringLiteral("daily/brisko_%1.bko")).arg(TBackupDataThread::WeekdayNumber(QDate::currentDate()));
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

QTEST_MAIN(tst_RestoreServer)
#include "tst_restoreserver.moc"
