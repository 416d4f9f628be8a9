/*
 * Turns framed messages of one connection into actions. CommandChannel signals a complete message,
 * readyRead logs its code and processCommand splits it at the first bar, then emits a signal for
 * the host window or calls one of the slots here. Independently of that, a timer started in
 * setSocket polls the mailbox and sends the rows for this connection down the same socket. Socket,
 * channel and timer can vanish before the handler does, so they are held in QPointers and tested
 * before use.
 */
#include "qtcpconnectionhandler.h"

#include "configini.h"
#include "logkit.h"
#include "mailbox.h"
#include "pageaddress.h"
#include "qremoteservice.h"
#include "qsocketservice.h"

#include <QDesktopServices>
#include <QTcpSocket>
#include <QTimer>

const char QTcpConnectionHandler::PolicyRequest[] = "<policy-file-request/>";

namespace {

// Commands being handled on the GUI thread's stack (nested event loops can stack them).
int g_dispatchDepth = 0;

} // namespace

QTcpConnectionHandler::QTcpConnectionHandler(QObject *parent)
    : QObject(parent)
    , remoteService(new QRemoteService(this))
    , m_connectionId(Mailbox::newConnectionId())
{
}

QTcpConnectionHandler::~QTcpConnectionHandler() = default;

// The tables are requested before the timer starts, so the first poll comes after that attempt. A
// null socket is only stored: no channel or timer is made.
void QTcpConnectionHandler::setSocket(QTcpSocket *s)
{
    socket = s;
    if (!s)
        return;
    initMessageTables();
    channel = new CommandChannel(s, FramePauseMs);
    connect(channel, &CommandChannel::messageReady, this, &QTcpConnectionHandler::readyRead);

    // A child of the socket, so it is destroyed with it and pushTimer turns null.
    auto *timer = new QTimer(s);
    timer->setInterval(PushIntervalMs);
    connect(timer, &QTimer::timeout, this, &QTcpConnectionHandler::readSendMessage);
    // A connection that has gone never polls again.
    connect(s, &QTcpSocket::disconnected, timer, &QTimer::stop);
    pushTimer = timer;
    timer->start();
}

bool QTcpConnectionHandler::printingOn()
{
    return ConfigIni::number(QStringLiteral("printer/isPrint")) == 1;
}

QString QTcpConnectionHandler::codeForLog(const QByteArray &codeField)
{
    return LogKit::excerpt(QString::fromUtf8(codeField), LoggedCodeChars);
}

QString QTcpConnectionHandler::textForLog(const QString &text)
{
    return LogKit::excerpt(text, LoggedTextChars);
}

void QTcpConnectionHandler::readyRead()
{
    QPointer<QTcpSocket> s = socket;
    if (!s || !channel)
        return;
    const QByteArray message = channel->message();
    // Only the code: payloads may carry addresses with session ids.
    const int bar = message.indexOf('|');
    qInfo("socket read size : %d code %s", int(message.size()),
          qPrintable(codeForLog(bar < 0 ? message : message.left(bar))));
    // A counter rather than a flag: when a command runs a nested event loop and a second one is
    // handled inside it, the depth goes 1, 2, 1, and isDispatching stays true until the outer
    // command returns.
    ++g_dispatchDepth;
    processCommand(s, message);
    --g_dispatchDepth;
}

bool QTcpConnectionHandler::isDispatching()
{
    return g_dispatchDepth > 0;
}

void QTcpConnectionHandler::processCommand(QTcpSocket *s, QByteArray message)
{
    // Tested first because this request has no bar or number and would otherwise end as an unknown
    // command. A prefix test also accepts bytes after it, such as a closing NUL.
    if (message.startsWith(PolicyRequest)) {
        sendpolicyResponse(s);
        return;
    }
    const QByteArray whole = message;
    // Only the first bar separates: "9|a|b" gives code 9 and payload "a|b". Without a bar the
    // whole message is the code and the payload is empty. The signals carry codeField untrimmed,
    // while the match uses the trimmed code.
    const int bar = message.indexOf('|');
    const QByteArray codeField = bar < 0 ? message : message.left(bar);
    const QByteArray payload = bar < 0 ? QByteArray() : message.mid(bar + 1);
    const QByteArray code = codeField.trimmed();

    bool numeric = false;
    const int number = code.toInt(&numeric);
    // toInt also accepts forms such as "08" or "+8". Written back, the number is "8", which
    // differs, so these count as unknown; only the plain spelling matches a case.
    if (!numeric || QByteArray::number(number) != code)
        numeric = false;

    switch (numeric ? number : -1) {
    case 0: emit changeIme(); return;
    case 1: emit executeProgram(); return;
    case 2: emit killProgram(); return;
    case 3: emit readIntegratedCircuitCard(s); return;
    case 4: emit writeIntegratedCircuitCard(s, payload); return;
    case 5: emit closeWindow(); return;
    case 6: emit minimizedWindow(); return;
    case 7: emit refresh(); return;
    case 8: emit saveConfig(codeField, payload); return;
    case 9: emit printData(s, codeField, payload); return;
    // With printing switched off, codes 10, 12 and 13 leave the switch and are logged like unknown
    // commands. The setting is read for each command, and code 9 does not depend on it here.
    case 10:
        if (printingOn()) {
            emit kitchenPrint(codeField, payload);
            return;
        }
        break;
    case 11: emit playSound(); return;
    case 12:
        if (printingOn()) {
            emit barcodePrint(codeField, payload);
            return;
        }
        break;
    case 13:
        if (printingOn()) {
            emit cardPrint(codeField, payload);
            return;
        }
        break;
    case 20: emit settingsPrinter(); return;
    case 21: emit openCashDrawer(); return;
    case 99: openVedioHelp(payload); return;
    case 98: sendCustomerDisplay(payload); return;
    case 90: sendToPayLink(whole); return;
    case 91: show(s, whole); return;
    default: break;
    }
    qInfo("Unknown command : %s", qPrintable(codeForLog(codeField)));
}

void QTcpConnectionHandler::sendpolicyResponse(QTcpSocket *s)
{
    if (!s)
        return;
    const QByteArray answer = QSocketService::policyAnswer();
    if (answer.isEmpty()) {
        qWarning("policy file missing: no answer sent");
        return;
    }
    CommandChannel::send(s, answer);
}

void QTcpConnectionHandler::openVedioHelp(QByteArray payload)
{
    const QString link = QString::fromUtf8(payload);
    const QString session = remoteService->getSessionId();
    // The server root (which may take a search) is needed for relative links and for
    // deciding whether an action link belongs to our server.
    const bool needRoot = !link.startsWith(QLatin1String("http"), Qt::CaseInsensitive)
                          || (link.indexOf(QLatin1String("action")) > 0 && !session.isEmpty());
    // The root is passed empty when it is not needed, which spares the lookup for a full http link
    // without "action" in it, or when there is no session. An empty result means the link was
    // refused and nothing is opened.
    const QString url = PageAddress::helpLink(link, needRoot ? remoteService->getLocalRootUrl() : QString(),
                                              session);
    if (url.isEmpty()) {
        qWarning("help link refused: %s", qPrintable(LogKit::excerpt(PageAddress::forLog(link), LoggedLinkChars)));
        return;
    }
    qInfo("open help link: %s", qPrintable(LogKit::excerpt(PageAddress::forLog(url), LoggedLinkChars)));
    QDesktopServices::openUrl(QUrl(url));
}

// Adds the configured port and baud rate, then emits the three-argument signal of the same name.
// With no port, or a baud rate of zero or less, the text is dropped silently.
void QTcpConnectionHandler::sendCustomerDisplay(QByteArray payload)
{
    const QString port = ConfigIni::text(QStringLiteral("customer_display/comport"));
    const int baud = ConfigIni::number(QStringLiteral("customer_display/baudrate"));
    if (port.isEmpty() || baud <= 0)
        return;
    emit sendCustomerDisplay(payload, port, baud);
}

void QTcpConnectionHandler::initMessageTables()
{
    Mailbox mailbox;
    // A busy file is no fault of the mailbox: its tables follow with the first write.
    mailbox.createTables();
    reportMailbox(mailbox, mailbox.tablesOutcome());
}

void QTcpConnectionHandler::reportMailbox(const Mailbox &mailbox, Mailbox::Outcome outcome)
{
    // Once per connection, and again when it changes: the push repeats five times a second.
    // A file that another program holds a moment is not reported here.
    if (outcome == Mailbox::Busy)
        return;
    // A good outcome is stored as an empty text, which is also the starting value, so a mailbox
    // that works from the start logs nothing. The outcomes fail, fail with the same text, then
    // done give one warning and one info line.
    const QString problem = outcome == Mailbox::Done ? QString() : mailbox.errorString();
    if (problem == mailboxProblem)
        return;
    if (problem.isEmpty())
        qInfo("connection %llu: mailbox readable again", connectionId());
    else
        qWarning("connection %llu: mailbox not readable: %s", connectionId(), qPrintable(problem));
    mailboxProblem = problem;
}

// Queues the whole message, code included, under this connection's id and sends no reply. The id
// object is passed rather than its number, which may still be 0.
void QTcpConnectionHandler::sendToPayLink(QByteArray message)
{
    // Written in its turn, without waiting: the page's next bytes are framed as they come.
    Mailbox::queueRequest(m_connectionId, QString::fromUtf8(message.trimmed()));
}

// Queues the whole message under the fixed id "-1" and replies "0" once it is written, "1" if that
// failed.
void QTcpConnectionHandler::show(QTcpSocket *s, QByteArray message)
{
    // Answered once the row is written; the connection's next message waits for the answer.
    CommandChannel *channel = CommandChannel::of(s);
    // Only a channel this call has put on hold may be released later. If there is none, or hold
    // refuses, the reply is still sent but nothing is released.
    if (channel && !channel->hold())
        channel = nullptr;
    // The callback runs later, when socket and channel may be gone, so it captures guarded
    // pointers instead of raw ones.
    const QPointer<QTcpSocket> to(s);
    const QPointer<CommandChannel> held(channel);
    Mailbox::queueRequest(QStringLiteral("-1"), QString::fromUtf8(message.trimmed()),
                          channel ? static_cast<QObject *>(channel) : this, [to, held](bool written) {
                              CommandChannel::send(to, written ? "0\n" : "1\n");
                              if (held)
                                  held->finishHeld();
                          });
}

void QTcpConnectionHandler::readSendMessage()
{
    // Stopped during delivery so that a poll cannot start inside another one; the 200 ms then
    // count from the end of a delivery. Returning below without a restart ends the polling of a
    // connection that is no longer open.
    if (pushTimer)
        pushTimer->stop();
    if (!socket || socket->state() != QAbstractSocket::ConnectedState)
        return;

    Mailbox mailbox;
    const Mailbox::Outcome outcome = mailbox.deliver(connectionId(), [this](QString text) {
        // The line feed marks the end of a message for the receiver, so it is added where the row
        // lacks one and never doubled.
        if (!text.endsWith(QLatin1Char('\n')))
            text.append(QLatin1Char('\n'));
        return CommandChannel::send(socket, text.toUtf8());
    });
    reportMailbox(mailbox, outcome);
    // Checked again, since the connection may have ended while rows were being sent.
    if (pushTimer && socket && socket->state() == QAbstractSocket::ConnectedState)
        pushTimer->start();
}
