// Pictures of the console's windows for people to look at: each page of the main window, the
// language chooser and the longest message box. Run under a display (scripts/screens).
#include "consolestartup.h"
#include "mainwindow.h"
#include "modaldriver.h"
#include "qaddlocaladmin.h"
#include "qlocalservice.h"
#include "qnetworkserver.h"
#include "qlabeledimagebutton.h"
#include "qlanguangeselectwidget.h"
#include "qmessagedialog.h"
#include "qnetworkdisk.h"
#include "qstatus.h"
#include "tempinstall.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QScreen>
#include <QProgressBar>
#include <QProgressDialog>
#include <QPushButton>
#include <QTimer>
#include <QTranslator>

#include <utility>

// Keeps the event loop running for the given time, so paints, timers and posted events are handled
// before a picture is taken. A plain sleep would block them and the picture would show the old
// state.
static void settle(int ms = 400)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Takes the output folder as the first argument and the language as the second. The steps share
// one window and one status object, so each block leaves the status as the next expects it; moving
// a block changes the pictures after it.
int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("screens");
    const QString language = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QStringLiteral("en_US");
    QDir().mkpath(out);
    // Declared before the window: locals are destroyed in reverse order, so the window goes first,
    // while the install and the translator still exist.
    TempInstall install;
    install.writeFile("bin/config/printer.mdl", "Epson TM-T88=TM88\nStar SP700=SP700\nEpson TM-T88 Receipt=TM88R\n");
    // The doubled backslashes put the text \x7b80 and so on into the file, the escape form that
    // Qt's INI format uses for characters outside ASCII.
    install.writeFile("i18n/language", "[briskohq]\nen_US=English\nzh_CN=\\x7b80\\x4f53\\x4e2d\\x6587\n");
    QTranslator translator;
    // Has to come before the first widget is built, because texts translated in a constructor are
    // looked up just once. When no file loads for the language, nothing is installed and the
    // source texts are shown.
    if (translator.load(QStringLiteral(BRISKO_BIN_DIR "/../i18n/%1/console_%1.qm").arg(language)))
        app.installTranslator(&translator);
    loadStyleSheet(QStringLiteral(":/qss/default.qss"));
    QCoreApplication::setApplicationVersion(QStringLiteral("2.1.0"));

    MainWindow window;
    window.setWindowFlags(Qt::FramelessWindowHint);
    window.setAttribute(Qt::WA_TranslucentBackground);
    // The backup picture further down is cut from the screen at 0,0, so the window has to sit in
    // that corner.
    window.move(0, 0);
    window.show();
    settle();
    // Each name must belong to a button of the window that has a child called "button", as the
    // results of findChild are used without a null check. With the default arguments the first
    // picture is screens/en_US-bt_100.png.
    for (const char *page : {"bt_100", "bt_200", "bt_300", "bt_700", "bt_400"}) {
        window.findChild<QLabeledImageButton *>(QLatin1String(page))->findChild<QPushButton *>("button")->click();
        settle();
        window.grab().save(QStringLiteral("%1/%2-%3.png").arg(out, language, QLatin1String(page)));
    }

    // The server column in each state, on the LAN page.
    window.findChild<QLabeledImageButton *>(QStringLiteral("bt_100"))->findChild<QPushButton *>("button")->click();
    QStatus *status = window.status();
    // Waits before grabbing, so callers can change the status and shoot at once.
    const auto shoot = [&](const QString &name) {
        settle();
        window.grab().save(QStringLiteral("%1/%2-%3.png").arg(out, language, name));
    };
    shoot(QStringLiteral("server-unknown"));
    // The old state is switched off before the new one is switched on, here and in the later
    // changes, so two server states are not set together.
    status->setUnknownServer(false);
    status->setLocalServer(true);
    shoot(QStringLiteral("server-local-stopped"));
    // Started: the service monitor's running state, then the poll's confirmation.
    QCoreApplication::postEvent(qApp, new QEvent(QEvent::Type(2008)));
    // Delivers the posted event now rather than at the next loop pass, so it is handled before the
    // host, port and started flag are set below. The event was handed over to Qt, which deletes
    // it.
    QCoreApplication::sendPostedEvents(qApp);
    auto *local = window.findChild<QLocalService *>();
    local->setHost(QStringLiteral("192.168.100.101"));
    local->setPort(QStringLiteral("7070"));
    local->setStarted(true);
    shoot(QStringLiteral("server-local-started"));

    // A backup from the local page (pg_dump stands in, 7z is the real one) and the box that
    // tells how it ended, over the window.
    {
        // The script looks for the argument that starts with --file=, strips that prefix and
        // writes a short text there: --file=/tmp/a creates /tmp/a. The other arguments are
        // ignored.
        install.writeFile("pgsql/bin/pg_dump", "#!/bin/sh\nfor a in \"$@\"; do case $a in --file=*) dump=${a#--file=};; "
                                               "esac; done\nprintf 'tabo4 dump' > \"$dump\"\n");
        // The owner needs read as well as execute permission, because the shell has to read the
        // script to run it.
        QFile::setPermissions(install.path("pgsql/bin/pg_dump"), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        QDir().mkpath(QDir::homePath() + QStringLiteral("/.briskohq"));
        ModalDriver driver;
        driver.chooseFile(install.path("backup.bko"));
        QTimer look;
        int sightings = 0;
        QObject::connect(&look, &QTimer::timeout, [&] {
            for (QWidget *top : QApplication::topLevelWidgets()) {
                // The count rises only when a box is visible, since && stops at the first false
                // test. With a tick every 200 ms, the third sighting comes about 400 ms after the
                // first, which gives the box time to paint. Later sightings do not equal 3, so
                // there is one picture.
                if (top->isVisible() && top->inherits("QMessageDialog") && ++sightings == 3) {
                    // Window id 0 means the whole screen. Grabbing a widget would give the box or
                    // the main window alone, while this shows one over the other.
                    QGuiApplication::primaryScreen()->grabWindow(0, 0, 0, 888, 660)
                        .save(QStringLiteral("%1/%2-backup-outcome.png").arg(out, language));
                    top->close();
                }
            }
        });
        // Started before backup(), because the timer can fire only while that call runs an event
        // loop. Timer and driver both end with this block.
        look.start(200);
        local->backup();
    }
    status->setLocalServer(false);
    status->setNetworkServer(true);
    auto *network = window.findChild<QNetworkServer *>();
    network->setHost(QStringLiteral("192.168.100.101"));
    network->setPort(QStringLiteral("7070"));
    shoot(QStringLiteral("server-network"));
    status->setNetworkServer(false);
    status->setMultiServer(true);
    // The last entry has a five-digit port and is the longest text of the five, so the picture
    // also shows how the widest address fits.
    emit window.updateServerAddress({QStringLiteral("192.168.100.101:7070"), QStringLiteral("192.168.100.102:7070"),
                                     QStringLiteral("192.168.100.103:7070"), QStringLiteral("192.168.100.104:7070"),
                                     QStringLiteral("192.168.100.105:65535")});
    shoot(QStringLiteral("server-multi"));
    status->setMultiServer(false);
    status->setUnknownServer(true);

    // The network disk, connected (no server answers, so no figures) and not.
    window.findChild<QLabeledImageButton *>(QStringLiteral("bt_200"))->findChild<QPushButton *>("button")->click();
    auto *disk = window.findChild<QNetworkDisk *>();
    status->setCloud(true);
    disk->refresh();
    shoot(QStringLiteral("disk-connected"));
    status->setCloud(false);
    disk->refresh();
    shoot(QStringLiteral("disk-not-connected"));

    // The settings page with nothing chosen (each box shows its caption entry), then with a serial
    // and with a network printer, then a serial one with a long model name.
    install.writeConfig({{"printer/isPrint", 1}, {"printer/mode", "Serial"}});
    window.findChild<QLabeledImageButton *>(QStringLiteral("bt_700"))->findChild<QPushButton *>("button")->click();
    // Searches the whole window, not just the settings page. An index below 0 means nothing is
    // selected; a box without entries stays at -1 even after index 0 is set.
    for (QComboBox *box : window.findChildren<QComboBox *>()) {
        if (box->currentIndex() < 0)
            box->setCurrentIndex(0);
    }
    shoot(QStringLiteral("settings-none"));
    // The models are codes from the printer.mdl written at the start: TM88R stands for "Epson
    // TM-T88 Receipt", the longest name there.
    const std::pair<const char *, const char *> printers[] = {{"Serial", "TM88"}, {"Ethernet", "TM88"}, {"Serial", "TM88R"}};
    for (const auto &[mode, model] : printers) {
        // The mode is turned into a QString so that == compares the text; two char pointers would
        // be compared by address. Serial gets a COM port, Ethernet an IP address.
        install.writeConfig({{"printer/isPrint", 1}, {"printer/mode", mode},
                             {"printer/port", QString::fromLatin1(mode) == "Serial" ? "COM2" : "192.168.100.20"},
                             {"printer/baudrate", "115200"}, {"printer/model", model},
                             {"customer_display/comport", "COM3"}, {"customer_display/baudrate", "115200"},
                             {"briskohq/host", "192.168.100.101"},
                             {"briskohq/port", "7070"}});
        // Leaves the settings page first, so the next click really opens it again after the
        // configuration was rewritten.
        window.findChild<QLabeledImageButton *>(QStringLiteral("bt_100"))->findChild<QPushButton *>("button")->click();
        window.findChild<QLabeledImageButton *>(QStringLiteral("bt_700"))->findChild<QPushButton *>("button")->click();
        // qstrcmp gives 0 for equal strings, so TM88 adds no suffix. The names become
        // settings-serial, settings-ethernet and settings-serial-long-model; without the suffix
        // the third picture would overwrite the first.
        shoot(QStringLiteral("settings-%1%2").arg(QString::fromLatin1(mode).toLower(),
                                                   qstrcmp(model, "TM88") ? QStringLiteral("-long-model") : QString()));
    }

    // The settings page of a PC whose server is installed but stopped: the backup block shows.
    status->setUnknownServer(false);
    status->setLocalServer(true);
    window.findChild<QLabeledImageButton *>(QStringLiteral("bt_100"))->findChild<QPushButton *>("button")->click();
    window.findChild<QLabeledImageButton *>(QStringLiteral("bt_700"))->findChild<QPushButton *>("button")->click();
    shoot(QStringLiteral("settings-local-stopped"));
    status->setLocalServer(false);
    status->setUnknownServer(true);

    // The add-administrator panel over the window (no server answers: no picture).
    {
        auto *admin = new QAddLocalAdmin(&window);
        admin->show();
        settle();
        // The panel may be a window of its own or lie inside the main window, and in the second
        // case the main window is grabbed with it. The cast gives both branches of the ?: one
        // pointer type.
        QWidget *shown = admin->isWindow() ? static_cast<QWidget *>(admin) : &window;
        shown->grab().save(QStringLiteral("%1/%2-add-admin.png").arg(out, language));
        admin->close();
    }

    // The uninstall's longest question and its backup progress.
    QTimer::singleShot(600, [&] {
        for (QWidget *top : QApplication::topLevelWidgets()) {
            // The list of top-level widgets also holds hidden ones, so visibility is tested too.
            // Closing the box after the picture lets the call that opened it return.
            if (top->isVisible() && top->inherits("QMessageDialog")) {
                top->grab().save(QStringLiteral("%1/%2-uninstall-question.png").arg(out, language));
                top->close();
            }
        }
    });
    // The timer is armed before this call because the call waits for the box: the shot fires
    // inside the box's own event loop. Armed afterwards, it would never run and the program would
    // stop here. The number is filled in after the lookup, since the translation is found by the
    // text that still holds %1.
    QMessageDialog::critical(nullptr, QCoreApplication::translate("ConsoleMaintenance", "Question"),
                             QCoreApplication::translate("ConsoleMaintenance",
                                                         "You have not uploaded %1 of data network disk, the data will "
                                                         "be lost after uninstalling, whether to continue unloading?")
                                 .arg(5),
                             QCoreApplication::translate("ConsoleMaintenance", "Proceed with uninstall"),
                             QCoreApplication::translate("ConsoleMaintenance", "Do not uninstall"));
    // The same question when the count could not be read.
    QTimer::singleShot(600, [&] {
        for (QWidget *top : QApplication::topLevelWidgets()) {
            if (top->isVisible() && top->inherits("QMessageDialog")) {
                top->grab().save(QStringLiteral("%1/%2-uninstall-unread.png").arg(out, language));
                top->close();
            }
        }
    });
    // Context and text together are the lookup key, so both must match the translation file
    // exactly; otherwise the English text is shown.
    QMessageDialog::critical(nullptr, QCoreApplication::translate("ConsoleMaintenance", "Question"),
                             QCoreApplication::translate("ConsoleMaintenance",
                                                         "The amount of data not yet uploaded to the network disk "
                                                         "could not be read; data not uploaded will be lost after "
                                                         "uninstalling, whether to continue unloading?"),
                             QCoreApplication::translate("ConsoleMaintenance", "Proceed with uninstall"),
                             QCoreApplication::translate("ConsoleMaintenance", "Do not uninstall"));
    {
        QProgressDialog progress;
        progress.setRange(0, 100);
        progress.setCancelButton(nullptr);
        progress.setWindowFlags(Qt::SplashScreen | Qt::FramelessWindowHint);
        progress.findChild<QProgressBar *>()->setAlignment(Qt::AlignCenter);
        // Shown explicitly, as a progress dialog otherwise appears by itself only after its
        // minimum duration. The value 40 stays below the maximum of 100, where the dialog would
        // reset and hide itself.
        progress.show();
        progress.setValue(40);
        settle();
        progress.grab().save(QStringLiteral("%1/%2-uninstall-progress.png").arg(out, language));
    }

    // show() returns at once, so this window can be grabbed directly, without the timer that the
    // message boxes need.
    auto *chooser = new QLanguangeSelectWidget;
    chooser->show();
    settle();
    chooser->grab().save(QStringLiteral("%1/%2-chooser.png").arg(out, language));
    chooser->close();

    QTimer::singleShot(600, [&] {
        for (QWidget *top : QApplication::topLevelWidgets()) {
            if (top->isVisible() && top->inherits("QMessageDialog")) {
                top->grab().save(QStringLiteral("%1/%2-message.png").arg(out, language));
                top->close();
            }
        }
    });
    // Waits for its box like the questions above, so the shot armed just before it takes the
    // picture and closes it.
    window.error(QObject::tr("LAN detects multiple service side, turn off or remove unnecessary services side, "
                             "then try to open the application."));

    // A server's message of megabytes: the box shows what its panel holds, marked as cut.
    QTimer::singleShot(600, [&] {
        for (QWidget *top : QApplication::topLevelWidgets()) {
            if (top->isVisible() && top->inherits("QMessageDialog")) {
                top->grab().save(QStringLiteral("%1/%2-message-cut.png").arg(out, language));
                top->close();
            }
        }
    });
    // The phrase has 19 characters, so the text is 9 + 19 × 450000 = 8550009 characters long. The
    // 600 ms count from the arming, before this text is built; if that takes longer, the shot is
    // only late and fires once an event loop runs.
    window.error(QStringLiteral("Refused: ") + QStringLiteral("the server says no ").repeated(450000));
    return 0;
}
