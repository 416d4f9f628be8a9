#pragma once

#include "qbriskoshell.h"

#include <QString>

#include <memory>

class QBrowserView;

// The launchers of the chain-management application of the cloud (chain, chainreport):
// the page comes from the addresses that the chain page saved in the per-user settings store.
class CloudLauncher
{
public:
    enum Kind { Chain, ChainReport };

    explicit CloudLauncher(Kind kind);

    // Everything before the event loop. Null when the window was closed again at once.
    QBrowserView *open();
    int exec();

    // The page for a stored url and code and the stored cloud cluster root.
    static QString page(Kind kind, const QString &url, const QString &code, const QString &cluster);
    // The same, read from the per-user settings store (group 100_800: url, code;
    // group briskohq: cluster, as stored).
    static QString storedPage(Kind kind);

private:
    Kind m_kind;
    std::unique_ptr<QBriskoShell> m_shell;   // made once the page is known
};
