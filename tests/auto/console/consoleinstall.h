#pragma once

#include "tempinstall.h"

#include <QDate>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QtTest>

// The console program in an install root: the program copied into bin/ (so its folder is
// that root's), the libraries of the build linked beside it, the updater stub as "update".
namespace ConsoleInstall {

inline bool prepare(const QString &bin)
{
    const QDir build(QStringLiteral(BRISKO_BIN_DIR));
    QDir().mkpath(bin);
    if (!QFile::copy(build.filePath("console"), bin + "/console"))
        return false;
    for (const QString &library : build.entryList({"*.so", "*.so.*"}, QDir::Files)) {
        if (!QFile::link(build.filePath(library), bin + "/" + library))
            return false;
    }
    return QFile::copy(QStringLiteral(UPDATESTUB), bin + "/update");
}

inline QString dayLog(const QString &root)
{
    return root + QStringLiteral("/logs/brisko-stdout-%1.log").arg(QDate::currentDate().dayOfWeek());
}

inline QByteArray logText(const QString &root)
{
    QFile file(dayLog(root));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline bool waitForLog(const QString &root, const QByteArray &text, int timeoutMs = 30000)
{
    return QTest::qWaitFor([&] { return logText(root).contains(text); }, timeoutMs);
}

// CPU ticks used so far by the processes running `program`; -1 when none runs.
inline qint64 cpuTicks(const QString &program)
{
    qint64 total = -1;
    const QString wanted = QFileInfo(program).canonicalFilePath();
    for (const QString &pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).canonicalFilePath() != wanted)
            continue;
        QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = file.readAll();
        // Fields after the name, which ends at the last ')': utime and stime are the 12th and 13th.
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 12)
            total = qMax<qint64>(total, 0) + fields.at(11).toLongLong() + fields.at(12).toLongLong();
    }
    return total;
}

// A console answers a knock only between its other work, within 50 ms: a test that needs an
// answer waits until the running console has used no CPU for a while.
inline bool waitUntilIdle(const QString &program, int quietMs = 500, int timeoutMs = 30000)
{
    QElapsedTimer clock;
    clock.start();
    qint64 last = cpuTicks(program);
    QElapsedTimer quiet;
    quiet.start();
    while (clock.elapsed() < timeoutMs) {
        QTest::qWait(50);
        const qint64 now = cpuTicks(program);
        if (now < 0)
            return false;
        if (now != last) {
            last = now;
            quiet.restart();
        } else if (quiet.elapsed() >= quietMs) {
            return true;
        }
    }
    return false;
}

// Knocks on the running console as a later console would; true when it connected.
inline bool knock(const QString &message)
{
    QLocalSocket socket;
    socket.connectToServer(QStringLiteral("briskohq.brisko"));
    if (!socket.waitForConnected(1000))
        return false;
    socket.write(message.toLocal8Bit());
    socket.flush();
    socket.waitForBytesWritten(1000);
    socket.waitForDisconnected(1000);
    return true;
}

} // namespace ConsoleInstall
