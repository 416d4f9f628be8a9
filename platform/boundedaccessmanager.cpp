/*
 * Splits requests between PlainHttpReply and Qt's own implementation, and stores idle connections
 * between requests. createRequest() asks readsItself(); on a yes it adds the jar's cookies and
 * reads the body into memory, otherwise the request goes to the base class unchanged. keepIdle()
 * puts a socket into m_idle and listens to it, takeIdle() takes one out and stops listening, and
 * dropIdle() removes one that closed or received data. Sockets in m_idle are children of this
 * manager.
 */
#include "boundedaccessmanager.h"

#include "plainhttpreply_p.h"

#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkProxy>
#include <QTcpSocket>

namespace {

// Connections kept alive per server, as Qt keeps them.
constexpr int MaxIdlePerServer = 6;

} // namespace

BoundedAccessManager::BoundedAccessManager(QObject *parent)
    : QNetworkAccessManager(parent)
{
}

BoundedAccessManager::~BoundedAccessManager() = default;

// True only when the request passes each test below. False is no refusal: createRequest() then
// leaves the request to Qt.
bool BoundedAccessManager::readsItself(Operation op, const QNetworkRequest &request, QIODevice *outgoingData) const
{
    const QUrl url = request.url();
    if (!url.isValid() || url.scheme().compare(QLatin1String("http"), Qt::CaseInsensitive) != 0
        || url.host().isEmpty() || !url.userInfo().isEmpty())
        return false;
    if (op != GetOperation && op != HeadOperation && op != PostOperation)
        return false;
    // createRequest() takes the body with a single readAll(), which on a sequential device could
    // return only what has arrived so far.
    if (outgoingData && (op != PostOperation || outgoingData->isSequential()))
        return false;
    // These are settings of the manager, so while one of them is set all its requests go to Qt.
    if (cache() || proxyFactory() || transferTimeout() != 0 || isStrictTransportSecurityEnabled()
        || redirectPolicy() != QNetworkRequest::ManualRedirectPolicy)
        return false;
    if (proxy().type() != QNetworkProxy::NoProxy) {
        // DefaultProxy leaves the choice to the application, so the proxy for this address is
        // looked up and the first entry decides. An explicit proxy needs no lookup, and NoProxy
        // skips this block.
        if (proxy().type() != QNetworkProxy::DefaultProxy)
            return false;
        const QList<QNetworkProxy> proxies = QNetworkProxyFactory::proxyForQuery(QNetworkProxyQuery(url));
        if (!proxies.isEmpty() && proxies.first().type() != QNetworkProxy::NoProxy
            && proxies.first().type() != QNetworkProxy::DefaultProxy)
            return false;
    }
    QT_WARNING_PUSH
    QT_WARNING_DISABLE_DEPRECATED
    // Still honoured by Qt: a request that asks for it is followed there.
    const QNetworkRequest::Attribute follow = QNetworkRequest::FollowRedirectsAttribute;
    QT_WARNING_POP
    for (QNetworkRequest::Attribute attribute : {follow, QNetworkRequest::SynchronousRequestAttribute,
                                                 QNetworkRequest::Http2AllowedAttribute,
                                                 QNetworkRequest::Http2DirectAttribute}) {
        if (request.attribute(attribute).toBool())
            return false;
    }
    // When unset, the manager's own policy applies, and that was tested above.
    const QVariant policy = request.attribute(QNetworkRequest::RedirectPolicyAttribute);
    if (policy.isValid() && policy.toInt() != QNetworkRequest::ManualRedirectPolicy)
        return false;
    return request.transferTimeout() == 0;
}

QNetworkReply *BoundedAccessManager::createRequest(Operation op, const QNetworkRequest &originalRequest,
                                                   QIODevice *outgoingData)
{
    if (!readsItself(op, originalRequest, outgoingData))
        return QNetworkAccessManager::createRequest(op, originalRequest, outgoingData);
    QNetworkRequest request = originalRequest;
    // The cookies of the jar travel with every request, as with Qt's own requests.
    const QVariant loading = request.attribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Automatic);
    // With manual cookie loading, a Cookie header set by the caller stays as it is. Otherwise the
    // jar's cookies replace it, unless the jar has none for this address.
    if (cookieJar() && loading.toInt() == QNetworkRequest::Automatic) {
        const QList<QNetworkCookie> cookies = cookieJar()->cookiesForUrl(request.url());
        if (!cookies.isEmpty())
            request.setHeader(QNetworkRequest::CookieHeader, QVariant::fromValue(cookies));
    }
    const QByteArray body = outgoingData ? outgoingData->readAll() : QByteArray();
    return new PlainHttpReply(this, op, request, body);
}

// Takes the most recently stored socket of the key and goes on to the next while they prove
// unusable; take() gives null once none is left, which ends the loop. The socket returned is still
// a child of this manager.
QTcpSocket *BoundedAccessManager::takeIdle(const QString &key)
{
    while (QTcpSocket *socket = m_idle.take(key)) {
        // The idle handlers come off first, so that the next request's traffic does not reach
        // dropIdle() and a later keepIdle() does not connect them twice.
        socket->disconnect(this);
        // Bytes waiting before a request was sent answer no request and would be read as the start
        // of the next reply.
        if (socket->state() == QAbstractSocket::ConnectedState && socket->bytesAvailable() == 0)
            return socket;
        socket->abort();
        socket->deleteLater();
    }
    return nullptr;
}

void BoundedAccessManager::keepIdle(const QString &key, QTcpSocket *socket)
{
    // Reparenting comes first, so the socket outlives its previous parent. The limit counts per
    // key: with six stored, a seventh is closed.
    socket->setParent(this);
    if (m_idle.count(key) >= MaxIdlePerServer) {
        socket->abort();
        socket->deleteLater();
        return;
    }
    // An idle connection that the server closes, or that hears anything, is done with.
    const auto drop = [this, socket] { dropIdle(socket); };
    connect(socket, &QTcpSocket::disconnected, this, drop);
    connect(socket, &QTcpSocket::readyRead, this, drop);
    connect(socket, &QTcpSocket::errorOccurred, this, drop);
    m_idle.insert(key, socket);
}

// The handlers know the socket but not its key, so the whole table is searched. A socket no longer
// stored is left alone.
void BoundedAccessManager::dropIdle(QTcpSocket *socket)
{
    for (auto it = m_idle.begin(); it != m_idle.end(); ++it) {
        if (it.value() == socket) {
            m_idle.erase(it);
            // abort() emits disconnected(), which would lead back here. Deletion is deferred
            // because this runs inside one of the socket's own signals.
            socket->disconnect(this);
            socket->abort();
            socket->deleteLater();
            return;
        }
    }
}
