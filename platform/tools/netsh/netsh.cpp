// netsh firewall add portopening <UDP|TCP> <port> <name>: records the opening in the
// service folder (FirewallRules); the host's firewall is never touched.
#include "firewallrules.h"

#include <QCoreApplication>
#include <QTextStream>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    const QStringList args = app.arguments();
    // The count of 7 includes the program's own name, so a rule name with spaces has to arrive as
    // one quoted argument. `shape` also guards the at() calls below, which need these indexes to
    // exist.
    const bool shape = args.size() == 7 && args.at(1).toLower() == QLatin1String("firewall")
                       && args.at(2).toLower() == QLatin1String("add")
                       && args.at(3).toLower() == QLatin1String("portopening");
    bool portOk = false;
    const uint port = shape ? args.at(5).toUInt(&portOk) : 0;
    const QString protocol = shape ? args.at(4).toUpper() : QString();
    // The range is tested before the cast to quint16, where 65536 would wrap to 0. Text that is
    // not a number leaves `portOk` false and ends here too.
    if (!shape || !portOk || port == 0 || port > 65535
        || (protocol != QLatin1String("TCP") && protocol != QLatin1String("UDP")) || args.at(6).isEmpty()) {
        out << "The syntax supplied for this command is not valid. Check help for the correct syntax.\n\n"
               "Usage: netsh firewall add portopening <UDP|TCP> <port> <name>\n";
        return 1;
    }
    if (!FirewallRules::add({protocol, quint16(port), args.at(6)})) {
        out << "The rule could not be recorded.\n";
        return 1;
    }
    out << "Ok.\n\n";
    return 0;
}
