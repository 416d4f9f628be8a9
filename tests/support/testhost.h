#pragma once

#include <QtGlobal>

// Small facts about this host that tests with their own server processes need.
class TestHost
{
public:
    // Whether the process lives and is not a zombie.
    static bool isRunning(qint64 pid);
};
