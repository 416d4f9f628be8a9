#include "picturebomb.h"

#include <zlib.h>

namespace {

QByteArray bigEndian(quint32 value)
{
    const char bytes[4] = {char(value >> 24), char(value >> 16), char(value >> 8), char(value)};
    return QByteArray(bytes, 4);
}

QByteArray deflated(z_stream &stream, const QByteArray &input, int flush)
{
    QByteArray out;
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(input.constData()));
    stream.avail_in = uInt(input.size());
    char piece[64 * 1024];
    do {
        stream.next_out = reinterpret_cast<Bytef *>(piece);
        stream.avail_out = sizeof piece;
        deflate(&stream, flush);
        out.append(piece, int(sizeof piece - stream.avail_out));
    } while (stream.avail_out == 0);
    return out;
}

QByteArray chunk(const char *type, const QByteArray &data)
{
    const QByteArray body = QByteArray(type, 4) + data;
    return bigEndian(quint32(data.size())) + body
           + bigEndian(quint32(crc32(0, reinterpret_cast<const Bytef *>(body.constData()), uInt(body.size()))));
}

} // namespace

QByteArray PictureBomb::blackPng(quint32 width, quint32 height)
{
    // The rows are zeros (filter byte and pixels), compressed a block at a time: after a full
    // flush the compressor writes the same bytes for the same block again, so one block
    // compressed stands for all.
    const qint64 raw = qint64(height) * (1 + 3 * qint64(width));
    const QByteArray block(4 * 1024 * 1024, '\0');
    z_stream stream{};
    deflateInit(&stream, 6);
    qint64 left = raw;
    QByteArray data, again;
    for (int i = 0; left >= block.size(); ++i, left -= block.size()) {
        if (i < 2)
            again = deflated(stream, block, Z_FULL_FLUSH); // the first carries the stream's header
        data += again;
    }
    QByteArray tail = deflated(stream, QByteArray(int(left), '\0'), Z_FINISH);
    deflateEnd(&stream);
    // The check sum of the whole: over zeros only, a stays 1 and b counts the bytes.
    tail.chop(4);
    data += tail + bigEndian(quint32((raw % 65521) << 16 | 1));

    QByteArray header = bigEndian(width) + bigEndian(height);
    header += QByteArray("\x08\x02\x00\x00\x00", 5); // 8 bits, RGB, deflate, no filter, not interlaced
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", header) + chunk("IDAT", data) + chunk("IEND", QByteArray());
}

QByteArray PictureBomb::inlineImage(const QByteArray &png)
{
    return "<b>!</b><img src=\"data:image/png;base64," + png.toBase64() + "\">";
}
