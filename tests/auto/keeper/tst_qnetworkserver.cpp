/*
 * Checks a network server status page from the outside, through the texts, layout and visibility
 * of its child widgets, which are looked up by object name. Each test function builds a fresh page
 * on the stack, so label and button state does not carry over between tests. What they share is
 * the temporary install, which is checked once before they run. Two tests are driven by tables:
 * the matching _data function fills the rows and the test body runs once for each row.
 */
#include "pagetest.h"
#include "qlabeledimagebutton.h"
#include "qnetworkserver.h"
#include "tempinstall.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

class tst_QNetworkServer : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void form();
    void hostAndPortShownUnchanged_data();
    void hostAndPortShownUnchanged();
    void registerButtonFollowsLogin();
    void oneButtonAfterRepaints();
    void registerOpensWebAddressesOnly_data();
    void registerOpensWebAddressesOnly();
    void languageChangeKeepsTexts();

private:
    // Being a member, the install lives as long as the test object and so outlasts the pages the
    // tests create.
    TempInstall install;
};

void tst_QNetworkServer::initTestCase()
{
    // A failure in initTestCase makes Qt Test skip the test functions, so none of them runs on an
    // install that could not be set up.
    QVERIFY(install.isValid());
}

void tst_QNetworkServer::form()
{
    QNetworkServer page;
    QCOMPARE(page.objectName(), QString("QNetworkServer"));
    QCOMPARE(page.size(), QSize(305, 310));
    const QList<QPair<const char *, const char *>> texts{
        {"status_network_started", ""}, {"label_network_started", "已开启"}, {"label_network", "(本局域网内)"},
        {"label_network_server", "局域网服务端电脑"}, {"label_16", "服务端IP地址："}, {"label_network_address", ""},
        {"label_11", "端口："}, {"label_network_port", ""}, {"label_network_message", ""}};
    for (const auto &[name, text] : texts)
        QCOMPARE(child<QLabel>(&page, name)->text(), QString::fromUtf8(text));
    QCOMPARE(child<QLabel>(&page, "label_network_server")->alignment(), Qt::AlignCenter);
    QCOMPARE(child<QLabel>(&page, "label_network_message")->alignment(), Qt::AlignTop | Qt::AlignHCenter);

    // The button must sit centred between two stretch items. Checking the cast and the count of 3
    // first keeps the itemAt() calls below from dereferencing null, because a failed check returns
    // from the function.
    auto *row = qobject_cast<QHBoxLayout *>(child<QWidget>(&page, "network_buttons_widget")->layout());
    QVERIFY(row);
    QCOMPARE(row->count(), 3);
    QCOMPARE(row->spacing(), 0);
    QCOMPARE(row->contentsMargins(), QMargins());
    auto *button = qobject_cast<QLabeledImageButton *>(row->itemAt(1)->widget());
    QVERIFY(button);
    QCOMPARE(button->objectName(), QString("bt_shop_register"));
    QCOMPARE(button->label(), QString("Register stores"));
    QVERIFY(row->itemAt(0)->spacerItem());
    QVERIFY(row->itemAt(2)->spacerItem());
}

void tst_QNetworkServer::hostAndPortShownUnchanged_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("port");
    QTest::newRow("address") << "192.168.1.21" << "8080";
    QTest::newRow("empty") << "" << "";
    // Markup, outer spaces and a port that is no number must come back character for character,
    // which rules out trimming or parsing in the setters.
    QTest::newRow("odd text") << " <b>x</b> " << "7070:1";
}

void tst_QNetworkServer::hostAndPortShownUnchanged()
{
    QFETCH(QString, host);
    QFETCH(QString, port);
    QNetworkServer page;
    // Filling both labels first gives the "empty" row its meaning: the text has to go from
    // "before" to "", so a setter that ignored empty input would fail.
    page.setHost("before");
    page.setPort("before");
    page.setHost(host);
    page.setPort(port);
    QCOMPARE(child<QLabel>(&page, "label_network_address")->text(), host);
    QCOMPARE(child<QLabel>(&page, "label_network_port")->text(), port);
}

void tst_QNetworkServer::registerButtonFollowsLogin()
{
    QNetworkServer page;
    auto *button = child<QLabeledImageButton>(&page, "bt_shop_register");
    page.shopLogin(true);   // before the page was ever shown
    page.show();
    // isVisible() is also false while a parent is hidden, so this check counts only after show().
    // It proves that a login reported earlier is still honoured.
    QVERIFY(!button->isVisible());
    page.shopLogin(false);
    QVERIFY(button->isVisible());
    page.shopLogin(true);
    QVERIFY(!button->isVisible());
}

void tst_QNetworkServer::oneButtonAfterRepaints()
{
    QNetworkServer page;
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    auto *buttons = child<QWidget>(&page, "network_buttons_widget");
    // The layout pointer is taken before the five repaints, so the later comparison detects a
    // layout that painting replaced, and the counts detect a second button or layout.
    QLayout *layout = buttons->layout();
    for (int i = 0; i < 5; ++i) {
        page.repaint();
        QCoreApplication::processEvents();
    }
    QCOMPARE(page.findChildren<QLabeledImageButton *>("bt_shop_register").size(), 1);
    QCOMPARE(buttons->layout(), layout);
    QCOMPARE(buttons->findChildren<QLayout *>(QString(), Qt::FindDirectChildrenOnly).size(), 1);
}

void tst_QNetworkServer::registerOpensWebAddressesOnly_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("opened");
    QTest::newRow("https") << "https://www.brisko.example/regist-shop/regist-shop!input.action"
                           << "https://www.brisko.example/regist-shop/regist-shop!input.action";
    QTest::newRow("http") << "http://10.0.0.9/register" << "http://10.0.0.9/register";
    QTest::newRow("file refused") << "file://localhost/etc/passwd" << "";
    QTest::newRow("share refused") << "smb://evil.example/share/run" << "";
}

void tst_QNetworkServer::registerOpensWebAddressesOnly()
{
    QFETCH(QString, stored);
    QFETCH(QString, opened);
    setRegisterUrl(stored);
    UrlCatcher catcher;
    QNetworkServer page;
    page.show();
    child<QPushButton>(child<QLabeledImageButton>(&page, "bt_shop_register"), "button")->click();
    // An empty expected address means the click must open nothing. Otherwise the list must hold
    // exactly one URL, so opening the page twice fails too.
    if (opened.isEmpty())
        QVERIFY(catcher.opened.isEmpty());
    else
        QCOMPARE(catcher.opened, QList<QUrl>{QUrl(opened)});
}

void tst_QNetworkServer::languageChangeKeepsTexts()
{
    QNetworkServer page;
    MarkingTranslator translator;
    changeLanguage(&translator);
    // This control shows that the translator is active: "x" becomes "T:x". Without it, the
    // unchanged texts below could simply mean that no translation was installed.
    QCOMPARE(QCoreApplication::translate("QNetworkServer", "x"), QString("T:x"));
    QCOMPARE(child<QLabel>(&page, "label_network_started")->text(), QString::fromUtf8("已开启"));
    QCOMPARE(child<QLabeledImageButton>(&page, "bt_shop_register")->label(), QString("Register stores"));
    QCoreApplication::removeTranslator(&translator);
}

QTEST_MAIN(tst_QNetworkServer)
#include "tst_qnetworkserver.moc"
