#pragma once

#include "briskoplatform_export.h"

#include <QString>

// Maps the Windows program names the system uses ("7z.exe", "update.exe", "tomcat7.exe")
// to the program to start here.
class PLATFORM_EXPORT ProgramNames
{
public:
    // "7z.exe" -> "7z": the name without ".exe" (case-insensitive suffix).
    static QString linuxName(const QString &windowsName);
    // "C:/drawer/open.exe" -> "C:/drawer/open": a program given with its folder keeps it.
    static QString linuxProgram(const QString &windowsProgram);
    // The program to start: <appDir>/<linux name> when the install carries it, else the
    // program found on PATH, else the bare linux name (the start then fails and is reported).
    static QString resolve(const QString &windowsName);
};
