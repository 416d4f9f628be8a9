#include "qsingleapplication.h"

#include "filelock.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTextStream>
#include <QThread>

#include <memory>

namespace {
constexpr int ConnectWaitMs = 100;
constexpr int ExchangeWaitMs = 50;
// How long a console that knocked with "uninstall" waits for the running one to end.
constexpr int TakeOverWaitMs = 15000;
constexpr int RetryMs = 20;
constexpr int ClaimWaitMs = 250;

QString knockMessage()
{
    const QStringList arguments = QCoreApplication::arguments();
    return arguments.size() > 1 ? arguments.last() : QString();
}

// Beside the local socket, which lives in the temporary folder.
QString lockPath(const QString &suffix)
{
    return QDir::cleanPath(QDir::tempPath()) + QLatin1Char('/') + QSingleApplication::serverName() + suffix;
}

// Held until the process ends: the kernel lets go of them with the process, however it ends.
std::unique_ptr<FileLock> &ownership()
{
    static std::unique_ptr<FileLock> lock;
    return lock;
}
std::unique_ptr<FileLock> &takeOverClaim()
{
    static std::unique_ptr<FileLock> lock;
    return lock;
}

bool own()
{
    if (!ownership() || !ownership()->isLocked())
        ownership() = std::make_unique<FileLock>(lockPath(QStringLiteral(".lock")), FileLock::Try);
    return ownership()->isLocked();
}

// Sends the message and reads what the owner answers within the knock's usual time (the owner
// raises its window either way); heard tells whether anyone listened.
QString knock(const QString &message, bool *heard = nullptr)
{
    QLocalSocket probe;
    probe.connectToServer(QSingleApplication::serverName(), QIODevice::ReadWrite);
    const bool connected = probe.waitForConnected(ConnectWaitMs);
    if (heard)
        *heard = connected;
    if (!connected)
        return QString();
    QTextStream stream(&probe);
    stream << message;
    stream.flush();
    probe.waitForBytesWritten(ExchangeWaitMs);
    probe.waitForReadyRead(ExchangeWaitMs);
    return stream.readAll();
}
} // namespace

QSingleApplication::QSingleApplication(QObject *parent)
    : QObject(parent)
{
    const QString name = serverName();
    qDebug("Local Server Name: %s", qPrintable(name));

    const QString message = knockMessage();
    const bool takingOver = message.contains(QLatin1String("uninstall"));
    if (takingOver) {
        // One take-over at a time; a console that removes the server keeps its claim for good,
        // so a second uninstaller stops here instead of ending the first one.
        // A starting console looks at the claim for a moment: only a claim that stays is
        // another uninstaller's.
        QElapsedTimer waited;
        waited.start();
        forever {
            takeOverClaim() = std::make_unique<FileLock>(lockPath(QStringLiteral(".takeover.lock")), FileLock::Try);
            if (!takeOverClaim()->isBusy())
                break;
            if (waited.elapsed() >= ClaimWaitMs) {
                takeOverClaim().reset();
                running = true;
                return;
            }
            QThread::msleep(RetryMs);
        }
    }

    if (own()) {
        if (!takingOver) {
            // An uninstaller is waiting for the console it asked to end: it goes first.
            const FileLock claimed(lockPath(QStringLiteral(".takeover.lock")), FileLock::Try);
            if (claimed.isBusy()) {
                ownership().reset();
                running = true;
                return;
            }
        }
    } else if (ownership()->isBusy()) {
        if (!takingOver) {
            knock(message);
            running = true;
            return;
        }
        if (!takeOver(message)) {
            qWarning("the running console did not give way");
            running = true;
            return;
        }
    } else {
        // No lock file to be had: the knock alone decides, as an echo of the message.
        qWarning().noquote() << "single instance lock unavailable:" << lockPath(QStringLiteral(".lock"));
        bool heard = false;
        if (knock(message, &heard) == message && heard) {
            running = true;
            return;
        }
    }
    if (takingOver && QCoreApplication::arguments().indexOf(QStringLiteral("uninstall"), 1) < 0)
        takeOverClaim().reset();
    listen();
}

QSingleApplication::~QSingleApplication()
{
    // The name goes before the lock, so the next owner never loses a fresh socket file.
    delete server;
    server = nullptr;
}

QString QSingleApplication::serverName()
{
    return QStringLiteral("%1.%2").arg(QStringLiteral("briskohq"), QStringLiteral("brisko"));
}

bool QSingleApplication::isRunning() const { return running; }

bool QSingleApplication::isListening() const { return server && server->isListening(); }

bool QSingleApplication::uninstallRequested() const { return uninstallKnocked; }

bool QSingleApplication::takeOver(const QString &message)
{
    // The knock stays open: a console that answers late still counts.
    QLocalSocket probe;
    QByteArray answer;
    bool knocked = false;
    QElapsedTimer waited;
    waited.start();
    forever {
        if (!knocked) {
            // Not listening yet (just started) or any more (ending): knock again shortly.
            probe.connectToServer(serverName(), QIODevice::ReadWrite);
            if (probe.waitForConnected(ConnectWaitMs)) {
                QTextStream stream(&probe);
                stream << message;
                stream.flush();
                probe.waitForBytesWritten(ExchangeWaitMs);
                knocked = true;
            } else {
                probe.abort();
            }
        }
        if (knocked && probe.state() == QLocalSocket::ConnectedState) {
            probe.waitForReadyRead(RetryMs);
            answer += probe.readAll();
            // An echo: the running console does not give way.
            if (!answer.isEmpty() && QString::fromLocal8Bit(answer) == message)
                return false;
        } else {
            QThread::msleep(RetryMs);
        }
        if (own())
            return true;
        if (waited.elapsed() >= TakeOverWaitMs)
            return false;
    }
}

void QSingleApplication::listen()
{
    server = new QLocalServer(this);
    // A knock can end the console: only its own user may knock.
    server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(server, &QLocalServer::newConnection, this, &QSingleApplication::newLocalSocketConnection);
    // Listening with access options renames the socket over an existing file, so a file of
    // the name is looked at first. The owner before this console ended with its lock; if it
    // ended abnormally it left the file, which goes. A live listener there is no console of
    // ours: it keeps its name and this console runs without a socket.
    const QString file = QDir::cleanPath(QDir::tempPath()) + QLatin1Char('/') + serverName();
    if (QFileInfo::exists(file)) {
        QLocalSocket check;
        check.connectToServer(serverName());
        if (check.waitForConnected(ConnectWaitMs)) {
            check.abort();
            return;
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
