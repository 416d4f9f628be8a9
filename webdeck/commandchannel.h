#pragma once

#include <QByteArray>
#include <QBasicTimer>
#include <QList>
#include <QObject>

class QSocketNotifier;
class QTcpSocket;

// The bytes of one command connection, both ways, without ever waiting on the GUI thread.
//
// What arrives is framed by timers: pieces with pauses shorter than the piece gap form one
// message, which ends at the latest MaxFramingMs after its first byte; a message of more than
// MaxMessageBytes is refused and the connection closed. A message is handed on (messageReady)
// only after the one before it has been handled, so the commands of one connection run in
// order even when one of them waits in a nested event loop, or is held (hold()) while its work
// runs elsewhere; bytes that come meanwhile are framed as they come and their messages wait
// (up to MaxMessageBytes of them; beyond, the bytes wait in the socket). A readable signal of
// the socket that finds nothing to read between messages is an empty message.
//
// What is sent is queued by the channel and leaves as the peer takes it, through a descriptor
// of its own: a peer that has shut only its sending side still gets the replies of what it
// sent, and the connection is closed once they have gone. A peer that leaves more than
// MaxPendingBytes unread, or takes nothing of what waits for WriteTimeoutMs, is dropped (the
// connection closed).
//
// All channels of the program share one budget, MaxHeldBytes: what they have read ahead,
// the messages being framed or handled and the replies waiting to leave. A channel that
// would pass it first drops the connections that hold the most (itself, when that is it);
// each may still hold what it reads ahead, so short commands are taken even while messages
// in handling fill the budget.
//
// The channel is a child of its socket. A connection that ends is freed, socket and channel,
// once no message of it is being handled and its replies have gone; what it sent before it
// hung up is handled first.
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
    // unread or the program's budget had no room (nothing of the bytes is sent then).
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
    // The bytes all command connections of the program may hold together.
    static constexpr qint64 MaxHeldBytes = 64 * 1024 * 1024;
    // What the socket reads ahead of the framing, per connection.
    static constexpr qint64 ReadAheadBytes = 16 * 1024;

    // What all channels of the program hold now.
    static qint64 heldBytes();

    // The message being handed on (during messageReady), else empty.
    QByteArray message() const { return current; }

signals:
    // One whole message is ready (message()); the next one waits until the receivers have
    // returned.
    void messageReady();

protected:
    void timerEvent(QTimerEvent *event) override;

private:
    enum class Take { Taken, Refused };

    void readyRead();
    void messageEnded();
    void peerClosed();
    void stalled();
    // Appends what the socket holds, as far as the budget lets it.
    Take take();
    void dispatch(QByteArray &message);
    void dispatchWaiting();
    void resume();
    void release();
    void freeConnection();
    // Closes the descriptor for what is sent; what waits to leave is given up.
    void closeDescriptor();
    // Closes the connection from this side: nothing more is read or sent.
    void drop();
    bool queue(const QByteArray &bytes);
    void writeOut();

    // The budget.
    qint64 holding() const;
    qint64 freeable() const;
    void account();
    bool claim(qint64 bytes);

    QTcpSocket *socket;
    const int pieceGapMs;
    QByteArray buffer;
    QByteArray current;
    // Framed while an earlier message was handled, in order, and the room they take.
    QList<QByteArray> waiting;
    qint64 waitingBytes = 0;
    // Basic timers: a connection costs no timer objects of its own.
    QBasicTimer gap;
    QBasicTimer limit;
    QBasicTimer stall;
    bool handling = false;
    bool held = false;
    bool closed = false;
    bool released = false;
    bool dropped = false;
    // The connection's own descriptor for what is sent, with what waits to leave.
    int fd = -1;
    QSocketNotifier *writable = nullptr;
    QList<QByteArray> outbox;
    qint64 outboxBytes = 0;
    int sentOfFirst = 0;
    qint64 handlingBytes = 0;
    qint64 accounted = 0;
};
