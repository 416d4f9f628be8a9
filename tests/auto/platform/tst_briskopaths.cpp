/*
 * Checks how the paths of an install follow from its program folder and how Windows program names
 * become names that can be started on Linux. Tests that need an install create a TempInstall
 * first, and the path functions then have to answer from that temporary tree. One table of names
 * feeds two conversions, and the last test goes on to look names up in the install and on PATH.
 */
#include "briskopaths.h"
#include "programnames.h"
#include "tempinstall.h"

#include <QCoreApplication>
#include <QFile>
#include <QtTest>

class tst_BriskoPaths : public QObject
{
    Q_OBJECT
private slots:
    void layoutFollowsAppDir();
    void defaultIsProgramFolder();
    void linuxName_data();
    void linuxName();
    void resolvePrefersInstallCopy();
};

void tst_BriskoPaths::layoutFollowsAppDir()
{
    TempInstall install;
    QVERIFY(install.isValid());
    QCOMPARE(BriskoPaths::appDir(), install.bin());
    QCOMPARE(BriskoPaths::root(), install.root());
    QCOMPARE(BriskoPaths::configIni(), install.bin() + "/config.ini");
    QCOMPARE(BriskoPaths::configDir(), install.bin() + "/config");
    QCOMPARE(BriskoPaths::pluginsDir(), install.root() + "/plugins");
    QCOMPARE(BriskoPaths::filesDir(), install.root() + "/data/files");
    QCOMPARE(BriskoPaths::versionFile(), install.root() + "/version");
    QCOMPARE(BriskoPaths::home(), install.home());
    QCOMPARE(BriskoPaths::temp(), install.path("tmp"));
}

void tst_BriskoPaths::defaultIsProgramFolder()
{
    // A value inherited from the calling shell would otherwise decide the result.
    qunsetenv("BRISKO_APP_DIR");
    QCOMPARE(BriskoPaths::appDir(), QCoreApplication::applicationDirPath());
    // The parent folder has to come out resolved, not as the program folder with two dots
    // appended.
    QVERIFY(!BriskoPaths::root().endsWith(".."));
}

void tst_BriskoPaths::linuxName_data()
{
    QTest::addColumn<QString>("windows");
    QTest::addColumn<QString>("linux");     // linuxName
    QTest::addColumn<QString>("program");   // linuxProgram: the folder kept
    QTest::newRow("7z") << "7z.exe" << "7z" << "7z";
    QTest::newRow("upper-case suffix") << "UPDATE.EXE" << "UPDATE" << "UPDATE";
    QTest::newRow("tomcat") << "tomcat7.exe" << "tomcat7" << "tomcat7";
    // Both conversions drop the suffix, but only linuxName drops the folder as well.
    QTest::newRow("windows path") << "C:/brisko/bin/qvr.exe" << "qvr" << "C:/brisko/bin/qvr";
    QTest::newRow("no suffix") << "pg_ctl" << "pg_ctl" << "pg_ctl";
    QTest::newRow("exe inside name") << "my.exe.tool" << "my.exe.tool" << "my.exe.tool";
    QTest::newRow("exe folder") << "/opt/x.exe/open" << "open" << "/opt/x.exe/open";
}

void tst_BriskoPaths::linuxName()
{
    QFETCH(QString, windows);
    QFETCH(QString, linux);
    QFETCH(QString, program);
    QCOMPARE(ProgramNames::linuxName(windows), linux);
    QCOMPARE(ProgramNames::linuxProgram(windows), program);
}

void tst_BriskoPaths::resolvePrefersInstallCopy()
{
    TempInstall install;
    // Not in the install: found on PATH.
    QCOMPARE(ProgramNames::resolve("sh.exe"), QStandardPaths::findExecutable("sh"));
    // Unknown anywhere: the bare name, so the start fails visibly.
    QCOMPARE(ProgramNames::resolve("no-such-tool.exe"), QString("no-such-tool"));

    const QString local = install.bin() + "/sh";
    QVERIFY(install.writeFile("bin/sh", "#!/bin/true\n"));
    QVERIFY(QFile::setPermissions(local, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    // The same name was found on PATH above, so an earlier answer must not be remembered.
    QCOMPARE(ProgramNames::resolve("sh.exe"), local);
}

QTEST_GUILESS_MAIN(tst_BriskoPaths)
#include "tst_briskopaths.moc"
