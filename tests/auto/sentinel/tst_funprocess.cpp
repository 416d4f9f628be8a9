#include "funprocess.h"
#include "nativefiles.h"
#include "sentinelstubs.h"

#include "tempinstall.h"

#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QThread>
#include <csignal>
#include <sys/stat.h>
#include <QtTest>

// The slots are private because Qt Test calls them through the meta-object. A new test needs only
// a slot here and its body below.
class tst_FunProcess : public QObject
{
    Q_OBJECT

private slots:
    void processCount_data();
    void processCount();
    void runToFile_data();
    void runToFile();
    void runHiddenStopsWithItsThread();
    void copyFolder();
    void copyFolderNothingToCopy();
    void deleteFolder();
    void clearFolderMissing();
    void createEmptyFile();
    void appPath();
};

void tst_FunProcess::processCount_data()
{
    // All rows must find the same Linux process, tomcat7. The folder row, for example, has to lose
    // everything up to the last backslash, then the .exe, then its capitals, before it matches.
    QTest::addColumn<QString>("name");
    QTest::newRow("windows name") << "tomcat7.EXE";
    QTest::newRow("other case") << "TOMCAT7.exe";
    QTest::newRow("with a folder") << "C:\\Program Files\\Tomcat7\\bin\\Tomcat7.exe";
    QTest::newRow("linux name") << "tomcat7";
}

void tst_FunProcess::processCount()
{
    QFETCH(QString, name);
    QTemporaryDir dir;
    const QString tomcat = dir.filePath(QStringLiteral("tomcat7"));
    QVERIFY(SentinelStubs::install(tomcat));
    // The machine may already run a process of this name, so the test checks the change in the
    // count rather than a fixed number.
    const int before = ProcessCount(name);
    QProcess process;
    process.start(tomcat, QStringList());
    QVERIFY(process.waitForStarted());
    // Polls for up to ten seconds, so a slow start is not taken for a failure.
    QTRY_COMPARE_WITH_TIMEOUT(ProcessCount(name), before + 1, 10000);
    process.kill();
    QVERIFY(process.waitForFinished());
    // No polling here: waitForFinished has already collected the child, so the count must be back
    // at once.
    QCOMPARE(ProcessCount(name), before);
    // The whole name has to match, so a longer name that merely begins with tomcat7 counts
    // nothing.
    QCOMPARE(ProcessCount(QStringLiteral("tomcat7x.exe")), 0);
}

// Creates missing parent folders, so callers can name nested paths directly. The file is closed
// when the function returns, so the content can be read back at once. A failing QVERIFY leaves
// only this helper: the test is marked failed, but its caller runs on.
static void writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
}

static QByteArray readFile(const QString &path)
{
    QFile file(path);
    // The marker keeps a file that can't be opened apart from an empty one, which gives an empty
    // array.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<none>");
}

void tst_FunProcess::runToFile_data()
{
    // When expected and oldOutputKept are both false, nothing may remain at the output. The second
    // and third rows mark the border: a program that can't start leaves the old dump alone, while
    // one that ran and wrote nothing costs it.
    QTest::addColumn<bool>("programThere");
    QTest::addColumn<QByteArray>("mode");
    QTest::addColumn<QString>("old"); // what lies at the output before: "", "file", "link", "folder"
    QTest::addColumn<bool>("expected");
    QTest::addColumn<bool>("oldOutputKept");
    QTest::newRow("writes") << true << QByteArray("write") << "file" << true << false;
    QTest::newRow("missing program keeps the old output") << false << QByteArray("write") << "file" << false << true;
    QTest::newRow("writes nothing, old output gone") << true << QByteArray("nothing") << "file" << false << false;
    QTest::newRow("empty file") << true << QByteArray("empty") << "" << false << false;
    // Content alone is not success: with exit code 1 the result is false and the partial output
    // must not stay.
    QTest::newRow("cut: output but exit 1") << true << QByteArray("cut") << "" << false << false;
    QTest::newRow("a link at the output is replaced, never written through") << true << QByteArray("write") << "link"
                                                                             << true << false;
    QTest::newRow("a folder at the output fails and stays") << true << QByteArray("write") << "folder" << false << true;
}

void tst_FunProcess::runToFile()
{
    QFETCH(bool, programThere);
    QFETCH(QByteArray, mode);
    QFETCH(QString, old);
    QFETCH(bool, expected);
    QFETCH(bool, oldOutputKept);

    QTemporaryDir dir;
    SentinelStubs stubs(dir.filePath(QStringLiteral("record")));
    const QString program = dir.filePath(QStringLiteral("pgsql/bin/pg_dump"));
    if (programThere)
        QVERIFY(SentinelStubs::install(program));
    SentinelStubs::setDumpMode(mode.constData());
    const QString out = dir.filePath(QStringLiteral("out"));
    const QString output = out + QStringLiteral("/tabo4.backup");
    const QString elsewhere = dir.filePath(QStringLiteral("elsewhere.txt"));
    // This is the target of the link row. Its content is checked in every row, so a write that
    // followed the link would show up here.
    writeFile(elsewhere, "not a dump");
    QDir().mkpath(out);
    if (old == QLatin1String("file"))
        writeFile(output, "old dump");
    else if (old == QLatin1String("link"))
        QVERIFY(QFile::link(elsewhere, output));
    else if (old == QLatin1String("folder"))
        writeFile(output + QStringLiteral("/inside.txt"), "old dump");

    const TreeWalker::Folder folder = TreeWalker::open(out);
    // Starts at -1 so the test can tell whether a descriptor was handed back, which must happen
    // exactly when the call succeeds.
    int written = -1;
    const auto arguments = [](const QString &path) { return QStringList{QStringLiteral("-f"), path, QStringLiteral("tabo4")}; };
    QCOMPARE(RunToFile(program, arguments, folder, "tabo4.backup", &written), expected);
    // The caller owns the returned descriptor. A failing check returns from the test early, so the
    // close sits in a guard rather than at the end.
    const auto closeWritten = qScopeGuard([&] {
        if (written >= 0)
            ::close(written);
    });
    QCOMPARE(written >= 0, expected);
    // A folder at the output must be noticed before the program starts, so that row expects no
    // call even though the program is installed.
    QCOMPARE(stubs.calls().size(), programThere && old != QLatin1String("folder") ? 1 : 0);
    if (!stubs.calls().isEmpty()) {
        // The program reaches the file through this process's descriptor of it.
        const QRegularExpression call(QStringLiteral("^dump -f /proc/%1/fd/\\d+ tabo4$").arg(QCoreApplication::applicationPid()));
        QVERIFY2(call.match(stubs.calls().first()).hasMatch(), qPrintable(stubs.calls().first()));
    }
    QCOMPARE(readFile(elsewhere), QByteArray("not a dump"));
    if (oldOutputKept) {
        QCOMPARE(readFile(old == QLatin1String("folder") ? output + QStringLiteral("/inside.txt") : output), QByteArray("old dump"));
    } else if (expected) {
        QVERIFY(!QFileInfo(output).isSymLink());
        QCOMPARE(readFile(output), QByteArray("INSERT INTO shop (id, name) VALUES (1, 'one');\n"));
        // The descriptor must be readable, stand at the start and refer to the very file now found
        // under the output name. Opening a QFile on a descriptor does not take it over, so the
        // guard above still does the closing.
        QFile same;
        QVERIFY(same.open(written, QIODevice::ReadOnly));
        QCOMPARE(same.readAll(), readFile(output));
    } else {
        // exists() follows links and is false for a dangling one, so a leftover link needs its own
        // check.
        QVERIFY(!QFileInfo(output).exists() && !QFileInfo(output).isSymLink());
    }
    // The program's own folder is gone, whatever happened.
    QCOMPARE(QDir(out).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
             QFileInfo(output).exists() ? QStringList({"tabo4.backup"}) : QStringList());
}

void tst_FunProcess::runHiddenStopsWithItsThread()
{
    QTemporaryDir dir;
    SentinelStubs stubs(dir.filePath(QStringLiteral("record")));
    const QString program = dir.filePath(QStringLiteral("pg_dump"));
    QVERIFY(SentinelStubs::install(program));
    SentinelStubs::setDumpMode("sleep");
    qint64 pid = -1;
    // Any value other than -1 would do, so that the check below proves RunHidden stored its
    // result.
    int exitCode = 5;
    QThread *thread = QThread::create([&] { pid = RunHidden(program, {}, true, &exitCode); });
    thread->start();
    // The recorded call proves the program is running. An interruption sent earlier could arrive
    // before there was a child to stop.
    QTRY_COMPARE_WITH_TIMEOUT(stubs.calls().size(), 1, 10000);
    QVERIFY(thread->isRunning());
    thread->requestInterruption();
    // The thread writes pid and exitCode through references, so they may be read only after it has
    // ended.
    QVERIFY(thread->wait(10000));
    delete thread;
    QVERIFY(pid > 0);
    QCOMPARE(exitCode, -1);
    QVERIFY(!ProcessRunning(pid));

    // With false as the third argument the call returns while the program, still in sleep mode,
    // keeps running. The test therefore has to kill it itself.
    const qint64 started = RunHidden(program, {}, false);
    QVERIFY(started > 0);
    QVERIFY(ProcessRunning(started));
    // Zero means nothing was started, both for a null program name and for a path with no file.
    QCOMPARE(RunHidden(QString(), {}, false), qint64(0));
    QCOMPARE(RunHidden(dir.filePath(QStringLiteral("absent")), {}, true), qint64(0));
    ::kill(pid_t(started), SIGKILL);
    QTRY_VERIFY_WITH_TIMEOUT(!ProcessRunning(started), 10000);
}

void tst_FunProcess::copyFolder()
{
    QTemporaryDir dir;
    const QString source = dir.filePath(QStringLiteral("src"));
    writeFile(source + QStringLiteral("/a.txt"), "a");
    writeFile(source + QStringLiteral("/sub/deeper/b.txt"), "b");
    writeFile(source + QStringLiteral("/.md5"), "sum");
    writeFile(source + QStringLiteral("/.hidden/c.txt"), "c");
    writeFile(source + QStringLiteral("/locked/r.txt"), "r");
    QFile::setPermissions(source + QStringLiteral("/locked/r.txt"), QFile::ReadOwner);
    // The folder loses its write permission only after its file is in place. The copy must still
    // be able to put r.txt into its own version of this folder.
    QFile::setPermissions(source + QStringLiteral("/locked"), QFile::ReadOwner | QFile::ExeOwner);
    writeFile(dir.filePath(QStringLiteral("outside/secret.txt")), "outside");
    QVERIFY(QFile::link(dir.filePath(QStringLiteral("outside")), source + QStringLiteral("/linkout")));
    // A FIFO would block a reader for good; names need not be valid UTF-8.
    QCOMPARE(::mkfifo(QFile::encodeName(source + QStringLiteral("/sub/pipe")).constData(), 0644), 0);
    // The bytes ff and e9 are not valid UTF-8 here, so these names are built and opened as raw
    // bytes rather than through QString. A hex escape runs on over following hex digits, so the
    // character after it must not be one.
    const QByteArray native = QFile::encodeName(source);
    QVERIFY(writeNativeFile(native + "/bad\xff.txt", "ff"));
    QCOMPARE(::mkdir(QByteArray(native + "/caf\xe9").constData(), 0755), 0);
    QVERIFY(writeNativeFile(native + "/caf\xe9/in.txt", "in"));

    const QString target = dir.filePath(QStringLiteral("new/parents/target"));
    writeFile(target + QStringLiteral("/a.txt"), "kept");
    // The result lists what was skipped, relative to the source. The existing a.txt is not listed,
    // although its old content stays.
    QCOMPARE(CopyFolder(source, target, 0), QStringList({"linkout", "sub/pipe"}));
    QCOMPARE(readFile(target + QStringLiteral("/a.txt")), QByteArray("kept"));
    QCOMPARE(readFile(target + QStringLiteral("/sub/deeper/b.txt")), QByteArray("b"));
    QCOMPARE(readFile(target + QStringLiteral("/.md5")), QByteArray("sum"));
    QCOMPARE(readFile(target + QStringLiteral("/.hidden/c.txt")), QByteArray("c"));
    QCOMPARE(readFile(target + QStringLiteral("/locked/r.txt")), QByteArray("r"));
    const QByteArray copied = QFile::encodeName(target);
    QCOMPARE(readNativeFile(copied + "/bad\xff.txt"), QByteArray("ff"));
    QCOMPARE(readNativeFile(copied + "/caf\xe9/in.txt"), QByteArray("in"));
    // Links and the FIFO are skipped, never walked into or copied.
    QVERIFY(!QFileInfo(target + QStringLiteral("/linkout")).isSymLink());
    QVERIFY(!QFileInfo(target + QStringLiteral("/sub/pipe")).exists());

    // Gives the source folder its write permission back, so that the temporary folder can be
    // removed at the end.
    QFile::setPermissions(source + QStringLiteral("/locked"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QVERIFY(DeleteFolder(target, 0));
    QVERIFY(!QFileInfo::exists(target));
    QCOMPARE(readFile(dir.filePath(QStringLiteral("outside/secret.txt"))), QByteArray("outside"));
}

void tst_FunProcess::copyFolderNothingToCopy()
{
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("target"));
    // A missing or null source must not leave a target behind, whereas an existing but empty
    // source does create one.
    CopyFolder(dir.filePath(QStringLiteral("absent")), target, 0);
    CopyFolder(QString(), target, 0);
    QVERIFY(!QFileInfo::exists(target));
    QDir().mkpath(dir.filePath(QStringLiteral("empty")));
    CopyFolder(dir.filePath(QStringLiteral("empty")), target, 0);
    QVERIFY(QFileInfo(target).isDir());
}

void tst_FunProcess::deleteFolder()
{
    QTemporaryDir dir;
    const QString tree = dir.filePath(QStringLiteral("tree"));
    writeFile(tree + QStringLiteral("/a/b/c.txt"), "c");
    writeFile(tree + QStringLiteral("/.hidden"), "h");
    writeFile(tree + QStringLiteral("/ro.txt"), "ro");
    QFile::setPermissions(tree + QStringLiteral("/ro.txt"), QFile::ReadOwner);
    writeFile(dir.filePath(QStringLiteral("outside/keep.txt")), "keep");
    QVERIFY(QFile::link(dir.filePath(QStringLiteral("outside")), tree + QStringLiteral("/a/linkout")));
    const QByteArray native = QFile::encodeName(tree);
    QCOMPARE(::mkdir(QByteArray(native + "/caf\xe9").constData(), 0755), 0);
    QVERIFY(writeNativeFile(native + "/caf\xe9/bad\xff.txt", "ff"));

    QElapsedTimer timer;
    timer.start();
    // The second argument is a pause in milliseconds, so eight entries at 20 each must take at
    // least 160.
    QVERIFY(DeleteFolder(tree, 20));
    // One pause per entry: a, b, c.txt, linkout, .hidden, ro.txt and the two named by bytes.
    QVERIFY(timer.elapsed() >= 8 * 20);
    QVERIFY(!QFileInfo::exists(tree));
    QCOMPARE(readFile(dir.filePath(QStringLiteral("outside/keep.txt"))), QByteArray("keep"));

    // An empty folder is removed by the clear already, so the delete reports false.
    QDir().mkpath(dir.filePath(QStringLiteral("empty")));
    QVERIFY(!DeleteFolder(dir.filePath(QStringLiteral("empty")), 0));
    QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("empty"))));
    // A null path reports true, unlike a path that doesn't exist, which reports false in the next
    // test.
    QVERIFY(DeleteFolder(QString(), 0));
}

void tst_FunProcess::clearFolderMissing()
{
    QTemporaryDir dir;
    QVERIFY(!ClearFolder(dir.filePath(QStringLiteral("absent")), 0));
    QVERIFY(!DeleteFolder(dir.filePath(QStringLiteral("absent")), 0));
    QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("absent"))));
    writeFile(dir.filePath(QStringLiteral("full/x")), "x");
    // Clearing removes the content but keeps the folder itself.
    QVERIFY(ClearFolder(dir.filePath(QStringLiteral("full")), 0));
    QVERIFY(QFileInfo(dir.filePath(QStringLiteral("full"))).isDir());
    QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("full/x"))));
}

void tst_FunProcess::createEmptyFile()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("record.txt"));
    CreateEmptyFile(path);
    QVERIFY(QFileInfo(path).isFile());
    QCOMPARE(FileSizeOf(path), qint64(0));
    writeFile(path, "kept");
    // A second call on an existing file must not truncate it.
    CreateEmptyFile(path);
    QCOMPARE(readFile(path), QByteArray("kept"));
    QCOMPARE(FileSizeOf(path), qint64(4));
    // A missing file also has size 0, so the size alone can't tell it from an empty one.
    QCOMPARE(FileSizeOf(dir.filePath(QStringLiteral("absent"))), qint64(0));
}

void tst_FunProcess::appPath()
{
    TempInstall install;
    // The path ends with a slash, so callers can append a file name directly.
    QCOMPARE(AppPath(), install.bin() + QLatin1Char('/'));
}

// Provides a main with a QCoreApplication, so no display is needed. The moc output is included
// after it because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(tst_FunProcess)
#include "tst_funprocess.moc"
