#include "activexcontainer.h"
#include "httpstandin.h"
#include "modaldriver.h"
#include "padhost.h"
#include "qremoteservice.h"
#include "qsocketservice.h"
#include "splashwatch.h"
#include "tempinstall.h"
#include "discoverystandin.h"

#include <QDir>
#include <QElapsedTimer>
#include <QPointer>
#include <QSettings>
#include <QSplashScreen>
#include <QTcpServer>
#include <QTimer>
#include <QNetworkDatagram>
#include <QUdpSocket>
#include <QUrlQuery>
#include <QtTest>

// Qt Test runs the private slots in the order they are declared here, so moving one changes what
// the address list holds when it runs.
class tst_PadHostKit : public QObject
{
    Q_OBJECT
private slots:
    // First: the address list is process-wide, and the other tests fill it.
    void emptySearchesArePaced();
    void movieUrl_data();
    void movieUrl();
    void embeddedApplicationList();
    void controlFiles_data();
    void controlFiles();
    void registrationRunsTheRegistrar();
    void movieWindow();
    void closingTheWindowEndsTheProgram();
    // Last: it leaves two servers in the process-wide address list.
    void severalServersEndBeforeAnyListener();
};

void tst_PadHostKit::emptySearchesArePaced()
{
    TempInstall install;
    HttpStandIn server;
    QVERIFY(server.start());
    // Runs on every way out, also when a failed QVERIFY returns early. Being declared after
    // install, it still finds the folder; the configuration is removed first so that the closing
    // search runs without it.
    auto forget = qScopeGuard([&] {
        QFile::remove(install.configIni());
        QRemoteService().searchServer();
    });
    // A discovery port that never answers: each search sends one probe here.
    QUdpSocket silent;
    QVERIFY(silent.bind(QHostAddress::LocalHost, 15810));
    int probes = 0;
    connect(&silent, &QUdpSocket::readyRead, this, [&] {
        // One readyRead can stand for several datagrams, and it is not emitted again for those
        // left unread, so all of them are drained and counted.
        while (silent.hasPendingDatagrams()) {
            silent.receiveDatagram();
            ++probes;
        }
    });
    // After three searches, a server becomes known; the splash alone is shown meanwhile.
    SplashWatch watcher([&] {
        if (probes >= 3) {
            watcher.stop();
            install.writeConfig({{"briskohq/host", "127.0.0.1"}, {"briskohq/port", server.port()}});
        }
    });
    watcher.start(50);

    QElapsedTimer clock;
    clock.start();
    PadHost host;
    // open() does not return until a server is known, so the searches, the probe count and the
    // splash callback all happen inside this call.
    QPointer<ActiveXContainer> window = host.open();
    // Taken straight after open(), because the probe limit grows with it: 2700 ms would allow 1 +
    // 2700 / 900 = 4 probes.
    const qint64 elapsed = clock.elapsed();
    QVERIFY(window);
    QVERIFY(watcher.splashSeen);
    QVERIFY(watcher.onlySplash);
    // A search takes about 500 ms and the pause as long again: no more than a probe a second.
    QVERIFY2(probes >= 3 && probes <= 1 + elapsed / 900,
             qPrintable(QString("%1 probes in %2 ms").arg(probes).arg(elapsed)));
    // Its end would end the program: with no loop running, every later nested loop too.
    QObject::disconnect(window, &QObject::destroyed, qApp, nullptr);
    delete window;
}

// The rows expect localPort to be joined with an ampersand when the format holds one, or holds a
// question mark after its first character, and with a question mark otherwise.
void tst_PadHostKit::movieUrl_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("port");
    QTest::addColumn<int>("localPort");
    QTest::addColumn<QString>("url");
    QTest::newRow("embedded format") << "http://%1:%2/kvsoft/pc/FerrowPC.swf" << "192.168.1.5" << "8080" << 10000
                                     << "http://192.168.1.5:8080/kvsoft/pc/FerrowPC.swf?localPort=10000";
    QTest::newRow("format with a query") << "http://%1:%2/kvsoft/pc/FerrowPC.swf?skin=2" << "10.0.0.7" << "7070"
                                         << 10003 << "http://10.0.0.7:7070/kvsoft/pc/FerrowPC.swf?skin=2&localPort=10003";
    QTest::newRow("ampersand only") << "http://%1:%2/a&b" << "h" << "1" << 10000 << "http://h:1/a&b&localPort=10000";
    // A question mark at index 0 does not count as the start of a query, so a second one is
    // expected before localPort.
    QTest::newRow("question mark at the start only") << "?%1:%2" << "h" << "1" << 10000 << "?h:1?localPort=10000";
    QTest::newRow("no command port") << "http://%1:%2/kvsoft/pc/FerrowPC.swf" << "192.168.1.5" << "8080" << 0
                                     << "http://192.168.1.5:8080/kvsoft/pc/FerrowPC.swf?localPort=0";
    QTest::newRow("empty format") << "" << "h" << "1" << 10000 << "?localPort=10000";
}

void tst_PadHostKit::movieUrl()
{
    QFETCH(QString, format);
    QFETCH(QString, host);
    QFETCH(QString, port);
    QFETCH(int, localPort);
    QFETCH(QString, url);
    // The column is an int because a row value must have exactly its column's type and the rows
    // use plain literals; the port is narrowed only here.
    QCOMPARE(PadHost::movieUrl(format, host, port, quint16(localPort)), url);
}

void tst_PadHostKit::embeddedApplicationList()
{
    QSettings list(":/others/qshell.ini", QSettings::IniFormat);
    // Must come before the first read: without a codec QSettings takes the bytes of an INI file as
    // Latin-1, and the Chinese title below would not match.
    list.setIniCodec("UTF-8");
    QCOMPARE(list.childGroups(), QStringList({"100_100", "100_200", "100_300", "100_400", "100_500", "100_600",
                                              "application.cloud"}));
    list.beginGroup("100_600");
    QCOMPARE(list.value("url_format").toString(), QString("http://%1:%2/kvsoft/pc/FerrowPC.swf"));
    QCOMPARE(list.value("title").toString(), QString::fromUtf8("遥控屏点菜"));
    QCOMPARE(list.value("icon").toString(), QString(":/images/icon_left_6.png"));
    // The list names an icon that is not among the resources; movieWindow() counts on this when it
    // expects an icon that draws nothing.
    QVERIFY(!QFile::exists(":/images/icon_left_6.png"));
    QVERIFY(!QImage(":/images/img_start.png").isNull());
    // The message box's pictures, which the program showing it carries.
    for (const char *picture : {":/images/bg_pop.png", ":/images/btn_bold_large.png", ":/images/btn_b_2.png"})
        QVERIFY2(!QImage(picture).isNull(), picture);
}

void tst_PadHostKit::controlFiles_data()
{
    QTest::addColumn<QStringList>("inPlugins");
    QTest::addColumn<QStringList>("inProgramFolder");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QStringList>("registered");
    // Plain character order would give A, Flash, b, c, while the row expects A, b, c, Flash. The
    // names readme.txt and d.ocx.bak must drop out, since the suffix has to stand at the end, in
    // any case.
    const QStringList mixed{"b.ocx", "A.ocx", "c.OCX", "readme.txt", "d.ocx.bak", "Flash.ocx"};
    QTest::newRow("plugins folder, name order ignoring case")
        << mixed << QStringList{"z.ocx"} << "bin/plugins" << QStringList{"A.ocx", "b.ocx", "c.OCX", "Flash.ocx"};
    QTest::newRow("no plugins folder: program folder")
        << QStringList() << QStringList{"Y.ocx", "x.ocx", "padhost"} << "bin" << QStringList{"x.ocx", "Y.ocx"};
    // The text file makes the plugins folder exist without a control in it. The existence of the
    // folder, not its content, rules out the program folder, so x.ocx stays unregistered.
    QTest::newRow("empty plugins folder: nothing") << QStringList{"notes.txt"} << QStringList{"x.ocx"}
                                                   << "bin/plugins" << QStringList();
}

void tst_PadHostKit::controlFiles()
{
    QFETCH(QStringList, inPlugins);
    QFETCH(QStringList, inProgramFolder);
    QFETCH(QString, folder);
    QFETCH(QStringList, registered);
    TempInstall install;
    for (const QString &name : inPlugins)
        QVERIFY(install.writeFile("bin/plugins/" + name, "control"));
    for (const QString &name : inProgramFolder)
        QVERIFY(install.writeFile("bin/" + name, "control"));
    QStringList expected;
    for (const QString &name : registered)
        expected << install.path(folder + "/" + name);
    QCOMPARE(PadHost::controlFiles(install.bin()), expected);
}

void tst_PadHostKit::registrationRunsTheRegistrar()
{
    TempInstall install;
    QVERIFY(install.writeFile("bin/plugins/b.ocx", "control"));
    QVERIFY(install.writeFile("bin/plugins/A.ocx", "control"));
    // The stub takes the registrar's name in the program folder. Its log is read as soon as
    // registerControls() returns, so both runs must have finished by then, in name order.
    QVERIFY(QFile::copy(REGSTUB, install.bin() + "/regsvr32"));
    PadHost::registerControls(install.bin());
    QFile log(install.bin() + "/regsvr32.log");
    QVERIFY(log.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromUtf8(log.readAll()),
             QString("/s %1\n/s %2\n").arg(install.path("bin/plugins/A.ocx"), install.path("bin/plugins/b.ocx")));

    // Without a registrar the start fails; that is logged and ignored.
    QVERIFY(QFile::remove(install.bin() + "/regsvr32"));
    // Nothing was written below this path, so a search through PATH finds no registrar either. The
    // change stays in force for the rest of the process.
    qputenv("PATH", install.path("empty").toLocal8Bit());
    PadHost::registerControls(install.bin());
}

void tst_PadHostKit::severalServersEndBeforeAnyListener()
{
    TempInstall install;
    DiscoveryStandIn servers;
    QVERIFY(servers.start(7070));
    ModalDriver driver;
    // Arranged before open(), because the message box holds that call until its button is pressed.
    driver.press("bt_yes");

    PadHost host;
    QVERIFY(!host.open());
    QVERIFY(servers.probes > 0);
    QCOMPARE(driver.seen().size(), 1);
    QCOMPARE(driver.seen().first().title, QString("Message"));
    QCOMPARE(driver.seen().first().text,
             QString("LAN detects multiple service side, turn off or remove unnecessary services side, "
                     "then try to open the application."));
    QCOMPARE(driver.seen().first().visibleButtons.size(), 1);
    QVERIFY(!host.policyService());
    QVERIFY(!host.commandService());
    for (QWidget *widget : QApplication::topLevelWidgets())
        QVERIFY(!qobject_cast<ActiveXContainer *>(widget));
    // Binding the policy port here succeeds only if no listener was left on it.
    QTcpServer probe;
    QVERIFY(probe.listen(QHostAddress::LocalHost, 843));
}

void tst_PadHostKit::movieWindow()
{
    TempInstall install;
    HttpStandIn server;
    HttpStandIn::Response movie;
    movie.body = "FWS movie";
    movie.contentType = "application/x-shockwave-flash";
    server.route("GET", "/kvsoft/pc/FerrowPC.swf", movie);
    QVERIFY(server.start());
    install.writeConfig({{"briskohq/host", "127.0.0.1"}, {"briskohq/port", server.port()}});

    PadHost host;
    QPointer<ActiveXContainer> window = host.open();
    QVERIFY(window);
    QCOMPARE(window->windowTitle(), QString::fromUtf8("遥控屏点菜"));
    // Set from a picture the program does not carry: it draws nothing.
    QVERIFY(window->windowIcon().pixmap(32, 32).isNull());
    // In Qt's flags this is SplashScreen (0xF) together with FramelessWindowHint (0x800).
    QCOMPARE(int(window->windowFlags()), 0x80F);
    QVERIFY(window->isFullScreen());
    QVERIFY(window->testAttribute(Qt::WA_DeleteOnClose));
    QVERIFY(!window->parent());
    QCOMPARE(window->control(), QString("{d27cdb6e-ae6d-11cf-96b8-444553540000}"));

    QVERIFY(host.policyService()->isListening());
    QCOMPARE(host.policyService()->serverPort(), quint16(843));
    // Only a lower bound is fixed, so the expected address below is built from the port really in
    // use.
    QVERIFY(host.commandService()->serverPort() >= 10000);
    QCOMPARE(window->movieUrl(), QString("http://127.0.0.1:%1/kvsoft/pc/FerrowPC.swf?localPort=%2")
                                     .arg(server.port()).arg(host.commandService()->serverPort()));
    QTRY_COMPARE_WITH_TIMEOUT(server.count("/kvsoft/pc/FerrowPC.swf"), 1, 10000);
    QCOMPARE(QUrlQuery(server.requests("/kvsoft/pc/FerrowPC.swf").first().query).queryItemValue("localPort").toInt(),
             int(host.commandService()->serverPort()));
    QVERIFY(QDir(install.home() + "/.briskohq/print").exists());
    for (QWidget *widget : QApplication::topLevelWidgets())
        QVERIFY(!qobject_cast<QSplashScreen *>(widget) || !widget->isVisible());

    QObject::disconnect(window, &QObject::destroyed, qApp, nullptr);
    window->close();
    // close() merely posts the deletion, through WA_DeleteOnClose; sending the posted event
    // carries it out although no event loop is running.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QTRY_VERIFY(window.isNull());
}

void tst_PadHostKit::closingTheWindowEndsTheProgram()
{
    TempInstall install;
    HttpStandIn server;
    QVERIFY(server.start());
    install.writeConfig({{"briskohq/host", "127.0.0.1"}, {"briskohq/port", server.port()}});

    // Repeats because the window does not exist yet when exec() is entered. The visibility test
    // passes over a window that is already closed but still awaits deletion.
    QTimer closer;
    connect(&closer, &QTimer::timeout, this, [] {
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            auto *window = qobject_cast<ActiveXContainer *>(widget);
            if (window && window->isVisible())
                window->close();
        }
    });
    // Ends a run that hangs after 20 s. Its quit() would also make exec() return 0, so the return
    // value alone proves nothing; a timer that is still active shows that the window ended the
    // program.
    QTimer guard;
    guard.setSingleShot(true);
    connect(&guard, &QTimer::timeout, qApp, &QCoreApplication::quit);
    guard.start(20000);
    closer.start(50);

    PadHost host;
    QCOMPARE(host.exec(), 0);
    QVERIFY2(guard.isActive(), "the program did not end with its window");
}

QTEST_MAIN(tst_PadHostKit)
#include "tst_padhostkit.moc"
