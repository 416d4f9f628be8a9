#pragma once

#include "childprocess.h"
#include "freeport.h"

#include <QHostAddress>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <sys/types.h>

// A stand-in LAN server process on a loopback address with its own shop file.
class LanServerProcess
{
public:
    ~LanServerProcess() { stop(); }

    bool start(const QString &address, const QByteArray &shopIni = QByteArray())
    {
        if (!m_dir.isValid())
            return false;
        m_port = FreePort::tcp();
        const quint16 discovery = FreePort::udp();
        QStringList arguments{"--address", address, "--web-port", QString::number(m_port), "--discovery-port",
                              QString::number(discovery), "--log", m_dir.filePath("lanserver.log")};
        if (!shopIni.isEmpty()) {
            QFile shop(m_dir.filePath("shop.ini"));
            if (!shop.open(QIODevice::WriteOnly) || shop.write(shopIni) != shopIni.size())
                return false;
            shop.close();
            arguments << "--shop" << shop.fileName();
        }
        if (!ChildProcess::startDetached(QStringLiteral(LANSERVER), arguments, QString(), &m_pid))
            return false;
        return QTest::qWaitFor([&] {
            QTcpSocket socket;
            socket.connectToHost(QHostAddress(address), m_port);
            return socket.waitForConnected(200);
        }, 15000);
    }

    void stop()
    {
        if (m_pid > 0)
            ::kill(pid_t(m_pid), SIGTERM);
        m_pid = 0;
    }

    quint16 port() const { return m_port; }
    QByteArray log() const
    {
        QFile file(m_dir.filePath("lanserver.log"));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

private:
    QTemporaryDir m_dir;
    qint64 m_pid = 0;
    quint16 m_port = 0;
};
