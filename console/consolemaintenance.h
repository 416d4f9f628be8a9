#pragma once

#include <QString>
#include <QStringList>

// The maintenance command line (uninstall, backup): protects the shop's data, then stops
// every process of the server and of the system and removes the server's services.

// Runs the procedure for the arguments (index 0 is the program); 1 when the user declined
// the uninstall or the backup asked for failed, else 0.
int runMaintenance(const QStringList &arguments);
// Terminates the first running process (lowest pid) named so ("ping.exe" names "ping");
// non-zero when one was terminated.
int killProcessByName(const QString &exeName);
// Terminates, for every program file of the folder but the console's own name, the first
// process running that very file. The own name is that of the program as started.
void killProcessesInDir(const QString &folder);
