#pragma once

#include "backupdatathread.h"
#include "servicecommand.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QList>
#include <QNetworkAddressEntry>
#include <QObject>
#include <QPointer>
#include <QTimer>

class QHostAddress;
class QTcpServer;


// The watchdog service: restarts the web server's service "Tomcat7" when a text holding
// RESTART arrives on port 17170, and runs the daily backup when config.ini's initType is 0.
// A restart's steps run one after the other, each sc call checked: sc stop, the wait for
// tomcat7, sc start (tried again while the service is still stopping). kvmonitor.log gets a
// line for every restart acted on, whatever sc answered; what each step did is said in the
// program's output.
class TKVSentinel : public QObject
{
    Q_OBJECT

public:
    static constexpr quint16 Port = 17170;
    static constexpr int ThreadEndMs = 3000;

    explicit TKVSentinel(QObject *parent = nullptr);
    // Asks every backup thread to end and waits at most ThreadEndMs for them.
    ~TKVSentinel() override;

    QString Name() const { return QStringLiteral("KVSentinel"); }
    QString DisplayName() const { return QStringLiteral("KVSentinel"); }
    bool AllowPause() const { return false; }

    void ServiceStart(bool &Started);
    // Finishes a restart under way first, well within the service manager's stop time-out:
    // tomcat7 is waited for at most half of it; one still stopping then is ended, so the web
    // server is started before the manager would kill the watchdog.
    void ServiceStop(bool &Stopped);

    TBackupDataThread *backupThread() const { return m_backupThread; }
    bool isListening() const;
    // The restart under way and at most one more.
    int pendingRestarts() const { return m_pending; }
    // How long a restart waits for tomcat7 to end before it starts the service anyway.
    void setTomcatWaitLimit(int ms) { m_waitLimitMs = ms; }

    // Loopback, this PC's addresses and the IPv4 subnets of its interfaces other than the
    // loopback one: a peer from anywhere else is closed unread.
    static bool PeerAllowed(const QHostAddress &peer, const QList<QNetworkAddressEntry> &networks);
    static QList<QNetworkAddressEntry> LocalNetworks();

signals:
    // A restart has ended, whether it started the web server or not.
    void restartFinished();

private slots:
    void ServerSocketClientRead();

private:
    // The steps of a restart, each begun only when the one before has ended.
    enum class Step {
        Idle,
        Stopping,   // sc stop runs
        Waiting,    // for tomcat7 to end
        Starting,   // sc start runs
        Asking,     // sc query runs: the start found the service not stopped
        Retrying,   // the service is still stopping: the start is tried again
    };

    void acceptClients();
    void endBackupThread();
    void beginRestart();
    bool tomcatStopping() const;
    void stepTimeout();
    int advance();
    void startTomcat();
    void endRestart();
    void WriteRestartLog();

    QTcpServer *ServerSocket;
    QPointer<TBackupDataThread> m_backupThread;
    QList<QPointer<TBackupDataThread>> m_endingThreads;

    int m_pending = 0;
    Step m_step = Step::Idle;
    ServiceCommand m_command;
    QTimer m_stepTimer;
    QElapsedTimer m_waitClock;
    int m_waitLimitMs = 60 * 1000;
    // Set while the watchdog stops: the bounds of its stop.
    bool m_stopping = false;
    QDeadlineTimer m_waitEnd = QDeadlineTimer::Forever;
    QDeadlineTimer m_retryEnd = QDeadlineTimer::Forever;
    bool m_retried = false;
    bool m_forced = false;
};
