/*
 * Blocks a launcher until the service reports an address, then lets it stop when more than one
 * server was found. Callers here ask address() first and refuseSeveral() second, on the same
 * service.
 */
#include "serverwait.h"

#include "launchersplash.h"
#include "qmessagedialog.h"
#include "qremoteservice.h"

#include <QDebug>
#include <QEventLoop>
#include <QTimer>

QString ServerWait::address(QRemoteService &service)
{
    QString address;
    while ((address = service.ip()).isEmpty()) {
        // A search can end at once (nothing to probe from): wait before the next one.
        QEventLoop pause;
        // The local loop keeps the splash and other events served during the pause; there is no
        // limit on the number of tries.
        QTimer::singleShot(RetryPauseMs, &pause, &QEventLoop::quit);
        pause.exec();
    }
    qDebug().noquote() << "Server address: " << address;
    return address;
}

bool ServerWait::refuseSeveral(QRemoteService &service, LauncherSplash &splash)
{
    if (!service.isMultiServer())
        return false;
    // Closed first so the picture does not stay up behind the waiting box.
    splash.close();
    QMessageDialog::information(nullptr, QObject::tr("Message"),
                                QObject::tr("LAN detects multiple service side, turn off or remove "
                                            "unnecessary services side, then try to open the application."),
                                QString(), QString(), false);
    return true;
}
