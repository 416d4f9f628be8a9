#include "briskopaths.h"
#include "packagetools.h"
#include "silentdatabase.h"
#include "tempinstall.h"
#include "toolstubs.h"

#include <QtTest>

using namespace Keeper;
Q_DECLARE_METATYPE(Keeper::ToolLine)

class tst_PackageTools : public QObject
{
    Q_OBJECT
private slots:
    void toolLines_data();
    void toolLines();
    void restoreSkipsCommitWaits();
    void failureIsReported();
    void missingProgramEndsTheWait();
    void everyToolHasADeadline_data();
    void everyToolHasADeadline();
    void toolEndedEarly_data();
    void toolEndedEarly();
    void databaseThatNeverAnswers_data();
    void databaseThatNeverAnswers();
};

namespace {

// The line of each call, built inside the current install.
ToolLine lineOf(const QString &call)
{
    // Read anew at each call, so the caller's TempInstall must already exist. The blanks in the
    // archive path below are deliberate: a line that was split on blanks would give more arguments
    // than the rows expect.
    const QString root = BriskoPaths::root();
    const QString archive = root + QStringLiteral("/my backups/day 1.bko");
    // The rows expect this file under <root>/home, so the tests rely on homePath() pointing into
    // the install.
    const QString dump = QDir::homePath() + QStringLiteral("/.briskohq/brisko.backup");
    if (call == QLatin1String("unpackPackage"))
        return PackageTools::unpackPackage(root + QStringLiteral("/data/brisko.server.7z"));
    if (call == QLatin1String("packBackup"))
        return PackageTools::packBackup(archive, root + QStringLiteral("/data/files"), dump);
    if (call == QLatin1String("listBackup"))
        return PackageTools::listBackup(archive);
    if (call == QLatin1String("unpackBackup"))
        return PackageTools::unpackBackup(archive, root + QStringLiteral("/data"));
    if (call == QLatin1String("pgDump"))
        return PackageTools::pgDump(dump);
    if (call == QLatin1String("pgRestore"))
        return PackageTools::pgRestore(dump, QStringLiteral("tabo4_restoring_20261217092900"));
    // The first name is the one the present tabo4 receives, the second is the database that
    // becomes the new tabo4.
    if (call == QLatin1String("renameDatabase"))
        return PackageTools::renameDatabase(QStringLiteral("tabo4_20261217093005"), QStringLiteral("tabo4_restoring_20261217092900"));
    if (call == QLatin1String("psqlDump"))
        return PackageTools::psqlDump(dump, QStringLiteral("key"), QStringLiteral("tabo4_restoring_20261217092900"));
    if (call == QLatin1String("psqlScript"))
        return PackageTools::psqlScript(root + QStringLiteral("/pgsql/kvsoft.sql"));
    if (call == QLatin1String("dropdb"))
        return PackageTools::dropdb(QStringLiteral("tabo4"));
    if (call == QLatin1String("createdb"))
        return PackageTools::createdb(QStringLiteral("tabo4"));
    if (call == QLatin1String("pgCtlStop"))
        return PackageTools::pgCtlStop();
    if (call == QLatin1String("pgCtlStart"))
        return PackageTools::pgCtlStart();
    if (call == QLatin1String("packageScript"))
        return PackageTools::packageScript(root + QStringLiteral("/post_install.cmd"));
    if (call == QLatin1String("qvr"))
        return PackageTools::qvr(root + QStringLiteral("/my backups/day 1.bkx"));
    if (call == QLatin1String("firewallOpening"))
        return PackageTools::firewallOpening(QStringLiteral("UDP"), 15810);
    // An unknown name gives a line without a program, which toolLines() catches before it runs
    // anything.
    return ToolLine();
}

// Stand-in processes still running (zombies have no program).
int runningStandIns()
{
    const QString stub = QFileInfo(QStringLiteral(TOOLSTUB)).canonicalFilePath();
    int count = 0;
    // Entries such as "self" or "meminfo" convert to 0 and are passed over. For the others the
    // condition adds 1 or 0. A process that has ended meanwhile has no link target and is not
    // counted.
    for (const QString &pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        count += pid.toLongLong() > 0 && QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget() == stub;
    return count;
}

} // namespace

// Reads a tool's output as it comes, as the server steps do.
class OutputReader : public QObject
{
    Q_OBJECT
public:
    // Grows with each read() and stays empty when the run was not given this object.
    QByteArray received;
public slots:
    void read()
    {
        // sender() is only set while a signal is being delivered. A direct call, or a sender that
        // is no QIODevice, gives null and reads nothing.
        if (auto *device = qobject_cast<QIODevice *>(sender()))
            received += device->readAll();
    }
};

void tst_PackageTools::toolLines_data()
{
    // The lines are built inside a temporary install whose root is only known at run time, so
    // each row names its call and the test builds it there.
    QTest::addColumn<QString>("call");
    // The bare file name, without its folder, as it stands first in a recorded call.
    QTest::addColumn<QString>("program");
    // One entry for each argument as the process receives it, so a stray quote or a wrong split
    // shows as a difference.
    QTest::addColumn<QStringList>("arguments");

    // Placeholder that toolLines() replaces wherever it occurs, also in the middle of an argument
    // such as "-o<root>/data".
    const QString R = QStringLiteral("<root>");
    // With -y, 7z answers its own questions with yes. Without it, a file that already exists would
    // make it ask, with nobody there to answer.
    QTest::newRow("unpack package") << "unpackPackage" << "7z"
                                    << QStringList{"x", "-y", "-o" + R, R + "/data/brisko.server.7z"};
    QTest::newRow("pack backup, blanks in the path")
        << "packBackup" << "7z" << QStringList{"a", R + "/my backups/day 1.bko", R + "/data/files", R + "/home/.briskohq/brisko.backup"};
    QTest::newRow("list backup") << "listBackup" << "7z" << QStringList{"l", "-UTF-8", R + "/my backups/day 1.bko"};
    // Here -aos makes 7z skip files that already exist, so unpacking a backup adds what is missing
    // and leaves present files as they are.
    QTest::newRow("unpack backup") << "unpackBackup" << "7z"
                                   << QStringList{"x", "-y", "-aos", "-o" + R + "/data", R + "/my backups/day 1.bko"};
    // With -w the client fails rather than prompting for a password, which would hang an
    // unattended run. The lock wait is in milliseconds: 120000 is two minutes.
    QTest::newRow("pg_dump") << "pgDump" << "pg_dump"
                             << QStringList{"--host=127.0.0.1", "-w", "-b", "--username=postgres", "--format=t",
                                            "--file=" + R + "/home/.briskohq/brisko.backup", "--column-inserts",
                                            "--no-tablespaces", "--lock-wait-timeout=120000", "tabo4"};
    // In a single transaction a restore that fails half way leaves none of its objects behind in
    // the target database.
    QTest::newRow("pg_restore") << "pgRestore" << "pg_restore"
                                << QStringList{"--host=127.0.0.1", "-w", "--username=postgres",
                                               "--dbname=tabo4_restoring_20261217092900", "--single-transaction",
                                               "--disable-triggers", R + "/home/.briskohq/brisko.backup"};
    // With -1 both -c commands share a transaction, and ON_ERROR_STOP ends it at the first error.
    // If the second rename fails, the first is undone as well and the old database is still called
    // tabo4.
    QTest::newRow("rename database, both names in one transaction")
        << "renameDatabase" << "psql"
        << QStringList{"--host=127.0.0.1", "-w", "--username=postgres", "-v", "ON_ERROR_STOP=1", "-1", "-c",
                       "alter database tabo4 rename to tabo4_20261217093005", "-c",
                       "alter database tabo4_restoring_20261217092900 rename to tabo4"};
    QTest::newRow("psql running a plain dump") << "psqlDump" << "psql"
                                               << QStringList{"-h", "127.0.0.1", "-d", "tabo4_restoring_20261217092900", "-U",
                                                              "postgres", "-v", "ON_ERROR_STOP=1", "-1", "-c",
                                                              "\\restrict key", "-f", R + "/home/.briskohq/brisko.backup"};
    QTest::newRow("psql script") << "psqlScript" << "psql"
                                 << QStringList{"-h", "127.0.0.1", "-d", "tabo4", "-U", "postgres", "-v",
                                                "ON_ERROR_STOP=1", "-f", R + "/pgsql/kvsoft.sql"};
    QTest::newRow("dropdb") << "dropdb" << "dropdb" << QStringList{"--host=127.0.0.1", "-w", "--username=postgres", "tabo4"};
    QTest::newRow("createdb") << "createdb" << "createdb"
                              << QStringList{"--host=127.0.0.1", "-w", "--username=postgres", "--encoding=UTF-8",
                                             "--lc-collate=C", "--lc-ctype=C", "tabo4"};
    // No shell stands between the caller and pg_ctl to strip quotes, so a quoted folder would be
    // looked up with the quotes in its name. The fast mode disconnects clients instead of waiting
    // for them to leave.
    QTest::newRow("pg_ctl stop, data folder without quotes")
        << "pgCtlStop" << "pg_ctl" << QStringList{"-D", R + "/pgsql/data", "stop", "-m", "fast"};
    QTest::newRow("pg_ctl start") << "pgCtlStart" << "pg_ctl" << QStringList{"-D", R + "/pgsql/data", "start"};
    QTest::newRow("package script, root without quotes") << "packageScript" << "post_install.cmd" << QStringList{R};
    QTest::newRow("qvr") << "qvr" << "qvr" << QStringList{R + "/my backups/day 1.bkx", R};
    // The port is passed to the call as the number 15810 and appears twice here, as an argument
    // and in the name of the opening.
    QTest::newRow("firewall opening") << "firewallOpening" << "netsh"
                                      << QStringList{"firewall", "add", "portopening", "UDP", "15810", "Brisko_UDP_15810"};
}

void tst_PackageTools::toolLines()
{
    QFETCH(QString, call);
    QFETCH(QString, program);
    QFETCH(QStringList, arguments);

    TempInstall install;
    QVERIFY(install.isValid());
    const QString root = install.root();
    for (const char *tool : {"7z", "qvr", "netsh"})
        QVERIFY(ToolStubs::install(install.bin() + QLatin1Char('/') + QLatin1String(tool)));
    for (const char *tool : {"pg_dump", "pg_restore", "psql", "dropdb", "createdb", "pg_ctl"})
        QVERIFY(ToolStubs::install(root + QStringLiteral("/pgsql/bin/") + QLatin1String(tool)));
    QVERIFY(ToolStubs::install(root + QStringLiteral("/post_install.cmd")));
    // Created before the run, so that the start is written to this record.
    ToolStubs stubs(install.path(QStringLiteral("record")));

    const ToolLine line = lineOf(call);
    QVERIFY(!line.program.isEmpty());
    QVERIFY(PackageTools::run(line).ok);
    const QList<QStringList> calls = stubs.calls();
    // Exactly one start: a helper process or a second try would show here.
    QCOMPARE(calls.size(), 1);
    QStringList expected{program};
    // replace() changes the string in place, so it works on a copy of the constant argument. With
    // a root of /tmp/x, "-o<root>/data" becomes "-o/tmp/x/data".
    for (const QString &argument : arguments)
        expected << QString(argument).replace(QStringLiteral("<root>"), root);
    QCOMPARE(calls.first(), expected);
}

// Puts a shell script in the place of pg_restore that writes the PGOPTIONS it received to a file
// beside itself, because here the child's environment matters and not its arguments.
void tst_PackageTools::restoreSkipsCommitWaits()
{
    TempInstall install;
    const QString env = install.path(QStringLiteral("pgsql/bin/pg_restore"));
    // $0 is the script's own path, so the output lands in pg_restore.env. printf '%s' adds no line
    // end, which the exact comparison below needs.
    QVERIFY(install.writeFile(QStringLiteral("pgsql/bin/pg_restore"),
                              "#!/bin/sh\nprintf '%s' \"$PGOPTIONS\" > \"$0.env\"\n"));
    // Without the execute bit the program could not be started at all.
    QVERIFY(QFile::setPermissions(env, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    // The dump does not exist, which is no matter: the script never looks at its arguments.
    QVERIFY(PackageTools::run(PackageTools::pgRestore(install.path(QStringLiteral("dump")), QStringLiteral("tabo4"))).ok);
    QFile seen(env + QStringLiteral(".env"));
    QVERIFY(seen.open(QIODevice::ReadOnly));
    // With synchronous_commit off, a commit returns without waiting for the log to reach the disk.
    // The lock time-out is in milliseconds, two minutes.
    QCOMPARE(seen.readAll(), QByteArray("-c synchronous_commit=off -c lock_timeout=120000"));
    // The options must go to the child alone; set in this process, they would be inherited by the
    // programs started later.
    QVERIFY(qEnvironmentVariableIsEmpty("PGOPTIONS"));
}

void tst_PackageTools::failureIsReported()
{
    TempInstall install;
    QVERIFY(ToolStubs::install(install.root() + QStringLiteral("/pgsql/bin/psql")));
    ToolStubs stubs(install.path(QStringLiteral("record")));
    // A distinctive code: a result that merely said "failed" with 1 or -1 would not pass.
    ToolStubs::setExitCode(QStringLiteral("psql"), 3);
    const PackageTools::RunResult result = PackageTools::run(PackageTools::psqlScript(install.path(QStringLiteral("x.sql"))));
    // Put back before the checks, because a failing QVERIFY returns at once and would leave the
    // code set for the tests that follow.
    ToolStubs::setExitCode(QStringLiteral("psql"), 0);
    QVERIFY(!result.ok);
    QCOMPARE(result.exitCode, 3);
    QCOMPARE(stubs.calls().size(), 1);
}

void tst_PackageTools::missingProgramEndsTheWait()
{
    TempInstall install;
    QElapsedTimer timer;
    timer.start();
    const PackageTools::RunResult result = PackageTools::run(PackageTools::pgCtlStart());
    QVERIFY(!result.ok);
    QVERIFY(!result.errorString.isEmpty());
    QVERIFY(timer.elapsed() < 10000);
}

void tst_PackageTools::everyToolHasADeadline_data()
{
    QTest::addColumn<QString>("call");
    // Chooses the default deadline the row expects: ten minutes when true, four hours when false.
    QTest::addColumn<bool>("shortWork");
    QTest::addColumn<bool>("database");   // gives up a server that does not answer, and a lock
    QTest::newRow("unpack package") << "unpackPackage" << false << false;
    QTest::newRow("pack backup") << "packBackup" << false << false;
    QTest::newRow("list backup") << "listBackup" << true << false;
    QTest::newRow("unpack backup") << "unpackBackup" << false << false;
    QTest::newRow("pg_dump") << "pgDump" << false << true;
    QTest::newRow("pg_restore") << "pgRestore" << false << true;
    QTest::newRow("rename database") << "renameDatabase" << true << true;
    QTest::newRow("psql script") << "psqlScript" << false << true;
    QTest::newRow("dropdb") << "dropdb" << true << true;
    QTest::newRow("createdb") << "createdb" << true << true;
    // pg_ctl is given the data folder rather than a connection, so these two rows expect no PG
    // variables although they concern the database server.
    QTest::newRow("pg_ctl stop") << "pgCtlStop" << true << false;
    QTest::newRow("pg_ctl start") << "pgCtlStart" << true << false;
    QTest::newRow("package script") << "packageScript" << false << false;
    QTest::newRow("qvr") << "qvr" << false << false;
    QTest::newRow("firewall opening") << "firewallOpening" << true << false;
}

// Each call has its deadline (long for work through the shop's data, short for a small fixed
// job), the environment sets both, and the database programs get their time-outs.
void tst_PackageTools::everyToolHasADeadline()
{
    QFETCH(QString, call);
    QFETCH(bool, shortWork);
    QFETCH(bool, database);
    TempInstall install;
    // Built before the variables are set, while quick below is built after. The pair shows that a
    // line fixes its environment when it is built, whereas deadlineMs() reads the variables at
    // each call.
    const ToolLine line = lineOf(call);
    QCOMPARE(line.work == ToolLine::ShortWork, shortWork);
    // 600000 ms for short work and 14400000 ms for the rest. These are defaults, so the variables
    // must be unset when a row starts.
    QCOMPARE(PackageTools::deadlineMs(line.work), shortWork ? 10 * 60 * 1000 : 4 * 60 * 60 * 1000);
    qputenv("BRISKO_TOOL_TIMEOUT_MS", "1500");
    qputenv("BRISKO_SHORT_TOOL_TIMEOUT_MS", "700");
    qputenv("BRISKO_DB_CONNECT_TIMEOUT_S", "2");
    qputenv("BRISKO_DB_LOCK_TIMEOUT_MS", "900");
    QCOMPARE(PackageTools::deadlineMs(line.work), shortWork ? 700 : 1500);
    const ToolLine quick = lineOf(call);
    if (database) {
        QVERIFY2(line.environment.contains(QStringLiteral("PGCONNECT_TIMEOUT=30")), qPrintable(line.environment.join(' ')));
        QVERIFY(quick.environment.contains(QStringLiteral("PGCONNECT_TIMEOUT=2")));
        // A repeated variable would leave one value hidden, so all options must share one entry.
        // The check looks at its end because pg_restore has synchronous_commit=off in front.
        const QStringList options = quick.environment.filter(QRegularExpression(QStringLiteral("^PGOPTIONS=")));
        QCOMPARE(options.size(), 1);
        QVERIFY2(options.first().endsWith(QLatin1String("-c lock_timeout=900")), qPrintable(options.first()));
    } else {
        QVERIFY(line.environment.filter(QRegularExpression(QStringLiteral("^PG"))).isEmpty());
    }
    // pg_dump gets the lock limit as an argument of its own too, and both must follow the same
    // variable.
    if (call == QLatin1String("pgDump"))
        QVERIFY(quick.arguments.contains(QStringLiteral("--lock-wait-timeout=900")));
}

void tst_PackageTools::toolEndedEarly_data()
{
    QTest::addColumn<QString>("call");
    QTest::addColumn<QByteArray>("mode");
    QTest::addColumn<bool>("readAsItComes");
    // One long job and one short job, so that both deadlines are met. With two modes and two ways
    // of reading this makes eight rows.
    for (const char *call : {"pgDump", "listBackup"}) {
        for (const bool reader : {false, true}) {
            const char *how = reader ? "read as it comes" : "collected";
            QTest::addRow("%s never ends, %s", call, how) << call << QByteArray("hang") << reader;
            QTest::addRow("%s prints without end, %s", call, how) << call << QByteArray("flood") << reader;
        }
    }
}

// A tool that never ends is ended at its deadline, one that prints without end beyond its
// output budget: either way the run fails and nothing of it is left running.
void tst_PackageTools::toolEndedEarly()
{
    QFETCH(QString, call);
    QFETCH(QByteArray, mode);
    QFETCH(bool, readAsItComes);
    TempInstall install;
    for (const char *tool : {"7z", "pg_dump"}) {
        // The two programs live in different folders of the install: 7z in its bin, pg_dump among
        // the database programs.
        const QString path = QLatin1String(tool) == QLatin1String("7z") ? install.bin() + QStringLiteral("/7z")
                                                                         : install.path(QStringLiteral("pgsql/bin/pg_dump"));
        QVERIFY(ToolStubs::install(path));
        ToolStubs::setMode(QLatin1String(tool), mode);
    }
    ToolStubs stubs(install.path(QStringLiteral("record")));
    // pgDump is long work and gets 1500 ms, listBackup is short and gets 1000 ms.
    qputenv("BRISKO_TOOL_TIMEOUT_MS", "1500");
    qputenv("BRISKO_SHORT_TOOL_TIMEOUT_MS", "1000");
    qputenv("BRISKO_TOOL_OUTPUT_BYTES", "1048576");
    OutputReader reader;
    // With a receiver and slot the output goes to the reader as it arrives; without them it is
    // gathered in result.output.
    const PackageTools::RunResult result = readAsItComes ? PackageTools::run(lineOf(call), &reader, SLOT(read()))
                                                         : PackageTools::run(lineOf(call));
    // Reset before the checks, since a failing one leaves the function and later tests would
    // inherit the hanging or flooding mode.
    for (const char *tool : {"7z", "pg_dump"})
        ToolStubs::setMode(QLatin1String(tool), QByteArray());
    QVERIFY(!result.ok);
    // The two causes exclude each other: a hang reports only the deadline, a flood only the
    // budget.
    QCOMPARE(result.timedOut, mode == "hang");
    QCOMPARE(result.outputExceeded, mode == "flood");
    // Only a flood that is read as it comes fills the reader. Collected output bypasses it, and a
    // hanging tool prints nothing.
    QCOMPARE(reader.received.isEmpty(), !readAsItComes || mode == "hang");
    // Whichever way the output took, the larger of the two sizes must stay within the budget of
    // 1048576 bytes.
    QVERIFY(qMax(reader.received.size(), result.output.size()) <= 1048576);
    QCOMPARE(stubs.calls().size(), 1);
    // Ended for good: no stand-in is left running.
    QCOMPARE(runningStandIns(), 0);
}

void tst_PackageTools::databaseThatNeverAnswers_data()
{
    QTest::addColumn<QString>("call");
    // pg_restore reads its archive before it connects: it is met in the restore's tests.
    for (const char *call : {"pgDump", "renameDatabase", "psqlScript", "dropdb", "createdb"})
        QTest::newRow(call) << call;
}

// The real client programs against a server that takes the connection and never answers: each
// gives up after its connect time-out, long before its deadline.
void tst_PackageTools::databaseThatNeverAnswers()
{
    QFETCH(QString, call);
    TempInstall install;
    QVERIFY(SilentDatabase::linkClientPrograms(install.path(QStringLiteral("pgsql/bin")),
                                               {"pg_dump", "pg_restore", "psql", "dropdb", "createdb"}));
    // The script that the psqlScript line names.
    QVERIFY(install.writeFile(QStringLiteral("pgsql/kvsoft.sql"), "select 1;\n"));
    // pg_dump writes its file into this folder. If it were missing, the dump could fail over the
    // file and not over the silent server.
    QVERIFY(QDir().mkpath(install.home() + QStringLiteral("/.briskohq")));
    SilentDatabase silent;
    QVERIFY(silent.port() > 0);
    qputenv("BRISKO_DB_CONNECT_TIMEOUT_S", "2");
    QElapsedTimer clock;
    clock.start();
    const PackageTools::RunResult result = PackageTools::run(lineOf(call));
    const qint64 took = clock.elapsed();
    QVERIFY(!result.ok);
    // The program gave up and exited by itself; it was not ended by run().
    QVERIFY(!result.timedOut);
    QVERIFY2(took < PackageTools::deadlineMs(ToolLine::ShortWork), qPrintable(QString::number(took)));
    // The bound lies below the two seconds set above to allow for coarse timing. A refused
    // connection or a program that could not start would fail much sooner.
    QVERIFY2(took >= 1500, qPrintable(QString::number(took)));   // it did wait for the server
}

// Nothing here needs a window, so a QCoreApplication is enough and the test runs without a
// display.
QTEST_GUILESS_MAIN(tst_PackageTools)
#include "tst_packagetools.moc"
