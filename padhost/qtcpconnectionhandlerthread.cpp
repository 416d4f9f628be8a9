#include "qtcpconnectionhandlerthread.h"

#include "configini.h"
#include "logkit.h"
#include "pageaddress.h"
#include "qremoteservice.h"
#include "qsocketservice.h"
#include "qtcpconnectionhandler.h"

#include <QDebug>
#include <QDesktopServices>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

#define TCP_LOG(text) \
    qDebug().noquote() << QStringLiteral("[TCP_HANDLER] qtcpconnectionhandlerthread:%1").arg(__LINE__) << (text)

QTcpConnectionHandlerThread::QTcpConnectionHandlerThread(QTcpSocket *s)
    : QObject(s)
    , socket(s)
    , remoteService(new QRemoteService(this))
{
    connect(s, &QTcpSocket::readyRead, this, &QTcpConnectionHandlerThread::readyRead);
}

QTcpConnectionHandlerThread::~QTcpConnectionHandlerThread() = default;

void QTcpConnectionHandlerThread::readyRead()
{
    // A command of this connection still runs (nested loop): the next one waits for it.
    if (!socket || handling)
        return;
    // Blocking on purpose: the movie sends a command in pieces, and each piece must land
    // in the same message.
    const QTcpConnectionHandler::Frame frame = QTcpConnectionHandler::readMessage(socket, FramePauseMs);
    if (frame.refused || !socket)
        return;
    // The length and the code only: payloads may carry addresses with session ids.
    const QByteArray &message = frame.message;
    const int bar = message.indexOf('|');
    TCP_LOG(QStringLiteral("socket read size : %1 code %2")
                .arg(message.size())
                .arg(QTcpConnectionHandler::codeForLog(bar < 0 ? message : message.left(bar))));
    // The socket, and this handler with it, may go while a command waits.
    QPointer<QTcpConnectionHandlerThread> alive(this);
    handling = true;
    processCommand(message);
    if (!alive)
        return;
    handling = false;
    // Bytes that came meanwhile raise no signal of their own.
    if (socket && socket->bytesAvailable() > 0)
        QTimer::singleShot(0, this, &QTcpConnectionHandlerThread::readBuffered);
}

void QTcpConnectionHandlerThread::readBuffered()
{
    if (socket && socket->bytesAvailable() > 0)
        readyRead();
}

void QTcpConnectionHandlerThread::processCommand(QByteArray message)
{
    if (message.startsWith(QTcpConnectionHandler::PolicyRequest)) {
        const QByteArray answer = QSocketService::policyAnswer();
        if (socket && !answer.isEmpty()) {
            socket->write(answer);
            socket->flush();
        }
        TCP_LOG(QStringLiteral("socket write : ") + QString::fromUtf8(answer.left(answer.size() - 1)));
        return;
    }

    const int bar = message.indexOf('|');
    const QByteArray code = (bar < 0 ? message : message.left(bar)).trimmed();
    const QByteArray payload = bar < 0 ? QByteArray() : message.mid(bar + 1);
    bool numeric = false;
    const int number = code.toInt(&numeric);
    if (!numeric || QByteArray::number(number) != code) {
        TCP_LOG(QStringLiteral("Unknown command : ") + QTcpConnectionHandler::codeForLog(code));
        return;
    }
    if (number == 99) {
        openLink(payload);
        return;
    }
    if (number == 98) {
        // Read as the device bridge reads them; this program has no customer display.
        ConfigIni::text(QStringLiteral("customer_display/comport"));
        ConfigIni::number(QStringLiteral("customer_display/baudrate"));
        return;
    }
    if (number >= 0 && number <= 13) {
        if (number == 10 || number == 12 || number == 13)
            ConfigIni::number(QStringLiteral("printer/isPrint"));
        return; // accepted; nothing here acts on it
    }
    TCP_LOG(QStringLiteral("Unknown command : ") + QTcpConnectionHandler::codeForLog(code));
}

void QTcpConnectionHandlerThread::openLink(const QByteArray &payload)
{
    const QString link = QString::fromUtf8(payload);
    const bool relative = !link.startsWith(QLatin1String("http"), Qt::CaseInsensitive);
    const QString url = PageAddress::helpLink(link, relative ? remoteService->getLocalRootUrl() : QString(),
                                              QString());
    const int shown = QTcpConnectionHandler::LoggedLinkChars;
    if (url.isEmpty()) {
        TCP_LOG(QStringLiteral("link refused: ") + LogKit::excerpt(PageAddress::forLog(link), shown));
        return;
    }
    TCP_LOG(QStringLiteral("open link: ") + LogKit::excerpt(PageAddress::forLog(url), shown));
    QDesktopServices::openUrl(QUrl(url));
}
