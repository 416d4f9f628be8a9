#pragma once

#include "childprocess.h"
#include "freeport.h"
#include "httpstandin.h"
#include "perusersettings.h"
#include "tempinstall.h"
#include "testhost.h"

#include <QFile>
#include <QSettings>
#include <QTcpSocket>
#include <QtTest>

#include <csignal>
#include <memory>

// The stand-in LAN server (also the routing and cloud services) behind a recording relay,
// named by config.ini and the per-user store of the install as the client's server.
class CloudServer
{
public:
    static constexpr const char *ShopCode = "S0001";
    static constexpr const char *ShopName = "Cloud Noodles";
    static constexpr const char *User = "boss";
    static constexpr const char *Password = "b0ss&=pw \xc3\xa9";

    explicit CloudServer(const TempInstall &install, const QString &code = QLatin1String(ShopCode))
        : code(code)
        , m_install(install)
    {
    }
    // The pid stays 0 until a process was launched, and kill() with 0 would signal the caller's
    // whole process group, hence the check.
    ~CloudServer()
    {
        relay.stop();
        if (pid > 0 && TestHost::isRunning(pid))
            ::kill(pid_t(pid), SIGKILL);
    }

    bool start()
    {
        const QString shopFile = m_install.path(QStringLiteral("shop.ini"));
        {
            // The inner scope matters: QSettings writes the file when it is destroyed, which must
            // happen before the server is launched to read it.
            QSettings shop(shopFile, QSettings::IniFormat);
            shop.setValue(QStringLiteral("shop/code"), code);
            shop.setValue(QStringLiteral("shop/name"), QLatin1String(ShopName));
            shop.setValue(QStringLiteral("shop/customerKind"), 2);
            shop.setValue(QStringLiteral("staff/boss"), QString::fromUtf8(Password));
        }
        port = FreePort::tcp();
        logPath = m_install.path(QStringLiteral("logs/lanserver.log"));
        if (!ChildProcess::startDetached(QStringLiteral(LANSERVER),
                                         {QStringLiteral("--web-port"), QString::number(port),
                                          QStringLiteral("--discovery-port"), QString::number(FreePort::udp()),
                                          QStringLiteral("--shop"), shopFile, QStringLiteral("--log"), logPath},
                                         QString(), &pid))
            return false;
        QDeadlineTimer deadline(15000);
        for (;;) {
            // The launch returns before the server listens, so a connection is tried about every
            // 100 ms until one succeeds or 15 s have passed.
            QTcpSocket socket;
            socket.connectToHost(QHostAddress::LocalHost, port);
            if (socket.waitForConnected(200))
                break;
            if (deadline.hasExpired())
                return false;
            QTest::qWait(100);
        }
        relay.relayTo(QStringLiteral("127.0.0.1"), port);
        if (!relay.start())
            return false;
        // Comes after relay.start(), because the relay's port and base address go into the
        // settings.
        nameAsClientServer();
        return true;
    }

    // config.ini and the per-user store name this server as the client's.
    void nameAsClientServer()
    {
        m_install.writeConfig({{QStringLiteral("briskohq/host"), QStringLiteral("127.0.0.1")},
                               {QStringLiteral("briskohq/port"), QString::number(relay.port())}});
        PerUserSettings::setValue(QStringLiteral("briskohq/cluster"), relay.baseUrl() + QStringLiteral("/cluster/"));
    }

    QString log() const
    {
        QFile file(logPath);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    const QString code;
    HttpStandIn relay;
    quint16 port = 0;
    qint64 pid = 0;
    QString logPath;

private:
    const TempInstall &m_install;
};
