/*
 * Exercises the station's start-up helpers without a window: turning the version file's language
 * and country names into a locale, shaping and filing log messages, and holding the program folder
 * against a second start. Table-driven checks pair a _data slot, which fills the rows, with a slot
 * of the same name that Qt Test runs once per row. The log checks go from the pure pieces, entry
 * text and level name, to real files written below a temporary current directory. The slots share
 * process-wide state (default locale, message handler, current directory, environment), so they
 * set or restore what they rely on.
 */
#include "logkit.h"
#include "privatemount.h"
#include "singlestation.h"
#include "stationlog.h"
#include "tempinstall.h"
#include "versionlocale.h"

#include <QDir>
#include <QFile>
#include <QtTest>

#include <memory>
#include <unistd.h>

// Qt's meta-type system must know this enum before it can be a test column; levels_data() and
// levels() pass it through one.
Q_DECLARE_METATYPE(QtMsgType)

// The station's start-up helpers: the locale of the version file and the log entries.
class tst_KioskStartup : public QObject
{
    Q_OBJECT
private slots:
    void locale_data();
    void locale();
    void versionFile();
    void entryText_data();
    void entryText();
    void levels_data();
    void levels();
    void logFile();
    void dailyFile_data();
    void dailyFile();
    void oneStationPerFolder_data();
    void oneStationPerFolder();
};

// The rows fix three rules: names match in any letter case, the country picks the Han script
// (Taiwan and HongKong traditional, China simplified), and an unknown language does not discard a
// valid country.
void tst_KioskStartup::locale_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("country");
    QTest::addColumn<QLocale::Language>("expectedLanguage");
    QTest::addColumn<QLocale::Script>("script");
    QTest::addColumn<QLocale::Country>("expectedCountry");
    QTest::newRow("Taiwan") << "Chinese" << "Taiwan" << QLocale::Chinese << QLocale::TraditionalHanScript << QLocale::Taiwan;
    QTest::newRow("china in any case") << "chinese" << "cHiNa" << QLocale::Chinese << QLocale::SimplifiedHanScript << QLocale::China;
    QTest::newRow("HongKong") << "Chinese" << "HongKong" << QLocale::Chinese << QLocale::TraditionalHanScript << QLocale::HongKong;
    QTest::newRow("unknown language, valid country") << "Klingon" << "Germany" << QLocale::AnyLanguage
                                                     << QLocale::AnyScript << QLocale::Germany;
    QTest::newRow("English") << "English" << "UnitedKingdom" << QLocale::English << QLocale::AnyScript << QLocale::UnitedKingdom;
    QTest::newRow("nothing") << "" << "" << QLocale::AnyLanguage << QLocale::AnyScript << QLocale::AnyCountry;
}

void tst_KioskStartup::locale()
{
    QFETCH(QString, language);
    QFETCH(QString, country);
    QFETCH(QLocale::Language, expectedLanguage);
    QFETCH(QLocale::Script, script);
    QFETCH(QLocale::Country, expectedCountry);
    // Built by QLocale from the expected parts, so both sides go through Qt's own fallback when a
    // part is Any; the test compares what Qt resolves, not the raw enum values.
    const QLocale expected(expectedLanguage, script, expectedCountry);
    const QLocale locale = VersionLocale::fromNames(language, country);
    // The name holds language and country but not the script, so the script needs its own
    // comparison below.
    QCOMPARE(locale.name(), expected.name());
    QCOMPARE(locale.country(), expected.country());
    QCOMPARE(locale.script(), expected.script());
}

void tst_KioskStartup::versionFile()
{
    TempInstall install;
    QVERIFY(install.writeFile("version", "[locale]\nlanguage=Chinese\ncountry=Taiwan\n"));
    // Takes no path: the file has to be in the temporary install before this call, and the result
    // shows up as the default locale that QLocale() returns.
    applyVersionLocale();
    QCOMPARE(QLocale().language(), QLocale::Chinese);
    QCOMPARE(QLocale().country(), QLocale::Taiwan);
    QCOMPARE(QLocale().script(), QLocale::TraditionalHanScript);
    // The default locale belongs to the whole process; later slots would otherwise run under the
    // Chinese one.
    QLocale::setDefault(QLocale::c());
}

// An entry is at most 2047 bytes, call site included. The message is cut first and the suffix gets
// what is left: after 2046 bytes a two-byte character would end at 2048, so it is dropped and the
// free byte takes the suffix's leading space.
void tst_KioskStartup::entryText_data()
{
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QByteArray>("expected");
    const QByteArray file = "/src/webdeck/qbrowserview.cpp";
    QTest::newRow("short") << QByteArray("hello") << file << QByteArray("hello ( /src/webdeck/qbrowserview.cpp ) : 42");
    QTest::newRow("no call site") << QByteArray("hello") << QByteArray() << QByteArray("hello ( unknown ) : 42");
    QTest::newRow("3000 characters") << QByteArray(3000, 'x') << file << QByteArray(2047, 'x');
    // A two-byte character across the cut is left out whole.
    QTest::newRow("cut on a character boundary") << QByteArray(2046, 'x') + "\xc3\xa9" + "tail" << file
                                                 << QByteArray(2046, 'x') + " ";
    // 2040 bytes of message leave 7 for the suffix, which is exactly " ( /src".
    QTest::newRow("suffix cut short") << QByteArray(2040, 'x') << file << QByteArray(2040, 'x') + " ( /src";
}

void tst_KioskStartup::entryText()
{
    QFETCH(QByteArray, message);
    QFETCH(QByteArray, file);
    QFETCH(QByteArray, expected);
    // constData() of a null array still points at an empty string, so the missing call site has to
    // be turned into a null pointer by hand.
    const QByteArray text = StationLog::entryText(message, file.isNull() ? nullptr : file.constData(), 42);
    QCOMPARE(text, expected);
    QVERIFY(text.size() <= 2047);
}

// Five Qt types fall onto three names: info is logged as debug, and fatal shares the error level
// with critical.
void tst_KioskStartup::levels_data()
{
    QTest::addColumn<QtMsgType>("type");
    QTest::addColumn<QByteArray>("name");
    QTest::newRow("debug") << QtDebugMsg << QByteArray("LOG_DEBUG");
    QTest::newRow("info") << QtInfoMsg << QByteArray("LOG_DEBUG");
    QTest::newRow("warning") << QtWarningMsg << QByteArray("LOG_WARN");
    QTest::newRow("critical") << QtCriticalMsg << QByteArray("LOG_ERROR");
    QTest::newRow("fatal") << QtFatalMsg << QByteArray("LOG_ERROR");
}

void tst_KioskStartup::levels()
{
    QFETCH(QtMsgType, type);
    QFETCH(QByteArray, name);
    // Chains both mappings, Qt type to level and level to the name that stands in the log line, so
    // a change in either one shows here.
    QCOMPARE(QByteArray(LogKit::levelName(StationLog::levelFor(type))), name);
}

void tst_KioskStartup::logFile()
{
    QTemporaryDir dir;
    // The log folder is looked for under the current directory further down, so this has to change
    // before the log starts.
    QVERIFY(QDir::setCurrent(dir.path()));
    QVERIFY(LogKit::start());
    QtMessageHandler previous = qInstallMessageHandler(logMessageHandler);
    // __LINE__ + 1 means the very next line: keep the logging call directly below, with no blank
    // or comment line between, or the expected line number is off.
    const int warningLine = __LINE__ + 1;
    qWarning("a warning \xe2\x82\xac");
    const int criticalLine = __LINE__ + 1;
    qCritical("a critical");
    // The old handler comes back before the log is stopped, so messages from the test framework do
    // not reach a log that is already closed.
    qInstallMessageHandler(previous);
    LogKit::flush();
    LogKit::stop();
    const QStringList files = QDir(dir.path() + "/log").entryList(QDir::Files);
    QCOMPARE(files.size(), 1);
    // The name is program, date, hour and minute, then the process id padded with zeros to six
    // digits: 1234 becomes 001234.
    QVERIFY2(QRegularExpression(QString("^tst_kioskstartup_\\d{8}_\\d{4}_%1\\.log$")
                                    .arg(QCoreApplication::applicationPid(), 6, 10, QChar('0'))).match(files.first()).hasMatch(),
             qPrintable(files.first()));
    QFile file(dir.path() + "/log/" + files.first());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().split('\n');
    // Two entries and the empty piece that split() leaves after the final newline.
    QCOMPARE(lines.size(), 3);
    // Entries end in a space, a carriage return and a newline; split() removed the newline, so the
    // pattern still has to match the other two.
    const QRegularExpression line("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d (LOG_\\w+) (.*) \\r$");
    const QRegularExpressionMatch warn = line.match(QString::fromUtf8(lines.at(0)));
    QVERIFY2(warn.hasMatch(), lines.at(0).constData());
    QCOMPARE(warn.captured(1), QString("LOG_WARN"));
    // Each names the call that logged it.
    QCOMPARE(warn.captured(2), QString::fromUtf8("a warning \xe2\x82\xac ( %1 ) : %2").arg(__FILE__).arg(warningLine));
    const QRegularExpressionMatch critical = line.match(QString::fromUtf8(lines.at(1)));
    QCOMPARE(critical.captured(1), QString("LOG_ERROR"));
    QCOMPARE(critical.captured(2), QString("a critical ( %1 ) : %2").arg(__FILE__).arg(criticalLine));
    QCOMPARE(lines.at(2), QByteArray());
}

// Entries are numbered by their position in times. A file is named after the minute of the entry
// that opened it, and a change of date opens another. In the last row 10:00:40 falls in the same
// minute as 10:00:05, so the return to that day yields the same name and entries 0 and 2 share a
// file.
void tst_KioskStartup::dailyFile_data()
{
    QTest::addColumn<QList<QDateTime>>("times");
    // Per file, by name: the minute in its name and the entries it holds.
    QTest::addColumn<QStringList>("files");
    QTest::newRow("midnight") << QList<QDateTime>{QDateTime(QDate(2024, 6, 3), QTime(23, 59, 59)),
                                                  QDateTime(QDate(2024, 6, 4), QTime(0, 0, 0))}
                              << QStringList({"20240603_2359: 0", "20240604_0000: 1"});
    QTest::newRow("one day, midnight to midnight") << QList<QDateTime>{QDateTime(QDate(2024, 6, 4), QTime(0, 0, 0)),
                                                                       QDateTime(QDate(2024, 6, 4), QTime(12, 30, 0)),
                                                                       QDateTime(QDate(2024, 6, 4), QTime(23, 59, 59))}
                                                   << QStringList({"20240604_0000: 0 1 2"});
    QTest::newRow("new year") << QList<QDateTime>{QDateTime(QDate(2024, 12, 31), QTime(23, 59, 30)),
                                                  QDateTime(QDate(2025, 1, 1), QTime(0, 0, 1)),
                                                  QDateTime(QDate(2025, 1, 1), QTime(0, 1, 0))}
                              << QStringList({"20241231_2359: 0", "20250101_0000: 1 2"});
    // Day 60 of both years: the year counts too.
    QTest::newRow("same day of the year, another year") << QList<QDateTime>{QDateTime(QDate(2023, 3, 1), QTime(10, 0)),
                                                                            QDateTime(QDate(2024, 2, 29), QTime(10, 0))}
                                                        << QStringList({"20230301_1000: 0", "20240229_1000: 1"});
    // A clock set back a day and forward again: files are opened for appending.
    QTest::newRow("back a day and forward again") << QList<QDateTime>{QDateTime(QDate(2024, 6, 4), QTime(10, 0, 5)),
                                                                      QDateTime(QDate(2024, 6, 3), QTime(9, 0)),
                                                                      QDateTime(QDate(2024, 6, 4), QTime(10, 0, 40))}
                                                  << QStringList({"20240603_0900: 1", "20240604_1000: 0 2"});
}

void tst_KioskStartup::dailyFile()
{
    QFETCH(QList<QDateTime>, times);
    QFETCH(QStringList, files);
    QTemporaryDir dir;
    QVERIFY(QDir::setCurrent(dir.path()));
    QVERIFY(LogKit::start());
    // The time is passed in with each entry, so days and years change without waiting for the
    // clock.
    for (int i = 0; i < times.size(); ++i)
        QVERIFY(LogKit::push(LogKit::Debug, QByteArray("entry ").append(QByteArray::number(i)).constData(), times.at(i)));
    LogKit::flush();
    LogKit::stop();

    const QString pid = QString::number(QCoreApplication::applicationPid()).rightJustified(6, QLatin1Char('0'));
    QStringList found;
    // Sorting by name puts the files in date order, the order the expected lists use, whatever
    // order they were created in.
    for (const QString &name : QDir(dir.path() + "/log").entryList(QDir::Files, QDir::Name)) {
        const QRegularExpressionMatch match = QRegularExpression("^tst_kioskstartup_(\\d{8}_\\d{4})_" + pid + "\\.log$").match(name);
        QVERIFY2(match.hasMatch(), qPrintable(name));
        QFile file(dir.path() + "/log/" + name);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QList<QByteArray> lines = file.readAll().split('\n');
        // Removes the empty piece after the last newline and proves the file ends in one. Left in,
        // it would parse as number 0 and count as another entry.
        QCOMPARE(lines.takeLast(), QByteArray());
        QString entries;
        for (const QByteArray &line : qAsConst(lines)) {
            // Skips the 6 characters of "entry " and trims the trailing space and carriage return,
            // leaving the number.
            const int index = line.mid(line.indexOf("entry ") + 6).trimmed().toInt();
            // Guards times.at() below, which must not be given an index outside the list.
            QVERIFY(index >= 0 && index < times.size());
            // Each line carries the time of its own push.
            QCOMPARE(line, times.at(index).toString("yyyy-MM-dd HH:mm:ss").toLatin1() + " LOG_DEBUG entry "
                               + QByteArray::number(index) + " \r");
            entries += QLatin1Char(' ') + QString::number(index);
        }
        // Builds the same form as the expected rows, such as "20240604_0000: 0 1 2".
        found << match.captured(1) + QLatin1Char(':') + entries;
    }
    QCOMPARE(found, files);
}

void tst_KioskStartup::oneStationPerFolder_data()
{
    QTest::addColumn<QString>("second"); // how the second start names the program folder
    QTest::addColumn<bool>("readOnly");
    QTest::newRow("same path") << "bin" << false;
    QTest::newRow("through a link") << "station" << false;
    // A space, a newline, a quote and shell text in one name: the path has to be used as it is,
    // never split or interpreted.
    QTest::newRow("odd name, through a link") << "st ation\n'; rm -rf" << false;
    QTest::newRow("read-only folder") << "bin" << true;
}

// A station holds its program folder while it lives: a second start from the same folder,
// however it names it, finds it held; the folder is free again once the first has gone. The
// lock is on the folder itself: nothing is written into it.
void tst_KioskStartup::oneStationPerFolder()
{
    QFETCH(QString, second);
    QFETCH(bool, readOnly);
    TempInstall root;
    if (second != "bin")
        QVERIFY(QFile::link(root.bin(), root.path(second)));
    // Taken before any station exists and with hidden files included, so that even a hidden lock
    // file would show in the comparison at the end.
    const QStringList before = QDir(root.bin()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    // Declared after root and before the stations, so it is destroyed after next but before the
    // folder it covers.
    std::unique_ptr<ReadOnlyMount> mount;
    if (readOnly) {
        if (::geteuid() != 0)
            QSKIP("private mounts need root (a user namespace's will do)");
        mount = std::make_unique<ReadOnlyMount>(root.bin());
        QVERIFY2(mount->isValid(), qPrintable(mount->errorString()));
    }
    // Held by pointer so that it can be let go in the middle of the test; isRunning() is true when
    // another station already holds the folder.
    auto first = std::make_unique<SingleStation>();
    QVERIFY(!first->isRunning());
    // Set once the first station exists, so the new name concerns the later ones alone.
    qputenv("BRISKO_APP_DIR", QFile::encodeName(root.path(second)));
    {
        // Lives in its own block: the refused station is gone before the first lets go, and must
        // not have taken over or released the hold. Equal folder() values show that a link leads
        // to the same folder.
        const SingleStation again;
        QVERIFY(again.isRunning());
        QCOMPARE(again.folder(), first->folder());
    }
    first.reset();
    const SingleStation next;
    QVERIFY(!next.isRunning());
    QCOMPARE(QDir(root.bin()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), before);
}

// A core application is enough here, so the test runs without a display.
QTEST_GUILESS_MAIN(tst_KioskStartup)
#include "tst_kioskstartup.moc"
