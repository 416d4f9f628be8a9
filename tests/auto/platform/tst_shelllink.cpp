/*
 * Checks the desktop launchers that ShellLink writes: where they go, how their values are escaped
 * and when nothing is written. The two escaping functions are tested alone with tables of input
 * and expected text, then create() is run on real files. Tests that touch the desktop first make a
 * TempInstall, whose home folder stands in for the user's, and create() expects the launcher's
 * folder to exist already.
 */
#include "shelllink.h"
#include "tempinstall.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QtTest>

class tst_ShellLink : public QObject
{
    Q_OBJECT
private slots:
    void desktopFolderFollowsHome();
    void execArgument_data();
    void execArgument();
    void entryValue_data();
    void entryValue();
    void createsExecutableLauncher();
    void neverOverwrites();
    void missingFolderWritesNothing();
};

void tst_ShellLink::desktopFolderFollowsHome()
{
    TempInstall install;
    QCOMPARE(ShellLink::desktopFolder(), install.home() + "/Desktop");
}

void tst_ShellLink::execArgument_data()
{
    QTest::addColumn<QString>("argument");
    QTest::addColumn<QString>("line");
    QTest::newRow("plain") << "/opt/brisko/bin/cash" << R"("/opt/brisko/bin/cash")";
    QTest::newRow("space") << "/opt/my shop/bin/cash" << R"("/opt/my shop/bin/cash")";
    QTest::newRow("quote") << R"(/opt/a"b/cash)" << R"("/opt/a\\"b/cash")";
    QTest::newRow("dollar and backtick") << "/opt/$x`y`/cash" << R"("/opt/\\$x\\`y\\`/cash")";
    QTest::newRow("backslash") << R"(/opt/a\b/cash)" << R"("/opt/a\\\\b/cash")";
    // A percent sign opens a field code such as %f in an Exec line, so a literal one is written
    // twice.
    QTest::newRow("percent") << "/opt/100%/cash" << R"("/opt/100%%/cash")";
}

void tst_ShellLink::execArgument()
{
    QFETCH(QString, argument);
    QFETCH(QString, line);
    QCOMPARE(ShellLink::execArgument(argument), line);
}

void tst_ShellLink::entryValue_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("escaped");
    QTest::newRow("plain") << QString::fromUtf8("Brisko网盘") << QString::fromUtf8("Brisko网盘");
    QTest::newRow("new line") << "a\nb" << R"(a\nb)";
    QTest::newRow("tab and return") << "a\tb\r" << R"(a\tb\r)";
    QTest::newRow("backslash") << R"(a\b)" << R"(a\\b)";
    // Readers drop blanks around the equals sign, so a leading blank survives only when written as
    // \s.
    QTest::newRow("leading blank") << " a" << R"(\sa)";
}

void tst_ShellLink::entryValue()
{
    QFETCH(QString, value);
    QFETCH(QString, escaped);
    QCOMPARE(ShellLink::entryValue(value), escaped);
}

void tst_ShellLink::createsExecutableLauncher()
{
    TempInstall install;
    QVERIFY(QDir().mkpath(ShellLink::desktopFolder()));
    const QString title = QString::fromUtf8("收银(触摸屏版)");
    const QString link = ShellLink::desktopFolder() + "/" + title + ".desktop";
    const QString program = install.bin() + "/cash";
    QVERIFY(ShellLink::create(program, link, title));

    QFile file(link);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    QVERIFY2(text.startsWith("[Desktop Entry]\n"), qPrintable(text));
    // The line ends on both sides make each of these checks match a whole line, so a longer key or
    // a value with something appended does not pass.
    QVERIFY(text.contains("\nType=Application\n"));
    QVERIFY(text.contains("\nName=" + title + "\n"));
    QVERIFY(text.contains("\nExec=\"" + program + "\"\n"));
    QVERIFY(text.contains("\nPath=" + install.bin() + "\n"));
    QVERIFY(file.permissions() & QFileDevice::ExeOwner);
    QVERIFY(file.permissions() & QFileDevice::ExeOther);

    // Readable by an ordinary ini reader, as desktops read it.
    QSettings entry(link, QSettings::IniFormat);
    // Has to be set before the first value is read; otherwise the title's UTF-8 bytes would not be
    // decoded as UTF-8.
    entry.setIniCodec("UTF-8");
    QCOMPARE(entry.value("Desktop Entry/Name").toString(), title);
}

void tst_ShellLink::neverOverwrites()
{
    TempInstall install;
    QVERIFY(QDir().mkpath(ShellLink::desktopFolder()));
    const QString link = ShellLink::desktopFolder() + "/tabo.desktop";
    // This path is relative to the installation's root and names the same file as link, so
    // create() meets a launcher that is already there. It must return false and leave the content
    // untouched.
    QVERIFY(install.writeFile("home/Desktop/tabo.desktop", "the user's own launcher"));
    QVERIFY(!ShellLink::create(install.bin() + "/tabo", link, "tabo"));
    QFile file(link);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("the user's own launcher"));
}

void tst_ShellLink::missingFolderWritesNothing()
{
    TempInstall install;
    const QString link = install.home() + "/NoDesktop/cash.desktop";
    QVERIFY(!ShellLink::create(install.bin() + "/cash", link, "cash"));
    QVERIFY(!QFile::exists(link));
    // The folder is checked as well as the launcher: create() must not make a missing desktop
    // folder on its way to failing.
    QVERIFY(!QDir(install.home() + "/NoDesktop").exists());
    // An empty program path is refused too, here with a launcher placed directly in the home
    // folder.
    QVERIFY(!ShellLink::create(QString(), install.home() + "/x.desktop", "x"));
}

QTEST_MAIN(tst_ShellLink)
#include "tst_shelllink.moc"
