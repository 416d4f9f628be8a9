#pragma once

#include <QtGlobal>

// Small facts about this host that tests with their own server processes need.
class TestHost
{
public:
    // Whether the process lives and is not a zombie.
    static bool isRunning(qint64 pid);
    // Whether every thread of the process has exited, so that the kernel has closed its files
    // (and dropped its locks). A killed process's main thread may be a zombie while others
    // still exit.
    static bool hasEnded(qint64 pid);
};
