#pragma once

#include "briskoplatform_export.h"
#include "displaymode.h"

#include <QList>
#include <QSize>

// The display of a machine without a mode-setting display server (offscreen, tests): a screen
// with a mode list whose first entry is the starting mode. Every change and restore is
// recorded, and appended as a line to the file named by BRISKO_DISPLAY_RECORD when set, so a
// test can read what another process did.
class PLATFORM_EXPORT DisplayModeSimulator
{
public:
    struct Call
    {
        enum Kind { Change, Restore };
        Kind kind = Change;
        QSize size;                      // the size asked for (Change) or returned to (Restore)
        DisplayMode::Result result = DisplayMode::Successful;
    };

    // Starts over with a screen of `screen` offering `modes` (screen first when missing from
    // it; a common set of sizes when empty), no calls recorded and no forced result. Without a
    // valid size the screen starts as it does in a new process: the size BRISKO_DISPLAY_MODE
    // gives, else the primary screen's size.
    static void reset(const QSize &screen = QSize(), const QList<QSize> &modes = QList<QSize>());
    // The next change returns this result (applied only when Successful).
    static void failNextChange(DisplayMode::Result result);
    // Turns the output by 0, 90, 180 or 270 degrees (a portrait monitor: 90 or 270). The modes
    // stay the output's own; the screen is the current mode turned. Reset turns it back to 0.
    static void setRotation(int degrees);

    static QList<Call> calls();
    // The screen: the current mode turned by the rotation.
    static QSize current();
    static QList<QSize> modes();

    static QSize mode(int index);
    static DisplayMode::Result change(const QSize &size);
    static DisplayMode::Result restore();
};
