#pragma once

#include <QString>

class LauncherSplash;
class QRemoteService;

// The start shared by the programs that open a LAN server's application: wait until a
// server is known, and refuse to choose among several.
class ServerWait
{
public:
    // Searches until a server is known, pausing between empty searches; the address is
    // logged.
    static QString address(QRemoteService &service);
    // When several servers answer: closes the splash, shows the message and returns true.
    static bool refuseSeveral(QRemoteService &service, LauncherSplash &splash);

    // Pause between two searches that found no server.
    static constexpr int RetryPauseMs = 500;
};
