/*
 * Drives a QLocalService page from outside and checks what a user or caller could notice: signals,
 * shown stack pages, labels, wait box, timer and log lines. Service states arrive as numbered
 * events posted to the application object, and setStarted() then combines the recorded state with
 * the caller's word. Tests that click buttons queue their dialog answers in a ModalDriver first,
 * because the click returns after the dialogs have closed. The last two tests register a stub
 * program with ServiceManager and read its real state back.
 */
#include "modaldriver.h"
#include "pagetest.h"
#include "qaddlocaladmin.h"
#include "qlabeledimagebutton.h"
#include "qlocalservice.h"
#include "qtipmessage.h"
#include "servicemanager.h"
#include "tempinstall.h"

#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QStackedWidget>

namespace {

// What the service manager logs for each start or stop of the web server when it is not installed.
int tomcatRequests()
{
    // Substring match over the whole log, so the number counts from the last
    // TestLog::lines.clear(); a test that wants the requests of one step clears the log just
    // before it.
    return TestLog::lines.filter(QStringLiteral("OpenService Tomcat6 Error: 1060")).size();
}

// The event goes to the application object because the pages pick it up there as event filters. It
// is delivered before post() returns, so callers can check the page at once.
void post(int type)
{
    // postEvent() takes ownership of the event, hence the plain new without a delete.
    QCoreApplication::postEvent(QCoreApplication::instance(), new QEvent(QEvent::Type(type)));
    // Event type 0 means no restriction on type: whatever is queued for the application object is
    // delivered now, without running an event loop.
    QCoreApplication::sendPostedEvents(QCoreApplication::instance(), 0);
}

// Records the service-state events that reach it; installed before the pages, so it runs after them.
class EventRecorder : public QObject
{
public:
    // Event types in order of arrival, repeats included.
    QList<int> seen;
    bool eventFilter(QObject *, QEvent *event) override
    {
        // Accepts 2001 to 2512. That includes numbers between the service states, such as 2003 and
        // 2100, which show that the page lets unknown types through.
        if (event->type() > 2000 && event->type() <= 2512)
            seen << event->type();
        // Returning false lets the event travel on, so recording does not change the outcome.
        return false;
    }
};

// A page owns a hidden tipBox from construction on, so the visibility check is what makes an empty
// list mean that no wait is shown.
QList<QTipMessage *> visibleBoxes()
{
    QList<QTipMessage *> out;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *box = qobject_cast<QTipMessage *>(w); box && box->isVisible())
            out << box;
    return out;
}

QString boxTitle(QTipMessage *box)
{
    // The label is dereferenced unchecked: box must not be null and must contain label_tip_title.
    return box->findChild<QLabel *>(QStringLiteral("label_tip_title"))->text();
}

} // namespace

class tst_QLocalService : public PageTest
{
    Q_OBJECT
private slots:
    void cleanup();

    void form();
    void events_data();
    void events();
    void eventsAreConsumed();
    void secondPageReceivesThemAlone();
    void setStarted_data();
    void setStarted();
    void sixtyStartPendingEvents();
    void closedWaitBoxIsMadeAgain();
    void shopLogin();
    void addUser();
    void addUserWithoutActiveWindow();
    void vipRefusals_data();
    void vipRefusals();
    void backupCancelled();
    void backupShowsProgress_data();
    void backupShowsProgress();
    void restoreAsksFirst();
    void restoreCancelled();
    void registerOpensWebAddressesOnly();
    void startAndStopButtons();
    void hangingStartIsStopped();

private:
    // Passed through the data tables as int and cast back in setStarted(), as the enum is not
    // registered as a test data type.
    enum Shape { StoppedShape, StartedShape };
    static void verifyShape(QLocalService &page, Shape shape);
    static void toStarted(QLocalService &page);

};

void tst_QLocalService::cleanup()
{
    // topLevelWidgets() returns a list by value, so deleting a widget does not change the list
    // being walked. Boxes left by a failed test go here, or visibleBoxes() would count them in the
    // next one.
    for (QWidget *w : QApplication::topLevelWidgets())
        if (qobject_cast<QTipMessage *>(w) || qobject_cast<QAddLocalAdmin *>(w))
            delete w;
    PageTest::cleanup();
}

// A failing QCOMPARE returns from this helper and not from the test that called it; the test is
// marked failed but carries on with its next line.
void tst_QLocalService::verifyShape(QLocalService &page, Shape shape)
{
    // Both stacks move together: index 0 is the stopped page, index 1 the started one. Index 2
    // exists in local_server_status_stacked alone and holds the backup and restore progress.
    const int index = shape == StartedShape ? 1 : 0;
    QCOMPARE(child<QStackedWidget>(&page, "frame_server_status_layout_stacked")->currentIndex(), index);
    QCOMPARE(child<QStackedWidget>(&page, "local_server_status_stacked")->currentIndex(), index);
    // isHidden() is used instead of isVisible() because most tests do not show the page;
    // isVisible() would then be false for both labels.
    QCOMPARE(child<QLabel>(&page, "label_server_started")->isHidden(), shape != StartedShape);
    QCOMPARE(child<QLabel>(&page, "label_server_stopped")->isHidden(), shape == StartedShape);
}

// The order matters. setStarted(true) has no effect until a state was recorded, so 2008 must come
// first; the event alone does not change the shape either.
void tst_QLocalService::toStarted(QLocalService &page)
{
    post(2008);
    page.setStarted(true);
}

void tst_QLocalService::form()
{
    QLocalService page;
    QCOMPARE(page.objectName(), QString("QLocalService"));
    QCOMPARE(page.size(), QSize(305, 310));
    QCOMPARE(page.windowTitle(), QString("Form"));
    // The address, port and message labels start empty: nothing has called setHost() or setPort()
    // and no backup has run.
    const QList<QPair<const char *, const char *>> texts{
        {"label_server_started", "已开启"}, {"label_server_stopped", "已关闭"}, {"label_local", "(已安装在本机)"},
        {"label_address_text_2", "服务端IP地址："}, {"label_address_2", ""}, {"label_port_text_2", "端口："},
        {"label_port_2", ""}, {"label_bakup_restore_message", ""}};
    for (const auto &[name, text] : texts)
        QCOMPARE(child<QLabel>(&page, name)->text(), QString::fromUtf8(text));
    QCOMPARE(child<QPushButton>(&page, "bt_start_server")->text(), QString::fromUtf8("启动服务"));
    QCOMPARE(child<QPushButton>(&page, "bt_stop_server")->text(), QString::fromUtf8("  关闭服务"));

    // The object names are compared exactly as the form spells them, since lookups by name depend
    // on them.
    auto *pictures = child<QStackedWidget>(&page, "frame_server_status_layout_stacked");
    QCOMPARE(pictures->widget(0)->objectName(), QString("page_local_stopped"));
    QCOMPARE(pictures->widget(1)->objectName(), QString("page_local_stoped"));
    QVERIFY(pictures->widget(0)->findChild<QLabel *>("status_local_stopped"));
    QVERIFY(pictures->widget(1)->findChild<QLabel *>("status_local_started"));
    auto *actions = child<QStackedWidget>(&page, "local_server_status_stacked");
    QCOMPARE(actions->parentWidget()->objectName(), QString("frame"));
    QCOMPARE(actions->widget(0)->objectName(), QString("page_stopted"));
    QCOMPARE(actions->widget(1)->objectName(), QString("page_started"));
    QCOMPARE(actions->widget(2)->objectName(), QString("page_backup_restore_progress"));
    // Searched below widget 2 rather than the whole page, which also proves that the bar sits on
    // the progress page.
    auto *bar = child<QProgressBar>(actions->widget(2), "backup_restore_progress");
    QCOMPARE(bar->maximumHeight(), 12);
    QCOMPARE(bar->value(), 0);
    QCOMPARE(bar->alignment(), Qt::AlignCenter);
    QVERIFY(child<QWidget>(&page, "server_local_status_info_frame")->findChild<QLabel *>("label_port_2"));

    // The cast gives null for another kind of layout, so the QVERIFY must precede the uses of row.
    auto *row = qobject_cast<QHBoxLayout *>(child<QWidget>(&page, "frame_local_server_started_buttons")->layout());
    QVERIFY(row);
    QCOMPARE(row->spacing(), 0);
    QCOMPARE(row->contentsMargins(), QMargins());
    // Four buttons between two spacers make six items.
    QCOMPARE(row->count(), 6);
    QVERIFY(row->itemAt(0)->spacerItem() && row->itemAt(5)->spacerItem());
    const QList<QPair<QString, QString>> buttons{
        {"bt_server_100", "Register"}, {"bt_server_200", "Backup"}, {"bt_server_300", "Restore"}, {"bt_server_400", "Add user"}};
    for (int i = 0; i < buttons.size(); ++i) {
        // The leading spacer is item 0, so button i is item i + 1: bt_server_100 is item 1 and
        // bt_server_400 is item 4.
        auto *button = qobject_cast<QLabeledImageButton *>(row->itemAt(i + 1)->widget());
        QVERIFY(button);
        QCOMPARE(button->objectName(), buttons.at(i).first);
        QCOMPARE(button->label(), buttons.at(i).second);
    }

    // A new page has the stopped shape before any event has told it so.
    verifyShape(page, StoppedShape);
    QCOMPARE(page.waitTimer.objectName(), QString("waitTimer"));
    QVERIFY(!page.waitTimer.isActive());
    // The box is created with the page and owned by it, but stays hidden until a pending state
    // needs it.
    QVERIFY(page.tipBox);
    QCOMPARE(page.tipBox->parent(), &page);
    QVERIFY(!page.tipBox->isVisible());
}

// Rows fix what an event does on its own, without setStarted(). The logged column shows that a
// state is written when it differs from the one before: 2008 twice gives one line, while 2008,
// 2512, 2008 gives three.
void tst_QLocalService::events_data()
{
    QTest::addColumn<QList<int>>("events");
    QTest::addColumn<int>("state");
    QTest::addColumn<int>("stoppedSignals");
    QTest::addColumn<QString>("box");          // title of the visible wait box, empty when none
    QTest::addColumn<bool>("timer");
    QTest::addColumn<QStringList>("logged");

    const QString starting = "Server is starting, please wait ......";
    const QString stopping = "Server is stopping, please wait ......";
    // One 2001 event emits stopped() twice; tests that count the signal rely on this number.
    QTest::newRow("stopped: stopped twice") << QList<int>{2001} << 2001 << 2 << "" << false
                                            << QStringList{"TOMCAT_SERVICE_NOTIFY_STOPPED: 2001"};
    QTest::newRow("start pending: the wait") << QList<int>{2002} << 2002 << 0 << starting << true
                                             << QStringList{"TOMCAT_SERVICE_NOTIFY_START_PENDING: 2002"};
    QTest::newRow("stop pending: the wait") << QList<int>{2004} << 2004 << 0 << stopping << true
                                            << QStringList{"TOMCAT_SERVICE_NOTIFY_STOP_PENDING: 2004"};
    QTest::newRow("running: recorded only") << QList<int>{2008, 2008} << 2008 << 0 << "" << false
                                            << QStringList{"TOMCAT_SERVICE_NOTIFY_RUNNING: 2008"};
    // These states leave serviceState at its initial 0, yet the log still notices a repeat: 2512
    // twice gives one line. The last logged state is therefore tracked apart from serviceState.
    QTest::newRow("others: logged only") << QList<int>{2016, 2032, 2064, 2512, 2512} << 0 << 0 << "" << false
                                         << QStringList{"TOMCAT_SERVICE_NOTIFY_CONTINUE_PENDING: 2016",
                                                        "TOMCAT_SERVICE_NOTIFY_PAUSE_PENDING: 2032",
                                                        "TOMCAT_SERVICE_NOTIFY_PAUSED: 2064",
                                                        "TOMCAT_SERVICE_NOTIFY_DELETE_PENDING: 2512"};
    // The second 2004 adds neither a box nor a log line, and 2001 then closes the box and stops
    // the timer.
    QTest::newRow("stop pending then stopped: wait ends") << QList<int>{2004, 2004, 2001} << 2001 << 2 << "" << false
                                                          << QStringList{"TOMCAT_SERVICE_NOTIFY_STOP_PENDING: 2004",
                                                                         "TOMCAT_SERVICE_NOTIFY_STOPPED: 2001"};
    // A start wait is not ended by 2001. The state becomes 2001 and stopped() is emitted, but the
    // starting box and its timer remain.
    QTest::newRow("start pending then stopped: the start wait stays")
        << QList<int>{2002, 2001} << 2001 << 2 << starting << true
        << QStringList{"TOMCAT_SERVICE_NOTIFY_START_PENDING: 2002", "TOMCAT_SERVICE_NOTIFY_STOPPED: 2001"};
    QTest::newRow("alternating logs each change") << QList<int>{2008, 2512, 2008} << 2008 << 0 << "" << false
                                                  << QStringList{"TOMCAT_SERVICE_NOTIFY_RUNNING: 2008",
                                                                 "TOMCAT_SERVICE_NOTIFY_DELETE_PENDING: 2512",
                                                                 "TOMCAT_SERVICE_NOTIFY_RUNNING: 2008"};
}

void tst_QLocalService::events()
{
    QFETCH(QList<int>, events);
    QFETCH(int, state);
    QFETCH(int, stoppedSignals);
    QFETCH(QString, box);
    QFETCH(bool, timer);
    QFETCH(QStringList, logged);

    QLocalService page;
    // Gives the address label a value, so that the last check can tell whether the stopped state
    // cleared it.
    page.setHost("10.0.0.5");
    QSignalSpy stopped(&page, &QLocalService::stopped);
    QSignalSpy started(&page, &QLocalService::started);
    // Cleared after construction so that the comparison below sees what the events logged and
    // nothing earlier.
    TestLog::lines.clear();
    for (int type : events)
        post(type);

    QCOMPARE(page.serviceState, state);
    QCOMPARE(stopped.count(), stoppedSignals);
    QCOMPARE(started.count(), 0);
    QCOMPARE(page.waitTimer.isActive(), timer);
    // The interval is 180000 ms, or 180 s, for both the start and the stop wait.
    if (timer)
        QCOMPARE(page.waitTimer.interval(), 180000);
    const QList<QTipMessage *> boxes = visibleBoxes();
    if (box.isEmpty()) {
        QVERIFY(boxes.isEmpty());
    } else {
        // Exactly one box, however many pending events came.
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxTitle(boxes.first()), box);
        QCOMPARE(boxes.first()->findChild<QLabel *>("label_tip_message")->text(), QString("it may take a few minutes."));
        QVERIFY(boxes.first()->findChild<QPushButton *>("bt_restart")->isHidden());
    }
    QCOMPARE(TestLog::lines.filter("TOMCAT_SERVICE_NOTIFY"), logged);
    // Holds for the 2008 rows too: a running event is recorded, but the shape waits for
    // setStarted().
    verifyShape(page, StoppedShape);
    // Emitting stopped() goes with an emptied address label; in rows without that signal the host
    // survives.
    QCOMPARE(child<QLabel>(&page, "label_address_2")->text(), stoppedSignals ? QString() : QString("10.0.0.5"));
}

void tst_QLocalService::eventsAreConsumed()
{
    EventRecorder recorder;
    // Qt calls the filter installed last first. Installing the recorder before the page lets the
    // page see each event earlier and swallow it.
    qApp->installEventFilter(&recorder);
    {
        // The inner block ends the page's life before the post(2001) that follows it.
        QLocalService page;
        for (int type : {2001, 2002, 2004, 2008, 2016, 2032, 2064, 2512, 2003, 2100})
            post(type);
        // The eight service states were consumed by the page; 2003 and 2100 are not states it
        // knows and came through.
        QCOMPARE(recorder.seen, (QList<int>{2003, 2100}));
    }
    post(2001);   // a deleted page filters nothing
    QCOMPARE(recorder.seen.last(), 2001);
    qApp->removeEventFilter(&recorder);
}

// Both pages filter the same application object. The one created last is asked first and consumes
// the event, so the older page keeps state 0 and emits nothing.
void tst_QLocalService::secondPageReceivesThemAlone()
{
    QLocalService first;
    QLocalService second;
    QSignalSpy firstStopped(&first, &QLocalService::stopped);
    QSignalSpy secondStopped(&second, &QLocalService::stopped);
    post(2001);
    QCOMPARE(firstStopped.count(), 0);
    QCOMPARE(secondStopped.count(), 2);
    QCOMPARE(first.serviceState, 0);
}

// The result depends on the recorded state first and the argument second. With 2004 or 2001
// recorded the page stops even for true; with 2008 it takes true to emit started(), and false
// changes nothing.
void tst_QLocalService::setStarted_data()
{
    QTest::addColumn<QList<int>>("events");   // after the page was put into the started shape
    QTest::addColumn<bool>("argument");
    QTest::addColumn<int>("shape");
    QTest::addColumn<int>("startedSignals");
    QTest::addColumn<int>("stoppedSignals");

    QTest::newRow("running, true: started") << QList<int>{2008} << true << int(StartedShape) << 1 << 0;
    QTest::newRow("running, false: unchanged") << QList<int>{2008} << false << int(StartedShape) << 0 << 0;
    QTest::newRow("start pending, true: unchanged") << QList<int>{2002} << true << int(StartedShape) << 0 << 0;
    // 2064 does not replace the recorded 2008, so the page still counts as running and true is
    // confirmed with another signal.
    QTest::newRow("paused keeps running, true: started again") << QList<int>{2064} << true << int(StartedShape) << 1 << 0;
    QTest::newRow("stop pending, false: stopped") << QList<int>{2004} << false << int(StoppedShape) << 0 << 1;
    QTest::newRow("stop pending, true: stopped") << QList<int>{2004} << true << int(StoppedShape) << 0 << 1;
    // One signal, not three: the two emitted by the 2001 event itself are cleared from the spy
    // before setStarted() is called.
    QTest::newRow("stopped, true: stopped") << QList<int>{2001} << true << int(StoppedShape) << 0 << 1;
}

void tst_QLocalService::setStarted()
{
    QFETCH(QList<int>, events);
    QFETCH(bool, argument);
    QFETCH(int, shape);
    QFETCH(int, startedSignals);
    QFETCH(int, stoppedSignals);

    QLocalService page;
    // Before any event nothing changes, whatever the caller says.
    QSignalSpy started(&page, &QLocalService::started);
    // Watched from before the first call, so that an early signal of either kind would show in the
    // sum below.
    QSignalSpy stopped(&page, &QLocalService::stopped);
    page.setStarted(true);
    QCOMPARE(started.count() + stopped.count(), 0);
    verifyShape(page, StoppedShape);

    toStarted(page);
    verifyShape(page, StartedShape);
    QCOMPARE(started.count(), 1);
    for (int type : events)
        post(type);
    // Set after the events, because a 2001 event empties the labels. Whatever is empty later was
    // cleared by setStarted().
    page.setHost("10.0.0.5");
    page.setPort("7070");
    // Drops the signals from toStarted() and from the events; the counts below belong to one
    // setStarted() call.
    started.clear();
    stopped.clear();
    page.setStarted(argument);
    verifyShape(page, Shape(shape));
    QCOMPARE(started.count(), startedSignals);
    QCOMPARE(stopped.count(), stoppedSignals);
    QCOMPARE(child<QLabel>(&page, "label_address_2")->text(), shape == StoppedShape ? QString() : QString("10.0.0.5"));
    QCOMPARE(child<QLabel>(&page, "label_port_2")->text(), shape == StoppedShape ? QString() : QString("7070"));
}

void tst_QLocalService::sixtyStartPendingEvents()
{
    QLocalService page;
    post(2002);
    QCOMPARE(visibleBoxes().size(), 1);
    QVERIFY(page.waitTimer.isActive());
    // A marker value: if a later 2002 started the timer again, the interval would fall back to
    // 180000.
    page.waitTimer.start(600000);   // a second start would set 180 s again
    // Runs from 1 to 59, which makes sixty events with the one posted above.
    for (int i = 1; i < 60; ++i)
        post(2002);
    QCOMPARE(visibleBoxes().size(), 1);
    QCOMPARE(page.waitTimer.interval(), 600000);
    QCOMPARE(TestLog::lines.filter("TOMCAT_SERVICE_NOTIFY").size(), 1);

    // The timeout stops the web server once.
    TestLog::lines.clear();
    // timeout is a private signal of QTimer and cannot be emitted directly from here; invoking it
    // by name avoids waiting for the interval.
    QVERIFY(QMetaObject::invokeMethod(&page.waitTimer, "timeout"));
    // No web server is installed in this test, so a stop request shows up as one failed-open line
    // in the log.
    QCOMPARE(tomcatRequests(), 1);
    // The timeout asks for the stop but leaves the box open.
    QCOMPARE(visibleBoxes().size(), 1);

    // Running plus the caller's word: the started shape, the box and the timer end.
    QSignalSpy started(&page, &QLocalService::started);
    toStarted(page);
    QCOMPARE(started.count(), 1);
    verifyShape(page, StartedShape);
    QVERIFY(visibleBoxes().isEmpty());
    QVERIFY(!page.waitTimer.isActive());
    TestLog::lines.clear();
    page.setStarted(true);   // confirmed again: the signal again, nothing stopped
    QCOMPARE(started.count(), 2);
    QCOMPARE(tomcatRequests(), 0);
}

void tst_QLocalService::closedWaitBoxIsMadeAgain()
{
    QLocalService page;
    post(2002);
    // value(0) gives null for an empty list, which the QVERIFY then reports. The QPointer turns
    // null by itself once the box is destroyed.
    QPointer<QTipMessage> first = visibleBoxes().value(0);
    QVERIFY(first);
    first->close();   // the box deletes itself
    // Retries while running the event loop, since the deletion need not have happened when close()
    // returns.
    QTRY_VERIFY(first.isNull());
    // The state is still 2002, yet a box appears again: making the box depends on whether one
    // exists, not on a change of state.
    post(2002);
    const QList<QTipMessage *> boxes = visibleBoxes();
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(boxTitle(boxes.first()), QString("Server is starting, please wait ......"));
    QCOMPARE(boxes.first()->parent(), &page);
    toStarted(page);
    QVERIFY(visibleBoxes().isEmpty());
}

void tst_QLocalService::shopLogin()
{
    QLocalService page;
    // isVisible() needs the parents to be shown as well; on a page that was not shown it would be
    // false in both cases.
    page.show();
    auto *reg = child<QLabeledImageButton>(&page, "bt_server_100");
    QVERIFY(reg->isVisible());
    page.shopLogin(true);
    QVERIFY(!reg->isVisible());
    page.shopLogin(false);
    QVERIFY(reg->isVisible());
}

void tst_QLocalService::addUser()
{
    // A separate window around the page makes it possible to tell whether the panel is attached to
    // the window or to the page.
    QWidget window;
    window.resize(1024, 768);
    auto *page = new QLocalService(&window);
    window.show();
    QApplication::setActiveWindow(&window);
    // Activation can take some turns of the event loop, and the panel's parent below depends on
    // it.
    QTRY_COMPARE(QApplication::activeWindow(), &window);

    ModalDriver driver;
    // Queued before the click, because the message box blocks until it is answered.
    driver.press("bt_yes");
    child<QPushButton>(child<QLabeledImageButton>(page, "bt_server_400"), "button")->click();
    QTRY_COMPARE(driver.seen().size(), 1);
    QCOMPARE(driver.seen().first().title, QString("Message"));
    QCOMPARE(driver.seen().first().text, QString("The stores not logged in, you can not use this feature."));
    QVERIFY(!window.findChild<QAddLocalAdmin *>());

    // The shop login is the condition for this feature: before it the click ends in the message,
    // after it the panel opens.
    page->shopLogin(true);
    child<QPushButton>(child<QLabeledImageButton>(page, "bt_server_400"), "button")->click();
    auto *panel = window.findChild<QAddLocalAdmin *>();
    QVERIFY(panel);
    QCOMPARE(panel->parentWidget(), &window);
    QVERIFY(panel->isVisible());
    // Still the one refusal from before the login; the second click raised no message.
    QCOMPARE(driver.seen().size(), 1);
}

void tst_QLocalService::addUserWithoutActiveWindow()
{
    QWidget window;
    auto *page = new QLocalService(&window);
    // With no active window to attach to, the panel must fall back to the window that holds the
    // page.
    QApplication::setActiveWindow(nullptr);
    QVERIFY(!QApplication::activeWindow());
    page->shopLogin(true);
    page->on_bt_server_400_clicked();
    auto *panel = window.findChild<QAddLocalAdmin *>();
    QVERIFY(panel);
    QCOMPARE(panel->parentWidget(), &window);
}

void tst_QLocalService::vipRefusals_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("text");
    QTest::newRow("backup") << "bt_server_200"
                            << "This store is backed up to the network disk automatically; backup to a file is not available.";
    QTest::newRow("restore") << "bt_server_300"
                             << "This store restores from the network disk; restore from a file is not available.";
}

void tst_QLocalService::vipRefusals()
{
    QFETCH(QString, button);
    QFETCH(QString, text);
    QLocalService page;
    page.setVip(true);
    ModalDriver driver;
    driver.press("bt_yes");
    // An answer for a file dialog that must not come. If the refusal did not stop the action, the
    // dialog would use up this answer and pending() would drop to 0.
    driver.cancelFile();
    // The bytes behind qPrintable() live until the end of the full expression, so the name must be
    // used within this statement.
    child<QPushButton>(child<QLabeledImageButton>(&page, qPrintable(button)), "button")->click();
    QCOMPARE(driver.seen().size(), 1);
    QCOMPARE(driver.seen().first().className, QString("QMessageDialog"));
    QCOMPARE(driver.seen().first().title, QString("Message"));
    QCOMPARE(driver.seen().first().text, text);
    QCOMPARE(driver.pending(), 1);   // no file dialog came

    page.setVip(false);
    QVERIFY(ModalDriver::openBoxes().isEmpty());
}

void tst_QLocalService::backupCancelled()
{
    QLocalService page;
    // Started first, so that the last check can tell a kept page from a reset to the stopped one.
    toStarted(page);
    ModalDriver driver;
    FileDialogSeen seen;
    cancelFileDialog(driver, seen);
    page.backup();
    // The file dialog was the single dialog: cancelling brings no result message.
    QCOMPARE(driver.seen().size(), 1);
    QCOMPARE(seen.caption, QString("Save File"));
    // The proposed file is in the home directory and named Brisko- plus fourteen digits. The path
    // is escaped because it may contain characters with a meaning in the pattern.
    QVERIFY2(QRegularExpression("^" + QRegularExpression::escape(QDir::homePath()) + "/Brisko-\\d{14}\\.bko$")
                 .match(seen.file).hasMatch(), qPrintable(seen.file));
    QCOMPARE(seen.filter, QString("Brisko backup file (*.bko)"));
    verifyShape(page, StartedShape);
}

void tst_QLocalService::backupShowsProgress_data()
{
    QTest::addColumn<QByteArray>("dumpExit");
    QTest::addColumn<QString>("outcome");
    QTest::newRow("written") << QByteArray("0") << "Backup data completed.";
    QTest::newRow("dump failed") << QByteArray("1") << "Backup failed.";
}

void tst_QLocalService::backupShowsProgress()
{
    QFETCH(QByteArray, dumpExit);
    QFETCH(QString, outcome);
    // pg_dump stand-in; 7z is the real one.
    const QByteArray script = "#!/bin/sh\nfor a in \"$@\"; do case $a in --file=*) dump=${a#--file=};; esac; done\n"
                              "printf 'tabo4 dump' > \"$dump\"\nexit " + dumpExit + "\n";
    // The script takes the target from the --file= argument, writes a dump there and exits with
    // the row's code. It writes the dump in both rows, so a failed backup is recognised by the
    // exit code and not by a missing file.
    QVERIFY(install->writeFile("pgsql/bin/pg_dump", script));
    QVERIFY(QFile::setPermissions(install->path("pgsql/bin/pg_dump"), QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    QVERIFY(install->writeFile("data/files/logo.png", "png"));
    QDir().mkpath(QDir::homePath() + "/.briskohq");

    QLocalService page;
    auto *actions = child<QStackedWidget>(&page, "local_server_status_stacked");
    auto *bar = child<QProgressBar>(&page, "backup_restore_progress");
    QList<int> pagesSeen;
    QStringList messages;
    // The backup runs within the click below, so the bar's own signal is used to sample the shown
    // page and message while it is in progress.
    connect(bar, &QProgressBar::valueChanged, this, [&](int) {
        pagesSeen << actions->currentIndex();
        messages << child<QLabel>(&page, "label_bakup_restore_message")->text();
    });
    const QString target = install->path("out.bko");
    ModalDriver driver;
    // Answers are used in the order of the dialogs: first the file choice, then the button of the
    // closing message.
    driver.chooseFile(target);
    driver.press("bt_yes");
    child<QPushButton>(child<QLabeledImageButton>(&page, "bt_server_200"), "button")->click();

    // After the progress area is gone, a box tells how the backup ended.
    QCOMPARE(driver.seen().size(), 2);
    QCOMPARE(driver.seen().last().title, QString("Message"));
    QCOMPARE(driver.seen().last().text, outcome);
    // A failed dump must leave no file under the chosen name.
    QCOMPARE(QFile::exists(target), dumpExit == "0");
    QVERIFY(!pagesSeen.isEmpty());
    // Each sample was taken with index 2, so the progress page was up before the bar first moved
    // and until it last did.
    QCOMPARE(pagesSeen.count(2), pagesSeen.size());
    QCOMPARE(messages.first(), QString("<html><head/><body><p><span style=\"color:#FFFFFF;\">Begin backup database.</span></p></body></html>"));
    QCOMPARE(actions->currentIndex(), 0);   // the remembered page is back
}

void tst_QLocalService::restoreAsksFirst()
{
    QLocalService page;
    ModalDriver driver;
    driver.press("bt_no");
    // Stays unused when the confirmation is refused, which pending() shows at the end.
    driver.cancelFile();
    page.on_bt_server_300_clicked();
    QCOMPARE(driver.seen().size(), 1);
    QCOMPARE(driver.seen().first().title, QString("Confirm"));
    QVERIFY(driver.seen().first().text.startsWith("Recover data from your file, the existing data will be overwritten"));
    QCOMPARE(driver.seen().first().visibleButtons.size(), 2);
    QCOMPARE(driver.pending(), 1);
}

void tst_QLocalService::restoreCancelled()
{
    QLocalService page;
    toStarted(page);
    ModalDriver driver;
    driver.press("bt_yes");
    FileDialogSeen seen;
    cancelFileDialog(driver, seen);
    page.on_bt_server_300_clicked();
    // The confirmation and then the file dialog; cancelling the second adds no message.
    QCOMPARE(driver.seen().size(), 2);
    QCOMPARE(seen.caption, QString("Save File"));
    QCOMPARE(seen.directory, QDir::homePath());
    // Restore accepts two extensions, while backup offers .bko alone.
    QCOMPARE(seen.filter, QString("Brisko backup file (*.bko *.bkx)"));
    verifyShape(page, StartedShape);
}

void tst_QLocalService::registerOpensWebAddressesOnly()
{
    UrlCatcher catcher;
    QLocalService page;
    // Set after the page was built, so the address must be read at the click and not at
    // construction.
    setRegisterUrl("https://www.brisko.example/regist-shop/regist-shop!input.action");
    child<QPushButton>(child<QLabeledImageButton>(&page, "bt_server_100"), "button")->click();
    QCOMPARE(catcher.opened, QList<QUrl>{QUrl("https://www.brisko.example/regist-shop/regist-shop!input.action")});
    // A file address is dropped: the count stays at the one web address opened before.
    setRegisterUrl("file://localhost/etc/passwd");
    page.on_bt_server_100_clicked();
    QCOMPARE(catcher.opened.size(), 1);
}

// The web server as a service of the service manager: the stub program under Tomcat 7's name.
static bool installTomcat(const TempInstall &install)
{
    const QString program = install.path("tomcat/bin/tomcat7");
    // QFile::copy() does not create directories, so the target directory must exist first.
    QDir().mkpath(QFileInfo(program).absolutePath());
    if (!QFile::copy(QStringLiteral(SERVICESTUB), program))
        return false;
    ServiceManager::Config config;
    config.name = "Tomcat7";
    config.displayName = "Brisko Application Server (Tomcat)";
    // The path is quoted so that a space in it does not split the command line.
    config.commandLine = "\"" + program + "\" //RS//Tomcat7";
    return ServiceManager().create(config);
}

static int tomcatState()
{
    ServiceManager::Status status;
    // Gives 0 when the query fails, so status is not read in that case.
    return ServiceManager().query("Tomcat7", &status) ? status.currentState : 0;
}

void tst_QLocalService::startAndStopButtons()
{
    QVERIFY(installTomcat(*install));
    QLocalService page;
    child<QPushButton>(&page, "bt_start_server")->click();
    // Compared without a retry: the click must not return before the service has reached the new
    // state. The same holds for the stop button and the two direct calls below.
    QCOMPARE(tomcatState(), int(ServiceManager::Running));
    child<QPushButton>(&page, "bt_stop_server")->click();
    QCOMPARE(tomcatState(), int(ServiceManager::Stopped));
    page.startTomcatService();
    QCOMPARE(tomcatState(), int(ServiceManager::Running));
    page.stopTomcatService();
    QCOMPARE(tomcatState(), int(ServiceManager::Stopped));
}

void tst_QLocalService::hangingStartIsStopped()
{
    QVERIFY(installTomcat(*install));
    QLocalService page;
    page.startTomcatService();
    QCOMPARE(tomcatState(), int(ServiceManager::Running));
    post(2002);   // the monitor still says start pending
    QVERIFY(page.waitTimer.isActive());
    // Restarting the same timer keeps its connection and shortens the wait to 50 ms.
    page.waitTimer.start(50);   // instead of 180 s
    // The timeout's stop runs from the event loop, so the state is polled for up to 10 s.
    QTRY_COMPARE_WITH_TIMEOUT(tomcatState(), int(ServiceManager::Stopped), 10000);
    // The box stays until the stopped state is seen; the stop wait then ends.
    QCOMPARE(visibleBoxes().size(), 1);
    // This event turns the start wait into a stop wait. Without it 2001 alone would leave the box
    // and the timer in place, as the events table shows.
    post(2004);
    post(2001);
    QVERIFY(visibleBoxes().isEmpty());
    QVERIFY(!page.waitTimer.isActive());
}

// Creates the QApplication that widgets need. The moc file is included below because the Q_OBJECT
// class is defined in this source file.
QTEST_MAIN(tst_QLocalService)
#include "tst_qlocalservice.moc"
