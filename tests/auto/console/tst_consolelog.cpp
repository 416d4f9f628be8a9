/*
 * Runs the ConsoleLog functions against a logs folder inside a temporary directory and compares
 * what reached the disk with literal lines. Writing needs the logs folder to be there already, so
 * the cases make it with mkpath or let prune make it before they expect output. Times are passed
 * in where a name, a stamp or an age is checked exactly. The handler case runs on the real clock
 * instead and must put Qt's own handler back when it is done.
 */
#include "consolelog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <utime.h>

class tst_ConsoleLog : public QObject
{
    Q_OBJECT
private slots:
    void dayFile_data();
    void dayFile();
    void lineForm_data();
    void lineForm();
    void prune_data();
    void prune();
    void pruneCreatesFolder();
    void restartAppends();
    void handlerWritesEveryMessage();
    void concurrentLinesStayWhole();
    void removedFolderLosesLines();
};

// A file that cannot be opened gives an empty list, so a missing log shows up as a failed
// comparison. Text ending in a newline splits into one empty piece too many: "a\n" gives "a" and
// "", and only that last piece is dropped. Blank lines further up still count.
static QStringList readLines(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList lines = QString::fromLocal8Bit(file.readAll()).split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

void tst_ConsoleLog::dayFile_data()
{
    QTest::addColumn<QDate>("date");
    QTest::addColumn<QString>("name");
    QTest::newRow("Monday") << QDate(2024, 6, 3) << "brisko-stdout-1.log";
    QTest::newRow("Wednesday") << QDate(2024, 6, 5) << "brisko-stdout-3.log";
    QTest::newRow("Saturday") << QDate(2024, 6, 8) << "brisko-stdout-6.log";
    // The digit is the day of the week counted from Monday as 1, so Sunday is 7 and not 0. A name
    // comes round again after a week.
    QTest::newRow("Sunday") << QDate(2024, 6, 9) << "brisko-stdout-7.log";
}

void tst_ConsoleLog::dayFile()
{
    QFETCH(QDate, date);
    QFETCH(QString, name);
    QCOMPARE(ConsoleLog::dayFilePath("/opt/brisko", date), QString("/opt/brisko/logs/") + name);
}

void tst_ConsoleLog::lineForm_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("line");
    QTest::newRow("debug") << int(QtDebugMsg) << "2024-06-09 13:05:07.042 Debug: text";
    // Info shares the Debug label, so the two cannot be told apart in the log.
    QTest::newRow("info") << int(QtInfoMsg) << "2024-06-09 13:05:07.042 Debug: text";
    QTest::newRow("warning") << int(QtWarningMsg) << "2024-06-09 13:05:07.042 Warning: text";
    QTest::newRow("critical") << int(QtCriticalMsg) << "2024-06-09 13:05:07.042 Critical: text";
    QTest::newRow("fatal") << int(QtFatalMsg) << "2024-06-09 13:05:07.042 Fatal: text";
}

void tst_ConsoleLog::lineForm()
{
    QFETCH(int, type);
    QFETCH(QString, line);
    // The 42 milliseconds must come out padded, as .042.
    const QDateTime when(QDate(2024, 6, 9), QTime(13, 5, 7, 42));
    QCOMPARE(ConsoleLog::formatLine(QtMsgType(type), "text", when), line);

    QTemporaryDir root;
    QVERIFY(QDir().mkpath(root.filePath("logs")));
    // The fatal row relies on write returning like the others: here the type only selects the
    // label, whereas qFatal would end the program.
    ConsoleLog::write(root.path(), QtMsgType(type), "text", when);
    QCOMPARE(readLines(ConsoleLog::dayFilePath(root.path(), when.date())), QStringList{line});
}

void tst_ConsoleLog::prune_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("ageMinutes");
    QTest::addColumn<bool>("kept");
    // The limit is five days, 7200 minutes: this row at 7201 goes, the one at 7199 stays. The
    // exact limit is not pinned down.
    QTest::newRow("five days and a minute") << "brisko-stdout-1.log" << (5 * 24 * 60 + 1) << false;
    QTest::newRow("a week") << "brisko-stdout-2.log" << (7 * 24 * 60) << false;
    QTest::newRow("four days") << "brisko-stdout-3.log" << (4 * 24 * 60) << true;
    QTest::newRow("five days less a minute") << "brisko-stdout-4.log" << (5 * 24 * 60 - 1) << true;
    // The ending is matched with case, so even 30 days do not remove this file.
    QTest::newRow("upper-case ending") << "brisko-stdout-5.LOG" << (30 * 24 * 60) << true;
    QTest::newRow("other ending") << "notes.txt" << (30 * 24 * 60) << true;
    QTest::newRow("any old .log") << "other.log" << (6 * 24 * 60) << false;
}

void tst_ConsoleLog::prune()
{
    QFETCH(QString, name);
    QFETCH(int, ageMinutes);
    QFETCH(bool, kept);
    QTemporaryDir root;
    const QString logs = root.filePath("logs");
    QVERIFY(QDir().mkpath(logs));
    const QString path = logs + "/" + name;
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("x\n");
    // Closing flushes the buffered bytes. Done after utime, that write would set the modification
    // time back to the present.
    file.close();
    const QDateTime now(QDate(2024, 6, 9), QTime(12, 0));
    // Age becomes a moment before the fixed noon: 7201 minutes are 432060 seconds earlier.
    const qint64 stamp = now.addSecs(-qint64(ageMinutes) * 60).toSecsSinceEpoch();
    struct utimbuf times { time_t(stamp), time_t(stamp) };
    QCOMPARE(::utime(QFile::encodeName(path).constData(), &times), 0);

    ConsoleLog::prune(logs, now);
    QCOMPARE(QFileInfo::exists(path), kept);
}

void tst_ConsoleLog::pruneCreatesFolder()
{
    QTemporaryDir root;
    ConsoleLog::prune(root.filePath("logs"));
    QVERIFY(QFileInfo(root.filePath("logs")).isDir());
}

void tst_ConsoleLog::restartAppends()
{
    QTemporaryDir root;
    QVERIFY(QDir().mkpath(root.filePath("logs")));
    const QDateTime morning(QDate(2024, 6, 4), QTime(9, 0));
    const QDateTime noon(QDate(2024, 6, 4), QTime(12, 0));
    // Both times fall on a Tuesday, so both runs share brisko-stdout-2.log.
    ConsoleLog::write(root.path(), QtDebugMsg, "first run", morning);
    // The console restarted at noon: pruning keeps today's file, new lines go below the old.
    ConsoleLog::prune(root.filePath("logs"), noon);
    ConsoleLog::write(root.path(), QtWarningMsg, "second run", noon);
    QCOMPARE(readLines(ConsoleLog::dayFilePath(root.path(), noon.date())),
             QStringList({"2024-06-04 09:00:00.000 Debug: first run", "2024-06-04 12:00:00.000 Warning: second run"}));
}

void tst_ConsoleLog::handlerWritesEveryMessage()
{
    QTemporaryDir root;
    QVERIFY(QDir().mkpath(root.filePath("logs")));
    ConsoleLog::install(root.path());
    qDebug("a debug line");
    qInfo("an info line");
    // The three bytes are one character in UTF-8. readLines decodes with the locale's encoding, so
    // the locale must be able to represent it.
    qWarning("a warning with %s", "\xe4\xb8\xad");
    qCritical("a critical line");
    // The handler is process-wide. Left in place, it would send later messages to a folder that is
    // deleted with root.
    qInstallMessageHandler(nullptr);

    const QStringList lines = readLines(ConsoleLog::dayFilePath(root.path(), QDate::currentDate()));
    QCOMPARE(lines.size(), 4);
    const QStringList tails{" Debug: a debug line", " Debug: an info line",
                            QString(" Warning: a warning with ") + QString::fromUtf8("\xe4\xb8\xad"),
                            " Critical: a critical line"};
    // The moment of each message is unknown, so the ending is compared exactly and the first 23
    // characters, date to milliseconds, only have to parse.
    for (int i = 0; i < 4; ++i) {
        QVERIFY2(lines.at(i).endsWith(tails.at(i)), qPrintable(lines.at(i)));
        QVERIFY(QDateTime::fromString(lines.at(i).left(23), "yyyy-MM-dd HH:mm:ss.zzz").isValid());
    }
}

void tst_ConsoleLog::concurrentLinesStayWhole()
{
    QTemporaryDir root;
    QVERIFY(QDir().mkpath(root.filePath("logs")));
    const QDateTime when(QDate(2024, 6, 6), QTime(10, 0));
    constexpr int Threads = 8;
    constexpr int Messages = 500;
    QList<QThread *> threads;
    for (int t = 0; t < Threads; ++t) {
        // root is captured by reference and must outlive the threads, which the waiting loop below
        // ensures. t is copied because the loop changes it.
        threads << QThread::create([&root, when, t] {
            for (int m = 0; m < Messages; ++m)
                ConsoleLog::write(root.path(), QtDebugMsg,
                                  QStringLiteral("thread %1 message %2 %3").arg(t).arg(m).arg(QString(40, 'x')), when);
        });
        threads.last()->start();
    }
    for (QThread *thread : threads) {
        QVERIFY(thread->wait(60000));
        delete thread;
    }
    const QStringList lines = readLines(ConsoleLog::dayFilePath(root.path(), when.date()));
    QCOMPARE(lines.size(), Threads * Messages);
    const QRegularExpression whole("^2024-06-06 10:00:00\\.000 Debug: thread (\\d) message (\\d+) x{40}$");
    // Repeated pairs such as "3/17" collapse in the set. With 4000 lines and 4000 distinct pairs,
    // no message is missing or doubled.
    QSet<QString> seen;
    for (const QString &line : lines) {
        const auto match = whole.match(line);
        QVERIFY2(match.hasMatch(), qPrintable(line));
        seen.insert(match.captured(1) + "/" + match.captured(2));
    }
    QCOMPARE(seen.size(), Threads * Messages);
}

void tst_ConsoleLog::removedFolderLosesLines()
{
    QTemporaryDir root;
    QVERIFY(QDir().mkpath(root.filePath("logs")));
    const QDateTime when(QDate(2024, 6, 7), QTime(8, 0));
    QVERIFY(QDir(root.filePath("logs")).removeRecursively());
    // With the folder gone, write must neither recreate it nor keep the line for later: the final
    // comparison finds "kept" alone.
    ConsoleLog::write(root.path(), QtWarningMsg, "lost", when);
    QVERIFY(!QFileInfo::exists(root.filePath("logs")));
    // The next start makes the folder again, and lines land once more.
    ConsoleLog::prune(root.filePath("logs"), when);
    ConsoleLog::write(root.path(), QtWarningMsg, "kept", when);
    QCOMPARE(readLines(ConsoleLog::dayFilePath(root.path(), when.date())),
             QStringList{"2024-06-07 08:00:00.000 Warning: kept"});
}

QTEST_GUILESS_MAIN(tst_ConsoleLog)
#include "tst_consolelog.moc"
