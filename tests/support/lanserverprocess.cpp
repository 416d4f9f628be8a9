/*
 * Starts the given program on two free ports and tries its web port over TCP until it accepts a
 * connection or ten seconds have passed. isRunning() tells the outcome, and relay() adds a route
 * to an HttpStandIn that fetches the page from this process for each request.
 */
#include "lanserverprocess.h"

#include "childprocess.h"
#include "freeport.h"
#include "httpstandin.h"

#include <httplib.h>

#include <QDeadlineTimer>
#include <QHostAddress>
#include <QTcpSocket>
#include <QThread>

#include <csignal>
#include <sys/types.h>

LanServerProcess::LanServerProcess(const QString &program)
{
    m_webPort = FreePort::tcp();
    const quint16 discoveryPort = FreePort::udp();
    if (!m_dir.isValid() || !m_webPort || !discoveryPort)
        return;
    if (!ChildProcess::startDetached(program,
                                     {"--address", "127.0.0.1", "--web-port", QString::number(m_webPort),
                                      "--discovery-port", QString::number(discoveryPort), "--log", logPath()},
                                     QString(), &m_pid))
        return;
    const QDeadlineTimer deadline(10000);
    while (!m_ready && !deadline.hasExpired()) {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, m_webPort);
        m_ready = socket.waitForConnected(200);
        if (!m_ready)
            QThread::msleep(50);
    }
}

LanServerProcess::~LanServerProcess()
{
    // The pid stays 0 when nothing was started, and kill() with 0 would signal the test's own
    // process group.
    if (m_pid > 0)
        ::kill(pid_t(m_pid), SIGTERM);
}

void LanServerProcess::relay(HttpStandIn &relay, const QString &path) const
{
    const quint16 webPort = m_webPort;
    // The port is captured by value, so the route does not depend on this object's lifetime.
    // Without an answer the client gets 502 and an empty body.
    relay.route("GET", path, [webPort](const HttpStandIn::Request &request) {
        httplib::Client server("127.0.0.1", webPort);
        const auto answer = server.Get((request.path + "?" + request.query).toStdString().c_str());
        HttpStandIn::Response response;
        response.status = answer ? answer->status : 502;
        response.body = answer ? QByteArray::fromStdString(answer->body) : QByteArray();
        response.contentType = "text/html;charset=UTF-8";
        return response;
    });
}
