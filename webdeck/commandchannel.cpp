#include "commandchannel.h"

#include <QPointer>
#include <QTcpSocket>
#include <QTimerEvent>

namespace {

// Nested loops stack dispatches; a channel may go while an outer one is still on the stack.
QPointer<CommandChannel> g_handlingNow;

} // namespace

CommandChannel::CommandChannel(QTcpSocket *s, int pieceGapMs)
    : QObject(s)
    , socket(s)
    , pieceGapMs(pieceGapMs)
{
    // Qt then reads no more from the peer than one message may hold: the rest waits in
    // the kernel, and the peer's sending stalls.
    s->setReadBufferSize(MaxMessageBytes);
    connect(s, &QTcpSocket::readyRead, this, &CommandChannel::readyRead);
    connect(s, &QTcpSocket::disconnected, this, &CommandChannel::peerClosed);
    connect(s, &QTcpSocket::bytesWritten, this, &CommandChannel::bytesWritten);
    if (s->bytesAvailable() > 0)
        QMetaObject::invokeMethod(this, &CommandChannel::readyRead, Qt::QueuedConnection);
}

CommandChannel::~CommandChannel() = default;

CommandChannel *CommandChannel::of(QTcpSocket *socket)
{
    return socket ? socket->findChild<CommandChannel *>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

bool CommandChannel::send(QTcpSocket *socket, const QByteArray &bytes)
{
    if (!socket || socket->state() != QAbstractSocket::ConnectedState)
        return false;
    const qint64 waiting = socket->bytesToWrite();
    if (waiting > 0 && waiting + bytes.size() > MaxPendingBytes) {
        qWarning("Send to client failed: %lld bytes not taken by the peer, connection closed", waiting);
        socket->abort();
        return false;
    }
    if (socket->write(bytes) != bytes.size())
        return false;
    socket->flush(); // passes on what the kernel takes now, never waits
    if (CommandChannel *channel = of(socket))
        channel->watchPending();
    return true;
}

bool CommandChannel::take()
{
    if (socket->bytesAvailable() <= 0)
        return true;
    const bool first = buffer.isEmpty();
    // Only what is there: read(n) would take n bytes of memory first, whatever arrived.
    buffer += socket->read(qMin(socket->bytesAvailable(), qint64(MaxMessageBytes) + 1 - buffer.size()));
    if (buffer.size() > MaxMessageBytes) {
        qWarning("message of more than %d bytes refused (%d read), connection closed", MaxMessageBytes,
                 int(buffer.size()));
        buffer = QByteArray();
        gap.stop();
        limit.stop();
        socket->abort();
        return false;
    }
    if (first && !buffer.isEmpty())
        limit.start(MaxFramingMs, Qt::PreciseTimer, this);
    return true;
}

void CommandChannel::readyRead()
{
    // A message of this connection is being handled (nested loop): the bytes wait.
    if (handling || released || closed)
        return;
    if (!take())
        return;
    // A reply never comes sooner than the piece gap after the last byte: coarse timers may
    // fire a little early.
    if (!buffer.isEmpty())
        gap.start(pieceGapMs, Qt::PreciseTimer, this);
    else if (sender() == socket)
        dispatch(); // the socket's signal found nothing to read: an empty message
}

void CommandChannel::timerEvent(QTimerEvent *event)
{
    if (event->timerId() == stall.timerId())
        stalled();
    else if (event->timerId() == gap.timerId() || event->timerId() == limit.timerId())
        messageEnded();
    else
        QObject::timerEvent(event);
}

void CommandChannel::messageEnded()
{
    gap.stop();
    limit.stop();
    if (handling || released)
        return;
    if (take() && !buffer.isEmpty())
        dispatch();
}

void CommandChannel::dispatch()
{
    current.swap(buffer);
    handling = true;
    held = false;
    // A handler's nested loop may end the connection, or destroy the whole service.
    QPointer<CommandChannel> self(this);
    QPointer<CommandChannel> outer = g_handlingNow;
    g_handlingNow = this;
    emit messageReady();
    g_handlingNow = outer;
    if (!self)
        return;
    current = QByteArray();
    if (held)
        return;
    handling = false;
    resume();
}

CommandChannel *CommandChannel::handlingNow()
{
    return g_handlingNow;
}

bool CommandChannel::hold()
{
    if (!handling || held || g_handlingNow != this)
        return false;
    held = true;
    return true;
}

void CommandChannel::finishHeld()
{
    if (!held)
        return;
    held = false;
    handling = false;
    resume();
}

void CommandChannel::resume()
{
    if (closed) {
        // What the peer sent before it hung up is still carried out.
        if (!take())
            return;
        if (!buffer.isEmpty())
            dispatch();
        else
            release();
        return;
    }
    // Bytes that came while the message was handled raise no signal of their own.
    if (socket->bytesAvailable() > 0)
        QMetaObject::invokeMethod(this, &CommandChannel::readyRead, Qt::QueuedConnection);
}

void CommandChannel::peerClosed()
{
    closed = true;
    gap.stop();
    limit.stop();
    stall.stop();
    if (handling || released)
        return;
    resume();
}

void CommandChannel::release()
{
    if (released)
        return;
    released = true;
    gap.stop();
    limit.stop();
    stall.stop();
    socket->deleteLater(); // the channel goes with it
}

void CommandChannel::watchPending()
{
    if (socket->bytesToWrite() <= 0)
        stall.stop();
    else if (!stall.isActive())
        stall.start(WriteTimeoutMs, this);
}

void CommandChannel::bytesWritten()
{
    // The peer takes what waits: its time starts anew.
    if (socket->bytesToWrite() > 0)
        stall.start(WriteTimeoutMs, this);
    else
        stall.stop();
}

void CommandChannel::stalled()
{
    stall.stop();
    if (socket->state() != QAbstractSocket::ConnectedState || socket->bytesToWrite() <= 0)
        return;
    qWarning("Send to client failed: %lld bytes not taken for %d ms, connection closed", socket->bytesToWrite(),
             WriteTimeoutMs);
    socket->abort();
}
