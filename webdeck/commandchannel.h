#pragma once

#include <QByteArray>
#include <QBasicTimer>
#include <QObject>

class QTcpSocket;

// The bytes of one command connection, both ways, without ever waiting on the GUI thread.
//
// What arrives is framed by timers: pieces with pauses shorter than the piece gap form one
// message, which ends at the latest MaxFramingMs after its first byte; a message of more than
// MaxMessageBytes is refused and the connection closed. A message is handed on (messageReady)
// only after the one before it has been handled, so the commands of one connection run in
// order even when one of them waits in a nested event loop, or is held (hold()) while its work
// runs elsewhere; bytes that come meanwhile stay in the socket and are framed afterwards. A
// readable signal of the socket that finds nothing to read between messages is an empty message.
//
// What is sent is queued in the socket and leaves as the peer takes it. A peer that leaves
// more than MaxPendingBytes unread, or takes nothing of what waits for WriteTimeoutMs, is
// dropped (the connection closed).
//
// The channel is a child of its socket. A connection that ends is freed, socket and channel,
// once no message of it is being handled; what it sent before it hung up is handled first.
class CommandChannel : public QObject
{
    Q_OBJECT
public:
    CommandChannel(QTcpSocket *socket, int pieceGapMs);
    ~CommandChannel() override;

    // The channel of a socket, null when it has none.
    static CommandChannel *of(QTcpSocket *socket);

    // Hands the bytes to the peer without waiting for them to leave. False when the
    // connection is closed, or when it was closed now because the peer had left too much
    // unread (nothing of the bytes is sent then).
    static bool send(QTcpSocket *socket, const QByteArray &bytes);

    bool isHandling() const { return handling; }

    // The channel whose message is being handed on innermost on the GUI thread's stack, null
    // when none.
    static CommandChannel *handlingNow();
    // During messageReady: the message stays in handling after the receivers return, until
    // finishHeld(); its work (and reply) can then be done later. False when no message of this
    // channel is being handed on (nothing is held then).
    bool hold();
    // Ends the handling of a held message: the connection's next message follows, or, when the
    // peer has hung up meanwhile, the connection is freed.
    void finishHeld();

    static constexpr int MaxFramingMs = 3000;
    static constexpr int MaxMessageBytes = 4 * 1024 * 1024;
    static constexpr qint64 MaxPendingBytes = 4 * 1024 * 1024;
    static constexpr int WriteTimeoutMs = 30000;

    // The message being handed on (during messageReady), else empty.
    QByteArray message() const { return current; }

signals:
    // One whole message is ready (message()); the next one waits until the receivers have
    // returned.
    void messageReady();

protected:
    void timerEvent(QTimerEvent *event) override;

private:
    void readyRead();
    void messageEnded();
    void peerClosed();
    void bytesWritten();
    void stalled();
    // Appends what the socket holds; false when the message grew past its bound.
    bool take();
    void dispatch();
    void resume();
    void release();
    void watchPending();

    QTcpSocket *socket;
    const int pieceGapMs;
    QByteArray buffer;
    QByteArray current;
    // Basic timers: a connection costs no timer objects of its own.
    QBasicTimer gap;
    QBasicTimer limit;
    QBasicTimer stall;
    bool handling = false;
    bool held = false;
    bool closed = false;
    bool released = false;
};
