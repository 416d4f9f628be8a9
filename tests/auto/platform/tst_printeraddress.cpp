/*
 * Table-driven checks of how text becomes a printer's connection, name and numeric setting. The
 * setting is a baud rate for serial printers, a TCP port for network printers and 0 for parallel
 * ones. fromCommand() parses one string, fromSettings() takes mode, port text and baud rate apart,
 * and Qt Test runs each of them once per row of the _data() method of the same name.
 */
#include "printeraddress.h"

#include <QtTest>

// Columns and QFETCH carry values through QVariant, which needs the enum declared as a metatype
// before its first use.
Q_DECLARE_METATYPE(PrinterAddress::Connection)

class tst_PrinterAddress : public QObject
{
    Q_OBJECT
private slots:
    void fromCommand_data();
    void fromCommand();
    void fromSettings_data();
    void fromSettings();
};

void tst_PrinterAddress::fromCommand_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<PrinterAddress::Connection>("connection");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("setting");
    QTest::newRow("com with baud rate, lower case") << "com2,19200" << PrinterAddress::Serial << "COM2" << 19200;
    QTest::newRow("com alone") << "COM2" << PrinterAddress::Serial << "COM2" << 9600;
    // Text that is no number falls back to the default of its connection, 9600 for serial here and
    // 9100 for network below.
    QTest::newRow("com with a baud text") << "COM2,fast" << PrinterAddress::Serial << "COM2" << 9600;
    QTest::newRow("lpt") << "lpt1" << PrinterAddress::Parallel << "LPT1" << 0;
    QTest::newRow("host with port") << "printer.local,9101" << PrinterAddress::Network << "PRINTER.LOCAL" << 9101;
    QTest::newRow("address without port") << "192.168.1.50" << PrinterAddress::Network << "192.168.1.50" << 9100;
    QTest::newRow("port text") << "127.0.0.1,abc" << PrinterAddress::Network << "127.0.0.1" << 9100;
    // Only a comma separates the port here.
    QTest::newRow("colon kept") << "127.0.0.1:9101" << PrinterAddress::Network << "127.0.0.1:9101" << 9100;
}

void tst_PrinterAddress::fromCommand()
{
    QFETCH(QString, address);
    QFETCH(PrinterAddress::Connection, connection);
    QFETCH(QString, name);
    QFETCH(int, setting);
    const PrinterAddress printer = PrinterAddress::fromCommand(address);
    QCOMPARE(printer.connection, connection);
    QCOMPARE(printer.name, name);
    QCOMPARE(printer.setting, setting);
}

void tst_PrinterAddress::fromSettings_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("port");
    QTest::addColumn<int>("baud");
    QTest::addColumn<PrinterAddress::Connection>("connection");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("setting");
    QTest::newRow("serial") << "Serial" << "COM3" << 19200 << PrinterAddress::Serial << "COM3" << 19200;
    // A rate of 0 counts as not set and becomes 9600, and the mode is matched without regard to
    // case.
    QTest::newRow("serial without baud rate") << "serial" << "COM3" << 0 << PrinterAddress::Serial << "COM3" << 9600;
    QTest::newRow("parallel") << "Parallel" << "LPT1" << 0 << PrinterAddress::Parallel << "LPT1" << 0;
    QTest::newRow("ethernet host") << "Ethernet" << "192.168.1.50" << 0 << PrinterAddress::Network
                                   << "192.168.1.50" << 9100;
    QTest::newRow("ethernet host:port") << "ETHERNET" << "127.0.0.1:9101" << 0 << PrinterAddress::Network
                                        << "127.0.0.1" << 9101;
    // The blank after the comma does not spoil the number.
    QTest::newRow("ethernet host,port") << "Ethernet" << "127.0.0.1, 9102" << 0 << PrinterAddress::Network
                                        << "127.0.0.1" << 9102;
    // The connection is not guessed from the port name: COM1 stays Unknown, and the rate 9600 is
    // dropped for a setting of 0.
    QTest::newRow("no mode") << "" << "COM1" << 9600 << PrinterAddress::Unknown << "COM1" << 0;
}

void tst_PrinterAddress::fromSettings()
{
    QFETCH(QString, mode);
    QFETCH(QString, port);
    QFETCH(int, baud);
    QFETCH(PrinterAddress::Connection, connection);
    QFETCH(QString, name);
    QFETCH(int, setting);
    const PrinterAddress printer = PrinterAddress::fromSettings(mode, port, baud);
    QCOMPARE(printer.connection, connection);
    QCOMPARE(printer.name, name);
    QCOMPARE(printer.setting, setting);
}

QTEST_GUILESS_MAIN(tst_PrinterAddress)
#include "tst_printeraddress.moc"
