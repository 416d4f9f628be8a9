#pragma once

#include <QString>
#include <QStringList>

// The console's start-up, in a library so tests can run its steps in-process.

// The install root: the parent of the program folder, absolute.
QString installRoot();
// Appends the text of a style-sheet file (resource paths allowed) to the application's sheet.
void loadStyleSheet(const QString &path);
// "backup" or "uninstall" as a whole argument after the program: the maintenance road.
bool isMaintenanceRoad(const QStringList &arguments);
// The first-run language question: no language chosen yet and no "uninstall" argument.
bool needsLanguageChoice(const QStringList &arguments, const QString &language);
// Everything after the application object exists; returns the exit code.
int runConsole();
