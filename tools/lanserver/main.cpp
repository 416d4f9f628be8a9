// lanserver: a stand-in for the restaurant's LAN server and the maker's routing and cloud
// services, for tests and the demo. Answers UDP discovery and the HTTP interface the desktop
// programs call; keeps its shop in memory. Stops cleanly on SIGTERM and SIGINT; SIGUSR1 forgets every
// session, as a restart of the server does.
// Started as the web-server service of an installed server (<root>/tomcat/bin/tomcat7
// //RS//<name>) it listens on all addresses, logs into <root>/tomcat/logs, keeps its shop in
// the database tabo4 and writes the ready file that the service manager names.
#include "discoveryresponder.h"
#include "lanserver.h"
#include "shopdata.h"
#include "shopdatabase.h"

#include "registryvalues.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QMutex>
#include <QSaveFile>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Carries signals into the event loop: onSignal() writes to the second end, and the notifier in
// main() reads from the first.
int signalPipe[2] = {-1, -1};

// A signal handler may call only async-signal-safe functions. write() is one of them; logging and
// Qt calls are not, so the real work is left to the event loop.
void onSignal(int number)
{
    // The byte is the signal number itself, by which the reader tells SIGUSR1 from the stop
    // signals.
    const char byte = char(number);
    (void)::write(signalPipe[1], &byte, 1);
}

// While this is null, log lines go to stderr.
QFile *logFile = nullptr;
QMutex logMutex; // HTTP workers log from their own threads

void logLine(QtMsgType, const QMessageLogContext &, const QString &message)
{
    // Taken before the time is read, so that the lines stand in the log in the order of their time
    // stamps and do not run into each other.
    QMutexLocker locker(&logMutex);
    const QByteArray line = QDateTime::currentDateTime().toString(Qt::ISODateWithMs).toUtf8() + ' '
                            + message.toUtf8() + '\n';
    if (logFile) {
        logFile->write(line);
        // Flushed line by line, so the log is up to date for anyone reading it and loses nothing
        // that was written if the process is killed.
        logFile->flush();
    } else {
        std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
    }
}

// The service's database may still be starting: waits a bounded time for it.
bool waitForDatabase(ShopDatabase *database)
{
    // In milliseconds, so one minute; with a pause of 500 between attempts that makes at most
    // about 120 of them.
    QDeadlineTimer deadline(60000);
    QString reported;
    while (!database->isReady()) {
        // Logs an error only when its text changes. A database that refuses in the same way for
        // the whole wait gives one line, not one per attempt.
        if (database->lastError() != reported) {
            reported = database->lastError();
            qWarning().noquote() << "lanserver: database not ready:" << reported;
        }
        // Tested after an attempt, so the database is asked at least once.
        if (deadline.hasExpired())
            return false;
        QThread::msleep(500);
    }
    return true;
}

// What the installer wrote for this service, as Procrun would take it.
void logServiceParameters(const QString &serviceName)
{
    const RegistryValues values;
    const QString parameters = serviceName + QStringLiteral("/Parameters");
    int found = 0;
    for (const char *part : {"Java", "Log", "Start", "Stop"}) {
        const QString group = parameters + QLatin1Char('/') + QLatin1String(part);
        for (const QString &key : values.childKeys(group)) {
            const QVariant value = values.value(group + QLatin1Char('/') + key);
            // A value with several entries is joined with spaces to fit on one log line.
            const QString text = value.type() == QVariant::StringList ? value.toStringList().join(QLatin1Char(' '))
                                                                      : value.toString();
            qInfo().noquote() << "lanserver: parameter" << QLatin1String(part) + QLatin1Char('/') + key << '=' << text;
            ++found;
        }
    }
    if (found == 0)
        qInfo().noquote() << "lanserver: no parameters for" << serviceName << "in" << RegistryValues::filePath();
}

bool writeReadyFile(const QString &path)
{
    // QSaveFile writes to a temporary file and puts it in place on commit(). A process waiting for
    // the ready file therefore never finds it half written.
    QSaveFile file(path);
    // The steps stop at the first failure. Without commit() the target file is left untouched.
    return file.open(QIODevice::WriteOnly)
           && file.write(QByteArray::number(QCoreApplication::applicationPid()) + '\n') > 0 && file.commit();
}

} // namespace

// The order of the steps matters: the log comes first so that later errors reach it, then shop and
// database, the signal pipe, the HTTP server, discovery and last the ready file. Exit code 2
// stands for an unusable log file or port, 1 for a later failure to start.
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
    const QCommandLineOption databasePortOption(QStringLiteral("database-port"),
                                                QStringLiteral("PostgreSQL port of the service's database (default 5432)."),
                                                QStringLiteral("port"), QStringLiteral("5432"));
    const QCommandLineOption updatePackageOption(QStringLiteral("update-package"),
                                                 QStringLiteral("Offer this 7z package as the update service."),
                                                 QStringLiteral("7z"));
    const QCommandLineOption updateVersionOption(QStringLiteral("update-version"),
                                                 QStringLiteral("Version of the offered update package."),
                                                 QStringLiteral("text"));
    const QCommandLineOption stopDelayOption(QStringLiteral("stop-delay"),
                                             QStringLiteral("Keep running this long after a stop signal, as a slow web server does."),
                                             QStringLiteral("ms"), QStringLiteral("0"));
    parser.addOptions({addressOption, webPortOption, discoveryPortOption, shopOption, logOption, databasePortOption,
                       updatePackageOption, updateVersionOption, stopDelayOption});
    parser.addPositionalArgument(QStringLiteral("//RS//<name>"),
                                 QStringLiteral("Run as the web-server service <name> of the server two folders up."));
    parser.process(app);

    QString serviceName;
    for (const QString &argument : parser.positionalArguments()) {
        // Cuts off the six characters of the marker, so //RS//shop gives shop. With nothing behind
        // the marker the name stays empty and the program runs as an ordinary command.
        if (argument.startsWith(QLatin1String("//RS//")))
            serviceName = argument.mid(6);
    }
    const bool service = !serviceName.isEmpty();
    // <root>/tomcat/bin/tomcat7
    const QString root = QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../.."));
    QString logPath = parser.value(logOption);
    // An explicit log option wins over the service's default path.
    if (service && logPath.isEmpty()) {
        // Opening a file does not create its folder, so that is done first.
        QDir().mkpath(root + QStringLiteral("/tomcat/logs"));
        logPath = root + QStringLiteral("/tomcat/logs/lanserver.log");
    }

    if (!logPath.isEmpty()) {
        logFile = new QFile(logPath);
        if (!logFile->open(QIODevice::WriteOnly | QIODevice::Append)) {
            // Written directly, because the message handler is not installed yet.
            std::fprintf(stderr, "lanserver: cannot open the log file\n");
            return 2;
        }
    }
    // Installed after the file is open, since logLine() writes to logFile as soon as it is set.
    qInstallMessageHandler(logLine);

    // A number above 65535 must not wrap into another port.
    const auto portValue = [&parser](const QCommandLineOption &option) -> quint16 {
        bool ok = false;
        const uint value = parser.value(option).toUInt(&ok);
        // Zero stands for every unusable value: not a number, negative, too large, or 0 itself.
        // Without the limit 72606 would turn into 7070, as 72606 - 65536 = 7070.
        return ok && value <= 65535 ? quint16(value) : 0;
    };
    const quint16 webPort = portValue(webPortOption);
    const quint16 discoveryPort = portValue(discoveryPortOption);
    const quint16 databasePort = portValue(databasePortOption);
    if (webPort == 0 || discoveryPort == 0 || databasePort == 0) {
        qCritical("lanserver: ports must be numbers from 1 to 65535");
        return 2;
    }
    // A service listens on all IPv4 addresses unless an address was given on the command line;
    // otherwise the option's own default applies.
    const QString address = service && !parser.isSet(addressOption) ? QStringLiteral("0.0.0.0")
                                                                     : parser.value(addressOption);

    // Declared before the server, which keeps a pointer to it, and therefore destroyed after it.
    ShopData data;
    data.load(parser.value(shopOption));
    ShopDatabase database(databasePort);
    if (service) {
        qInfo().noquote() << "lanserver: service" << serviceName << "of" << root;
        logServiceParameters(serviceName);
        // The wait comes first: attach() is tried only once the database has reported itself
        // ready.
        if (!waitForDatabase(&database) || !data.attach(&database)) {
            qCritical().noquote() << "lanserver: cannot use the database tabo4:" << database.lastError();
            return 1;
        }
    }

    // Without O_NONBLOCK the read loop below would hang on the empty pipe, and a full pipe could
    // block the signal handler. O_CLOEXEC keeps child processes from inheriting the ends.
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return 1;
    LanServer server(&data);
    QSocketNotifier notifier(signalPipe[0], QSocketNotifier::Read);
    // Text that is not a number becomes 0, and a negative delay is raised to 0.
    const int stopDelayMs = qMax(0, parser.value(stopDelayOption).toInt());
    QObject::connect(&notifier, &QSocketNotifier::activated, &app, [&server, stopDelayMs] {
        char number = 0;
        // Several signals may have arrived before the loop wakes up once, so the pipe is read
        // until it is empty.
        while (::read(signalPipe[0], &number, 1) == 1) {
            if (number == SIGUSR1) {
                // As a restart of the server does: every client must log in again.
                server.dropSessions();
                qInfo("lanserver: every session dropped");
            } else {
                if (stopDelayMs > 0)
                    qInfo("lanserver: stopping in %d ms", stopDelayMs);
                else
                    qInfo("lanserver: stopping");
                // The timer leaves the event loop running, so HTTP requests and discovery probes
                // are still answered during the delay.
                QTimer::singleShot(stopDelayMs, &QCoreApplication::quit);
            }
        }
    });
    // Installed only now that the pipe exists, because onSignal() writes to it. A signal that
    // arrives before exec() waits in the pipe and is handled when the loop starts.
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGUSR1, &action, nullptr);

    // Has to precede start(), as it adds routes to the server.
    if (parser.isSet(updatePackageOption))
        server.setUpdatePackage(parser.value(updatePackageOption), parser.value(updateVersionOption));
    if (!server.start(address, webPort)) {
        qCritical().noquote() << "lanserver: cannot listen on" << address + QLatin1Char(':') + QString::number(webPort);
        return 1;
    }
    DiscoveryResponder responder(webPort);
    const QHostAddress udpAddress = address == QLatin1String("0.0.0.0") ? QHostAddress(QHostAddress::AnyIPv4)
                                                                        : QHostAddress(address);
    if (!responder.listen(udpAddress, discoveryPort)) {
        qCritical().noquote() << "lanserver: cannot answer discovery on port" << discoveryPort << responder.errorString();
        // HTTP is already being served at this point, so its thread is ended before leaving.
        server.stop();
        return 1;
    }
    qInfo().noquote() << "lanserver: shop" << data.shop().code << "on" << address << "web port" << webPort
                      << "discovery port" << discoveryPort;
    // Written last, when both ports are bound, so whoever waits for the file can connect at once.
    // Without the variable no file is written.
    const QString readyFile = qEnvironmentVariable("BRISKO_READY_FILE");
    if (!readyFile.isEmpty() && !writeReadyFile(readyFile)) {
        qCritical().noquote() << "lanserver: cannot write the ready file" << readyFile;
        server.stop();
        return 1;
    }

    const int result = app.exec();
    // The listening thread is joined before the ready file is removed, so the file does not
    // disappear while requests are still being answered.
    server.stop();
    if (!readyFile.isEmpty())
        QFile::remove(readyFile);
    qInfo("lanserver: stopped");
    return result;
}
