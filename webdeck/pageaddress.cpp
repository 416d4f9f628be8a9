/*
 * Builds addresses by joining text, so what the caller passed stays as written, and strips
 * addresses for the log. The appending functions share hasQuery() to choose between "?" and "&".
 * helpLink() also parses its result, to judge scheme, host and port before handing it out.
 */
#include "pageaddress.h"

#include <QRegularExpression>
#include <QStringList>
#include <QUrl>

namespace {

// "?" or "&" somewhere after the first character.
bool hasQuery(const QString &url)
{
    // An address with "&" but no "?" also counts as having a query, so the next item is joined
    // with "&".
    const int q = url.indexOf(QLatin1Char('?'));
    const int a = url.indexOf(QLatin1Char('&'));
    return q > 0 || a > 0;
}

int defaultPort(const QUrl &url)
{
    // An https address without a port gives 443 and so equals one that spells out 443.
    return url.port(url.scheme() == QLatin1String("https") ? 443 : 80);
}

} // namespace

QString PageAddress::withCommandPort(const QString &url, quint16 port, const QString &sessionId)
{
    const QString pattern = hasQuery(url) ? QStringLiteral("%1&localPort=%2&sessionId=%3")
                                          : QStringLiteral("%1?localPort=%2&sessionId=%3");
    // One arg() call with all values replaces in a single pass: a "%2" inside the url is not taken
    // for a place marker.
    return pattern.arg(url, QString::number(port), sessionId);
}

QString PageAddress::withLocalPort(const QString &url, quint16 port)
{
    const QString pattern = hasQuery(url) ? QStringLiteral("%1&localPort=%2") : QStringLiteral("%1?localPort=%2");
    return pattern.arg(url, QString::number(port));
}

QString PageAddress::forLog(const QString &url)
{
    QString head = url;
    QString query;
    const int q = url.indexOf(QLatin1Char('?'));
    if (q >= 0) {
        head = url.left(q);
        query = url.mid(q + 1);
    }
    // user:password@host keeps only the user.
    static const QRegularExpression credentials(QStringLiteral("^([A-Za-z][A-Za-z0-9+.-]*://[^/@:]*):[^/@]*@"));
    head.replace(credentials, QStringLiteral("\\1@"));
    if (q < 0)
        return head;
    const int hash = query.indexOf(QLatin1Char('#'));
    // Left in, the fragment would become part of the last item.
    if (hash >= 0)
        query.truncate(hash);
    QStringList items;
    const QStringList parts = query.split(QLatin1Char('&'));
    for (const QString &item : parts) {
        const int eq = item.indexOf(QLatin1Char('='));
        // "id=42" is logged as "id=", while an item without "=" is kept whole.
        items.append(eq < 0 ? item : item.left(eq + 1));
    }
    return head + QLatin1Char('?') + items.join(QLatin1Char('&'));
}

QString PageAddress::helpLink(const QString &link, const QString &serverRoot, const QString &sessionId)
{
    QString url = link;
    if (!url.startsWith(QLatin1String("http"), Qt::CaseInsensitive)) {
        // A link of another scheme is refused, not glued to the server.
        if (!QUrl(link).scheme().isEmpty())
            return QString();
        QString root = serverRoot;
        while (root.endsWith(QLatin1Char('/')))
            root.chop(1);
        url = url.startsWith(QLatin1Char('/')) ? root + url : root + QLatin1Char('/') + url;
    }
    // Joined relative links pass this check too, so a server root without http scheme or host
    // gives an empty result.
    const QUrl parsed(url);
    const QString scheme = parsed.scheme().toLower();
    if (!parsed.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        || parsed.host().isEmpty())
        return QString();

    const QUrl server(serverRoot);
    const bool ourServer = !server.host().isEmpty()
                           && parsed.host().compare(server.host(), Qt::CaseInsensitive) == 0
                           && defaultPort(parsed) == defaultPort(server);
    if (url.indexOf(QLatin1String("action")) > 0 && !sessionId.isEmpty() && ourServer) {
        url = (hasQuery(url) ? QStringLiteral("%1&sessionId=%2") : QStringLiteral("%1?sessionId=%2"))
                  .arg(url, sessionId);
    }
    return url;
}
