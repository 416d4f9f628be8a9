#include "qsingleapplication.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTextStream>
#include <QThread>

namespace {
constexpr int ConnectWaitMs = 100;
constexpr int ExchangeWaitMs = 50;
// How long a console that knocked with "uninstall" waits for the running one to end.
constexpr int TakeOverWaitMs = 5000;

QString knockMessage()
{
    const QStringList arguments = QCoreApplication::arguments();
    return arguments.size() > 1 ? arguments.last() : QString();
}
} // namespace

QSingleApplication::QSingleApplication(QObject *parent)
    : QObject(parent)
{
    const QString name = serverName();
    qDebug("Local Server Name: %s", qPrintable(name));

    QLocalSocket probe;
    probe.connectToServer(name, QIODevice::ReadWrite);
    if (probe.waitForConnected(ConnectWaitMs)) {
        const QString message = knockMessage();
        QTextStream stream(&probe);
        stream << message;
        stream.flush();
        probe.waitForBytesWritten(ExchangeWaitMs);
        probe.waitForReadyRead(ExchangeWaitMs);
        const QString answer = stream.readAll();
        running = answer == message;
        takingOver = !running && message.contains(QLatin1String("uninstall"));
        probe.close();
    }
    if (!running)
        listen();
}

QString QSingleApplication::serverName()
{
    return QStringLiteral("%1.%2").arg(QStringLiteral("briskohq"), QStringLiteral("brisko"));
}

bool QSingleApplication::isRunning() const { return running; }

bool QSingleApplication::isListening() const { return server && server->isListening(); }

bool QSingleApplication::uninstallRequested() const { return uninstallKnocked; }

void QSingleApplication::listen()
{
    server = new QLocalServer(this);
    // A knock can end the console: only its own user may knock.
    server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(server, &QLocalServer::newConnection, this, &QSingleApplication::newLocalSocketConnection);
    // Listening with access options renames the socket over an existing file, so a file of
    // the name is looked at first. A console that ended abnormally left it: it goes. A console
    // that still listens (it answered too late) keeps its name, since taking it would cut that
    // console off from every later knock; this one then runs without a guard. One that gives
    // way to this console's "uninstall" releases the name as it ends: it is waited for.
    const QString file = QDir::cleanPath(QDir::tempPath()) + QLatin1Char('/') + serverName();
    if (QFileInfo::exists(file)) {
        QElapsedTimer waited;
        waited.start();
        forever {
            QLocalSocket check;
            check.connectToServer(serverName());
            if (!check.waitForConnected(ConnectWaitMs))
                break;
            check.abort();
            if (!takingOver || waited.elapsed() >= TakeOverWaitMs)
                return;
            QThread::msleep(ConnectWaitMs);
        }
        QLocalServer::removeServer(serverName());
    }
    server->listen(serverName());
}

void QSingleApplication::newLocalSocketConnection()
{
    QLocalSocket *socket = server->nextPendingConnection();
    if (!socket)
        return;
    if (socket->bytesAvailable() == 0)
        socket->waitForReadyRead(ExchangeWaitMs);
    QTextStream stream(socket);
    const QString text = stream.readAll();
    qDebug("Local Server read: %s", qPrintable(text));
    const bool uninstall = text.contains(QLatin1String("uninstall"));
    if (!uninstall) {
        stream << text;
        stream.flush();
    }
    socket->flush();
    socket->waitForBytesWritten(ExchangeWaitMs);
    delete socket;
    emit activeWindow();
    if (uninstall) {
        uninstallKnocked = true;
        QCoreApplication::quit();
    }
}
