#include "packagetools.h"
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
};

void tst_PackageTools::toolLines_data()
{
    // The lines are built inside a temporary install whose root is only known at run time, so
    // each row names its call and the test builds it there.
    QTest::addColumn<QString>("call");
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("arguments");

    const QString R = QStringLiteral("<root>");
    QTest::newRow("unpack package") << "unpackPackage" << "7z"
                                    << QStringList{"x", "-y", "-o" + R, R + "/data/brisko.server.7z"};
    QTest::newRow("pack backup, blanks in the path")
        << "packBackup" << "7z" << QStringList{"a", R + "/my backups/day 1.bko", R + "/data/files", R + "/home/.briskohq/brisko.backup"};
    QTest::newRow("list backup") << "listBackup" << "7z" << QStringList{"l", "-UTF-8", R + "/my backups/day 1.bko"};
    QTest::newRow("unpack backup") << "unpackBackup" << "7z"
                                   << QStringList{"x", "-y", "-aos", "-o" + R + "/data", R + "/my backups/day 1.bko"};
    QTest::newRow("pg_dump") << "pgDump" << "pg_dump"
                             << QStringList{"--host=127.0.0.1", "-w", "-b", "--username=postgres", "--format=t",
                                            "--file=" + R + "/home/.briskohq/brisko.backup", "--column-inserts",
                                            "--no-tablespaces", "tabo4"};
    QTest::newRow("pg_restore") << "pgRestore" << "pg_restore"
                                << QStringList{"--host=127.0.0.1", "-w", "--username=postgres", "--dbname=tabo4",
                                               "--disable-triggers", R + "/home/.briskohq/brisko.backup"};
    QTest::newRow("rename database") << "renameDatabase" << "psql"
                                     << QStringList{"--host=127.0.0.1", "-w", "--username=postgres", "-c",
                                                    "alter database tabo4 rename to tabo4_20261217093005"};
    QTest::newRow("rename database back") << "renameDatabaseBack" << "psql"
                                          << QStringList{"--host=127.0.0.1", "-w", "--username=postgres", "-c",
                                                         "alter database tabo4_20261217093005 rename to tabo4"};
    QTest::newRow("psql script") << "psqlScript" << "psql"
                                 << QStringList{"-h", "127.0.0.1", "-d", "tabo4", "-U", "postgres", "-f",
                                                R + "/pgsql/kvsoft.sql"};
    QTest::newRow("dropdb") << "dropdb" << "dropdb" << QStringList{"--host=127.0.0.1", "-w", "--username=postgres", "tabo4"};
    QTest::newRow("createdb") << "createdb" << "createdb"
                              << QStringList{"--host=127.0.0.1", "-w", "--username=postgres", "--encoding=UTF-8",
                                             "--lc-collate=C", "--lc-ctype=C", "tabo4"};
    QTest::newRow("pg_ctl stop, data folder without quotes")
        << "pgCtlStop" << "pg_ctl" << QStringList{"-D", R + "/pgsql/data", "stop", "-m", "fast"};
    QTest::newRow("pg_ctl start") << "pgCtlStart" << "pg_ctl" << QStringList{"-D", R + "/pgsql/data", "start"};
    QTest::newRow("package script, root without quotes") << "packageScript" << "post_install.cmd" << QStringList{R};
    QTest::newRow("qvr") << "qvr" << "qvr" << QStringList{R + "/my backups/day 1.bkx", R};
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
    ToolStubs stubs(install.path(QStringLiteral("record")));

    const QString archive = root + QStringLiteral("/my backups/day 1.bko");
    const QString dump = install.home() + QStringLiteral("/.briskohq/brisko.backup");
    ToolLine line;
    if (call == QLatin1String("unpackPackage"))
        line = PackageTools::unpackPackage(root + QStringLiteral("/data/brisko.server.7z"));
    else if (call == QLatin1String("packBackup"))
        line = PackageTools::packBackup(archive, root + QStringLiteral("/data/files"), dump);
    else if (call == QLatin1String("listBackup"))
        line = PackageTools::listBackup(archive);
    else if (call == QLatin1String("unpackBackup"))
        line = PackageTools::unpackBackup(archive, root + QStringLiteral("/data"));
    else if (call == QLatin1String("pgDump"))
        line = PackageTools::pgDump(dump);
    else if (call == QLatin1String("pgRestore"))
        line = PackageTools::pgRestore(dump);
    else if (call == QLatin1String("renameDatabase"))
        line = PackageTools::renameDatabase(QStringLiteral("tabo4"), QDateTime(QDate(2026, 12, 17), QTime(9, 30, 5)));
    else if (call == QLatin1String("renameDatabaseBack"))
        line = PackageTools::renameDatabaseBack(QStringLiteral("tabo4_20261217093005"));
    else if (call == QLatin1String("psqlScript"))
        line = PackageTools::psqlScript(root + QStringLiteral("/pgsql/kvsoft.sql"));
    else if (call == QLatin1String("dropdb"))
        line = PackageTools::dropdb(QStringLiteral("tabo4"));
    else if (call == QLatin1String("createdb"))
        line = PackageTools::createdb(QStringLiteral("tabo4"));
    else if (call == QLatin1String("pgCtlStop"))
        line = PackageTools::pgCtlStop();
    else if (call == QLatin1String("pgCtlStart"))
        line = PackageTools::pgCtlStart();
    else if (call == QLatin1String("packageScript"))
        line = PackageTools::packageScript(root + QStringLiteral("/post_install.cmd"));
    else if (call == QLatin1String("qvr"))
        line = PackageTools::qvr(root + QStringLiteral("/my backups/day 1.bkx"));
    else if (call == QLatin1String("firewallOpening"))
        line = PackageTools::firewallOpening(QStringLiteral("UDP"), 15810);
    else
        QFAIL("unknown call");

    QVERIFY(PackageTools::run(line).ok);
    const QList<QStringList> calls = stubs.calls();
    QCOMPARE(calls.size(), 1);
    QStringList expected{program};
    for (const QString &argument : arguments)
        expected << QString(argument).replace(QStringLiteral("<root>"), root);
    QCOMPARE(calls.first(), expected);
}

void tst_PackageTools::restoreSkipsCommitWaits()
{
    TempInstall install;
    const QString env = install.path(QStringLiteral("pgsql/bin/pg_restore"));
    QVERIFY(install.writeFile(QStringLiteral("pgsql/bin/pg_restore"),
                              "#!/bin/sh\nprintf '%s' \"$PGOPTIONS\" > \"$0.env\"\n"));
    QVERIFY(QFile::setPermissions(env, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    QVERIFY(PackageTools::run(PackageTools::pgRestore(install.path(QStringLiteral("dump")))).ok);
    QFile seen(env + QStringLiteral(".env"));
    QVERIFY(seen.open(QIODevice::ReadOnly));
    QCOMPARE(seen.readAll(), QByteArray("-c synchronous_commit=off"));
    QVERIFY(qEnvironmentVariableIsEmpty("PGOPTIONS"));
}

void tst_PackageTools::failureIsReported()
{
    TempInstall install;
    QVERIFY(ToolStubs::install(install.root() + QStringLiteral("/pgsql/bin/psql")));
    ToolStubs stubs(install.path(QStringLiteral("record")));
    ToolStubs::setExitCode(QStringLiteral("psql"), 3);
    const PackageTools::RunResult result = PackageTools::run(PackageTools::psqlScript(install.path(QStringLiteral("x.sql"))));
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

QTEST_GUILESS_MAIN(tst_PackageTools)
#include "tst_packagetools.moc"
