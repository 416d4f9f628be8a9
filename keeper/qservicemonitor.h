#pragma once

#include "keeper_export.h"

#include <QHash>
#include <QMutex>
#include <QSemaphore>
#include <QString>
#include <QThread>

// Watches the web server's service from its own thread: once a second it reads the service
// state and posts an event of type 2000 + the state's notify bit (2001 stopped ... 2064
// paused; 2512 when the state cannot be read) to the application object. One monitor per
// registry key; the application's aboutToQuit ends the thread.
class KEEPER_EXPORT QServiceMonitor : public QThread
{
    Q_OBJECT
public:
    explicit QServiceMonitor(QObject *parent = nullptr);
    ~QServiceMonitor() override;

    // The monitor registered under name, made (not started, no service name) when missing.
    static QServiceMonitor *ServiceMonitor(QString name);

protected:
    void setServiceName(QString name);
    void run() override;

private:
    friend class tst_QServiceMonitor;

    QString getServiceName();
    void stop();
    static int eventType(quint32 state);
    static quint32 queryServiceState(const QString &name);

    static constexpr quint32 NoState = 0xffffffffu;
    quint32 lastState = NoState;
    QString serviceName;
    QMutex nameLock;
    // Released by stop(): ends the one-second wait between cycles at once.
    QSemaphore stopRequest;

    static QHash<QString, QServiceMonitor *> *hash;
};
