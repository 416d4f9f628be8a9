/*
 * Reads the size an encoded picture declares and holds it against a fixed budget before any pixel
 * is decoded, and turns outside strings that would be taken for markup into literal text.
 */
#include "outsidepicture.h"

#include "outsidetext.h"

#include <QBuffer>
#include <QDebug>
#include <QImageReader>
#include <QTextDocument>

bool OutsidePicture::withinBudget(const QSize &size)
{
    // Both limits are inclusive: 4096 x 4096 passes, 4097 x 1 does not, nor does an invalid size
    // or 0 x 10.
    return size.isValid() && !size.isEmpty() && size.width() <= MaxWidth && size.height() <= MaxHeight;
}

QString OutsidePicture::plainText(const QString &text)
{
    const QString shown = OutsideText::shown(text);
    // The cut comes before the escaping, so it cannot split an entity; the escaped result may
    // therefore be longer than MaxChars.
    return Qt::mightBeRichText(shown) ? Qt::convertFromPlainText(shown, Qt::WhiteSpaceNormal) : shown;
}

QImage OutsidePicture::decode(const QByteArray &bytes, const char *what)
{
    if (bytes.isEmpty())
        return QImage();
    QByteArray data = bytes;
    QBuffer device(&data);
    device.open(QIODevice::ReadOnly);
    QImageReader reader(&device);
    reader.setDecideFormatFromContent(true);
    if (!reader.canRead())
        return QImage();
    const QSize declared = reader.size();
    if (!withinBudget(declared)) {
        qWarning("%s refused: a %s picture of %s pixels, the budget is %d x %d", what,
                 reader.format().left(16).constData(),
                 declared.isValid() ? qPrintable(QStringLiteral("%1 x %2").arg(declared.width()).arg(declared.height()))
                                    : "undeclared",
                 MaxWidth, MaxHeight);
        return QImage();
    }
    QImage image;
    if (!reader.read(&image))
        return QImage();
    // A decoder that went past the declared size still gives nothing larger.
    if (!withinBudget(image.size()))
        return QImage();
    return image;
}
