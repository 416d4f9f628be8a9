#pragma once

#include "childprocess.h"
#include "freeport.h"
#include "testhost.h"

#include <QHostAddress>
#include <QDeadlineTimer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <csignal>
#include <sys/types.h>

// A stand-in LAN server process on a loopback address with its own shop file.
class LanServerProcess
{
public:
    ~LanServerProcess() { stop(); }

    // address 0.0.0.0 listens on every address of the namespace; discoveryPort 0 takes a free one
    // (15810 makes it answer the programs' discovery: the test locks that port).
    bool start(const QString &address, const QByteArray &shopIni = QByteArray(), quint16 discoveryPort = 0)
    {
        if (!m_dir.isValid())
            return false;
        m_port = FreePort::tcp();
        const quint16 discovery = discoveryPort ? discoveryPort : FreePort::udp();
        m_fixedPort = discoveryPort != 0;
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
            socket.connectToHost(address == "0.0.0.0" ? QHostAddress(QHostAddress::LocalHost) : QHostAddress(address),
                                 m_port);
            return socket.waitForConnected(200);
        }, 15000);
    }

    // With a fixed port, waits (bounded) for the end, so the next one may take that port; an
    // end can take seconds while the server lets open connections run out.
    void stop()
    {
        if (m_pid > 0) {
            ::kill(pid_t(m_pid), SIGTERM);
            for (QDeadlineTimer deadline(15000); m_fixedPort && TestHost::isRunning(m_pid) && !deadline.hasExpired();)
                QThread::msleep(20);
        }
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
    bool m_fixedPort = false;
};
