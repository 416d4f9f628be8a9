#pragma once

#include "displaymode.h"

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
};

} // namespace Internal
