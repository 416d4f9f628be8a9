#pragma once

#include "childprocess.h"
#include "freeport.h"

#include <QDeadlineTimer>
#include <QHostAddress>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <csignal>
#include <sys/types.h>

// The stand-in LAN server (tools/lanserver) as a process of its own on loopback, with its
// request log in a temporary folder; stopped when the object dies. Header only: the test
// brings the platform library.
class StandInLanServer
{
public:
    // Starts the program and waits until its web port accepts connections.
    bool start(const QString &program)
    {
        m_webPort = FreePort::tcp();
        const quint16 discoveryPort = FreePort::udp();
        if (!m_dir.isValid() || !m_webPort || !discoveryPort)
            return false;
        if (!ChildProcess::startDetached(program,
                                         {"--address", "127.0.0.1", "--web-port", QString::number(m_webPort),
                                          "--discovery-port", QString::number(discoveryPort), "--log", logPath()},
                                         QString(), &m_pid))
            return false;
        for (QDeadlineTimer deadline(10000); !deadline.hasExpired(); QThread::msleep(50)) {
            QTcpSocket socket;
            socket.connectToHost(QHostAddress::LocalHost, m_webPort);
            if (socket.waitForConnected(200))
                return true;
        }
        return false;
    }
    ~StandInLanServer()
    {
        if (m_pid > 0)
            ::kill(pid_t(m_pid), SIGTERM);
    }

    quint16 webPort() const { return m_webPort; }
    // Its log of requests: one "METHOD path status" line each (paths only, no query).
    QString logPath() const { return m_dir.filePath(QStringLiteral("lanserver.log")); }

private:
    QTemporaryDir m_dir;
    qint64 m_pid = 0;
    quint16 m_webPort = 0;
};
