// keeperbench [scale] [files]: installs the LAN server into a temporary root, fills tabo4 with
// pgbench data of the scale (15 makes about 230 MB) and the shop with that many files (1000),
// then prints the time of QBackup::backup against pg_dump and 7z run directly (best of three
// rounds each), of QRestore::restore against 7z x and pg_restore run directly (default
// commits), their ratios, and the CPU time one QServiceMonitor takes per second. Runs in a
// private network namespace (it starts itself again through scripts/isolate); everything it
// made is removed at the end.
// Needs the server package: ctest -R server_package.
#include "childprocess.h"
#include "modaldriver.h"
#include "qbackup.h"
#include "qinstallservice.h"
#include "qrestore.h"
#include "qservicemonitor.h"
#include "serverinstall.h"
#include "tempinstall.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTextStream>
#include <QThread>
#include <QVector>

#include <algorithm>
#include <ctime>
#include <unistd.h>

namespace {

QTextStream out(stdout);

void quiet(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (type == QtCriticalMsg || type == QtFatalMsg)
        QTextStream(stderr) << message << '\n';
}

bool onlyLoopback()
{
    QFile dev(QStringLiteral("/proc/net/dev"));
    if (!dev.open(QIODevice::ReadOnly))
        return false;
    const QList<QByteArray> lines = dev.readAll().split('\n');
    for (int i = 2; i < lines.size(); ++i) {
        const QByteArray name = lines.at(i).split(':').first().trimmed();
        if (!name.isEmpty() && name != "lo")
            return false;
    }
    return true;
}

double cpuMs()
{
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

QStringList threads()
{
    return QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
}

double threadCpuMs(const QString &tid)
{
    QFile stat(QStringLiteral("/proc/self/task/%1/schedstat").arg(tid));
    return stat.open(QIODevice::ReadOnly) ? stat.readAll().split(' ').first().toDouble() / 1e6 : -1;
}

bool run(const QString &program, const QStringList &arguments, const QStringList &environment = {})
{
    ChildProcess::Options options;
    options.environment = environment;
    const ChildProcess::Result result = ChildProcess::run(program, arguments, options);
    if (!result.ok())
        QTextStream(stderr) << program << " failed: " << result.errorString << '\n' << result.output.right(2000) << '\n';
    return result.ok();
}

QString pgbench()
{
    QString found;
    for (const QString &version : QDir(QStringLiteral("/usr/lib/postgresql")).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
        const QString candidate = QStringLiteral("/usr/lib/postgresql/%1/bin/pgbench").arg(version);
        if (QFile::exists(candidate))
            found = candidate;
    }
    return found;
}

const QStringList Connection{QStringLiteral("--host=127.0.0.1"), QStringLiteral("-w"), QStringLiteral("--username=postgres")};

void printRatio(const QString &ours, double ourTime, const QString &bare, double bareTime, double goal)
{
    out << QStringLiteral("%1 %2 s, %3 %4 s, ratio %5 (goal <= %6)")
               .arg(ours)
               .arg(ourTime, 0, 'f', 1)
               .arg(bare)
               .arg(bareTime, 0, 'f', 1)
               .arg(ourTime / bareTime, 0, 'f', 2)
               .arg(goal, 0, 'f', 2)
        << Qt::endl;
}

double seconds(const QElapsedTimer &clock)
{
    return clock.nsecsElapsed() / 1e9;
}

} // namespace

int main(int argc, char **argv)
{
    if (!onlyLoopback()) {
        QByteArray isolate = BRISKO_ISOLATE;
        std::vector<char *> args{isolate.data()};
        for (int i = 0; i < argc; ++i)
            args.push_back(argv[i]);
        args.push_back(nullptr);
        ::execv(isolate.constData(), args.data());
        std::perror("keeperbench: cannot run scripts/isolate");
        return 2;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int scale = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 15;
    const int fileCount = argc > 2 ? QString::fromLocal8Bit(argv[2]).toInt() : 1000;
    const QString package = QStringLiteral(BRISKO_FIXTURES_DIR "/brisko.server.7z");
    if (scale <= 0 || fileCount < 0 || !QFile::exists(package) || pgbench().isEmpty()) {
        QTextStream(stderr) << "usage: keeperbench [scale] [files]; needs " << package
                            << " (ctest -R server_package) and pgbench\n";
        return 2;
    }
    qInstallMessageHandler(quiet);

    TempInstall install;
    if (!ServerInstall::prepare(install, package, QStringLiteral(NETSH))
        || !QFile::link(QStringLiteral(QVR), install.bin() + QStringLiteral("/qvr"))) {
        QTextStream(stderr) << "cannot prepare " << install.root() << '\n';
        return 1;
    }
    QInstallService page;
    QInstallService service;
    QObject::connect(&service, &QInstallService::stopTomcatService, &page, &QInstallService::stopTomcat);
    QObject::connect(&service, &QInstallService::startTomcatService, &page, &QInstallService::startTomcat);
    service.install(QInstallService::ServerInstall);
    int status = 1;
    const auto finish = [&] {
        QInstallService().uninstallServer();
        qunsetenv("BRISKO_SERVICE_DIR");
        return status;
    };
    if (service.serviceStatus() != 4) {
        QTextStream(stderr) << "the server did not start\n";
        return finish();
    }

    out << "generating tabo4 (pgbench scale " << scale << ") and " << fileCount << " shop files..." << Qt::endl;
    if (!run(pgbench(), QStringList{QStringLiteral("--host=127.0.0.1"), QStringLiteral("--username=postgres"), QStringLiteral("-i"), QStringLiteral("-q"), QStringLiteral("-s"),
                                                 QString::number(scale), QStringLiteral("tabo4")}))
        return finish();
    QRandomGenerator random(15);
    for (int i = 0; i < fileCount; ++i) {
        QByteArray content(8192, Qt::Uninitialized);
        random.fillRange(reinterpret_cast<quint32 *>(content.data()), content.size() / 4);
        install.writeFile(QStringLiteral("data/files/menu/%1.jpg").arg(i, 4, 10, QLatin1Char('0')), content);
    }
    const qint64 bytes = ServerInstall::queryValue(QStringLiteral("SELECT pg_database_size('tabo4')")).toLongLong();
    out << "tabo4: " << bytes / (1024 * 1024) << " MB" << Qt::endl;

    // Backup: QBackup against the same two tools run directly.
    const QString archive = install.path(QStringLiteral("backups/bench.bko"));
    QDir().mkpath(install.path(QStringLiteral("backups")));
    const QString bareDump = install.path(QStringLiteral("backups/brisko.backup"));
    const QString bareArchive = install.path(QStringLiteral("backups/bare.bko"));
    const auto qbackup = [&] {
        bool completed = false;
        QBackup backup;
        QObject::connect(&backup, QOverload<int, QString>::of(&QBackup::progress),
                         [&](int, const QString &text) { completed = completed || text == QLatin1String("Backup data completed."); });
        backup.backup(archive);
        return completed;
    };
    const auto bare = [&] {
        QFile::remove(bareArchive);
        QFile::remove(bareDump);
        return run(install.path(QStringLiteral("pgsql/bin/pg_dump")),
                   Connection + QStringList{QStringLiteral("-b"), QStringLiteral("--format=t"), QStringLiteral("--file=") + bareDump,
                                            QStringLiteral("--column-inserts"), QStringLiteral("--no-tablespaces"), QStringLiteral("tabo4")})
               && run(QStringLiteral("7z"), {QStringLiteral("a"), bareArchive, install.path(QStringLiteral("data/files")), bareDump});
    };
    // The machine is shared and one run of either varies by some 15 %: three rounds, the order
    // turned each round, so neither side always follows the other's writes; the best of each.
    // The data just generated is checkpointed first, so the server's own writing of it does
    // not fall into one of the timed runs.
    ServerInstall::queryValue(QStringLiteral("CHECKPOINT"));
    QVector<double> backupTimes;
    QVector<double> bareBackupTimes;
    QElapsedTimer clock;
    for (int round = 0; round < 3; ++round) {
        for (const bool ours : {round % 2 == 1, round % 2 == 0}) {
            clock.start();
            if (ours ? !qbackup() : !bare()) {
                QTextStream(stderr) << (ours ? "QBackup failed\n" : "pg_dump or 7z failed\n");
                return finish();
            }
            (ours ? backupTimes : bareBackupTimes) << seconds(clock);
        }
    }
    std::sort(backupTimes.begin(), backupTimes.end());
    std::sort(bareBackupTimes.begin(), bareBackupTimes.end());
    const double backupTime = backupTimes.first();
    const double bareBackupTime = bareBackupTimes.first();
    printRatio(QStringLiteral("backup:  QBackup::backup"), backupTime, QStringLiteral("pg_dump + 7z a"), bareBackupTime, 1.10);
    out << QStringLiteral("         best of 3 each; the slowest runs %1 s and %2 s")
               .arg(backupTimes.last(), 0, 'f', 1)
               .arg(bareBackupTimes.last(), 0, 'f', 1)
        << Qt::endl;
    QFile::remove(bareArchive);
    QFile::remove(bareDump);

    // Restore: QRestore against 7z x and pg_restore with default commits.
    ModalDriver driver;
    driver.press(QStringLiteral("bt_yes"));
    clock.restart();
    {
        QRestore restore;
        restore.restore(archive);
    }
    const double restoreTime = seconds(clock);
    const QList<ModalDriver::Seen> boxes = driver.seen();
    const QString box = boxes.isEmpty() ? QStringLiteral("no box") : boxes.first().text;
    if (box != QLatin1String("Restore data completed.")) {
        QTextStream(stderr) << "QRestore did not complete: " << box << '\n';
        return finish();
    }
    ServerInstall::queryValue(QStringLiteral("DROP DATABASE tabo4 WITH (FORCE)"), QStringLiteral("postgres"));
    run(install.path(QStringLiteral("pgsql/bin/createdb")),
        Connection + QStringList{QStringLiteral("--encoding=UTF-8"), QStringLiteral("--lc-collate=C"), QStringLiteral("--lc-ctype=C"),
                                 QStringLiteral("tabo4")});
    const QString unpacked = install.path(QStringLiteral("unpacked"));
    clock.restart();
    if (!run(QStringLiteral("7z"), {QStringLiteral("x"), QStringLiteral("-y"), QStringLiteral("-o") + unpacked, archive}))
        return finish();
    // pg_restore's exit code counts errors; the dump of pgbench's tables restores without any.
    run(install.path(QStringLiteral("pgsql/bin/pg_restore")),
        Connection + QStringList{QStringLiteral("--dbname=tabo4"), QStringLiteral("--disable-triggers"), unpacked + QStringLiteral("/brisko.backup")},
        {QStringLiteral("PGOPTIONS=")});
    const double bareRestoreTime = seconds(clock);
    printRatio(QStringLiteral("restore: QRestore::restore"), restoreTime, QStringLiteral("7z x + pg_restore"), bareRestoreTime, 0.40);
    QDir(unpacked).removeRecursively();

    // One monitor watching the running web server's service; this thread only sleeps. The
    // monitor's own thread is told apart by its task id, its CPU time read from the kernel's
    // scheduler record (nanoseconds).
    const QStringList before = threads();
    QServiceMonitor monitor;
    monitor.start();
    QThread::sleep(2);
    QStringList started = threads();
    for (const QString &tid : before)
        started.removeAll(tid);
    const int window = 20;
    const double processBefore = cpuMs();
    const double threadBefore = started.size() == 1 ? threadCpuMs(started.first()) : -1;
    QThread::sleep(window);
    const double threadCpu = started.size() == 1 ? (threadCpuMs(started.first()) - threadBefore) / window : -1;
    const double processCpu = (cpuMs() - processBefore) / window;
    monitor.requestInterruption();
    monitor.wait();
    out << QStringLiteral("monitor: %1 ms CPU per second in its thread (goal < 1 ms); the whole process %2 ms per second")
               .arg(threadCpu, 0, 'f', 3)
               .arg(processCpu, 0, 'f', 3)
        << Qt::endl;
    status = 0;
    return finish();
}
