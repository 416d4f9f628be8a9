/*
 * Sends numbered commands to a running host and checks what its devices did with them. None of
 * these commands is answered, so the effect is read elsewhere: from a pseudo-terminal in place of
 * the serial port, from a mark file the drawer helper leaves, or from the state of the window.
 * Settings and plugin files are put into the temporary install before the page connects and the
 * command goes out. The deeply nested description runs in a ConfinedRun, where a crash shows as a
 * failed run and does not end the test program.
 */
#include "confinedrun.h"
#include "hostfixture.h"
#include "pseudoterminal.h"

#include <QElapsedTimer>
#include <QTimer>
#include <QtTest>


class tst_Devices : public QObject
{
    Q_OBJECT
private slots:
    void customerDisplay_data();
    void customerDisplay();
    void cashDrawer_data();
    void cashDrawer();
    void deeplyNestedDrawerItem();
    void emptyCommandsDoNothing();
    void soundEndsWithinFiveSeconds();
};

void tst_Devices::customerDisplay_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QString>("comport");
    QTest::addColumn<QVariant>("baudrate");
    QTest::addColumn<QByteArray>("expected");
    // An accepted payload is framed by six bytes before it and seven after, so "12.50" reaches the
    // port as 6 + 5 + 7 = 18 bytes.
    const QByteArray head("\x1b\x40\x0c\x1b\x51\x41");
    const QByteArray tail("\x0d\x1b\x73\x30\x1b\x73\x33");
    QTest::newRow("text at 9600") << QByteArray("12.50") << "COM5" << QVariant(9600) << head + "12.50" + tail;
    // The first two bytes are not valid UTF-8 and the payload holds a second separator; both must
    // pass unchanged. The lower-case port name must still find the COM5 entry.
    QTest::newRow("bytes as sent") << QByteArray("\xb9\xb2|x") << "com5" << QVariant(2400) << head + "\xb9\xb2|x" + tail;
    QTest::newRow("empty payload") << QByteArray() << "COM5" << QVariant(9600) << head + tail;
    // From here on nothing at all is expected on the port, not even the frame, which an empty
    // payload does get.
    QTest::newRow("baud rate empty") << QByteArray("1") << "COM5" << QVariant("") << QByteArray();
    QTest::newRow("baud rate 0") << QByteArray("1") << "COM5" << QVariant(0) << QByteArray();
    QTest::newRow("baud rate not a number") << QByteArray("1") << "COM5" << QVariant("fast") << QByteArray();
    QTest::newRow("no port") << QByteArray("1") << "" << QVariant(9600) << QByteArray();
}

void tst_Devices::customerDisplay()
{
    QFETCH(QByteArray, payload);
    QFETCH(QString, comport);
    QFETCH(QVariant, baudrate);
    QFETCH(QByteArray, expected);
    HostFixture host;
    PseudoTerminal display;
    QVERIFY(display.isValid());
    // COM5 is mapped to the slave end, so whatever the host writes to the port comes back from
    // display.drain().
    QVERIFY(host.install->writeFile("bin/config/ports.ini", "[ports]\nCOM5=" + display.slave().toLocal8Bit() + "\n"));
    host.install->writeConfig({{"customer_display/comport", comport}, {"customer_display/baudrate", baudrate}});
    QVERIFY(host.connectPage());
    QCOMPARE(host.command("98|" + payload, 0, 800), QByteArray()); // no reply
    QCOMPARE(display.drain(), expected);
}

// The rows pin down how a description is read: items are direct children of the root, picked by
// their key attribute; both process and directory are needed; an element inside either one spoils
// it.
void tst_Devices::cashDrawer_data()
{
    QTest::addColumn<QByteArray>("xml");   // %P program, %D folder
    QTest::addColumn<bool>("started");
    QTest::newRow("process and directory")
        << QByteArray("<plugin><item key=\"process\">%P</item><item key=\"directory\">%D</item></plugin>") << true;
    QTest::newRow("element names are not looked at")
        << QByteArray("<x><a key=\"directory\">%D</a><b key=\"process\">%P</b><c key=\"other\">y</c></x>") << true;
    // The first program does not exist, so the helper can only start if the second process item
    // replaces it.
    QTest::newRow("a later element wins")
        << QByteArray("<p><i key=\"process\">/nonexistent/drawer</i><i key=\"directory\">%D</i>"
                      "<i key=\"process\">%P</i></p>") << true;
    QTest::newRow("only the process") << QByteArray("<p><i key=\"process\">%P</i></p>") << false;
    QTest::newRow("keys below the root's children do not count")
        << QByteArray("<p><g><i key=\"process\">%P</i><i key=\"directory\">%D</i></g></p>") << false;
    QTest::newRow("an element inside the process item")
        << QByteArray("<p><i key=\"process\">%P<b/></i><i key=\"directory\">%D</i></p>") << false;
    QTest::newRow("an element inside the directory item")
        << QByteArray("<p><i key=\"process\">%P</i><i key=\"directory\">%D<b>x</b></i></p>") << false;
    QTest::newRow("comments inside an item are not text")
        << QByteArray("<p><i key=\"process\">%P<!-- the drawer --></i><i key=\"directory\">%D</i></p>") << true;
    // Only the root's closing tag is missing. Both items are complete by then, yet nothing may
    // start before the whole document has been read.
    QTest::newRow("not well-formed")
        << QByteArray("<p><i key=\"process\">%P</i><i key=\"directory\">%D</i>") << false;
    // Empty xml makes the test write no plugin file at all.
    QTest::newRow("no description") << QByteArray() << false;
}

void tst_Devices::cashDrawer()
{
    QFETCH(QByteArray, xml);
    QFETCH(bool, started);
    HostFixture host;
    const QString folder = host.install->path("drawer");
    QVERIFY(QDir().mkpath(folder));
    if (!xml.isEmpty()) {
        xml.replace("%P", DRAWERHELPER).replace("%D", QFile::encodeName(folder));
        QVERIFY(host.install->writeFile("plugins/cash-drawer/plugin.xml", xml));
    }
    QVERIFY(host.connectPage());
    QCOMPARE(host.command("21|", 0, 700), QByteArray());
    const QString mark = folder + "/drawer-opened";
    if (started) {
        // A size above zero is awaited, not mere existence, because the file can exist before the
        // helper has written its line.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(mark).size() > 0, 5000);
        QFile f(mark);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray("arguments:0\n"));
    } else {
        // The helper starts on its own time, so its absence only counts after a wait.
        QTest::qWait(300);
        QVERIFY(!QFile::exists(mark));
    }
}

// Reading the item once recursed per level and overflowed the stack; the host runs confined.
void tst_Devices::deeplyNestedDrawerItem()
{
    TempInstall install;
    const QString folder = install.path("drawer");
    QVERIFY(QDir().mkpath(folder));
    const int depth = 100000;
    // Each opened element is closed again, so the document is well-formed and is turned down for
    // the element inside the process item, not for a parse error.
    const QByteArray xml = "<p><i key=\"directory\">" + QFile::encodeName(folder) + "</i><i key=\"process\">"
                           + DRAWERHELPER + QByteArray("<b>").repeated(depth) + QByteArray("</b>").repeated(depth)
                           + "</i></p>";
    QVERIFY(install.writeFile("plugins/cash-drawer/plugin.xml", xml));
    const ConfinedRun run(install, {"21|"});
    if (run.cannotIsolate())
        QSKIP("no private namespaces here");
    QVERIFY2(run.endedNormally(), run.result.output.right(2000).constData());
    QCOMPARE(run.milliseconds.size(), 1);
    QCOMPARE(run.linesWith("cash drawer").size(), 1);
    QTest::qWait(300);
    QVERIFY(!QFile::exists(folder + "/drawer-opened"));
}

void tst_Devices::emptyCommandsDoNothing()
{
    HostFixture host;
    host.view->show();
    QVERIFY(host.connectPage());
    // Taken once, after showing and connecting, so that each of the five commands is held against
    // the same state.
    const Qt::WindowStates state = host.view->windowState();
    for (const QByteArray &message : {QByteArray("0|"), QByteArray("1|"), QByteArray("2|"), QByteArray("3|"),
                                      QByteArray("4|card")}) {
        QCOMPARE(host.command(message, 0, 600), QByteArray());
        QVERIFY(host.view);
        QCOMPARE(host.view->windowState(), state);
        QVERIFY(host.view->isVisible());
    }
}

void tst_Devices::soundEndsWithinFiveSeconds()
{
    TempInstall install;
    QFile wav(":/sound/kitchen.wav");
    QVERIFY(wav.open(QIODevice::ReadOnly));
    // Pins the embedded sound, so that a replacement of another length is noticed here and not as
    // a puzzling time below.
    QCOMPARE(wav.size(), qint64(119384));
    QBrowserView view;
    bool eventsRan = false;
    // The test does not return to an event loop before the last check, so this timer can fire only
    // if playSound() processes events while it plays.
    QTimer::singleShot(50, this, [&] { eventsRan = true; });
    QElapsedTimer clock;
    clock.start();
    view.playSound();
    // Its five seconds, and room for a busy machine: a sound that never ends holds for ever.
    QVERIFY2(clock.elapsed() < 5000 + 2000, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(eventsRan);
}

QTEST_MAIN(tst_Devices)
#include "tst_devices.moc"
