#pragma once

#include "briskoplatform_export.h"

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>

// A picture whose bytes came from outside (a server, a page). Its declared size is read
// before anything is decoded: a picture that declares more than MaxWidth x MaxHeight pixels,
// or no size at all, is refused with one log line naming what it was, as a picture that does
// not decode is (silently) refused. A few kilobytes can declare a picture of gigabytes.
class PLATFORM_EXPORT OutsidePicture
{
public:
    static constexpr int MaxWidth = 4096;
    static constexpr int MaxHeight = 4096;

    // The decoded picture (format detected from the data), null when refused.
    static QImage decode(const QByteArray &bytes, const char *what);
    // Whether a picture of this declared size may be decoded.
    static bool withinBudget(const QSize &size);
    // Outside text for a place that reads markup when it finds some (a tool tip): cut as
    // OutsideText::shown cuts it, and markup is shown as the text it is, so none of it loads a
    // picture. Short text without markup stays as is.
    static QString plainText(const QString &text);
};
