/*
 * Carries out one HTTP/1.x request over a plain TCP socket and presents it as a QNetworkReply. The
 * constructor queues start(), which takes a kept connection from the manager or opens a new one;
 * after sendRequest(), pump() moves socket bytes into m_in and has step() parse them by phase:
 * status line, header, body, trailer. Decoded bytes wait in m_body for the reader, and when that
 * is full the rest stays in the socket. complete(), fail() and abort() set Phase::Done before they
 * emit, so a reply ends once. Slots may delete the reply, hence the QPointer checks after signals.
 */
#include "plainhttpreply_p.h"

#include "boundedaccessmanager.h"

#include <QHostAddress>
#include <QLocale>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkProxy>
#include <QTcpSocket>

#include <limits>

namespace {

// What the socket may hold before it leaves the rest to the kernel (and so to the sender).
constexpr qint64 SocketBufferBytes = 256 * 1024;
// A chunk's size line, or the line end after its data.
constexpr int ChunkLineBytes = 1024;

bool sameName(const QByteArray &a, const char *b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// Repeated fields become one list: "a" and "b" give "a, b". An absent field and an empty one both
// give an empty value.
QByteArray fieldValue(const QList<QPair<QByteArray, QByteArray>> &fields, const char *name)
{
    QByteArray value;
    for (const auto &field : fields) {
        if (!sameName(field.first, name))
            continue;
        if (!value.isEmpty())
            value += ", ";
        value += field.second;
    }
    return value;
}

bool hasToken(const QByteArray &list, const char *token)
{
    for (const QByteArray &item : list.split(','))
        if (sameName(item.trimmed(), token))
            return true;
    return false;
}

// The system locale de_DE gives "de-DE,en,*", en_US gives "en-US,*" and C gives "en,*".
QString acceptLanguage()
{
    const QString locale = QLocale::system().name().replace(QLatin1Char('_'), QLatin1Char('-'));
    if (locale == QLatin1String("C"))
        return QStringLiteral("en,*");
    if (locale.startsWith(QLatin1String("en-")))
        return locale + QLatin1String(",*");
    return locale + QLatin1String(",en,*");
}

} // namespace

PlainHttpReply::PlainHttpReply(BoundedAccessManager *manager, QNetworkAccessManager::Operation operation,
                               const QNetworkRequest &request, const QByteArray &body)
    : QNetworkReply(manager)
    , m_manager(manager)
    , m_outgoing(body)
{
    // The errorOccurred connection in start() is queued, so Qt must know the argument's type or it
    // could not pass the call on.
    qRegisterMetaType<QAbstractSocket::SocketError>();
    setRequest(request);
    setUrl(request.url());
    setOperation(operation);
    m_method = operation == QNetworkAccessManager::PostOperation   ? QByteArrayLiteral("POST")
               : operation == QNetworkAccessManager::HeadOperation ? QByteArrayLiteral("HEAD")
                                                                   : QByteArrayLiteral("GET");
    const QUrl url = request.url();
    // A URL without a port and one with ":80" give the same key, so they can share a kept
    // connection.
    m_key = url.host() + QLatin1Char(':') + QString::number(url.port(80));
    // Unbuffered, so that QIODevice reads nothing ahead and m_body.size() is what the reader has
    // yet to take; room() counts on that.
    QIODevice::open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    // Signals only from the event loop, as Qt's replies: the caller connects after the call.
    QMetaObject::invokeMethod(this, &PlainHttpReply::start, Qt::QueuedConnection);
}

PlainHttpReply::~PlainHttpReply()
{
    // Disconnected first, so that abort() reports nothing to an object being destroyed. The socket
    // is a child and goes with the reply.
    if (m_socket) {
        m_socket->disconnect(this);
        m_socket->abort();
    }
}

QNetworkReply::NetworkError PlainHttpReply::statusError(int status)
{
    switch (status) {
    case 400:
    case 418:
        return ProtocolInvalidOperationError;
    case 401:
        return AuthenticationRequiredError;
    case 403:
        return ContentAccessDenied;
    case 404:
        return ContentNotFoundError;
    case 405:
        return ContentOperationNotPermittedError;
    case 407:
        return ProxyAuthenticationRequiredError;
    case 409:
        return ContentConflictError;
    case 410:
        return ContentGoneError;
    case 500:
        return InternalServerError;
    case 501:
        return OperationNotImplementedError;
    case 503:
        return ServiceUnavailableError;
    default:
        break;
    }
    // 500 has its own case above, so 502 ends here as UnknownServerError and 422 below as
    // UnknownContentError. complete() asks for statuses from 400 up.
    if (status > 500)
        return UnknownServerError;
    if (status >= 400)
        return UnknownContentError;
    return ProtocolFailure;
}

void PlainHttpReply::start()
{
    if (m_phase != Phase::Connecting || m_socket)
        return; // aborted before it started
    // The retry passes over kept connections: another one could be closed as well, and there is no
    // second retry.
    m_socket = m_retried || !m_manager ? nullptr : m_manager->takeIdle(m_key);
    m_reused = m_socket != nullptr;
    if (!m_socket) {
        m_socket = new QTcpSocket(this);
        m_socket->setProxy(QNetworkProxy::NoProxy);
        m_socket->setReadBufferSize(SocketBufferBytes);
    } else {
        m_socket->setParent(this);
    }
    // Queued: the reply's own signals reach code that may run event loops and so delete the
    // socket (a kept connection the server closes meanwhile); they must never be sent from
    // inside the socket's own signals. The generation drops what a released socket still said.
    const int generation = ++m_socketGeneration;
    // A call queued under generation 1 finds generation 2 once releaseSocket() has run, and does
    // nothing.
    const auto current = [this, generation] { return generation == m_socketGeneration && m_socket; };
    const auto queued = Qt::QueuedConnection;
    connect(m_socket, &QTcpSocket::connected, this, [this, current] {
        if (current())
            sendRequest();
    }, queued);
    connect(m_socket, &QTcpSocket::readyRead, this, [this, current] {
        if (current())
            pump();
    }, queued);
    connect(m_socket, &QTcpSocket::disconnected, this, [this, current] {
        if (current())
            endOfStream();
    }, queued);
    connect(m_socket, &QTcpSocket::errorOccurred, this, [this, current](QAbstractSocket::SocketError error) {
        if (current())
            socketFailed(error);
    }, queued);
    // A kept socket is connected already and will not emit connected() again.
    if (m_reused) {
        sendRequest();
        return;
    }
    m_socket->connectToHost(url().host(), quint16(url().port(80)));
}

void PlainHttpReply::sendRequest()
{
    if (!m_socket || m_phase != Phase::Connecting)
        return;
    m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    // Leaving Connecting lets pump() read, and lets socketFailed() consider a retry.
    m_phase = Phase::StatusLine;
    m_socket->write(requestHead() + m_outgoing);
}

QByteArray PlainHttpReply::requestHead() const
{
    const QNetworkRequest &req = request();
    const QUrl address = url();
    QByteArray target = address.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::RemoveFragment);
    // An empty path still needs its slash: a URL with just "?q=1" after the host asks for "/?q=1".
    if (!target.startsWith('/'))
        target.prepend('/');
    QByteArray head = m_method + ' ' + target + " HTTP/1.1\r\n";
    if (!req.hasRawHeader("Host")) {
        QByteArray host = address.host(QUrl::FullyEncoded).toLatin1();
        // Brackets keep the colons of an IPv6 address apart from the one before the port, as in
        // "[::1]:8080".
        if (QHostAddress(address.host()).protocol() == QAbstractSocket::IPv6Protocol)
            host = '[' + host + ']';
        if (address.port() != -1)
            host += ':' + QByteArray::number(address.port());
        head += "Host: " + host + "\r\n";
    }
    const bool carriesBody = m_method == "POST";
    const QList<QByteArray> names = req.rawHeaderList();
    for (const QByteArray &name : names) {
        // The length is written below from the body really sent; a caller's own value could
        // contradict it or appear twice.
        if (sameName(name, "Content-Length"))
            continue;
        head += name + ": " + req.rawHeader(name) + "\r\n";
    }
    if (!req.hasRawHeader("Connection"))
        head += "Connection: Keep-Alive\r\n";
    // Nothing is inflated here: the body is asked for as it is.
    if (!req.hasRawHeader("Accept-Encoding"))
        head += "Accept-Encoding: identity\r\n";
    if (!req.hasRawHeader("Accept-Language"))
        head += "Accept-Language: " + acceptLanguage().toLatin1() + "\r\n";
    if (!req.hasRawHeader("User-Agent"))
        head += "User-Agent: Mozilla/5.0\r\n";
    // An empty POST still states a length of 0, so the server does not wait for a body.
    if (carriesBody) {
        if (!req.hasRawHeader("Content-Type"))
            head += "Content-Type: application/x-www-form-urlencoded\r\n";
        head += "Content-Length: " + QByteArray::number(m_outgoing.size()) + "\r\n";
    }
    return head + "\r\n";
}

// How many more decoded bytes m_body may take. A limit of 1000 with 400 held leaves 600; a limit
// lowered below what is held leaves 0, and no limit counts as the largest number.
qint64 PlainHttpReply::room() const
{
    if (m_bufferLimit <= 0)
        return std::numeric_limits<qint64>::max();
    return qMax<qint64>(0, m_bufferLimit - m_body.size());
}

// How many bytes the present phase still wants from the socket, less those already in m_in. With
// 100 bytes of a chunk left, room for 40 and 10 in m_in, that is 30. It turns negative when the
// header's reads brought in more body than fits now; pump() then reads nothing until m_in has
// drained.
qint64 PlainHttpReply::wanted() const
{
    switch (m_phase) {
    case Phase::StatusLine:
    case Phase::Header:
    case Phase::Trailer:
        // One byte past the budget tells that the header passes it.
        return BoundedAccessManager::MaxHeaderBytes + 1 - m_headBytes - m_in.size();
    case Phase::Body:
        if (m_framing == Framing::Chunked && (!m_inChunk || m_chunkEnd))
            return ChunkLineBytes - m_in.size();
        if (m_framing == Framing::Length || m_framing == Framing::Chunked)
            return qMin(m_remaining, room()) - m_in.size();
        return room() - m_in.size();
    case Phase::Connecting:
    case Phase::Done:
        break;
    }
    return 0;
}

void PlainHttpReply::pump()
{
    // A slot of this reply may run an event loop in which queued socket signals arrive here again.
    // The outer loop goes on with the new bytes afterwards.
    if (m_pumping)
        return;
    QPointer<PlainHttpReply> self(this);
    m_pumping = true;
    while (m_phase != Phase::Done && m_phase != Phase::Connecting && m_socket) {
        // Even with nothing to take, step() runs, as m_in may hold bytes from an earlier read.
        const qint64 take = qMin(wanted(), m_socket->bytesAvailable());
        if (take > 0) {
            m_in += m_socket->read(take);
            m_anyReplyByte = true;
        }
        const Step result = step();
        if (!self)
            return;
        if (result != Step::Progress)
            break;
    }
    m_pumping = false;
    // A close seen while pumping was just noted in m_peerClosed; it takes effect here, once the
    // socket is drained.
    if (m_peerClosed && m_phase != Phase::Done && (!m_socket || m_socket->bytesAvailable() == 0))
        endOfStream();
}

PlainHttpReply::Step PlainHttpReply::step()
{
    switch (m_phase) {
    case Phase::StatusLine:
    case Phase::Header:
    case Phase::Trailer:
        return headLine();
    case Phase::Body:
        // The same condition as in wanted(), which sized the read for this step.
        if (m_framing == Framing::Chunked && (!m_inChunk || m_chunkEnd))
            return chunkControl();
        return bodyBytes();
    case Phase::Connecting:
    case Phase::Done:
        break;
    }
    return Step::Stop;
}

PlainHttpReply::Step PlainHttpReply::headLine()
{
    if (m_phase == Phase::StatusLine && m_status == 0) {
        // Line ends left over by an earlier reply on the connection.
        int skip = 0;
        while (skip < m_in.size() && (m_in.at(skip) == '\r' || m_in.at(skip) == '\n'))
            ++skip;
        m_headBytes += skip;
        m_in.remove(0, skip);
        // Five bytes are enough to tell, so a server of another protocol is refused without
        // waiting for a line end.
        if (m_in.size() >= 5 && !m_in.startsWith("HTTP/")) {
            fail(ProtocolFailure, QStringLiteral("The server's reply is not HTTP"));
            return Step::Stop;
        }
    }
    const int end = m_in.indexOf('\n');
    if (end < 0) {
        // wanted() asks for no more once the budget is passed by a byte, so waiting here would
        // never end.
        if (m_headBytes + m_in.size() > BoundedAccessManager::MaxHeaderBytes) {
            fail(ProtocolFailure, QStringLiteral("The reply's header passes %1 bytes")
                                      .arg(BoundedAccessManager::MaxHeaderBytes));
            return Step::Stop;
        }
        return Step::Wait;
    }
    QByteArray line = m_in.left(end);
    m_in.remove(0, end + 1);
    m_headBytes += end + 1;
    if (m_headBytes > BoundedAccessManager::MaxHeaderBytes) {
        fail(ProtocolFailure,
             QStringLiteral("The reply's header passes %1 bytes").arg(BoundedAccessManager::MaxHeaderBytes));
        return Step::Stop;
    }
    // A line may end in a bare line feed as well.
    if (line.endsWith('\r'))
        line.chop(1);

    if (m_phase == Phase::StatusLine) {
        // HTTP/1.x NNN reason
        const int space = line.indexOf(' ');
        const QByteArray version = line.left(space);
        bool ok = version.size() == 8 && version.startsWith("HTTP/1.") && space > 0;
        // toInt() below overwrites ok, so a bad version has to leave rest empty in order to fail
        // there.
        const QByteArray rest = ok ? line.mid(space + 1) : QByteArray();
        const QByteArray code = rest.left(3);
        const int status = code.toInt(&ok);
        // "HTTP/1.1 200 OK" gives code 200 and reason "OK"; "HTTP/1.1 204" passes with an empty
        // reason; "HTTP/1.1 2000" fails, as its fourth character is no space.
        if (!ok || code.size() != 3 || (rest.size() > 3 && rest.at(3) != ' ') || status < 100) {
            fail(ProtocolFailure, QStringLiteral("The server's status line is not HTTP"));
            return Step::Stop;
        }
        m_minorVersion = version.at(7) - '0';
        m_status = status;
        m_reason = rest.mid(4);
        m_phase = Phase::Header;
        return Step::Progress;
    }
    // Trailer fields are read past and dropped; the empty line ends the reply.
    if (m_phase == Phase::Trailer) {
        if (line.isEmpty())
            complete();
        return line.isEmpty() ? Step::Stop : Step::Progress;
    }
    if (line.isEmpty())
        return headerEnded();
    // A folded line continues the field before it and is joined to it with one space.
    if ((line.startsWith(' ') || line.startsWith('\t')) && !m_fields.isEmpty()) {
        m_fields.last().second += ' ' + line.trimmed();
        return Step::Progress;
    }
    const int colon = line.indexOf(':');
    if (colon > 0)
        m_fields.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
    return Step::Progress;
}

PlainHttpReply::Step PlainHttpReply::headerEnded()
{
    if (m_status < 200 && m_status != 101) {
        // An interim reply: the real one follows.
        m_status = 0;
        // m_headBytes keeps counting, so interim replies and the final one share a single header
        // budget.
        m_fields.clear();
        m_phase = Phase::StatusLine;
        return Step::Progress;
    }
    const QByteArray connection = fieldValue(m_fields, "Connection");
    // HTTP/1.1 keeps the connection unless told "close"; HTTP/1.0 closes it unless told
    // "keep-alive".
    m_keepAlive = m_minorVersion >= 1 ? !hasToken(connection, "close") : hasToken(connection, "keep-alive");
    bool hasLength = false;
    // Repeated fields come joined, so "5, 5" is not a number and counts as no length.
    const qint64 length = fieldValue(m_fields, "Content-Length").trimmed().toLongLong(&hasLength);
    if (m_method == "HEAD" || m_status < 200 || m_status == 204 || m_status == 304) {
        m_framing = Framing::None;
    } else if (hasToken(fieldValue(m_fields, "Transfer-Encoding"), "chunked")) {
        // Tested before Content-Length: when a reply has both, the chunk sizes decide where the
        // body ends.
        m_framing = Framing::Chunked;
    } else if (hasLength && length >= 0) {
        // A length of 0 becomes None, which completes at once; bodyBytes() would wait for a byte
        // that does not come.
        m_framing = length > 0 ? Framing::Length : Framing::None;
        m_remaining = length;
        m_total = length;
    } else {
        // With no other mark, the close is the end of the body, so this connection cannot serve
        // another request.
        m_framing = Framing::UntilClose;
        m_keepAlive = false;
    }

    // Raw headers as Qt gives them: one value per name, repeated ones joined.
    for (const auto &field : qAsConst(m_fields)) {
        QByteArray value = rawHeader(field.first);
        // The last Location replaces earlier ones, as a joined list would be no URL.
        if (sameName(field.first, "Location"))
            value.clear();
        // Cookies carry commas in their expiry dates, so they are joined with a line feed, at
        // which Qt's cookie parser splits them.
        if (!value.isEmpty())
            value += sameName(field.first, "Set-Cookie") ? "\n" : ", ";
        setRawHeader(field.first, value + field.second);
    }
    setAttribute(QNetworkRequest::HttpStatusCodeAttribute, m_status);
    setAttribute(QNetworkRequest::HttpReasonPhraseAttribute, m_reason);
    setAttribute(QNetworkRequest::ConnectionEncryptedAttribute, false);
    setAttribute(QNetworkRequest::HttpPipeliningWasUsedAttribute, false);
    setAttribute(QNetworkRequest::Http2WasUsedAttribute, false);
    switch (m_status) {
    case 301:
    case 302:
    case 303:
    case 305:
    case 307:
    case 308:
        if (hasRawHeader("Location")) {
            const QByteArray location = rawHeader("Location");
            QUrl target(QString::fromUtf8(location));
            if (!target.isValid())
                target = QUrl(QString::fromLatin1(location));
            // The target is recorded as the server gave it, possibly relative; it is not followed
            // here.
            setAttribute(QNetworkRequest::RedirectionTargetAttribute, target);
        }
        break;
    default:
        break;
    }
    QNetworkCookieJar *jar = m_manager ? m_manager->cookieJar() : nullptr;
    const auto saving = request().attribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Automatic);
    if (jar && saving.toInt() == QNetworkRequest::Automatic) {
        const auto cookies = header(QNetworkRequest::SetCookieHeader).value<QList<QNetworkCookie>>();
        if (!cookies.isEmpty())
            jar->setCookiesFromUrl(cookies, url());
    }

    // Set before the signal, so that a slot which reads or aborts meets a reply already in its
    // body.
    m_phase = Phase::Body;
    QPointer<PlainHttpReply> self(this);
    emit metaDataChanged();
    if (!self || m_phase == Phase::Done)
        return Step::Stop;
    if (m_framing == Framing::None) {
        complete();
        return Step::Stop;
    }
    return Step::Progress;
}

PlainHttpReply::Step PlainHttpReply::bodyBytes()
{
    // With 500 bytes in m_in, room for 300 and 1000 remaining, 300 move to m_body and 700 remain.
    qint64 n = qMin<qint64>(m_in.size(), room());
    if (m_framing != Framing::UntilClose)
        n = qMin(n, m_remaining);
    // Either m_in is empty or the reader's buffer is full; readData() schedules the pump again
    // when it makes room.
    if (n <= 0)
        return Step::Wait;
    if (n == m_in.size()) {
        m_body += m_in;
        m_in.clear();
    } else {
        m_body += m_in.left(int(n));
        m_in.remove(0, int(n));
    }
    if (m_framing != Framing::UntilClose)
        m_remaining -= n;
    if (!deliver(n))
        return Step::Stop;
    if (m_framing == Framing::Length && m_remaining == 0) {
        complete();
        return Step::Stop;
    }
    // The line end after the data is still due; chunkControl() takes it before the next size line.
    if (m_framing == Framing::Chunked && m_remaining == 0)
        m_chunkEnd = true;
    return Step::Progress;
}

PlainHttpReply::Step PlainHttpReply::chunkControl()
{
    const int end = m_in.indexOf('\n');
    if (end < 0) {
        // wanted() stops at this size, so a longer line could not be finished and would wait
        // forever.
        if (m_in.size() >= ChunkLineBytes) {
            fail(ProtocolFailure, QStringLiteral("A chunk of the reply has no size"));
            return Step::Stop;
        }
        return Step::Wait;
    }
    QByteArray line = m_in.left(end).trimmed();
    m_in.remove(0, end + 1);
    if (m_chunkEnd) {
        // After a chunk's data nothing but a line end may follow; other bytes mean that its size
        // was wrong.
        if (!line.isEmpty()) {
            fail(ProtocolFailure, QStringLiteral("A chunk of the reply runs past its size"));
            return Step::Stop;
        }
        m_chunkEnd = false;
        m_inChunk = false;
        return Step::Progress;
    }
    const int extension = line.indexOf(';');
    if (extension >= 0)
        line = line.left(extension).trimmed();
    // Fifteen hex digits are 60 bits and fit a qint64. "1a;x=1" has lost its extension by now and
    // gives 26.
    bool ok = !line.isEmpty() && line.size() <= 15;
    const qint64 size = ok ? line.toLongLong(&ok, 16) : 0;
    if (!ok || size < 0) {
        fail(ProtocolFailure, QStringLiteral("A chunk of the reply has no size"));
        return Step::Stop;
    }
    if (size == 0) {
        // The trailer gets a header budget of its own.
        m_headBytes = 0;
        m_phase = Phase::Trailer;
        return Step::Progress;
    }
    m_remaining = size;
    m_inChunk = true;
    return Step::Progress;
}

// False when a slot has deleted or ended the reply; the caller must then return without touching a
// member.
bool PlainHttpReply::deliver(qint64 bytes)
{
    m_received += bytes;
    QPointer<PlainHttpReply> self(this);
    emit readyRead();
    if (!self || m_phase == Phase::Done)
        return false;
    emit downloadProgress(m_received, m_total);
    return self && m_phase != Phase::Done;
}

void PlainHttpReply::endOfStream()
{
    if (m_phase == Phase::Done)
        return;
    m_peerClosed = true;
    // What the socket still holds is taken first: the pump looks at the end when it is done.
    if (m_pumping)
        return;
    if (m_socket && m_socket->bytesAvailable() > 0) {
        pump();
        return;
    }
    // Undelivered bytes are left but the reader's buffer is full. Its next read schedules the
    // pump, which comes back here.
    if (m_phase == Phase::Body && !m_in.isEmpty() && room() == 0)
        return; // waits for the reader to make room
    // Here the close is the regular end; with the other framings it cuts the reply short.
    if (m_phase == Phase::Body && m_framing == Framing::UntilClose) {
        complete();
        return;
    }
    if (retryOnNewConnection())
        return;
    fail(RemoteHostClosedError, QStringLiteral("Connection closed"));
}

bool PlainHttpReply::retryOnNewConnection()
{
    // A kept connection the server closed meanwhile: sent once more on a new one, as Qt does.
    if (!m_reused || m_retried || m_anyReplyByte || m_phase == Phase::Done)
        return false;
    // Set before start(), which then opens a new connection instead of taking a kept one.
    m_retried = true;
    releaseSocket(false);
    // The close belonged to the old socket; left set, it would end the new connection's reply as
    // soon as that socket was drained.
    m_peerClosed = false;
    m_phase = Phase::Connecting;
    start();
    return true;
}

void PlainHttpReply::socketFailed(QAbstractSocket::SocketError error)
{
    if (m_phase == Phase::Done)
        return;
    // Qt reports the server's close as an error too, though it may be the regular end of the body.
    if (error == QAbstractSocket::RemoteHostClosedError) {
        endOfStream();
        return;
    }
    // While connecting, nothing has been sent yet, so the failure is reported as it is.
    if (m_phase != Phase::Connecting && retryOnNewConnection())
        return;
    const QString text = m_socket ? m_socket->errorString() : QString();
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError:
        fail(ConnectionRefusedError, QStringLiteral("Connection refused"));
        break;
    case QAbstractSocket::HostNotFoundError:
        fail(HostNotFoundError, QStringLiteral("Host %1 not found").arg(url().host()));
        break;
    case QAbstractSocket::SocketTimeoutError:
        fail(TimeoutError, QStringLiteral("Socket operation timed out"));
        break;
    default:
        fail(UnknownNetworkError, text);
        break;
    }
}

void PlainHttpReply::complete()
{
    if (m_phase == Phase::Done)
        return;
    // Bytes left in m_in lie past the reply's end and would be lost to, or confuse, the next user
    // of the connection.
    const bool reusable = m_keepAlive && m_in.isEmpty() && !m_peerClosed && m_framing != Framing::UntilClose;
    m_phase = Phase::Done;
    // Released before the signals, so that a request started from a slot can already find the
    // connection with the manager.
    releaseSocket(reusable);
    // An error status still ends as a full reply: its body stays readable and finished() follows
    // the error.
    const NetworkError code = m_status >= 400 ? statusError(m_status) : NoError;
    if (code != NoError)
        setError(code, QStringLiteral("Error transferring %1 - server replied: %2")
                           .arg(url().toString(), QString::fromLatin1(m_reason)));
    setFinished(true);
    QPointer<PlainHttpReply> self(this);
    emit downloadProgress(m_received, m_received);
    if (self && code != NoError && !tellError(code))
        return;
    if (self)
        emit readChannelFinished();
    if (self)
        emit finished();
}

// Keeps m_body, so that the reader can still take what arrived before the failure; abort() drops
// it.
void PlainHttpReply::fail(NetworkError code, const QString &text)
{
    if (m_phase == Phase::Done)
        return;
    m_phase = Phase::Done;
    m_in.clear();
    releaseSocket(false);
    endWithError(code, text);
}

// On a reply that has ended this does nothing, so finished() is not sent twice. Before start() has
// run, Phase::Done makes that queued call return.
void PlainHttpReply::abort()
{
    if (m_phase == Phase::Done)
        return;
    m_phase = Phase::Done;
    releaseSocket(false);
    QNetworkReply::close();
    m_in.clear();
    m_body.clear();
    endWithError(OperationCanceledError, QStringLiteral("Operation canceled"));
}

void PlainHttpReply::endWithError(NetworkError code, const QString &text)
{
    setError(code, text);
    setFinished(true);
    if (tellError(code))
        emit finished();
}

// Emits both the newer signal and the deprecated one, for callers connected to either. False when
// a slot deleted the reply.
bool PlainHttpReply::tellError(NetworkError code)
{
    QPointer<PlainHttpReply> self(this);
    emit errorOccurred(code);
    QT_WARNING_PUSH
    QT_WARNING_DISABLE_DEPRECATED
    if (self)
        emit error(code);
    QT_WARNING_POP
    return !self.isNull();
}

void PlainHttpReply::close()
{
    // Closing an unfinished reply cancels it, with the error and finished() signals that abort()
    // sends.
    if (m_phase != Phase::Done) {
        abort();
        return;
    }
    QNetworkReply::close();
}

void PlainHttpReply::releaseSocket(bool reusable)
{
    QTcpSocket *socket = m_socket;
    // Cleared, and the generation raised, before the socket is touched, so that calls still queued
    // from it find it gone.
    m_socket = nullptr;
    ++m_socketGeneration;
    if (!socket)
        return;
    socket->disconnect(this);
    // Bytes still unread would be taken for the start of the next reply, so such a socket is not
    // kept.
    if (reusable && m_manager && socket->state() == QAbstractSocket::ConnectedState && socket->bytesAvailable() == 0) {
        m_manager->keepIdle(m_key, socket);
        return;
    }
    // Ends the connection now, whatever the server still sends.
    socket->abort();
    // Without a parent, the socket's deferred deletion no longer depends on when the reply is
    // deleted.
    socket->setParent(nullptr);
    socket->deleteLater();
}

// Counts decoded bytes; what waits in m_in may still hold chunk lines.
qint64 PlainHttpReply::bytesAvailable() const
{
    return m_body.size() + QNetworkReply::bytesAvailable();
}

void PlainHttpReply::setReadBufferSize(qint64 size)
{
    QNetworkReply::setReadBufferSize(size);
    // A negative size means no limit, like 0. A larger one may free a stalled pump, hence the call
    // below.
    m_bufferLimit = qMax<qint64>(0, size);
    schedulePump();
}

qint64 PlainHttpReply::readData(char *data, qint64 maxSize)
{
    // 0 tells the reader to wait for more, -1 that the reply has ended.
    if (m_body.isEmpty())
        return m_phase == Phase::Done ? -1 : 0;
    const qint64 n = qMin<qint64>(maxSize, m_body.size());
    memcpy(data, m_body.constData(), size_t(n));
    m_body.remove(0, int(n));
    // Room again for what the socket holds back.
    schedulePump();
    return n;
}

void PlainHttpReply::schedulePump()
{
    if (m_pumpQueued || m_phase == Phase::Done || m_phase == Phase::Connecting)
        return;
    m_pumpQueued = true;
    // Queued, so that read() does not emit readyRead() from inside itself, and several reads in a
    // row cost one pump.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared first, so that a slot reading during this pump can schedule the next.
            m_pumpQueued = false;
            pump();
        },
        Qt::QueuedConnection);
}
