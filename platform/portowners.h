#pragma once

#include "briskoplatform_export.h"

#include <QHostAddress>
#include <QList>
#include <QString>

#include <sys/types.h>

// Who listens on a TCP port: the listening sockets of /proc/net/tcp and tcp6, and the
// processes whose /proc/<pid>/fd hold them.
class PLATFORM_EXPORT PortOwners
{
public:
    struct Listener
    {
        QHostAddress address;
        quint16 port = 0;
        quint64 inode = 0;
        qint64 pid = -1;       // -1 when no visible process holds the socket
        uid_t uid = uid_t(-1); // owner of the process
        QString executable;    // full path of the process's program; empty when unreadable
    };

    static QList<Listener> listeners(quint16 port);
    static bool isListening(quint16 port);

    // SIGKILL; refuses pid 1 and below and this process. Waits up to timeoutMs for the
    // process to be gone.
    static bool kill(qint64 pid, int timeoutMs = 2000);
};
