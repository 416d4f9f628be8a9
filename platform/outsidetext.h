#pragma once

#include "briskoplatform_export.h"

#include <QString>

// Text that came from outside (a server's reply, a page) on its way to a person: a box, a label,
// a button or a tool tip shows at most MaxChars characters of it. Laying text out takes time
// and memory in step with its length; megabytes of it hold a window for many seconds.
// (Log lines have their own bound: LogKit::excerpt, which also keeps them on one line.)
class PLATFORM_EXPORT OutsideText
{
public:
    // Far more than a box or a label can show; nobody reads further.
    static constexpr int MaxChars = 2000;

    // The text itself when it is no longer than MaxChars; otherwise its head followed by
    // Marker, MaxChars characters in all, so that the cut shows. A shown text stays as it is.
    static QString shown(const QString &text);

    static constexpr const char *Marker = " [\u2026]";
};
