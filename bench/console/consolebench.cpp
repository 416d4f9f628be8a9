// consolebench: the console and a stand-in LAN server in a temporary install root for a while
// (10 minutes by default; the first argument gives the minutes); prints the console's CPU
// seconds per wall second and its resident memory at the end over that after 1 minute, which
// shows a leak in the once-a-second poll; then the CPU of each of its threads, the number of
// polls that found the server, and the machine's load (a loaded machine inflates the CPU).
// Loopback traffic only; runs offscreen.
#include "childprocess.h"
#include "freeport.h"
#include "tempinstall.h"

#include <QCoreApplication>
#include <QDir>
#include <QMap>
#include <QElapsedTimer>
#include <QFile>
#include <QTextStream>
#include <QThread>

#include <csignal>
#include <unistd.h>

namespace {

// utime + stime in seconds, and the resident set in kB, of a process.
bool sample(qint64 pid, double *cpuSeconds, qint64 *residentKb)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray line = stat.readAll();
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 22)
        return false;
    const double ticks = double(sysconf(_SC_CLK_TCK));
    *cpuSeconds = (fields.at(11).toLongLong() + fields.at(12).toLongLong()) / ticks;
    *residentKb = fields.at(21).toLongLong() * (sysconf(_SC_PAGESIZE) / 1024);
    return true;
}

// CPU seconds of each live thread of a process, summed by thread name.
QMap<QString, double> threadSeconds(qint64 pid)
{
    QMap<QString, double> seconds;
    const double ticks = double(sysconf(_SC_CLK_TCK));
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile stat(tasks.filePath(task) + QStringLiteral("/stat"));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        const int open = line.indexOf('(');
        const int close = line.lastIndexOf(')');
        const QList<QByteArray> fields = line.mid(close + 2).split(' ');
        if (open < 0 || close < open || fields.size() < 13)
            continue;
        seconds[QString::fromLocal8Bit(line.mid(open + 1, close - open - 1))] +=
            (fields.at(11).toLongLong() + fields.at(12).toLongLong()) / ticks;
    }
    return seconds;
}

// Lines of the console's day logs that hold text.
int countLines(const QString &logsDir, const QString &text)
{
    int count = 0;
    const QDir dir(logsDir);
    for (const QString &name : dir.entryList({QStringLiteral("*.log")}, QDir::Files)) {
        QFile log(dir.filePath(name));
        if (!log.open(QIODevice::ReadOnly))
            continue;
        while (!log.atEnd())
            count += log.readLine().contains(text.toUtf8()) ? 1 : 0;
    }
    return count;
}

double loadAverage()
{
    QFile load(QStringLiteral("/proc/loadavg"));
    if (!load.open(QIODevice::ReadOnly))
        return -1;
    return load.readAll().split(' ').value(0).toDouble();
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    const int minutes = argc > 1 ? QByteArray(argv[1]).toInt() : 10;
    if (minutes < 2) {
        out << "consolebench: give at least 2 minutes\n";
        return 2;
    }

    TempInstall install;
    const QDir build(QStringLiteral(BRISKO_BIN_DIR));
    QDir().mkpath(install.bin());
    QFile::copy(build.filePath(QStringLiteral("console")), install.bin() + QStringLiteral("/console"));
    for (const QString &library : build.entryList({QStringLiteral("*.so"), QStringLiteral("*.so.*")}, QDir::Files))
        QFile::link(build.filePath(library), install.bin() + QLatin1Char('/') + library);
    install.writeVersion(QStringLiteral("en_US"), QStringLiteral("2.1.0"));
    qputenv("BRISKO_SERVICE_DIR", install.path(QStringLiteral("services")).toLocal8Bit());
    qputenv("QT_QPA_PLATFORM", "offscreen");

    const quint16 webPort = FreePort::tcp();
    qint64 server = 0;
    if (!ChildProcess::startDetached(build.filePath(QStringLiteral("lanserver")),
                                     {QStringLiteral("--address"), QStringLiteral("127.0.0.1"),
                                      QStringLiteral("--web-port"), QString::number(webPort),
                                      QStringLiteral("--discovery-port"), QString::number(FreePort::udp()),
                                      QStringLiteral("--log"), install.path(QStringLiteral("lanserver.log"))},
                                     QString(), &server)) {
        out << "consolebench: lanserver did not start\n";
        return 1;
    }
    install.writeConfig({{QStringLiteral("briskohq/host"), QStringLiteral("127.0.0.1")},
                         {QStringLiteral("briskohq/port"), QString::number(webPort)}});

    qint64 console = 0;
    if (!ChildProcess::startDetached(install.bin() + QStringLiteral("/console"), {}, install.bin(), &console)) {
        ::kill(pid_t(server), SIGTERM);
        out << "consolebench: console did not start\n";
        return 1;
    }

    QElapsedTimer wall;
    wall.start();
    double cpuAtMinute = 0;
    qint64 residentAtMinute = 0;
    QThread::sleep(60);
    const bool first = sample(console, &cpuAtMinute, &residentAtMinute);
    const QMap<QString, double> threadsAtMinute = threadSeconds(console);
    const qint64 wallAtMinute = wall.elapsed();
    QThread::sleep(ulong(60 * (minutes - 1)));
    double cpuAtEnd = 0;
    qint64 residentAtEnd = 0;
    const bool last = sample(console, &cpuAtEnd, &residentAtEnd);
    const QMap<QString, double> threadsAtEnd = threadSeconds(console);
    const qint64 wallAtEnd = wall.elapsed();
    const double load = loadAverage();
    ::kill(pid_t(console), SIGTERM);
    ::kill(pid_t(server), SIGTERM);
    if (!first || !last) {
        out << "consolebench: the console ended early\n";
        return 1;
    }
    // The polls that reached the stand-in server: without them the figures measure nothing.
    const int polls = countLines(install.path(QStringLiteral("logs")),
                                 QStringLiteral("Service host: \"127.0.0.1:%1\"").arg(webPort));
    const double measured = (wallAtEnd - wallAtMinute) / 1000.0;
    const double cpu = (cpuAtEnd - cpuAtMinute) / measured;
    const double memory = double(residentAtEnd) / double(residentAtMinute);
    out << "console CPU seconds per wall second (after the first minute): " << cpu << " (goal <= 0.02: "
        << (cpu <= 0.02 ? "met" : "not met") << ")\n";
    out << "resident memory at " << minutes << " min / at 1 min: " << residentAtEnd << " kB / "
        << residentAtMinute << " kB = " << memory << " (goal <= 1.05: " << (memory <= 1.05 ? "met" : "not met")
        << ")\n";
    out << "CPU seconds per wall second by thread:";
    for (auto it = threadsAtEnd.cbegin(); it != threadsAtEnd.cend(); ++it) {
        const double share = (it.value() - threadsAtMinute.value(it.key())) / measured;
        if (share >= 0.00005)
            out << " " << it.key() << " " << QString::number(share, 'f', 4) << ";";
    }
    out << "\n";
    out << "polls that reached the server: " << polls << " in " << qRound(wallAtEnd / 1000.0) << " s\n";
    out << "machine load average (1 min) at the end: " << load << "\n";
    if (polls < minutes * 60 / 2) {
        out << "consolebench: the console did not poll the server about once a second\n";
        return 1;
    }
    return 0;
}
