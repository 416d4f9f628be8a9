#include "fileversion.h"

#include <QFile>
#include <QStringList>

namespace {

const QByteArray &marker()
{
    static const QByteArray text = QByteArrayLiteral("BRISKO_PRODUCT_VERSION") + '=';
    return text;
}

// Four dot-separated numbers of at most 65535 right at `from`, ended by NUL or the data's end.
QString versionAt(const QByteArray &data, int from)
{
    int end = from;
    while (end < data.size() && data.at(end) != '\0' && end - from < 24)
        ++end;
    if (end < data.size() && data.at(end) != '\0')
        return QString();
    const QList<QByteArray> parts = data.mid(from, end - from).split('.');
    if (parts.size() != 4)
        return QString();
    QStringList numbers;
    for (const QByteArray &part : parts) {
        bool ok = false;
        const uint value = part.toUInt(&ok);
        if (!ok || part.isEmpty() || value > 0xffff || part.startsWith('+'))
            return QString();
        numbers << QString::number(value);
    }
    return numbers.join(QLatin1Char('.'));
}

} // namespace

QString FileVersion::productVersion(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    const QByteArray &key = marker();
    constexpr qint64 Chunk = 1 << 20;
    QByteArray window;
    while (!file.atEnd()) {
        const QByteArray chunk = file.read(Chunk);
        if (chunk.isEmpty())
            break;
        window += chunk;
        int at = 0;
        while ((at = window.indexOf(key, at)) >= 0) {
            const int from = at + key.size();
            // A marker near the end of what was read may go on in the next chunk.
            if (window.size() - from < 25 && !file.atEnd())
                break;
            const QString version = versionAt(window, from);
            if (!version.isEmpty())
                return version;
            at = from;
        }
        // Keep a tail long enough to hold a marker cut by the chunk border.
        const int keep = key.size() + 25;
        if (at >= 0)
            window = window.mid(at);
        else if (window.size() > keep)
            window = window.right(keep);
    }
    return QString();
}
