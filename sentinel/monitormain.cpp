#include "monitormain.h"

#include "backupdatathread.h"
#include "configini.h"
#include "funprocess.h"
#include "processlist.h"
#include "servicemanager.h"

#include <QDateTime>
#include <QDeadlineTimer>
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
    m_stepTimer.setSingleShot(true);
    connect(&m_stepTimer, &QTimer::timeout, this, &TKVSentinel::stepTimeout);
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
    if (m_step != Step::Idle) {
        // The service manager kills a stop that outlasts its time-out, and the web server
        // must be started before that: tomcat7 is waited for at most half of it, the start
        // is done by three quarters.
        const qint64 timeout = ServiceManager::stopTimeoutMs();
        m_stepTimer.stop();
        m_stopping = true;
        m_waitEnd = QDeadlineTimer(timeout / 2);
        const QDeadlineTimer finishBy(timeout * 3 / 4);
        if (finishBy < m_retryEnd)
            m_retryEnd = finishBy;
        for (int next = advance(); next >= 0; next = advance()) {
            if (finishBy.hasExpired()) {
                // A start that waits for the database, normally: sc carries on by itself.
                if (m_command.isRunning())
                    qWarning("[SERVICE] %s still runs at the stop; it finishes by itself", qPrintable(m_command.text()));
                else
                    qWarning("[SERVICE] the restart did not end by the stop; the web server was not restarted");
                WriteRestartLog();
                m_step = Step::Idle;
                m_pending = 0;
                break;
            }
            QThread::msleep(qBound<qint64>(1, next, finishBy.remainingTime()));
        }
        m_stopping = false;
        m_waitEnd = QDeadlineTimer(QDeadlineTimer::Forever);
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
    // A stopped service takes no request, also none that its open connections read while the
    // program is ending.
    if (!ServerSocket->isListening()) {
        qInfo("[SERVICE] restart requested by %s after the stop; not taken", qPrintable(client->peerAddress().toString()));
        return;
    }
    qInfo("[SERVICE] restart requested by %s", qPrintable(client->peerAddress().toString()));
    // Requests that come while a restart is under way make at most one more.
    m_pending = qMin(m_pending + 1, 2);
    if (m_step == Step::Idle)
        beginRestart();
}

void TKVSentinel::beginRestart()
{
    m_step = Step::Stopping;
    m_forced = false;
    m_retried = false;
    m_waitClock.start();
    m_retryEnd = QDeadlineTimer(QDeadlineTimer::Forever);
    if (!m_command.start(QStringLiteral("stop"), QStringLiteral("Tomcat7"))) {
        ProcessList::killByPrefix(QStringLiteral("tomcat"));
        m_step = Step::Waiting;
    }
    m_stepTimer.start(0);
}

bool TKVSentinel::tomcatStopping() const
{
    return ProcessCount(QStringLiteral("tomcat7.EXE")) > 0 && m_waitClock.elapsed() < m_waitLimitMs
           && !m_waitEnd.hasExpired();
}

void TKVSentinel::stepTimeout()
{
    const int next = advance();
    if (next >= 0)
        m_stepTimer.start(next);
}

void TKVSentinel::startTomcat()
{
    m_step = Step::Starting;
    if (!m_command.start(QStringLiteral("start"), QStringLiteral("Tomcat7"))) {
        qWarning("[SERVICE] sc start Tomcat7 could not be started; the web server was not restarted");
        endRestart();
    }
}

// Moves the restart under way on as far as it can go now. Returns the milliseconds until it
// should be looked at again, or -1 once it has ended.
int TKVSentinel::advance()
{
    // A command's end is looked for often; tomcat7's, as the service did, once a second.
    const int commandPollMs = 50;
    const int tomcatPollMs = m_stopping ? 100 : 1000;
    for (;;) {
        switch (m_step) {
        case Step::Idle:
            return -1;
        case Step::Stopping: {
            if (m_command.isRunning())
                return commandPollMs;
            const int error = m_command.error();
            if (error == 0)
                qInfo("[SERVICE] Tomcat7 stopping");
            else if (error == ServiceManager::ServiceNotActive)
                qInfo("[SERVICE] Tomcat7 was not running");
            else
                qWarning("[SERVICE] %s: %s", qPrintable(m_command.text()), qPrintable(m_command.failure()));
            // The manager ends the stop by its time-out, which a start after it finds passed.
            const QDeadlineTimer byManager(ServiceManager::stopTimeoutMs() + 5000);
            if (byManager < m_retryEnd)
                m_retryEnd = byManager;
            m_step = Step::Waiting;
            continue;
        }
        case Step::Waiting:
            if (tomcatStopping())
                return tomcatPollMs;
            startTomcat();
            continue;
        case Step::Starting: {
            if (m_command.isRunning())
                return commandPollMs;
            const int error = m_command.error();
            if (error == 0) {
                qInfo("[SERVICE] Tomcat7 started");
                endRestart();
                return -1;
            }
            if (error == ServiceManager::ServiceAlreadyRunning) {
                // Still stopping, or started by someone else: the manager tells which.
                m_step = Step::Asking;
                if (m_command.start(QStringLiteral("query"), QStringLiteral("Tomcat7")))
                    continue;
            }
            qWarning("[SERVICE] %s: %s; the web server was not restarted", qPrintable(m_command.text()),
                     qPrintable(m_command.failure()));
            endRestart();
            return -1;
        }
        case Step::Asking: {
            if (m_command.isRunning())
                return commandPollMs;
            const int state = m_command.state();
            if (state != ServiceManager::StopPending && state != ServiceManager::Stopped) {
                if (state == 0)
                    qWarning("[SERVICE] %s: %s; the web server was not restarted", qPrintable(m_command.text()),
                             qPrintable(m_command.failure()));
                else
                    qWarning("[SERVICE] Tomcat7 was started by another (state %d); the web server was not restarted", state);
                endRestart();
                return -1;
            }
            if (m_retryEnd.hasExpired()) {
                qWarning("[SERVICE] Tomcat7 still stopping after %lld ms; the web server was not restarted",
                         qint64(m_waitClock.elapsed()));
                endRestart();
                return -1;
            }
            if (state == ServiceManager::StopPending && m_stopping && m_waitEnd.hasExpired() && !m_forced) {
                // The manager would end it at its time-out, too late for the watchdog.
                qWarning("[SERVICE] Tomcat7 still stopping after %lld ms; tomcat7 ended so that it starts before the watchdog stops",
                         qint64(m_waitClock.elapsed()));
                ProcessList::killByPrefix(QStringLiteral("tomcat7"));
                m_forced = true;
            }
            if (!m_retried)
                qInfo("[SERVICE] Tomcat7 still stopping; its start is tried again");
            m_retried = true;
            m_step = Step::Retrying;
            return m_forced || state == ServiceManager::Stopped ? commandPollMs : tomcatPollMs;
        }
        case Step::Retrying:
            startTomcat();
            continue;
        }
    }
}

void TKVSentinel::endRestart()
{
    // Every restart acted on is logged, whatever sc answered; the program's output says how
    // it went.
    WriteRestartLog();
    m_step = Step::Idle;
    if (m_pending > 0)
        --m_pending;
    emit restartFinished();
    if (m_pending > 0 && !m_stopping)
        beginRestart();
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
