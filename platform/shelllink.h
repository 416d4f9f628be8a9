#pragma once

#include "briskoplatform_export.h"

#include <QString>

// Desktop shortcuts, as freedesktop launcher files (".desktop") in the desktop folder.
class PLATFORM_EXPORT ShellLink
{
public:
    // The user's desktop folder; empty when unknown.
    static QString desktopFolder();

    // Writes the launcher file `linkPath` named `name` that starts `program` without arguments.
    // An existing file is never overwritten. The file is made executable (desktops trust only
    // executable launchers). Returns false when nothing was written.
    static bool create(const QString &program, const QString &linkPath, const QString &name);

    // One argument of an Exec line: quoted, with the characters that the quoting rules
    // reserve escaped, and then escaped as a desktop-entry string value.
    static QString execArgument(const QString &argument);
    // A desktop-entry string value: backslash, new line, tab, carriage return escaped.
    static QString entryValue(const QString &value);
};
