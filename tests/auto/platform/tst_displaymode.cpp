/*
 * Checks reading, changing and restoring the screen size through DisplayMode in three settings:
 * with the simulator in this process, in a probe program started on other Qt platforms, and
 * against a private X server through RandR. BRISKO_DISPLAY_MODE can force the backend; otherwise
 * the platform decides. The simulator's mode and its list of calls are shared by the whole
 * process, so init() resets them and clears the variables before each test. The size arithmetic of
 * RandrDisplay is tested apart, without a server.
 */
#include "childprocess.h"
#include "displaymode.h"
#include "displaymodesimulator.h"
#include "privatexserver.h"
#include "randrdisplay_p.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QScreen>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <sys/types.h>

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

// Test data columns carry their values by meta type, so types used in addColumn and QFETCH have to
// be known to Qt's meta system.
Q_DECLARE_METATYPE(DisplayMode::Result)
Q_DECLARE_METATYPE(QList<QRect>)

class tst_DisplayMode : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void resultName_data();
    void resultName();
    void simulatedByDefaultOffscreen();
    void simulatorChange_data();
    void simulatorChange();
    void simulatorFailedChangeKeepsMode();
    void simulatorRestore();
    void simulatorStartsFromEnvironment();
    void simulatorRecordsToFile();
    void simulatorRotatedOutput();
    void randrScreenSize_data();
    void randrScreenSize();
    void backendByPlatform_data();
    void backendByPlatform();
    void randrUnderXvfb();
};

void tst_DisplayMode::init()
{
    qunsetenv("BRISKO_DISPLAY_MODE");
    qunsetenv("BRISKO_DISPLAY_RECORD");
    // This runs before each data row as well, so every row starts at 1280x1024 with no calls
    // recorded; simulatorChange relies on that when it expects exactly one call.
    DisplayModeSimulator::reset(QSize(1280, 1024));
}

void tst_DisplayMode::cleanup()
{
    // Cleared here too, because a failing check leaves a test early and skips whatever it would
    // have tidied up itself.
    qunsetenv("BRISKO_DISPLAY_MODE");
    qunsetenv("BRISKO_DISPLAY_RECORD");
}

void tst_DisplayMode::resultName_data()
{
    // The column is an int and not a DisplayMode::Result so that a number without a name, such as
    // 7, can be passed as well.
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("name");
    QTest::newRow("successful") << 0 << "DISP_CHANGE_SUCCESSFUL";
    QTest::newRow("restart") << 1 << "DISP_CHANGE_RESTART";
    QTest::newRow("failed") << -1 << "DISP_CHANGE_FAILED";
    QTest::newRow("bad mode") << -2 << "DISP_CHANGE_BADMODE";
    QTest::newRow("not updated") << -3 << "DISP_CHANGE_NOTUPDATED";
    QTest::newRow("bad flags") << -4 << "DISP_CHANGE_BADFLAGS";
    QTest::newRow("bad param") << -5 << "DISP_CHANGE_BADPARAM";
    QTest::newRow("bad dual view") << -6 << "DISP_CHANGE_BADDUALVIEW";
    QTest::newRow("unknown") << 7 << QString();
}

void tst_DisplayMode::resultName()
{
    QFETCH(int, result);
    QFETCH(QString, name);
    QCOMPARE(DisplayMode::resultName(result), name);
}

void tst_DisplayMode::simulatedByDefaultOffscreen()
{
    // The checks that follow count on this platform, which gets the simulator without being asked.
    QCOMPARE(QGuiApplication::platformName(), QString("offscreen"));
    QVERIFY(DisplayMode::isSimulated());
    QCOMPARE(DisplayMode::current(), QSize(1280, 1024));
    // Mode number 0 is the starting mode, not the current one.
    QCOMPARE(DisplayMode::change(QSize(1024, 768)), DisplayMode::Successful);
    QCOMPARE(DisplayMode::current(), QSize(1024, 768));
    QCOMPARE(DisplayMode::mode(0), QSize(1280, 1024));
    // A number past the end of the list gives an invalid size, so a loop over the modes can stop
    // there.
    QVERIFY(!DisplayMode::mode(1000).isValid());
    // The variable is looked at again on each question: the answer changes within the running
    // process, without a reset.
    qputenv("BRISKO_DISPLAY_MODE", "randr");
    QVERIFY(!DisplayMode::isSimulated());
}

void tst_DisplayMode::simulatorChange_data()
{
    QTest::addColumn<QSize>("asked");
    QTest::addColumn<DisplayMode::Result>("result");
    QTest::addColumn<QSize>("after");
    QTest::newRow("offered mode") << QSize(1024, 768) << DisplayMode::Successful << QSize(1024, 768);
    QTest::newRow("same mode") << QSize(1280, 1024) << DisplayMode::Successful << QSize(1280, 1024);
    // BadMode stands for a possible size that is not offered, BadParam for one that cannot be a
    // size at all, such as 0x768. In both cases the screen stays as it was.
    QTest::newRow("mode not offered") << QSize(1000, 700) << DisplayMode::BadMode << QSize(1280, 1024);
    QTest::newRow("zero width") << QSize(0, 768) << DisplayMode::BadParam << QSize(1280, 1024);
    QTest::newRow("negative") << QSize(-1, -1) << DisplayMode::BadParam << QSize(1280, 1024);
}

void tst_DisplayMode::simulatorChange()
{
    QFETCH(QSize, asked);
    QFETCH(DisplayMode::Result, result);
    QFETCH(QSize, after);
    QCOMPARE(DisplayMode::change(asked), result);
    QCOMPARE(DisplayMode::current(), after);
    const auto calls = DisplayModeSimulator::calls();
    // Refused requests are recorded like successful ones, with the size that was asked for and not
    // the one in effect afterwards.
    QCOMPARE(calls.size(), 1);
    QCOMPARE(calls.first().kind, DisplayModeSimulator::Call::Change);
    QCOMPARE(calls.first().size, asked);
    QCOMPARE(calls.first().result, result);
}

void tst_DisplayMode::simulatorFailedChangeKeepsMode()
{
    // The size asked for next is an offered one, so the result can come only from the planted
    // failure.
    DisplayModeSimulator::failNextChange(DisplayMode::Restart);
    QCOMPARE(DisplayMode::change(QSize(1024, 768)), DisplayMode::Restart);
    QCOMPARE(DisplayMode::current(), QSize(1280, 1024));
    // Only the next change fails.
    QCOMPARE(DisplayMode::change(QSize(1024, 768)), DisplayMode::Successful);
    QCOMPARE(DisplayMode::current(), QSize(1024, 768));
}

void tst_DisplayMode::simulatorRestore()
{
    DisplayModeSimulator::reset(QSize(1366, 768), {QSize(1024, 768), QSize(800, 600)});
    // The starting size is placed in front of the modes passed in, which do not contain it. That
    // keeps mode number 0 the starting mode.
    QCOMPARE(DisplayModeSimulator::modes(), (QList<QSize>{QSize(1366, 768), QSize(1024, 768), QSize(800, 600)}));
    QCOMPARE(DisplayMode::change(QSize(1024, 768)), DisplayMode::Successful);
    QCOMPARE(DisplayMode::change(QSize(800, 600)), DisplayMode::Successful);
    // Restoring goes back to the start and not by one step: after 1366x768, 1024x768 and 800x600
    // it gives 1366x768. The recorded call carries that size too.
    QCOMPARE(DisplayMode::restore(), DisplayMode::Successful);
    QCOMPARE(DisplayMode::current(), QSize(1366, 768));
    const auto calls = DisplayModeSimulator::calls();
    QCOMPARE(calls.size(), 3);
    QCOMPARE(calls.last().kind, DisplayModeSimulator::Call::Restore);
    QCOMPARE(calls.last().size, QSize(1366, 768));
}

void tst_DisplayMode::simulatorStartsFromEnvironment()
{
    // The variable has to be set before reset(), which takes its starting size from it when called
    // without one.
    qputenv("BRISKO_DISPLAY_MODE", "simulate:1024x600");
    DisplayModeSimulator::reset();
    QVERIFY(DisplayMode::isSimulated());
    QCOMPARE(DisplayMode::current(), QSize(1024, 600));
    QCOMPARE(DisplayMode::mode(0), QSize(1024, 600));

    // Without a size the primary screen counts.
    qunsetenv("BRISKO_DISPLAY_MODE");
    DisplayModeSimulator::reset();
    QCOMPARE(DisplayMode::current(), QGuiApplication::primaryScreen()->geometry().size());
}

void tst_DisplayMode::simulatorRecordsToFile()
{
    QTemporaryDir dir;
    const QString record = dir.filePath("display.log");
    qputenv("BRISKO_DISPLAY_RECORD", QFile::encodeName(record));
    DisplayMode::change(QSize(1024, 768));
    DisplayMode::change(QSize(999, 999));
    DisplayMode::restore();
    // The file is read while the simulator is still in use, so each call must have written its
    // line out already. A refused change is logged with the size asked for, a restore with the
    // size it went back to.
    QFile file(record);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromUtf8(file.readAll()),
             QString("change 1024x768 DISP_CHANGE_SUCCESSFUL\n"
                     "change 999x999 DISP_CHANGE_BADMODE\n"
                     "restore 1280x1024 DISP_CHANGE_SUCCESSFUL\n"));
}

void tst_DisplayMode::simulatorRotatedOutput()
{
    DisplayModeSimulator::reset(QSize(1920, 1080));
    // With a quarter turn current() gives the size as it is seen, while mode() and change() keep
    // to the unturned one. So 1920x1080 is seen as 1080x1920, and a change to 1024x768 as
    // 768x1024.
    DisplayModeSimulator::setRotation(90);
    QCOMPARE(DisplayMode::current(), QSize(1080, 1920));
    QCOMPARE(DisplayMode::mode(0), QSize(1920, 1080));
    QCOMPARE(DisplayMode::change(QSize(1024, 768)), DisplayMode::Successful);
    QCOMPARE(DisplayMode::current(), QSize(768, 1024));
    QCOMPARE(DisplayMode::restore(), DisplayMode::Successful);
    QCOMPARE(DisplayMode::current(), QSize(1080, 1920));
}

void tst_DisplayMode::randrScreenSize_data()
{
    // The columns are the output's top left corner, its unturned mode, its RandR rotation bits,
    // the areas of the other monitors, and the size of the screen that has to hold them all.
    QTest::addColumn<QPoint>("at");
    QTest::addColumn<QSize>("mode");
    QTest::addColumn<int>("rotation");
    QTest::addColumn<QList<QRect>>("others");
    QTest::addColumn<QSize>("screen");
    QTest::newRow("landscape") << QPoint() << QSize(1024, 768) << int(RR_Rotate_0) << QList<QRect>() << QSize(1024, 768);
    QTest::newRow("upside down") << QPoint() << QSize(1024, 768) << int(RR_Rotate_180) << QList<QRect>() << QSize(1024, 768);
    QTest::newRow("portrait") << QPoint() << QSize(1024, 768) << int(RR_Rotate_90) << QList<QRect>() << QSize(768, 1024);
    QTest::newRow("portrait, other way") << QPoint() << QSize(1024, 768) << int(RR_Rotate_270) << QList<QRect>()
                                         << QSize(768, 1024);
    // Reflection shares the value with the rotation, so the rotation bit has to be tested on its
    // own; comparing the whole value with RR_Rotate_90 would miss this case.
    QTest::newRow("portrait, mirrored") << QPoint() << QSize(1024, 768) << int(RR_Rotate_90 | RR_Reflect_X)
                                        << QList<QRect>() << QSize(768, 1024);
    // Turned, the mode is 768 wide and 1024 high. The width is 1920 + 768 = 2688, and the height
    // is the larger of 1080 and 1024.
    QTest::newRow("portrait beside a landscape monitor")
        << QPoint(1920, 0) << QSize(1024, 768) << int(RR_Rotate_90) << QList<QRect>{QRect(0, 0, 1920, 1080)}
        << QSize(2688, 1080);
    // The width is 1080 + 1024 = 2104, and the height is the larger of 1920 and 768.
    QTest::newRow("landscape beside a portrait monitor")
        << QPoint(1080, 0) << QSize(1024, 768) << int(RR_Rotate_0) << QList<QRect>{QRect(0, 0, 1080, 1920)}
        << QSize(2104, 1920);
}

void tst_DisplayMode::randrScreenSize()
{
    QFETCH(QPoint, at);
    QFETCH(QSize, mode);
    QFETCH(int, rotation);
    QFETCH(QList<QRect>, others);
    QFETCH(QSize, screen);
    QCOMPARE(Internal::RandrDisplay::screenSize(at, mode, rotation, others), screen);
}

void tst_DisplayMode::backendByPlatform_data()
{
    QTest::addColumn<QString>("platform");
    QTest::addColumn<QString>("forced");
    QTest::addColumn<QStringList>("report");
    // The minimal plugin stands for any display server we cannot set modes on: the change is
    // refused and the screen stays as it was.
    QTest::newRow("minimal") << "minimal" << QString()
                             << QStringList{"platform:minimal", "simulated:0", "current:240x320",
                                            "mode0:240x320", "change:DISP_CHANGE_FAILED",
                                            "current:240x320", "restore:DISP_CHANGE_SUCCESSFUL"};
    // The variable wins over the platform: the row above reports simulated:0, this one
    // simulated:1, and the sizes start at the one named in the value.
    QTest::newRow("minimal, simulator asked for") << "minimal" << "simulate:1280x1024"
                             << QStringList{"platform:minimal", "simulated:1", "current:1280x1024",
                                            "mode0:1280x1024", "change:DISP_CHANGE_SUCCESSFUL",
                                            "current:1024x768", "restore:DISP_CHANGE_SUCCESSFUL"};
    // The 800x600 belongs to the probe's own offscreen screen. The 1280x1024 set by init() exists
    // only in this process and does not reach the probe.
    QTest::newRow("offscreen") << "offscreen" << QString()
                               << QStringList{"platform:offscreen", "simulated:1", "current:800x600",
                                              "mode0:800x600", "change:DISP_CHANGE_SUCCESSFUL",
                                              "current:1024x768", "restore:DISP_CHANGE_SUCCESSFUL"};
}

void tst_DisplayMode::backendByPlatform()
{
    QFETCH(QString, platform);
    QFETCH(QString, forced);
    QFETCH(QStringList, report);
    ChildProcess::Options options;
    options.timeoutMs = 30000;
    // Qt picks its platform plugin once, when the application starts, so every row needs a process
    // of its own.
    options.environment << "QT_QPA_PLATFORM=" + platform << "BRISKO_DISPLAY_MODE=" + forced;
    const auto result = ChildProcess::run(DISPLAYPROBE, {}, options);
    QVERIFY(result.started);
    QCOMPARE(result.exitCode, 0);
    QStringList lines;
    for (const QByteArray &line : result.output.split('\n')) {
        // The report lines are those with a colon. The output holds stderr as well, and Qt's
        // warnings that begin with QStandardPaths contain colons too, so they are left out by
        // name.
        if (line.contains(':') && !line.startsWith("QStandardPaths"))
            lines << QString::fromUtf8(line);
    }
    QCOMPARE(lines, report);
}

namespace {

// A private X server whose one output also offers 1024x768, as a monitor would.
class XvfbServer : public PrivateXServer
{
public:
    bool addMode(int width, int height)
    {
        Display *d = display();
        Window root = DefaultRootWindow(d);
        XRRScreenResources *res = XRRGetScreenResources(d, root);
        if (!res || res->noutput < 1)
            return false;
        // XRRModeInfo only points to the name, so this array has to live until XRRCreateMode has
        // sent it.
        const QByteArray modeName = QByteArray::number(width) + 'x' + QByteArray::number(height);
        XRRModeInfo info = {};
        info.width = width;
        info.height = height;
        // The dot clock is pixels per second, with the blanking included: the full line times the
        // full frame times 60. For 1024x768 that is 1344 * 806 * 60 = 64995840.
        info.dotClock = 60ul * (width + 320) * (height + 38);
        info.hTotal = width + 320;
        info.vTotal = height + 38;
        info.name = const_cast<char *>(modeName.constData());
        info.nameLength = modeName.size();
        const RRMode mode = XRRCreateMode(d, root, &info);
        // Creating a mode only makes it known to the server; it can be chosen on an output once it
        // has been added to that output.
        XRRAddOutputMode(d, res->outputs[0], mode);
        // Requests are buffered, so this waits until the server has handled them. After that
        // DisplayMode, which has its own connection, can see the new mode.
        XSync(d, False);
        XRRFreeScreenResources(res);
        return mode != 0;
    }

    // The screen size as a new client sees it.
    QSize screenSize() const
    {
        // Xlib keeps the screen size it was told when a connection was opened, so an older
        // connection could still give the size from before the change.
        Display *d = XOpenDisplay(name().constData());
        if (!d)
            return QSize();
        const QSize size(DisplayWidth(d, DefaultScreen(d)), DisplayHeight(d, DefaultScreen(d)));
        XCloseDisplay(d);
        return size;
    }
};

} // namespace

void tst_DisplayMode::randrUnderXvfb()
{
    XvfbServer server;
    if (QStandardPaths::findExecutable("Xvfb").isEmpty())
        QSKIP("Xvfb is not installed (scripts/setup installs it)");
    QVERIFY(server.isValid());
    QVERIFY(server.addMode(1024, 768));
    const QByteArray oldDisplay = qgetenv("DISPLAY");
    qputenv("DISPLAY", server.name());
    qputenv("BRISKO_DISPLAY_MODE", "randr");
    // The guard puts DISPLAY back even when a check below fails and returns. It is declared after
    // the server and so runs before the server object is destroyed. BRISKO_DISPLAY_MODE is left to
    // cleanup().
    auto restoreEnv = qScopeGuard([&] {
        if (oldDisplay.isEmpty())
            qunsetenv("DISPLAY");
        else
            qputenv("DISPLAY", oldDisplay);
    });

    QVERIFY(!DisplayMode::isSimulated());
    QCOMPARE(DisplayMode::mode(0), QSize(1280, 1024));
    QCOMPARE(DisplayMode::mode(1), QSize(1024, 768));
    // The server's own mode and the added one make two entries, numbers 0 and 1, so number 2 is
    // past the end.
    QVERIFY(!DisplayMode::mode(2).isValid());
    QCOMPARE(DisplayMode::current(), QSize(1280, 1024));
    // Restoring before any change is harmless.
    QCOMPARE(DisplayMode::restore(), DisplayMode::Successful);

    QCOMPARE(DisplayMode::change(QSize(1024, 768)), DisplayMode::Successful);
    QCOMPARE(DisplayMode::current(), QSize(1024, 768));
    // This asks the server over a new connection, because current() alone could be repeating a
    // remembered size.
    QCOMPARE(server.screenSize(), QSize(1024, 768));
    QCOMPARE(DisplayMode::change(QSize(800, 600)), DisplayMode::BadMode);
    QCOMPARE(DisplayMode::change(QSize(0, 0)), DisplayMode::BadParam);
    // Neither refused request may have disturbed the mode set before them.
    QCOMPARE(DisplayMode::current(), QSize(1024, 768));

    QCOMPARE(DisplayMode::restore(), DisplayMode::Successful);
    QCOMPARE(DisplayMode::current(), QSize(1280, 1024));
    QCOMPARE(server.screenSize(), QSize(1280, 1024));
    // The simulator saw none of it.
    QVERIFY(DisplayModeSimulator::calls().isEmpty());
}

// The platform name and the primary screen need a QGuiApplication, so the main function without a
// GUI would not do here.
QTEST_MAIN(tst_DisplayMode)
#include "tst_displaymode.moc"
