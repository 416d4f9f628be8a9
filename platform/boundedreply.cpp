/*
 * Limits a reply by attaching a Collector to it as a child object, which holds the body or the
 * count and the refused flag. collect() connects it to the reply's signals, and each signal takes
 * the waiting bytes and compares the total with the limit. The other functions find the Collector
 * again by its name, so BoundedReply keeps no state of its own and everything goes when the reply
 * is deleted.
 */
#include "boundedreply.h"

#include <QDebug>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace {

// What the network layer may hold of a reply before it is collected.
constexpr qint64 PieceBytes = 256 * 1024;
const char CollectorName[] = "_brisko_bounded_reply";

class Collector : public QObject
{
public:
    explicit Collector(QNetworkReply *reply)
        : QObject(reply)
    {
        setObjectName(QLatin1String(CollectorName));
    }
    QByteArray body;
    qint64 counted = 0; // of a body that is not kept
    bool keep = true;
    bool refused = false;
};

// The name alone justifies the cast, so no other direct child of the reply may carry it. Null
// means that neither watch() nor count() was called, and callers test for that.
Collector *collectorOf(const QNetworkReply *reply)
{
    return static_cast<Collector *>(reply->findChild<QObject *>(QLatin1String(CollectorName), Qt::FindDirectChildrenOnly));
}

} // namespace

void BoundedReply::prepare(QNetworkRequest &request)
{
    // An encoding set by the caller also turns off decompression in Qt's own replies. It has to be
    // set before the request is sent.
    request.setRawHeader("Accept-Encoding", "identity");
}

void BoundedReply::watch(QNetworkReply *reply, qint64 maxBytes)
{
    collect(reply, maxBytes, true);
}

void BoundedReply::count(QNetworkReply *reply, qint64 maxBytes)
{
    collect(reply, maxBytes, false);
}

void BoundedReply::collect(QNetworkReply *reply, qint64 maxBytes, bool keep)
{
    auto *collector = new Collector(reply);
    collector->keep = keep;
    // The network thread learns the size only once the request has started there: a GET
    // starts at once, a POST a moment later, in a call queued before this one.
    reply->setReadBufferSize(PieceBytes);
    // With the collector as context, the queued call is dropped if the reply is deleted first.
    QMetaObject::invokeMethod(collector, [reply] { reply->setReadBufferSize(PieceBytes); }, Qt::QueuedConnection);
    const auto take = [reply, collector, maxBytes] {
        if (collector->refused)
            return;
        bool announced = false;
        // Without a Content-Length, announced stays false and only the received bytes count. With
        // the default limit of 67108864, an announced 70000000 is refused before any of the body
        // is read.
        const qint64 length = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&announced);
        if (reply->bytesAvailable() > 0 && (!announced || length <= maxBytes)) {
            if (collector->keep)
                collector->body += reply->readAll();
            else
                collector->counted += reply->readAll().size();
        }
        const qint64 held = collector->keep ? collector->body.size() : collector->counted;
        // A total of exactly maxBytes passes; one byte more is refused.
        if ((!announced || length <= maxBytes) && held <= maxBytes)
            return;
        // Set before abort(), whose signals can run take again or a handler that asks refused().
        collector->refused = true;
        collector->body = QByteArray();
        qWarning().noquote() << QStringLiteral("Request: %1 refused: the reply passes %2 bytes (%3)")
                                    .arg(reply->url().toString(QUrl::RemoveUserInfo))
                                    .arg(maxBytes)
                                    .arg(held > maxBytes ? QStringLiteral("%1 received").arg(held)
                                                         : QStringLiteral("%1 announced").arg(length));
        reply->abort();
    };
    QObject::connect(reply, &QNetworkReply::metaDataChanged, collector, take);
    QObject::connect(reply, &QNetworkReply::readyRead, collector, take);
}

qint64 BoundedReply::received(QNetworkReply *reply)
{
    Collector *collector = collectorOf(reply);
    if (!collector)
        return 0;
    // Adds what no signal has collected yet. An aborted reply is closed and cannot be read, so its
    // count stays as it was.
    if (!collector->refused && reply->isOpen())
        collector->counted += reply->readAll().size();
    return collector->counted;
}

bool BoundedReply::refused(const QNetworkReply *reply)
{
    const Collector *collector = collectorOf(reply);
    return collector && collector->refused;
}

QByteArray BoundedReply::readAll(QNetworkReply *reply)
{
    Collector *collector = collectorOf(reply);
    if (!collector)
        return reply->readAll();
    if (collector->refused)
        return QByteArray();
    // Collected bytes come first, then those still waiting, which keeps their order. The collector
    // is left empty, so a second call returns only what arrived in between.
    QByteArray body = std::move(collector->body);
    collector->body = QByteArray();
    return body + reply->readAll();
}
