/*
 * Runs QBackup in temporary installs and checks its progress signals, the archive at the target
 * and what is left on disk. Each test builds its own install, puts a pg_dump in it, adds shop
 * files or an obstacle, and calls runBackup(), which returns when the backup is over with
 * everything it signalled. Most failure tests plant an earlier archive at the target and check
 * that it survives. Settings that reach beyond the install, such as PATH, lock waits and tool
 * stubs, belong to the whole process, so where a test puts them back it does so before its checks
 * or through a guard, as a failing check leaves the function at once.
 */
#include "filelock.h"
#include "hostiletree.h"
#include "lockfiles.h"
#include "nativefiles.h"
#include "modaldriver.h"
#include "qbackup.h"
#include "silentdatabase.h"
#include "serverdatalock.h"
#include "tempinstall.h"
#include "toolstubs.h"
#include "treewalker.h"

#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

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
    void entriesARestoreCannotGiveBack_data();
    void entriesARestoreCannotGiveBack();
    void setAsItIs();
    void waitsForTheServerDataLock_data();
    void waitsForTheServerDataLock();
    void lockFileThatIsNoLockFile_data();
    void lockFileThatIsNoLockFile();

private:
    // What one backup signalled, in order. values and texts come from the same two-argument
    // signal, so equal indexes belong together; plainValues comes from the progress signal with
    // the number alone.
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

// backup() does its work before it returns, so the lists are complete when they are handed back
// and tests can compare them without waiting.
tst_QBackup::Run tst_QBackup::runBackup(const QString &target)
{
    // Declared before the backup object, so it outlives the object whose signals write into it.
    Run run;
    QBackup backup;
    // progress is overloaded, and QOverload picks the signature. Both forms are recorded so that a
    // test can check that they agree.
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
    // The loop looks through the arguments for the one that begins with --file= and strips that
    // prefix: --file=/tmp/brisko.backup sets dump to /tmp/brisko.backup. Arguments of any other
    // form are ignored.
    const QByteArray script = "#!/bin/sh\nfor a in \"$@\"; do case $a in --file=*) dump=${a#--file=};; esac; done\n" + body;
    if (!install.writeFile(QStringLiteral("pgsql/bin/pg_dump"), script))
        return false;
    // The script needs the execute bit to be started as a program.
    return QFile::setPermissions(install.path(QStringLiteral("pgsql/bin/pg_dump")),
                                 QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

// Lists the names in an archive, sorted so that the order of packing does not matter. An archive
// that cannot be read gives no names, so a comparison with expected entries fails.
QStringList tst_QBackup::entries(const QString &archive)
{
    QProcess list;
    // With -slt, 7z prints one property per line, and each entry's name follows "Path = ".
    list.start(QStringLiteral("7z"), {QStringLiteral("l"), QStringLiteral("-slt"), archive});
    list.waitForFinished(30000);
    QStringList names;
    for (const QByteArray &line : list.readAllStandardOutput().split('\n')) {
        // The archive reports its own path in the same form, and that line is left out. The 7
        // below is the length of "Path = ".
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
    // Each row takes away just one of the two tools, so each must be missed by itself.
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
    // Kept and put back before the first check, because later tests look for the real 7z through
    // PATH.
    const QByteArray path = qgetenv("PATH");
    // With PATH pointing only here, a lookup of 7z finds nothing.
    if (!with7z)
        qputenv("PATH", QFile::encodeName(install.path(QStringLiteral("empty"))));
    ModalDriver driver;
    // The error box is modal, so the answer is arranged before the backup runs.
    driver.press(QStringLiteral("bt_yes"));
    const Run run = runBackup(install.path(QStringLiteral("out.bko")));
    qputenv("PATH", path);

    // The tools are checked before the work starts: not even the first progress step is signalled.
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
    // printf writes no line end, so the dump can be compared byte for byte later.
    QVERIFY(writeDumpScript(install, "printf 'tabo4 dump' > \"$dump\"\n"));
    QVERIFY(install.writeFile(QStringLiteral("data/files/logo.png"), "png"));
    QVERIFY(install.writeFile(QStringLiteral("data/files/menu/1/dish.jpg"), "jpg"));
    // A hidden file, which must be packed like the others.
    QVERIFY(install.writeFile(QStringLiteral("data/files/.md5"), "cloud"));
    // An archive already at the target: replaced, not added to.
    const QString target = install.path(QStringLiteral("my backups/Brisko 1.bko"));
    QVERIFY(install.writeFile(QStringLiteral("stale/gone.txt"), "gone"));
    QProcess stale;
    // A real archive is needed here: "7z a" adds to an existing one, so gone.txt would turn up in
    // the new listing if the old archive were reused.
    stale.start(QStringLiteral("7z"), {QStringLiteral("a"), target, install.path(QStringLiteral("stale/gone.txt"))});
    QVERIFY(stale.waitForFinished(30000));
    QCOMPARE(entries(target), QStringList{"gone.txt"});
    // rmdir() removes the folder only if it is empty. Without it, the backup has to make the
    // folder for the dump itself.
    QDir(install.home()).rmdir(QStringLiteral(".briskohq"));

    const Run run = runBackup(target);

    // Values and texts pair up by index: 30 comes once for the finished dump and once for the
    // start of packing. The last pair, 100 with an empty text, clears the message.
    QCOMPARE(run.values, (QList<int>{0, 5, 30, 30, 40, 100, 100}));
    QCOMPARE(run.texts, (QStringList{"Begin backup database.", "Backup database.", "Backup database completed.",
                                     "Compress backup files.", "Compress backup files.", "Backup data completed.", ""}));
    QCOMPARE(run.plainValues, run.values);
    QCOMPARE(run.messages, run.texts);
    // Folders are entries of their own, and names are relative to the archive, without the path of
    // the install.
    QCOMPARE(entries(target), (QStringList{"brisko.backup", "files", "files/.md5", "files/logo.png", "files/menu",
                                           "files/menu/1", "files/menu/1/dish.jpg"}));
    QVERIFY(!QFile::exists(target + QStringLiteral(".part")));

    const QString dump = install.home() + QStringLiteral("/.briskohq/brisko.backup");
    QFile file(dump);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("tabo4 dump"));
    struct stat st;
    QCOMPARE(::stat(QFile::encodeName(dump).constData(), &st), 0);
    // The mask drops the file type bits. The dump holds the whole database, and only its owner may
    // read it.
    QCOMPARE(st.st_mode & 0777, mode_t(0600));
}

// A freshly installed server has no files folder until the shop stores a file.
void tst_QBackup::serverWithoutFilesFolder()
{
    TempInstall install;
    QVERIFY(writeDumpScript(install, "printf 'tabo4 dump' > \"$dump\"\n"));
    // rmdir() succeeds only on an empty folder, so this also confirms that the install starts with
    // no shop files.
    QVERIFY(QDir(install.path(QStringLiteral("data"))).rmdir(QStringLiteral("files")));
    const QString target = install.path(QStringLiteral("out.bko"));

    const Run run = runBackup(target);

    // The last text is the empty one that clears the message, so the outcome is the one before it.
    // Other tests read it the same way.
    QCOMPARE(run.texts.at(run.texts.size() - 2), QStringLiteral("Backup data completed."));
    QCOMPARE(entries(target), QStringList{"brisko.backup"});
    // The backup must not create the missing folder in passing.
    QVERIFY(!QFileInfo::exists(install.path(QStringLiteral("data/files"))));
}

void tst_QBackup::failingDump_data()
{
    QTest::addColumn<QByteArray>("script");
    // The half-written file must not be taken for a dump when the exit code says otherwise.
    QTest::newRow("exit code") << QByteArray("printf 'half' > \"$dump\"\nexit 1\n");
    // Exit code 0 alone is not enough; these two rows leave an empty dump or none.
    QTest::newRow("empty dump") << QByteArray("exit 0\n");
    QTest::newRow("no dump file") << QByteArray("rm -f \"$dump\"\nexit 0\n");
}

void tst_QBackup::failingDump()
{
    QFETCH(QByteArray, script);
    TempInstall install;
    QVERIFY(writeDumpScript(install, script));
    // An old dump at the same place must not pass for the new one when pg_dump writes nothing.
    QVERIFY(install.writeFile(QStringLiteral("home/.briskohq/brisko.backup"), "yesterday's dump"));
    const QString target = install.path(QStringLiteral("out.bko"));

    const Run run = runBackup(target);

    // After a failed dump the progress goes from 5 straight to the end; the packing steps at 30
    // and 40 never come.
    QCOMPARE(run.values, (QList<int>{0, 5, 100, 100}));
    QCOMPARE(run.texts, (QStringList{"Begin backup database.", "Backup database.", "Backup failed.", ""}));
    QVERIFY(!QFile::exists(target));
    QVERIFY(!QFile::exists(install.home() + QStringLiteral("/.briskohq/brisko.backup")));
}

void tst_QBackup::failingPack()
{
    TempInstall install;
    QVERIFY(writeDumpScript(install, "printf 'tabo4 dump' > \"$dump\"\n"));
    // The stub in the install's bin folder is run in place of the real 7z, as the record checked
    // below confirms.
    QVERIFY(ToolStubs::install(install.bin() + QStringLiteral("/7z")));
    ToolStubs stubs(install.path(QStringLiteral("record")));
    ToolStubs::setExitCode(QStringLiteral("7z"), 2);
    const QString target = install.path(QStringLiteral("out.bko"));
    // A leftover of the name the backup packs under; a failed pack has to remove it.
    QVERIFY(install.writeFile(QStringLiteral("out.bko.part"), "partial"));

    const Run run = runBackup(target);
    // Put back before the checks, so that a failing one does not leave the stub's exit code to the
    // next test.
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
    // Puts the hostile entry where the folder data/files was.
    QVERIFY(HostileTree::replace(hostile.kind, QFile::encodeName(install.path(QStringLiteral("data/files"))), decoy));
    const QString target = install.path(QStringLiteral("out.bko"));
    QVERIFY(install.writeFile(QStringLiteral("out.bko"), "last backup"));

    // Must stand before the backup. QTest fails the test if an announced message never comes, so
    // this also checks that the log line is written.
    QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("shop files .*/data/files cannot be opened")));
    Run run;
    {
        // Limited to the backup by its scope: the unreadable folder row depends on file modes
        // being honoured, which they are not for root.
        const HostileTree::RespectFileModes modes;
        run = runBackup(target);
    }
    // Done before the checks, so that it also happens when one of them fails.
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
    // An empty mode selects the real pg_dump, which connects to a server that stays silent.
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
    // Three setups. For 7z the dump must succeed, or the backup would never get to packing; the
    // database row links the real client programs; the remaining rows replace pg_dump by a stub.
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
    // One MB of output, which a tool that prints without end passes quickly.
    qputenv("BRISKO_TOOL_OUTPUT_BYTES", "1048576");
    QVERIFY(install.writeFile(QStringLiteral("data/files/logo.png"), "png"));
    const QString target = install.path(QStringLiteral("out.bko"));
    QVERIFY(install.writeFile(QStringLiteral("out.bko"), "last backup"));

    Run run;
    QStringList ended;
    {
        // Lives only around the backup and is read before it goes out of scope.
        const ToolEndings endings;
        run = runBackup(target);
        ended = endings.ended();
    }
    ToolStubs::setMode(tool, QByteArray());

    // Each stub must have been stopped for its own reason, "hang" or "flood". The real pg_dump
    // ended by itself, so nothing is recorded for it.
    QCOMPARE(ended, mode.isEmpty() ? QStringList() : QStringList{QString::fromLatin1(mode)});
    QCOMPARE(run.texts.at(run.texts.size() - 2), QStringLiteral("Backup failed."));
    QCOMPARE(run.values.last(), 100);
    QVERIFY(!run.texts.contains(QStringLiteral("Backup data completed.")));
    // Packing is announced only if the dump succeeded, so this tells at which tool the backup
    // stopped.
    QCOMPARE(run.texts.contains(QStringLiteral("Compress backup files.")), tool == QLatin1String("7z"));
    QFile kept(target);
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), QByteArray("last backup"));
    QVERIFY(!QFile::exists(target + QStringLiteral(".part")));
    // A dump that failed is removed; a good one stays after the pack failed, as after a backup.
    QCOMPARE(QFile::exists(install.home() + QStringLiteral("/.briskohq/brisko.backup")), tool == QLatin1String("7z"));
}

void tst_QBackup::entriesARestoreCannotGiveBack_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("named"); // the entry the log line names
    QTest::newRow("link inside the set") << "link inside" << "menu/today.jpg";
    QTest::newRow("link pointing outside") << "link outside" << "menu/today.jpg";
    QTest::newRow("FIFO") << "fifo" << "menu/today.jpg";
    QTest::newRow("unreadable file") << "unreadable" << "menu/today.jpg";
    // The name is left empty here and worked out in the test, because it depends on
    // TreeWalker::MaxSetPath.
    QTest::newRow("path of 3,100 bytes") << "long path" << "";
    QTest::newRow("5,000 folders deep") << "deep" << "";
}

// Shop files a restore could not give back as they are (a link, a FIFO, a file that cannot be
// read, a path too long to unpack, a tree deeper than any path may be long): the backup fails,
// a log line names the entry, and the archive already at the target stays as it was.
void tst_QBackup::entriesARestoreCannotGiveBack()
{
    QFETCH(QString, kind);
    QFETCH(QString, named);
    TempInstall install;
    QVERIFY(writeDumpScript(install, "printf 'tabo4 dump' > \"$dump\"\n"));
    QVERIFY(install.writeFile(QStringLiteral("data/files/logo.png"), "png"));
    QVERIFY(install.writeFile(QStringLiteral("data/files/menu/dish.jpg"), "jpg"));
    // Kept as bytes, since the calls below take native paths.
    const QByteArray menu = QFile::encodeName(install.path(QStringLiteral("data/files/menu")));
    if (kind == QLatin1String("link inside")) {
        // The link is relative and its target is packed too; it is refused all the same.
        QCOMPARE(::symlink("dish.jpg", QByteArray(menu + "/today.jpg").constData()), 0);
    } else if (kind == QLatin1String("link outside")) {
        QCOMPARE(::symlink("/etc/hostname", QByteArray(menu + "/today.jpg").constData()), 0);
    } else if (kind == QLatin1String("fifo")) {
        QCOMPARE(::mkfifo(QByteArray(menu + "/today.jpg").constData(), 0644), 0);
    } else if (kind == QLatin1String("unreadable")) {
        QVERIFY(writeNativeFile(menu + "/today.jpg", "secret"));
        // Mode 0 makes the file unreadable even to its owner, as long as modes are honoured during
        // the backup.
        QCOMPARE(::chmod(QByteArray(menu + "/today.jpg").constData(), 0), 0);
    } else if (kind == QLatin1String("long path")) {
        // Within what 7z packs and unpacks here, beyond what a restore elsewhere may take.
        QVERIFY(makeNativeChain(menu, 16, QByteArray(200, 'd')));
        named = QStringLiteral("menu/") + QString(200, QLatin1Char('d'));
        // Finds the first folder whose path goes over the limit, which is the one the log names.
        // If the limit were 1,000, the length would grow 205, 406, 607, 808 and stop, since 1,009
        // is too long; the line after the loop adds that last step.
        while (named.size() + 201 <= TreeWalker::MaxSetPath)
            named += QLatin1Char('/') + QString(200, QLatin1Char('d'));
        named += QLatin1Char('/') + QString(200, QLatin1Char('d'));
    } else {
        // The deepest path is 10,004 bytes below data/files, beyond the 4,096 that Linux takes in
        // one call, so no single path can reach the end of the chain.
        QVERIFY(makeNativeChain(menu, 5000, "d"));
        named = QStringLiteral("menu");
        // The same search in steps of two bytes: the loop ends on the longest path allowed, and
        // one more folder goes over it.
        while (named.size() + 2 <= TreeWalker::MaxSetPath)
            named += QStringLiteral("/d");
        named += QStringLiteral("/d");
    }
    const QString target = install.path(QStringLiteral("out.bko"));
    QVERIFY(install.writeFile(QStringLiteral("out.bko"), "last backup"));

    // The name is escaped because the dot in today.jpg would otherwise match any character.
    QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("^Shop file not backed up: ")
                                                            + QRegularExpression::escape(named) + QStringLiteral(": ")));
    Run run;
    {
        const HostileTree::RespectFileModes modes;
        run = runBackup(target);
    }

    QCOMPARE(run.texts.at(run.texts.size() - 2), QStringLiteral("Backup failed."));
    QVERIFY(!run.texts.contains(QStringLiteral("Backup data completed.")));
    QFile kept(target);
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), QByteArray("last backup"));
    QVERIFY(!QFileInfo::exists(target + QStringLiteral(".part")));
    // Nothing of the backup's own is left beside the shop's files.
    QCOMPARE(QDir(install.path(QStringLiteral("data"))).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{"files"});
}

// The archive holds the set as it is: names, content, the modes of files and folders, and the
// shop's files are left as they were (no link of the backup's own stays on them).
void tst_QBackup::setAsItIs()
{
    TempInstall install;
    QVERIFY(writeDumpScript(install, "printf 'tabo4 dump' > \"$dump\"\n"));
    const QByteArray files = QFile::encodeName(install.path(QStringLiteral("data/files")));
    QVERIFY(::mkdir(QByteArray(files + "/menu").constData(), 0750) == 0);
    QVERIFY(::mkdir(QByteArray(files + "/empty").constData(), 0700) == 0);
    // The byte e9 is not valid UTF-8 on its own, so the name must be carried through as bytes to
    // come back unchanged.
    QVERIFY(writeNativeFile(files + "/menu/caf\xe9.jpg", "jpg"));
    QVERIFY(writeNativeFile(files + "/run.sh", "#!/bin/sh"));
    // chmod() sets the mode exactly, whatever the umask did when the file was created.
    QCOMPARE(::chmod(QByteArray(files + "/menu/caf\xe9.jpg").constData(), 0640), 0);
    QCOMPARE(::chmod(QByteArray(files + "/run.sh").constData(), 0755), 0);
    // Serves twice: the shop's files must still look like this after the backup, and so must the
    // unpacked archive.
    const QStringList before = HostileTree::entriesOf(files);
    const QString target = install.path(QStringLiteral("out.bko"));

    const Run run = runBackup(target);

    QCOMPARE(run.texts.at(run.texts.size() - 2), QStringLiteral("Backup data completed."));
    QCOMPARE(HostileTree::entriesOf(files), before);
    struct stat info;
    QCOMPARE(::stat(QByteArray(files + "/run.sh").constData(), &info), 0);
    // A hard link left behind by the backup would raise the count to 2.
    QCOMPARE(info.st_nlink, nlink_t(1));
    QTemporaryDir out;
    QProcess unpack;
    // 7z takes the output folder joined to -o, without a blank between them.
    unpack.start(QStringLiteral("7z"), {QStringLiteral("x"), QStringLiteral("-o") + out.path(), target});
    QVERIFY(unpack.waitForFinished(30000) && unpack.exitCode() == 0);
    QStringList unpacked = HostileTree::entriesOf(QFile::encodeName(out.path()) + "/files");
    QStringList expected = before;
    // The top folder takes the mode of the folder it is restored into.
    unpacked.removeFirst();
    expected.removeFirst();
    QCOMPARE(unpacked, expected);
    QCOMPARE(QDir(install.path(QStringLiteral("data"))).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{"files"});
}

void tst_QBackup::waitsForTheServerDataLock_data()
{
    QTest::addColumn<int>("releaseAfterMs");
    QTest::newRow("released while the backup waits") << 1500;
    // A negative time means that the lock is never released during the test.
    QTest::newRow("held beyond the wait") << -1;
}

// A restore or the watchdog's daily backup (here: another holder of the lock) is under way:
// the backup waits for it, saying so, and then backs up; one that does not end in time is not
// waited for further, and the archive at the target stays.
void tst_QBackup::waitsForTheServerDataLock()
{
    QFETCH(int, releaseAfterMs);
    TempInstall install;
    QVERIFY(writeDumpScript(install, "printf 'tabo4 dump' > \"$dump\"\n"));
    QVERIFY(install.writeFile(QStringLiteral("data/files/logo.png"), "png"));
    const QString target = install.path(QStringLiteral("out.bko"));
    QVERIFY(install.writeFile(QStringLiteral("out.bko"), "last backup"));
    // The wait is short where the lock stays held, so the row ends soon. Where it is released
    // after 1.5 seconds, the ten minutes leave ample room on a slow machine.
    qputenv("BRISKO_DATA_LOCK_WAIT_MS", releaseAfterMs < 0 ? "1000" : "600000");
    auto holder = std::make_unique<FileLock>(ServerDataLock::path(), FileLock::Try);
    QVERIFY(holder->isLocked());
    // The timer belongs to this thread, which is busy inside the backup. It can fire only if the
    // waiting backup keeps processing events, so the release depends on that.
    if (releaseAfterMs >= 0)
        QTimer::singleShot(releaseAfterMs, [&] { holder.reset(); });
    else
        QTest::ignoreMessage(QtCriticalMsg, "Another backup or restore of the server is still running");

    const Run run = runBackup(target);
    qunsetenv("BRISKO_DATA_LOCK_WAIT_MS");

    QCOMPARE(run.texts.value(0), QStringLiteral("Waiting for another backup or restore of the server to finish."));
    if (releaseAfterMs >= 0) {
        // Shows that the timer fired before the backup ended, so the backup did not go ahead
        // beside the holder.
        QVERIFY(!holder);
        QCOMPARE(run.texts.at(run.texts.size() - 2), QStringLiteral("Backup data completed."));
        QCOMPARE(entries(target), (QStringList{"brisko.backup", "files", "files/logo.png"}));
    } else {
        // The whole list: the dump is not even begun while another holds the lock.
        QCOMPARE(run.texts, (QStringList{"Waiting for another backup or restore of the server to finish.", "Backup failed.", ""}));
        QFile kept(target);
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), QByteArray("last backup"));
    }
}

void tst_QBackup::lockFileThatIsNoLockFile_data()
{
    LockFiles::addRows();
}

// The lock file itself cannot be used (a FIFO, a link, ...): the backup fails at once,
// without waiting or saying it waits, and the log says what is wrong with the file.
void tst_QBackup::lockFileThatIsNoLockFile()
{
    QFETCH(int, kind);
    const LockFiles::Kind planted = LockFiles::Kind(kind);
    TempInstall install;
    // Lets other accounts enter and read the install root, for kinds of lock file that are tried
    // as another account.
    QCOMPARE(::chmod(QFile::encodeName(install.root()).constData(), 0755), 0);
    QVERIFY(writeDumpScript(install, "printf 'tabo4 dump' > \"$dump\"\n"));
    QVERIFY(install.writeFile(QStringLiteral("data/files/logo.png"), "png"));
    const QString target = install.path(QStringLiteral("out.bko"));
    QVERIFY(install.writeFile(QStringLiteral("out.bko"), "last backup"));
    const QString aside = install.path(QStringLiteral("aside"));
    QVERIFY(LockFiles::plant(planted, ServerDataLock::path(), aside));
    // Taken again after the backup: it may neither repair, replace nor write through what it
    // found.
    const QString before = LockFiles::state(ServerDataLock::path(), aside);
    // Ten minutes, so a backup that waited instead of failing at once would stand out.
    qputenv("BRISKO_DATA_LOCK_WAIT_MS", "600000");
    // A guard rather than a call after the backup, because the checks on the way there may leave
    // the function early.
    const auto unset = qScopeGuard([] { qunsetenv("BRISKO_DATA_LOCK_WAIT_MS"); });
    const QString reason = LockFiles::reason(planted);
    // Two lines are expected, both with the same reason: a warning that the file is not used, and
    // the critical one that the lock cannot be taken.
    QTest::ignoreMessage(QtWarningMsg, qPrintable(QStringLiteral("lock file %1 not used: %2").arg(ServerDataLock::path(), reason)));
    QTest::ignoreMessage(QtCriticalMsg, qPrintable(QStringLiteral("Cannot take the lock %1: %2").arg(ServerDataLock::path(), reason)));

    Run run;
    {
        // Opening a FIFO can block until its other end is opened. The rescue ends such a wait
        // after ten seconds, so the test fails with a message instead of hanging.
        const LockFiles::FifoRescue rescue(ServerDataLock::path(), 10000);
        const LockFiles::FileAccount account(LockFiles::asAnotherAccount(planted));
        QVERIFY(account.isValid());
        run = runBackup(target);
        QVERIFY2(!rescue.rescued(), "the backup waited on the FIFO");
    }
    // Neither the waiting text nor the start of the dump appears, only the failure and the empty
    // text that clears it.
    QCOMPARE(run.texts, (QStringList{"Backup failed.", ""}));
    QCOMPARE(readNativeFile(QFile::encodeName(target)), QByteArray("last backup"));
    QCOMPARE(LockFiles::state(ServerDataLock::path(), aside), before);
}

// The .moc include must stay, since the class with Q_OBJECT is declared in this source file.
QTEST_MAIN(tst_QBackup)
#include "tst_qbackup.moc"
