#pragma once

#include "briskoplatform_export.h"

// Hides or shows the mouse pointer for the whole application. Unlike a counting
// show/hide, repeated calls with the same value change nothing.
class PLATFORM_EXPORT CursorVisibility
{
public:
    static void setHidden(bool hidden);
    static bool isHidden();
};
