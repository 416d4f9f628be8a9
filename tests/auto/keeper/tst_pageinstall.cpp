/*
 * Clicks through a real server installation and then checks that a second one is refused. The test
 * functions share one install, made in initTestCase(), and depend on their order: the refusal is
 * only met because the first test has left the server installed and running. The page is observed
 * from outside, through its child widgets and the boxes that ModalDriver records.
 */
#include "modaldriver.h"
#include "pagetest.h"
#include "qinstallservice.h"
#include "qlocalservice.h"
#include "qunknownserver.h"
#include "servicemanager.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>

// The server installed from the no-server page's button, with the real package: the
// installation's steps on the page, the web server stopped and started by the local page.
class tst_PageInstall : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void installFromTheButton();
    void secondClickIsRefused();

private:
    // Made in initTestCase() and deleted in cleanupTestCase(); null if the package was not found.
    PageInstall *m_fixture = nullptr;
};

void tst_PageInstall::initTestCase()
{
    const QString package = QStringLiteral(BRISKO_FIXTURES_DIR "/brisko.server.7z");
    QVERIFY2(QFile::exists(package), "the server package fixture must run first");
    m_fixture = new PageInstall;
    TempInstall &install = m_fixture->install;
    QVERIFY(install.isValid());
    // The database account must reach the data folder.
    QVERIFY(QFile::setPermissions(install.root(), QFile::permissions(install.root()) | QFile::ExeGroup | QFile::ExeOther));
    QVERIFY(QFile::copy(package, install.path(QStringLiteral("data/brisko.server.7z"))));
    QVERIFY(QFile::link(QStringLiteral(NETSH), install.bin() + QStringLiteral("/netsh")));
    install.writeConfig({{QStringLiteral("briskohq/host"), QStringLiteral("127.0.0.1")},
                         {QStringLiteral("briskohq/port"), QStringLiteral("7070")}});
    install.writeVersion(QStringLiteral("zh"), QStringLiteral("4.0.0"));
}

void tst_PageInstall::cleanupTestCase()
{
    // The server is uninstalled while its folder still exists, so this must come before the
    // delete.
    if (m_fixture) {
        QInstallService service;
        service.uninstallServer();
    }
    delete m_fixture;
}

void tst_PageInstall::installFromTheButton()
{
    // Declared before the page that holds a pointer to it, so it is destroyed after the page.
    QLocalService local;
    QUnknownServer page;
    page.setLocalService(&local);
    page.show();
    auto *stack = child<QStackedWidget>(&page, "server_install_stacked");
    auto *status = child<QLabel>(&page, "label_status_unknown");
    const QString initial = status->text();
    // The bar moves before the text changes: each value sees the text of the step before.
    QStringList texts;
    QList<int> values;
    QList<int> pages;
    // valueChanged is sent only when the value differs, so a step that sets the same value again
    // adds no entry.
    connect(child<QProgressBar>(&page, "download_file_progressBar"), &QProgressBar::valueChanged, this, [&](int value) {
        pages << stack->currentIndex();
        values << value;
        texts << status->text();
    });

    ModalDriver driver;   // no box is expected; one would be recorded
    // The checks follow without any wait, so the whole installation has to finish inside click().
    child<QPushButton>(&page, "bt_install_server")->click();

    QCOMPARE(values, (QList<int>{1, 3, 5, 20, 25, 30, 50, 60, 70, 80, 90, 100}));
    // The bar moved only while page 1 of the stack was showing; page 0 must be back at the end.
    QCOMPARE(pages.count(1), pages.size());
    const auto green = [](const char *text) {
        return QStringLiteral("<html><head/><body><p><span style=\"color:#55FF00;\">%1</span></p></body></html>").arg(text);
    };
    // Entry 1 belongs to the value 3 and holds the text set after the bar reached 1. Likewise
    // entry 11, at 100, holds the text set after 90.
    QCOMPARE(texts.at(1), green("Stop tomcat service."));
    QCOMPARE(texts.at(10), green("Start tomcat service."));
    QCOMPARE(texts.at(11), green("Post install."));
    QVERIFY(driver.seen().isEmpty());
    QCOMPARE(stack->currentIndex(), 0);
    QCOMPARE(status->text(), initial);

    // The local page's own installer started the web server.
    ServiceManager::Status state;
    QVERIFY(ServiceManager().query(QStringLiteral("Tomcat7"), &state));
    QCOMPARE(state.currentState, int(ServiceManager::Running));
    QCOMPARE(QInstallService().serviceStatus(), int(ServiceManager::Running));
}

void tst_PageInstall::secondClickIsRefused()
{
    // A new page without a local service: the refusal must come from the installed state, not from
    // something an earlier page remembers.
    QUnknownServer page;
    ModalDriver driver;
    // The answer is arranged before the click, because a modal box keeps click() from returning
    // until it is closed.
    driver.press(QStringLiteral("bt_yes"));
    child<QPushButton>(&page, "bt_install_server")->click();
    QCOMPARE(driver.seen().size(), 1);
    QCOMPARE(driver.seen().first().text,
             QString("You have already installed, and if you want to reinstall, please uninstall and try again!"));
    // The refused attempt must not have stopped the running server.
    ServiceManager::Status state;
    QVERIFY(ServiceManager().query(QStringLiteral("Tomcat7"), &state));
    QCOMPARE(state.currentState, int(ServiceManager::Running));
}

// Widgets need a QApplication, which this macro creates.
QTEST_MAIN(tst_PageInstall)
#include "tst_pageinstall.moc"
