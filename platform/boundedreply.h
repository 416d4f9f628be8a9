#pragma once

#include "briskoplatform_export.h"

#include <QByteArray>
#include <QtGlobal>

class QNetworkReply;
class QNetworkRequest;

// The body of a network reply, bounded. watch() makes the reply hand its data over as it
// arrives (the network layer holds back the rest meanwhile) and collects it; as soon as the
// announced length or the bytes received pass the cap, the reply is aborted (it then ends as
// a failed, cancelled reply) and one warning names its URL. readAll() gives the body.
class PLATFORM_EXPORT BoundedReply
{
public:
    // Far above any real reply of the LAN server, the cloud or the update service.
    static constexpr qint64 MaxBytes = 64 * 1024 * 1024;

    // Asks for the body as it is: a compressed one would be inflated by the network layer,
    // before any cap, to a thousand times its size.
    static void prepare(QNetworkRequest &request);
    // Call right after the request is sent.
    static void watch(QNetworkReply *reply, qint64 maxBytes = MaxBytes);
    // As watch(), for a body that is only counted: its bytes are dropped as they arrive.
    static void count(QNetworkReply *reply, qint64 maxBytes = MaxBytes);
    // The bytes counted so far (count()), those still waiting in the reply included.
    static qint64 received(QNetworkReply *reply);
    // The reply was aborted by watch().
    static bool refused(const QNetworkReply *reply);
    // The body received so far; empty for a refused reply. Takes it out of the reply.
    static QByteArray readAll(QNetworkReply *reply);

private:
    static void collect(QNetworkReply *reply, qint64 maxBytes, bool keep);
};
