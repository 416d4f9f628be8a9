#pragma once

#include "commandchannel.h"
#include "mailbox.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTcpSocket>

class QRemoteService;
class QTimer;

// One per command connection: handles the messages its channel frames, answers the
// socket-policy request, and dispatches commands to the host window (signals) or carries
// them out itself (cash mailbox, help links, customer display settings). It also pushes
// the mailbox rows meant for its connection.
class QTcpConnectionHandler : public QObject
{
    Q_OBJECT
public:
    explicit QTcpConnectionHandler(QObject *parent = nullptr);
    ~QTcpConnectionHandler() override;

    // Takes the accepted socket (owned by its server): creates the mailbox tables when
    // missing, starts framing (a CommandChannel on the socket, which frees the socket once
    // the connection has ended) and the mailbox push.
    void setSocket(QTcpSocket *socket);
    QTcpSocket *tcpSocket() const { return socket; }

    // Handed out by the local database: unique among all programs that share it, never used
    // twice. 0 while the database is busy and has not handed it out yet.
    quint64 connectionId() const { return m_connectionId.value(); }

    // True while a command is being handled somewhere on the GUI thread's stack: objects
    // on that stack (window, handler, socket) must not be destroyed before it unwinds.
    static bool isDispatching();

    // A code field as it may be logged: cut short, control characters escaped.
    static QString codeForLog(const QByteArray &codeField);
    // Any other text from outside (payloads, addresses, printer names) as it may be logged.
    static QString textForLog(const QString &text);
    static QString textForLog(const QByteArray &utf8) { return textForLog(QString::fromUtf8(utf8)); }

    // Framing and sending: see CommandChannel.
    static constexpr int FramePauseMs = 500;
    static constexpr int MaxFramingMs = CommandChannel::MaxFramingMs;
    static constexpr int MaxMessageBytes = CommandChannel::MaxMessageBytes;
    static constexpr int WriteTimeoutMs = CommandChannel::WriteTimeoutMs;
    static constexpr int LoggedCodeChars = 16;
    static constexpr int LoggedLinkChars = 200;
    static constexpr int LoggedTextChars = 120;
    static constexpr int PushIntervalMs = 200;
    static const char PolicyRequest[];

signals:
    void changeIme();
    void executeProgram();
    void killProgram();
    void readIntegratedCircuitCard(QTcpSocket *socket);
    void writeIntegratedCircuitCard(QTcpSocket *socket, QByteArray data);
    void closeWindow();
    void minimizedWindow();
    void refresh();
    void saveConfig(QByteArray codeField, QByteArray payload);
    void printData(QTcpSocket *socket, QByteArray codeField, QByteArray payload);
    void kitchenPrint(QByteArray codeField, QByteArray payload);
    void playSound();
    void settingsPrinter();
    void openCashDrawer();
    void barcodePrint(QByteArray codeField, QByteArray payload);
    void cardPrint(QByteArray codeField, QByteArray payload);
    void policyRequest();
    void sendCustomerDisplay(QByteArray text, QString port, int baud);

public slots:
    void processCommand(QTcpSocket *socket, QByteArray message);
    void sendpolicyResponse(QTcpSocket *socket);
    void openVedioHelp(QByteArray payload);
    void sendCustomerDisplay(QByteArray payload);
    void sendToPayLink(QByteArray message);
    void show(QTcpSocket *socket, QByteArray message);

private slots:
    void initMessageTables();
    void readSendMessage();
    // The channel has framed a message: handles it.
    void readyRead();

private:
    static bool printingOn();
    // Logs the mailbox's state when it differs from the last one logged for this connection.
    void reportMailbox(const Mailbox &mailbox, Mailbox::Outcome outcome);

    QString mailboxProblem;

    QPointer<QTcpSocket> socket;
    QPointer<CommandChannel> channel;
    QRemoteService *remoteService;
    QPointer<QTimer> pushTimer;
    Mailbox::ConnectionId m_connectionId;
};
