#include "commandchannel.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSet>
#include <QSocketNotifier>
#include <QTcpSocket>
#include <QTimerEvent>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Nested loops stack dispatches; a channel may go while an outer one is still on the stack.
QPointer<CommandChannel> g_handlingNow;

// The budget of all channels; they all live on the GUI thread.
qint64 g_held = 0;
QSet<CommandChannel *> &g_channels()
{
    static QSet<CommandChannel *> channels;
    return channels;
}

} // namespace

CommandChannel::CommandChannel(QTcpSocket *s, int pieceGapMs)
    : QObject(s)
    , socket(s)
    , pieceGapMs(pieceGapMs)
{
    g_channels().insert(this);
    // Qt then reads only a little ahead of the framing: the rest waits in the kernel, and
    // the peer's sending stalls.
    s->setReadBufferSize(ReadAheadBytes);
    connect(s, &QTcpSocket::readyRead, this, &CommandChannel::readyRead);
    connect(s, &QTcpSocket::disconnected, this, &CommandChannel::peerClosed);
    // The socket closes its descriptor as soon as the peer has shut its sending side; the
    // replies go through this one, which lives until they have gone.
    const qintptr own = s->socketDescriptor();
    if (own >= 0) {
        fd = ::fcntl(int(own), F_DUPFD_CLOEXEC, 0);
        if (fd < 0) {
            qWarning("connection refused: no descriptor for its replies (%s)", std::strerror(errno));
            QMetaObject::invokeMethod(this, &CommandChannel::drop, Qt::QueuedConnection);
            return;
        }
    }
    account();
    if (s->bytesAvailable() > 0)
        QMetaObject::invokeMethod(this, &CommandChannel::readyRead, Qt::QueuedConnection);
}

CommandChannel::~CommandChannel()
{
    g_channels().remove(this);
    g_held -= accounted;
    delete writable;
    if (fd >= 0)
        ::close(fd);
}

CommandChannel *CommandChannel::of(QTcpSocket *socket)
{
    return socket ? socket->findChild<CommandChannel *>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

qint64 CommandChannel::heldBytes()
{
    return g_held;
}

bool CommandChannel::send(QTcpSocket *socket, const QByteArray &bytes)
{
    if (CommandChannel *channel = of(socket))
        return channel->queue(bytes);
    // A socket without a channel: straight through it.
    if (!socket || socket->state() != QAbstractSocket::ConnectedState)
        return false;
    if (socket->write(bytes) != bytes.size())
        return false;
    socket->flush();
    return true;
}

bool CommandChannel::queue(const QByteArray &bytes)
{
    if (fd < 0 || dropped || released)
        return false;
    if (outboxBytes > 0 && outboxBytes + bytes.size() > MaxPendingBytes) {
        qWarning("Send to client failed: %lld bytes not taken by the peer, connection closed", outboxBytes);
        drop();
        return false;
    }
    if (bytes.isEmpty())
        return true;
    if (!claim(bytes.size()))
        return false;
    outbox.append(bytes);
    outboxBytes += bytes.size();
    writeOut();
    return !dropped;
}

void CommandChannel::writeOut()
{
    bool progress = false;
    while (!outbox.isEmpty() && fd >= 0) {
        const QByteArray &first = outbox.first();
        const ssize_t n = ::send(fd, first.constData() + sentOfFirst, size_t(first.size() - sentOfFirst),
                                 MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            progress = true;
            sentOfFirst += int(n);
            outboxBytes -= n;
            if (sentOfFirst == first.size()) {
                outbox.removeFirst();
                sentOfFirst = 0;
            }
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        // The peer is gone: nothing of what waits can reach it.
        drop();
        return;
    }
    if (outbox.isEmpty()) {
        stall.stop();
        if (writable)
            writable->setEnabled(false);
        account();
        if (closed && released)
            freeConnection();
        return;
    }
    if (!writable) {
        writable = new QSocketNotifier(fd, QSocketNotifier::Write, this);
        connect(writable, &QSocketNotifier::activated, this, &CommandChannel::writeOut);
    }
    writable->setEnabled(true);
    // The peer takes what waits: its time starts anew.
    if (progress || !stall.isActive())
        stall.start(WriteTimeoutMs, this);
    account();
}

CommandChannel::Take CommandChannel::take()
{
    const qint64 available = socket->bytesAvailable();
    if (available <= 0)
        return Take::Taken;
    const bool first = buffer.isEmpty();
    // Only what is there: read(n) would take n bytes of memory first, whatever arrived.
    const qint64 n = qMin(available, qint64(MaxMessageBytes) + 1 - buffer.size());
    const qint64 needed = buffer.size() + n;
    if (needed > buffer.capacity()) {
        // The buffer grows by half at a time, each step granted by the budget first.
        const qint64 capacity = buffer.capacity();
        const qint64 grown = qMin(qMax(needed, capacity + capacity / 2), qint64(MaxMessageBytes) + 1);
        if (!claim(grown - buffer.capacity()))
            return Take::Refused;
        buffer.reserve(int(grown));
    }
    buffer += socket->read(n);
    account();
    if (buffer.size() > MaxMessageBytes) {
        qWarning("message of more than %d bytes refused (%d read), connection closed", MaxMessageBytes,
                 int(buffer.size()));
        drop();
        return Take::Refused;
    }
    if (first && !buffer.isEmpty())
        limit.start(MaxFramingMs, Qt::PreciseTimer, this);
    return Take::Taken;
}

void CommandChannel::readyRead()
{
    // What the socket read ahead counts even while it waits.
    account();
    if (released || closed || dropped)
        return;
    // While a message of this connection is handled, what comes is framed all the same, by
    // the moments it came, and waits for its turn; past the bound it waits in the socket.
    if (handling && waitingBytes >= MaxMessageBytes)
        return;
    if (take() != Take::Taken)
        return;
    // A reply never comes sooner than the piece gap after the last byte: coarse timers may
    // fire a little early.
    if (!buffer.isEmpty())
        gap.start(pieceGapMs, Qt::PreciseTimer, this);
    else if (sender() == socket && !handling && waiting.isEmpty())
        dispatch(buffer); // the socket's signal found nothing to read between messages: an empty message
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
    if (released || dropped)
        return;
    if (waitingBytes < MaxMessageBytes && take() != Take::Taken)
        return;
    if (buffer.isEmpty())
        return;
    if (handling || !waiting.isEmpty()) {
        waitingBytes += buffer.capacity();
        waiting.append(buffer);
        buffer = QByteArray();
        return;
    }
    dispatch(buffer);
}

void CommandChannel::dispatchWaiting()
{
    if (handling || released || dropped || waiting.isEmpty())
        return;
    QByteArray message = waiting.takeFirst();
    waitingBytes -= message.capacity();
    dispatch(message);
}

void CommandChannel::dispatch(QByteArray &message)
{
    current.swap(message);
    message = QByteArray();
    handling = true;
    held = false;
    handlingBytes = current.capacity();
    account();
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
    handlingBytes = 0;
    account();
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
    handlingBytes = 0;
    account();
    resume();
}

void CommandChannel::resume()
{
    if (!waiting.isEmpty() && !dropped) {
        // Once the stack of the message just handled has unwound.
        QMetaObject::invokeMethod(this, &CommandChannel::dispatchWaiting, Qt::QueuedConnection);
        return;
    }
    if (closed || dropped) {
        // What the peer sent before it hung up is still carried out.
        if (!dropped && take() == Take::Taken && !buffer.isEmpty()) {
            dispatch(buffer);
            return;
        }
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
    // The replies to what the peer sent go first (or the write time-out ends them).
    if (!outbox.isEmpty() && fd >= 0 && !dropped)
        return;
    freeConnection();
}

void CommandChannel::freeConnection()
{
    closeDescriptor();
    account();
    socket->deleteLater(); // the channel goes with it
}

void CommandChannel::closeDescriptor()
{
    stall.stop();
    // This may run inside the notifier's own signal.
    if (writable) {
        writable->setEnabled(false);
        writable->deleteLater();
        writable = nullptr;
    }
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
    outbox.clear();
    outboxBytes = 0;
    sentOfFirst = 0;
}

void CommandChannel::drop()
{
    if (dropped)
        return;
    dropped = true;
    gap.stop();
    limit.stop();
    buffer = QByteArray();
    waiting.clear();
    waitingBytes = 0;
    closeDescriptor();
    const bool connected = socket->state() != QAbstractSocket::UnconnectedState;
    // Frees what it read ahead; a peer still connected learns of it (peerClosed follows).
    socket->abort();
    account();
    if (released)
        freeConnection();
    else if (!connected && closed && !handling)
        release();
}

void CommandChannel::stalled()
{
    stall.stop();
    if (outbox.isEmpty() || dropped)
        return;
    qWarning("Send to client failed: %lld bytes not taken for %d ms, connection closed", outboxBytes,
             WriteTimeoutMs);
    drop();
}

qint64 CommandChannel::holding() const
{
    return freeable() + handlingBytes;
}

qint64 CommandChannel::freeable() const
{
    if (dropped)
        return 0;
    return qMax<qint64>(0, socket->bytesAvailable()) + buffer.capacity() + waitingBytes + outboxBytes;
}

void CommandChannel::account()
{
    const qint64 now = holding();
    g_held += now - accounted;
    accounted = now;
}

bool CommandChannel::claim(qint64 bytes)
{
    account();
    while (g_held + bytes > MaxHeldBytes) {
        // The connection that holds the most gives way, this one included.
        CommandChannel *most = nullptr;
        qint64 mostBytes = 0;
        for (CommandChannel *channel : qAsConst(g_channels())) {
            const qint64 size = channel->freeable() + (channel == this ? bytes : 0);
            if (size > mostBytes) {
                most = channel;
                mostBytes = size;
            }
        }
        // Every connection may hold as much as it reads ahead: a short command is taken even
        // while messages in handling fill the budget.
        if (!most || mostBytes <= ReadAheadBytes)
            break;
        qWarning("command ports hold %lld bytes, %lld more would pass the budget of %lld: connection "
                 "holding %lld bytes dropped",
                 g_held, bytes, MaxHeldBytes, most->freeable());
        most->drop();
        if (most == this)
            return false;
    }
    return true;
}
