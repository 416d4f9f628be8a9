/*
 * Checks the decisions the console takes before its window appears and the loading of its style
 * sheet. The decision tests pass argument lists straight to the functions and compare the answers
 * row by row. The style sheet tests set a sheet on the application, route messages to a log file
 * in a temporary installation, and then read back both the sheet and the log. Since the sheet and
 * the message handler belong to the whole process, each of these tests has to put them back.
 */
#include "consolestartup.h"

#include "consolelog.h"
#include "tempinstall.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QtTest>

class tst_ConsoleStartup : public QObject
{
    Q_OBJECT
private slots:
    void road_data();
    void road();
    void languageChoice_data();
    void languageChoice();
    void installRootIsTheParent();
    void styleSheetAppended();
    void missingStyleSheet();
};

void tst_ConsoleStartup::road_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("maintenance");
    QTest::newRow("none") << QStringList{"console"} << false;
    QTest::newRow("-no-gui") << QStringList{"console", "-no-gui"} << false;
    QTest::newRow("backup") << QStringList{"console", "backup"} << true;
    // The word counts at a later index too, but it must match exactly: "/uninstall" and "Backup"
    // don't. Index 0 is the program itself, so a program named "backup" doesn't count.
    QTest::newRow("backup at index 2") << QStringList{"console", "x", "backup"} << true;
    QTest::newRow("uninstall") << QStringList{"console", "uninstall"} << true;
    QTest::newRow("/uninstall") << QStringList{"console", "/uninstall"} << false;
    QTest::newRow("upper case") << QStringList{"console", "Backup"} << false;
    QTest::newRow("program named backup") << QStringList{"backup"} << false;
}

void tst_ConsoleStartup::road()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, maintenance);
    QCOMPARE(isMaintenanceRoad(arguments), maintenance);
}

void tst_ConsoleStartup::languageChoice_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("language");
    QTest::addColumn<bool>("asked");
    // An empty language means that none has been chosen yet. Of the two maintenance words just
    // "uninstall" suppresses the question; "backup" still asks.
    QTest::newRow("first run") << QStringList{"console"} << "" << true;
    QTest::newRow("language chosen") << QStringList{"console"} << "zh_CN" << false;
    QTest::newRow("backup") << QStringList{"console", "backup"} << "" << true;
    QTest::newRow("uninstall") << QStringList{"console", "uninstall"} << "" << false;
    QTest::newRow("/uninstall") << QStringList{"console", "/uninstall"} << "" << true;
}

void tst_ConsoleStartup::languageChoice()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, language);
    QFETCH(bool, asked);
    QCOMPARE(needsLanguageChoice(arguments, language), asked);
}

void tst_ConsoleStartup::installRootIsTheParent()
{
    TempInstall install;
    QCOMPARE(installRoot(), QDir(install.root()).absolutePath());
}

void tst_ConsoleStartup::styleSheetAppended()
{
    TempInstall install;
    QVERIFY(install.writeFile("extra.qss", "#b{color: red;}"));
    qApp->setStyleSheet("#a{color: blue;}");
    // The log handler must be installed before the call, since the debug message it writes to the
    // day's file is checked below.
    ConsoleLog::install(install.root());
    loadStyleSheet(install.path("extra.qss"));
    // A null handler restores Qt's default one. This happens before the checks, which may return
    // early.
    qInstallMessageHandler(nullptr);
    // The new text is added straight after the existing sheet, with no separator.
    QCOMPARE(qApp->styleSheet(), QString("#a{color: blue;}#b{color: red;}"));
    QFile log(ConsoleLog::dayFilePath(install.root(), QDate::currentDate()));
    QVERIFY(log.open(QIODevice::ReadOnly));
    // Comparing just the end ignores whatever the log puts in front of the message.
    QVERIFY(log.readAll().trimmed().endsWith("Debug: loadStyleSheet " + QFile::encodeName(install.path("extra.qss"))));
    qApp->setStyleSheet(QString());
}

void tst_ConsoleStartup::missingStyleSheet()
{
    TempInstall install;
    qApp->setStyleSheet("#a{color: blue;}");
    ConsoleLog::install(install.root());
    loadStyleSheet(":/qss/absent.qss");
    qInstallMessageHandler(nullptr);
    // A sheet that can't be loaded must leave the current one as it was and leave an error line in
    // the log.
    QCOMPARE(qApp->styleSheet(), QString("#a{color: blue;}"));
    QFile log(ConsoleLog::dayFilePath(install.root(), QDate::currentDate()));
    QVERIFY(log.open(QIODevice::ReadOnly));
    QVERIFY(log.readAll().trimmed().endsWith("Debug: loadStyleSheet error: :/qss/absent.qss"));
    qApp->setStyleSheet(QString());
}

QTEST_MAIN(tst_ConsoleStartup)
#include "tst_consolestartup.moc"
