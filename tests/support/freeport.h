#pragma once

#include <QtGlobal>

// Loopback ports that nothing listens on at the time of the call: the kernel's pick for a
// socket that is closed again. For servers of a test and for addresses that must refuse.
class FreePort
{
public:
    static quint16 tcp();
    static quint16 udp();
};
