// Runs one server search with the command line it was given and prints the outcome as
// "RESULT|<list>|<addressGiven>|<ip>" on standard output. With ROUTE_BASE in the environment
// it also runs a route lookup for the shop code S1 there and prints "ROUTE|<root>".
#include "qremoteservice.h"

#include <QCoreApplication>
#include <QTextStream>

static void quiet(QtMsgType, const QMessageLogContext &, const QString &) {}

int main(int argc, char **argv)
{
    qInstallMessageHandler(quiet);
    QCoreApplication app(argc, argv);
    QRemoteService service;
    const QStringList list = service.searchServer();
    const bool given = service.addressGiven;
    const QString chosen = service.ip();
    QTextStream(stdout) << "RESULT|" << list.join(QLatin1Char(',')) << '|' << (given ? 1 : 0) << '|'
                        << chosen << '\n';
    const QString routeBase = qEnvironmentVariable("ROUTE_BASE");
    if (!routeBase.isEmpty())
        QTextStream(stdout) << "ROUTE|" << service.getServerUrl(QStringLiteral("S1"), routeBase) << '\n';
    return 0;
}
