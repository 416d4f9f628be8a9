#pragma once

#include "briskoplatform_export.h"

#include <QSize>
#include <QString>

// Changes the resolution of the primary display for the running session and returns to the
// mode the session started with, with the result codes of the Windows display API.
//
// Backends: RandR on X11; a recording simulator (DisplayModeSimulator) under the offscreen
// platform plugin (tests) and without a GUI application. Under any other plugin (Wayland,
// framebuffer, ...) the mode cannot be set: a change to another size fails. BRISKO_DISPLAY_MODE
// forces one: "randr" (uses $DISPLAY), "simulate", or "simulate:<w>x<h>" (the simulated
// screen's starting size).
class PLATFORM_EXPORT DisplayMode
{
public:
    enum Result {
        Successful = 0,
        Restart = 1,
        Failed = -1,
        BadMode = -2,
        NotUpdated = -3,
        BadFlags = -4,
        BadParam = -5,
        BadDualView = -6
    };

    // Size of graphics mode number `index` of the primary display (not the current mode);
    // invalid when there is no such mode.
    static QSize mode(int index);
    // Size of the primary display's current mode as the screen shows it (a portrait monitor's
    // quarter turn swaps width and height).
    static QSize current();
    // A dynamic change to a mode of that size (not stored for later sessions).
    static Result change(const QSize &size);
    // Back to the mode the display had before this process first changed it.
    static Result restore();

    // "DISP_CHANGE_SUCCESSFUL", "DISP_CHANGE_BADMODE", ...; empty for an unknown value.
    static QString resultName(int result);
    static bool isSimulated();
};
