/*
 * A thread loop that looks for an installed Tomcat until it has a service name, then reads that
 * service's state in each cycle and posts it to the application object as an event number. The
 * name is shared under one lock and the table of monitors under another, while the last state is
 * touched by the loop alone. Stopping sets the interruption flag, wakes the loop and waits for it
 * to end.
 */
#include "qservicemonitor.h"

#include "briskopaths.h"
#include "programnames.h"
#include "servicemanager.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QEvent>
#include <QFileInfo>

namespace {

QMutex registryLock;

// tomcat6.exe and tomcat7.exe of the package carry their Linux names here.
bool tomcatProgramExists(const QString &folder, const QString &windowsName)
{
    return QFileInfo::exists(QDir::toNativeSeparators(folder + QLatin1Char('/') + ProgramNames::linuxName(windowsName)));
}

} // namespace

QHash<QString, QServiceMonitor *> *QServiceMonitor::hash = new QHash<QString, QServiceMonitor *>;

QServiceMonitor::QServiceMonitor(QObject *parent)
    : QThread(parent)
{
    // The loop ends in its wait between cycles or right after the cycle it is in, never
    // inside a lock.
    if (QCoreApplication *app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, &QServiceMonitor::stop, Qt::DirectConnection);
}

QServiceMonitor::~QServiceMonitor()
{
    // The loop uses this object's members, and Qt aborts when a running QThread is destroyed, so
    // the thread must have ended first.
    stop();
}

void QServiceMonitor::stop()
{
    // Set before the release: a loop woken without the flag would use up the permit and begin
    // another cycle.
    requestInterruption();
    // Kept until taken: a release before the loop's wait ends that wait too.
    stopRequest.release();
    wait();
}

QServiceMonitor *QServiceMonitor::ServiceMonitor(QString name)
{
    QMutexLocker locker(&registryLock);
    // operator[] adds a null entry for a new name, and the reference lets the new monitor be
    // stored in it. The lock covers both steps, so two callers cannot make two monitors for one
    // name.
    QServiceMonitor *&monitor = (*hash)[name];
    if (!monitor)
        monitor = new QServiceMonitor(nullptr);
    return monitor;
}

void QServiceMonitor::setServiceName(QString name)
{
    QMutexLocker locker(&nameLock);
    serviceName = name;
    qDebug().noquote() << "Service Name: " + name;
}

QString QServiceMonitor::getServiceName()
{
    QMutexLocker locker(&nameLock);
    return serviceName;
}

int QServiceMonitor::eventType(quint32 state)
{
    // The state is a number from 1 to 7 and picks one bit: state 4 gives 2000 + (1 << 3) = 2008.
    // Zero, which stands for a failed read, falls through to 2512.
    if (state >= 1 && state <= 7)
        return 2000 + (1 << (state - 1));
    return 2512;
}

quint32 QServiceMonitor::queryServiceState(const QString &name)
{
    ServiceManager manager;
    if (!manager.isOpen() || !manager.exists(name))
        return 0;
    ServiceManager::Status status;
    if (!manager.query(name, &status)) {
        qCritical().noquote() << "Query Service Status error: " + QString::number(manager.lastError());
        return 0;
    }
    return quint32(status.currentState);
}

void QServiceMonitor::run()
{
    while (!isInterruptionRequested()) {
        const QString name = getServiceName();
        // A name found here is first queried in the next cycle, after the wait; tomcat6.exe wins
        // when both programs exist.
        if (name.isEmpty()) {
            const QString bin = BriskoPaths::root() + QStringLiteral("/tomcat/bin");
            if (tomcatProgramExists(bin, QStringLiteral("tomcat6.exe")))
                setServiceName(QStringLiteral("Tomcat6"));
            else if (tomcatProgramExists(bin, QStringLiteral("tomcat7.exe")))
                setServiceName(QStringLiteral("Tomcat7"));
        } else {
            const quint32 state = queryServiceState(name);
            const int type = eventType(state);
            if (type == 2512)
                qCritical().noquote() << "Query Service Status error: " + QString::number(state);
            // Only the log is limited to changes; the event is posted in every cycle.
            if (state != lastState) {
                lastState = state;
                qDebug().noquote() << "Query Service " + name + " Status: " + QString::number(state);
                qDebug().noquote() << "Post Event: type=" + QString::number(type);
            }
            if (QCoreApplication *app = QCoreApplication::instance())
                QCoreApplication::postEvent(app, new QEvent(QEvent::Type(type)));
        }
        // One second, or less when a stop is asked meanwhile.
        stopRequest.tryAcquire(1, 1000);
    }
}
