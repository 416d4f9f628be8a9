#pragma once

#include <QByteArray>
#include <QString>

class QTextCodec;

// Receipt printers and their templates speak the Windows Chinese code page (GBK), whatever
// the locale of this machine says.
class PrinterText
{
public:
    static QTextCodec *codec();
    static QByteArray encode(const QString &text);
    static QString decode(const QByteArray &bytes);
};
