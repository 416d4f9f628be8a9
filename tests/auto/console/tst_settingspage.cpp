// The settings page: loading config.ini on entry, the printer connection lists, and the save
// with its normalisations, messages and failure.
#include "mainwindow.h"

#include "consolestartup.h"
#include "modaldriver.h"
#include "qstatus.h"
#include "servicemanager.h"
#include "tempinstall.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QSpinBox>
#include <QStyleOptionComboBox>
#include <QStackedWidget>
#include <QTextCodec>
#include <QTranslator>
#include <QtTest>

// Drives the settings page of a real main window against a config.ini in a temporary install. A
// typical test writes the file, creates the window, calls enter() to make the page load, checks or
// edits the widgets, then calls save() and reads the file back through stored(). The file has to
// be written before enter(), because the page takes its values from it at that moment. init()
// removes config.ini, so a test that writes none sees the defaults.
class tst_SettingsPage : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void noConfigLoadsDefaultsAndSaves();
    void cardReaderPort_data();
    void cardReaderPort();
    void customerDisplayPort_data();
    void customerDisplayPort();
    void fixedServerRoundTrip();
    void printerModes_data();
    void printerModes();
    void boxesShowWholeEntries_data();
    void boxesShowWholeEntries();
    void needLoginWithoutShop();
    void unsavedEditsAreLostOnReentry();
    void saveFailureIsReported();
    void backupBlock_data();
    void backupBlock();

private:
    // Plain QWidget is enough for visibility checks; name the real type to reach its value. The
    // result is null if no child has both that name and that type, and the callers use it without
    // a check.
    template<typename T = QWidget>
    T *child(MainWindow &w, const char *name) { return w.findChild<T *>(QLatin1String(name)); }
    void enter(MainWindow &w)
    {
        // A stacked widget reports a change only when the index really changes. Going through page
        // 0 first makes each call a new entry, even if the settings page is already in front.
        child<QStackedWidget>(w, "frame_context_stacked")->setCurrentIndex(0);
        child<QStackedWidget>(w, "frame_context_stacked")->setCurrentIndex(2);
    }
    // Presses Save and returns the text of the box it showed.
    QString save(MainWindow &w)
    {
        // The answer is set up before the click, because the box opens inside click() and no later
        // line could press its button. An empty result means that no box appeared.
        ModalDriver driver;
        driver.press("bt_yes");
        child<QPushButton>(w, "save_settings")->click();
        return driver.seen().isEmpty() ? QString() : driver.seen().first().text;
    }
    // A key that is not in the file gives an invalid QVariant, while a key with an empty value
    // gives a valid one. Tests use isValid() where a save must remove the key; toString() is empty
    // in both cases.
    QVariant stored(const QString &key)
    {
        QSettings settings(m_install->configIni(), QSettings::IniFormat);
        settings.setIniCodec(QTextCodec::codecForName("GBK"));
        return settings.value(key);
    }

    std::unique_ptr<TempInstall> m_install;
};

void tst_SettingsPage::init()
{
    m_install = std::make_unique<TempInstall>();
    // The page must start without a config.ini. The result is ignored, since it does not matter
    // whether there was a file to remove.
    QFile::remove(m_install->configIni());
    // No web-server service here unless a test installs one.
    qputenv("BRISKO_SERVICE_DIR", m_install->path("services").toLocal8Bit());
}

void tst_SettingsPage::cleanup()
{
    // The variable points into the temporary install, so it is cleared before that directory goes.
    qunsetenv("BRISKO_SERVICE_DIR");
    m_install.reset();
}

void tst_SettingsPage::noConfigLoadsDefaultsAndSaves()
{
    MainWindow w;
    enter(w);
    QVERIFY(child<QRadioButton>(w, "radioButton_searchServer")->isChecked());
    QVERIFY(child(w, "widget_network_host_port")->isHidden());
    QCOMPARE(child<QLineEdit>(w, "text_server_ip")->text(), QString("127.0.0.1"));
    QCOMPARE(child<QLineEdit>(w, "text_server_port")->text(), QString("7070"));
    // The name is passed as the failure message, so a failing loop tells which box was wrong.
    for (const char *box : {"checkBox_quitConfirm", "checkBox_closeSys", "checkBox_hideCursor", "checkBox_need_login",
                            "checkBox_has_printer", "checkBox_DeleteFileOnStart"})
        QVERIFY2(!child<QCheckBox>(w, box)->isChecked(), box);
    QCOMPARE(child<QSpinBox>(w, "spinBox_h")->value(), 0);
    QCOMPARE(child<QSpinBox>(w, "spinBox_m")->value(), 0);
    QCOMPARE(child<QComboBox>(w, "comboBox_commport")->currentText(), QString("COM1"));
    // Index -1 means that nothing is selected, not even a caption. The save below writes no keys
    // for the card reader and customer display boxes left in this state.
    for (const char *box : {"comboBox_devicetype", "comboBox_baudrate", "comboBox_customer_display_commport",
                            "comboBox_customer_display_baudrate", "comboBox_PrintMode"})
        QVERIFY2(child<QComboBox>(w, box)->currentIndex() == -1, box);
    // Entry 0 is a caption and not a port, which is why customerDisplayPort() takes only an index
    // above 0 as a real choice.
    QCOMPARE(child<QComboBox>(w, "comboBox_customer_display_commport")->itemText(0), QString("Card machine port"));
    QVERIFY(!child(w, "comboBox_PrintPort")->isHidden());
    QVERIFY(child(w, "comboBox_PrintBaudrate")->isHidden());
    // The printer block shows although its box is not ticked after loading. In
    // unsavedEditsAreLostOnReentry() it is a click on the box that hides it.
    QVERIFY(!child(w, "widget_has_printer")->isHidden());
    QVERIFY(child(w, "widget_backup")->isHidden());   // no local server

    QCOMPARE(save(w), QString("Save config data success."));
    // The card reader port is stored as a number counted from 0, so the COM1 shown above is saved
    // as 0.
    QCOMPARE(stored("ic/comport").toString(), QString("0"));
    QCOMPARE(stored("Kavenu/initType").toString(), QString("0"));
    QCOMPARE(stored("Kavenu/backupHour").toString(), QString("0"));
    QCOMPARE(stored("Kavenu/backupDir").toString(), QString());
    QCOMPARE(stored("printer/isPrint").toString(), QString("0"));
    QCOMPARE(stored("printer/mode").toString(), QString());
    // Unticked boxes are saved in two ways: these three are written as 0, while require_login, in
    // the next list, must be missing altogether.
    for (const char *key : {"briskohq/hide_cursor", "briskohq/close_system", "briskohq/quit_confirm"})
        QCOMPARE(stored(key).toString(), QString("0"));
    for (const char *key : {"briskohq/host", "briskohq/port", "briskohq/require_login", "ic/deviceType",
                            "ic/baudrate", "customer_display/comport", "customer_display/baudrate"})
        QVERIFY2(!stored(key).isValid(), key);
}

// The stored number is one less than the port name: 0 is COM1 and 8 is COM9. An invalid QVariant
// in the last column means that the save must remove the key, which happens for every row where no
// real port is selected.
void tst_SettingsPage::cardReaderPort_data()
{
    QTest::addColumn<QString>("comport");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QVariant>("saved");
    QTest::newRow("0 is COM1") << "0" << "COM1" << QVariant("0");
    QTest::newRow("8 is COM9") << "8" << "COM9" << QVariant("8");
    QTest::newRow("9 shows the caption") << "9" << "Card machine port" << QVariant();
    QTest::newRow("-1 shows the caption") << "-1" << "Card machine port" << QVariant();
    QTest::newRow("-2 selects nothing") << "-2" << QString() << QVariant();
    QTest::newRow("not a number counts as 0") << "x" << "COM1" << QVariant("0");
}

void tst_SettingsPage::cardReaderPort()
{
    QFETCH(QString, comport);
    QFETCH(QString, shown);
    QFETCH(QVariant, saved);
    // The second key has no widget on the page. It is there to show that a save changes single
    // keys and does not rewrite the file from the widgets alone.
    m_install->writeConfig({{"ic/comport", comport}, {"briskohq/command_listen_any", 1}});
    MainWindow w;
    enter(w);
    QCOMPARE(child<QComboBox>(w, "comboBox_commport")->currentText(), shown);
    save(w);
    // Whether the key exists is compared first, since a missing key and an empty value look the
    // same as text.
    QCOMPARE(stored("ic/comport").isValid(), saved.isValid());
    if (saved.isValid())
        QCOMPARE(stored("ic/comport").toString(), saved.toString());
    // A key the page does not edit stays.
    QCOMPARE(stored("briskohq/command_listen_any").toString(), QString("1"));
}

// Unlike the card reader, this port is stored as its text. It has to match a listed entry exactly,
// including case: COM3 is found, com3 is not.
void tst_SettingsPage::customerDisplayPort_data()
{
    QTest::addColumn<QString>("comport");
    QTest::addColumn<bool>("kept");
    QTest::newRow("COM3") << "COM3" << true;
    QTest::newRow("COM10 is not listed") << "COM10" << false;
    QTest::newRow("lower case is another text") << "com3" << false;
}

void tst_SettingsPage::customerDisplayPort()
{
    QFETCH(QString, comport);
    QFETCH(bool, kept);
    m_install->writeConfig({{"customer_display/comport", comport}, {"customer_display/baudrate", "2400"}});
    MainWindow w;
    enter(w);
    QCOMPARE(child<QComboBox>(w, "comboBox_customer_display_commport")->currentIndex() > 0, kept);
    QCOMPARE(child<QComboBox>(w, "comboBox_customer_display_baudrate")->currentText(), QString("2400"));
    save(w);
    // A port that is not listed is lost on save: COM10 was in the file before and the key is gone
    // afterwards. The speed is kept whether or not the port was recognised.
    QCOMPARE(stored("customer_display/comport").isValid(), kept);
    QCOMPARE(stored("customer_display/baudrate").toString(), QString("2400"));
}

void tst_SettingsPage::fixedServerRoundTrip()
{
    // The minute is out of range on purpose: 75 is shown as 59, and the save writes 59 back even
    // though nobody touched the field.
    m_install->writeConfig({{"briskohq/host", "10.0.0.5"}, {"briskohq/port", "7070"}, {"Kavenu/backupHour", 23},
                            {"Kavenu/backupMinute", 75}, {"Kavenu/backupDir", "/srv/backup"}});
    MainWindow w;
    enter(w);
    QVERIFY(child<QRadioButton>(w, "radioButton_config_server")->isChecked());
    QVERIFY(!child(w, "widget_network_host_port")->isHidden());
    QCOMPARE(child<QLineEdit>(w, "text_server_ip")->text(), QString("10.0.0.5"));
    QCOMPARE(child<QSpinBox>(w, "spinBox_h")->value(), 23);
    QCOMPARE(child<QSpinBox>(w, "spinBox_m")->value(), 59);   // clamped
    child<QLineEdit>(w, "text_server_ip")->setText("10.0.0.6");
    save(w);
    QCOMPARE(stored("briskohq/host").toString(), QString("10.0.0.6"));
    QCOMPARE(stored("briskohq/port").toString(), QString("7070"));
    QCOMPARE(stored("Kavenu/backupMinute").toString(), QString("59"));
    QCOMPARE(stored("Kavenu/backupDir").toString(), QString("/srv/backup"));

    // The search option removes both, whatever the fields hold.
    child<QRadioButton>(w, "radioButton_searchServer")->click();
    QVERIFY(child(w, "widget_network_host_port")->isHidden());
    save(w);
    QVERIFY(!stored("briskohq/host").isValid());
    QVERIFY(!stored("briskohq/port").isValid());
}

// A port is picked from a list for serial and parallel, but typed in for ethernet, so only that
// row expects an editable box. Only a serial printer has a speed.
void tst_SettingsPage::printerModes_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("port");
    QTest::addColumn<bool>("editable");
    QTest::addColumn<bool>("speedShown");
    QTest::addColumn<QString>("savedBaud");
    QTest::newRow("serial") << "Serial" << "COM2" << false << true << "9600";
    QTest::newRow("parallel") << "Parallel" << "LPT1" << false << false << "";
    QTest::newRow("ethernet") << "Ethernet" << "192.0.2.7" << true << false << "";
}

void tst_SettingsPage::printerModes()
{
    QFETCH(QString, mode);
    QFETCH(QString, port);
    QFETCH(bool, editable);
    QFETCH(bool, speedShown);
    QFETCH(QString, savedBaud);
    // Each row starts with a stored speed of 9600, so the empty value expected for parallel and
    // ethernet shows that the save drops a speed the mode does not use.
    m_install->writeConfig({{"printer/isPrint", 1}, {"printer/mode", mode}, {"printer/port", port},
                            {"printer/baudrate", "9600"}});
    MainWindow w;
    enter(w);
    auto *ports = child<QComboBox>(w, "comboBox_PrintPort");
    QVERIFY(child<QCheckBox>(w, "checkBox_has_printer")->isChecked());
    // Compares the entry's data and not its text, because the data is what config.ini holds and
    // the text is what the user reads.
    QCOMPARE(child<QComboBox>(w, "comboBox_PrintMode")->currentData().toString(), mode);
    QCOMPARE(ports->isEditable(), editable);
    QCOMPARE(ports->currentText(), port);
    QCOMPARE(!child(w, "comboBox_PrintBaudrate")->isHidden(), speedShown);
    save(w);
    QCOMPARE(stored("printer/mode").toString(), mode);
    QCOMPARE(stored("printer/port").toString(), port);
    QCOMPARE(stored("printer/baudrate").toString(), savedBaud);
}

void tst_SettingsPage::boxesShowWholeEntries_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QStringList>("boxes");
    QTest::addColumn<QByteArray>("models");
    const QStringList named{"comboBox_PrintModel", "comboBox_PrintMode"};
    const QStringList serial{"comboBox_PrintPort", "comboBox_PrintBaudrate"};
    // The row without a language runs with no translator and no style sheet; the others load both.
    QTest::newRow("named") << "" << "Parallel" << named << QByteArray("Epson TM-T88 Receipt=TM88\nStar=SP700\n");
    // The serial boxes are narrow: their caption entries must still fit in each language.
    QTest::newRow("serial en_US") << "en_US" << "Serial" << serial << QByteArray("Epson TM-T88=TM88\nStar SP700=SP700\n");
    QTest::newRow("serial zh_CN") << "zh_CN" << "Serial" << serial << QByteArray("Epson TM-T88=TM88\nStar SP700=SP700\n");
    // A long model name must not take their room.
    QTest::newRow("serial long model en_US") << "en_US" << "Serial" << serial << QByteArray("Epson TM-T88 Receipt=TM88\n");
    QTest::newRow("serial long model zh_CN") << "zh_CN" << "Serial" << serial << QByteArray("Epson TM-T88 Receipt=TM88\n");
}

void tst_SettingsPage::boxesShowWholeEntries()
{
    QFETCH(QString, language);
    QFETCH(QString, mode);
    QFETCH(QStringList, boxes);
    QFETCH(QByteArray, models);
    QTranslator translator;
    // Takes the style sheet off again however the test ends, including a QVERIFY that returns
    // early. Otherwise the tests that follow would run with its fonts. The translator needs no
    // such guard, as its destructor removes it from the application.
    const auto plain = qScopeGuard([] { qApp->setStyleSheet(QString()); });
    if (!language.isEmpty()) {
        // Has to be in place before the window is created, so that the captions are already
        // translated when the widgets get them.
        QVERIFY(translator.load(QString(BRISKO_BIN_DIR "/../i18n/%1/console_%1.qm").arg(language)));
        QCoreApplication::installTranslator(&translator);
        // As the program draws it: its style sheet sets the fonts.
        loadStyleSheet(QStringLiteral(":/qss/default.qss"));
    }
    // The page is shown before it loads, so the boxes are empty when they are first laid out.
    QVERIFY(m_install->writeFile("bin/config/printer.mdl", models));
    // TM88 is the value of the first model in each row's list, so the page loads with a model
    // selected.
    m_install->writeConfig({{"printer/isPrint", 1}, {"printer/mode", mode}, {"printer/model", "TM88"}});
    MainWindow w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    enter(w);
    // Filling the boxes makes Qt post layout requests. They are delivered now, so that the widths
    // measured below are those of the loaded page and not of the empty one.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    for (const QString &name : boxes) {
        auto *box = w.findChild<QComboBox *>(name);
        QVERIFY(box->isVisible());
        // With no entries the loop below would check nothing and still pass.
        QVERIFY(box->count() > 1);
        QStyleOptionComboBox option;
        // initFrom() copies only the general widget state, so the editable flag is set by hand;
        // the style may place the text field differently for an editable box.
        option.initFrom(box);
        option.editable = box->isEditable();
        // The part of the box left for text, without frame and arrow. Each entry is measured
        // against it, not just the selected one, because the user can pick any of them.
        const QRect field = box->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, box);
        for (int i = 0; i < box->count(); ++i)
            QVERIFY2(field.width() >= box->fontMetrics().horizontalAdvance(box->itemText(i)),
                     qPrintable(QString("%1 cuts \"%2\"").arg(name, box->itemText(i))));
    }
}

void tst_SettingsPage::needLoginWithoutShop()
{
    m_install->writeConfig({{"briskohq/require_login", 1}});
    MainWindow w;
    enter(w);
    auto *box = child<QCheckBox>(w, "checkBox_need_login");
    QVERIFY(box->isChecked());
    // setChecked() does not emit clicked(), so this unticks the box without the question a user's
    // click brings up. The click further down ticks it again and must show exactly one message.
    box->setChecked(false);
    ModalDriver driver;
    driver.press("bt_yes");
    box->click();
    QCOMPARE(driver.seen().size(), 1);
    QCOMPARE(driver.seen().first().text, QString("You are not logged in, you can not use this feature."));
    // The message does not undo the tick. It is the save that leaves require_login out, although
    // the file had it as 1 and the box is still ticked.
    QVERIFY(box->isChecked());
    save(w);
    QVERIFY(!stored("briskohq/require_login").isValid());
}

void tst_SettingsPage::unsavedEditsAreLostOnReentry()
{
    m_install->writeConfig({{"printer/isPrint", 1}});
    MainWindow w;
    enter(w);
    auto *box = child<QCheckBox>(w, "checkBox_has_printer");
    // The click changes the page only, as nothing is saved. The second enter() reads isPrint=1
    // from the file again and brings back both the tick and the printer block.
    box->click();
    QVERIFY(!box->isChecked());
    QVERIFY(child(w, "widget_has_printer")->isHidden());
    enter(w);
    QVERIFY(box->isChecked());
    QVERIFY(!child(w, "widget_has_printer")->isHidden());
}

void tst_SettingsPage::saveFailureIsReported()
{
    // Puts a directory where the file should be, which cannot be opened for writing whatever
    // rights the test runs with. It works only because init() has removed the file; mkpath() would
    // fail on an existing one.
    QVERIFY(QDir().mkpath(m_install->configIni()));
    MainWindow w;
    enter(w);
    QCOMPARE(save(w), QString("Save config data failed."));
}

void tst_SettingsPage::backupBlock_data()
{
    QTest::addColumn<bool>("installed");   // a stopped web-server service exists here
    QTest::newRow("no server") << false;
    QTest::newRow("server installed here, stopped") << true;
}

void tst_SettingsPage::backupBlock()
{
    QFETCH(bool, installed);
    if (installed) {
        ServiceManager::Config config;
        config.name = "Tomcat6";
        config.commandLine = "/bin/true";
        // The manager object is temporary, but the service it creates stays in the directory set
        // by init() and is found by the window made afterwards.
        QVERIFY(ServiceManager().create(config));
    }
    MainWindow w;
    // The page takes no part in finding the server: the poll sets localServer(), and that has to
    // happen before the block is checked.
    w.update();
    QCOMPARE(w.status()->localServer(), installed);
    // The installed service is stopped in this test, so the block must depend on the server being
    // installed here and not on it running.
    QVERIFY(!w.status()->started());
    enter(w);
    QCOMPARE(!child(w, "widget_backup")->isHidden(), installed);
}

QTEST_MAIN(tst_SettingsPage)
#include "tst_settingspage.moc"
