/*
 * Works the print settings dialog through its child widgets and follows the settings both ways:
 * from config.ini into the widgets, and on saving back into the file. init gives every row a fresh
 * install with a model list, and each test writes its configuration before it constructs the
 * dialog, which reads it. The last test goes one step further and lets configChanged reach a
 * running print thread, which then has to deliver a waiting receipt to a local TCP printer.
 */
#include "printspool.h"
#include "qapplicationsettings.h"
#include "qprintthread.h"
#include "tcpprinter.h"
#include "tempinstall.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTextCodec>
#include <QtTest>

namespace {
// Gives null unless a child has both this object name and type T, so the names in the tests must
// match the form's exactly.
template<class T = QWidget>
T *child(QWidget &w, const char *name)
{
    return w.findChild<T *>(QLatin1String(name));
}

QStringList itemTexts(QComboBox *box)
{
    QStringList texts;
    for (int i = 0; i < box->count(); ++i)
        texts << box->itemText(i);
    return texts;
}
}

// The print settings dialog on config.ini of a temporary install.
class tst_QApplicationSettings : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void load_data();
    void load();
    void modelListByLanguage();
    void save_data();
    void save();
    void cancelWritesNothing_data();
    void cancelWritesNothing();
    void savedPrinterPrintsSpool();

private:
    std::unique_ptr<TempInstall> m_install;
};

void tst_QApplicationSettings::init()
{
    m_install = std::make_unique<TempInstall>();
    QVERIFY(m_install->isValid());
    // One line for each case of the parser: a plain entry, one with spaces to trim, a blank line,
    // one with two equals signs and one with none. load expects three models from it, "A=B=C"
    // giving the text "A" with the data "B".
    QVERIFY(m_install->writeFile("bin/config/printer.mdl", "Epson TM=TM88\n  Star SP=SP700 \n\nA=B=C\nno equals\n"));
}

void tst_QApplicationSettings::cleanup()
{
    m_install.reset();
}

void tst_QApplicationSettings::load_data()
{
    QTest::addColumn<QVariantMap>("printer");
    QTest::addColumn<bool>("hasPrinter");
    QTest::addColumn<QString>("model");
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QStringList>("ports");
    QTest::addColumn<QString>("port");
    QTest::addColumn<bool>("baudShown");
    QTest::addColumn<QString>("baud");

    QStringList serial{"Printer machine port"};
    for (int i = 1; i <= 10; ++i)
        serial << QString("COM%1").arg(i);
    // The file holds the model's code and the box shows its name: TM88 is found as the data of
    // "Epson TM".
    QTest::newRow("serial") << QVariantMap{{"isPrint", "1"}, {"model", "TM88"}, {"mode", "Serial"}, {"port", "COM3"}, {"baudrate", "115200"}}
                            << true << "Epson TM" << "Serial port" << serial << "COM3" << true << "115200";
    // "true" does not tick the box, unlike "1". The stored address is not among the listed ports
    // and must still appear as the box's text.
    QTest::newRow("ethernet keeps the address") << QVariantMap{{"isPrint", "true"}, {"mode", "Ethernet"}, {"port", "192.168.1.50"}}
                              << false << "" << "Ethernet port" << QStringList{"Printer machine port", "127.0.0.1"}
                              << "192.168.1.50" << false << "";
    // Values the dialog does not know select nothing: no model, no mode, and therefore an empty
    // port list.
    QTest::newRow("caption mode") << QVariantMap{{"isPrint", "2"}, {"mode", "Nothing"}, {"model", "XX"}}
                                  << false << "" << "" << QStringList() << "" << false << "";
    QTest::newRow("nothing stored") << QVariantMap{} << false << "" << "" << QStringList() << "" << false << "";
}

void tst_QApplicationSettings::load()
{
    QFETCH(QVariantMap, printer);
    QFETCH(bool, hasPrinter);
    QFETCH(QString, model);
    QFETCH(QString, mode);
    QFETCH(QStringList, ports);
    QFETCH(QString, port);
    QFETCH(bool, baudShown);
    QFETCH(QString, baud);
    QMap<QString, QVariant> values;
    for (auto it = printer.cbegin(); it != printer.cend(); ++it)
        values.insert("printer/" + it.key(), it.value());
    m_install->writeConfig(values);

    QApplicationSettings dialog;
    dialog.show();
    QCOMPARE(child<QCheckBox>(dialog, "checkBox_has_printer")->isChecked(), hasPrinter);
    auto *models = child<QComboBox>(dialog, "comboBox_PrintModel");
    QCOMPARE(itemTexts(models), QStringList({"Epson TM", "Star SP", "A"}));
    QCOMPARE(models->itemData(2).toString(), QString("B"));
    QCOMPARE(models->currentText(), model);
    QCOMPARE(child<QComboBox>(dialog, "comboBox_PrintMode")->currentText(), mode);
    auto *portBox = child<QComboBox>(dialog, "comboBox_PrintPort");
    QCOMPARE(itemTexts(portBox), ports);
    QCOMPARE(portBox->currentText(), port);
    // isVisible is true only inside a shown window, which is why the dialog was shown above. The
    // baud rate belongs to the serial mode.
    QCOMPARE(child(dialog, "comboBox_PrintBaudrate")->isVisible(), baudShown);
    QCOMPARE(child<QComboBox>(dialog, "comboBox_PrintBaudrate")->currentText(), baud);
}

void tst_QApplicationSettings::modelListByLanguage()
{
    m_install->writeVersion("zh_CN");
    // The version's language selects this file over the printer.mdl that init wrote. It is stored
    // in GBK, and the single expected entry shows that the two lists are not merged.
    QVERIFY(m_install->writeFile("bin/config/printer_zh_CN.mdl", QTextCodec::codecForName("GBK")->fromUnicode("爱普生=EP\n")));
    QApplicationSettings dialog;
    QCOMPARE(itemTexts(child<QComboBox>(dialog, "comboBox_PrintModel")), QStringList({"爱普生"}));
}

void tst_QApplicationSettings::save_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("baud");
    QTest::addColumn<QString>("savedPort");
    QTest::addColumn<QString>("savedBaud");
    QTest::newRow("serial") << "Serial" << "COM2" << "9600" << "COM2" << "9600";
    QTest::newRow("parallel") << "Parallel" << "LPT1" << "" << "LPT1" << "";
    // With no port stored the box stays on its caption, which must be saved as an empty value and
    // not as text.
    QTest::newRow("port caption is no port") << "Parallel" << "" << "" << "" << "";
    QTest::newRow("ethernet edited") << "Ethernet" << "10.1.2.3" << "" << "10.1.2.3" << "";
}

void tst_QApplicationSettings::save()
{
    QFETCH(QString, mode);
    QFETCH(QString, port);
    QFETCH(QString, baud);
    QFETCH(QString, savedPort);
    QFETCH(QString, savedBaud);
    m_install->writeConfig({{"printer/mode", mode}, {"printer/port", port}, {"printer/baudrate", baud}});
    QApplicationSettings dialog;
    dialog.show();
    child<QCheckBox>(dialog, "checkBox_has_printer")->setChecked(true);
    child<QCheckBox>(dialog, "checkBox_DeleteFileOnStart")->setChecked(true);
    // Entry 1 is "Star SP", so the saved model has to be its code, SP700.
    child<QComboBox>(dialog, "comboBox_PrintModel")->setCurrentIndex(1);
    if (mode == "Ethernet")
        child<QComboBox>(dialog, "comboBox_PrintPort")->setEditText(port);
    // Created after the widgets were set, so it counts what the click on Save emits.
    QSignalSpy changed(&dialog, &QApplicationSettings::configChanged);
    QTest::mouseClick(child(dialog, "bt_dialog_save"), Qt::LeftButton);
    QCOMPARE(changed.count(), 1);
    QVERIFY(!dialog.isVisible());
    QSettings ini(m_install->configIni(), QSettings::IniFormat);
    // The codec has to be set before the first value is read.
    ini.setIniCodec("GBK");
    ini.beginGroup("printer");
    QCOMPARE(ini.value("isPrint").toString(), QString("1"));
    QCOMPARE(ini.value("delete_file_on_start").toString(), QString("1"));
    QCOMPARE(ini.value("model").toString(), QString("SP700"));
    QCOMPARE(ini.value("mode").toString(), mode);
    QCOMPARE(ini.value("port").toString(), savedPort);
    QCOMPARE(ini.value("baudrate").toString(), savedBaud);
}

void tst_QApplicationSettings::cancelWritesNothing_data()
{
    QTest::addColumn<QString>("button");
    QTest::newRow("Cancel") << "bt_dialog_cancel";
    QTest::newRow("close button") << "bt_dialog_close";
}

void tst_QApplicationSettings::cancelWritesNothing()
{
    QFETCH(QString, button);
    // The host entry lies outside the printer group: cancelling must leave the whole file alone,
    // which the byte comparison at the end checks.
    m_install->writeConfig({{"printer/isPrint", "0"}, {"printer/mode", "Serial"}, {"briskohq/host", "10.0.0.1"}});
    QFile file(m_install->configIni());
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Taken before the dialog exists, so that a write by its constructor would show as well.
    const QByteArray before = file.readAll();
    file.close();
    QApplicationSettings dialog;
    dialog.show();
    child<QCheckBox>(dialog, "checkBox_has_printer")->setChecked(true);
    child<QComboBox>(dialog, "comboBox_PrintMode")->setCurrentIndex(3);
    QSignalSpy changed(&dialog, &QApplicationSettings::configChanged);
    QTest::mouseClick(dialog.findChild<QWidget *>(button), Qt::LeftButton);
    QVERIFY(!dialog.isVisible());
    QCOMPARE(changed.count(), 0);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), before);
}

void tst_QApplicationSettings::savedPrinterPrintsSpool()
{
    TcpPrinter printer;
    QVERIFY(printer.isListening());
    // Printing is off when the thread starts and the receipt is spooled. The receipt can therefore
    // come out only after the saved settings have reached the thread.
    m_install->writeConfig({{"printer/isPrint", "0"}});
    QPrintThread thread;
    thread.start();
    QVERIFY(!PrintSpool::write("receipt 42\n").isEmpty());
    QApplicationSettings dialog;
    connect(&dialog, &QApplicationSettings::configChanged, &thread, &QPrintThread::configChanged);
    child<QCheckBox>(dialog, "checkBox_has_printer")->setChecked(true);
    // The port list depends on the mode, so the mode is chosen first. Entry 3 goes with the
    // host:port text typed next; a new order in the mode list would break this.
    child<QComboBox>(dialog, "comboBox_PrintMode")->setCurrentIndex(3);
    child<QComboBox>(dialog, "comboBox_PrintPort")->setEditText(QString("127.0.0.1:%1").arg(printer.port()));
    QTest::mouseClick(child(dialog, "bt_dialog_save"), Qt::LeftButton);
    // The thread prints in its own time, so the check is repeated for up to 15 seconds with events
    // being processed in between.
    QTRY_VERIFY_WITH_TIMEOUT(printer.received().contains("receipt 42"), 15000);
}

QTEST_MAIN(tst_QApplicationSettings)
#include "tst_qapplicationsettings.moc"
