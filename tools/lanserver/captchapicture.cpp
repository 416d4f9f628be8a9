/*
 * Makes random digit strings and draws a digit string as an uncompressed BMP held in memory. The
 * caller carries the digits from one step to the other, as nothing is stored between calls.
 * Drawing writes a 54-byte header, fills a light background, then paints each set font bit as a 4
 * x 4 block.
 */
#include "captchapicture.h"

#include <QRandomGenerator>
#include <QtEndian>

namespace {

// Rows of each digit, 5 bits wide, top row first.
const quint8 Font[10][7] = {
    {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}, {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E},
    {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}, {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E},
    {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}, {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E},
    {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}, {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08},
    {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}, {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}};

const int Scale = 4;
const int Margin = 6;

void put32(QByteArray &out, quint32 v)
{
    const quint32 le = qToLittleEndian(v);
    out.append(reinterpret_cast<const char *>(&le), 4);
}

void put16(QByteArray &out, quint16 v)
{
    const quint16 le = qToLittleEndian(v);
    out.append(reinterpret_cast<const char *>(&le), 2);
}

} // namespace

QString CaptchaPicture::randomDigits(int count)
{
    QString digits;
    for (int i = 0; i < count; ++i)
        digits.append(QChar(u'0' + QRandomGenerator::system()->bounded(10)));
    return digits;
}

QByteArray CaptchaPicture::bmp(const QString &digits)
{
    const int width = Margin * 2 + digits.size() * 6 * Scale;
    const int height = Margin * 2 + 7 * Scale;
    // BMP rows are padded to a multiple of 4 bytes. Four digits give a width of 108 pixels, so 324
    // bytes, which needs no padding.
    const int rowBytes = (width * 3 + 3) & ~3;
    const int imageSize = rowBytes * height;

    QByteArray out;
    out.append("BM", 2);
    put32(out, quint32(54 + imageSize));
    put32(out, 0);
    put32(out, 54);
    put32(out, 40);
    put32(out, quint32(width));
    put32(out, quint32(height));
    put16(out, 1);
    put16(out, 24);
    put32(out, 0);
    put32(out, quint32(imageSize));
    put32(out, 2835);
    put32(out, 2835);
    put32(out, 0);
    put32(out, 0);

    QByteArray pixels(imageSize, char(0xF0));
    for (int i = 0; i < digits.size(); ++i) {
        // A character that is not a digit gives -1 and leaves its cell blank.
        const int d = digits.at(i).digitValue();
        if (d < 0)
            continue;
        const int jitter = QRandomGenerator::global()->bounded(3);
        for (int row = 0; row < 7; ++row) {
            for (int col = 0; col < 5; ++col) {
                // Bit 4 is the leftmost column, so 0x0E sets columns 1 to 3.
                if (!(Font[d][row] & (0x10 >> col)))
                    continue;
                for (int dy = 0; dy < Scale; ++dy) {
                    for (int dx = 0; dx < Scale; ++dx) {
                        const int x = Margin + (i * 6 + col) * Scale + dx;
                        // Jitter moves the whole digit, so its top edge lies 4 to 6 pixels down.
                        // At jitter 0 the first line is 39 - 4 = 35, counted from the bottom.
                        const int y = height - 1 - (Margin - 2 + jitter + row * Scale + dy); // bottom-up rows
                        if (y < 0 || y >= height)
                            continue;
                        char *p = pixels.data() + y * rowBytes + x * 3;
                        p[0] = char(0x80); // blue
                        p[1] = char(0x30);
                        p[2] = char(0x20);
                    }
                }
            }
        }
    }
    out.append(pixels);
    return out;
}
