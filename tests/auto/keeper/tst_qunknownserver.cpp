/*
 * Checks the page shown when no server is installed: its form, its progress display, its
 * translation and what its install button does. The button's click runs the whole installation
 * before it returns, so message boxes are answered by a driver armed beforehand and results are
 * checked right after the click. The page switches between two stacked views, index 0 with the
 * button and index 1 with the progress bar, and a reset brings back the first view and the initial
 * status text. Log lines captured in TestLog show which services the click reached.
 */
#include "modaldriver.h"
#include "pagetest.h"
#include "qlocalservice.h"
#include "qunknownserver.h"
#include "tempinstall.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace {

// Held as UTF-8 bytes, so comparisons go through QString::fromUtf8. The label shows this text at
// the start and again after a reset.
const char StatusText[] = "局域网服务端未开启或未安装";

// Builds the exact markup the status label holds during an installation. The text goes in
// unescaped, and the comparisons depend on that.
QString green(const QString &text)
{
    return QStringLiteral("<html><head/><body><p><span style=\"color:#55FF00;\">%1</span></p></body></html>").arg(text);
}

// Returns the stretch factors in layout order, spacers included, so comparing the list also
// catches an added, removed or moved item. The layout must be a box layout: a failed qobject_cast
// would pass null here.
QList<int> stretches(QBoxLayout *layout)
{
    QList<int> out;
    for (int i = 0; i < layout->count(); ++i)
        out << layout->stretch(i);
    return out;
}

} // namespace

class tst_QUnknownServer : public PageTest
{
    Q_OBJECT
private slots:
    void form();
    void alreadyInstalled_data();
    void alreadyInstalled();
    void progress_data();
    void progress();
    void reset();
    void languageChange();
    void installRunsToTheEnd_data();
    void installRunsToTheEnd();

};

void tst_QUnknownServer::form()
{
    QUnknownServer page;
    QCOMPARE(page.objectName(), QString("QUnknownServer"));
    QCOMPARE(page.size(), QSize(305, 310));
    QCOMPARE(stretches(qobject_cast<QBoxLayout *>(page.layout())), (QList<int>{10, 110, 30, 40, 105, 10}));
    QCOMPARE(child<QLabel>(&page, "label_status_unknown")->text(), QString::fromUtf8(StatusText));
    QVERIFY(child<QLabel>(&page, "status_unknown")->text().isEmpty());
    QVERIFY(child<QLabel>(&page, "status_unknown")->styleSheet().isEmpty());
    QCOMPARE(child<QPushButton>(&page, "bt_install_server")->text(), QString::fromUtf8("  立即安装"));
    QVERIFY(child<QLabel>(&page, "label_04_01")->wordWrap());
    QVERIFY(child<QLabel>(&page, "label_04_01")->text().contains(QString::fromUtf8("只允许安装一个")));
    QVERIFY(child<QLabel>(&page, "label_04_02")->text().contains(QString::fromUtf8("1.5G")));

    auto *stack = child<QStackedWidget>(&page, "server_install_stacked");
    // The cases below tell the two views apart by these indexes, so their order is fixed here by
    // object name.
    QCOMPARE(stack->currentIndex(), 0);
    QCOMPARE(stack->widget(0)->objectName(), QString("page_install"));
    QCOMPARE(stack->widget(1)->objectName(), QString("page_progress"));
    QCOMPARE(stretches(qobject_cast<QBoxLayout *>(stack->widget(0)->layout())), (QList<int>{100, 110, 100}));
    QCOMPARE(stretches(qobject_cast<QBoxLayout *>(stack->widget(1)->layout())), (QList<int>{30, 250, 30}));
    auto *bar = child<QProgressBar>(&page, "download_file_progressBar");
    QCOMPARE(bar->maximumHeight(), 12);
    QCOMPARE(bar->alignment(), Qt::AlignCenter);
    QCOMPARE(bar->minimum(), 0);
    QCOMPARE(bar->maximum(), 100);
    QCOMPARE(bar->orientation(), Qt::Horizontal);
    QVERIFY(!bar->invertedAppearance());
    QCOMPARE(stretches(qobject_cast<QBoxLayout *>(child<QWidget>(&page, "server_frame_04")->layout())), (QList<int>{20, 260, 20}));
    QCOMPARE(stretches(qobject_cast<QBoxLayout *>(child<QWidget>(&page, "server_status_info_frame")->layout())),
             (QList<int>{10, 55, 5, 55, 10}));
}

void tst_QUnknownServer::alreadyInstalled_data()
{
    QTest::addColumn<QString>("pgsql");
    QTest::newRow("folder") << "folder";
    // The database's disk is gone for the moment: the shop's data is still there, behind it.
    QTest::newRow("link to a disk that is gone") << "dangling link";
}

void tst_QUnknownServer::alreadyInstalled()
{
    QFETCH(QString, pgsql);
    // The link's target is never created. QFileInfo::exists() follows links and returns false for
    // such a one, so a page that relied on it alone would take the server as not installed and go
    // on to install over it.
    if (pgsql == "folder")
        QVERIFY(QDir().mkpath(install->path("pgsql")));
    else
        QVERIFY(QFile::link(install->path("gone/pgsql"), install->path("pgsql")));
    QLocalService local;
    QUnknownServer page;
    page.setLocalService(&local);
    // Armed before the click, because the modal box opens inside click() and would block the test
    // there.
    ModalDriver driver;
    driver.press("bt_yes");
    // Emptied so that the log checks below see only what this click causes.
    TestLog::lines.clear();
    child<QPushButton>(&page, "bt_install_server")->click();
    QCOMPARE(driver.seen().size(), 1);
    QCOMPARE(driver.seen().first().title, QString("Message"));
    QCOMPARE(driver.seen().first().text,
             QString("You have already installed, and if you want to reinstall, please uninstall and try again!"));
    QCOMPARE(driver.seen().first().visibleButtons.size(), 1);
    QVERIFY(TestLog::lines.contains("pgsql dir: " + QDir::toNativeSeparators(install->path("pgsql"))));
    QCOMPARE(child<QStackedWidget>(&page, "server_install_stacked")->currentIndex(), 0);
    QVERIFY(TestLog::lines.filter("Tomcat").isEmpty());   // nothing was installed
}

void tst_QUnknownServer::progress_data()
{
    QTest::addColumn<QList<int>>("values");
    QTest::addColumn<int>("bar");
    QTest::newRow("one step") << QList<int>{5} << 5;
    QTest::newRow("later steps update") << QList<int>{5, 20, 80} << 80;
    // QProgressBar ignores a value outside its range of 0 to 100, so after 30 and then 150 it
    // still shows 30. The label takes the new step's text all the same.
    QTest::newRow("above the range leaves the bar") << QList<int>{30, 150} << 30;
    QTest::newRow("below the range leaves the bar") << QList<int>{30, -1} << 30;
}

void tst_QUnknownServer::progress()
{
    QFETCH(QList<int>, values);
    QFETCH(int, bar);
    QUnknownServer page;
    // A child of a hidden page is never visible, so without this the check that the install button
    // has gone would prove nothing.
    page.show();
    int step = 0;
    for (int value : values)
        page.progress(value, QString("Step %1 <of> install").arg(++step));
    QCOMPARE(child<QStackedWidget>(&page, "server_install_stacked")->currentIndex(), 1);
    QVERIFY(!child<QPushButton>(&page, "bt_install_server")->isVisible());
    auto *progressBar = child<QProgressBar>(&page, "download_file_progressBar");
    QCOMPARE(progressBar->value(), bar);
    QCOMPARE(progressBar->maximum(), 100);
    // The label must show the last step, even when its value was rejected: for 5, 20, 80 that is
    // "Step 3 <of> install". The angle brackets show that the text is not escaped.
    QCOMPARE(child<QLabel>(&page, "label_status_unknown")->text(), green(QString("Step %1 <of> install").arg(step)));

    page.hide();   // hiding and showing keep the progress
    page.show();
    QCOMPARE(child<QStackedWidget>(&page, "server_install_stacked")->currentIndex(), 1);
}

void tst_QUnknownServer::reset()
{
    QUnknownServer page;
    page.progress(40, "Unzip data files.");
    page.reset();
    QCOMPARE(child<QStackedWidget>(&page, "server_install_stacked")->currentIndex(), 0);
    QCOMPARE(child<QLabel>(&page, "label_status_unknown")->text(), QString::fromUtf8(StatusText));
}

void tst_QUnknownServer::languageChange()
{
    QUnknownServer page;
    MarkingTranslator translator;
    // The page already exists here, so the prefixed texts below can only come from its handling of
    // the language change.
    changeLanguage(&translator);
    QCOMPARE(child<QLabel>(&page, "label_status_unknown")->text(), "T:" + QString::fromUtf8(StatusText));
    QCOMPARE(child<QPushButton>(&page, "bt_install_server")->text(), "T:" + QString::fromUtf8("  立即安装"));
    QVERIFY(child<QLabel>(&page, "label_04_02")->text().startsWith("T:"));
    page.reset();   // the text saved at construction
    QCOMPARE(child<QLabel>(&page, "label_status_unknown")->text(), QString::fromUtf8(StatusText));
    QCoreApplication::removeTranslator(&translator);
}

void tst_QUnknownServer::installRunsToTheEnd_data()
{
    QTest::addColumn<bool>("withLocalPage");
    QTest::newRow("with the local page") << true;
    QTest::newRow("without") << false;
}

// Without a server package the installation fails step by step but runs to its end; the page
// shows its steps, asks the local page to stop and start the web server, and returns.
void tst_QUnknownServer::installRunsToTheEnd()
{
    QFETCH(bool, withLocalPage);
    QLocalService local;
    QUnknownServer page;
    // Decides the last check of this case: only a page that was given the local one gets its stop
    // request through to the service log.
    if (withLocalPage)
        page.setLocalService(&local);
    page.show();
    auto *stack = child<QStackedWidget>(&page, "server_install_stacked");
    QStringList steps;
    QList<int> pages;
    // valueChanged fires inside the progress call, so the label and the view are read as they
    // stand at that moment. The page must therefore set the text and switch the view before it
    // moves the bar; otherwise the previous step's text would be recorded.
    connect(child<QProgressBar>(&page, "download_file_progressBar"), &QProgressBar::valueChanged, this, [&] {
        steps << child<QLabel>(&page, "label_status_unknown")->text();
        pages << stack->currentIndex();
    });
    ModalDriver driver;   // whatever box the failing steps raise
    // How many boxes the failing steps raise is not checked; ten answers are queued so that none
    // blocks the run.
    for (int i = 0; i < 10; ++i)
        driver.press("bt_yes");
    TestLog::lines.clear();
    child<QPushButton>(&page, "bt_install_server")->click();

    QVERIFY(steps.contains(green("Stop tomcat service.")));
    QVERIFY(steps.contains(green("Start tomcat service.")));
    // The progress view was in front at each recorded change. An empty list would pass as well,
    // but the two checks on the steps rule that out.
    QCOMPARE(pages.count(1), pages.size());
    // By the time the click returns, the page has already reset itself.
    QCOMPARE(stack->currentIndex(), 0);
    QCOMPARE(child<QLabel>(&page, "label_status_unknown")->text(), QString::fromUtf8(StatusText));
    // The local page's installer got the stop before anything was registered.
    QCOMPARE(!TestLog::lines.filter("OpenService Tomcat6 Error: 1060").isEmpty(), withLocalPage);
}

QTEST_MAIN(tst_QUnknownServer)
#include "tst_qunknownserver.moc"
