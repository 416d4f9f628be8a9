#include "displaymode.h"
#include "displaymodesimulator.h"
#include "httpstandin.h"
#include "qbriskoshell.h"
#include "qbrowserview.h"
#include "qprintthread.h"
#include "shelllink.h"
#include "tempinstall.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFrame>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QUrlQuery>
#include <QWebFrame>
#include <QWebView>
#include <QtTest>

Q_DECLARE_METATYPE(QList<QSize>)


class tst_QBriskoShell : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void constructionStartsUpdaterAndPrinting();
    void missingUpdaterIsHarmless();
    void oneWindowPerKey();
    void closedWindowOpensAnew();
    void onlyHostWindowsCount();
    void modeDecision_data();
    void modeDecision();
    void failedChangeKeepsEarlierSuccess();
    // Qt Test runs the slots in the order they are declared here. This one needs the first quit of
    // the process, so it must stay above restoredWhenLastWindowCloses(), the other test that runs
    // the application's loop.
    void restoredAtQuit();
    void restoredWhenLastWindowCloses();
    void restoredWhenItsWindowsClose_data();
    void restoredWhenItsWindowsClose();
    void hostPortUrl();
    void urlFormAndSession();
    void sectionUrlWhenCallerGivesNone();
    void unknownKey();
    void iconsAndShowModes_data();
    void iconsAndShowModes();
    void desktopLinkToCloudClient();
    void desktopLinkEdges();

private:
    static QString requestedUrl(QBrowserView *view);
    static QList<QBrowserView *> views(const QString &key);
    static void closeAndDelete(QBrowserView *view);

    // Replaced before each test and released after it, so files that one test puts into the
    // install never reach another.
    std::unique_ptr<TempInstall> m_install;
    // Runs for the whole test program. Only its record of requests is cleared between tests; the
    // routes from initTestCase() stay, and the tests take the port from it when they build
    // addresses.
    HttpStandIn m_server;
};

void tst_QBriskoShell::initTestCase()
{
    m_server.route("GET", "/kvsoft/cash/main.html", HttpStandIn::html("<html>cash</html>"));
    m_server.route("GET", "/tabo4/main.html", HttpStandIn::html("<html>tabo</html>"));
    // If this check fails, Qt Test runs none of the test functions, so they can rely on a server
    // that is listening.
    QVERIFY(m_server.start());
}

void tst_QBriskoShell::init()
{
    m_install = std::make_unique<TempInstall>();
    QVERIFY(m_install->isValid());
    // Neither side equals its counterpart in 1024x768, so a window whose section asks for that
    // size does cause a change unless the test resets the screen again.
    DisplayModeSimulator::reset(QSize(1280, 1024));
    // The application's style sheet outlives the shell that set it. Emptied here, a sheet seen
    // later in a test must come from that test's own shell.
    qApp->setStyleSheet(QString());
    m_server.clearRequests();
}

void tst_QBriskoShell::cleanup()
{
    // The empty key selects every view. views() returns its own list, so deleting windows inside
    // the loop does not disturb the iteration.
    for (QBrowserView *view : views(QString()))
        closeAndDelete(view);
    m_install.reset();
}

// Reads the address the main frame was asked to load, not the one it has loaded, so it can be used
// before the server has answered. A view without a "webView" child gives an empty string, which
// then fails the caller's comparison.
QString tst_QBriskoShell::requestedUrl(QBrowserView *view)
{
    auto *web = view->findChild<QWebView *>(QStringLiteral("webView"));
    return web ? web->page()->mainFrame()->requestedUrl().toString() : QString();
}

// Goes through all widgets, hidden ones included, so a window that is closed but not yet deleted
// is still found. An empty key matches every view; otherwise the object name must equal the key.
QList<QBrowserView *> tst_QBriskoShell::views(const QString &key)
{
    QList<QBrowserView *> found;
    for (QWidget *widget : QApplication::allWidgets()) {
        auto *view = qobject_cast<QBrowserView *>(widget);
        if (view && (key.isEmpty() || view->objectName() == key))
            found << view;
    }
    return found;
}

// Relies on the view scheduling its own deletion when it closes. The failure check returns only
// from this helper, so a caller carries on even after a timeout here.
void tst_QBriskoShell::closeAndDelete(QBrowserView *view)
{
    QPointer<QBrowserView> guard(view);
    view->close();
    // Test functions run outside the event loop, where a deferred delete would stay pending.
    // Sending that event type explicitly carries it out now.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QTRY_VERIFY_WITH_TIMEOUT(guard.isNull(), 5000);
}

void tst_QBriskoShell::constructionStartsUpdaterAndPrinting()
{
    QVERIFY(QFile::copy(UPDATESTUB, m_install->bin() + "/update"));
    QPointer<QPrintThread> thread;
    {
        QBriskoShell shell;
        // The thread is a child of the shell. The guarded pointer lets the check after the block
        // see that it was destroyed together with its parent.
        thread = shell.findChild<QPrintThread *>();
        QVERIFY(thread);
        QVERIFY(thread->isRunning());
        // The updater is a separate process, so its marker file appears some time after the
        // constructor returns; hence the wait of up to 10 seconds.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(m_install->bin() + "/update.started"), 10000);
    }
    // The printing thread ended with its shell, without aborting the program.
    QVERIFY(thread.isNull());
    QFile note(m_install->bin() + "/update.started");
    QVERIFY(note.open(QIODevice::ReadOnly));
    QCOMPARE(note.readAll(), QByteArray("|started\n"));   // no arguments
}

// No updater is copied into the install here. The shell must still come up with its printing
// thread running.
void tst_QBriskoShell::missingUpdaterIsHarmless()
{
    QBriskoShell shell;
    QVERIFY(shell.findChild<QPrintThread *>()->isRunning());
    QVERIFY(!QFile::exists(m_install->bin() + "/update.started"));
}

void tst_QBriskoShell::oneWindowPerKey()
{
    QBriskoShell shell;
    QBrowserView *first = shell.findAndShowView("127.0.0.1", m_server.port(), "100_100");
    QVERIFY(first);
    const QString sheet = qApp->styleSheet();
    QVERIFY(sheet.contains("#message_dialog_widget"));
    QCOMPARE(DisplayModeSimulator::calls().size(), 1);

    // Minimized on purpose: asking for the key again has to bring the existing window back, not
    // merely return it.
    first->showMinimized();
    QBrowserView *again = shell.findAndShowView("127.0.0.1", m_server.port(), "100_100");
    QCOMPARE(again, first);
    QVERIFY(!(first->windowState() & Qt::WindowMinimized));
    // A null address still finds the window, because an open window is looked up by its key and
    // not by what it shows.
    QCOMPARE(shell.findAndShowView(QUrl(), "100_100"), first);
    QCOMPARE(views("100_100").size(), 1);
    QCOMPARE(DisplayModeSimulator::calls().size(), 1);
    QCOMPARE(qApp->styleSheet(), sheet);

    // Another key: a second window, and still one copy of the shell's sheet.
    QBrowserView *tabo = shell.findAndShowView("127.0.0.1", m_server.port(), "100_300");
    QVERIFY(tabo != first);
    QCOMPARE(qApp->styleSheet(), sheet);
}

void tst_QBriskoShell::closedWindowOpensAnew()
{
    QBriskoShell shell;
    QPointer<QBrowserView> first = shell.findAndShowView("127.0.0.1", m_server.port(), "100_300");
    // Closing only schedules the deletion, and no loop runs before the next call, so the old
    // object is still alive, with its key as object name, when the shell searches again.
    first->close();
    // Closed but not yet deleted: it no longer counts as the key's window.
    QBrowserView *second = shell.findAndShowView("127.0.0.1", m_server.port(), "100_300");
    QVERIFY(second != first.data());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QTRY_VERIFY(first.isNull());
    QCOMPARE(views("100_300"), QList<QBrowserView *>{second});
    closeAndDelete(second);
    QBrowserView *third = shell.findAndShowView("127.0.0.1", m_server.port(), "100_300");
    QVERIFY(third);
    QCOMPARE(views("100_300"), QList<QBrowserView *>{third});
}

void tst_QBriskoShell::onlyHostWindowsCount()
{
    QWidget impostor;
    // Carries the key as its object name but is a plain QWidget. A search by name alone would take
    // it for the key's window.
    impostor.setObjectName("100_300");
    impostor.show();
    QBriskoShell shell;
    QBrowserView *view = shell.findAndShowView("127.0.0.1", m_server.port(), "100_300");
    QVERIFY(view);
    QVERIFY(view != static_cast<QWidget *>(&impostor));
    QCOMPARE(view->objectName(), QString("100_300"));
}

// The size changes only if the section names one and neither side of the screen already matches
// it. For 1024x768, a 1024x600 screen shares the width and 1280x768 shares the height, so both are
// left alone; 1920x1080 shares neither and is changed.
void tst_QBriskoShell::modeDecision_data()
{
    QTest::addColumn<QSize>("screen");
    QTest::addColumn<QString>("key");
    QTest::addColumn<bool>("changes");
    QTest::newRow("1280x1024 cashier") << QSize(1280, 1024) << "100_100" << true;
    QTest::newRow("1024x600 width matches") << QSize(1024, 600) << "100_100" << false;
    QTest::newRow("1280x768 height matches") << QSize(1280, 768) << "100_100" << false;
    QTest::newRow("already 1024x768") << QSize(1024, 768) << "100_100" << false;
    QTest::newRow("touch ordering") << QSize(1920, 1080) << "100_500" << true;
    QTest::newRow("self-service") << QSize(1920, 1080) << "100_700" << true;
    QTest::newRow("no size in section") << QSize(1920, 1080) << "100_300" << false;
    QTest::newRow("unknown key") << QSize(1920, 1080) << "no_such_key" << false;
}

void tst_QBriskoShell::modeDecision()
{
    QFETCH(QSize, screen);
    QFETCH(QString, key);
    QFETCH(bool, changes);
    // Replaces the screen set by init() and must come before the window is shown, as the decision
    // is made against the size in force at that moment.
    DisplayModeSimulator::reset(screen);
    QBriskoShell shell;
    shell.findAndShowView("127.0.0.1", m_server.port(), key);
    const auto calls = DisplayModeSimulator::calls();
    QCOMPARE(calls.size(), changes ? 1 : 0);
    if (changes) {
        QCOMPARE(calls.first().kind, DisplayModeSimulator::Call::Change);
        QCOMPARE(calls.first().size, QSize(1024, 768));
        QCOMPARE(DisplayMode::current(), QSize(1024, 768));
    }
}

// Traces three logged calls: the change to 1024x768 succeeds, the one to 800x600 is refused, and
// the third restores 1280x1024. A refusal must not make the shell forget that it still has an
// earlier change to undo.
void tst_QBriskoShell::failedChangeKeepsEarlierSuccess()
{
    QBriskoShell shell;
    shell.changeScreenResolution(1024, 768);
    DisplayModeSimulator::failNextChange(DisplayMode::BadMode);
    shell.changeScreenResolution(800, 600);
    // Called by name through the meta-object, which does not depend on the slot's C++ access and
    // needs no real window to close.
    QMetaObject::invokeMethod(&shell, "lastWindowClosed");
    const auto calls = DisplayModeSimulator::calls();
    QCOMPARE(calls.size(), 3);
    QCOMPARE(calls.at(1).result, DisplayMode::BadMode);
    QCOMPARE(calls.at(2).kind, DisplayModeSimulator::Call::Restore);
    QCOMPARE(DisplayMode::current(), QSize(1280, 1024));

    // Nothing changed any more: nothing to restore.
    QMetaObject::invokeMethod(&shell, "lastWindowClosed");
    QCOMPARE(DisplayModeSimulator::calls().size(), 3);

    // A refused change alone leaves nothing to restore.
    DisplayModeSimulator::reset(QSize(1280, 1024));
    DisplayModeSimulator::failNextChange(DisplayMode::Failed);
    shell.changeScreenResolution(1024, 768);
    QMetaObject::invokeMethod(&shell, "lastWindowClosed");
    // The refused change is itself logged, so a count of one means that no restore followed it.
    QCOMPARE(DisplayModeSimulator::calls().size(), 1);
}

void tst_QBriskoShell::restoredWhenLastWindowCloses()
{
    // The application's own loop runs, so closing the last window really ends it.
    QBriskoShell shell;
    QBrowserView *view = shell.findAndShowView("127.0.0.1", m_server.port(), "100_100");
    QCOMPARE(DisplayMode::current(), QSize(1024, 768));
    // The zero timer fires only once exec() is running, so the close happens inside the loop that
    // it is meant to end.
    QTimer::singleShot(0, view, &QWidget::close);
    // Ends the loop after 20 seconds if the close does not. exec() returns 0 either way, so only
    // the guard still being active proves that the window's close did it.
    QTimer guard;
    guard.setSingleShot(true);
    connect(&guard, &QTimer::timeout, qApp, &QCoreApplication::quit);
    guard.start(20000);
    QCOMPARE(QApplication::exec(), 0);
    QVERIFY2(guard.isActive(), "the last window's close did not end the loop");
    const auto calls = DisplayModeSimulator::calls();
    // One change and one restore. Closing the window and ending the loop are each enough to
    // restore, as the neighbouring tests show, but together they must restore only once.
    QCOMPARE(calls.size(), 2);
    QCOMPARE(calls.last().kind, DisplayModeSimulator::Call::Restore);
    QCOMPARE(DisplayMode::current(), QSize(1280, 1024));
}

// On a monitor turned by 90 or 270 degrees the sides are swapped, so the requested 1024x768 is
// reported as 768x1024.
void tst_QBriskoShell::restoredWhenItsWindowsClose_data()
{
    QTest::addColumn<QSize>("mode");   // the output's mode in force
    QTest::addColumn<int>("rotation");
    QTest::addColumn<QSize>("screen"); // the screen while the applications are open
    QTest::newRow("landscape") << QSize(1280, 1024) << 0 << QSize(1024, 768);
    QTest::newRow("portrait monitor") << QSize(1920, 1080) << 90 << QSize(768, 1024);
    QTest::newRow("portrait monitor, other way") << QSize(1920, 1080) << 270 << QSize(768, 1024);
}

void tst_QBriskoShell::restoredWhenItsWindowsClose()
{
    QFETCH(QSize, mode);
    QFETCH(int, rotation);
    QFETCH(QSize, screen);
    DisplayModeSimulator::reset(mode);
    DisplayModeSimulator::setRotation(rotation);
    // Read after the rotation is set, so the later comparisons use the size that DisplayMode
    // reports for the turned screen.
    const QSize before = DisplayMode::current();
    // Fetches the log anew at each call and counts restores alone, because the changes stand in
    // the same log.
    const auto restores = [] {
        const auto calls = DisplayModeSimulator::calls();
        return int(std::count_if(calls.begin(), calls.end(),
                                 [](const auto &call) { return call.kind == DisplayModeSimulator::Call::Restore; }));
    };
    // The console's main window stays open all along, and so does a window of normal size.
    QWidget console;
    // With this window visible the shell's last view is never the application's last window, so
    // the restore has to come from the shell watching its own windows.
    console.show();
    QBriskoShell shell;
    shell.findAndShowView("127.0.0.1", m_server.port(), "100_300");
    QBrowserView *cashier = shell.findAndShowView("127.0.0.1", m_server.port(), "100_100");
    QBrowserView *ordering = shell.findAndShowView("127.0.0.1", m_server.port(), "100_500");
    QCOMPARE(DisplayMode::current(), screen);

    // Another open window still wants the size.
    closeAndDelete(cashier);
    QCOMPARE(DisplayMode::current(), screen);
    QCOMPARE(restores(), 0);

    QPointer<QBrowserView> last(ordering);
    ordering->close();
    // Back as soon as the window has closed, not only when it is gone.
    QCOMPARE(DisplayMode::current(), before);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QTRY_VERIFY(last.isNull());
    // Still one after the object is gone: the deletion that follows the close must not restore a
    // second time.
    QCOMPARE(restores(), 1);
    QCOMPARE(DisplayMode::current(), before);
    QVERIFY(console.isVisible());
}

void tst_QBriskoShell::restoredAtQuit()
{
    // The program ends with its window still open. (Qt tells of the quit once per process,
    // so this runs before any other test ends the application's loop.)
    QBriskoShell shell;
    shell.findAndShowView("127.0.0.1", m_server.port(), "100_500");
    QCOMPARE(DisplayMode::current(), QSize(1024, 768));
    // A quit requested before exec() would be lost, so it is queued for the loop's first round.
    // The view stays open until cleanup().
    QTimer::singleShot(0, qApp, &QCoreApplication::quit);
    QCOMPARE(QApplication::exec(), 0);
    QCOMPARE(DisplayMode::current(), QSize(1280, 1024));
    QCOMPARE(DisplayModeSimulator::calls().last().kind, DisplayModeSimulator::Call::Restore);
}

void tst_QBriskoShell::hostPortUrl()
{
    QBriskoShell shell;
    QBrowserView *view = shell.findAndShowView("127.0.0.1", m_server.port(), "100_100");
    const QUrl url(requestedUrl(view));
    // Compared without the query, whose localPort is not known beforehand. Host and port must have
    // filled the two places in the section's address format.
    QCOMPARE(url.adjusted(QUrl::RemoveQuery).toString(),
             QString("http://127.0.0.1:%1/kvsoft/cash/main.html").arg(m_server.port()));
    const QUrlQuery query(url);
    // A missing or non-numeric item converts to 0, so this check fails for those as well.
    QVERIFY(query.queryItemValue("localPort").toInt() >= 10000);
    // queryItemValue() gives an empty string both for an absent item and for an empty one. The
    // item has to be there even without a session, so its presence is checked separately.
    QVERIFY(query.hasQueryItem("sessionId"));
    QCOMPARE(query.queryItemValue("sessionId"), QString());

    // The page request reaches the server with both items.
    QTRY_VERIFY_WITH_TIMEOUT(m_server.count("/kvsoft/cash/main.html") == 1, 10000);
    const QUrlQuery sent(m_server.requests("/kvsoft/cash/main.html").first().query);
    QCOMPARE(sent.queryItemValue("localPort"), query.queryItemValue("localPort"));
    QVERIFY(sent.hasQueryItem("sessionId"));
}

void tst_QBriskoShell::urlFormAndSession()
{
    QBriskoShell shell;
    // The address already carries a query. Its code=8 must survive next to the items the shell
    // adds.
    const QUrl page(QString("http://127.0.0.1:%1/tabo4/main.html?code=8").arg(m_server.port()));
    QBrowserView *view = shell.findAndShowView(page, "100_300", "S3SS10N");
    QCOMPARE(view->getSessionId(), QString("S3SS10N"));
    const QUrl url(requestedUrl(view));
    QCOMPARE(url.adjusted(QUrl::RemoveQuery), page.adjusted(QUrl::RemoveQuery));
    const QUrlQuery query(url);
    QCOMPARE(query.queryItemValue("code"), QString("8"));
    QCOMPARE(query.queryItemValue("sessionId"), QString("S3SS10N"));
    QTRY_VERIFY_WITH_TIMEOUT(m_server.count("/tabo4/main.html") == 1, 10000);
    QCOMPARE(QUrlQuery(m_server.requests("/tabo4/main.html").first().query).queryItemValue("sessionId"),
             QString("S3SS10N"));
}

void tst_QBriskoShell::sectionUrlWhenCallerGivesNone()
{
    QBriskoShell shell;
    QBrowserView *view = shell.findAndShowView(QUrl(), "100_800");
    const QString url = requestedUrl(view);
    // The section's address has a query of its own, so localPort is joined with "&". The caller's
    // page below has none, so there it starts the query with "?".
    QVERIFY2(url.contains("/entityRoute.jsp?contextType=3&localPort="), qPrintable(url));
    QVERIFY(url.startsWith("https://"));
    // Needed before the second call: while this window was open, the same key would return it and
    // the new address would not be tried.
    closeAndDelete(view);

    // A valid URL from the caller wins over the section's.
    const QUrl page(QString("http://127.0.0.1:%1/tabo4/main.html").arg(m_server.port()));
    view = shell.findAndShowView(page, "100_800");
    QVERIFY(requestedUrl(view).startsWith(page.toString() + "?localPort="));
}

void tst_QBriskoShell::unknownKey()
{
    QBriskoShell shell;
    QBrowserView *view = shell.findAndShowView("127.0.0.1", m_server.port(), "no_such_key");
    QVERIFY(view);
    QCOMPARE(view->objectName(), QString("no_such_key"));
    QCOMPARE(view->windowTitle(), QString());
    QVERIFY(!view->isMaximized());
    // Qt sets this attribute when a widget is given an icon of its own. windowIcon() would not
    // tell, as it can fall back to the application's icon.
    QVERIFY(!view->testAttribute(Qt::WA_SetWindowIcon));
    QVERIFY(DisplayModeSimulator::calls().isEmpty());
}

void tst_QBriskoShell::iconsAndShowModes_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<bool>("hasIcon");
    QTest::addColumn<bool>("maximized");
    QTest::addColumn<bool>("availableArea");
    QTest::addColumn<bool>("buttons");
    QTest::addColumn<QString>("title");
    QTest::newRow("cashier") << "100_100" << true << true << false << false << QString::fromUtf8("收银(触摸屏版)");
    QTest::newRow("back office") << "100_300" << true << false << true << false << QString::fromUtf8("后台管理");
    QTest::newRow("reports") << "100_400" << true << false << true << true << QString::fromUtf8("营业报表");
    // The list names a picture for this key and for 100_800, but those two pictures are not
    // embedded, which tst_QShellIni checks, so their windows show no icon.
    QTest::newRow("self-service") << "100_700" << false << true << false << false << QString::fromUtf8("收银(自助版)");
    QTest::newRow("chain") << "100_800" << false << false << true << false << QString::fromUtf8("连锁管理");
}

void tst_QBriskoShell::iconsAndShowModes()
{
    QFETCH(QString, key);
    QFETCH(bool, hasIcon);
    QFETCH(bool, maximized);
    QFETCH(bool, availableArea);
    QFETCH(bool, buttons);
    QFETCH(QString, title);
    QBriskoShell shell;
    // The caller's address wins over the section's, so even 100_800, whose section has a remote
    // address, loads from the local server.
    const QUrl page(QString("http://127.0.0.1:%1/tabo4/main.html").arg(m_server.port()));
    QBrowserView *view = shell.findAndShowView(page, key);
    QCOMPARE(view->windowTitle(), title);
    // A QIcon made from a file name that does not exist is not null, so the sizes it can supply
    // are checked instead.
    QCOMPARE(!view->windowIcon().availableSizes().isEmpty(), hasIcon);
    QVERIFY(view->isVisible());
    QCOMPARE(view->isMaximized(), maximized);
    if (availableArea)
        QCOMPARE(view->geometry(), QGuiApplication::primaryScreen()->availableGeometry());
    auto *strip = view->findChild<QFrame *>("frame_system_command");
    QVERIFY(strip);
    QCOMPARE(strip->isVisible(), buttons);
}

void tst_QBriskoShell::desktopLinkToCloudClient()
{
    // The shell does not create this folder, as desktopLinkEdges() shows, so the test has to.
    QVERIFY(QDir().mkpath(ShellLink::desktopFolder()));
    QBriskoShell shell;
    shell.desktopLink("application.cloud");
    const QString link = ShellLink::desktopFolder() + QString::fromUtf8("/Brisko网盘.desktop");
    QFile file(link);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    // The line breaks on both sides make this match the whole line: the quoted path of the
    // install's program folder plus the section's exec_name, "cloud".
    QVERIFY2(text.contains("\nExec=\"" + m_install->bin() + "/cloud\"\n"), qPrintable(text));
    QVERIFY(text.contains(QString::fromUtf8("\nName=Brisko网盘\n")));
    QVERIFY(file.permissions() & QFileDevice::ExeOwner);

    shell.desktopLink("100_100");
    QVERIFY(QFile::exists(ShellLink::desktopFolder() + QString::fromUtf8("/收银(触摸屏版).desktop")));
}

void tst_QBriskoShell::desktopLinkEdges()
{
    QBriskoShell shell;
    // No desktop folder: nothing is made, not even the folder.
    shell.desktopLink("100_300");
    QVERIFY(!QDir(ShellLink::desktopFolder()).exists());

    QVERIFY(QDir().mkpath(ShellLink::desktopFolder()));
    shell.desktopLink("no_such_key");
    // Hidden entries are listed too, so a leftover dot file would also fail the check.
    QCOMPARE(QDir(ShellLink::desktopFolder()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden),
             QStringList());

    // An existing shortcut of that name is left alone.
    const QString link = ShellLink::desktopFolder() + QString::fromUtf8("/后台管理.desktop");
    QVERIFY(m_install->writeFile(QString::fromUtf8("home/Desktop/后台管理.desktop"), "mine"));
    shell.desktopLink("100_300");
    QFile file(link);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("mine"));
}

QTEST_MAIN(tst_QBriskoShell)
#include "tst_qbriskoshell.moc"
