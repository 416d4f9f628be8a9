#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>

class CommandChannel;
class QRemoteService;
class QTcpSocket;

// The Flash host's handler of one command connection. It lives as long as its connection
// (a child of the socket, which its CommandChannel frees once the connection has ended) and
// does all its work on the GUI thread: it handles the messages the channel frames, answers
// the socket-policy request, opens help links (99) and accepts the device codes without
// acting on them. Nothing but the policy answer is ever written back.
class QTcpConnectionHandlerThread : public QObject
{
    Q_OBJECT
public:
    explicit QTcpConnectionHandlerThread(QTcpSocket *socket);
    ~QTcpConnectionHandlerThread() override;

    // Everything that arrives with pauses shorter than this is one message.
    static constexpr int FramePauseMs = 1000;

public slots:
    void processCommand(QByteArray message);

private:
    // The channel has framed a message: handles it.
    void handleMessage();
    void openLink(const QByteArray &payload);

    QPointer<QTcpSocket> socket;
    CommandChannel *channel;
    QRemoteService *remoteService;
};
