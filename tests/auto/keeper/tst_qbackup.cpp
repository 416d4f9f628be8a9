#include "hostiletree.h"
#include "modaldriver.h"
#include "qbackup.h"
#include "silentdatabase.h"
#include "tempinstall.h"
#include "toolstubs.h"

#include <QtTest>

#include <sys/stat.h>

// The backup against the real 7z; pg_dump is a small script that writes what the test asks.
class tst_QBackup : public QObject
{
    Q_OBJECT
private slots:
    void missingTools_data();
    void missingTools();
    void backup();
    void serverWithoutFilesFolder();
    void failingDump_data();
    void failingDump();
    void failingPack();
    void shopFilesNotAFolder_data();
    void shopFilesNotAFolder();
    void toolThatDoesNotEnd_data();
    void toolThatDoesNotEnd();

private:
    struct Run
    {
        QList<int> values;
        QStringList texts;
        QList<int> plainValues;
        QStringList messages;
    };
    static Run runBackup(const QString &target);
    static bool writeDumpScript(const TempInstall &install, const QByteArray &body);
    static QStringList entries(const QString &archive);
};

tst_QBackup::Run tst_QBackup::runBackup(const QString &target)
{
    Run run;
    QBackup backup;
    connect(&backup, QOverload<int, QString>::of(&QBackup::progress), [&](int value, const QString &text) {
        run.values << value;
        run.texts << text;
    });
    connect(&backup, QOverload<int>::of(&QBackup::progress), [&](int value) { run.plainValues << value; });
    connect(&backup, &QBackup::message, [&](const QString &text) { run.messages << text; });
    backup.backup(target);
    return run;
}

// pg_dump stand-in: runs body with $dump set to the --file= argument.
bool tst_QBackup::writeDumpScript(const TempInstall &install, const QByteArray &body)
{
    const QByteArray script = "#!/bin/sh\nfor a in \"$@\"; do case $a in --file=*) dump=${a#--file=};; esac; done\n" + body;
    if (!install.writeFile(QStringLiteral("pgsql/bin/pg_dump"), script))
        return false;
    return QFile::setPermissions(install.path(QStringLiteral("pgsql/bin/pg_dump")),
                                 QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

QStringList tst_QBackup::entries(const QString &archive)
{
    QProcess list;
    list.start(QStringLiteral("7z"), {QStringLiteral("l"), QStringLiteral("-slt"), archive});
    list.waitForFinished(30000);
    QStringList names;
    for (const QByteArray &line : list.readAllStandardOutput().split('\n')) {
        if (line.startsWith("Path = ") && !line.contains(archive.toUtf8()))
            names << QString::fromUtf8(line.mid(7).trimmed());
    }
    names.sort();
    return names;
}

void tst_QBackup::missingTools_data()
{
    QTest::addColumn<bool>("withDump");
    QTest::addColumn<bool>("with7z");
    QTest::newRow("no pg_dump") << false << true;
    QTest::newRow("no 7z") << true << false;
}

void tst_QBackup::missingTools()
{
    QFETCH(bool, withDump);
    QFETCH(bool, with7z);
    TempInstall install;
    if (withDump)
        QVERIFY(writeDumpScript(install, "echo dump > \"$dump\"\n"));
    const QByteArray path = qgetenv("PATH");
    if (!with7z)
        qputenv("PATH", QFile::encodeName(install.path(QStringLiteral("empty"))));
    ModalDriver driver;
    driver.press(QStringLiteral("bt_yes"));
    const Run run = runBackup(install.path(QStringLiteral("out.bko")));
    qputenv("PATH", path);

    QVERIFY(run.values.isEmpty());
    QVERIFY(run.plainValues.isEmpty());
    QCOMPARE(driver.seen().size(), 1);
    QCOMPARE(driver.seen().first().title, QStringLiteral("Error"));
    QCOMPARE(driver.seen().first().text, QStringLiteral("Your installed system is not complete, please check!"));
    QVERIFY(!QFile::exists(install.path(QStringLiteral("out.bko"))));
}

void tst_QBackup::backup()
{
    TempInstall install;
    QVERIFY(writeDumpScript(install, "printf 'tabo4 dump' > \"$dump\"\n"));
    QVERIFY(install.writeFile(QStringLiteral("data/files/logo.png"), "png"));
    QVERIFY(install.writeFile(QStringLiteral("data/files/menu/1/dish.jpg"), "jpg"));
    QVERIFY(install.writeFile(QStringLiteral("data/files/.md5"), "cloud"));
    // An archive already at the target: replaced, not added to.
    const QString target = install.path(QStringLiteral("my backups/Brisko 1.bko"));
    QVERIFY(install.writeFile(QStringLiteral("stale/gone.txt"), "gone"));
    QProcess stale;
    stale.start(QStringLiteral("7z"), {QStringLiteral("a"), target, install.path(QStringLiteral("stale/gone.txt"))});
    QVERIFY(stale.waitForFinished(30000));
    QCOMPARE(entries(target), QStringList{"gone.txt"});
    QDir(install.home()).rmdir(QStringLiteral(".briskohq"));

    const Run run = runBackup(target);

    QCOMPARE(run.values, (QList<int>{0, 5, 30, 30, 40, 100, 100}));
    QCOMPARE(run.texts, (QStringList{"Begin backup database.", "Backup database.", "Backup database completed.",
                                     "Compress backup files.", "Compress backup files.", "Backup data completed.", ""}));
    QCOMPARE(run.plainValues, run.values);
    QCOMPARE(run.messages, run.texts);
    QCOMPARE(entries(target), (QStringList{"brisko.backup", "files", "files/.md5", "files/logo.png", "files/menu",
                                           "files/menu/1", "files/menu/1/dish.jpg"}));
    QVERIFY(!QFile::exists(target + QStringLiteral(".part")));

    const QString dump = install.home() + QStringLiteral("/.briskohq/brisko.backup");
    QFile file(dump);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("tabo4 dump"));
    struct stat st;
    QCOMPARE(::stat(QFile::encodeName(dump).constData(), &st), 0);
    QCOMPARE(st.st_mode & 0777, mode_t(0600));
}

// A freshly installed server has no files folder until the shop stores a file.
void tst_QBackup::serverWithoutFilesFolder()
{
    TempInstall install;
    QVERIFY(writeDumpScript(install, "printf 'tabo4 dump' > \"$dump\"\n"));
    QVERIFY(QDir(install.path(QStringLiteral("data"))).rmdir(QStringLiteral("files")));
    const QString target = install.path(QStringLiteral("out.bko"));

    const Run run = runBackup(target);

    QCOMPARE(run.texts.at(run.texts.size() - 2), QStringLiteral("Backup data completed."));
    QCOMPARE(entries(target), QStringList{"brisko.backup"});
    QVERIFY(!QFileInfo::exists(install.path(QStringLiteral("data/files"))));
}

void tst_QBackup::failingDump_data()
{
    QTest::addColumn<QByteArray>("script");
    QTest::newRow("exit code") << QByteArray("printf 'half' > \"$dump\"\nexit 1\n");
    QTest::newRow("empty dump") << QByteArray("exit 0\n");
    QTest::newRow("no dump file") << QByteArray("rm -f \"$dump\"\nexit 0\n");
}

void tst_QBackup::failingDump()
{
    QFETCH(QByteArray, script);
    TempInstall install;
    QVERIFY(writeDumpScript(install, script));
    QVERIFY(install.writeFile(QStringLiteral("home/.briskohq/brisko.backup"), "yesterday's dump"));
    const QString target = install.path(QStringLiteral("out.bko"));

    const Run run = runBackup(target);

    QCOMPARE(run.values, (QList<int>{0, 5, 100, 100}));
    QCOMPARE(run.texts, (QStringList{"Begin backup database.", "Backup database.", "Backup failed.", ""}));
    QVERIFY(!QFile::exists(target));
    QVERIFY(!QFile::exists(install.home() + QStringLiteral("/.briskohq/brisko.backup")));
}

void tst_QBackup::failingPack()
{
    TempInstall install;
    QVERIFY(writeDumpScript(install, "printf 'tabo4 dump' > \"$dump\"\n"));
    QVERIFY(ToolStubs::install(install.bin() + QStringLiteral("/7z")));
    ToolStubs stubs(install.path(QStringLiteral("record")));
    ToolStubs::setExitCode(QStringLiteral("7z"), 2);
    const QString target = install.path(QStringLiteral("out.bko"));
    QVERIFY(install.writeFile(QStringLiteral("out.bko.part"), "partial"));

    const Run run = runBackup(target);
    ToolStubs::setExitCode(QStringLiteral("7z"), 0);

    QCOMPARE(stubs.programs(), QStringList{"7z"});
    QCOMPARE(run.texts.last(), QString());
    QCOMPARE(run.texts.at(run.texts.size() - 2), QStringLiteral("Backup failed."));
    QVERIFY(!run.texts.contains(QStringLiteral("Backup data completed.")));
    QVERIFY(!QFile::exists(target));
    QVERIFY(!QFile::exists(target + QStringLiteral(".part")));
}

void tst_QBackup::shopFilesNotAFolder_data()
{
    HostileTree::addRows({HostileTree::Place::Source},
                         {HostileTree::Kind::LinkToDecoy, HostileTree::Kind::DanglingLink, HostileTree::Kind::Fifo,
                          HostileTree::Kind::UnreadableFolder});
}

// The shop's files moved away behind a link, gone with their disk, or not a readable folder:
// the backup fails (an archive without them, or with a link for them, restores nothing), an
// archive already at the target stays, and the decoy is untouched.
void tst_QBackup::shopFilesNotAFolder()
{
    QFETCH(HostileTree::Case, hostile);
    TempInstall install;
    HostileTree::Decoy decoy;
    QVERIFY(writeDumpScript(install, "printf 'tabo4 dump' > \"$dump\"\n"));
    QVERIFY(install.writeFile(QStringLiteral("data/files/logo.png"), "png"));
    QVERIFY(HostileTree::replace(hostile.kind, QFile::encodeName(install.path(QStringLiteral("data/files"))), decoy));
    const QString target = install.path(QStringLiteral("out.bko"));
    QVERIFY(install.writeFile(QStringLiteral("out.bko"), "last backup"));

    QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("shop files .*/data/files cannot be opened")));
    Run run;
    {
        const HostileTree::RespectFileModes modes;
        run = runBackup(target);
    }
    HostileTree::unlock(QFile::encodeName(install.root()));

    QCOMPARE(run.texts.at(run.texts.size() - 2), QStringLiteral("Backup failed."));
    QVERIFY(!run.texts.contains(QStringLiteral("Backup data completed.")));
    QFile kept(target);
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), QByteArray("last backup"));
    QVERIFY2(decoy.changes().isEmpty(), qPrintable(decoy.changes()));
}

void tst_QBackup::toolThatDoesNotEnd_data()
{
    QTest::addColumn<QString>("tool");
    QTest::addColumn<QByteArray>("mode");   // of the stand-in; empty: the real program
    QTest::newRow("pg_dump never ends") << "pg_dump" << QByteArray("hang");
    QTest::newRow("pg_dump prints without end") << "pg_dump" << QByteArray("flood");
    QTest::newRow("7z never ends") << "7z" << QByteArray("hang");
    QTest::newRow("7z prints without end") << "7z" << QByteArray("flood");
    QTest::newRow("database never answers") << "pg_dump" << QByteArray();
}


// A tool that never ends, or prints without end, or a database that takes the connection and
// never answers: the backup ends (at the tool's deadline, its output budget, or the connect
// time-out), says it failed, and leaves neither an archive nor a dump; the last archive stays.
void tst_QBackup::toolThatDoesNotEnd()
{
    QFETCH(QString, tool);
    QFETCH(QByteArray, mode);
    TempInstall install;
    if (tool == QLatin1String("7z")) {
        QVERIFY(writeDumpScript(install, "printf 'tabo4 dump' > \"$dump\"\n"));
        QVERIFY(ToolStubs::install(install.bin() + QStringLiteral("/7z")));
    } else if (mode.isEmpty()) {
        QVERIFY(SilentDatabase::linkClientPrograms(install.path(QStringLiteral("pgsql/bin")), {QStringLiteral("pg_dump")}));
    } else {
        QVERIFY(ToolStubs::install(install.path(QStringLiteral("pgsql/bin/pg_dump"))));
    }
    ToolStubs stubs(install.path(QStringLiteral("record")));
    ToolStubs::setMode(tool, mode);
    SilentDatabase silent;
    QVERIFY(silent.port() > 0);
    // The real program gives up by its connect time-out, long before its deadline.
    qputenv("BRISKO_TOOL_TIMEOUT_MS", mode.isEmpty() ? "60000" : "2000");
    qputenv("BRISKO_DB_CONNECT_TIMEOUT_S", "2");
    qputenv("BRISKO_TOOL_OUTPUT_BYTES", "1048576");
    QVERIFY(install.writeFile(QStringLiteral("data/files/logo.png"), "png"));
    const QString target = install.path(QStringLiteral("out.bko"));
    QVERIFY(install.writeFile(QStringLiteral("out.bko"), "last backup"));

    Run run;
    QStringList ended;
    {
        const ToolEndings endings;
        run = runBackup(target);
        ended = endings.ended();
    }
    ToolStubs::setMode(tool, QByteArray());

    QCOMPARE(ended, mode.isEmpty() ? QStringList() : QStringList{QString::fromLatin1(mode)});
    QCOMPARE(run.texts.at(run.texts.size() - 2), QStringLiteral("Backup failed."));
    QCOMPARE(run.values.last(), 100);
    QVERIFY(!run.texts.contains(QStringLiteral("Backup data completed.")));
    QCOMPARE(run.texts.contains(QStringLiteral("Compress backup files.")), tool == QLatin1String("7z"));
    QFile kept(target);
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), QByteArray("last backup"));
    QVERIFY(!QFile::exists(target + QStringLiteral(".part")));
    // A dump that failed is removed; a good one stays after the pack failed, as after a backup.
    QCOMPARE(QFile::exists(install.home() + QStringLiteral("/.briskohq/brisko.backup")), tool == QLatin1String("7z"));
}

QTEST_MAIN(tst_QBackup)
#include "tst_qbackup.moc"
