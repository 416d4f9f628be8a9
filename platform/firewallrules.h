#pragma once

#include "briskoplatform_export.h"

#include <QList>
#include <QString>

// Firewall openings, recorded and never applied to the host's firewall:
// <ServiceManager::directory()>/firewall.ini.
class PLATFORM_EXPORT FirewallRules
{
public:
    struct Rule
    {
        QString protocol;   // "TCP" or "UDP"
        quint16 port = 0;
        QString name;
    };

    // Adds the rule or replaces the one of the same name. False for a protocol other than
    // TCP/UDP (any case), port 0, an empty name, or a file that cannot be written.
    static bool add(const Rule &rule);
    static QList<Rule> rules();
};
