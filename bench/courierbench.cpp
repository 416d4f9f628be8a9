// courierbench: 1000 sequential form POSTs to a loopback lanserver through QRemoteService and
// through a bare QNetworkAccessManager (Qt's own) with a QEventLoop, their ratio, and the CPU
// time used while one request waits for a server that never answers. Loopback traffic only.
#include "childprocess.h"
#include "freeport.h"
#include "perusersettings.h"
#include "qremoteservice.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QScriptEngine>
#include <QSettings>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>

#include <csignal>
#include <ctime>

namespace {

void quiet(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (type == QtFatalMsg)
        QTextStream(stderr) << message << '\n';
}

double cpuMs()
{
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    const int count = 1000;

    // Keep the user's own settings store out of it.
    QTemporaryDir store;
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, store.path());

    qInstallMessageHandler(quiet);
    const quint16 port = FreePort::tcp();
    qint64 pid = 0;
    const QString lanserver = QCoreApplication::applicationDirPath() + QStringLiteral("/lanserver");
    if (!ChildProcess::startDetached(lanserver,
                                     {QStringLiteral("--web-port"), QString::number(port),
                                      QStringLiteral("--discovery-port"), QString::number(FreePort::udp()),
                                      QStringLiteral("--log"), store.path() + QStringLiteral("/lanserver.log")},
                                     QString(), &pid)) {
        out << "courierbench: cannot start " << lanserver << '\n';
        return 1;
    }
    for (int i = 0; i < 100; ++i) {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, port);
        if (socket.waitForConnected(100))
            break;
        QThread::msleep(50);
    }

    *QRemoteService::hosts = QStringList(QStringLiteral("127.0.0.1:%1").arg(port));
    PerUserSettings::setValue(QStringLiteral("briskohq/cluster"), QStringLiteral("http://127.0.0.1:%1/cluster/").arg(port));

    // A logged-in session, so that every POST is a successful password change.
    QRemoteService service;
    QScriptEngine engine;
    QScriptValue user = engine.newObject();
    QScriptValue shop = engine.newObject();
    if (!service.login(QStringLiteral("S0001"), QStringLiteral("admin"), QStringLiteral("admin"), &user, &shop)) {
        out << "courierbench: login to lanserver failed\n";
        ::kill(pid_t(pid), SIGTERM);
        return 1;
    }

    QElapsedTimer clock;
    clock.start();
    int failures = 0;
    for (int i = 0; i < count; ++i) {
        if (!service.change_password(QStringLiteral("admin"), QStringLiteral("admin")))
            ++failures;
    }
    const double viaService = clock.nsecsElapsed() / 1e6;

    const QUrl url(service.getServerUrl() + QStringLiteral("admin/edit-password.action"));
    // The same POSTs through a bare manager and a loop: Qt's own, with the session's cookie,
    // and the process's own (Qt's manager whose plain http requests are read on its thread).
    QNetworkAccessManager qtManager;
    qtManager.cookieJar()->setCookiesFromUrl(QRemoteService::netwokAccessManager->cookieJar()->cookiesForUrl(url), url);
    const auto bareRun = [&](QNetworkAccessManager *manager) {
        QElapsedTimer bareClock;
        bareClock.start();
        for (int i = 0; i < count; ++i) {
            QNetworkRequest request(url);
            request.setRawHeader("Content-Type", "application/x-www-form-urlencoded");
            QNetworkReply *reply = manager->post(request, QByteArray("oldPassword=admin&newPassword=admin"));
            QEventLoop loop;
            QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
            if (reply->isRunning())
                loop.exec(QEventLoop::ExcludeUserInputEvents);
            if (!reply->readAll().contains("true"))
                ++failures;
            reply->deleteLater();
        }
        return bareClock.nsecsElapsed() / 1e6;
    };
    const double bare = bareRun(&qtManager);
    const double bareOwn = bareRun(QRemoteService::netwokAccessManager);
    ::kill(pid_t(pid), SIGTERM);

    // A server that takes the request and never answers.
    QTcpServer silent;
    silent.listen(QHostAddress::LocalHost, 0);
    *QRemoteService::hosts = QStringList(QStringLiteral("127.0.0.1:%1").arg(silent.serverPort()));
    QRemoteService waiting;
    const double cpuBefore = cpuMs();
    clock.restart();
    waiting.user_count();
    const double waited = clock.nsecsElapsed() / 1e6;
    const double cpu = cpuMs() - cpuBefore;

    out.setRealNumberNotation(QTextStream::FixedNotation);
    out.setRealNumberPrecision(1);
    out << "form POSTs to a loopback lanserver: " << count << " sequential, " << failures << " failed\n";
    out << "  through QRemoteService:            " << viaService << " ms (" << viaService / count << " ms each)\n";
    out << "  bare QNetworkAccessManager + loop: " << bare << " ms (" << bare / count << " ms each)\n";
    out << "  bare, the process's own manager:   " << bareOwn << " ms (" << bareOwn / count << " ms each)\n";
    out.setRealNumberPrecision(2);
    out << "  ratio: " << viaService / bare << " (goal <= 1.2)\n";
    out.setRealNumberPrecision(1);
    out << "unanswered request: waited " << waited << " ms, CPU " << cpu << " ms = "
        << (100.0 * cpu / waited) << "% of the wait (goal < 2%)\n";
    return 0;
}
