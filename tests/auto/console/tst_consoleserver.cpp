// The console end to end with the real server installed in its root: it finds the running
// service, and a later "console uninstall" makes it give way and removes the server.
#include "consoleinstall.h"

#include "childprocess.h"
#include "qinstallservice.h"
#include "serverinstall.h"
#include "servicemanager.h"
#include "testhost.h"

#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTimer>

#include <csignal>
#include <QtTest>

class tst_ConsoleServer : public QObject
{
    Q_OBJECT
private slots:
    void cleanup();
    void uninstallRemovesTheInstalledServer();

private:
    // Live processes whose program lies under root, as "pid program".
    static QStringList processesUnder(const QString &root);
};

// Qt Test calls this after the test function even when a check made it return early, so a failed
// run doesn't leave the server installed.
void tst_ConsoleServer::cleanup()
{
    ServerInstall::remove();
}

QStringList tst_ConsoleServer::processesUnder(const QString &root)
{
    // The path is made canonical because the exe links in /proc are resolved too. The closing
    // slash keeps a root like /tmp/a from matching /tmp/ab.
    const QString prefix = QDir(root).canonicalPath() + QLatin1Char('/');
    QStringList found;
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        // Entries such as "self" don't convert to a number and are skipped, which leaves the
        // process directories.
        const qint64 pid = entry.toLongLong(&number);
        if (!number || !TestHost::isRunning(pid))
            continue;
        const QString program = QFileInfo(QStringLiteral("/proc/%1/exe").arg(entry)).symLinkTarget();
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(entry));
        const QString command = cmdline.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(cmdline.readAll()) : QString();
        // Either the program link or the command line is enough for a match. If the command line
        // can't be read, its text is empty and the link alone decides.
        if (program.startsWith(prefix) || command.contains(prefix))
            found << QStringLiteral("%1 %2").arg(pid).arg(program);
    }
    return found;
}

void tst_ConsoleServer::uninstallRemovesTheInstalledServer()
{
    QVERIFY2(QFile::exists(QStringLiteral(BRISKO_FIXTURES_DIR "/brisko.server.7z")),
             "the server package fixture must run first");
    TempInstall install;
    QVERIFY(ServerInstall::prepare(install, QStringLiteral(BRISKO_FIXTURES_DIR "/brisko.server.7z"),
                                   QStringLiteral(NETSH)));
    ServerInstall::install();
    QCOMPARE(QInstallService().serviceStatus(), 4);
    // This also proves that the search finds the server's processes, without which the empty
    // result expected at the end would mean nothing.
    QVERIFY(!processesUnder(install.root()).isEmpty());
    // A program of a server's name outside the installation must survive the removal.
    QTemporaryDir outside(QFileInfo(install.root()).absolutePath() + "/outside-XXXXXX");
    QVERIFY(outside.isValid());
    // The stub is copied under the name "postgres" next to the root, not inside it. A removal that
    // picked processes by name alone would end it and fail the last check.
    QVERIFY(QFile::copy(QStringLiteral(SERVICESTUB), outside.filePath("postgres")));
    qint64 sleeper = 0;
    QVERIFY(ChildProcess::startDetached(outside.filePath("postgres"), {}, outside.path(), &sleeper));
    // The process is detached, so nothing else here ends it. The guard kills it however the
    // function is left.
    auto killSleeper = qScopeGuard([sleeper] { ::kill(pid_t(sleeper), SIGKILL); });
    QVERIFY(ConsoleInstall::prepare(install.bin()));
    const QString console = install.bin() + "/console";

    bool sawService = false;
    ChildProcess::Result uninstaller;
    // The timer fires once events are processed, which has to happen while the first console runs
    // in ChildProcess::run() below. That is how the second console, with "uninstall", meets a live
    // first one.
    QTimer::singleShot(0, this, [&] {
        sawService = ConsoleInstall::waitForLog(install.root(), "Debug: Service status: 4\n", 60000);
        ChildProcess::Options options;
        options.timeoutMs = 60000;
        uninstaller = ChildProcess::run(console, {"uninstall"}, options);
    });
    ChildProcess::Options options;
    // The first console stays up while the lambda waits up to 60 s for the log and then up to 60 s
    // for the uninstaller, so its limit is the sum, 120 s.
    options.timeoutMs = 120000;
    const auto first = ChildProcess::run(console, {}, options);

    const QByteArray log = ConsoleInstall::logText(install.root());
    // This comes first because the later checks can't be understood if the console didn't report
    // the service. The end of the log is printed as the reason.
    QVERIFY2(sawService, log.right(3000).constData());
    QVERIFY2(!uninstaller.timedOut, uninstaller.output.right(2000).constData());
    QCOMPARE(uninstaller.exitStatus, QProcess::NormalExit);
    QCOMPARE(uninstaller.exitCode, 0);
    QVERIFY2(!first.timedOut, first.output.right(2000).constData());
    QCOMPARE(first.exitStatus, QProcess::NormalExit);
    QCOMPARE(first.exitCode, 0);
    QVERIFY(log.contains("Debug: Local Server read: uninstall\n"));

    ServiceManager manager;
    for (const char *name : {"Tomcat7", "PostgreSQL", "KVSentinel"})
        QVERIFY2(!manager.exists(QString::fromLatin1(name)), name);
    const auto query = ChildProcess::run(QStringLiteral(SC), {"query", "Tomcat7"}, options);
    QVERIFY(query.started);
    QVERIFY2(query.exitCode != 0, query.output.constData());
    QStringList left;
    // Processes may take a moment to disappear, so the search is repeated for up to 20 s. The last
    // result stays in left for the failure message.
    QVERIFY2(QTest::qWaitFor([&] { return (left = processesUnder(install.root())).isEmpty(); }, 20000),
             qPrintable(left.join(QLatin1Char('\n'))));
    QVERIFY(TestHost::isRunning(sleeper));
}

QTEST_MAIN(tst_ConsoleServer)
#include "tst_consoleserver.moc"
