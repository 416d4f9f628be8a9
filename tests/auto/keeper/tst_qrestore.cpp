#include "childprocess.h"
#include "filelock.h"
#include "hostiletree.h"
#include "lockfiles.h"
#include "nativefiles.h"
#include "packagetools.h"
#include "peakmemory.h"
#include "qbackup.h"
#include "privatemount.h"
#include "restorerun.h"
#include "serverdatalock.h"
#include "sevenzipwriter.h"
#include "silentdatabase.h"
#include "tempinstall.h"
#include "toolstubs.h"

#include <QPushButton>
#include <QRandomGenerator>
#include <QtTest>

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

namespace {

const QByteArray CustomDump = "PGDMP custom dump";

using Entries = QMap<QString, QByteArray>; // relative path -> content
using Links = QMap<QString, QString>;      // relative path -> link target

// A temporary install whose database programs are stubs; 7z and qvr are the real ones.
struct Fixture
{
    TempInstall install;
    ToolStubs stubs{install.path(QStringLiteral("record"))};

    Fixture()
    {
        qputenv("BRISKO_SERVICE_DIR", QFile::encodeName(install.path(QStringLiteral("services"))));
        for (const char *tool : {"psql", "pg_restore", "dropdb", "createdb", "pg_ctl"})
            ToolStubs::install(install.path(QStringLiteral("pgsql/bin/") + QLatin1String(tool)));
        QFile::link(QStringLiteral(QVR), install.bin() + QStringLiteral("/qvr"));
        // pg_ctl runs as the data folder's owner, so the folder must be there.
        QDir().mkpath(install.path(QStringLiteral("pgsql/data")));
        // The shop's files before the restore: "1" entries and hidden ones stay.
        install.writeFile(QStringLiteral("data/files/old.txt"), "old");
        install.writeFile(QStringLiteral("data/files/sub/old.txt"), "old");
        install.writeFile(QStringLiteral("data/files/sub/1/kept.txt"), "kept");
        install.writeFile(QStringLiteral("data/files/1/kept.txt"), "kept");
        install.writeFile(QStringLiteral("data/files/.hidden/kept.txt"), "kept");
        install.writeFile(QStringLiteral("data/brisko.server.7z"), "package");
        // The live database is there when a failed restore asks which databases are.
        ToolStubs::setOutput(QStringLiteral("psql"), "tabo4\n");
    }
    ~Fixture()
    {
        for (const char *tool : {"psql", "pg_restore", "dropdb", "createdb", "pg_ctl"})
            ToolStubs::setExitCode(QLatin1String(tool), 0);
        ToolStubs::setOutput(QStringLiteral("psql"), QByteArray());
        qunsetenv("BRISKO_SERVICE_DIR");
    }

    // The program takes the stub's place behind a script that keeps, in seen/, each dump
    // (*.backup) it is given as it was then, and the dump's mode in seen/modes.
    bool watchDumps(const QString &program) const
    {
        const QString seen = install.path(QStringLiteral("seen"));
        const QString path = install.path(QStringLiteral("pgsql/bin/") + program);
        QFile::remove(path);
        return QDir().mkpath(seen)
               && install.writeFile(QStringLiteral("pgsql/bin/") + program,
                                    "#!/bin/bash\nfor a; do case $a in *.backup) stat -c %a \"$a\" >> '" + QFile::encodeName(seen)
                                        + "/modes'; cp \"$a\" '" + QFile::encodeName(seen) + "/'\"${a##*/}\";; esac; done\n"
                                        + "exec -a " + program.toUtf8() + " '" + QByteArray(TOOLSTUB) + "' \"$@\"\n")
               && QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    QByteArray seen(const QString &name) const
    {
        QFile file(install.path(QStringLiteral("seen/") + name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Packs the given entries and links into an archive beside the install.
    QString archive(const QString &name, const Entries &content,
                    const Links &links = {}) const
    {
        const QString staging = install.path(QStringLiteral("pack/") + name);
        for (auto it = content.cbegin(); it != content.cend(); ++it)
            install.writeFile(QStringLiteral("pack/") + name + QLatin1Char('/') + it.key(), it.value());
        for (auto it = links.cbegin(); it != links.cend(); ++it) {
            QDir().mkpath(QFileInfo(staging + QLatin1Char('/') + it.key()).absolutePath());
            QFile::link(it.value(), staging + QLatin1Char('/') + it.key());
        }
        const QString target = install.path(QStringLiteral("backups/") + name);
        QDir().mkpath(QFileInfo(target).absolutePath());
        QProcess zip;
        zip.setWorkingDirectory(staging);
        zip.start(QStringLiteral("7z"), {QStringLiteral("a"), QStringLiteral("-t7z"), target, QStringLiteral(".")});
        zip.waitForFinished(30000);
        return target;
    }

    // A shop's archive of the kind the suffix names, its dump under that kind's name.
    QString shopArchive(const QString &suffix) const
    {
        const char *dump = suffix == QLatin1String("bkx") ? "tabo4.backup" : "brisko.backup";
        return archive(QStringLiteral("a.") + suffix, {{dump, CustomDump}, {"files/a.txt", "a"}});
    }

    QStringList files() const { return filesIn(install.path(QStringLiteral("data/files"))); }

    QStringList dataEntries() const
    {
        return QDir(install.path(QStringLiteral("data"))).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }

    // With the root, the database the dump goes into and the name the live one takes shown as
    // <root>, <loading> and <kept>.
    QStringList calls() const
    {
        static const QRegularExpression loading(QStringLiteral("tabo4_restoring_\\d{14}"));
        static const QRegularExpression kept(QStringLiteral("tabo4_\\d{14}"));
        QStringList out;
        for (const QStringList &call : stubs.calls())
            out << call.join(QLatin1Char(' ')).replace(install.root(), QStringLiteral("<root>")).replace(loading, QStringLiteral("<loading>")).replace(kept, QStringLiteral("<kept>"));
        return out;
    }
    // The name the live database was given, from the stubs' record.
    QString keptName() const
    {
        static const QRegularExpression kept(QStringLiteral("rename to (tabo4_\\d{14})"));
        for (const QStringList &call : stubs.calls()) {
            const QRegularExpressionMatch match = kept.match(call.join(QLatin1Char(' ')));
            if (match.hasMatch())
                return match.captured(1);
        }
        return QString();
    }
    // No record, no staging folder and no restored dump stay behind.
    bool leftNothing() const
    {
        return !QFileInfo::exists(install.path(QStringLiteral("data/restore.record")))
               && dataEntries().filter(QStringLiteral(".restore")).isEmpty()
               && !QFileInfo::exists(install.path(QStringLiteral("data/brisko.backup")));
    }
};

QString unsettledText()
{
    return QStringLiteral("Restore failed, and the previous data could not be put back in place, see the log. No backup "
                          "or restore is made until it is; it is tried again at the next start, backup or restore.");
}

const QStringList OldFiles{".hidden/kept.txt=kept", "1/kept.txt=kept", "old.txt=old", "sub/1/kept.txt=kept",
                           "sub/old.txt=old"};

using Run = RestoreRun;

} // namespace

class tst_QRestore : public QObject
{
    Q_OBJECT
private slots:
    void missingTools_data();
    void missingTools();
    void fullRestore();
    void suffixes_data();
    void suffixes();
    void cloudArchiveIsRefused();
    void damagedArchive_data();
    void damagedArchive();
    void failedStepKeepsTheCurrentData_data();
    void failedStepKeepsTheCurrentData();
    void noBackupWhileTheDataIsUnsettled();
    void archiveWithOtherTopLevelNames_data();
    void archiveWithOtherTopLevelNames();
    void plainSqlDump();
    void psqlCommandsInTheDump_data();
    void psqlCommandsInTheDump();
    void failingUpgradeScript_data();
    void failingUpgradeScript();
    void waitsForTheServerDataLock_data();
    void waitsForTheServerDataLock();
    void lockFileThatIsNoLockFile_data();
    void lockFileThatIsNoLockFile();
    void lockFreeWhileTheLastBoxIsOpen_data();
    void lockFreeWhileTheLastBoxIsOpen();
    void secondKindThroughQvr();
    void filesEntry_data();
    void filesEntry();
    void namesThatAreNotUtf8();
    void nameThatCannotBeMoved();
    void fullDisk_data();
    void fullDisk();
    void hostileTrees_data();
    void hostileTrees();
    void toolThatDoesNotEnd_data();
    void toolThatDoesNotEnd();
};

void tst_QRestore::missingTools_data()
{
    QTest::addColumn<QString>("missing");
    QTest::newRow("psql") << "psql";
    QTest::newRow("pg_restore") << "pg_restore";
    QTest::newRow("7z") << "7z";
    QTest::newRow("qvr") << "qvr";
}

void tst_QRestore::missingTools()
{
    QFETCH(QString, missing);
    Fixture f;
    const QString file = f.archive(QStringLiteral("a.bko"), {{"brisko.backup", CustomDump}});
    const QByteArray path = qgetenv("PATH");
    if (missing == QLatin1String("7z"))
        qputenv("PATH", "/nonexistent");
    else if (missing == QLatin1String("qvr"))
        QFile::remove(f.install.bin() + QStringLiteral("/qvr"));
    else
        QFile::remove(f.install.path(QStringLiteral("pgsql/bin/") + missing));

    const Run run = runRestore(file);
    qputenv("PATH", path);

    QVERIFY(run.values.isEmpty());
    QCOMPARE(run.boxes.size(), 1);
    QCOMPARE(run.boxes.first().title, QStringLiteral("Error"));
    QCOMPARE(run.boxes.first().text, QStringLiteral("Your installed system is not complete, please check!"));
    QVERIFY(f.calls().isEmpty());
    QCOMPARE(f.files(), OldFiles);
}

void tst_QRestore::fullRestore()
{
    Fixture f;
    const QString file = f.archive(QStringLiteral("Brisko 1.bko"),
                                   {{"brisko.backup", CustomDump}, {"files/new.txt", "new"},
                                    {"files/1/kept.txt", "from archive"}, {"files/menu/dish.jpg", "jpg"}});
    QVERIFY(f.install.writeFile(QStringLiteral("data/brisko.backup"), "left from an earlier restore"));
    QVERIFY(f.install.writeFile(QStringLiteral("pgsql/upgrade.sql"), "select 1;"));
    QVERIFY(f.watchDumps(QStringLiteral("pg_restore")));

    const Run run = runRestore(file);

    QCOMPARE(run.values, (QList<int>{1, 10, 10, 30, 35, 40, 50, 60, 70, 75, 90, 95, 100, 100}));
    QCOMPARE(run.texts, (QStringList{"Stop tomcat service", "Stopped tomcat service", "Uncompress backup files",
                                     "Config database service", "Start database service", "Backup current database",
                                     "Backup current database finished", "Start database service",
                                     "Create new database", "Start database service", "Restore database finished",
                                     "Update database", "Restore data from file completed", ""}));
    QCOMPARE(run.boxes.size(), 1);
    QCOMPARE(run.boxes.first().title, QStringLiteral("Message"));
    QCOMPARE(run.boxes.first().text, QStringLiteral("Restore data completed."));

    // The dump goes into a database of its own, which takes the live name in one step with
    // the live one's new name once it is loaded.
    QCOMPARE(f.calls(), (QStringList{
                            "pg_ctl -D <root>/pgsql/data stop -m fast",
                            "pg_ctl -D <root>/pgsql/data start",
                            "dropdb --host=127.0.0.1 -w --username=postgres <loading>",
                            "createdb --host=127.0.0.1 -w --username=postgres --encoding=UTF-8 --lc-collate=C --lc-ctype=C <loading>",
                            "pg_restore --host=127.0.0.1 -w --username=postgres --dbname=<loading> --single-transaction --disable-triggers <root>/data/brisko.backup",
                            "psql --host=127.0.0.1 -w --username=postgres -v ON_ERROR_STOP=1 -1 -c alter database tabo4 rename to <kept> -c alter database <loading> rename to tabo4",
                            "psql -h 127.0.0.1 -d tabo4 -U postgres -v ON_ERROR_STOP=1 -f <root>/pgsql/upgrade.sql",
                            "pg_ctl -D <root>/pgsql/data stop -m fast"}));

    // Entries named "1" and hidden ones stayed (also against the archive's), the rest is the archive's.
    QCOMPARE(f.files(), (QStringList{".hidden/kept.txt=kept", "1/kept.txt=kept", "menu/dish.jpg=jpg", "new.txt=new",
                                     "sub/1/kept.txt=kept"}));
    // The restored dump was the archive's, readable by its owner only, and it is gone with the
    // staging folder and the restore's record.
    QCOMPARE(f.seen(QStringLiteral("brisko.backup")), CustomDump);
    QCOMPARE(f.seen(QStringLiteral("modes")), QByteArray("600\n"));
    QVERIFY(QFile::exists(f.install.path(QStringLiteral("data/brisko.server.7z"))));
    QCOMPARE(QDir(f.install.path(QStringLiteral("data"))).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             (QStringList{"brisko.server.7z", "files"}));
}

void tst_QRestore::suffixes_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("restored");
    QTest::newRow("backup suffix in capitals") << "A.BKO" << true;
    QTest::newRow("second kind in mixed case, cloud marker not looked for") << "A.Bkx" << true;
    QTest::newRow("other suffix") << "a.7z" << false;
    QTest::newRow("suffix only inside the name") << "a.bko.txt" << false;
}

void tst_QRestore::suffixes()
{
    QFETCH(QString, name);
    QFETCH(bool, restored);
    Fixture f;
    const bool second = name.toLower().endsWith(QLatin1String(".bkx"));
    // The cloud marker in a second-kind archive is never looked for.
    const QString file = second ? f.archive(name, {{"tabo4.backup", CustomDump}, {"files/.md5", "m"}, {"files/a.txt", "a"}})
                                : f.archive(name, {{"brisko.backup", CustomDump}, {"files/a.txt", "a"}});

    const Run run = runRestore(file, restored ? 1 : 0);

    QCOMPARE(!run.values.isEmpty(), restored);
    QCOMPARE(f.calls().join(QLatin1Char('\n')).contains(QLatin1String("pg_restore")), restored);
    if (restored) {
        QCOMPARE(run.texts.at(run.texts.size() - 2), QStringLiteral("Restore data from file completed"));
        QVERIFY(f.files().contains(QStringLiteral("a.txt=a")));
    } else {
        QVERIFY(run.boxes.isEmpty());
        QCOMPARE(f.files(), OldFiles);
    }
}

void tst_QRestore::cloudArchiveIsRefused()
{
    Fixture f;
    const QString file = f.archive(QStringLiteral("cloud.bko"),
                                   {{"brisko.backup", CustomDump}, {"files/.md5", "cloud"}, {"files/a.txt", "a"}});
    const Run run = runRestore(file);
    QCOMPARE(run.values, QList<int>{100});
    QCOMPARE(run.texts, QStringList{QString()});
    QCOMPARE(run.boxes.size(), 1);
    QCOMPARE(run.boxes.first().title, QStringLiteral("Message"));
    QCOMPARE(run.boxes.first().text, QStringLiteral("The file is VIP store backup files can not be recovered from the local."));
    QVERIFY(f.calls().isEmpty());
    QCOMPARE(f.files(), OldFiles);
}

void tst_QRestore::damagedArchive_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("seenInListing"); // refused before the web server stops
    QTest::newRow("not an archive") << "garbage" << true;
    QTest::newRow("no dump") << "no dump" << true;
    QTest::newRow("empty dump") << "empty dump" << false;
    QTest::newRow("dump is a folder") << "dump folder" << true;
}

void tst_QRestore::damagedArchive()
{
    QFETCH(QString, kind);
    QFETCH(bool, seenInListing);
    Fixture f;
    QString file;
    if (kind == QLatin1String("garbage")) {
        file = f.install.path(QStringLiteral("backups/bad.bko"));
        QVERIFY(f.install.writeFile(QStringLiteral("backups/bad.bko"), QByteArray(4096, 'x')));
    } else if (kind == QLatin1String("no dump")) {
        file = f.archive(QStringLiteral("bad.bko"), {{"files/a.txt", "a"}});
    } else if (kind == QLatin1String("empty dump")) {
        file = f.archive(QStringLiteral("bad.bko"), {{"brisko.backup", QByteArray()}, {"files/a.txt", "a"}});
    } else {
        file = f.archive(QStringLiteral("bad.bko"), {{"brisko.backup/x", "x"}, {"files/a.txt", "a"}});
    }

    const Run run = runRestore(file);

    QCOMPARE(run.boxes.size(), 1);
    QCOMPARE(run.boxes.first().text, QStringLiteral("The backup file is damaged, nothing was restored."));
    QVERIFY(!run.texts.contains(QStringLiteral("Restore data from file completed")));
    QCOMPARE(run.values.last(), 100);
    QCOMPARE(!run.texts.contains(QStringLiteral("Stop tomcat service")), seenInListing);
    QVERIFY(f.calls().isEmpty());
    QCOMPARE(f.files(), OldFiles);
}

void tst_QRestore::failedStepKeepsTheCurrentData_data()
{
    QTest::addColumn<QString>("suffix");
    QTest::addColumn<QString>("failing");   // a tool, or text in the arguments of the call that fails
    QTest::addColumn<QStringList>("calls");
    const QString drop = QStringLiteral("psql --host=127.0.0.1 -w --username=postgres --dbname=postgres -X -A -t -q -v "
                                        "ON_ERROR_STOP=1 -c SELECT count(pg_terminate_backend(pid)) FROM pg_stat_activity "
                                        "WHERE datname IN ('<loading>') AND pid <> pg_backend_pid() -c DROP DATABASE IF "
                                        "EXISTS \"<loading>\"");
    // Which databases there are; once the live one is due to take its new name, that one too.
    const QString which = QStringLiteral("psql --host=127.0.0.1 -w --username=postgres --dbname=postgres -X -A -t -q -v "
                                         "ON_ERROR_STOP=1 -c SELECT datname FROM pg_database WHERE datname IN "
                                         "('tabo4','<loading>','%1')");
    const QStringList start{"pg_ctl -D <root>/pgsql/data stop -m fast", "pg_ctl -D <root>/pgsql/data start",
                            "dropdb --host=127.0.0.1 -w --username=postgres <loading>",
                            "createdb --host=127.0.0.1 -w --username=postgres --encoding=UTF-8 --lc-collate=C --lc-ctype=C <loading>"};
    const QString stop = QStringLiteral("pg_ctl -D <root>/pgsql/data stop -m fast");
    for (const char *suffix : {"bko", "bkx"}) {
        const QString dump = QStringLiteral("<root>/") + (qstrcmp(suffix, "bko") == 0 ? "data/brisko.backup" : "bin/tabo4.backup");
        const QString load = QStringLiteral("pg_restore --host=127.0.0.1 -w --username=postgres --dbname=<loading> "
                                            "--single-transaction --disable-triggers ") + dump;
        const QString rename = QStringLiteral("psql --host=127.0.0.1 -w --username=postgres -v ON_ERROR_STOP=1 -1 -c alter "
                                              "database tabo4 rename to <kept> -c alter database <loading> rename to tabo4");
        QTest::addRow("%s: createdb fails", suffix)
            << suffix << "createdb" << QStringList(start + QStringList{which.arg("tabo4"), drop, stop});
        QTest::addRow("%s: pg_restore fails", suffix)
            << suffix << "pg_restore" << QStringList(start + QStringList{load, which.arg("tabo4"), drop, stop});
        QTest::addRow("%s: the rename fails", suffix)
            << suffix << "rename to tabo4" << QStringList(start + QStringList{load, rename, which.arg("<kept>"), drop, stop});
    }
}

// A step after the restore's record was written fails: the database it made goes, tabo4 and
// the shop's files are those of before, the box says nothing changed, and neither the record
// nor the staging folder nor the restored dump stays.
void tst_QRestore::failedStepKeepsTheCurrentData()
{
    QFETCH(QString, suffix);
    QFETCH(QString, failing);
    QFETCH(QStringList, calls);
    Fixture f;
    const QString file = f.shopArchive(suffix);
    if (failing.contains(QLatin1Char(' ')))
        ToolStubs::setFailingArgument(failing);
    else
        ToolStubs::setExitCode(failing, 1);
    const Run run = runRestore(file);
    ToolStubs::setFailingArgument(QString());

    QCOMPARE(f.calls(), calls);
    QCOMPARE(run.values.last(), 100);
    QCOMPARE(run.texts.at(run.texts.size() - 2), QStringLiteral("Restore failed, the current data is unchanged."));
    QCOMPARE(run.boxes.size(), 1);
    QCOMPARE(run.boxes.first().text, QStringLiteral("Restore failed, the current data is unchanged."));
    QCOMPARE(f.files(), OldFiles);
    QVERIFY(f.leftNothing());
}

// The rename does not end and then the database cannot even say which databases it has: the restore
// says the data could not be put back, its record stays, and no backup is made until a later
// holder of the lock settles it (and says so) once the database answers again.
void tst_QRestore::noBackupWhileTheDataIsUnsettled()
{
    Fixture f;
    const QString file = f.shopArchive(QStringLiteral("bko"));
    QVERIFY(f.install.writeFile(QStringLiteral("pgsql/bin/pg_dump"),
                                "#!/bin/sh\nfor a; do case $a in --file=*) echo dump > \"${a#--file=}\";; esac; done\n"));
    QVERIFY(QFile::setPermissions(f.install.path(QStringLiteral("pgsql/bin/pg_dump")),
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    // The rename never ends; then not even which databases there are can be told.
    ToolStubs::setHangingArgument(QStringLiteral("rename to tabo4"));
    ToolStubs::setFailingArgument(QStringLiteral("SELECT datname"));
    qputenv("BRISKO_SHORT_TOOL_TIMEOUT_MS", "3000");
    const Run run = runRestore(file);
    qunsetenv("BRISKO_SHORT_TOOL_TIMEOUT_MS");
    ToolStubs::setHangingArgument(QString());
    QCOMPARE(run.boxes.size(), 1);
    QCOMPARE(run.boxes.first().text, unsettledText());
    QCOMPARE(run.texts.at(run.texts.size() - 2), QStringLiteral("Restore finished with errors"));
    QVERIFY(QFileInfo::exists(f.install.path(QStringLiteral("data/restore.record"))));
    QCOMPARE(f.dataEntries().filter(QStringLiteral(".restore-")).size(), 1);

    const QString target = f.install.path(QStringLiteral("backups/after.bko"));
    const auto backUp = [&](QString *last) {
        ModalDriver driver;
        driver.press(QStringLiteral("bt_yes"));
        QBackup backup;
        connect(&backup, QOverload<int, QString>::of(&QBackup::progress), this, [&](int, const QString &text) {
            if (!text.isEmpty())
                *last = text;
        });
        backup.backup(target);
        return driver.seen();
    };
    // Still no answer from the database: no backup.
    QString last;
    QList<ModalDriver::Seen> boxes = backUp(&last);
    QCOMPARE(last, QStringLiteral("Backup failed."));
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(boxes.first().text, QStringLiteral("The last restore of the server did not complete, and the server's data "
                                                "could not be put in order, see the log. No backup or restore is made "
                                                "until it is; it is tried again at the next start, backup or restore."));
    QVERIFY(!QFileInfo::exists(target));
    QVERIFY(QFileInfo::exists(f.install.path(QStringLiteral("data/restore.record"))));

    // It answers: the set of before is back (its files were never swapped), and the backup is made.
    ToolStubs::setFailingArgument(QString());
    boxes = backUp(&last);
    QCOMPARE(last, QStringLiteral("Backup data completed."));
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(boxes.first().text, QStringLiteral("The last restore of the server did not complete. The server's data is as "
                                                "it was before that restore."));
    QVERIFY(QFileInfo(target).size() > 0);
    QCOMPARE(f.files(), OldFiles);
    QVERIFY(f.leftNothing());
    QVERIFY(f.calls().contains(QStringLiteral("psql --host=127.0.0.1 -w --username=postgres --dbname=postgres -X -A -t -q "
                                              "-v ON_ERROR_STOP=1 -c SELECT count(pg_terminate_backend(pid)) FROM "
                                              "pg_stat_activity WHERE datname IN ('<loading>') AND pid <> pg_backend_pid() "
                                              "-c DROP DATABASE IF EXISTS \"<loading>\"")));
}

void tst_QRestore::archiveWithOtherTopLevelNames_data()
{
    QTest::addColumn<Entries>("content");
    QTest::addColumn<Links>("links");
    const Entries planted{{"brisko.backup", CustomDump},
                          {"files/a.txt", "a"},
                          {"new/files/a.txt", "planted"},
                          {"new/files/planted.txt", "planted"},
                          {"archive/files/b.txt", "planted"},
                          {"old/x.txt", "planted"},
                          {".restore-AbCdEfGh/files/c.txt", "planted"},
                          {"restore.record", "staging=.restore-AbCdEfGh\n"}};
    QTest::newRow("new/files and other names beside files") << planted << Links{};
    // (7-Zip itself refuses to unpack a link that leaves its folder.)
    QTest::newRow("new/files with a link") << planted << Links{{"new/files/today.txt", "planted.txt"}};
}

// An archive holds more at its top level than a backup makes, among it the names the restore
// uses for its own work: only its checked files entry reaches the shop.
void tst_QRestore::archiveWithOtherTopLevelNames()
{
    QFETCH(Entries, content);
    QFETCH(Links, links);
    Fixture f;
    const QString file = f.archive(QStringLiteral("crafted.bko"), content, links);

    const Run run = runRestore(file);

    QCOMPARE(run.boxes.size(), 1);
    QCOMPARE(run.boxes.first().text, QStringLiteral("Restore data completed."));
    QCOMPARE(HostileTree::contentOf(QFile::encodeName(f.install.path(QStringLiteral("data/files")))),
             (QStringList{".hidden/kept.txt=kept", "1/kept.txt=kept", "a.txt=a", "sub/1/kept.txt=kept"}));
    QVERIFY(f.leftNothing());
    QCOMPARE(f.dataEntries(), (QStringList{"brisko.server.7z", "files"}));
}

// A plain SQL dump runs in psql's restricted mode, under a key of the restore's own, and
// stops at its first error.
void tst_QRestore::plainSqlDump()
{
    Fixture f;
    const QString file = f.archive(QStringLiteral("daily.bko"), {{"brisko.backup", "CREATE TABLE shop (id int);\n"}});
    const Run run = runRestore(file);
    QVERIFY(!f.stubs.programs().contains(QStringLiteral("pg_restore")));
    QCOMPARE(f.calls().filter(QStringLiteral("brisko.backup")).size(), 1);
    const QString call = f.calls().filter(QStringLiteral("brisko.backup")).first();
    QVERIFY2(QRegularExpression(QStringLiteral("^psql -h 127.0.0.1 -d <loading> -U postgres -v ON_ERROR_STOP=1 -1 "
                                               "-c \\\\restrict [A-Za-z0-9]{32} -f <root>/data/brisko.backup$"))
                 .match(call)
                 .hasMatch(),
             qPrintable(call));
    QCOMPARE(run.boxes.first().text, QStringLiteral("Restore data completed."));
}

void tst_QRestore::psqlCommandsInTheDump_data()
{
    QTest::addColumn<QString>("suffix");
    QTest::addColumn<QByteArray>("dump");
    QTest::addColumn<bool>("refused");
    const QByteArray head = "SET standard_conforming_strings = on;\nCREATE TABLE shop (id int, name text);\n";
    for (const char *suffix : {"bko", "bkx"}) {
        const auto row = [&](const char *name, const QByteArray &dump, bool refused) {
            QTest::addRow("%s: %s", suffix, name) << QString::fromLatin1(suffix) << QByteArray(head + dump) << refused;
        };
        row("shell command", "\\! touch /tmp/ran\n", true);
        row("output to a file", "\\o /tmp/out.txt\nSELECT 1;\n", true);
        row("script included", "\\i /etc/passwd\n", true);
        row("copy of psql's own", "\\copy shop from '/etc/passwd'\n", true);
        row("after a statement on its line", "SELECT 1; \\! id\n", true);
        row("inside a statement", "INSERT INTO shop VALUES (1,\n\\! id\n'a');\n", true);
        row("after a string that ends in a backslash", "INSERT INTO shop VALUES (1, 'C:\\dir\\'); \\! id\n", true);
        row("after an escape string", "INSERT INTO shop VALUES (1, E'it\\'s'); \\o /tmp/x\n", true);
        row("a restriction alone", "\\restrict abc\n", true);
        row("a restriction lifted by another key", "\\restrict abc\nSELECT 1;\n\\unrestrict xyz\n", true);
        row("a restriction and a command", "\\restrict abc\n\\! id\n\\unrestrict abc\n", true);
        row("a backslash in strings", "INSERT INTO shop VALUES (1, 'a\\b \\! id'), (2, 'C:\\dir\\');\n", false);
        row("escape strings", "INSERT INTO shop VALUES (1, E'it\\'s \\! id'), (2, E'a\\\\');\n", false);
        row("an escape string going on after a line end", "INSERT INTO shop VALUES (1, E'a'\n'\\' \\! id');\n", false);
        row("comments", "-- \\! id\n/* \\! id /* nested */ \\o x */ SELECT 1;\n", false);
        row("dollar quotes", "CREATE FUNCTION f() RETURNS text AS $body$ SELECT '\\! id' $body$ LANGUAGE sql;\n"
                             "SELECT $$ \\o x $$;\n", false);
        row("quoted names", "CREATE TABLE \"a\\b\" (id int);\n", false);
        row("COPY data", "COPY shop (id, name) FROM stdin;\n1\t\\N\n2\ta\\\\b\n\\.\nSELECT 1;\n", false);
        row("COPY data, then a command", "COPY shop (id, name) FROM stdin;\n1\t\\N\n\\.\n\\! id\n", true);
        row("pg_dump's own restriction", "\\restrict Ab12\n\nINSERT INTO shop VALUES (1, 'x');\n\n\\unrestrict Ab12\n", false);
    }
}

// The dump of a backup file holds psql's own commands (a shell, a file written or read): the
// archive is damaged, and neither psql nor any other database tool runs. What only looks like
// one (in strings, comments, quoted names, COPY data) is restored.
void tst_QRestore::psqlCommandsInTheDump()
{
    QFETCH(QString, suffix);
    QFETCH(QByteArray, dump);
    QFETCH(bool, refused);
    Fixture f;
    const char *dumpName = suffix == QLatin1String("bkx") ? "tabo4.backup" : "brisko.backup";
    const QString file = f.archive(QStringLiteral("a.") + suffix, {{dumpName, dump}, {"files/a.txt", "a"}});
    QVERIFY(f.watchDumps(QStringLiteral("psql")));

    const Run run = runRestore(file);

    QCOMPARE(run.boxes.size(), 1);
    if (refused) {
        QCOMPARE(run.boxes.first().text, QStringLiteral("The backup file is damaged, nothing was restored."));
        QCOMPARE(f.calls(), QStringList());
        QCOMPARE(f.files(), OldFiles);
        return;
    }
    QCOMPARE(run.boxes.first().text, QStringLiteral("Restore data completed."));
    const QStringList restored = f.calls().filter(QLatin1String(dumpName));
    QCOMPARE(restored.size(), 1);
    QVERIFY2(restored.first().contains(QLatin1String(" -v ON_ERROR_STOP=1 -1 -c \\restrict ")), qPrintable(restored.first()));
    // pg_dump's restriction gives way to the restore's own.
    const QByteArray expected = QByteArray(dump).replace("\\restrict", "--estrict").replace("\\unrestrict", "--nrestrict");
    QCOMPARE(f.seen(QLatin1String(dumpName)), expected);
}

void tst_QRestore::failingUpgradeScript_data()
{
    QTest::addColumn<QString>("failing");
    QTest::newRow("upgrade.sql") << "upgrade.sql";
    QTest::newRow("upgrade-test.sql") << "upgrade-test.sql";
}

// An upgrade script fails after the backup was restored: the restore says so and where the
// data is, and both scripts were run.
void tst_QRestore::failingUpgradeScript()
{
    QFETCH(QString, failing);
    Fixture f;
    const QString file = f.shopArchive(QStringLiteral("bko"));
    QVERIFY(f.install.writeFile(QStringLiteral("pgsql/upgrade.sql"), "select 1;"));
    QVERIFY(f.install.writeFile(QStringLiteral("pgsql/upgrade-test.sql"), "select 2;"));
    ToolStubs::setFailingArgument(QStringLiteral("/pgsql/") + failing);

    const Run run = runRestore(file);
    ToolStubs::setFailingArgument(QString());

    const QString renamed = f.keptName();
    QVERIFY(renamed.startsWith(QLatin1String("tabo4_")));
    QCOMPARE(f.calls().filter(QStringLiteral("/pgsql/upgrade")).size(), 2);
    QCOMPARE(run.values, (QList<int>{1, 10, 10, 30, 35, 40, 50, 60, 70, 75, 90, 95, 100, 100}));
    QCOMPARE(run.texts.at(run.texts.size() - 2), QStringLiteral("Restore finished with errors"));
    QCOMPARE(run.boxes.size(), 1);
    QCOMPARE(run.boxes.first().text, QStringLiteral("Restore finished with errors, see the log. The backup's data and "
                                                    "shop files are restored, but the database could not be upgraded; "
                                                    "the previous data is kept in the database %1.")
                                         .arg(renamed));
    QVERIFY(f.files().contains(QStringLiteral("a.txt=a")));
}

// The watchdog's daily backup (here: another holder of the lock) is under way: the restore
// waits for it, saying so, and then restores; one that does not end in time is not waited
// for further, and nothing changes.
void tst_QRestore::waitsForTheServerDataLock_data()
{
    QTest::addColumn<int>("releaseAfterMs");
    QTest::newRow("released while the restore waits") << 1500;
    QTest::newRow("held beyond the wait") << -1;
}

void tst_QRestore::waitsForTheServerDataLock()
{
    QFETCH(int, releaseAfterMs);
    Fixture f;
    const QString file = f.shopArchive(QStringLiteral("bko"));
    qputenv("BRISKO_DATA_LOCK_WAIT_MS", releaseAfterMs < 0 ? "1000" : "600000");
    auto holder = std::make_unique<FileLock>(ServerDataLock::path(), FileLock::Try);
    QVERIFY(holder->isLocked());
    if (releaseAfterMs >= 0)
        QTimer::singleShot(releaseAfterMs, [&] { holder.reset(); });

    const Run run = runRestore(file);
    qunsetenv("BRISKO_DATA_LOCK_WAIT_MS");

    QCOMPARE(run.texts.value(0), QStringLiteral("Waiting for another backup or restore of the server to finish."));
    QCOMPARE(run.boxes.size(), 1);
    if (releaseAfterMs >= 0) {
        QVERIFY(!holder);
        QCOMPARE(run.boxes.first().text, QStringLiteral("Restore data completed."));
        QVERIFY(f.files().contains(QStringLiteral("a.txt=a")));
    } else {
        QCOMPARE(run.boxes.first().text,
                 QStringLiteral("Another backup or restore of the server is running, nothing was restored."));
        QCOMPARE(run.texts.at(run.texts.size() - 2), QStringLiteral("Restore failed, the current data is unchanged."));
        QCOMPARE(f.calls(), QStringList());
        QCOMPARE(f.files(), OldFiles);
    }
}

void tst_QRestore::lockFileThatIsNoLockFile_data()
{
    LockFiles::addRows();
}

// The lock file itself cannot be used (a FIFO, a link, ...): the restore is refused at once,
// without waiting or saying it waits, its box names the file and what is wrong with it, and
// nothing changes.
void tst_QRestore::lockFileThatIsNoLockFile()
{
    QFETCH(int, kind);
    const LockFiles::Kind planted = LockFiles::Kind(kind);
    Fixture f;
    QCOMPARE(::chmod(QFile::encodeName(f.install.root()).constData(), 0755), 0);
    const QString file = f.shopArchive(QStringLiteral("bko"));
    const QString aside = f.install.path(QStringLiteral("aside"));
    QVERIFY(LockFiles::plant(planted, ServerDataLock::path(), aside));
    const QString before = LockFiles::state(ServerDataLock::path(), aside);
    qputenv("BRISKO_DATA_LOCK_WAIT_MS", "600000");
    const auto unset = qScopeGuard([] { qunsetenv("BRISKO_DATA_LOCK_WAIT_MS"); });
    const QString reason = LockFiles::reason(planted);
    QTest::ignoreMessage(QtWarningMsg, qPrintable(QStringLiteral("lock file %1 not used: %2").arg(ServerDataLock::path(), reason)));
    QTest::ignoreMessage(QtCriticalMsg, qPrintable(QStringLiteral("Cannot take the lock %1: %2").arg(ServerDataLock::path(), reason)));

    Run run;
    {
        const LockFiles::FifoRescue rescue(ServerDataLock::path(), 10000);
        const LockFiles::FileAccount account(LockFiles::asAnotherAccount(planted));
        QVERIFY(account.isValid());
        run = runRestore(file);
        QVERIFY2(!rescue.rescued(), "the restore waited on the FIFO");
    }
    QCOMPARE(run.texts, (QStringList{"Restore failed, the current data is unchanged.", ""}));
    QCOMPARE(run.boxes.size(), 1);
    QCOMPARE(run.boxes.first().text, QStringLiteral("The lock file %1 of the server's data cannot be used: %2. Nothing was "
                                                    "restored.")
                                         .arg(ServerDataLock::path(), reason));
    QCOMPARE(f.calls(), QStringList());
    QCOMPARE(f.files(), OldFiles);
    QCOMPARE(LockFiles::state(ServerDataLock::path(), aside), before);
}

void tst_QRestore::secondKindThroughQvr()
{
    Fixture f;
    const QString file = f.archive(QStringLiteral("shop.bkx"),
                                   {{"tabo4.backup", CustomDump}, {"files/new.txt", "new"}, {"files/.md5", "m"}});
    const Run run = runRestore(file);
    QCOMPARE(run.values, (QList<int>{1, 10, 10, 30, 35, 40, 50, 60, 70, 75, 90, 95, 100, 100}));
    QVERIFY(f.calls().contains(QStringLiteral("pg_restore --host=127.0.0.1 -w --username=postgres --dbname=<loading> --single-transaction --disable-triggers <root>/bin/tabo4.backup")));
    QCOMPARE(f.files(), (QStringList{".md5=m", "new.txt=new"}));
    QFile dump(f.install.bin() + QStringLiteral("/tabo4.backup"));
    QVERIFY(dump.open(QIODevice::ReadOnly));
    QCOMPARE(dump.readAll(), CustomDump);
    QCOMPARE(f.dataEntries(), (QStringList{"brisko.server.7z", "files"}));
}

void tst_QRestore::filesEntry_data()
{
    QTest::addColumn<QString>("suffix");
    QTest::addColumn<Entries>("content");
    QTest::addColumn<Links>("links");
    QTest::addColumn<QStringList>("filesAfter"); // empty: refused, the old set stays
    for (const QString &suffix : {QStringLiteral("bko"), QStringLiteral("bkx")}) {
        const QByteArray dumpName = suffix == QLatin1String("bko") ? "brisko.backup" : "tabo4.backup";
        const Entries dump{{dumpName, CustomDump}};
        Entries withMenu = dump;
        withMenu.insert("files/menu/dish.txt", "dish");
        Entries withFile = dump;
        withFile.insert("files", "not a folder");
        Entries elsewhere = dump;
        elsewhere.insert("elsewhere/dish.txt", "dish");
        const QStringList kept{".hidden/kept.txt=kept", "1/kept.txt=kept", "sub/1/kept.txt=kept"};
        QTest::addRow("%s: files is a file", qPrintable(suffix)) << suffix << withFile << Links{} << QStringList{};
        QTest::addRow("%s: files is a link", qPrintable(suffix)) << suffix << elsewhere << Links{{"files", "elsewhere"}}
                                                                 << QStringList{};
        QTest::addRow("%s: link inside points outside", qPrintable(suffix))
            << suffix << withMenu << Links{{"files/config.ini", "/etc/hostname"}} << QStringList{};
        QTest::addRow("%s: link inside climbs out", qPrintable(suffix))
            << suffix << withMenu << Links{{"files/menu/up", "../../brisko.backup"}} << QStringList{};
        QStringList inside = suffix == QLatin1String("bko") ? kept : QStringList{};
        inside << "menu/dish.txt=dish"
               << "today.txt -> menu/dish.txt";
        inside.sort();
        QTest::addRow("%s: link inside stays inside", qPrintable(suffix))
            << suffix << withMenu << Links{{"files/today.txt", "menu/dish.txt"}} << inside;
    }
}

// Both kinds take the archive's files only as a folder whose links stay inside it; anything
// else is refused before the shop's files or the database are touched.
void tst_QRestore::filesEntry()
{
    QFETCH(QString, suffix);
    QFETCH(Entries, content);
    QFETCH(Links, links);
    QFETCH(QStringList, filesAfter);
    Fixture f;
    const QString file = f.archive(QStringLiteral("a.") + suffix, content, links);

    const Run run = runRestore(file);

    QCOMPARE(run.boxes.size(), 1);
    if (filesAfter.isEmpty()) {
        QCOMPARE(run.boxes.first().text, QStringLiteral("The backup file is damaged, nothing was restored."));
        QVERIFY(f.calls().isEmpty());
        QCOMPARE(f.files(), OldFiles);
        QVERIFY(!QFileInfo::exists(f.install.bin() + QStringLiteral("/tabo4.backup")));
        QCOMPARE(f.dataEntries(), (QStringList{"brisko.server.7z", "files"}));
    } else {
        QCOMPARE(run.boxes.first().text, QStringLiteral("Restore data completed."));
        QCOMPARE(HostileTree::contentOf(QFile::encodeName(f.install.path(QStringLiteral("data/files")))),
                 filesAfter);
    }
}

// An archive the watchdog wrote holds a name that is not UTF-8, and so does a kept "1" entry
// of the old set: after the restore both are there, by their bytes, and no staging folder is
// left behind.
void tst_QRestore::namesThatAreNotUtf8()
{
    Fixture f;
    const QByteArray pack = QFile::encodeName(f.install.path(QStringLiteral("pack/daily")));
    QVERIFY(QDir().mkpath(QFile::decodeName(pack) + QStringLiteral("/files/menu")));
    QVERIFY(writeNativeFile(pack + "/files/caf\xe9.jpg", "jpg"));
    QVERIFY(writeNativeFile(pack + "/files/menu/\xff.txt", "ff"));
    QVERIFY(writeNativeFile(pack + "/brisko.backup", "CREATE TABLE shop (id int);\n"));
    const QString file = f.install.path(QStringLiteral("backups/brisko_1.bko"));
    QVERIFY(QDir().mkpath(f.install.path(QStringLiteral("backups"))));
    SevenZipWriter writer(file);
    writer.addFile(QFile::decodeName(pack) + QStringLiteral("/brisko.backup"), QStringLiteral("brisko.backup"));
    writer.addFolder(TreeWalker::open(pack + "/files"), "files");
    QVERIFY(writer.write());
    const QByteArray files = QFile::encodeName(f.install.path(QStringLiteral("data/files")));
    QVERIFY(writeNativeFile(files + "/1/\xe9t\xe9.txt", "kept latin-1"));

    const Run run = runRestore(file);

    QCOMPARE(run.boxes.size(), 1);
    QCOMPARE(run.boxes.first().text, QStringLiteral("Restore data completed."));
    QCOMPARE(HostileTree::contentOf(files),
             (QStringList{".hidden/kept.txt=kept", "1/%E9t%E9.txt=kept latin-1", "1/kept.txt=kept", "caf%E9.jpg=jpg",
                          "menu/%FF.txt=ff", "sub/1/kept.txt=kept"}));
    QCOMPARE(f.dataEntries(), (QStringList{"brisko.server.7z", "files"}));
}

// A staged entry that cannot be moved into the new set (here one that is a mount point) fails
// the restore before the database is touched: the shop's files stay as they were.
void tst_QRestore::nameThatCannotBeMoved()
{
    if (::geteuid() != 0)
        QSKIP("a mount point needs root");
    QString error;
    QVERIFY2(PrivateMount::enterPrivateNamespace(&error), qPrintable(error));
    Fixture f;
    const QString file = f.archive(QStringLiteral("a.bko"), {{"brisko.backup", CustomDump}, {"files/a.txt", "a"},
                                                             {"files/stuck.txt", "stuck"}});
    QVERIFY(f.install.writeFile(QStringLiteral("other.txt"), "other"));
    // Once the new set is being built, the staged stuck.txt becomes a mount point.
    QString staged;
    static QString *hookedStaging = nullptr;
    static QString otherFile;
    hookedStaging = &staged;
    otherFile = f.install.path(QStringLiteral("other.txt"));
    const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &context, const QString &message) {
        const QString marker = QStringLiteral("Shop files: building the new set in ");
        if (hookedStaging && message.startsWith(marker)) {
            *hookedStaging = message.mid(marker.size()).section(QLatin1Char('/'), 0, -2);
            ::mount(QFile::encodeName(otherFile).constData(),
                    QFile::encodeName(*hookedStaging + QStringLiteral("/archive/files/stuck.txt")).constData(), nullptr,
                    MS_BIND, nullptr);
            hookedStaging = nullptr;
        }
        qt_message_output(type, context, message);
    });
    const Run run = runRestore(file);
    qInstallMessageHandler(previous);
    QVERIFY(!staged.isEmpty());
    ::umount2(QFile::encodeName(staged + QStringLiteral("/archive/files/stuck.txt")).constData(), MNT_DETACH);

    QCOMPARE(run.boxes.size(), 1);
    QCOMPARE(run.boxes.first().text, QStringLiteral("Restore failed, the current data is unchanged."));
    QCOMPARE(f.calls(), QStringList());
    QCOMPARE(f.files(), OldFiles);
}

void tst_QRestore::fullDisk_data()
{
    QTest::addColumn<QString>("suffix");
    QTest::addColumn<bool>("fullAlready");
    for (const char *suffix : {"bko", "bkx"}) {
        QTest::addRow("%s: the archive does not fit", suffix) << QString::fromLatin1(suffix) << false;
        QTest::addRow("%s: no room even for a folder", suffix) << QString::fromLatin1(suffix) << true;
    }
}

// The archive does not fit on the disk of <root>/data (a small file system of its own, in a
// private mount namespace), or the disk is so full that not even the folder to unpack into
// can be made: the box says so, and nothing of the shop changes.
void tst_QRestore::fullDisk()
{
    QFETCH(QString, suffix);
    QFETCH(bool, fullAlready);
    if (::geteuid() != 0)
        QSKIP("mounting a small file system needs root");
    Fixture f;
    QByteArray noise(2 * 1024 * 1024, Qt::Uninitialized);
    QRandomGenerator(7).fillRange(reinterpret_cast<quint32 *>(noise.data()), noise.size() / 4);
    const QString file = f.archive(QStringLiteral("big.") + suffix,
                                   {{suffix == QLatin1String("bko") ? "brisko.backup" : "tabo4.backup", CustomDump},
                                    {"files/noise.bin", noise}});
    const PrivateMount mount(f.install.path(QStringLiteral("data")), 512 * 1024, fullAlready ? 16 : 0);
    QVERIFY2(mount.isValid(), qPrintable(mount.errorString()));
    QVERIFY(f.install.writeFile(QStringLiteral("data/files/old.txt"), "old"));
    QVERIFY(f.install.writeFile(QStringLiteral("data/files/1/kept.txt"), "kept"));
    if (fullAlready) {
        // Every entry the file system has is taken.
        const QByteArray data = QFile::encodeName(f.install.path(QStringLiteral("data")));
        for (int i = 0;; ++i) {
            const int fd = ::open(QByteArray(data + "/full" + QByteArray::number(i)).constData(),
                                  O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            if (fd < 0) {
                QCOMPARE(errno, ENOSPC);
                break;
            }
            ::close(fd);
        }
        if (suffix == QLatin1String("bkx")) {
            // qvr on its own says the same by its exit code.
            const ChildProcess::Result qvr = ChildProcess::run(QStringLiteral(QVR), {file, f.install.root()});
            QCOMPARE(qvr.exitCode, 6);
        }
    }

    const Run run = runRestore(file);

    QCOMPARE(run.boxes.size(), 1);
    QCOMPARE(run.boxes.first().title, QStringLiteral("Error"));
    QCOMPARE(run.boxes.first().text,
             QStringLiteral("There is not enough disk space to unpack the backup file, nothing was restored."));
    QCOMPARE(run.texts.at(run.texts.size() - 2), QStringLiteral("Restore failed, the current data is unchanged."));
    QVERIFY(f.calls().isEmpty());
    QCOMPARE(f.files(), (QStringList{"1/kept.txt=kept", "old.txt=old"}));
    QCOMPARE(f.dataEntries().filter(QRegularExpression(QStringLiteral("^(?!full)"))), QStringList{"files"});
}

void tst_QRestore::hostileTrees_data()
{
    HostileTree::addRows({HostileTree::Place::Source, HostileTree::Place::Staging, HostileTree::Place::Inside});
}

// The shop's files (the old set), what qvr left in data/.bkx-files (its staging place), and
// entries of the old set (in sub/ and in the kept 1/), each made hostile in turn: the decoy
// stays as it was, a link is kept or removed as itself, and the shop's files are one whole
// set afterwards.
void tst_QRestore::hostileTrees()
{
    using HostileTree::Kind;
    using HostileTree::Place;
    QFETCH(HostileTree::Case, hostile);
    Fixture f;
    HostileTree::Decoy decoy;
    const QString suffix = hostile.place == Place::Staging ? QStringLiteral("bkx") : QStringLiteral("bko");
    const QString file = f.shopArchive(suffix);
    const QByteArray files = QFile::encodeName(f.install.path(QStringLiteral("data/files")));
    if (hostile.place == Place::Source) {
        QVERIFY(HostileTree::replace(hostile.kind, files, decoy));
    } else if (hostile.place == Place::Staging) {
        QVERIFY(HostileTree::plant(hostile.kind, QFile::encodeName(f.install.path(QStringLiteral("data/.bkx-files"))), decoy));
    } else {
        QVERIFY(HostileTree::plant(hostile.kind, files + "/sub/x", decoy));
        QVERIFY(HostileTree::plant(hostile.kind, files + "/1/x", decoy));
    }

    const Run run = runRestore(file);
    HostileTree::unlock(QFile::encodeName(f.install.root()));

    QVERIFY2(decoy.changes().isEmpty(), qPrintable(decoy.changes()));
    QCOMPARE(run.boxes.size(), 1);
    const QStringList kept{".hidden/kept.txt=kept", "1/kept.txt=kept", "sub/1/kept.txt=kept"};
    QStringList expected = kept;
    expected << "a.txt=a";
    if (hostile.place == Place::Source && (hostile.kind == Kind::LinkToDecoy || hostile.kind == Kind::DanglingLink
                                           || hostile.kind == Kind::Fifo)) {
        // No folder of the shop's files to replace: refused before anything changes, the
        // database included, and what is there stays as it is.
        QCOMPARE(run.boxes.first().text, QStringLiteral("Restore failed, the current data is unchanged."));
        QCOMPARE(f.calls(), QStringList());
        const QByteArray data = QFile::encodeName(f.install.path(QStringLiteral("data")));
        QCOMPARE(HostileTree::contentOf(data).filter(QRegularExpression(QStringLiteral("^files "))),
                 QStringList{HostileTree::contentLine(hostile.kind, QStringLiteral("files"), decoy)});
        QCOMPARE(f.dataEntries().filter(QStringLiteral(".restore")), QStringList());
        return;
    }
    QCOMPARE(run.boxes.first().text, QStringLiteral("Restore data completed."));
    if (hostile.place == Place::Source) {
        // Root reads the unreadable folder, which holds nothing to keep; the old set with a
        // name that is not UTF-8 keeps its kept entries; another account's folder holds
        // nothing to keep and stays that account's, with its mode.
        if (hostile.kind == Kind::UnreadableFolder || hostile.kind == Kind::ForeignFolder)
            expected = QStringList{"a.txt=a"};
        if (hostile.kind == Kind::ForeignFolder && ::geteuid() == 0) {
            const QString owner = QStringLiteral(" mode 777 owner %1:%1").arg(HostileTree::ForeignAccount);
            QVERIFY2(HostileTree::entriesOf(files).first().endsWith(owner), qPrintable(HostileTree::entriesOf(files).first()));
        }
    } else if (hostile.place == Place::Staging) {
        // The second kind brings the archive's whole set.
        expected = QStringList{"a.txt=a"};
    } else {
        expected << HostileTree::contentLine(hostile.kind, QStringLiteral("1/x"), decoy);
    }
    expected.sort();
    QCOMPARE(HostileTree::contentOf(files), expected);
    QCOMPARE(f.dataEntries().filter(QStringLiteral(".restore")), QStringList());
}

void tst_QRestore::toolThatDoesNotEnd_data()
{
    QTest::addColumn<QString>("suffix");
    QTest::addColumn<QString>("tool");     // "7z l" and "7z x": that use of 7z only
    QTest::addColumn<QByteArray>("mode");  // of the stand-in; empty: the real client programs
    QTest::addColumn<QStringList>("calls"); // of the stand-ins, in order
    QTest::addColumn<QString>("box");      // %1: the name the current database was given
    const QString unchanged = QStringLiteral("Restore failed, the current data is unchanged.");
    const QStringList throughLoad{"pg_ctl", "pg_ctl", "dropdb", "createdb", "pg_restore"};
    // The set of before is put back: which databases there are, the restore's own removed.
    const QStringList putBack{"psql", "psql", "pg_ctl"};
    QTest::newRow("listing never ends") << "bko" << "7z l" << QByteArray("hang") << QStringList() << unchanged;
    QTest::newRow("listing prints without end") << "bko" << "7z l" << QByteArray("flood") << QStringList() << unchanged;
    QTest::newRow("unpacking never ends") << "bko" << "7z x" << QByteArray("hang") << QStringList() << unchanged;
    QTest::newRow("qvr never ends") << "bkx" << "qvr" << QByteArray("hang") << QStringList() << unchanged;
    QTest::newRow("qvr prints without end") << "bkx" << "qvr" << QByteArray("flood") << QStringList() << unchanged;
    QTest::newRow("pg_ctl never ends, its result is not judged")
        << "bko" << "pg_ctl" << QByteArray("hang") << QStringList(throughLoad + QStringList{"psql", "pg_ctl"})
        << "Restore data completed.";
    QTest::newRow("rename never ends") << "bko" << "rename to tabo4" << QByteArray("hang")
                                       << QStringList(throughLoad + QStringList{"psql"} + putBack) << unchanged;
    QTest::newRow("createdb never ends")
        << "bkx" << "createdb" << QByteArray("hang") << QStringList(throughLoad.mid(0, 4) + putBack) << unchanged;
    QTest::newRow("pg_restore never ends") << "bko" << "pg_restore" << QByteArray("hang")
                                           << QStringList(throughLoad + putBack) << unchanged;
    QTest::newRow("pg_restore prints without end") << "bkx" << "pg_restore" << QByteArray("flood")
                                                   << QStringList(throughLoad + putBack) << unchanged;
    // Not even which databases there are can be told, but the live one was never touched: the
    // restore's record stays for its own database, which the next holder of the lock removes.
    QTest::newRow("database never answers") << "bko" << "psql" << QByteArray()
                                            << QStringList{"pg_ctl", "pg_ctl", "pg_ctl"} << unchanged;
}


// A tool that never ends or prints without end, or a database that takes the connection and
// never answers: the restore ends (at the tool's deadline, its output budget, or the connect
// time-out) on the path its failure takes there, and says so; the shop's files stay as they
// were. Where not even the database's state can be told, the record stays.
void tst_QRestore::toolThatDoesNotEnd()
{
    QFETCH(QString, suffix);
    QFETCH(QString, tool);
    QFETCH(QByteArray, mode);
    QFETCH(QStringList, calls);
    QFETCH(QString, box);
    Fixture f;
    const QString file = f.shopArchive(suffix);
    SilentDatabase silent;
    QVERIFY(silent.port() > 0);
    if (mode.isEmpty()) {
        QVERIFY(SilentDatabase::linkClientPrograms(f.install.path(QStringLiteral("pgsql/bin")),
                                                   {"psql", "pg_restore", "dropdb", "createdb"}));
    } else if (tool.startsWith(QLatin1String("7z"))) {
        const QByteArray act = mode == "hang" ? "exec sleep 100000" : "exec yes 'There is just a lot to say.'";
        QVERIFY(f.install.writeFile(QStringLiteral("bin/7z"),
                                    "#!/bin/sh\n[ \"$1\" = " + tool.mid(3).toUtf8() + " ] && " + act + "\nexec "
                                        + QFile::encodeName(QStandardPaths::findExecutable(QStringLiteral("7z")))
                                        + " \"$@\"\n"));
        QVERIFY(QFile::setPermissions(f.install.bin() + QStringLiteral("/7z"), QFile::ReadOwner | QFile::ExeOwner));
    } else if (tool.contains(QLatin1Char(' '))) {
        ToolStubs::setHangingArgument(tool);
    } else {
        if (tool == QLatin1String("qvr"))
            QVERIFY(ToolStubs::install(f.install.bin() + QStringLiteral("/qvr")));
        ToolStubs::setMode(tool, mode);
    }
    // The real programs give up by their connect time-out, long before their deadline.
    qputenv("BRISKO_TOOL_TIMEOUT_MS", mode.isEmpty() ? "60000" : "2000");
    qputenv("BRISKO_SHORT_TOOL_TIMEOUT_MS", mode.isEmpty() ? "60000" : "1000");
    qputenv("BRISKO_DB_CONNECT_TIMEOUT_S", "2");
    // The listing is kept in memory: its flood meets the real budget.
    const bool listingFlood = tool == QLatin1String("7z l") && mode == "flood";
    if (!listingFlood)
        qputenv("BRISKO_TOOL_OUTPUT_BYTES", "1048576");

    const qint64 residentKb = PeakMemory::statusKb("VmRSS");
    QVERIFY(PeakMemory::reset());
    Run run;
    QStringList ended;
    {
        const ToolEndings endings;
        run = runRestore(file);
        ended = endings.ended();
    }
    ToolStubs::setMode(tool, QByteArray());
    ToolStubs::setHangingArgument(QString());
    const qint64 grownKb = PeakMemory::statusKb("VmHWM") - residentKb;
    if (listingFlood)
        QVERIFY2(grownKb < 8 * Keeper::PackageTools::CollectedOutputBytes / 1024, qPrintable(QString::number(grownKb)));

    // pg_ctl's hangs are not judged: each of its three calls was ended.
    const int times = mode.isEmpty() ? 0 : tool == QLatin1String("pg_ctl") ? 3 : 1;
    QCOMPARE(ended, QStringList(QVector<QString>(times, QString::fromLatin1(mode)).toList()));
    QStringList programs = f.stubs.programs();
    programs.removeAll(QStringLiteral("qvr"));
    QCOMPARE(programs, calls);
    QCOMPARE(run.boxes.size(), 1);
    QCOMPARE(run.boxes.first().text, box);
    QCOMPARE(run.values.last(), 100);
    if (box == QLatin1String("Restore data completed.")) {
        QVERIFY(f.files().contains(QStringLiteral("a.txt=a")));
    } else {
        QVERIFY(!run.texts.contains(QStringLiteral("Restore data from file completed")));
        QCOMPARE(f.files(), OldFiles);
        const bool recordStays = mode.isEmpty();
        QCOMPARE(QFileInfo::exists(f.install.path(QStringLiteral("data/restore.record"))), recordStays);
        QCOMPARE(f.dataEntries().filter(QStringLiteral(".restore-")).size(), recordStays ? 1 : 0);
    }
}

void tst_QRestore::lockFreeWhileTheLastBoxIsOpen_data()
{
    QTest::addColumn<QString>("outcome");
    QTest::addColumn<QString>("text");
    QTest::newRow("restored") << "restored" << "Restore data completed.";
    QTest::newRow("damaged archive") << "damaged" << "The backup file is damaged, nothing was restored.";
    QTest::newRow("rename failed") << "rename" << "Restore failed, the current data is unchanged.";
    QTest::newRow("shop files no folder") << "link" << "Restore failed, the current data is unchanged.";
}

// The box that ends a restore may stay open for long: by then the server's data is done with,
// and the watchdog's daily backup does not wait for it.
void tst_QRestore::lockFreeWhileTheLastBoxIsOpen()
{
    QFETCH(QString, outcome);
    QFETCH(QString, text);
    Fixture f;
    const QString file = outcome == QLatin1String("damaged")
                             ? f.archive(QStringLiteral("bad.bko"), {{"brisko.backup", "\\! id\n"}, {"files/a.txt", "a"}})
                             : f.shopArchive(QStringLiteral("bko"));
    if (outcome == QLatin1String("rename"))
        ToolStubs::setFailingArgument(QStringLiteral("rename to tabo4"));
    if (outcome == QLatin1String("link")) {
        QVERIFY(QDir(f.install.path(QStringLiteral("data/files"))).removeRecursively());
        QVERIFY(QFile::link(f.install.path(QStringLiteral("elsewhere")), f.install.path(QStringLiteral("data/files"))));
    }
    ModalDriver driver;
    bool lockFree = false;
    driver.answer([&](QWidget *box) {
        lockFree = FileLock(ServerDataLock::path(), FileLock::Try).isLocked();
        if (auto *button = box->findChild<QPushButton *>(QStringLiteral("bt_yes")))
            button->click();
    });
    QRestore restore;
    restore.restore(file);
    ToolStubs::setFailingArgument(QString());
    QCOMPARE(driver.seen().size(), 1);
    QCOMPARE(driver.seen().first().text, text);
    QVERIFY(lockFree);
}

QTEST_MAIN(tst_QRestore)
#include "tst_qrestore.moc"
