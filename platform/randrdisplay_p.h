#pragma once

#include "displaymode.h"

#include <QList>
#include <QPoint>
#include <QRect>
#include <QSize>

namespace Internal {

// The RandR (1.2 and later) side of DisplayMode: works on the CRTC of the primary output
// (else the first connected output that has one) of the display named by $DISPLAY.
class RandrDisplay
{
public:
    static QSize mode(int index);
    static QSize current();
    static DisplayMode::Result change(const QSize &size);
    static DisplayMode::Result restore();

    // The screen that holds a CRTC placed at `at` showing a mode of `mode` with `rotation`
    // (RandR rotation and reflection bits: a quarter turn swaps width and height), and the
    // areas of the other active CRTCs.
    static QSize screenSize(const QPoint &at, const QSize &mode, int rotation, const QList<QRect> &others);
};

} // namespace Internal
