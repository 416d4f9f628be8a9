#pragma once

#include "briskoplatform_export.h"

#include <QFont>
#include <QSize>
#include <QString>

class QLabel;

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

    // The text as a label of that font shows it in room: whole when it fits, else its head cut
    // where it stops fitting, ending in Marker. Word-wrapped text is measured over its lines,
    // other text on one line.
    static QString fitted(const QString &text, const QFont &font, const QSize &room, bool wordWrap);

    // Shows the text in the label, and keeps it fitted to the label's visible room (at most
    // `lines` lines where the label wraps words) whenever the label is laid out anew: whole when
    // it fits, else cut where it stops fitting and marked. Until the label is shown, it holds
    // the text as shown() bounds it.
    static void showIn(QLabel *label, const QString &text, int lines = 1);

    static constexpr const char *Marker = " [\u2026]";
};
