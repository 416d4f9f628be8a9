#pragma once

#include "tempinstall.h"

#include <QDate>
#include <QDir>
#include <QFile>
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
