#pragma once

#include "briskoplatform_export.h"

#include <QString>

// Product version of a program file. Linux executables carry no version resource, so the
// build puts the marker "BRISKO_PRODUCT_VERSION=a.b.c.d" into the programs that have one.
class PLATFORM_EXPORT FileVersion
{
public:
    // "a.b.c.d" with each part a 16-bit unsigned number; empty when the file cannot be read
    // or carries no well-formed marker.
    static QString productVersion(const QString &path);
};
