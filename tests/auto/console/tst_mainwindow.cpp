// The console's window as built by its constructor, its form, navigation and frame behaviour.
#include "mainwindow.h"

#include "consolestartup.h"
#include "httpstandin.h"
#include "modaldriver.h"
#include "qcommandlistwidget.h"
#include "qlabeledimagebutton.h"
#include "tempinstall.h"
#include "urlrecorder.h"

#include <QApplication>
#include <QBoxLayout>
#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QLabel>
#include <QLineEdit>
#include <QMetaMethod>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTranslator>
#include <QWebFrame>
#include <QWebSettings>
#include <QWebView>
#include <QtTest>

// Each test builds its own window inside a new temporary installation, while the style sheet and
// the address handlers are set once for the whole run. Widgets are found by object name, so
// renaming one in the form breaks the tests that use it.
class tst_MainWindow : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void stateAfterConstruction();
    void navigation_data();
    void navigation();
    void lanAgainAfterMobile();
    void dragOnlyByTheTopBar_data();
    void dragOnlyByTheTopBar();
    void releaseHidesCommandMenu();
    void moviesPageDelegatesLinks();
    void moviesAddressDefault();
    void errorShowsOneButtonBox();
    void fileVersion_data();
    void fileVersion();
    void retranslation();
    void styledSizes();
    void slotsFindTheirWidgets();
    void rows_data();
    void rows();
    void initialValues();

private:
    // A name that isn't found, or has another type than T, gives a warning and null. Callers use
    // the result unchecked, so the warning is what tells which widget was missing.
    template<typename T = QWidget>
    static T *child(MainWindow &w, const char *name)
    {
        T *found = w.findChild<T *>(QLatin1String(name));
        if (!found)
            qWarning("no %s", name);
        return found;
    }
    // The labelled button is a container. The click has to go to the push button named "button"
    // inside it.
    static void clickNav(MainWindow &w, const char *name)
    {
        child<QLabeledImageButton>(w, name)->findChild<QPushButton *>("button")->click();
    }

    std::unique_ptr<TempInstall> m_install;
    // This receives the opened addresses for the whole run, so it is a member that lives as long
    // as the test object, and init() empties its list.
    UrlRecorder m_recorder;
};

void tst_MainWindow::initTestCase()
{
    // The sheet has to be set before the windows are built; styledSizes() depends on the measures
    // it gives.
    loadStyleSheet(":/qss/default.qss");
    QVERIFY(!qApp->styleSheet().isEmpty());
    // With these handlers QDesktopServices passes addresses to the recorder instead of starting a
    // browser. "file" is included so that a wrongly opened local link would be recorded too.
    for (const char *scheme : {"http", "https", "file"})
        QDesktopServices::setUrlHandler(scheme, &m_recorder, "open");
}

void tst_MainWindow::init()
{
    m_install = std::make_unique<TempInstall>();
    m_recorder.opened.clear();
    // fileVersion() and retranslation() set a version on the shared application object, so each
    // test starts with an empty one.
    QCoreApplication::setApplicationVersion(QString());
}

void tst_MainWindow::cleanup()
{
    // The window is a local of the test function and is already gone here, so the installation
    // outlives it. Resetting now also means that the old installation is removed before init()
    // makes the next one.
    m_install.reset();
}

void tst_MainWindow::stateAfterConstruction()
{
    MainWindow w;
    QCOMPARE(w.objectName(), QString("MainWindow"));
    QCOMPARE(w.size(), QSize(888, 660));
    QCOMPARE(w.windowTitle(), QString("brisko product center"));
    QVERIFY(!w.windowIcon().isNull());
    QCOMPARE(child<QStackedWidget>(w, "frame_context_stacked")->currentIndex(), 0);
    QCOMPARE(child<QStackedWidget>(w, "stackedWidget")->currentIndex(), 0);

    auto *layout = child<QWidget>(w, "frame_top_left")->layout();
    QCOMPARE(layout->objectName(), QString("frame_top_left_layout"));
    QCOMPARE(layout->spacing(), 0);
    QCOMPARE(layout->contentsMargins(), QMargins(22, 8, 4, 0));
    const QStringList names{"bt_100", "bt_200", "bt_300", "bt_400", "bt_700"};
    const QStringList labels{"Local Network Apps", "Network Disk Apps", "Mobile Apps", "Movies", "Settings"};
    QCOMPARE(layout->count(), 5);
    for (int i = 0; i < 5; ++i) {
        // The cast gives null for another widget class, so the order, the type and the label of
        // each navigation button are checked together. The first one alone starts checked.
        auto *button = qobject_cast<QLabeledImageButton *>(layout->itemAt(i)->widget());
        QVERIFY(button);
        QCOMPARE(button->objectName(), names.at(i));
        QCOMPARE(button->label(), labels.at(i));
        QCOMPARE(button->isChecked(), i == 0);
    }

    // Before the window is shown no child is visible, so isVisible() would prove nothing.
    // isHidden() is true here because the widget was hidden explicitly.
    for (const char *name : {"label_server_line", "label_38", "label_39", "label_40", "label_41", "label_info_01",
                             "label_info_02", "label_info_03", "label_info_04", "frame_touch", "frame_ic_card"})
        QVERIFY2(child(w, name)->isHidden(), name);
    w.show();
    // Showing the window must not bring the hidden parts back. The label checked after the loop
    // confirms that ordinary children do appear.
    for (const char *name : {"label_server_line", "label_41", "label_info_04", "frame_touch", "frame_ic_card"})
        QVERIFY2(!child(w, name)->isVisible(), name);
    QVERIFY(child(w, "label_server_info")->isVisible());

    auto *commandList = w.findChild<QCommandListWidget *>();
    QVERIFY(commandList);
    QCOMPARE(commandList->parentWidget(), child(w, "centralWidget"));
    QVERIFY(commandList->isHidden());
    QCOMPARE(commandList->geometry(), QRect(0, 0, 170, 170));

    // These settings are global to the process, so they are read from the global object and not
    // from the view.
    QWebSettings *web = QWebSettings::globalSettings();
    for (auto attribute : {QWebSettings::JavascriptEnabled, QWebSettings::PluginsEnabled,
                           QWebSettings::LocalContentCanAccessRemoteUrls, QWebSettings::LocalContentCanAccessFileUrls,
                           QWebSettings::WebGLEnabled, QWebSettings::SpatialNavigationEnabled,
                           QWebSettings::AcceleratedCompositingEnabled, QWebSettings::JavascriptCanCloseWindows,
                           QWebSettings::AutoLoadImages, QWebSettings::JavascriptCanOpenWindows,
                           QWebSettings::FrameFlatteningEnabled})
        QVERIFY2(web->testAttribute(attribute), qPrintable(QString::number(attribute)));
    // With this policy a clicked link is reported by a signal instead of being followed, which
    // moviesPageDelegatesLinks() builds on.
    QCOMPARE(child<QWebView>(w, "video_webView")->page()->linkDelegationPolicy(), QWebPage::DelegateAllLinks);
}

void tst_MainWindow::navigation_data()
{
    // "page" is the index in the outer stack and "inner" the index in the stack named
    // stackedWidget. Local network and mobile applications share outer page 0 and differ in the
    // inner one. The movies page, outer index 3, has its own test because it loads an address.
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("page");
    QTest::addColumn<int>("inner");
    QTest::newRow("LAN applications") << "bt_100" << 0 << 0;
    QTest::newRow("network disk") << "bt_200" << 1 << 0;
    QTest::newRow("mobile applications") << "bt_300" << 0 << 1;
    QTest::newRow("settings") << "bt_700" << 2 << 0;
}

void tst_MainWindow::navigation()
{
    QFETCH(QString, button);
    QFETCH(int, page);
    QFETCH(int, inner);
    MainWindow w;
    w.show();
    clickNav(w, qPrintable(button));
    QCOMPARE(child<QStackedWidget>(w, "frame_context_stacked")->currentIndex(), page);
    QCOMPARE(child<QStackedWidget>(w, "stackedWidget")->currentIndex(), inner);
}

void tst_MainWindow::lanAgainAfterMobile()
{
    MainWindow w;
    w.show();
    // The mobile button sets the inner stack to 1 and the settings button moves the outer one to
    // 2. The last click must bring both back to 0, whatever the others left behind.
    clickNav(w, "bt_300");
    clickNav(w, "bt_700");
    clickNav(w, "bt_100");
    QCOMPARE(child<QStackedWidget>(w, "frame_context_stacked")->currentIndex(), 0);
    QCOMPARE(child<QStackedWidget>(w, "stackedWidget")->currentIndex(), 0);
    QVERIFY(child(w, "page_100")->isVisible());
}

void tst_MainWindow::dragOnlyByTheTopBar_data()
{
    QTest::addColumn<int>("pressY");
    QTest::addColumn<bool>("moves");
    QTest::newRow("top bar") << 20 << true;
    QTest::newRow("below the top bar") << 400 << false;
}

void tst_MainWindow::dragOnlyByTheTopBar()
{
    QFETCH(int, pressY);
    QFETCH(bool, moves);
    MainWindow w;
    w.move(100, 100);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    // Guards the test data: a row that expects a drag must press inside the top bar. For the other
    // row the second half is true, so the height doesn't matter.
    QVERIFY(pressY < child(w, "frame_top")->height() || !moves);
    const QPoint start = w.pos();
    const QPoint local(300, pressY);
    const QPoint global = w.mapToGlobal(local);
    // The events are sent straight to the window, so no child widget receives them first, and each
    // is handled before sendEvent() returns.
    QMouseEvent press(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&w, &press);
    // A move event has no button that caused it, hence NoButton, while the held left button is
    // given in the next argument.
    QMouseEvent move(QEvent::MouseMove, local + QPoint(40, 30), global + QPoint(40, 30), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&w, &move);
    // A window that starts at (100, 100) must end at (140, 130) when dragged, and stay where it
    // was otherwise.
    QCOMPARE(w.pos(), moves ? start + QPoint(40, 30) : start);
    QMouseEvent release(QEvent::MouseButtonRelease, local + QPoint(40, 30), global + QPoint(40, 30),
                        Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(&w, &release);
    // After the release a move no longer drags.
    const QPoint after = w.pos();
    QMouseEvent stray(QEvent::MouseMove, local, global + QPoint(90, 90), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(&w, &stray);
    QCOMPARE(w.pos(), after);
}

void tst_MainWindow::releaseHidesCommandMenu()
{
    MainWindow w;
    w.show();
    auto *commandList = w.findChild<QCommandListWidget *>();
    commandList->show();
    // The click lands on a page inside the window and not on the window itself, so a release over
    // a child must hide the menu as well.
    QTest::mouseClick(child(w, "page_100"), Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
    QVERIFY(commandList->isHidden());
}

void tst_MainWindow::moviesPageDelegatesLinks()
{
    HttpStandIn site;
    // One link leads to the web and the other to a local file, since the two must be treated
    // differently.
    site.route("GET", "/video.html", HttpStandIn::html(
        "<html><body><a id='web' href='http://video.brisko.example/one.html'>one</a>"
        "<a id='file' href='file:///etc/passwd'>two</a></body></html>"));
    QVERIFY(site.start());
    const QString address = site.baseUrl() + "/video.html";
    {
        // The inner scope destroys the QSettings object, which writes the address out, before the
        // window is built and can read it.
        QSettings store(QSettings::IniFormat, QSettings::UserScope, "briskohq", "brisko");
        store.setValue("briskohq/video", address);
    }
    MainWindow w;
    w.show();
    auto *view = child<QWebView>(w, "video_webView");
    // The spy has to exist before the click starts the load, or the signal could be missed.
    QSignalSpy loaded(view, &QWebView::loadFinished);
    clickNav(w, "bt_400");
    QCOMPARE(child<QStackedWidget>(w, "frame_context_stacked")->currentIndex(), 3);
    QTRY_COMPARE_WITH_TIMEOUT(loaded.count(), 1, 10000);
    QCOMPARE(view->url(), QUrl(address));

    view->page()->mainFrame()->evaluateJavaScript("document.getElementById('web').click();");
    // The click must pass the address on to the desktop service, where the recorder catches it.
    QTRY_COMPARE(m_recorder.opened, QList<QUrl>{QUrl("http://video.brisko.example/one.html")});
    view->page()->mainFrame()->evaluateJavaScript("document.getElementById('file').click();");
    // There is no signal to wait for when nothing should happen, so a fixed pause gives a wrong
    // opening time to show up. The count staying at 1 then means that the file link was ignored.
    QTest::qWait(200);
    QCOMPARE(m_recorder.opened.size(), 1);
    QCOMPARE(view->url(), QUrl(address));
    // A single request shows that neither click made the view load its page again.
    QCOMPARE(site.count("/video.html"), 1);
}

void tst_MainWindow::moviesAddressDefault()
{
    MainWindow w;
    // The expected address is read from the embedded list, so a new link there needs no change
    // here. The check below it keeps two empty strings from counting as a match.
    const QString expected = QSettings(":/others/brisko.ini", QSettings::IniFormat).value("application.400/url").toString();
    QVERIFY(!expected.isEmpty());
    QCOMPARE(w.movieAddress(), expected);
}

void tst_MainWindow::errorShowsOneButtonBox()
{
    MainWindow w;
    w.show();
    ModalDriver driver;
    // The answer must be arranged first, because error() doesn't return until its box is closed.
    driver.press("bt_yes");
    w.error("Shop not found");
    QCOMPARE(driver.seen().size(), 1);
    QCOMPARE(driver.seen().first().title, QString("Message"));
    QCOMPARE(driver.seen().first().text, QString("Shop not found"));
    QCOMPARE(driver.seen().first().visibleButtons.size(), 1);
}

void tst_MainWindow::fileVersion_data()
{
    QTest::addColumn<QString>("applicationVersion");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("label");
    const QString versioned = QFINDTESTDATA("fixtures/versioned.bin");
    // A set application version wins and is shown as it stands, even though the file has a version
    // of its own.
    QTest::newRow("version file") << "2.1.0" << versioned << "2.1.0";
    // With no application version the file's own one is used, with a "v" in front. A file without
    // one, such as the source file in the next row, gives empty text.
    QTest::newRow("program file") << "" << versioned << "v3.5.12.7";
    QTest::newRow("neither") << "" << QFINDTESTDATA("tst_mainwindow.cpp") << "";
    QTest::newRow("the console") << "" << QString(BRISKO_BIN_DIR "/console") << "v" BRISKO_PRODUCT_VERSION;
}

void tst_MainWindow::fileVersion()
{
    QFETCH(QString, applicationVersion);
    QFETCH(QString, file);
    QFETCH(QString, label);
    // This has to come before the window is built, because the version label is checked without
    // further calls to set it.
    QCoreApplication::setApplicationVersion(applicationVersion);
    MainWindow w;
    QCOMPARE(w.fileVersion(file), label);
    // The label shows the version of the program itself.
    QCOMPARE(child<QLabel>(w, "label_version")->text(),
             applicationVersion.isEmpty() ? QString() : applicationVersion);
}

void tst_MainWindow::retranslation()
{
    QCoreApplication::setApplicationVersion("2.1.0");
    MainWindow w;
    QTranslator chinese;
    QVERIFY(chinese.load(BRISKO_BIN_DIR "/../i18n/zh_CN/console_zh_CN.qm"));
    QCoreApplication::installTranslator(&chinese);
    // Installing a translator posts the language change to the windows, so the new text appears
    // after events have run. That is why the first check waits and the following ones needn't.
    QTRY_COMPARE(w.windowTitle(), QString::fromUtf8("Brisko产品中心"));
    QCOMPARE(child<QLabeledImageButton>(w, "bt_100")->label(), QString::fromUtf8("局域网应用"));
    // Translating the form again must not wipe the version, which isn't a translated text.
    QCOMPARE(child<QLabel>(w, "label_version")->text(), QString("2.1.0"));
    // The Chinese translator is removed first, so that a text missing from the English file can't
    // be filled from it.
    QCoreApplication::removeTranslator(&chinese);

    QTranslator english;
    QVERIFY(english.load(BRISKO_BIN_DIR "/../i18n/en_US/console_en_US.qm"));
    QCoreApplication::installTranslator(&english);
    QTRY_COMPARE(child<QLabel>(w, "label_name_100")->text(), QString("LAN applications"));
    QCOMPARE(child<QPushButton>(w, "bt_shop_login")->text(), QString("Shop login"));
    QCOMPARE(child<QLabeledImageButton>(w, "bt_700")->label(), QString("Settings"));
    QCoreApplication::removeTranslator(&english);
    // Without a translator the label returns to its source text, which is Chinese here, while the
    // window title's source text is English.
    QTRY_COMPARE(child<QLabel>(w, "label_name_100")->text(), QString::fromUtf8("局域网应用"));
}

void tst_MainWindow::styledSizes()
{
    MainWindow w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QCOMPARE(child(w, "centralWidget")->size(), QSize(880, 660));
    QCOMPARE(child(w, "bt_100")->size(), QSize(86, 86));
    // The picture button is 64 x 64 behind its 7 px left margin.
    QCOMPARE(child(w, "bt_100")->findChild<QPushButton *>("button")->size(), QSize(7 + 64, 64));
    QCOMPARE(child(w, "bt_100_100")->size(), QSize(56 + 24, 56));

    QSize box;
    ModalDriver driver;
    // The callback runs while error() is blocked. It copies the size while the box still exists
    // and then closes it, which lets error() return. If the content widget isn't found, box keeps
    // its invalid default size and the comparison fails.
    driver.answer([&box](QWidget *dialog) {
        if (auto *content = dialog->findChild<QWidget *>("message_dialog_widget"))
            box = content->size();
        dialog->close();
    });
    w.error("text");
    // 390 x 270 inside the box's 3 px border.
    QCOMPARE(box, QSize(390 + 6, 270 + 6));
}

// Follows Qt's rule for connecting slots by name, on_<object>_<signal>. Qt merely warns about a
// slot that fits no widget, so a renamed widget would otherwise leave its button dead without an
// error.
void tst_MainWindow::slotsFindTheirWidgets()
{
    MainWindow w;
    const QMetaObject *meta = w.metaObject();
    int checked = 0;
    // Starting at the offset skips the methods inherited from the base classes.
    for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
        const QMetaMethod slot = meta->method(i);
        const QString name = QString::fromLatin1(slot.name());
        if (slot.methodType() != QMetaMethod::Slot || !name.startsWith("on_"))
            continue;
        bool found = false;
        const QList<QObject *> objects = w.findChildren<QObject *>();
        for (QObject *object : objects) {
            const QString prefix = "on_" + object->objectName() + "_";
            if (object->objectName().isEmpty() || !name.startsWith(prefix))
                continue;
            // Rebuilds the signal from the slot: for an object "ok", on_ok_clicked(bool) gives
            // "clicked(" and then "bool)". An object name can be the start of another: bt_100 also
            // fits a slot on_bt_100_100_clicked(), but leaves "100_clicked()", which is no signal.
            // So the search goes on past the first prefix that fits.
            const QByteArray signal = (name.mid(prefix.size()) + "(").toLatin1()
                                      + QByteArray(slot.methodSignature()).mid(slot.name().size() + 1);
            if (object->metaObject()->indexOfSignal(QMetaObject::normalizedSignature(signal)) >= 0)
                found = true;
        }
        QVERIFY2(found, qPrintable(name));
        ++checked;
    }
    // The fixed count notices slots that disappear or lose their "on_" prefix, which the loop
    // would just skip. Adding such a slot means raising it.
    QCOMPARE(checked, 38);
}

void tst_MainWindow::rows_data()
{
    QTest::addColumn<QString>("row");
    QTest::addColumn<QStringList>("members");
    QTest::addColumn<int>("position");
    // The order of the members matters: rows() takes the second as the button with text and the
    // fourth as the description. The names are written out because they don't follow the row
    // number everywhere, as in label_100_501 or label_4.
    QTest::newRow("100_200") << "frame_100_200" << QStringList{"bt_100_200", "bt_100_201", "name_100_200", "label_100_200"} << 2;
    QTest::newRow("100_300") << "frame_100_300" << QStringList{"bt_100_300", "bt_100_301", "name_100_300", "label_100_300"} << 4;
    QTest::newRow("100_400") << "frame_100_400" << QStringList{"bt_100_400", "bt_100_401", "name_100_400", "label_100_400"} << 6;
    QTest::newRow("100_500") << "frame_100_500" << QStringList{"bt_100_500", "bt_100_501", "name_100_500", "label_100_501"} << 8;
    QTest::newRow("100_100") << "frame_100_100" << QStringList{"bt_100_100", "bt_100_101", "name_100_100", "label_100_100"} << 10;
    QTest::newRow("300_100") << "frame_300_100" << QStringList{"bt_300_100", "bt_300_101", "name_300_100", "label_4"} << 2;
    QTest::newRow("300_200") << "frame_300_200" << QStringList{"bt_300_200", "bt_300_201", "name_300_200", "label_17"} << 4;
    QTest::newRow("300_300") << "frame_300_300" << QStringList{"bt_300_300", "bt_300_301", "name_300_300", "label_12"} << 6;
    QTest::newRow("300_400") << "frame_300_400" << QStringList{"bt_300_400", "bt_300_401", "name_300_400", "label_28"} << 8;
    QTest::newRow("300_500") << "frame_300_500" << QStringList{"bt_300_500", "bt_300_501", "name_300_500", "label_36"} << 10;
}

void tst_MainWindow::rows()
{
    QFETCH(QString, row);
    QFETCH(QStringList, members);
    QFETCH(int, position);
    MainWindow w;
    QWidget *frame = child(w, qPrintable(row));
    auto *layout = qobject_cast<QHBoxLayout *>(frame->layout());
    QVERIFY(layout);
    // The stretch factors divide the row's width among its three parts in the proportion 90 : 340
    // : 140.
    QCOMPARE(QList<int>({layout->stretch(0), layout->stretch(1), layout->stretch(2)}), QList<int>({90, 340, 140}));
    auto *list = frame->parentWidget()->layout();
    // The position is the index in the parent's layout. Rows stand at even places from 2 to 10, so
    // one other layout item lies between neighbours.
    QCOMPARE(list->indexOf(frame), position);
    // A member may sit at whatever depth inside the row, not just directly in it.
    for (const QString &member : members)
        QVERIFY2(frame->isAncestorOf(child(w, qPrintable(member))), qPrintable(member));
    auto *description = child<QLabel>(w, qPrintable(members.at(3)));
    QVERIFY(description->wordWrap());
    QVERIFY(!description->text().isEmpty());
    // Local network rows offer a desktop shortcut and mobile rows a download. The texts are the
    // untranslated source texts, as no translator is installed here.
    const bool lan = row.startsWith("frame_100");
    QCOMPARE(child<QPushButton>(w, qPrintable(members.at(1)))->text(),
             QString::fromUtf8(lan ? "桌面快捷方式" : "下载应用"));
}

void tst_MainWindow::initialValues()
{
    MainWindow w;
    QVERIFY(child<QRadioButton>(w, "radioButton_searchServer")->isChecked());
    QVERIFY(!child<QRadioButton>(w, "radioButton_config_server")->isChecked());
    QVERIFY(child<QCheckBox>(w, "checkBox_quitConfirm")->isChecked());
    QVERIFY(child<QCheckBox>(w, "checkBox_hideCursor")->isChecked());
    QVERIFY(!child<QCheckBox>(w, "checkBox_closeSys")->isTristate());
    // The address and port equal server.host and server.port in the embedded list, so a change to
    // one calls for a look at the other.
    QCOMPARE(child<QLineEdit>(w, "text_server_ip")->text(), QString("127.0.0.1"));
    QCOMPARE(child<QLineEdit>(w, "text_server_port")->text(), QString("7070"));
    auto *hours = child<QSpinBox>(w, "spinBox_h");
    QCOMPARE(QList<int>({hours->minimum(), hours->maximum(), hours->value()}), QList<int>({0, 23, 15}));
    auto *minutes = child<QSpinBox>(w, "spinBox_m");
    QCOMPARE(QList<int>({minutes->minimum(), minutes->maximum(), minutes->value()}), QList<int>({0, 59, 0}));
    QVERIFY(child<QLineEdit>(w, "line_edit_backup_dir")->isReadOnly());
    // No combo box may carry entries right after construction, including those nested deep in the
    // pages.
    for (QComboBox *combo : w.findChildren<QComboBox *>())
        QVERIFY2(combo->count() == 0, qPrintable(combo->objectName()));
    QCOMPARE(child<QWebView>(w, "video_webView")->url(), QUrl("about:blank"));
    // The four leading spaces are part of the label's text and must not be trimmed.
    QVERIFY(child<QLabel>(w, "label_server_info")->text().startsWith("    "));
    auto *content = child<QWidget>(w, "centralWidget")->layout();
    QCOMPARE(content->objectName(), QString("verticalLayout"));
}

QTEST_MAIN(tst_MainWindow)
#include "tst_mainwindow.moc"
