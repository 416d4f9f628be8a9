/*
 * Binds one TCP port, gives each accepted socket a handler and registers the socket with the
 * shared card reader. setServerPort makes a single attempt to listen, setStartServerPort repeats
 * it over rising port numbers, and a timer repeats the last requested port after a failure. A
 * nonzero listenPort is the sign that listening worked, for the scan as for isListening. The
 * handler maker is looked up as each connection is accepted, so it has to be set before the port
 * opens.
 */
#include "qsocketservice.h"

#include "configini.h"
#include "qcc301.h"
#include "qtcpconnectionhandler.h"

#include <QFile>
#include <QMutex>
#include <QTcpServer>
#include <QTcpSocket>

namespace {

// Guards the creation of g_reader and its start. As a function-local static it is built at first
// use, whatever the order of static initialisation.
QMutex &readerMutex()
{
    static QMutex mutex;
    return mutex;
}

QCC301 *g_reader = nullptr;

} // namespace

QSocketService::QSocketService(QObject *parent)
    : QObject(parent)
{
    retryTimer.setInterval(RetryIntervalMs);
    connect(&retryTimer, &QTimer::timeout, this, &QSocketService::timeout);
}

QSocketService::~QSocketService()
{
    retryTimer.stop();
    dropServer();
}

QHostAddress QSocketService::listenAddress()
{
    return ConfigIni::number(QStringLiteral("briskohq/command_listen_any")) == 1
               ? QHostAddress(QHostAddress::AnyIPv4)
               : QHostAddress(QHostAddress::LocalHost);
}

QCC301 *QSocketService::cardReader()
{
    QMutexLocker locker(&readerMutex());
    if (!g_reader)
        g_reader = new QCC301(nullptr); // lives as long as the process
    return g_reader;
}

QByteArray QSocketService::policyAnswer()
{
    QFile policy(QStringLiteral(":/policy/cross-domain-policy.xml"));
    if (!policy.open(QIODevice::ReadOnly | QIODevice::Text))
        return QByteArray();
    QByteArray answer = QString::fromUtf8(policy.readAll()).toUtf8();
    answer.append('\0');
    return answer;
}

void QSocketService::setRetryEnabled(bool enabled)
{
    // Enabling only sets the flag: the timer starts with the next failed listen.
    retryEnabled = enabled;
    if (!enabled)
        retryTimer.stop();
}

void QSocketService::dropServer()
{
    if (server) {
        if (server->isListening())
            server->close();
        delete server; // its accepted sockets go with it
        server = nullptr;
    }
    listenPort = 0;
}

void QSocketService::setServerPort(quint16 port)
{
    dropServer();
    requestedPort = port;

    server = new QTcpServer(this);
    if (!server->listen(listenAddress(), port)) {
        // Failures are expected during a scan, which logs its own result. Retries come every
        // second, so one port is warned about once, until another port fails or a listen succeeds.
        if (!scanning && lastLoggedFailure != port) {
            qWarning("Tcp Server : cannot listen on %u: %s%s", unsigned(port),
                     qPrintable(server->errorString()), retryEnabled ? " (retrying)" : "");
            lastLoggedFailure = port;
        }
        delete server;
        server = nullptr;
        if (retryEnabled && !retryTimer.isActive())
            retryTimer.start();
        return;
    }
    retryTimer.stop();
    lastLoggedFailure = 0;
    // Read back from the server, because for port 0 the system picks the number.
    listenPort = server->serverPort();
    connect(server, &QTcpServer::newConnection, this, &QSocketService::newTcpSocketConnection);
    qInfo("Tcp Server : %u", unsigned(listenPort));
}

void QSocketService::setStartServerPort(quint16 start)
{
    dropServer();
    scanning = true;
    // LastPort itself is not tried: a scan from 32765 tries 32765 and 32766. Each try overwrites
    // requestedPort, so when all fail the timer goes on with 32766 alone.
    for (quint32 port = start; port < LastPort && listenPort == 0; ++port)
        setServerPort(quint16(port));
    scanning = false;
    if (listenPort == 0)
        qWarning("Tcp Server : no free port from %u to %u%s", unsigned(start), unsigned(LastPort - 1),
                 retryEnabled ? qPrintable(QStringLiteral(" (retrying %1)").arg(requestedPort)) : "");
}

void QSocketService::startQCC301()
{
    // Fetched before locking: cardReader takes the same non-recursive mutex and would deadlock if
    // called under it.
    QCC301 *reader = cardReader();
    QMutexLocker locker(&readerMutex());
    if (!reader->isRunning())
        reader->start(QThread::InheritPriority);
}

void QSocketService::newTcpSocketConnection()
{
    if (!server)
        return;
    // Judged by the address actually bound, so a setting changed while listening does not alter
    // the check.
    const bool anyPeer = server->serverAddress() != QHostAddress(QHostAddress::LocalHost);
    // One signal may stand for several waiting connections, hence the loop.
    while (QTcpSocket *socket = server->nextPendingConnection()) {
        if (!anyPeer && !socket->peerAddress().isLoopback()) {
            qWarning("Tcp Server : refused %s: not a local peer", qPrintable(socket->peerAddress().toString()));
            socket->abort();
            socket->deleteLater();
            continue;
        }
        cardReader()->addSocket(socket);
        connect(socket, &QTcpSocket::disconnected, this, &QSocketService::disconnected);
        if (makeHandler) {
            makeHandler(socket);
            continue;
        }

        auto *handler = new QTcpConnectionHandler(this);
        // The socket goes once its connection has ended and its last message was handled.
        connect(socket, &QObject::destroyed, handler, &QObject::deleteLater);
        // Emitted before setSocket, so that directly connected receivers can attach to the
        // handler's signals before its first message arrives.
        emit socketConnected(handler);
        handler->setSocket(socket);
    }
}

void QSocketService::close()
{
    retryTimer.stop();
    dropServer();
}

void QSocketService::disconnected()
{
    if (auto *socket = qobject_cast<QTcpSocket *>(sender()))
        cardReader()->removeSocket(socket);
}

void QSocketService::timeout()
{
    setServerPort(requestedPort);
}
