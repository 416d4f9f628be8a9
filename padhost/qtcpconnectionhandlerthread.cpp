#include "qtcpconnectionhandlerthread.h"

#include "configini.h"
#include "pageaddress.h"
#include "qremoteservice.h"
#include "qsocketservice.h"
#include "qtcpconnectionhandler.h"

#include <QDebug>
#include <QDesktopServices>
#include <QTcpSocket>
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
    if (!socket)
        return;
    // Blocking on purpose: the movie sends a command in pieces, and each piece must land
    // in the same message.
    QByteArray message = socket->readAll();
    while (socket && socket->waitForReadyRead(FramePauseMs))
        message += socket->readAll();
    if (!socket)
        return;
    // The length and the code only: payloads may carry addresses with session ids.
    const int bar = message.indexOf('|');
    TCP_LOG(QStringLiteral("socket read size : %1 code %2")
                .arg(message.size())
                .arg(QString::fromUtf8((bar < 0 ? message : message.left(bar)).left(24))));
    processCommand(message);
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
        TCP_LOG(QStringLiteral("Unknown command : ") + QString::fromUtf8(code.left(24)));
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
    TCP_LOG(QStringLiteral("Unknown command : ") + QString::fromUtf8(code));
}

void QTcpConnectionHandlerThread::openLink(const QByteArray &payload)
{
    const QString link = QString::fromUtf8(payload);
    const bool relative = !link.toLower().startsWith(QLatin1String("http"));
    const QString url = PageAddress::helpLink(link, relative ? remoteService->getLocalRootUrl() : QString(),
                                              QString());
    if (url.isEmpty()) {
        TCP_LOG(QStringLiteral("link refused: ") + PageAddress::forLog(link));
        return;
    }
    TCP_LOG(QStringLiteral("open link: ") + PageAddress::forLog(url));
    QDesktopServices::openUrl(QUrl(url));
}
