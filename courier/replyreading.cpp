#include "replyreading_p.h"

#include "qremoteservice.h"

#include "boundedreply.h"
#include "logkit.h"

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
    if (!reply->isRunning())
        return true;
    qCritical().noquote() << "Request: " + reply->url().toString() + " timeout";
    reply->abort();
    return false;
}

QByteArray finishReply(QNetworkReply *reply, bool finished)
{
    // A reply cut off at its size cap counts as no reply, as a time-out does.
    const QByteArray body = finished ? BoundedReply::readAll(reply) : QByteArray();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status / 100 != 2) {
        qWarning().noquote() << logExcerpt(body);
        qWarning().noquote() << logPrefix(__LINE__) << reply->errorString();
    }
    reply->close();
    reply->deleteLater();
    return body;
}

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

QString fieldText(const QScriptValue &value)
{
    if (!value.isValid() || value.isNull() || value.isUndefined())
        return QString();
    return value.toString();
}

bool isTrue(const QScriptValue &value)
{
    if (!value.isValid() || value.isNull() || value.isUndefined())
        return false;
    // A script takes any text but the empty one for true; a server that writes "false" or
    // "0" means no.
    if (value.isString()) {
        const QString text = value.toString().trimmed();
        return !text.isEmpty() && text != QLatin1String("0")
               && text.compare(QLatin1String("false"), Qt::CaseInsensitive) != 0;
    }
    return value.toBool();
}

bool replyNull(const ParsedReply &reply)
{
    return reply.value.isNull() || !reply.value.isValid() || reply.value.isUndefined();
}

bool readReply(QRemoteService *service, const QByteArray &body, EmptyRule empty, ParseRule parse,
               std::unique_ptr<ParsedReply> &reply)
{
    if (body.isEmpty() && empty == EmptyRule::Silent)
        return false;
    reply = std::make_unique<ParsedReply>(body);
    qDebug().noquote() << logPrefix(__LINE__) << logExcerpt(body);
    if (!reply->failed)
        return true;
    switch (parse) {
    case ParseRule::Log:
        qCritical().noquote() << logPrefix(__LINE__) << reply->errorText;
        return false;
    case ParseRule::Emit:
        emit service->error(reply->errorText);
        return false;
    case ParseRule::Test:
    case ParseRule::Ignore:
        break;
    }
    return true;
}

bool succeededOrEmit(QRemoteService *service, const ParsedReply &reply)
{
    if (!replyNull(reply) && isTrue(reply.value.property(QStringLiteral("success"))))
        return true;
    emit service->error(fieldText(reply.value.property(QStringLiteral("message"))));
    return false;
}

} // namespace CourierInternal
