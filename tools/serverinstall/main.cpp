// Installs the LAN server from <root>/data/brisko.server.7z into the install root of this
// program's folder, as the console's install button does; for the demo and for people who
// set up a server without the console's window. Starts the web server; exit code 0 when it runs.
#include "qinstallservice.h"

#include <QCoreApplication>
#include <QDebug>
#include <QThread>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QInstallService service;
    QObject::connect(&service, QOverload<int, QString>::of(&QInstallService::progress),
                     [](int percent, const QString &text) { qInfo().noquote() << percent << text; });
    service.install(QInstallService::ServerInstall);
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
