#pragma once

#include <QtGlobal>

// Small facts about this host that tests with their own server processes need.
class TestHost
{
public:
    // A loopback TCP port that nothing listens on at the time of the call.
    static quint16 freePort();
    // Whether the process lives and is not a zombie.
    static bool isRunning(qint64 pid);
};
