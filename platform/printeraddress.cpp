/*
 * Turns a printer's textual address into connection type, name and setting. Both entry points
 * choose the connection first, because it decides which default applies, and share split() where a
 * number may follow the name.
 */
#include "printeraddress.h"

#include <QRegularExpression>
#include <QStringList>

namespace {

// The text before the first separator, and the decimal number after it or the default.
void split(const QString &text, const QRegularExpression &separator, int defaultSetting, QString *name,
           int *setting)
{
    // Empty parts are kept, so first() exists even for empty text. "COM2,19200" gives COM2 and
    // 19200; "COM2," gives COM2 and the default. Parts after the second are ignored.
    const QStringList parts = text.split(separator);
    *name = parts.first();
    bool numeric = false;
    const int value = parts.size() >= 2 ? parts.at(1).trimmed().toInt(&numeric) : 0;
    *setting = numeric ? value : defaultSetting;
}

} // namespace

PrinterAddress PrinterAddress::fromCommand(const QString &address)
{
    static const QRegularExpression comma(QStringLiteral(","));
    PrinterAddress printer;
    const QString upper = address.toUpper();
    if (upper.startsWith(QLatin1String("COM")))
        printer.connection = Serial;
    else if (upper.startsWith(QLatin1String("LPT")))
        printer.connection = Parallel;
    else
        printer.connection = Network;
    split(upper, comma, printer.connection == Serial ? DefaultBaud : DefaultTcpPort, &printer.name,
          &printer.setting);
    // split() has put the TCP default or a given number here, which means nothing for a parallel
    // port: "lpt1,5" ends as LPT1 with 0.
    if (printer.connection == Parallel)
        printer.setting = 0;
    return printer;
}

PrinterAddress PrinterAddress::fromSettings(const QString &mode, const QString &port, int baud)
{
    static const QRegularExpression hostSeparator(QStringLiteral("[,:]"));
    PrinterAddress printer;
    // Set before the mode is known, so an Unknown printer still carries the port text; only
    // Ethernet replaces it, with the host part.
    printer.name = port;
    if (mode.compare(QLatin1String("Serial"), Qt::CaseInsensitive) == 0) {
        printer.connection = Serial;
        printer.setting = baud > 0 ? baud : DefaultBaud;
    } else if (mode.compare(QLatin1String("Parallel"), Qt::CaseInsensitive) == 0) {
        printer.connection = Parallel;
    } else if (mode.compare(QLatin1String("Ethernet"), Qt::CaseInsensitive) == 0) {
        printer.connection = Network;
        split(port, hostSeparator, DefaultTcpPort, &printer.name, &printer.setting);
    }
    return printer;
}
