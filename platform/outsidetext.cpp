#include "outsidetext.h"

QString OutsideText::shown(const QString &text)
{
    if (text.size() <= MaxChars)
        return text;
    const QString marker = QString::fromUtf8(Marker);
    int head = MaxChars - marker.size();
    // Never half of a character that takes two UTF-16 units.
    if (text.at(head - 1).isHighSurrogate())
        --head;
    return text.left(head) + marker;
}
