/*
 * Answers what the movie sends over one local socket. The channel signals a complete message,
 * handleMessage() logs its size and code, and processCommand() either sends the policy answer or
 * splits the message into a numeric code and a payload. Code 99 opens a link in the desktop
 * browser, while the other known codes have no visible effect. The object is a child of its socket
 * and starts no thread of its own.
 */
#include "qtcpconnectionhandlerthread.h"

#include "commandchannel.h"
#include "configini.h"
#include "logkit.h"
#include "pageaddress.h"
#include "qremoteservice.h"
#include "qsocketservice.h"
#include "qtcpconnectionhandler.h"

#include <QDebug>
#include <QDesktopServices>
#include <QTcpSocket>
#include <QUrl>

// A macro rather than a function, so that __LINE__ is the line of the call.
#define TCP_LOG(text) \
    qDebug().noquote() << QStringLiteral("[TCP_HANDLER] qtcpconnectionhandlerthread:%1").arg(__LINE__) << (text)

QTcpConnectionHandlerThread::QTcpConnectionHandlerThread(QTcpSocket *s)
    : QObject(s)
    , socket(s)
    , channel(new CommandChannel(s, FramePauseMs))
    , remoteService(new QRemoteService(this))
{
    connect(channel, &CommandChannel::messageReady, this, &QTcpConnectionHandlerThread::handleMessage);
}

QTcpConnectionHandlerThread::~QTcpConnectionHandlerThread() = default;

void QTcpConnectionHandlerThread::handleMessage()
{
    const QByteArray message = channel->message();
    // The length and the code only: payloads may carry addresses with session ids.
    const int bar = message.indexOf('|');
    TCP_LOG(QStringLiteral("socket read size : %1 code %2")
                .arg(message.size())
                .arg(QTcpConnectionHandler::codeForLog(bar < 0 ? message : message.left(bar))));
    processCommand(message);
}

void QTcpConnectionHandlerThread::processCommand(QByteArray message)
{
    // Tested on the whole message before any split; bytes after the request do not matter.
    if (message.startsWith(QTcpConnectionHandler::PolicyRequest)) {
        const QByteArray answer = QSocketService::policyAnswer();
        if (!answer.isEmpty())
            CommandChannel::send(socket, answer);
        // The last byte of the answer is left out of the log.
        TCP_LOG(QStringLiteral("socket write : ") + QString::fromUtf8(answer.left(answer.size() - 1)));
        return;
    }

    // Only the first bar splits: "99|a|b" gives code "99" and payload "a|b". Spaces are trimmed
    // from the code, not from the payload.
    const int bar = message.indexOf('|');
    const QByteArray code = (bar < 0 ? message : message.left(bar)).trimmed();
    const QByteArray payload = bar < 0 ? QByteArray() : message.mid(bar + 1);
    bool numeric = false;
    const int number = code.toInt(&numeric);
    // The number must print back as the same text, so "007", which toInt() reads as 7, is refused.
    // An empty code is not numeric and ends here too.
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
    // Numbers such as -1 or 14 pass the test above but are logged as unknown below.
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
    // The server's root address is looked up only for a link that does not start with "http", such
    // as "help/a.html". An empty result means the link is refused.
    const QString url = PageAddress::helpLink(link, relative ? remoteService->getLocalRootUrl() : QString(),
                                              QString());
    const int shown = QTcpConnectionHandler::LoggedLinkChars;
    if (url.isEmpty()) {
        TCP_LOG(QStringLiteral("link refused: ") + LogKit::excerpt(PageAddress::forLog(link), shown));
        return;
    }
    // The log gets a shortened form made by forLog(); the browser gets the full address.
    TCP_LOG(QStringLiteral("open link: ") + LogKit::excerpt(PageAddress::forLog(url), shown));
    QDesktopServices::openUrl(QUrl(url));
}
