#pragma once

#include "briskoplatform_export.h"

#include <QString>

// Where a printer is: the connection, the port name or host, and the baud rate or TCP port.
// Read from the address a page sends with a direct print, or from the printer settings of
// config.ini; the defaults (9600 baud, TCP port 9100) are chosen here, not by the printing
// calls.
class PLATFORM_EXPORT PrinterAddress
{
public:
    enum Connection { Unknown, Serial, Parallel, Network };

    static constexpr int DefaultBaud = 9600;
    static constexpr int DefaultTcpPort = 9100;

    Connection connection = Unknown;
    QString name;     // "COM2", "LPT1" or a host
    int setting = 0;  // baud rate (Serial) or TCP port (Network)

    // A direct print's address, case-insensitive and upper-cased: "COMn" with an optional
    // ",baud"; "LPTn"; anything else is a host with an optional ",port". A setting that is
    // not a decimal number gives the default.
    static PrinterAddress fromCommand(const QString &address);

    // config.ini's printer: mode "Serial", "Parallel" or "Ethernet" (any case); the port as
    // saved, for Ethernet a host with an optional port after "," or ":"; the baud rate, the
    // default when not positive. Another mode gives Unknown.
    static PrinterAddress fromSettings(const QString &mode, const QString &port, int baud);
};
