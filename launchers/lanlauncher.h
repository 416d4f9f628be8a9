#pragma once

#include "qbriskoshell.h"
#include "serverwait.h"

#include <QPair>
#include <QString>

#include <memory>

class QBrowserView;

// The launchers that open an application of the LAN server (cash, tabo): find the server,
// refuse to choose among several, open the application's window through the shell.
class LanLauncher
{
public:
    LanLauncher(const QString &key, bool localCodec);

    // Everything before the event loop. Null when the program is to end (several servers,
    // after the message) or when the window was closed again at once.
    QBrowserView *open();
    // open(), then the event loop until the last window closes; the program's exit code.
    int exec();

    // "host:port" -> host and port; a port part that is not a number gives 0.
    static QPair<QString, int> splitAddress(const QString &address);

    static constexpr int RetryPauseMs = ServerWait::RetryPauseMs;

private:
    QString m_key;
    bool m_localCodec;
    std::unique_ptr<QBriskoShell> m_shell;   // made once the page is known
};
