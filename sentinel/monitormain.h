#pragma once

#include "backupdatathread.h"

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
    // Finishes a restart under way first, within half the service manager's stop time-out.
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
    void restartFinished();

private slots:
    void ServerSocketClientRead();

private:
    void acceptClients();
    void endBackupThread();
    void beginRestart();
    bool tomcatStopping() const;
    void waitForTomcat();
    void finishRestart();
    void launchSc(const QString &command);
    void WriteRestartLog();

    QTcpServer *ServerSocket;
    QPointer<TBackupDataThread> m_backupThread;
    QList<QPointer<TBackupDataThread>> m_endingThreads;

    int m_pending = 0;
    bool m_restarting = false;
    QTimer m_waitTimer;
    QElapsedTimer m_waitClock;
    int m_waitLimitMs = 60 * 1000;
};
