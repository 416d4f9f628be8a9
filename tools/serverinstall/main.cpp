// Installs the LAN server from <root>/data/brisko.server.7z into the install root of this
// program's folder, as the console's install button does; for the demo and for people who
// set up a server without the console's window. Starts the web server. Exit code 0 when the
// install succeeded and the web server runs, 1 when a step failed or it does not run, 2 when
// a server is installed already (nothing is changed then).
#include "qinstallservice.h"

#include <QCoreApplication>
#include <QDebug>
#include <QThread>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // The install deletes the previous server with the shop's data: refused as the console's
    // install button refuses it.
    if (QInstallService::isInstalled()) {
        qCritical("You have already installed, and if you want to reinstall, please uninstall and try again!");
        return 2;
    }
    QInstallService service;
    QObject::connect(&service, QOverload<int, QString>::of(&QInstallService::progress),
                     [](int percent, const QString &text) { qInfo().noquote() << percent << text; });
    service.install(QInstallService::ServerInstall);
    if (!service.failedStep().isEmpty())
        return 1;
    // The install leaves the web server to the page's Start, as the console's install does.
    service.startTomcat();
    int state = service.serviceStatus();
    for (int i = 0; i < 600 && state != 4 && state != 1; ++i) {
        QThread::msleep(100);
        state = service.serviceStatus();
    }
    qInfo().noquote() << "web server state:" << state;
    return state == 4 ? 0 : 1;
}
