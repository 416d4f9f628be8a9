#pragma once

#include <QByteArray>
#include <QString>

// The verification picture: digits drawn with a built-in 5 x 7 font into a 24-bit BMP, so the
// server needs no fonts and no graphics library.
class CaptchaPicture
{
public:
    static QString randomDigits(int count = 4);
    static QByteArray bmp(const QString &digits);
};
