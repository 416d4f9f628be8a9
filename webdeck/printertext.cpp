/*
 * Converts with the GBK codec, looked up once; without one, both directions use the local 8-bit
 * encoding.
 */
#include "printertext.h"

#include <QTextCodec>

QTextCodec *PrinterText::codec()
{
    static QTextCodec *const gbk = QTextCodec::codecForName("GBK");
    return gbk;
}

QByteArray PrinterText::encode(const QString &text)
{
    return codec() ? codec()->fromUnicode(text) : text.toLocal8Bit();
}

QString PrinterText::decode(const QByteArray &bytes)
{
    return codec() ? codec()->toUnicode(bytes) : QString::fromLocal8Bit(bytes);
}
