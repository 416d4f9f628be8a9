#pragma once

#include "briskoplatform_export.h"

#include <QAtomicInt>
#include <QByteArray>
#include <QString>
#include <QThread>

class PrinterAddress;

// The printing thread. The print calls are synchronous, need no thread object and may be
// made from any thread; each ends within its bounds (ConnectTimeoutMs to reach a network
// printer, WriteTimeoutMs for the bytes to leave), whatever the device does. A started thread prints the jobs of the PrintSpool, oldest first, on
// the printer of config.ini's group "printer", and removes each job once it was sent in full.
// With delete_file_on_start=1 it drops the unprinted jobs when it starts, but only when no
// other printing thread of the user (in this program or another) is running: it never drops
// a running program's jobs.
//
// Windows port names stay in the settings: COMn is /dev/ttyS<n-1> and LPTn is /dev/lp<n-1>,
// and <appDir>/config/ports.ini (group "ports", e.g. COM1=/dev/ttyUSB0) overrides either.
// The print calls open only a device (or file) that exists; a missing one fails the call.
class PLATFORM_EXPORT QPrintThread : public QThread
{
    Q_OBJECT
public:
    explicit QPrintThread(QObject *parent = nullptr);
    // Stops a running thread and waits for it (a print in progress ends first).
    ~QPrintThread() override;

    static bool comPrint(const QByteArray &data, const QString &port, int baud);
    static bool parallelPrint(const QByteArray &data, const QString &port);
    static bool networkPrint(const QByteArray &data, const QString &host, int port);
    // The call that fits the printer's connection; false for an unknown one.
    static bool print(const QByteArray &data, const PrinterAddress &printer);

    // The device file for a port name as the settings spell it ("COM3", "lpt1", "/dev/pts/4").
    static QString devicePath(const QString &port);

    // How long a network printer may take to accept the connection.
    static constexpr int ConnectTimeoutMs = 3000;
    // How long the bytes may take to leave, and for a network printer to be acknowledged by it:
    // a network print succeeds only once the printer took every byte.
    static constexpr int WriteTimeoutMs = 10000;

public slots:
    // The printer settings were saved: the loop reads them again before its next file.
    void configChanged();

protected:
    void run() override;

private:
    QAtomicInt m_configChanged;
};
