// lanserver: a stand-in for the restaurant's LAN server and the maker's routing and cloud
// services, for tests and the demo. Answers UDP discovery and the HTTP interface the desktop
// programs call; keeps its shop in memory. Stops cleanly on SIGTERM and SIGINT.
#include "discoveryresponder.h"
#include "lanserver.h"
#include "shopdata.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QMutex>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {

int signalPipe[2] = {-1, -1};

void onSignal(int)
{
    const char byte = 1;
    (void)::write(signalPipe[1], &byte, 1);
}

QFile *logFile = nullptr;
QMutex logMutex; // HTTP workers log from their own threads

void logLine(QtMsgType, const QMessageLogContext &, const QString &message)
{
    QMutexLocker locker(&logMutex);
    const QByteArray line = QDateTime::currentDateTime().toString(Qt::ISODateWithMs).toUtf8() + ' '
                            + message.toUtf8() + '\n';
    if (logFile) {
        logFile->write(line);
        logFile->flush();
    } else {
        std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
    }
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("lanserver"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Stand-in LAN server for tests and the demo."));
    parser.addHelpOption();
    const QCommandLineOption addressOption(QStringLiteral("address"), QStringLiteral("Address to listen on (default 127.0.0.1)."),
                                           QStringLiteral("address"), QStringLiteral("127.0.0.1"));
    const QCommandLineOption webPortOption(QStringLiteral("web-port"), QStringLiteral("HTTP port (default 7070)."),
                                           QStringLiteral("port"), QStringLiteral("7070"));
    const QCommandLineOption discoveryPortOption(QStringLiteral("discovery-port"), QStringLiteral("UDP discovery port (default 15810)."),
                                                 QStringLiteral("port"), QStringLiteral("15810"));
    const QCommandLineOption shopOption(QStringLiteral("shop"), QStringLiteral("Shop settings file (ini)."), QStringLiteral("file"));
    const QCommandLineOption logOption(QStringLiteral("log"), QStringLiteral("Append the log to this file."), QStringLiteral("file"));
    parser.addOptions({addressOption, webPortOption, discoveryPortOption, shopOption, logOption});
    parser.process(app);

    if (parser.isSet(logOption)) {
        logFile = new QFile(parser.value(logOption));
        if (!logFile->open(QIODevice::WriteOnly | QIODevice::Append)) {
            std::fprintf(stderr, "lanserver: cannot open the log file\n");
            return 2;
        }
    }
    qInstallMessageHandler(logLine);

    // A number above 65535 must not wrap into another port.
    const auto portValue = [&parser](const QCommandLineOption &option) -> quint16 {
        bool ok = false;
        const uint value = parser.value(option).toUInt(&ok);
        return ok && value <= 65535 ? quint16(value) : 0;
    };
    const quint16 webPort = portValue(webPortOption);
    const quint16 discoveryPort = portValue(discoveryPortOption);
    if (webPort == 0 || discoveryPort == 0) {
        qCritical("lanserver: ports must be numbers from 1 to 65535");
        return 2;
    }
    const QString address = parser.value(addressOption);

    ShopData data;
    data.load(parser.value(shopOption));

    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return 1;
    QSocketNotifier notifier(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, &app, [] {
        qInfo("lanserver: stopping");
        QCoreApplication::quit();
    });
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);

    LanServer server(&data);
    if (!server.start(address, webPort)) {
        qCritical().noquote() << "lanserver: cannot listen on" << address + QLatin1Char(':') + QString::number(webPort);
        return 1;
    }
    DiscoveryResponder responder(webPort);
    const QHostAddress udpAddress = address == QLatin1String("0.0.0.0") ? QHostAddress(QHostAddress::AnyIPv4)
                                                                        : QHostAddress(address);
    if (!responder.listen(udpAddress, discoveryPort)) {
        qCritical().noquote() << "lanserver: cannot answer discovery on port" << discoveryPort << responder.errorString();
        server.stop();
        return 1;
    }
    qInfo().noquote() << "lanserver: shop" << data.shop().code << "on" << address << "web port" << webPort
                      << "discovery port" << discoveryPort;

    const int result = app.exec();
    server.stop();
    qInfo("lanserver: stopped");
    return result;
}
