#include "backupdatathread.h"
#include "nativefiles.h"
#include "sentinelstubs.h"

#include "childprocess.h"
#include "filelock.h"
#include "hostiletree.h"
#include "lockfiles.h"
#include "serverdatalock.h"
#include "tempinstall.h"

#include <QRandomGenerator>
#include <QScopeGuard>
#include <QtTest>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <grp.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// What the stand-in pg_dump writes.
static const QByteArray Dump("INSERT INTO shop (id, name) VALUES (1, 'one');\n");

class tst_TBackupDataThread : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void window_data();
    void window();
    void backupTime_data();
    void backupTime();
    void backupFolder_data();
    void backupFolder();
    void weekday_data();
    void weekday();
    void outsideTheWindowNothingHappens();
    void backup();
    void failuresKeepTheOldArchive_data();
    void failuresKeepTheOldArchive();
    void shopFilesGoneKeepTheArchive_data();
    void shopFilesGoneKeepTheArchive();
    void stagingThroughTheShopsData();
    void dumpFileHostile_data();
    void dumpFileHostile();
    void dumpFileSwappedForLinks_data();
    void dumpFileSwappedForLinks();
    void hostileTrees_data();
    void hostileTrees();
    void stagingIsTheBackupsOwn_data();
    void stagingIsTheBackupsOwn();
    void failedPassKeepsTheLastArchive_data();
    void failedPassKeepsTheLastArchive();
    void shopFilesReplacedDuringTheCopy_data();
    void shopFilesReplacedDuringTheCopy();
    void waitsForTheServerDataLock_data();
    void waitsForTheServerDataLock();
    void lockFileThatIsNoLockFile_data();
    void lockFileThatIsNoLockFile();
    void recordUnopenable();
    void leftoversOfEarlierRuns();
    void noBackupWhileARestoreIsUnsettled_data();
    void noBackupWhileARestoreIsUnsettled();
    void noShopFiles();
    void linkedShopFiles();
    void skippedEntries_data();
    void skippedEntries();
    void namesThatAreNotUtf8();
    void stopEndsTheBackup_data();
    void stopEndsTheBackup();
    void threadChecksAtOnceAndStopsMidDump();
    void schedule_data();
    void schedule();

private:
    void writeShopFiles();
    QStringList recordLines() const;
    QString archive(const QDateTime &when) const;
    QStringList archiveListing(const QString &path) const;
    QStringList archivedFiles(const QString &path) const;
    QString archivedFile(const QString &path, const QString &entry) const;
    QStringList notOwnStaging() const;

    std::unique_ptr<TempInstall> m_install;
    std::unique_ptr<SentinelStubs> m_stubs;
    QString m_backupDir;
    // A Sunday in the window of the default time.
    const QDateTime m_now = QDateTime(QDate(2026, 3, 1), QTime(15, 4));
};

void tst_TBackupDataThread::init()
{
    m_install = std::make_unique<TempInstall>();
    m_stubs = std::make_unique<SentinelStubs>(m_install->path(QStringLiteral("calls")));
    m_backupDir = m_install->path(QStringLiteral("backups"));
    m_install->writeConfig({{QStringLiteral("Kavenu/backupDir"), m_backupDir}});
    QVERIFY(SentinelStubs::install(m_install->path(QStringLiteral("pgsql/bin/pg_dump"))));
    SentinelStubs::setDumpMode("write");
}

void tst_TBackupDataThread::cleanup()
{
    m_stubs.reset();
    m_install.reset();
}

void tst_TBackupDataThread::window_data()
{
    QTest::addColumn<QString>("backupTime");
    QTest::addColumn<QTime>("now");
    QTest::addColumn<bool>("fires");
    QTest::newRow("15:00 at 15:00") << "15:00" << QTime(15, 0) << true;
    QTest::newRow("15:00 at 15:09:59") << "15:00" << QTime(15, 9, 59) << true;
    QTest::newRow("15:00 at 14:59") << "15:00" << QTime(14, 59) << false;
    QTest::newRow("15:00 at 15:10") << "15:00" << QTime(15, 10) << false;
    QTest::newRow("00:00 at 00:09") << "00:00" << QTime(0, 9) << true;
    QTest::newRow("00:00 at 23:59") << "00:00" << QTime(23, 59) << false;
    QTest::newRow("23:55 at 23:55") << "23:55" << QTime(23, 55) << true;
    QTest::newRow("23:55 at 00:04") << "23:55" << QTime(0, 4) << true;
    QTest::newRow("23:55 at 00:05") << "23:55" << QTime(0, 5) << false;
    QTest::newRow("00:05 at 00:14") << "00:05" << QTime(0, 14) << true;
    QTest::newRow("00:05 at 00:04") << "00:05" << QTime(0, 4) << false;
}

void tst_TBackupDataThread::window()
{
    QFETCH(QString, backupTime);
    QFETCH(QTime, now);
    QFETCH(bool, fires);
    QCOMPARE(TBackupDataThread::InWindow(now, backupTime), fires);
}

void tst_TBackupDataThread::backupTime_data()
{
    QTest::addColumn<QString>("group");
    QTest::addColumn<QVariant>("hour");
    QTest::addColumn<QVariant>("minute");
    QTest::addColumn<QString>("expected");
    QTest::newRow("defaults") << "Kavenu" << QVariant() << QVariant() << "15:00";
    QTest::newRow("one digit") << "Kavenu" << QVariant(7) << QVariant(5) << "07:05";
    QTest::newRow("hour 24") << "Kavenu" << QVariant(24) << QVariant(30) << "15:30";
    QTest::newRow("hour -1") << "Kavenu" << QVariant(-1) << QVariant(0) << "15:00";
    QTest::newRow("minute 60") << "Kavenu" << QVariant(8) << QVariant(60) << "08:00";
    QTest::newRow("not numbers") << "Kavenu" << QVariant("ten") << QVariant("x") << "15:00";
    QTest::newRow("group in lower case") << "kavenu" << QVariant(23) << QVariant(55) << "23:55";
}

void tst_TBackupDataThread::backupTime()
{
    QFETCH(QString, group);
    QFETCH(QVariant, hour);
    QFETCH(QVariant, minute);
    QFETCH(QString, expected);
    QMap<QString, QVariant> values;
    if (hour.isValid())
        values.insert(group + QStringLiteral("/backupHour"), hour);
    if (minute.isValid())
        values.insert(group + QStringLiteral("/BACKUPMINUTE"), minute);
    m_install->writeConfig(values);
    QCOMPARE(TBackupDataThread::BackupTime(), expected);
}

void tst_TBackupDataThread::backupFolder_data()
{
    QTest::addColumn<QVariant>("backupDir");
    QTest::addColumn<QByteArray>("systemDrive");
    QTest::addColumn<QString>("expected");
    QTest::newRow("missing") << QVariant() << QByteArray() << "/BriskoBackup";
    QTest::newRow("missing, SystemDrive") << QVariant() << QByteArray("/mnt/c") << "/mnt/c/BriskoBackup";
    QTest::newRow("empty") << QVariant("") << QByteArray() << "/BriskoBackup";
    QTest::newRow("blank") << QVariant("  ") << QByteArray() << "/BriskoBackup";
    QTest::newRow("set") << QVariant("/srv/backups") << QByteArray("/mnt/c") << "/srv/backups";
}

void tst_TBackupDataThread::backupFolder()
{
    QFETCH(QVariant, backupDir);
    QFETCH(QByteArray, systemDrive);
    QFETCH(QString, expected);
    QMap<QString, QVariant> values;
    if (backupDir.isValid())
        values.insert(QStringLiteral("KAVENU/backupdir"), backupDir);
    m_install->writeConfig(values);
    if (systemDrive.isEmpty())
        qunsetenv("SystemDrive");
    else
        qputenv("SystemDrive", systemDrive);
    QCOMPARE(TBackupDataThread::BackupFolder(), expected);
    qunsetenv("SystemDrive");
}

void tst_TBackupDataThread::weekday_data()
{
    QTest::addColumn<QDate>("date");
    QTest::addColumn<int>("number");
    QTest::newRow("Sunday") << QDate(2026, 3, 1) << 1;
    QTest::newRow("Monday") << QDate(2026, 3, 2) << 2;
    QTest::newRow("Saturday") << QDate(2026, 3, 7) << 7;
    QTest::newRow("next Sunday") << QDate(2026, 3, 8) << 1;
}

void tst_TBackupDataThread::weekday()
{
    QFETCH(QDate, date);
    QFETCH(int, number);
    QCOMPARE(TBackupDataThread::WeekdayNumber(date), number);
}

void tst_TBackupDataThread::writeShopFiles()
{
    QVERIFY(m_install->writeFile(QStringLiteral("data/files/logo.png"), "png"));
    QVERIFY(m_install->writeFile(QStringLiteral("data/files/menu/2026/dish.jpg"), "jpg"));
    QVERIFY(m_install->writeFile(QStringLiteral("data/files/.md5"), "sums"));
    QVERIFY(m_install->writeFile(QStringLiteral("data/files/.cache/skip.tmp"), "skip"));
}

QStringList tst_TBackupDataThread::recordLines() const
{
    QFile file(m_install->path(QStringLiteral("bin/record.txt")));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray all = file.readAll();
    if (!all.isEmpty() && !all.endsWith("\r\n"))
        return {QStringLiteral("<unterminated>")};
    QStringList lines;
    for (const QByteArray &line : all.split('\n')) {
        if (line.isEmpty())
            continue;
        const QString text = QString::fromLatin1(line);
        // "hh:mm" then the text, CR LF ended.
        if (!QRegularExpression(QStringLiteral("^\\d\\d:\\d\\d[a-z ]+\r$")).match(text).hasMatch())
            return {QStringLiteral("<malformed> ") + text};
        lines << text.mid(5).chopped(1);
    }
    return lines;
}

QString tst_TBackupDataThread::archive(const QDateTime &when) const
{
    return m_backupDir + QStringLiteral("/brisko_%1.bko").arg(TBackupDataThread::WeekdayNumber(when.date()));
}

QStringList tst_TBackupDataThread::archiveListing(const QString &path) const
{
    const ChildProcess::Result r = ChildProcess::run(QStringLiteral("7z"), {QStringLiteral("l"), QStringLiteral("-slt"), path});
    if (!r.ok())
        return {QStringLiteral("<7z failed>")};
    QStringList entries;
    QString method;
    for (const QString &line : QString::fromUtf8(r.output).split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1String("Path = ")) && line.mid(7) != path)
            entries << line.mid(7).trimmed();
        if (line.startsWith(QLatin1String("Method = ")))
            method = line.mid(9).trimmed();
    }
    entries.sort();
    entries << QStringLiteral("method ") + method;
    return entries;
}

QString tst_TBackupDataThread::archivedFile(const QString &path, const QString &entry) const
{
    QTemporaryDir out;
    const ChildProcess::Result r = ChildProcess::run(QStringLiteral("7z"),
        {QStringLiteral("x"), QStringLiteral("-y"), QStringLiteral("-o") + out.path(), path, entry});
    QFile file(out.filePath(entry));
    if (!r.ok() || !file.open(QIODevice::ReadOnly))
        return QStringLiteral("<no %1>").arg(entry);
    return QString::fromUtf8(file.readAll());
}

void tst_TBackupDataThread::outsideTheWindowNothingHappens()
{
    writeShopFiles();
    TBackupDataThread thread;
    thread.setPauseMs(0);
    thread.Pass(QDateTime(QDate(2026, 3, 1), QTime(15, 10)));
    QVERIFY(!QFileInfo::exists(m_install->path(QStringLiteral("bin/record.txt"))));
    QVERIFY(m_stubs->calls().isEmpty());
}

void tst_TBackupDataThread::backup()
{
    writeShopFiles();
    TBackupDataThread thread;
    thread.setPauseMs(0);
    thread.Pass(m_now);
    QCOMPARE(recordLines(), QStringList({"backup started", "backup success"}));
    // The dump's own arguments; the file it writes is reached through the watchdog's descriptor.
    QCOMPARE(m_stubs->calls().size(), 1);
    const QRegularExpression call(QStringLiteral("^dump -h 127\\.0\\.0\\.1 -U postgres --column-inserts -f /proc/%1/fd/\\d+ tabo4$")
                                      .arg(QCoreApplication::applicationPid()));
    QVERIFY2(call.match(m_stubs->calls().first()).hasMatch(), qPrintable(m_stubs->calls().first()));
    QCOMPARE(readNativeFile(QFile::encodeName(m_backupDir) + "/tabo4.backup"), Dump);
    QCOMPARE(archivedFile(archive(m_now), QStringLiteral("brisko.backup")), QString::fromUtf8(Dump));
    QCOMPARE(QDir(m_backupDir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
             QStringList({"brisko_1.bko", "data", "tabo4.backup"}));
    QCOMPARE(archiveListing(archive(m_now)),
             QStringList({"brisko.backup", "files/.md5", "files/logo.png", "files/menu/2026/dish.jpg", "method BZip2"}));
    QVERIFY(!QFileInfo::exists(archive(m_now) + QStringLiteral(".tmp")));

    // The same weekday a week later replaces the archive; another day adds one.
    QVERIFY(m_install->writeFile(QStringLiteral("data/files/new.txt"), "new"));
    const QDateTime nextSunday = m_now.addDays(7);
    thread.Pass(nextSunday);
    QVERIFY(archiveListing(archive(nextSunday)).contains(QStringLiteral("files/new.txt")));
    const QDateTime saturday = m_now.addDays(6);
    thread.Pass(saturday);
    QVERIFY(QFileInfo::exists(m_backupDir + QStringLiteral("/brisko_7.bko")));
    QCOMPARE(QDir(m_backupDir).entryList({QStringLiteral("*.bko")}), QStringList({"brisko_1.bko", "brisko_7.bko"}));
    QCOMPARE(recordLines().size(), 6);
}

void tst_TBackupDataThread::failuresKeepTheOldArchive_data()
{
    QTest::addColumn<QString>("failure");
    QTest::newRow("dump missing") << "missing";
    QTest::newRow("dump writes nothing") << "nothing";
    QTest::newRow("dump empty") << "empty";
    QTest::newRow("dump exit 1") << "cut";
    QTest::newRow("backup folder unwritable") << "unwritable";
    QTest::newRow("archive cannot be written") << "archive";
    QTest::newRow("copy would be the shop's files") << "overlap";
    QTest::newRow("copy inside the shop's files") << "inside";
    QTest::newRow("a link and .. reach the install root") << "link and dot-dot";
}

void tst_TBackupDataThread::failuresKeepTheOldArchive()
{
    QFETCH(QString, failure);
    writeShopFiles();
    QDir().mkpath(m_backupDir);
    const QString old = archive(m_now);
    // The old archive; a folder in its place makes the final rename fail.
    const QString oldContent = failure == QLatin1String("archive") ? old + QStringLiteral("/keep") : old;
    QVERIFY(m_install->writeFile(QDir(m_install->root()).relativeFilePath(oldContent), "old archive"));
    if (failure == QLatin1String("missing")) {
        QVERIFY(QFile::remove(m_install->path(QStringLiteral("pgsql/bin/pg_dump"))));
    } else if (failure == QLatin1String("unwritable")) {
        // A file where a parent folder should be: the backup folder cannot be made.
        QVERIFY(m_install->writeFile(QStringLiteral("blocker"), "file"));
        m_install->writeConfig({{QStringLiteral("Kavenu/backupDir"), m_install->path(QStringLiteral("blocker/backups"))}});
    } else if (failure == QLatin1String("overlap")) {
        m_install->writeConfig({{QStringLiteral("Kavenu/backupDir"), m_install->path(QStringLiteral("bin/.."))}});
    } else if (failure == QLatin1String("inside")) {
        m_install->writeConfig({{QStringLiteral("Kavenu/backupDir"), m_install->path(QStringLiteral("data/files/menu"))}});
    } else if (failure == QLatin1String("link and dot-dot")) {
        // The kernel walks toData first, so toData/.. is the install root, not the backups folder.
        QVERIFY(QFile::link(m_install->path(QStringLiteral("data")), m_backupDir + QStringLiteral("/toData")));
        m_install->writeConfig({{QStringLiteral("Kavenu/backupDir"), m_backupDir + QStringLiteral("/toData/..")}});
    } else if (failure != QLatin1String("archive")) {
        SentinelStubs::setDumpMode(failure.toLatin1().constData());
    }

    TBackupDataThread thread;
    thread.setPauseMs(0);
    thread.Pass(m_now);
    QCOMPARE(recordLines(), QStringList({"backup started", "backup failed"}));
    QFile file(oldContent);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("old archive"));
    QVERIFY(!QFileInfo::exists(old + QStringLiteral(".tmp")));
    QCOMPARE(QDir(m_backupDir).entryList({QStringLiteral("*.bko*")}), QStringList({QFileInfo(old).fileName()}));
    QVERIFY(QFileInfo(m_install->path(QStringLiteral("data/files/logo.png"))).isFile());
    QVERIFY(QFileInfo(m_install->path(QStringLiteral("data/files/menu/2026/dish.jpg"))).isFile());
}

// The files below files/ of an archive, unpacked by 7-Zip as the restore does, by the names'
// bytes.
QStringList tst_TBackupDataThread::archivedFiles(const QString &path) const
{
    QTemporaryDir out;
    if (!ChildProcess::run(QStringLiteral("7z"), {QStringLiteral("x"), QStringLiteral("-y"), QStringLiteral("-o") + out.path(), path}).ok())
        return {QStringLiteral("<7z failed>")};
    return HostileTree::contentOf(QFile::encodeName(out.path()) + "/files");
}

void tst_TBackupDataThread::shopFilesGoneKeepTheArchive_data()
{
    QTest::addColumn<QString>("state");
    QTest::addColumn<bool>("success");
    QTest::newRow("the other disk is not mounted") << "dangling link" << false;
    QTest::newRow("a folder that cannot be opened") << "unreadable" << false;
    QTest::newRow("a file in the folder's place") << "file" << false;
    QTest::newRow("a fresh server without files") << "none" << true;
}

// Last week's archive of the day holds the shop's files. When they cannot be read today, the
// backup fails, says which folder, and that archive stays; a server that has no files yet is
// backed up as before.
void tst_TBackupDataThread::shopFilesGoneKeepTheArchive()
{
    QFETCH(QString, state);
    QFETCH(bool, success);
    writeShopFiles();
    const QString files = m_install->path(QStringLiteral("data/files"));
    const QString disk = m_install->path(QStringLiteral("disk2/files"));
    if (state == QLatin1String("dangling link")) {
        QVERIFY(QDir().mkpath(m_install->path(QStringLiteral("disk2"))));
        QVERIFY(QDir().rename(files, disk));
        QVERIFY(QFile::link(disk, files));
    }
    TBackupDataThread thread;
    thread.setPauseMs(0);
    thread.Pass(m_now.addDays(-7));
    const QStringList lastWeek{".md5=sums", "logo.png=png", "menu/2026/dish.jpg=jpg"};
    QCOMPARE(archivedFiles(archive(m_now)), lastWeek);
    QFile::remove(m_install->path(QStringLiteral("bin/record.txt")));

    if (state == QLatin1String("dangling link"))
        QVERIFY(QDir(m_install->path(QStringLiteral("disk2"))).removeRecursively());
    else if (state == QLatin1String("unreadable"))
        QVERIFY(::chmod(QFile::encodeName(files).constData(), 0) == 0);
    else if (state == QLatin1String("file"))
        QVERIFY(QDir(files).removeRecursively() && m_install->writeFile(QStringLiteral("data/files"), "a file"));
    else
        QVERIFY(QDir(files).removeRecursively());
    if (!success)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("the shop's files .*/data/files cannot be opened")));
    {
        const HostileTree::RespectFileModes modes;
        thread.Pass(m_now);
    }
    ::chmod(QFile::encodeName(files).constData(), 0755);
    QCOMPARE(recordLines(), QStringList({"backup started", success ? "backup success" : "backup failed"}));
    QCOMPARE(archivedFiles(archive(m_now)), success ? QStringList() : lastWeek);
    QCOMPARE(archiveListing(archive(m_now)).contains(QStringLiteral("brisko.backup")), true);
}

// <backups>/data is a link to the shop's own data folder: the link goes, the backup stages in
// a folder of its own, and the shop's files are all still there.
void tst_TBackupDataThread::stagingThroughTheShopsData()
{
    writeShopFiles();
    QVERIFY(m_install->writeFile(QStringLiteral("data/brisko.server.7z"), "package"));
    QDir().mkpath(m_backupDir);
    QVERIFY(QFile::link(m_install->path(QStringLiteral("data")), m_backupDir + QStringLiteral("/data")));
    const QStringList shop = HostileTree::contentOf(QFile::encodeName(m_install->path(QStringLiteral("data/files"))));
    TBackupDataThread thread;
    thread.setPauseMs(0);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("removed the link .*/backups/data")));
    thread.Pass(m_now);
    QCOMPARE(recordLines(), QStringList({"backup started", "backup success"}));
    QVERIFY(!QFileInfo(m_backupDir + QStringLiteral("/data")).isSymLink());
    QCOMPARE(HostileTree::contentOf(QFile::encodeName(m_install->path(QStringLiteral("data/files")))), shop);
    QVERIFY(QFileInfo(m_install->path(QStringLiteral("data/brisko.server.7z"))).isFile());
    QCOMPARE(archivedFiles(archive(m_now)), QStringList({".md5=sums", "logo.png=png", "menu/2026/dish.jpg=jpg"}));
}

void tst_TBackupDataThread::dumpFileHostile_data()
{
    QTest::addColumn<QString>("planted");
    QTest::addColumn<bool>("success");
    QTest::newRow("link to a decoy's file") << "link to a file" << true;
    QTest::newRow("link to a decoy folder") << "link to a folder" << true;
    QTest::newRow("dangling link") << "dangling link" << true;
    QTest::newRow("FIFO") << "fifo" << true;
    QTest::newRow("folder: the backup fails") << "folder" << false;
    QTest::newRow("unreadable folder: the backup fails") << "unreadable folder" << false;
}

// Whatever someone who may write in the backup folder left at <backups>/tabo4.backup, the dump
// is never written or read through it: a link or FIFO there is replaced by the dump (the entry
// itself), a folder fails the backup and stays, and the decoy stays as it was.
void tst_TBackupDataThread::dumpFileHostile()
{
    using HostileTree::Kind;
    QFETCH(QString, planted);
    QFETCH(bool, success);
    writeShopFiles();
    HostileTree::Decoy decoy;
    QVERIFY(m_install->writeFile(QStringLiteral("backups/brisko_1.bko"), "old archive"));
    const QByteArray dump = QFile::encodeName(m_backupDir) + "/tabo4.backup";
    if (planted == QLatin1String("link to a file"))
        QCOMPARE(::symlink(QByteArray(decoy.nativePath() + "/a.txt").constData(), dump.constData()), 0);
    else if (planted == QLatin1String("folder"))
        QVERIFY(m_install->writeFile(QStringLiteral("backups/tabo4.backup/inside.txt"), "inside"));
    else
        QVERIFY(HostileTree::plant(planted == QLatin1String("link to a folder") ? Kind::LinkToDecoy
                                   : planted == QLatin1String("dangling link") ? Kind::DanglingLink
                                   : planted == QLatin1String("fifo")          ? Kind::Fifo
                                                                               : Kind::UnreadableFolder,
                                   dump, decoy));
    const QStringList before = HostileTree::entriesOf(dump);

    TBackupDataThread thread;
    thread.setPauseMs(0);
    if (!success)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("cannot remove the old .*/backups/tabo4.backup")));
    thread.Pass(m_now);
    QVERIFY2(decoy.changes().isEmpty(), qPrintable(decoy.changes()));
    QVERIFY(!QFileInfo::exists(decoy.path() + QStringLiteral(".missing")));
    QCOMPARE(recordLines(), QStringList({"backup started", success ? "backup success" : "backup failed"}));
    QCOMPARE(QDir(m_backupDir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
             QStringList({"brisko_1.bko", "data", "tabo4.backup"}));
    if (success) {
        struct stat info;
        QVERIFY(::lstat(dump.constData(), &info) == 0 && S_ISREG(info.st_mode));
        QCOMPARE(readNativeFile(dump), Dump);
        QCOMPARE(archivedFile(archive(m_now), QStringLiteral("brisko.backup")), QString::fromUtf8(Dump));
        QCOMPARE(archivedFiles(archive(m_now)), QStringList({".md5=sums", "logo.png=png", "menu/2026/dish.jpg=jpg"}));
    } else {
        QVERIFY(m_stubs->calls().isEmpty());
        QCOMPARE(HostileTree::entriesOf(dump), before);
        QFile old(archive(m_now));
        QVERIFY(old.open(QIODevice::ReadOnly));
        QCOMPARE(old.readAll(), QByteArray("old archive"));
    }
    HostileTree::unlock(dump);
}

void tst_TBackupDataThread::dumpFileSwappedForLinks_data()
{
    QTest::addColumn<quint32>("seed");
    QTest::addColumn<bool>("intoNewFolders");
    QTest::newRow("seed 1") << 1u << false;
    QTest::newRow("seed 2") << 2u << false;
    QTest::newRow("seed 3") << 3u << false;
    // A writer that may also write in the folders the watchdog makes (a file system without
    // modes, or root): links put into every new folder as well.
    QTest::newRow("seed 4, also into every new folder") << 4u << true;
    QTest::newRow("seed 5, also into every new folder") << 5u << true;
}

// While backups run, a writer keeps swapping <backups>/tabo4.backup for a link to a decoy's
// file, at random moments of a seeded schedule: no backup ever writes or reads through it.
void tst_TBackupDataThread::dumpFileSwappedForLinks()
{
    QFETCH(quint32, seed);
    QFETCH(bool, intoNewFolders);
    writeShopFiles();
    HostileTree::Decoy decoy(4);
    QVERIFY(QDir().mkpath(m_backupDir));
    const QByteArray backups = QFile::encodeName(m_backupDir);
    const QByteArray base = decoy.nativePath();
    const QList<QByteArray> targets{base + "/a.txt", base + "/sub/b.txt", base + "/1/kept.txt", base + "/f0", base + "/f3"};
    std::atomic<bool> stop{false};
    std::atomic<int> swaps{0};
    QThread *swapper = QThread::create([&] {
        QRandomGenerator random(seed);
        const QByteArray spare = backups + "/swap.tmp";
        while (!stop) {
            const QByteArray &target = targets.at(int(random.bounded(quint32(targets.size()))));
            ::unlink(spare.constData());
            if (::symlink(target.constData(), spare.constData()) == 0
                && ::rename(spare.constData(), QByteArray(backups + "/tabo4.backup").constData()) == 0)
                ++swaps;
            if (intoNewFolders) {
                for (const QByteArray &name : nativeNames(backups)) {
                    struct stat info;
                    const QByteArray folder = backups + '/' + name;
                    if (name != "data" && ::lstat(folder.constData(), &info) == 0 && S_ISDIR(info.st_mode))
                        ::symlink(target.constData(), QByteArray(folder + "/tabo4.backup").constData());
                }
            }
            QThread::usleep(random.bounded(200u));
        }
    });
    swapper->start();
    const auto end = qScopeGuard([&] {
        stop = true;
        swapper->wait();
        delete swapper;
    });
    QTRY_VERIFY_WITH_TIMEOUT(swaps > 0, 10000);

    TBackupDataThread thread;
    thread.setPauseMs(0);
    const int rounds = 7;
    for (int round = 0; round < rounds; ++round)
        thread.Pass(m_now.addDays(round));
    stop = true;
    swapper->wait();
    QVERIFY2(decoy.changes().isEmpty(), qPrintable(decoy.changes()));

    // Each backup that says success holds the dump; without folders of its own to plant
    // into, the writer cannot make a backup fail.
    const QStringList lines = recordLines();
    QCOMPARE(lines.size(), 2 * rounds);
    for (int round = 0; round < rounds; ++round) {
        QCOMPARE(lines.at(2 * round), QStringLiteral("backup started"));
        if (lines.at(2 * round + 1) == QLatin1String("backup success"))
            QCOMPARE(archivedFile(archive(m_now.addDays(round)), QStringLiteral("brisko.backup")), QString::fromUtf8(Dump));
        else
            QVERIFY2(intoNewFolders, qPrintable(lines.at(2 * round + 1)));
    }
    // Left alone, the next backup puts the dump in the link's place.
    thread.Pass(m_now);
    QCOMPARE(recordLines().constLast(), QStringLiteral("backup success"));
    struct stat info;
    QVERIFY(::lstat(QByteArray(backups + "/tabo4.backup").constData(), &info) == 0 && S_ISREG(info.st_mode));
    QCOMPARE(readNativeFile(backups + "/tabo4.backup"), Dump);
    QVERIFY2(decoy.changes().isEmpty(), qPrintable(decoy.changes()));
}

void tst_TBackupDataThread::hostileTrees_data()
{
    HostileTree::addRows({HostileTree::Place::Source, HostileTree::Place::Staging, HostileTree::Place::StagingParent,
                          HostileTree::Place::Inside});
}

// The shop's files (the source), the backup's staging folder <backups>/data/files and its
// parent, and an entry of the shop's files, each made hostile in turn: the decoy stays as it
// was, a link where the staging goes is removed (the link itself), and "backup success" comes
// only with the shop's files in the archive.
void tst_TBackupDataThread::hostileTrees()
{
    using HostileTree::Kind;
    using HostileTree::Place;
    QFETCH(HostileTree::Case, hostile);
    writeShopFiles();
    HostileTree::Decoy decoy;
    QVERIFY(m_install->writeFile(QStringLiteral("backups/brisko_1.bko"), "old archive"));
    QVERIFY(m_install->writeFile(QStringLiteral("backups/data/files/stale.txt"), "from the last backup"));
    const QByteArray files = QFile::encodeName(m_install->path(QStringLiteral("data/files")));
    const QByteArray at = hostile.place == Place::Source        ? files
                          : hostile.place == Place::Staging       ? QFile::encodeName(m_backupDir) + "/data/files"
                          : hostile.place == Place::StagingParent ? QFile::encodeName(m_backupDir) + "/data"
                                                                  : files + "/menu/x";
    QVERIFY(hostile.place == Place::Inside ? HostileTree::plant(hostile.kind, at, decoy)
                                           : HostileTree::replace(hostile.kind, at, decoy));
    TBackupDataThread thread;
    thread.setPauseMs(0);
    {
        const HostileTree::RespectFileModes modes;
        thread.Pass(m_now);
    }
    HostileTree::unlock(QFile::encodeName(m_install->root()));
    QVERIFY2(decoy.changes().isEmpty(), qPrintable(decoy.changes()));

    const QStringList shop{".md5=sums", "logo.png=png", "menu/2026/dish.jpg=jpg"};
    QStringList expected = shop;  // the archive's files; empty: the old archive stays
    bool success = true;
    switch (hostile.place) {
    case Place::Source:
        // A linked files folder is backed up from where it points; one that is gone, cannot
        // be opened or is no folder fails the backup.
        if (hostile.kind == Kind::LinkToDecoy)
            expected = QStringList{"1/kept.txt=decoy kept", "a.txt=decoy a", "caf%E9.txt=decoy latin-1", "sub/b.txt=decoy b"};
        else if (hostile.kind == Kind::NotUtf8Name)
            expected << "caf%E9/%FF.txt=ff";
        else if (hostile.kind == Kind::ForeignFolder)
            expected = QStringList{"planted.txt=planted"};
        else
            success = false;
        break;
    case Place::Staging:
    case Place::StagingParent:
        // A link there is removed, and so is a folder of another account; a FIFO or a folder
        // that cannot be opened fails the backup.
        success = hostile.kind != Kind::Fifo && hostile.kind != Kind::UnreadableFolder;
        break;
    case Place::Inside:
        // What is not copied fails the backup, and last week's archive stays.
        if (hostile.kind == Kind::NotUtf8Name)
            expected << "menu/x/caf%E9/%FF.txt=ff";
        else if (hostile.kind == Kind::ForeignFolder)
            expected << "menu/x/planted.txt=planted";
        else
            success = false;
        break;
    }
    expected.sort();
    QCOMPARE(recordLines(), QStringList({"backup started", success ? "backup success" : "backup failed"}));
    if (success) {
        QCOMPARE(archivedFiles(archive(m_now)), expected);
    } else {
        QFile old(archive(m_now));
        QVERIFY(old.open(QIODevice::ReadOnly));
        QCOMPARE(old.readAll(), QByteArray("old archive"));
    }
    if (success && hostile.place != Place::Source) {
        QVERIFY(!QFileInfo(m_backupDir + QStringLiteral("/data")).isSymLink());
        QVERIFY(!QFileInfo(m_backupDir + QStringLiteral("/data/files")).isSymLink());
    }
    if (success)
        QCOMPARE(notOwnStaging(), QStringList());
}

// The entries of the staging folders that another account owns or may write in.
QStringList tst_TBackupDataThread::notOwnStaging() const
{
    QStringList out;
    static const QRegularExpression meta(QStringLiteral(" mode (\\d+) owner (\\d+):"));
    for (const QString &entry : HostileTree::entriesOf(QFile::encodeName(m_backupDir) + "/data")) {
        const QRegularExpressionMatch m = meta.match(entry);
        if (!m.hasMatch() || m.captured(2).toUInt() != ::geteuid() || (m.captured(1).toUInt(nullptr, 8) & 022) != 0)
            out << entry;
    }
    return out;
}

void tst_TBackupDataThread::stagingIsTheBackupsOwn_data()
{
    QTest::addColumn<QString>("setUp");
    QTest::newRow("staging folder of another account") << "files";
    QTest::newRow("staging parent of another account") << "data";
    QTest::newRow("shop files anyone may write in, umask 0") << "umask";
}

// Another account that may write in the backup folder keeps planting files where the copy
// goes and changing what is there: in a staging folder it made, in one it made the parent of,
// or in a copy that a umask of 0 would leave open. Every archive still holds the shop's files
// and nothing else, and afterwards nothing of the staging is that account's to change.
void tst_TBackupDataThread::stagingIsTheBackupsOwn()
{
    QFETCH(QString, setUp);
    if (::geteuid() != 0)
        QSKIP("another account needs root");
    writeShopFiles();
    HostileTree::Decoy decoy;
    const QByteArray backups = QFile::encodeName(m_backupDir);
    QCOMPARE(::mkdir(backups.constData(), 0755), 0);
    if (setUp == QLatin1String("files")) {
        QCOMPARE(::mkdir(QByteArray(backups + "/data").constData(), 0755), 0);
        QVERIFY(HostileTree::plant(HostileTree::Kind::ForeignFolder, backups + "/data/files", decoy));
    } else if (setUp == QLatin1String("data")) {
        QVERIFY(HostileTree::plant(HostileTree::Kind::ForeignFolder, backups + "/data", decoy));
    } else {
        QCOMPARE(::chmod(QFile::encodeName(m_install->path(QStringLiteral("data/files/logo.png"))).constData(), 0666), 0);
    }

    // The other account, in a process of its own, which may pass through the install.
    QCOMPARE(::chmod(QFile::encodeName(m_install->root()).constData(), 0711), 0);
    const QByteArray staging = backups + "/data/files";
    const QByteArray aside = backups + "/data/aside";
    const QByteArray targets[] = {staging + "/logo.png", staging + "/extra.txt"};
    // How often it went round, and how often it put something in.
    auto *counts = static_cast<std::atomic<int> *>(
        ::mmap(nullptr, 2 * sizeof(std::atomic<int>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    QVERIFY(counts != MAP_FAILED);
    std::atomic<int> *rounds = new (counts) std::atomic<int>(0);
    std::atomic<int> *plants = new (counts + 1) std::atomic<int>(0);
    const pid_t planter = ::fork();
    if (planter == 0) {
        const uid_t account = HostileTree::ForeignAccount;
        if (::setgroups(0, nullptr) != 0 || ::setgid(account) != 0 || ::setuid(account) != 0)
            ::_exit(2);
        for (;;) {
            // A staging folder of its own, where it may put one.
            struct stat info;
            if (::lstat(staging.constData(), &info) != 0 || info.st_uid != account) {
                ::rename(staging.constData(), aside.constData());
                ::mkdir(staging.constData(), 0777);
            }
            for (const QByteArray &target : targets) {
                int fd = ::open(target.constData(), O_WRONLY | O_TRUNC | O_NOFOLLOW);
                if (fd < 0 && ::unlink(target.constData()) == 0)
                    fd = ::open(target.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0666);
                if (fd < 0)
                    fd = ::open(target.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0666);
                if (fd >= 0) {
                    if (::write(fd, "planted", 7) == 7)
                        ++*plants;
                    ::close(fd);
                }
            }
            ++*rounds;
            ::usleep(100);
        }
    }
    QVERIFY(planter > 0);
    const auto stop = qScopeGuard([&] {
        ::kill(planter, SIGKILL);
        ::waitpid(planter, nullptr, 0);
        ::munmap(counts, 2 * sizeof(std::atomic<int>));
    });
    QTRY_VERIFY_WITH_TIMEOUT(*rounds > 0, 5000);
    // Where it may write, it does (only the umask's copy is not there yet).
    if (setUp != QLatin1String("umask"))
        QTRY_VERIFY_WITH_TIMEOUT(*plants > 0, 5000);

    const mode_t umask = ::umask(setUp == QLatin1String("umask") ? 0 : 022);
    TBackupDataThread thread;
    thread.setPauseMs(20);
    // Two days: what the account did during the first backup is met by the second.
    thread.Pass(m_now);
    thread.Pass(m_now.addDays(1));
    ::umask(umask);

    const QStringList shop{".md5=sums", "logo.png=png", "menu/2026/dish.jpg=jpg"};
    QCOMPARE(recordLines(), QStringList({"backup started", "backup success", "backup started", "backup success"}));
    QCOMPARE(archivedFiles(archive(m_now)), shop);
    QCOMPARE(archivedFiles(archive(m_now.addDays(1))), shop);
    QCOMPARE(notOwnStaging(), QStringList());
    QVERIFY2(decoy.changes().isEmpty(), qPrintable(decoy.changes()));
    QVERIFY(::waitpid(planter, nullptr, WNOHANG) == 0);
}

void tst_TBackupDataThread::failedPassKeepsTheLastArchive_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("named"); // the entry the log names, by the start of its path
    QTest::newRow("link inside the set") << "link inside" << "menu/today.jpg";
    QTest::newRow("link pointing outside") << "link outside" << "menu/today.jpg";
    QTest::newRow("FIFO") << "fifo" << "menu/today.jpg";
    QTest::newRow("unreadable file") << "unreadable file" << "menu/today.jpg";
    QTest::newRow("unreadable folder") << "unreadable folder" << "menu/today";
    QTest::newRow("path of 3,220 bytes") << "long path" << "menu/dddd";
    QTest::newRow("5,000 folders deep") << "deep" << "menu/d/d/d";
}

// Last week's archive of the day is a good one. Today the shop's files hold what a restore
// could not give back: the backup fails before the dump, the log names the entry, and last
// week's archive stays byte for byte.
void tst_TBackupDataThread::failedPassKeepsTheLastArchive()
{
    QFETCH(QString, kind);
    QFETCH(QString, named);
    writeShopFiles();
    TBackupDataThread thread;
    thread.setPauseMs(0);
    thread.Pass(m_now.addDays(-7));
    QCOMPARE(recordLines(), QStringList({"backup started", "backup success"}));
    const QByteArray good = readNativeFile(QFile::encodeName(archive(m_now)));
    QVERIFY(good.size() > 100);
    QFile::remove(m_install->path(QStringLiteral("bin/record.txt")));
    m_stubs.reset();
    m_stubs = std::make_unique<SentinelStubs>(m_install->path(QStringLiteral("calls today")));

    const QByteArray menu = QFile::encodeName(m_install->path(QStringLiteral("data/files/menu")));
    if (kind == QLatin1String("link inside"))
        QCOMPARE(::symlink("2026/dish.jpg", QByteArray(menu + "/today.jpg").constData()), 0);
    else if (kind == QLatin1String("link outside"))
        QCOMPARE(::symlink("/etc/hostname", QByteArray(menu + "/today.jpg").constData()), 0);
    else if (kind == QLatin1String("fifo"))
        QCOMPARE(::mkfifo(QByteArray(menu + "/today.jpg").constData(), 0644), 0);
    else if (kind == QLatin1String("unreadable file"))
        QVERIFY(writeNativeFile(menu + "/today.jpg", "x") && ::chmod(QByteArray(menu + "/today.jpg").constData(), 0) == 0);
    else if (kind == QLatin1String("unreadable folder"))
        QVERIFY(HostileTree::plant(HostileTree::Kind::UnreadableFolder, menu + "/today", HostileTree::Decoy()));
    else if (kind == QLatin1String("long path"))
        QVERIFY(makeNativeChain(menu, 16, QByteArray(200, 'd')));
    else
        QVERIFY(makeNativeChain(menu, 5000, "d"));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^\\[COPY\\] skipped ")
                                                          + QRegularExpression::escape(named)));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("1 entries .* cannot be backed up: no backup")));
    {
        const HostileTree::RespectFileModes modes;
        thread.Pass(m_now);
    }
    HostileTree::unlock(QFile::encodeName(m_install->root()));
    QCOMPARE(recordLines(), QStringList({"backup started", "backup failed"}));
    QCOMPARE(readNativeFile(QFile::encodeName(archive(m_now))), good);
    QCOMPARE(QDir(m_backupDir).entryList({QStringLiteral("*.bko*")}), QStringList{QFileInfo(archive(m_now)).fileName()});
    QCOMPARE(m_stubs->calls(), QStringList());
}

void tst_TBackupDataThread::shopFilesReplacedDuringTheCopy_data()
{
    QTest::addColumn<bool>("emptied");
    QTest::addColumn<QString>("logged");
    QTest::newRow("swapped for another folder") << false << "shop's files .* were replaced while they were copied";
    QTest::newRow("swapped and the old set removed") << true << "entries of the shop's files cannot be backed up";
}

// While the backup copies the shop's files, the folder at their path is swapped for another
// one (as a restore swaps in its set), and maybe emptied (as a restore then removes the old
// set): the copy came from a folder that is no longer the shop's, so the backup fails and last
// week's archive stays.
void tst_TBackupDataThread::shopFilesReplacedDuringTheCopy()
{
    QFETCH(bool, emptied);
    QFETCH(QString, logged);
    for (int i = 0; i < 60; ++i)
        QVERIFY(m_install->writeFile(QStringLiteral("data/files/f%1.txt").arg(i, 2, 10, QLatin1Char('0')), "old"));
    QVERIFY(m_install->writeFile(QStringLiteral("data/other/g.txt"), "new"));
    QVERIFY(m_install->writeFile(QStringLiteral("backups/brisko_1.bko"), "old archive"));
    const QByteArray data = QFile::encodeName(m_install->path(QStringLiteral("data")));
    const QByteArray staged = QFile::encodeName(m_backupDir) + "/data/files/f10.txt";
    std::atomic<bool> swapped{false};
    QThread *swapper = QThread::create([&] {
        QElapsedTimer waited;
        waited.start();
        while (::access(staged.constData(), F_OK) != 0 && waited.elapsed() < 60000)
            QThread::msleep(5);
        swapped = ::renameat2(AT_FDCWD, QByteArray(data + "/files").constData(), AT_FDCWD,
                              QByteArray(data + "/other").constData(), RENAME_EXCHANGE)
                  == 0;
        for (const QByteArray &name : nativeNames(data + "/other")) {
            if (emptied)
                ::unlink(QByteArray(data + "/other/" + name).constData());
        }
    });
    swapper->start();
    TBackupDataThread thread;
    thread.setPauseMs(20);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(logged));
    if (emptied)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^\\[COPY\\] skipped f")));
    thread.Pass(m_now);
    swapper->wait();
    delete swapper;
    QVERIFY(swapped);
    QCOMPARE(recordLines(), QStringList({"backup started", "backup failed"}));
    QCOMPARE(readNativeFile(QFile::encodeName(archive(m_now))), QByteArray("old archive"));
}

void tst_TBackupDataThread::waitsForTheServerDataLock_data()
{
    QTest::addColumn<QString>("holder");
    QTest::newRow("released while the backup waits") << "released";
    QTest::newRow("held beyond the wait") << "held";
    QTest::newRow("the watchdog stops while it waits") << "stop";
}

// A restore or backup of the console (here: another holder of the lock) works on the
// server's data: the backup waits for it, and backs up once it is done; one that does not
// end in time fails the backup and last week's archive stays; a stop ends the wait.
void tst_TBackupDataThread::waitsForTheServerDataLock()
{
    QFETCH(QString, holder);
    writeShopFiles();
    QVERIFY(m_install->writeFile(QStringLiteral("backups/brisko_1.bko"), "old archive"));
    qputenv("BRISKO_DATA_LOCK_WAIT_MS", holder == QLatin1String("held") ? "1000" : "600000");
    const auto unset = qScopeGuard([] { qunsetenv("BRISKO_DATA_LOCK_WAIT_MS"); });
    auto lock = std::make_unique<FileLock>(ServerDataLock::path(), FileLock::Try);
    QVERIFY(lock->isLocked());
    TBackupDataThread thread;
    thread.setPauseMs(0);
    thread.setClock([this] { return m_now; });
    const auto end = qScopeGuard([&] {
        thread.requestInterruption();
        thread.wait();
    });
    if (holder == QLatin1String("held"))
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("still running: no backup")));
    thread.start();
    QTRY_COMPARE_WITH_TIMEOUT(recordLines(), QStringList{"backup started"}, 20000);
    if (holder == QLatin1String("held")) {
        QTRY_COMPARE_WITH_TIMEOUT(recordLines(), QStringList({"backup started", "backup failed"}), 20000);
        QCOMPARE(readNativeFile(QFile::encodeName(archive(m_now))), QByteArray("old archive"));
        QCOMPARE(m_stubs->calls(), QStringList());
        return;
    }
    // Nothing of the server's data is read while the lock is held.
    QTest::qWait(1500);
    QCOMPARE(recordLines(), QStringList{"backup started"});
    QCOMPARE(m_stubs->calls(), QStringList());
    QVERIFY(!QFileInfo::exists(m_backupDir + QStringLiteral("/data/files/logo.png")));
    if (holder == QLatin1String("stop")) {
        thread.requestInterruption();
        QVERIFY(thread.wait(15000));
        QCOMPARE(recordLines(), QStringList({"backup started", "backup failed"}));
        QCOMPARE(readNativeFile(QFile::encodeName(archive(m_now))), QByteArray("old archive"));
        return;
    }
    lock.reset();
    QTRY_COMPARE_WITH_TIMEOUT(recordLines(), QStringList({"backup started", "backup success"}), 20000);
    QCOMPARE(archivedFiles(archive(m_now)), QStringList({".md5=sums", "logo.png=png", "menu/2026/dish.jpg=jpg"}));
}

void tst_TBackupDataThread::lockFileThatIsNoLockFile_data()
{
    LockFiles::addRows();
}

// The lock file itself cannot be used (a FIFO, a link, ...): the pass fails at once, without
// waiting, the log says what is wrong with the file, and last week's archive stays.
void tst_TBackupDataThread::lockFileThatIsNoLockFile()
{
    QFETCH(int, kind);
    const LockFiles::Kind planted = LockFiles::Kind(kind);
    writeShopFiles();
    QVERIFY(m_install->writeFile(QStringLiteral("backups/brisko_1.bko"), "old archive"));
    const bool another = LockFiles::asAnotherAccount(planted);
    // A watchdog of another account works in the install as its own.
    QVERIFY(!another || LockFiles::handOver(m_install->root()));
    const QString aside = m_install->path(QStringLiteral("aside"));
    QVERIFY(LockFiles::plant(planted, ServerDataLock::path(), aside));
    const QString before = LockFiles::state(ServerDataLock::path(), aside);
    qputenv("BRISKO_DATA_LOCK_WAIT_MS", "600000");
    const auto unset = qScopeGuard([] { qunsetenv("BRISKO_DATA_LOCK_WAIT_MS"); });
    const QString reason = LockFiles::reason(planted);
    const QStringList said{QStringLiteral("lock file %1 not used: %2").arg(ServerDataLock::path(), reason),
                           QStringLiteral("[BACKUP] cannot take the lock %1: %2: no backup").arg(ServerDataLock::path(), reason)};
    const auto pass = [this] {
        TBackupDataThread thread;
        thread.setPauseMs(0);
        thread.Pass(m_now);
    };
    {
        const LockFiles::FifoRescue rescue(ServerDataLock::path(), 10000);
        if (another) {
            // The watchdog as a program of that account.
            QStringList messages;
            QVERIFY(LockFiles::inAnotherAccount(pass, &messages, 60000));
            QCOMPARE(messages.filter(QStringLiteral("lock")), said);
        } else {
            for (const QString &message : said)
                QTest::ignoreMessage(QtWarningMsg, qPrintable(message));
            pass();
        }
        QVERIFY2(!rescue.rescued(), "the pass waited on the FIFO");
    }
    QCOMPARE(recordLines(), QStringList({"backup started", "backup failed"}));
    QCOMPARE(m_stubs->calls(), QStringList());
    QCOMPARE(readNativeFile(QFile::encodeName(archive(m_now))), QByteArray("old archive"));
    QCOMPARE(LockFiles::state(ServerDataLock::path(), aside), before);
}

void tst_TBackupDataThread::recordUnopenable()
{
    writeShopFiles();
    QDir().mkpath(m_install->path(QStringLiteral("bin/record.txt")));
    TBackupDataThread thread;
    thread.setPauseMs(0);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("cannot open .*record.txt")));
    thread.Pass(m_now);
    QVERIFY(archiveListing(archive(m_now)).contains(QStringLiteral("files/logo.png")));
}

// Passes, backups and restores that did not end left their work behind: the watchdog's dump
// folder, the archive it was writing, staging folders it was making, the console's snapshot,
// a restore's staging folder and dump, qvr's. The pass removes it all, and only that.
void tst_TBackupDataThread::leftoversOfEarlierRuns()
{
    writeShopFiles();
    const QStringList inBackups{".tabo4.backup-AbCd1234/tabo4.backup", "brisko_3.bko.tmp", ".data-Zz9yX8wV/files/a.txt"};
    const QStringList inStaging{".files-Qq1Ww2Ee/a.txt"};
    const QStringList inData{".backup-Aa1Bb2Cc/files/a.txt", ".restore-Dd3Ee4Ff/archive/files/a.txt",
                             ".restore-Dd3Ee4Ff/files/a.txt", ".qvr-Gg5Hh6Ii/tabo4.backup", ".bkx-files/a.txt",
                             "brisko.backup", "restore.record.new"};
    // Names of the same look that no run of ours makes stay.
    const QStringList kept{"backups/.tabo4.backup-short/x", "backups/brisko_8.bko.tmp", "backups/notes.txt",
                           "backups/.data-AbCd123/x", "data/.restore-AbCd12345/x", "data/.backup", "data/brisko.server.7z"};
    for (const QString &path : inBackups)
        QVERIFY(m_install->writeFile(QStringLiteral("backups/") + path, "left"));
    for (const QString &path : inStaging)
        QVERIFY(m_install->writeFile(QStringLiteral("backups/data/") + path, "left"));
    for (const QString &path : inData)
        QVERIFY(m_install->writeFile(QStringLiteral("data/") + path, "left"));
    for (const QString &path : kept)
        QVERIFY(m_install->writeFile(path, "kept"));

    TBackupDataThread thread;
    thread.setPauseMs(0);
    thread.Pass(m_now);

    QCOMPARE(recordLines(), QStringList({"backup started", "backup success"}));
    const auto entries = [this](const QString &folder) {
        return QDir(m_install->path(folder)).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    };
    QCOMPARE(entries(QStringLiteral("backups")), (QStringList{".data-AbCd123", ".tabo4.backup-short", "brisko_1.bko",
                                                              "brisko_8.bko.tmp", "data", "notes.txt", "tabo4.backup"}));
    QCOMPARE(entries(QStringLiteral("backups/data")), QStringList{"files"});
    QCOMPARE(entries(QStringLiteral("data")), (QStringList{".backup", ".restore-AbCd12345", "brisko.server.7z", "files"}));
}

void tst_TBackupDataThread::noBackupWhileARestoreIsUnsettled_data()
{
    QTest::addColumn<QByteArray>("record");
    QTest::newRow("a record that is not a restore's") << QByteArray("staging=../files\nloading=tabo4\n");
    // No psql here: the database cannot be asked which databases it has.
    QTest::newRow("the database does not answer")
        << QByteArray("staging=.restore-AbCd1234\nfiles=0:0\nloading=tabo4_restoring_20260301150000\n");
}

// A restore of the console did not end and its record cannot be settled: the pass makes no
// backup (last week's archive stays), and the record stays for a later holder of the lock.
void tst_TBackupDataThread::noBackupWhileARestoreIsUnsettled()
{
    QFETCH(QByteArray, record);
    writeShopFiles();
    QVERIFY(m_install->writeFile(QStringLiteral("data/restore.record"), record));
    QVERIFY(m_install->writeFile(QStringLiteral("data/.restore-AbCd1234/files/new.txt"), "new"));
    QVERIFY(m_install->writeFile(QStringLiteral("backups/brisko_1.bko"), "last week's archive"));
    QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("^\\[RESTORE\\] the restore that did not end cannot be settled: ")));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^\\[BACKUP\\] a restore of the server did not end and cannot be settled: no backup$")));

    TBackupDataThread thread;
    thread.setPauseMs(0);
    thread.Pass(m_now);

    QCOMPARE(recordLines(), QStringList({"backup started", "backup failed"}));
    QCOMPARE(readNativeFile(QFile::encodeName(archive(m_now))), QByteArray("last week's archive"));
    QCOMPARE(m_stubs->calls(), QStringList());
    QCOMPARE(readNativeFile(QFile::encodeName(m_install->path(QStringLiteral("data/restore.record")))), record);
    QVERIFY(QFileInfo::exists(m_install->path(QStringLiteral("data/.restore-AbCd1234/files/new.txt"))));
}

void tst_TBackupDataThread::noShopFiles()
{
    // The database is backed up even when the shop has no files folder.
    QVERIFY(QDir(m_install->path(QStringLiteral("data/files"))).removeRecursively());
    TBackupDataThread thread;
    thread.setPauseMs(0);
    thread.Pass(m_now);
    QCOMPARE(recordLines(), QStringList({"backup started", "backup success"}));
    QCOMPARE(archiveListing(archive(m_now)), QStringList({"brisko.backup", "method BZip2"}));
}

void tst_TBackupDataThread::threadChecksAtOnceAndStopsMidDump()
{
    writeShopFiles();
    SentinelStubs::setDumpMode("sleep");
    TBackupDataThread thread;
    thread.setPauseMs(0);
    thread.setClock([this] { return m_now; });
    thread.start();
    QTRY_COMPARE_WITH_TIMEOUT(m_stubs->calls().size(), 1, 20000);
    QVERIFY(thread.isRunning());
    thread.requestInterruption();
    QVERIFY(thread.wait(15000));
    QCOMPARE(recordLines(), QStringList({"backup started", "backup failed"}));
    QVERIFY(!QFileInfo::exists(archive(m_now)));
    // Neither the cut dump nor the folder it was written in stays behind.
    QCOMPARE(QDir(m_backupDir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
             QStringList({"data"}));
}

void tst_TBackupDataThread::linkedShopFiles()
{
    // The shop moved its files to another disk and left a link in their place.
    writeShopFiles();
    const QString disk = m_install->path(QStringLiteral("disk2/files"));
    QVERIFY(QDir().mkpath(m_install->path(QStringLiteral("disk2"))));
    QVERIFY(QDir().rename(m_install->path(QStringLiteral("data/files")), disk));
    QVERIFY(QFile::link(disk, m_install->path(QStringLiteral("data/files"))));
    TBackupDataThread thread;
    thread.setPauseMs(0);
    thread.Pass(m_now);
    QCOMPARE(recordLines(), QStringList({"backup started", "backup success"}));
    QCOMPARE(archiveListing(archive(m_now)),
             QStringList({"brisko.backup", "files/.md5", "files/logo.png", "files/menu/2026/dish.jpg", "method BZip2"}));
    // The next backup clears its copy, never the shop's files behind the link.
    thread.Pass(m_now.addDays(1));
    QCOMPARE(recordLines().size(), 4);
    QVERIFY(QFileInfo(disk + QStringLiteral("/menu/2026/dish.jpg")).isFile());
    QVERIFY(QFileInfo(m_install->path(QStringLiteral("data/files"))).isSymLink());
}

void tst_TBackupDataThread::skippedEntries_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("logged");
    QTest::newRow("FIFO") << "fifo" << "odd" << "odd";
    QTest::newRow("link to a file outside") << "link" << "odd" << "odd";
    // A name is one log line however it reads: its line end cannot forge a line of its own.
    QTest::newRow("FIFO whose name holds a line end")
        << "fifo" << "odd\n12:00 [BACKUP] backup success\r" << "odd\\n12:00 [BACKUP] backup success\\r";
}

// Entries that are not copied are named in the log and fail the backup before the dump; the
// archive of last week stays.
// The backup runs on its thread, so an entry that blocks it fails the test instead of hanging it.
void tst_TBackupDataThread::skippedEntries()
{
    QFETCH(QString, kind);
    QFETCH(QString, name);
    QFETCH(QString, logged);
    writeShopFiles();
    const QString entry = m_install->path(QStringLiteral("data/files/menu/") + name);
    if (kind == QLatin1String("fifo")) {
        QCOMPARE(::mkfifo(QFile::encodeName(entry).constData(), 0644), 0);
    } else {
        QVERIFY(m_install->writeFile(QStringLiteral("outside.txt"), "outside"));
        QVERIFY(QFile::link(m_install->path(QStringLiteral("outside.txt")), entry));
    }
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^\\[COPY\\] skipped menu/")
                                                          + QRegularExpression::escape(logged) + QStringLiteral(": ")));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("1 entries .* cannot be backed up: no backup")));
    QVERIFY(m_install->writeFile(QStringLiteral("backups/brisko_1.bko"), "old archive"));
    TBackupDataThread thread;
    thread.setPauseMs(0);
    thread.setClock([this] { return m_now; });
    const auto end = qScopeGuard([&] {
        thread.requestInterruption();
        // Releases a reader blocked on the FIFO.
        const int fd = ::open(QFile::encodeName(entry).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0)
            ::close(fd);
        thread.wait();
    });
    thread.start();
    QTRY_COMPARE_WITH_TIMEOUT(recordLines(), QStringList({"backup started", "backup failed"}), 20000);
    QCOMPARE(readNativeFile(QFile::encodeName(archive(m_now))), QByteArray("old archive"));
    QCOMPARE(m_stubs->calls(), QStringList());
}

void tst_TBackupDataThread::namesThatAreNotUtf8()
{
    writeShopFiles();
    const QByteArray files = QFile::encodeName(m_install->path(QStringLiteral("data/files")));
    QVERIFY(writeNativeFile(files + "/bad\xff.txt", "ff"));
    QCOMPARE(::mkdir(QByteArray(files + "/caf\xe9").constData(), 0755), 0);
    QVERIFY(writeNativeFile(files + "/caf\xe9/in.txt", "in"));
    TBackupDataThread thread;
    thread.setPauseMs(0);
    thread.Pass(m_now);
    QCOMPARE(recordLines(), QStringList({"backup started", "backup success"}));
    // 7-Zip, as the restore runs it, gives back the names byte for byte.
    QTemporaryDir out;
    QVERIFY(ChildProcess::run(QStringLiteral("7z"), {QStringLiteral("x"), QStringLiteral("-y"),
                                                     QStringLiteral("-o") + out.path(), archive(m_now)}).ok());
    const QByteArray extracted = QFile::encodeName(out.path());
    QCOMPARE(readNativeFile(extracted + "/files/bad\xff.txt"), QByteArray("ff"));
    QCOMPARE(readNativeFile(extracted + "/files/caf\xe9/in.txt"), QByteArray("in"));
    QCOMPARE(readNativeFile(extracted + "/files/logo.png"), QByteArray("png"));
}

void tst_TBackupDataThread::stopEndsTheBackup_data()
{
    QTest::addColumn<QString>("during");
    QTest::newRow("the copy") << "copy";
    QTest::newRow("the archive write") << "archive";
}

void tst_TBackupDataThread::stopEndsTheBackup()
{
    QFETCH(QString, during);
    TBackupDataThread thread;
    QString busy;
    if (during == QLatin1String("copy")) {
        // 200 files at 50 ms each: ten seconds of copying.
        for (int i = 0; i < 200; ++i)
            QVERIFY(m_install->writeFile(QStringLiteral("data/files/f%1.txt").arg(i, 3, 10, QLatin1Char('0')), "f"));
        thread.setPauseMs(50);
        busy = m_backupDir + QStringLiteral("/data/files/f000.txt");
    } else {
        // Data that does not compress keeps BZip2 busy for seconds.
        QByteArray noise(48 * 1024 * 1024, Qt::Uninitialized);
        QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(noise.data()), noise.size() / 4);
        QVERIFY(m_install->writeFile(QStringLiteral("data/files/noise.bin"), noise));
        thread.setPauseMs(0);
        busy = archive(m_now) + QStringLiteral(".tmp");
    }
    thread.setClock([this] { return m_now; });
    const auto end = qScopeGuard([&] {
        thread.requestInterruption();
        thread.wait();
    });
    thread.start();
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(busy), 20000);
    QElapsedTimer timer;
    timer.start();
    thread.requestInterruption();
    QVERIFY(thread.wait(5000));
    // At once, not after the copy or the archive: that would take seconds more.
    QVERIFY2(timer.elapsed() < 2000, qPrintable(QString::number(timer.elapsed())));
    QCOMPARE(recordLines(), QStringList({"backup started", "backup failed"}));
    QCOMPARE(QDir(m_backupDir).entryList({QStringLiteral("*.bko*")}), QStringList());
}

void tst_TBackupDataThread::schedule_data()
{
    QTest::addColumn<QVariant>("hour");
    QTest::addColumn<QVariant>("minute");
    QTest::addColumn<QDateTime>("from");   // the first check; one every 10 minutes after it
    QTest::addColumn<QDateTime>("until");  // the last check, outside the window; the thread then ends
    // Per archive left in the folder: the check that made it.
    QTest::addColumn<QStringList>("archives");
    QTest::addColumn<int>("backups");
    // 2026-02-28 is a Saturday.
    QTest::newRow("default 15:00, eight days: Saturday's archive replaced")
        << QVariant() << QVariant() << QDateTime(QDate(2026, 2, 28), QTime(0, 3)) << QDateTime(QDate(2026, 3, 8), QTime(0, 3))
        << QStringList({"brisko_1.bko 2026-03-01 15:03", "brisko_2.bko 2026-03-02 15:03", "brisko_3.bko 2026-03-03 15:03",
                        "brisko_4.bko 2026-03-04 15:03", "brisko_5.bko 2026-03-05 15:03", "brisko_6.bko 2026-03-06 15:03",
                        "brisko_7.bko 2026-03-07 15:03"})
        << 8;
    // The window opens on one day and the check falls on the next: the later day names it.
    QTest::newRow("23:55, checks just after midnight")
        << QVariant(23) << QVariant(55) << QDateTime(QDate(2026, 2, 28), QTime(0, 2)) << QDateTime(QDate(2026, 3, 7), QTime(12, 2))
        << QStringList({"brisko_1.bko 2026-03-01 00:02", "brisko_2.bko 2026-03-02 00:02", "brisko_3.bko 2026-03-03 00:02",
                        "brisko_4.bko 2026-03-04 00:02", "brisko_5.bko 2026-03-05 00:02", "brisko_6.bko 2026-03-06 00:02",
                        "brisko_7.bko 2026-03-07 00:02"})
        << 8;
    QTest::newRow("23:55, checks just before midnight")
        << QVariant(23) << QVariant(55) << QDateTime(QDate(2026, 3, 1), QTime(12, 7)) << QDateTime(QDate(2026, 3, 4), QTime(12, 7))
        << QStringList({"brisko_1.bko 2026-03-01 23:57", "brisko_2.bko 2026-03-02 23:57", "brisko_3.bko 2026-03-03 23:57"})
        << 3;
    QTest::newRow("00:05, checks on the hour: 00:00 is early, 00:10 fires")
        << QVariant(0) << QVariant(5) << QDateTime(QDate(2026, 2, 28), QTime(12, 0)) << QDateTime(QDate(2026, 3, 7), QTime(12, 0))
        << QStringList({"brisko_1.bko 2026-03-01 00:10", "brisko_2.bko 2026-03-02 00:10", "brisko_3.bko 2026-03-03 00:10",
                        "brisko_4.bko 2026-03-04 00:10", "brisko_5.bko 2026-03-05 00:10", "brisko_6.bko 2026-03-06 00:10",
                        "brisko_7.bko 2026-03-07 00:10"})
        << 7;
    QTest::newRow("hour 24 is 15, minute 60 is 0")
        << QVariant(24) << QVariant(60) << QDateTime(QDate(2026, 3, 2), QTime(14, 55)) << QDateTime(QDate(2026, 3, 3), QTime(14, 55))
        << QStringList({"brisko_2.bko 2026-03-02 15:05"})
        << 1;
}

// The thread's own loop against a clock that moves 10 minutes a check: which checks back up,
// which archives are left and from which check each one comes.
void tst_TBackupDataThread::schedule()
{
    QFETCH(QVariant, hour);
    QFETCH(QVariant, minute);
    QFETCH(QDateTime, from);
    QFETCH(QDateTime, until);
    QFETCH(QStringList, archives);
    QFETCH(int, backups);
    QMap<QString, QVariant> values{{QStringLiteral("Kavenu/backupDir"), m_backupDir}};
    if (hour.isValid())
        values.insert(QStringLiteral("Kavenu/backupHour"), hour);
    if (minute.isValid())
        values.insert(QStringLiteral("Kavenu/backupMinute"), minute);
    m_install->writeConfig(values);
    writeShopFiles();

    TBackupDataThread thread;
    thread.setPauseMs(0);
    thread.setCheckInterval(1);
    const QString stamp = m_install->path(QStringLiteral("data/files/check.txt"));
    int checks = 0;
    thread.setClock([&] {
        const QDateTime now = from.addSecs(600 * checks++);
        if (now >= until) {
            thread.requestInterruption();
            return until; // each row's end lies outside its window
        }
        // Each check leaves its time among the shop's files, so an archive tells which check made it.
        QFile file(stamp);
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            file.write(now.toString(QStringLiteral("yyyy-MM-dd HH:mm")).toUtf8());
        return now;
    });
    thread.start();
    QVERIFY(thread.wait(120000));
    QCOMPARE(checks, int(from.secsTo(until) / 600) + 1);

    QStringList found;
    for (const QString &name : QDir(m_backupDir).entryList({QStringLiteral("*.bko*")}, QDir::Files, QDir::Name))
        found << name + QLatin1Char(' ') + archivedFile(m_backupDir + QLatin1Char('/') + name, QStringLiteral("files/check.txt"));
    QCOMPARE(found, archives);
    QStringList record;
    for (int i = 0; i < backups; ++i)
        record << QStringLiteral("backup started") << QStringLiteral("backup success");
    QCOMPARE(recordLines(), record);
    QCOMPARE(m_stubs->calls().size(), backups);
}

QTEST_GUILESS_MAIN(tst_TBackupDataThread)
#include "tst_tbackupdatathread.moc"
