#pragma once

#include "outsidetext.h"

#include <QString>

// Whether a box or label shows an outside text as it should: the whole of it, or, where it
// had no room, a head of it that ends in the cut marker.
inline bool showsText(const QString &shown, const QString &text)
{
    if (shown == text)
        return true;
    const QString marker = QString::fromUtf8(OutsideText::Marker);
    if (!shown.endsWith(marker))
        return false;
    const QString head = shown.chopped(marker.size());
    const QString whole = text.endsWith(marker) ? text.chopped(marker.size()) : text;
    return !head.isEmpty() && head.size() < whole.size() && whole.startsWith(head);
}
