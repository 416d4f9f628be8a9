#pragma once

#include "childprocess.h"

#include <QString>

// Adds an address to lo inside the test's network namespace, so that a socket bound to it
// is a peer from another PC as far as a listener can tell. Header only: the test brings
// the platform library.
inline bool addLoopbackAddress(const QString &address)
{
    const auto shown = ChildProcess::run(QStringLiteral("ip"), {"-o", "addr", "show", "dev", "lo"});
    if (shown.output.contains(" " + address.toLatin1() + "/"))
        return true;
    return ChildProcess::run(QStringLiteral("ip"), {"addr", "add", address + "/32", "dev", "lo"}).ok();
}
