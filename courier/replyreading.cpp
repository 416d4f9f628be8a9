/*
 * Takes a network reply from the wait for its end to a yes or no that an operation can return. The
 * wait's result decides whether a body is read at all, and the way the request ended is recorded
 * in a RequestEnd before the reply is given up for deletion. The body and that record then go
 * through one reading step, which rejects what did not end whole, parses the rest as JSON and
 * applies the calling operation's rules. A last step tests the success field. Failure texts leave
 * through the service's error signal, bounded in length on the way.
 */
#include "replyreading_p.h"

#include "qremoteservice.h"

#include "boundedreply.h"
#include "logkit.h"
#include "outsidetext.h"

#include <QDebug>
#include <QEventLoop>
#include <QNetworkRequest>
#include <QTimer>

namespace CourierInternal {

QString logPrefix(int line)
{
    return QStringLiteral("[%1] %2:%3").arg(QStringLiteral("SERVICE"), QStringLiteral("qremoteservice")).arg(line);
}

QString logExcerpt(const QByteArray &body)
{
    return LogKit::excerpt(body, 1024);
}

bool waitForReply(QNetworkReply *reply, int limitMs)
{
    // A reply that has already finished does not emit finished again, so entering the loop for it
    // would waste the whole limit.
    if (reply->isRunning()) {
        QEventLoop loop;
        QTimer limit;
        limit.setSingleShot(true);
        limit.setTimerType(Qt::PreciseTimer); // a coarse timer may end the wait 5 % early
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
        limit.start(limitMs);
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
    // The reply's state decides, not the signal that ended the loop: a reply that finishes just as
    // the limit fires still counts as received.
    if (!reply->isRunning())
        return true;
    qCritical().noquote() << "Request: " + reply->url().toString() + " timeout";
    // The loop and the timer went out of scope above and took their connections with them, so the
    // finished signal that abort() emits reaches neither.
    reply->abort();
    return false;
}

// The causes are tested from the most specific to the least: no answer, size cap, HTTP status,
// connection error, then a broken transfer. A 404 also carries a network error, but the status is
// tested first and the user reads "HTTP 404".
QString failureText(const RequestEnd &end)
{
    switch (end.kind) {
    case RequestEnd::Whole:
        return QString();
    case RequestEnd::NoAnswer:
        return QRemoteService::tr("No answer from the server.");
    case RequestEnd::Failed:
        break;
    }
    // Must come before the status test: a body cut at the cap can carry a 200, which would
    // otherwise end up as a broken connection.
    if (end.overCap)
        return invalidReplyText();
    // Integer division keeps the class of the status: 204 / 100 is 2 and passes, 503 / 100 is 5
    // and is reported. A status of 0 means none came, so there is no number to show.
    if (end.status != 0 && end.status / 100 != 2)
        return QRemoteService::tr("The server answered with an error (HTTP %1).").arg(end.status);
    switch (end.error) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::TemporaryNetworkFailureError:
        // These errors mean "cannot be reached" only while no status has come. Once the server has
        // answered with one it was reachable, and the text below applies.
        if (end.status == 0)
            return QRemoteService::tr("The server cannot be reached.");
        break;
    default:
        break;
    }
    // Also reached with NoError, when a 2xx reply merely held fewer bytes than announced.
    return QRemoteService::tr("The connection to the server broke off.");
}

// Takes over the reply: everything needed is copied out before it is closed, and the caller must
// not use it afterwards. Each field of *end is written, so a RequestEnd can be used again.
QByteArray finishReply(QNetworkReply *reply, bool finished, RequestEnd *end)
{
    // A reply cut off at its size cap counts as no reply, as a time-out does.
    const bool overCap = BoundedReply::refused(reply);
    const QByteArray body = finished ? BoundedReply::readAll(reply) : QByteArray();
    // Without a status the attribute is an invalid variant and reads as 0, which the tests below
    // treat as not 2xx.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QNetworkReply::NetworkError error = reply->error();
    // Fewer bytes than announced is a transfer that broke off, also where the network layer
    // ended it quietly (it does when the server closes at the wrong moment). A packed body
    // is longer or shorter once unpacked: only one sent as it is can be measured.
    bool announced = false;
    // Without the header, as in a chunked reply, announced stays false and the length is not
    // checked.
    const qint64 length = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&announced);
    const QByteArray encoding = reply->rawHeader("Content-Encoding").trimmed().toLower();
    // With 1000 bytes announced and 400 read this is true. A reply over the cap is left out
    // because its body is short for a different reason.
    const bool cameShort = finished && !overCap && announced && body.size() < length
                           && (encoding.isEmpty() || encoding == "identity");
    if (status / 100 != 2) {
        qWarning().noquote() << logExcerpt(body);
        qWarning().noquote() << logPrefix(__LINE__) << logExcerpt(reply->errorString().toUtf8());
    } else if (finished && error != QNetworkReply::NoError) {
        // A 2xx that broke off (a reset, fewer bytes than announced) is no answer.
        qWarning().noquote() << logPrefix(__LINE__) << "the reply broke off:"
                             << logExcerpt(reply->errorString().toUtf8());
    } else if (cameShort) {
        qWarning().noquote() << logPrefix(__LINE__)
                             << QStringLiteral("the reply broke off: %1 of %2 bytes").arg(body.size()).arg(length);
    }
    end->status = status;
    end->error = error;
    end->overCap = overCap;
    // The wait's result is tested first because abort() leaves an error on the reply, which would
    // otherwise turn a time-out into Failed.
    if (!finished)
        end->kind = RequestEnd::NoAnswer;
    else if (overCap || error != QNetworkReply::NoError || status / 100 != 2 || cameShort)
        end->kind = RequestEnd::Failed;
    else
        end->kind = RequestEnd::Whole;
    reply->close();
    // Deletion is left to the event loop, so a signal of this reply still being delivered does not
    // lose its sender.
    reply->deleteLater();
    return body;
}

// The texts are literals that the caller must not free. The switch has no default label, so a
// compiler that checks enum switches can point out a code without a text; a value outside the list
// gives nullptr.
const char *networkErrorText(QNetworkReply::NetworkError code)
{
    switch (code) {
    case QNetworkReply::ConnectionRefusedError:
        return "the remote server refused the connection (the server is not accepting requests)";
    case QNetworkReply::RemoteHostClosedError:
        return "the remote server closed the connection prematurely, before the entire reply was received and processed";
    case QNetworkReply::HostNotFoundError:
        return "the remote host name was not found (invalid hostname)";
    case QNetworkReply::TimeoutError:
        return "the connection to the remote server timed out";
    case QNetworkReply::OperationCanceledError:
        return "the operation was canceled via calls to abort() or close() before it was finished.";
    case QNetworkReply::SslHandshakeFailedError:
        return "the SSL/TLS handshake failed and the encrypted channel could not be established. The sslErrors() signal should have been emitted.";
    case QNetworkReply::TemporaryNetworkFailureError:
        return "the connection was broken due to disconnection from the network, however the system has initiated roaming to another access point. The request should be resubmitted and will be processed as soon as the connection is re-established.";
    case QNetworkReply::NetworkSessionFailedError:
        return "the connection was broken due to disconnection from the network or failure to start the network.";
    case QNetworkReply::BackgroundRequestNotAllowedError:
        return "the background request is not currently allowed due to platform policy.";
    case QNetworkReply::TooManyRedirectsError:
        return "while following redirects, the maximum limit was reached.";
    case QNetworkReply::InsecureRedirectError:
        return "while following redirects, the network access API detected a redirect from a encrypted protocol (https) to an unencrypted one (http).";
    case QNetworkReply::ProxyConnectionRefusedError:
        return "the connection to the proxy server was refused (the proxy server is not accepting requests)";
    case QNetworkReply::ProxyConnectionClosedError:
        return "the proxy server closed the connection prematurely, before the entire reply was received and processed";
    case QNetworkReply::ProxyNotFoundError:
        return "the proxy host name was not found (invalid proxy hostname)";
    case QNetworkReply::ProxyTimeoutError:
        return "the connection to the proxy timed out or the proxy did not reply in time to the request sent";
    case QNetworkReply::ProxyAuthenticationRequiredError:
        return "the proxy requires authentication in order to honour the request but did not accept any credentials offered (if any)";
    case QNetworkReply::ContentAccessDenied:
        return "the access to the remote content was denied (similar to HTTP error 403)";
    case QNetworkReply::ContentOperationNotPermittedError:
        return "the operation requested on the remote content is not permitted";
    case QNetworkReply::ContentNotFoundError:
        return "the remote content was not found at the server (similar to HTTP error 404)";
    case QNetworkReply::AuthenticationRequiredError:
        return "the remote server requires authentication to serve the content but the credentials provided were not accepted (if any)";
    case QNetworkReply::ContentReSendError:
        return "the request needed to be sent again, but this failed for example because the upload data could not be read a second time.";
    case QNetworkReply::ContentConflictError:
        return "the request could not be completed due to a conflict with the current state of the resource.";
    case QNetworkReply::ContentGoneError:
        return "the requested resource is no longer available at the server.";
    case QNetworkReply::InternalServerError:
        return "the server encountered an unexpected condition which prevented it from fulfilling the request.";
    case QNetworkReply::OperationNotImplementedError:
        return "the server does not support the functionality required to fulfill the request.";
    case QNetworkReply::ServiceUnavailableError:
        return "the server is unable to handle the request at this time.";
    case QNetworkReply::ProtocolUnknownError:
        return "the Network Access API cannot honor the request because the protocol is not known";
    case QNetworkReply::ProtocolInvalidOperationError:
        return "the requested operation is invalid for this protocol";
    case QNetworkReply::UnknownNetworkError:
        return "an unknown network-related error was detected";
    case QNetworkReply::UnknownProxyError:
        return "an unknown proxy-related error was detected";
    case QNetworkReply::UnknownContentError:
        return "an unknown error related to the remote content was detected";
    case QNetworkReply::ProtocolFailure:
        return "a breakdown in protocol was detected (parsing error, invalid or unexpected responses, etc.)";
    case QNetworkReply::UnknownServerError:
        return "an unknown error related to the server response was detected";
    case QNetworkReply::NoError:
        break;
    }
    return nullptr;
}

// JSON.parse throws on malformed text, and the call then returns the error object, so value is
// never the server's data when failed is set. An empty body is malformed too.
ParsedReply::ParsedReply(const QByteArray &body)
    : text(QString::fromUtf8(body))
{
    QScriptValue parse = m_engine.globalObject().property(QStringLiteral("JSON")).property(QStringLiteral("parse"));
    value = parse.call(QScriptValue(), QScriptValueList() << QScriptValue(text));
    if (m_engine.hasUncaughtException()) {
        failed = true;
        errorText = value.property(QStringLiteral("message")).toString();
        if (errorText.isEmpty())
            errorText = m_engine.uncaughtException().toString();
    }
}

// The script engine would turn null and undefined into the words "null" and "undefined", which
// would then pass for data. Other values use the script conversion, so the number 5 reads as "5".
QString fieldText(const QScriptValue &value)
{
    if (!value.isValid() || value.isNull() || value.isUndefined())
        return QString();
    return value.toString();
}

// Numbers and texts follow different rules: the number 2 says yes, the text "2" says no, and "
// TRUE " says yes after trimming.
bool isTrue(const QScriptValue &value)
{
    if (value.isBool())
        return value.toBool();
    if (value.isNumber()) {
        const double number = value.toNumber();
        return number == number && number != 0;   // NaN says no
    }
    if (value.isString()) {
        // A script takes any text but the empty one for true; a server means yes only so.
        const QString text = value.toString().trimmed();
        return text == QLatin1String("1") || text.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
    }
    return false;
}

// Does not detect a failed parse: value then holds the error object, which is not null.
bool replyNull(const ParsedReply &reply)
{
    return reply.value.isNull() || !reply.value.isValid() || reply.value.isUndefined();
}

// Lists are objects to the script engine, hence the second test. The parser's error object passes
// as well, so failed has to be checked where that matters.
bool isObject(const QScriptValue &value)
{
    return value.isObject() && !value.isArray();
}

QString shownText(const QScriptValue &value)
{
    // A text of megabytes is cut where it lies: only what a person reads is copied out.
    QScriptEngine *engine = value.engine();
    if (value.isString() && engine) {
        QScriptValue head = engine->evaluate(QStringLiteral(
            "(function (text, length) { return text.length > length ? text.slice(0, length) : text; })"));
        // The text is handed over as an argument and is not part of the evaluated source. One
        // character more than MaxChars is kept so that a text over the limit is still over it
        // after the cut.
        const QScriptValue cut = head.call(QScriptValue(), {value, QScriptValue(OutsideText::MaxChars + 1)});
        if (cut.isString())
            return OutsideText::shown(cut.toString());
    }
    // Serves values that are not texts or have no engine, and a cut that did not return a text.
    return OutsideText::shown(fieldText(value));
}

QString replyMessage(const QScriptValue &value)
{
    return isObject(value) ? shownText(value.property(QStringLiteral("message"))) : QString();
}

void tell(QRemoteService *service, const QString &text)
{
    emit service->error(OutsideText::shown(text));
}

QString invalidReplyText()
{
    return QRemoteService::tr("The server's reply is invalid.");
}

QString refusedText()
{
    return QRemoteService::tr("The server refused the request.");
}

// The caller owns the parsed reply through the pointer and must keep it while using its values,
// because their engine lives in it. It is left untouched when the request did not end whole or an
// empty body was refused.
bool readReply(QRemoteService *service, const QByteArray &body, const RequestEnd &end, EmptyRule empty,
               ParseRule parse, Report report, std::unique_ptr<ParsedReply> &reply)
{
    if (end.kind != RequestEnd::Whole) {
        // Whatever the body says, it is no answer; an object it holds may give the reason.
        if (report == Report::Tell) {
            // A 500 with {"message":"Disk full"} tells "Disk full"; a 500 with an HTML page does
            // not parse and tells the HTTP status instead. The message is copied into text because
            // the parsed object ends with the inner block.
            QString text;
            if (!body.isEmpty()) {
                qDebug().noquote() << logPrefix(__LINE__) << logExcerpt(body);
                const ParsedReply failed(body);
                if (!failed.failed)
                    text = replyMessage(failed.value);
            }
            tell(service, text.isEmpty() ? failureText(end) : text);
        }
        return false;
    }
    // Under EmptyRule::Parse an empty body goes on to the parser, which rejects it, and the parse
    // rule then decides the outcome.
    if (body.isEmpty() && empty == EmptyRule::Silent) {
        if (report == Report::Tell) {
            qWarning().noquote() << logPrefix(__LINE__) << "empty reply";
            tell(service, invalidReplyText());
        }
        return false;
    }
    reply = std::make_unique<ParsedReply>(body);
    qDebug().noquote() << logPrefix(__LINE__) << logExcerpt(body);
    if (!reply->failed)
        return true;
    switch (parse) {
    case ParseRule::Log:
        qCritical().noquote() << logPrefix(__LINE__) << logExcerpt(reply->errorText.toUtf8());
        if (report == Report::Tell)
            tell(service, invalidReplyText());
        return false;
    // Unlike Log, this rule tells the parser's own text whatever report says.
    case ParseRule::Emit:
        tell(service, reply->errorText);
        return false;
    // Both rules return true although the parse failed: the caller gets the error object as value
    // and has to look at failed itself.
    case ParseRule::Test:
    case ParseRule::Ignore:
        break;
    }
    return true;
}

// A reply that failed to parse but was let through has no success field, so it is refused here
// with the parser's message as the reason.
bool succeededOrEmit(QRemoteService *service, const ParsedReply &reply)
{
    if (!isObject(reply.value)) {
        tell(service, invalidReplyText());
        return false;
    }
    if (isTrue(reply.value.property(QStringLiteral("success"))))
        return true;
    const QString message = replyMessage(reply.value);
    tell(service, message.isEmpty() ? refusedText() : message);
    return false;
}

} // namespace CourierInternal
