#include "monitormain.h"

#include "backupdatathread.h"
#include "childprocess.h"
#include "configini.h"
#include "funprocess.h"
#include "processlist.h"
#include "servicemanager.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QNetworkInterface>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

TKVSentinel::TKVSentinel(QObject *parent)
    : QObject(parent)
    , ServerSocket(new QTcpServer(this))
{
    connect(ServerSocket, &QTcpServer::newConnection, this, &TKVSentinel::acceptClients);
    m_waitTimer.setSingleShot(true);
    connect(&m_waitTimer, &QTimer::timeout, this, &TKVSentinel::waitForTomcat);
}

TKVSentinel::~TKVSentinel()
{
    endBackupThread();
    QDeadlineTimer deadline(ThreadEndMs);
    for (const QPointer<TBackupDataThread> &thread : qAsConst(m_endingThreads)) {
        if (!thread)
            continue;
        if (thread->wait(deadline)) {
            delete thread;
        } else {
            // The stop is not held up by a thread stuck in the file system; the process's end
            // takes it along.
            qWarning("[SERVICE] a backup thread is still running; left to the end of the process");
        }
    }
}

bool TKVSentinel::isListening() const
{
    return ServerSocket->isListening();
}

void TKVSentinel::endBackupThread()
{
    if (!m_backupThread)
        return;
    m_backupThread->requestInterruption();
    m_endingThreads.append(m_backupThread);
    m_backupThread = nullptr;
}

void TKVSentinel::ServiceStart(bool &Started)
{
    endBackupThread();
    if (ServerSocket->isListening())
        ServerSocket->close();
    if (ConfigIni::numberAnyCase(QStringLiteral("Kavenu"), QStringLiteral("initType"), 1) == 0) {
        m_backupThread = new TBackupDataThread;
        m_backupThread->start();
    }
    Started = ServerSocket->listen(QHostAddress::AnyIPv4, Port);
    if (!Started) {
        qWarning("[SERVICE] cannot listen on %d: %s", Port, qPrintable(ServerSocket->errorString()));
        endBackupThread();
    }
}

void TKVSentinel::ServiceStop(bool &Stopped)
{
    endBackupThread();
    // A restart under way is carried to its end, so the web server is never left stopped;
    // only requests queued behind it are dropped.
    m_pending = qMin(m_pending, 1);
    if (m_restarting) {
        m_waitTimer.stop();
        // The service manager kills a stop that outlasts its time-out: the web server is
        // started well before that, whether tomcat7 has ended or not.
        QElapsedTimer stopping;
        stopping.start();
        while (tomcatStopping() && stopping.elapsed() < ServiceManager::stopTimeoutMs() / 2)
            QThread::msleep(100);
        finishRestart();
    }
    if (ServerSocket->isListening())
        ServerSocket->close();
    Stopped = !ServerSocket->isListening();
}

QList<QNetworkAddressEntry> TKVSentinel::LocalNetworks()
{
    QList<QNetworkAddressEntry> networks;
    const QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface &iface : interfaces) {
        if (!(iface.flags() & QNetworkInterface::IsUp) || (iface.flags() & QNetworkInterface::IsLoopBack))
            continue;
        for (const QNetworkAddressEntry &entry : iface.addressEntries()) {
            if (entry.ip().protocol() == QAbstractSocket::IPv4Protocol)
                networks.append(entry);
        }
    }
    return networks;
}

bool TKVSentinel::PeerAllowed(const QHostAddress &peer, const QList<QNetworkAddressEntry> &networks)
{
    bool isV4 = false;
    const QHostAddress v4(peer.toIPv4Address(&isV4));
    if (!isV4)
        return false;
    if (v4.isLoopback())
        return true;
    for (const QNetworkAddressEntry &entry : networks) {
        if (v4 == entry.ip() || v4.isInSubnet(entry.ip(), entry.prefixLength()))
            return true;
    }
    return false;
}

void TKVSentinel::acceptClients()
{
    const bool listenAny = ConfigIni::number(QStringLiteral("briskohq/command_listen_any")) == 1;
    const QList<QNetworkAddressEntry> networks = listenAny ? QList<QNetworkAddressEntry>() : LocalNetworks();
    while (QTcpSocket *client = ServerSocket->nextPendingConnection()) {
        connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
        if (!listenAny && !PeerAllowed(client->peerAddress(), networks)) {
            qInfo("[SERVICE] refused %s", qPrintable(client->peerAddress().toString()));
            client->abort();
            client->deleteLater();
            continue;
        }
        connect(client, &QTcpSocket::readyRead, this, &TKVSentinel::ServerSocketClientRead);
    }
}

void TKVSentinel::ServerSocketClientRead()
{
    auto *client = qobject_cast<QTcpSocket *>(sender());
    if (!client)
        return;
    QByteArray text = client->readAll();
    // Letters a to z only, as the request is plain ASCII.
    for (char &c : text) {
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
    }
    if (!text.contains("RESTART"))
        return;
    qInfo("[SERVICE] restart requested by %s", qPrintable(client->peerAddress().toString()));
    // Requests that come while a restart is under way make at most one more.
    m_pending = qMin(m_pending + 1, 2);
    if (!m_restarting)
        beginRestart();
}

void TKVSentinel::launchSc(const QString &command)
{
    // Only our own sc: another program of that name on PATH does something else.
    const QString sc = AppPath() + QStringLiteral("sc");
    qint64 pid = 0;
    if (!ChildProcess::startDetached(sc, {command, QStringLiteral("Tomcat7")}, QDir::currentPath(), &pid)) {
        if (command == QLatin1String("stop"))
            ProcessList::killByPrefix(QStringLiteral("tomcat"));
    }
}

void TKVSentinel::beginRestart()
{
    m_restarting = true;
    launchSc(QStringLiteral("stop"));
    m_waitClock.start();
    m_waitTimer.start(0);
}

bool TKVSentinel::tomcatStopping() const
{
    return ProcessCount(QStringLiteral("tomcat7.EXE")) > 0 && m_waitClock.elapsed() < m_waitLimitMs;
}

void TKVSentinel::waitForTomcat()
{
    if (!m_restarting)
        return;
    if (tomcatStopping()) {
        m_waitTimer.start(1000);
        return;
    }
    finishRestart();
    if (m_pending > 0)
        beginRestart();
}

void TKVSentinel::finishRestart()
{
    launchSc(QStringLiteral("start"));
    WriteRestartLog();
    m_restarting = false;
    if (m_pending > 0)
        --m_pending;
    emit restartFinished();
}

void TKVSentinel::WriteRestartLog()
{
    QFile log(AppPath() + QStringLiteral("kvmonitor.log"));
    if (!log.open(QIODevice::WriteOnly | QIODevice::Append)) {
        qWarning("[SERVICE] cannot write %s: %s", qPrintable(log.fileName()), qPrintable(log.errorString()));
        return;
    }
    log.write(QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toLatin1()
              + ": ReStart Service\r\n");
    log.flush();
}
