/*
 * Checks how the printer settings window loads the printer group of config.ini, rebuilds its port
 * and speed lists when the connection mode changes, and writes or leaves the file on Ok and
 * Cancel. Each test sets up a TempInstall before it builds the window, because the constructor
 * already reads the file. Saved values are read back through stored(), not from the window.
 * Closing deletes the window, so tests that close it create it on the heap and watch a QPointer,
 * while the others keep it on the stack.
 */
#include "qprintersettingswidget.h"
#include "dialogtest.h"
#include "tempinstall.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QTextCodec>
#include <QtTest>

using Values = QMap<QString, QVariant>;

class tst_QPrinterSettingsWidget : public QObject
{
    Q_OBJECT
private slots:
    void windowSetUp();
    void checkBoxes_data();
    void checkBoxes();
    void clicksShowAndHideTheArea();
    void modelSelection_data();
    void modelSelection();
    void modes_data();
    void modes();
    void captionModeHidesBothLists();
    void modeSwitchRereadsTheFile();
    void save_data();
    void save();
    void cancelLeavesFileUntouched();
    void missingConfigIni();

private:
    static void writeModels(const TempInstall &install)
    {
        // Each line is a name and a code split at "=". The second line shows that outer blanks are
        // dropped but those around "=" are kept, giving "Star SP " and " SP700"; the third shows
        // that a further part is ignored, leaving the code XP58. modelSelection() and save()
        // depend on these exact texts.
        QVERIFY(install.writeFile("bin/config/printer.mdl",
                                  "Epson TM=TM88\n  Star SP = SP700 \nXprinter=XP58=extra\n"));
    }
};


static QStringList itemTexts(const QComboBox *box)
{
    QStringList texts;
    for (int i = 0; i < box->count(); ++i)
        texts << box->itemText(i);
    return texts;
}

// Returns an invalid QVariant both for a key that is absent and for one saved from an invalid
// QVariant; save() relies on this for its "@invalid" rows.
static QVariant stored(const TempInstall &install, const QString &key)
{
    QSettings settings(install.configIni(), QSettings::IniFormat);
    // Has to be set before the first read, or Chinese values would be decoded with the wrong
    // codec.
    settings.setIniCodec(QTextCodec::codecForName("GBK"));
    return settings.value(key);
}

void tst_QPrinterSettingsWidget::windowSetUp()
{
    TempInstall install;
    QPointer<QPrinterSettingsWidget> w = new QPrinterSettingsWidget;
    verifyPopup(w, "QPrinterSettingsWidget", QSize(440, 340), true);
    QCOMPARE(child<QWidget>(w, "centerWidget")->styleSheet(),
             QString("#centerWidget{ background-image: url(:/widget/images/res/bg_pop_small.png); }"));
    // The object names don't tell the buttons apart: pushButton cancels and pushButton_2 saves.
    // The save and cancel tests click them by these names.
    QCOMPARE(child<QPushButton>(w, "pushButton")->text(), QString("Cancel"));
    QCOMPARE(child<QPushButton>(w, "pushButton_2")->text(), QString("Ok"));
    QCOMPARE(child<QCheckBox>(w, "checkBox_has_printer")->text(),
             QString::fromUtf8("是否有打印机连接到本电脑"));
    QVERIFY(!child<QComboBox>(w, "comboBox_PrintPort")->isEditable());

    // A missing resource gives a null pixmap without any error, so each image is loaded once here,
    // and a failure prints its name.
    for (const char *image : {"bg_pop_small", "bg_pop_large", "bg_white", "bg_big_white",
                              "btn_left", "btn_b_2", "btnnav_current", "icon_home", "icon_key",
                              "icon_cancel", "icon_del"})
        QVERIFY2(!QPixmap(QStringLiteral(":/widget/images/res/%1.png").arg(image)).isNull(), image);

    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w));
    w->close();
    // Deletion on close may wait for the event loop, so the pointer is polled instead of checked
    // at once.
    QTRY_VERIFY(w.isNull());
}

void tst_QPrinterSettingsWidget::checkBoxes_data()
{
    QTest::addColumn<QVariant>("isPrint");
    QTest::addColumn<QVariant>("deleteOnStart");
    QTest::addColumn<bool>("hasPrinter");
    QTest::addColumn<bool>("deleteChecked");

    // An ini file holds text, so the number 1 and the string "1" must both read as checked.
    QTest::newRow("both 1") << QVariant(1) << QVariant("1") << true << true;
    QTest::newRow("both 0") << QVariant(0) << QVariant(0) << false << false;
    QTest::newRow("absent") << QVariant() << QVariant() << false << false;
    // Only 1 counts as checked. QVariant::toBool() would turn both "true" and "2" into true, so
    // reading the keys that way fails this row.
    QTest::newRow("word true is not 1") << QVariant("true") << QVariant("2") << false << false;
}

void tst_QPrinterSettingsWidget::checkBoxes()
{
    QFETCH(QVariant, isPrint);
    QFETCH(QVariant, deleteOnStart);
    QFETCH(bool, hasPrinter);
    QFETCH(bool, deleteChecked);

    // Declared before the window, so the installation is destroyed after it and outlives any use
    // of its file.
    TempInstall install;
    Values values;
    // An invalid value in a row stands for a missing key, so the key is left out instead of being
    // written empty.
    if (isPrint.isValid())
        values["printer/isPrint"] = isPrint;
    if (deleteOnStart.isValid())
        values["printer/delete_file_on_start"] = deleteOnStart;
    install.writeConfig(values);

    QPrinterSettingsWidget w;
    QCOMPARE(child<QCheckBox>(&w, "checkBox_has_printer")->isChecked(), hasPrinter);
    QCOMPARE(child<QCheckBox>(&w, "checkBox_DeleteFileOnStart")->isChecked(), deleteChecked);
    // The area starts visible whatever the stored state.
    QVERIFY(!child<QWidget>(&w, "widget_has_printer")->isHidden());
}

void tst_QPrinterSettingsWidget::clicksShowAndHideTheArea()
{
    TempInstall install;
    // Starts checked, so the first click unchecks the box and hides the area and the second brings
    // it back. Loading an unchecked state does not hide it, as checkBoxes() verifies; a click
    // does.
    install.writeConfig({{"printer/isPrint", 1}});
    QPrinterSettingsWidget w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    auto *box = child<QCheckBox>(&w, "checkBox_has_printer");
    auto *area = child<QWidget>(&w, "widget_has_printer");
    box->click();
    QVERIFY(!box->isChecked());
    QVERIFY(area->isHidden());
    box->click();
    QVERIFY(box->isChecked());
    QVERIFY(!area->isHidden());
}

void tst_QPrinterSettingsWidget::modelSelection_data()
{
    QTest::addColumn<QVariant>("model");
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("text");

    // The stored value is compared with the codes while the list shows the names: XP58 belongs to
    // the third line, hence index 2 and "Xprinter".
    QTest::newRow("known code") << QVariant("XP58") << 2 << "Xprinter";
    // The code keeps the blank after "=", so the stored value must carry it too; plain "SP700" is
    // not the same text.
    QTest::newRow("code with its inner blank") << QVariant(" SP700") << 1 << "Star SP ";
    QTest::newRow("match is case-sensitive") << QVariant("tm88") << -1 << "";
    QTest::newRow("absent") << QVariant() << -1 << "";
}

void tst_QPrinterSettingsWidget::modelSelection()
{
    QFETCH(QVariant, model);
    QFETCH(int, index);
    QFETCH(QString, text);

    TempInstall install;
    writeModels(install);
    install.writeConfig(model.isValid() ? Values{{"printer/model", model}} : Values{});
    QPrinterSettingsWidget w;
    auto *box = child<QComboBox>(&w, "comboBox_PrintModel");
    QCOMPARE(itemTexts(box), (QStringList{"Epson TM", "Star SP ", "Xprinter"}));
    QCOMPARE(box->currentIndex(), index);
    QCOMPARE(box->currentText(), text);
}

void tst_QPrinterSettingsWidget::modes_data()
{
    // Values is the same type as QVariantMap, which Qt's meta-type system already knows, so it can
    // be a column without being registered.
    QTest::addColumn<Values>("values");
    QTest::addColumn<int>("modeIndex");
    QTest::addColumn<bool>("portShown");
    QTest::addColumn<bool>("baudShown");
    QTest::addColumn<bool>("editable");
    QTest::addColumn<int>("portCount");
    QTest::addColumn<QString>("portText");
    QTest::addColumn<QStringList>("bauds");
    QTest::addColumn<QString>("baudText");

    const QStringList bauds{"Baud Rate", "9600", "19200", "28800", "38400", "57600", "115200"};
    // The 11 entries are the caption and ten ports. Serial is the one mode that shows the speed
    // list.
    QTest::newRow("serial with stored port and speed")
        << Values{{"printer/mode", "Serial"}, {"printer/port", "COM3"}, {"printer/baudrate", "115200"}}
        << 1 << true << true << false << 11 << "COM3" << bauds << "115200";
    // A two-digit port shows that the whole name is matched: a comparison by prefix could take
    // COM10 for COM1.
    QTest::newRow("serial COM10")
        << Values{{"printer/mode", "Serial"}, {"printer/port", "COM10"}, {"printer/baudrate", "28800"}}
        << 1 << true << true << false << 11 << "COM10" << bauds << "28800";
    QTest::newRow("serial, unknown port and speed select nothing")
        << Values{{"printer/mode", "Serial"}, {"printer/port", "COM11"}, {"printer/baudrate", "14400"}}
        << 1 << true << true << false << 11 << "" << bauds << "";
    // The caption's item data is invalid, and an absent key reads as an invalid value as well. The
    // lookup must not match the two, so the text stays empty instead of "Printer machine port".
    QTest::newRow("serial, absent port selects no caption")
        << Values{{"printer/mode", "Serial"}}
        << 1 << true << true << false << 11 << "" << bauds << "";
    // The stored speed is ignored here: the list is empty and hidden although the file says 9600.
    QTest::newRow("parallel")
        << Values{{"printer/mode", "Parallel"}, {"printer/port", "LPT2"}, {"printer/baudrate", "9600"}}
        << 2 << true << false << false << 11 << "LPT2" << QStringList{} << "";
    QTest::newRow("parallel with a serial port stored")
        << Values{{"printer/mode", "Parallel"}, {"printer/port", "COM1"}}
        << 2 << true << false << false << 11 << "" << QStringList{} << "";
    QTest::newRow("ethernet shows the stored host")
        << Values{{"printer/mode", "Ethernet"}, {"printer/port", "192.168.1.50"}}
        << 3 << true << false << true << 2 << "192.168.1.50" << QStringList{} << "";
    QTest::newRow("ethernet without a stored host")
        << Values{{"printer/mode", "Ethernet"}}
        << 3 << true << false << true << 2 << "" << QStringList{} << "";
    // Without a known mode the index is -1, not the caption's 0. The port list then stays shown
    // but empty, whereas choosing the caption hides it, as captionModeHidesBothLists() checks.
    QTest::newRow("no stored mode")
        << Values{{"printer/port", "COM1"}}
        << -1 << true << false << false << 0 << "" << QStringList{} << "";
    QTest::newRow("unknown mode; match is case-sensitive")
        << Values{{"printer/mode", "serial"}, {"printer/port", "COM1"}}
        << -1 << true << false << false << 0 << "" << QStringList{} << "";
}

void tst_QPrinterSettingsWidget::modes()
{
    QFETCH(Values, values);
    QFETCH(int, modeIndex);
    QFETCH(bool, portShown);
    QFETCH(bool, baudShown);
    QFETCH(bool, editable);
    QFETCH(int, portCount);
    QFETCH(QString, portText);
    QFETCH(QStringList, bauds);
    QFETCH(QString, baudText);

    TempInstall install;
    install.writeConfig(values);
    QPrinterSettingsWidget w;
    auto *mode = child<QComboBox>(&w, "comboBox_PrintMode");
    auto *port = child<QComboBox>(&w, "comboBox_PrintPort");
    auto *baud = child<QComboBox>(&w, "comboBox_PrintBaudrate");

    QCOMPARE(itemTexts(mode),
             (QStringList{"Connection", "Serial port", "Parallel port", "Ethernet port"}));
    QVERIFY(!mode->itemData(0).isValid());
    QCOMPARE(mode->currentIndex(), modeIndex);
    // isHidden() tells whether the list itself was hidden. The window is never shown here, so
    // isVisible() would be false for every child.
    QCOMPARE(!port->isHidden(), portShown);
    QCOMPARE(!baud->isHidden(), baudShown);
    QCOMPARE(port->isEditable(), editable);
    QCOMPARE(port->count(), portCount);
    if (portCount) {
        QCOMPARE(port->itemText(0), QString("Printer machine port"));
        QVERIFY(!port->itemData(0).isValid());
    }
    QCOMPARE(port->currentText(), portText);
    QCOMPARE(itemTexts(baud), bauds);
    QCOMPARE(baud->currentText(), baudText);
    if (editable) {
        QCOMPARE(port->itemText(1), QString("127.0.0.1"));
        // The local host entry has no data of its own, so its text is what has to be saved; the
        // "ethernet local host entry" row of save_data() checks that.
        QVERIFY(!port->itemData(1).isValid());
    }
}

void tst_QPrinterSettingsWidget::captionModeHidesBothLists()
{
    TempInstall install;
    install.writeConfig({{"printer/mode", "Serial"}, {"printer/port", "COM2"}});
    QPrinterSettingsWidget w;
    auto *port = child<QComboBox>(&w, "comboBox_PrintPort");
    auto *baud = child<QComboBox>(&w, "comboBox_PrintBaudrate");
    QVERIFY(!port->isHidden());
    // Changing the index signals the window directly, so the effects can be checked on the next
    // line without an event loop.
    child<QComboBox>(&w, "comboBox_PrintMode")->setCurrentIndex(0);
    QVERIFY(port->isHidden());
    QVERIFY(baud->isHidden());
    // The lists are emptied as well as hidden, so no earlier port or speed remains selected behind
    // the caption.
    QCOMPARE(port->count(), 0);
    QCOMPARE(baud->count(), 0);
}

void tst_QPrinterSettingsWidget::modeSwitchRereadsTheFile()
{
    TempInstall install;
    install.writeConfig({{"printer/mode", "Serial"}, {"printer/port", "COM3"},
                         {"printer/baudrate", "9600"}});
    QPrinterSettingsWidget w;
    auto *mode = child<QComboBox>(&w, "comboBox_PrintMode");
    auto *port = child<QComboBox>(&w, "comboBox_PrintPort");
    auto *baud = child<QComboBox>(&w, "comboBox_PrintBaudrate");

    // An unsaved choice is lost when the kind changes back and forth.
    port->setCurrentIndex(port->findText("COM7"));
    baud->setCurrentIndex(baud->findText("57600"));
    // Parallel mode looks up the file's COM3 among its own ports, finds no such entry and selects
    // nothing.
    mode->setCurrentIndex(2);
    QCOMPARE(port->currentText(), QString());
    mode->setCurrentIndex(1);
    QCOMPARE(port->currentText(), QString("COM3"));
    QCOMPARE(baud->currentText(), QString("9600"));

    // Another editor saved meanwhile: the next switch shows its values.
    install.writeConfig({{"printer/mode", "Serial"}, {"printer/port", "LPT4"},
                         {"printer/baudrate", "19200"}});
    // The same window is still open, so LPT4 can only come from reading the file again at the
    // switch.
    mode->setCurrentIndex(2);
    QCOMPARE(port->currentText(), QString("LPT4"));
    mode->setCurrentIndex(1);
    // Port and speed are looked up separately: LPT4 is no serial port and selects nothing, while
    // 19200 is still found.
    QCOMPARE(port->currentIndex(), -1);
    QCOMPARE(baud->currentText(), QString("19200"));
}

void tst_QPrinterSettingsWidget::save_data()
{
    QTest::addColumn<Values>("initial");
    QTest::addColumn<int>("modelIndex");
    QTest::addColumn<int>("modeIndex");
    QTest::addColumn<QString>("port");      // text to choose, typed for Ethernet
    QTest::addColumn<QString>("baud");
    QTest::addColumn<bool>("hasPrinter");
    QTest::addColumn<bool>("deleteOnStart");
    // Keys here lack the "printer/" prefix, which save() adds, while those in "initial" are
    // written in full. A row may name only some keys; the others are not checked.
    QTest::addColumn<Values>("expected");   // "@invalid" marks an invalid value

    // The model is saved as its code, TM88, and the mode as the word Serial, not as the texts
    // shown in the lists.
    QTest::newRow("serial")
        << Values{} << 0 << 1 << "COM5" << "19200" << true << true
        << Values{{"delete_file_on_start", "1"}, {"isPrint", "1"}, {"model", "TM88"},
                  {"mode", "Serial"}, {"port", "COM5"}, {"baudrate", "19200"}};
    // The file starts with speed 9600, so the empty result proves that the old value is
    // overwritten and not just left alone.
    QTest::newRow("parallel stores an empty speed")
        << Values{{"printer/baudrate", "9600"}} << 2 << 2 << "LPT10" << "" << false << true
        << Values{{"delete_file_on_start", "1"}, {"isPrint", "0"}, {"model", "XP58"},
                  {"mode", "Parallel"}, {"port", "LPT10"}, {"baudrate", ""}};
    QTest::newRow("ethernet stores the typed host")
        << Values{{"printer/port", "COM1"}} << 1 << 3 << "10.1.2.3" << "" << true << false
        << Values{{"delete_file_on_start", "0"}, {"isPrint", "1"}, {"model", " SP700"},
                  {"mode", "Ethernet"}, {"port", "10.1.2.3"}, {"baudrate", ""}};
    QTest::newRow("ethernet local host entry")
        << Values{} << 0 << 3 << "127.0.0.1" << "" << true << false
        << Values{{"mode", "Ethernet"}, {"port", "127.0.0.1"}, {"baudrate", ""}};
    // Captions are chosen here like real entries, yet their texts must not reach the file.
    QTest::newRow("captions store empty port and speed")
        << Values{} << 0 << 1 << "Printer machine port" << "Baud Rate" << true << false
        << Values{{"mode", "Serial"}, {"port", ""}, {"baudrate", ""}};
    QTest::newRow("ethernet caption stores an empty port")
        << Values{} << 0 << 3 << "Printer machine port" << "" << true << false
        << Values{{"mode", "Ethernet"}, {"port", ""}};
    // Model index -1 and the mode caption both have no data, so invalid values are saved. The
    // initial "none" shows that the old model is replaced, not kept.
    QTest::newRow("nothing chosen")
        << Values{{"printer/model", "none"}} << -1 << 0 << "" << "" << false << false
        << Values{{"model", "@invalid"}, {"mode", "@invalid"}, {"port", ""}, {"baudrate", ""},
                  {"isPrint", "0"}, {"delete_file_on_start", "0"}};
}

void tst_QPrinterSettingsWidget::save()
{
    QFETCH(Values, initial);
    QFETCH(int, modelIndex);
    QFETCH(int, modeIndex);
    QFETCH(QString, port);
    QFETCH(QString, baud);
    QFETCH(bool, hasPrinter);
    QFETCH(bool, deleteOnStart);
    QFETCH(Values, expected);

    TempInstall install;
    writeModels(install);
    // A Chinese value outside the printer group, checked at the end: saving must neither drop
    // other groups nor change their encoding.
    initial["briskohq/host"] = QString::fromUtf8("服务器");
    install.writeConfig(initial);

    QPointer<QPrinterSettingsWidget> w = new QPrinterSettingsWidget;
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w));
    child<QComboBox>(w, "comboBox_PrintModel")->setCurrentIndex(modelIndex);
    // The mode must come before port and speed, because changing it refills both lists and
    // discards what was selected in them.
    child<QComboBox>(w, "comboBox_PrintMode")->setCurrentIndex(modeIndex);
    auto *portBox = child<QComboBox>(w, "comboBox_PrintPort");
    if (portBox->isEditable() && portBox->findText(port) < 0) {
        portBox->lineEdit()->clear();
        QTest::keyClicks(portBox->lineEdit(), port);
    } else {
        portBox->setCurrentIndex(portBox->findText(port));
    }
    auto *baudBox = child<QComboBox>(w, "comboBox_PrintBaudrate");
    // An empty text matches no entry, so findText() returns -1 and nothing is selected.
    baudBox->setCurrentIndex(baudBox->findText(baud));
    child<QCheckBox>(w, "checkBox_has_printer")->setChecked(hasPrinter);
    child<QCheckBox>(w, "checkBox_DeleteFileOnStart")->setChecked(deleteOnStart);

    QTest::mouseClick(child<QPushButton>(w, "pushButton_2"), Qt::LeftButton);
    // Waiting for the window to go ensures that the click has been handled before the file is
    // read.
    QTRY_VERIFY(w.isNull());

    for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
        const QVariant value = stored(install, "printer/" + it.key());
        if (it.value().toString() == "@invalid")
            QVERIFY2(!value.isValid() && value.toString().isEmpty(), qPrintable(it.key()));
        else
            QCOMPARE(value.toString(), it.value().toString());
    }
    // Other groups survive in GBK.
    QCOMPARE(stored(install, "briskohq/host").toString(), QString::fromUtf8("服务器"));
}

void tst_QPrinterSettingsWidget::cancelLeavesFileUntouched()
{
    TempInstall install;
    writeModels(install);
    install.writeConfig({{"printer/mode", "Serial"}, {"printer/port", "COM3"},
                         {"printer/isPrint", 1}, {"briskohq/host", QString::fromUtf8("店")}});
    // The raw bytes are kept because comparing values would miss a rewrite that only reorders or
    // requotes the keys.
    QFile file(install.configIni());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray before = file.readAll();
    file.close();
    // The time of change would also reveal a file that was written again with the same content.
    const QDateTime modified = QFileInfo(file).lastModified();

    QPointer<QPrinterSettingsWidget> w = new QPrinterSettingsWidget;
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w));
    // Mode, model and check box are all changed first, so that a save on Cancel would have
    // something different to write.
    child<QComboBox>(w, "comboBox_PrintMode")->setCurrentIndex(3);
    child<QComboBox>(w, "comboBox_PrintModel")->setCurrentIndex(1);
    child<QCheckBox>(w, "checkBox_has_printer")->click();
    QTest::mouseClick(child<QPushButton>(w, "pushButton"), Qt::LeftButton);
    QTRY_VERIFY(w.isNull());

    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), before);
    QCOMPARE(QFileInfo(file).lastModified(), modified);
}

void tst_QPrinterSettingsWidget::missingConfigIni()
{
    TempInstall install;
    // TempInstall already comes with a config.ini, so it has to be removed to get an installation
    // without one.
    QVERIFY(QFile::remove(install.configIni()));
    QPointer<QPrinterSettingsWidget> w = new QPrinterSettingsWidget;
    QVERIFY(!child<QCheckBox>(w, "checkBox_has_printer")->isChecked());
    QCOMPARE(child<QComboBox>(w, "comboBox_PrintMode")->currentIndex(), -1);
    QVERIFY(!QFile::exists(install.configIni()));   // reading creates nothing
    w->show();
    // Ok must work without a file too: it creates config.ini and writes the unchecked box as "0".
    QTest::mouseClick(child<QPushButton>(w, "pushButton_2"), Qt::LeftButton);
    QTRY_VERIFY(w.isNull());
    QCOMPARE(stored(install, "printer/isPrint").toString(), QString("0"));
    // toString() is empty both for a port saved as empty text and for a missing key, so this line
    // accepts either.
    QCOMPARE(stored(install, "printer/port").toString(), QString());
}

QTEST_MAIN(tst_QPrinterSettingsWidget)
#include "tst_qprintersettingswidget.moc"
