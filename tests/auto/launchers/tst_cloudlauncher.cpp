#include "cloudlauncher.h"
#include "displaymodesimulator.h"
#include "httpstandin.h"
#include "perusersettings.h"
#include "qbrowserview.h"
#include "tempinstall.h"

#include <QFrame>
#include <QPointer>
#include <QSettings>
#include <QUrlQuery>
#include <QWebFrame>
#include <QWebView>
#include <QtTest>

// Lets the kind be used as a test data column and be fetched again by QFETCH.
Q_DECLARE_METATYPE(CloudLauncher::Kind)


class tst_CloudLauncher : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void page_data();
    void page();
    void storedPage();
    void reportWindow();

private:
    static void store(const QString &url, const QString &code, const QString &cluster);

    // Held by pointer so that initTestCase and cleanupTestCase decide its lifetime, not the test
    // object's construction.
    std::unique_ptr<TempInstall> m_install;
};

void tst_CloudLauncher::initTestCase()
{
    // One install for the whole run: Qt settles the per-user folder once per process.
    m_install = std::make_unique<TempInstall>();
    QVERIFY(m_install->isValid());
}

void tst_CloudLauncher::cleanupTestCase()
{
    m_install.reset();
}

// Replaces all per-user settings with the given values. A null string leaves its key out, while an
// empty but non-null string would be written as an empty value. Clearing first is what makes a
// left-out key really absent.
void tst_CloudLauncher::store(const QString &url, const QString &code, const QString &cluster)
{
    const auto settings = PerUserSettings::open();
    settings->clear();
    if (!url.isNull())
        settings->setValue("100_800/url", url);
    if (!code.isNull())
        settings->setValue("100_800/code", code);
    if (!cluster.isNull())
        settings->setValue("briskohq/cluster", cluster);
    // Writes the values out now, so that the launcher's own read finds them without waiting for
    // the event loop.
    settings->sync();
}

// Each row gives the inputs and the exact address expected. A usable stored url wins; otherwise
// the address is built on the cluster root with contextType 4 for the report and 3 for the chain.
// Only the chain's fallback carries the code.
void tst_CloudLauncher::page_data()
{
    QTest::addColumn<CloudLauncher::Kind>("kind");
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("cluster");
    QTest::addColumn<QString>("page");

    const QString cluster = "https://cluster.test.example/";
    QTest::newRow("report: stored root")
        << CloudLauncher::ChainReport << "https://shop.test.example/tabo4" << "88" << cluster
        << "https://shop.test.example/tabo4/report/main.html?code=88";
    QTest::newRow("report: no url")
        << CloudLauncher::ChainReport << "" << "88" << cluster
        << "https://cluster.test.example/entityRoute.jsp?contextType=4";
    // With no cluster root either, the result is just the relative part, not an empty string.
    QTest::newRow("report: nothing stored")
        << CloudLauncher::ChainReport << "" << "" << ""
        << "entityRoute.jsp?contextType=4";
    // A stored value that is not an http or https address is treated like a missing one, here and
    // in the script and ftp rows.
    QTest::newRow("report: file url refused")
        << CloudLauncher::ChainReport << "file:///etc/passwd" << "88" << cluster
        << "https://cluster.test.example/entityRoute.jsp?contextType=4";
    QTest::newRow("report: script url refused")
        << CloudLauncher::ChainReport << "javascript:alert(1)" << "88" << cluster
        << "https://cluster.test.example/entityRoute.jsp?contextType=4";
    // The code is percent-encoded as UTF-8, so its own '&', '=', space and '#' become %26, %3D,
    // %20 and %23 and can't end the value early. The last character takes three bytes, E5 BA 97.
    QTest::newRow("report: code encoded")
        << CloudLauncher::ChainReport << "http://10.0.0.5:8080/tabo4" << QString::fromUtf8("a&b=c #店") << cluster
        << "http://10.0.0.5:8080/tabo4/report/main.html?code=a%26b%3Dc%20%23%E5%BA%97";
    // The chain uses the stored url as the whole page address and joins the code with '&' whether
    // or not a '?' is present. The report instead treats the url as a root and adds its own path
    // and query.
    QTest::newRow("chain: url without query")
        << CloudLauncher::Chain << "https://shop.test.example/tabo4/main.html" << "88" << cluster
        << "https://shop.test.example/tabo4/main.html&code=88";
    QTest::newRow("chain: url with query")
        << CloudLauncher::Chain << "https://shop.test.example/tabo4/main.html?x=1" << "88" << cluster
        << "https://shop.test.example/tabo4/main.html?x=1&code=88";
    // The scheme is recognised in any case, and the url is kept as written rather than normalised.
    QTest::newRow("chain: upper-case scheme")
        << CloudLauncher::Chain << "HTTP://shop.test.example/" << "7" << cluster
        << "HTTP://shop.test.example/&code=7";
    QTest::newRow("chain: no url")
        << CloudLauncher::Chain << "" << "88" << cluster
        << "https://cluster.test.example/entityRoute.jsp?contextType=3&code=88";
    QTest::newRow("chain: ftp url refused")
        << CloudLauncher::Chain << "ftp://shop.test.example/" << "88" << cluster
        << "https://cluster.test.example/entityRoute.jsp?contextType=3&code=88";
    QTest::newRow("chain: nothing stored")
        << CloudLauncher::Chain << "" << "" << ""
        << "entityRoute.jsp?contextType=3&code=";
    // Encoding applies in the fallback too: the stored text stays one value of code and adds no
    // separate admin parameter.
    QTest::newRow("chain: code encoded")
        << CloudLauncher::Chain << "" << "1&admin=1" << cluster
        << "https://cluster.test.example/entityRoute.jsp?contextType=3&code=1%26admin%3D1";
}

void tst_CloudLauncher::page()
{
    QFETCH(CloudLauncher::Kind, kind);
    QFETCH(QString, url);
    QFETCH(QString, code);
    QFETCH(QString, cluster);
    QFETCH(QString, page);
    QCOMPARE(CloudLauncher::page(kind, url, code, cluster), page);
}

void tst_CloudLauncher::storedPage()
{
    store("https://shop.test.example/tabo4", "88", "https://cluster.test.example/");
    QCOMPARE(CloudLauncher::storedPage(CloudLauncher::ChainReport),
             QString("https://shop.test.example/tabo4/report/main.html?code=88"));
    // The same stored values give each kind its own address, so the settings need not be rewritten
    // in between.
    QCOMPARE(CloudLauncher::storedPage(CloudLauncher::Chain),
             QString("https://shop.test.example/tabo4&code=88"));

    // The cluster root is read as stored: no default fills in for it.
    store(QString(), "5", QString());
    QCOMPARE(CloudLauncher::storedPage(CloudLauncher::Chain), QString("entityRoute.jsp?contextType=3&code=5"));
    store(QString(), QString(), "https://cluster.test.example/");
    QCOMPARE(CloudLauncher::storedPage(CloudLauncher::ChainReport),
             QString("https://cluster.test.example/entityRoute.jsp?contextType=4"));
}

// Follows one window from stored settings to the request the server receives, then to its deletion
// after closing.
void tst_CloudLauncher::reportWindow()
{
    HttpStandIn server;
    server.route("GET", "/tabo4/report/main.html", HttpStandIn::html("<html>report</html>"));
    QVERIFY(server.start());
    store(server.baseUrl() + "/tabo4", "88", QString());
    // Set before the window opens. The later check that no calls were recorded shows that the
    // report leaves the display mode alone.
    DisplayModeSimulator::reset(QSize(1280, 1024));

    CloudLauncher launcher(CloudLauncher::ChainReport);
    // The guarded pointer turns null when the window is destroyed, which the last check relies on.
    QPointer<QBrowserView> view = launcher.open();
    QVERIFY(view);
    QCOMPARE(view->objectName(), QString("100_800"));
    QVERIFY(view->findChild<QFrame *>("frame_system_command")->isVisible());
    // The requested address is available before the page has loaded. Its query is removed for the
    // comparison and the code checked apart, so additional parameters don't matter.
    const QUrl requested = view->findChild<QWebView *>("webView")->page()->mainFrame()->requestedUrl();
    QCOMPARE(requested.adjusted(QUrl::RemoveQuery).toString(), server.baseUrl() + "/tabo4/report/main.html");
    QCOMPARE(QUrlQuery(requested).queryItemValue("code"), QString("88"));
    // Loading is asynchronous, so this waits up to ten seconds for the request. It must come
    // before the first recorded request is read below, as the list could still be empty.
    QTRY_VERIFY_WITH_TIMEOUT(server.count("/tabo4/report/main.html") == 1, 10000);
    const QUrlQuery sent(server.requests("/tabo4/report/main.html").first().query);
    QCOMPARE(sent.queryItemValue("code"), QString("88"));
    // The window's command port must reach the page along with the code. A missing parameter reads
    // as 0 and fails.
    QVERIFY(sent.queryItemValue("localPort").toInt() >= 10000);
    QVERIFY(DisplayModeSimulator::calls().isEmpty());

    view->close();
    // Deletion requested with deleteLater normally waits for an event loop; this carries out the
    // pending ones for all objects at once.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QTRY_VERIFY(view.isNull());
}

QTEST_MAIN(tst_CloudLauncher)
#include "tst_cloudlauncher.moc"
