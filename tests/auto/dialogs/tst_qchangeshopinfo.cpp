#include "modaldriver.h"
#include "qchangeshopinfo.h"
#include "shopserver.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QtTest>

// The base class creates the server once and resets it before each test and each data row, so
// replies and requests do not carry over from one row to the next.
class tst_QChangeShopInfo : public ShopDialogTest
{
    Q_OBJECT
private slots:
    void form();
    void load_data();
    void load();
    void loadFailureShowsTheReason();
    void save_data();
    void save();
    void emptyNameIsRefused();
    void withoutPasswordThePlainRequestsGo();
    void retranslates();
};

// The first two paths load and the last two save with a shop password; without a password, saving
// goes to other paths, named in withoutPasswordThePlainRequestsGo().
static const char kDetail[] = "productcenter/pdt-shop-update!find.action";
static const char kLanguage[] = "productcenter/pdt-config-set!language.action";
static const char kUpdate[] = "productcenter/pdt-shop-update.action";
static const char kUpdateLanguage[] = "productcenter/pdt-config-set.action";


void tst_QChangeShopInfo::form()
{
    QPointer<QChangeShopInfo> d = new QChangeShopInfo;
    // The final true demands deletion on close, which the wait for a null pointer below relies on.
    verifyPopup(d, "QChangeShopInfo", QSize(640, 490), true);
    QVERIFY(child<QWidget>(d, "widget_shadow_b")->findChild<QWidget *>("widget_dialog_top"));
    QCOMPARE(child<QLabel>(d, "label_dialog_title")->text(), QString("Change shop information"));
    QCOMPARE(child<QLabel>(d, "label_change_shop_name")->text(), QString("*"));

    const QList<std::tuple<const char *, int, const char *>> edits{
        {"lineEdit_name", 50, "<Input shop name>"}, {"lineEdit_linkman", 50, "<Input contact>"},
        {"lineEdit_tel", 50, "<Input tel>"}, {"lineEdit_address", 255, "<Input address>"},
        {"lineEdit_zip_code", 50, "<Input zip code>"}};
    for (const auto &[name, length, placeholder] : edits) {
        auto *edit = child<QLineEdit>(d, name);
        QCOMPARE(edit->maxLength(), length);
        QCOMPARE(edit->placeholderText(), QString(placeholder));
    }
    QCOMPARE(child<QRadioButton>(d, "bt_lang_cn")->text(), QString::fromUtf8("中文"));
    QCOMPARE(child<QRadioButton>(d, "bt_lang_en")->text(), QString("English"));
    QCOMPARE(child<QPushButton>(d, "bt_dialog_save")->text(), QString("&Save"));
    QCOMPARE(child<QPushButton>(d, "bt_dialog_save")->shortcut(), QKeySequence("Alt+S"));
    QCOMPARE(child<QPushButton>(d, "bt_dialog_cancel")->text(), QString("&Cancel"));
    // The default replies all succeed, so there is no message to show after loading.
    QVERIFY(child<QWidget>(d, "widget_message")->isHidden());

    d->show();
    child<QPushButton>(d, "bt_dialog_cancel")->click();
    // Deletion comes from the event loop after the close, so the pointer is polled instead of
    // checked once.
    QTRY_VERIFY(d.isNull());
    QCOMPARE(server->http().count(server->url(kUpdate)), 0);
}

// The arr field joins item id and language with a bar, so id 42 and en_US give "42|en_US". Saving
// untouched shows what loading has kept, including the id, which is not checked on screen.
void tst_QChangeShopInfo::load_data()
{
    QTest::addColumn<QByteArray>("config");
    QTest::addColumn<bool>("english");
    QTest::addColumn<QString>("savedLanguage");   // the arr field sent by an untouched save

    QTest::newRow("en_US") << QByteArray(R"({"success":true,"config":{"configItemId":"42","value":"en_US"}})")
                           << true << "42|en_US";
    QTest::newRow("zh_CN") << QByteArray(R"({"success":true,"config":{"configItemId":"42","value":"zh_CN"}})")
                           << false << "42|zh_CN";
    QTest::newRow("null is Chinese") << QByteArray(R"({"success":true,"config":{"configItemId":"42","value":null}})")
                                     << false << "42|zh_CN";
    // A language without a button leaves Chinese selected, so an untouched save replaces fr_FR
    // with zh_CN.
    QTest::newRow("other value keeps Chinese") << QByteArray(R"({"success":true,"config":{"configItemId":"42","value":"fr_FR"}})")
                                               << false << "42|zh_CN";
    QTest::newRow("empty item id still sent") << QByteArray(R"({"success":true,"config":{"configItemId":"","value":"en_US"}})")
                                              << true << "|en_US";
    // A refused language request leaves no item id, so the part before the bar is empty; the
    // dialog can still be saved.
    QTest::newRow("language unreadable") << QByteArray(R"({"success":false,"message":"no config"})")
                                         << false << "|zh_CN";
}

void tst_QChangeShopInfo::load()
{
    QFETCH(QByteArray, config);
    QFETCH(bool, english);
    QFETCH(QString, savedLanguage);

    // Must come before the dialog is constructed, since the constructor asks for the language.
    server->reply(kLanguage, config);
    server->reply(kUpdate, R"({"success":true})");
    server->reply(kUpdateLanguage, R"({"success":true})");
    QPointer<QChangeShopInfo> d = new QChangeShopInfo;
    QCOMPARE(child<QLineEdit>(d, "lineEdit_name")->text(), QString("Tea House"));
    QCOMPARE(child<QLineEdit>(d, "lineEdit_zip_code")->text(), QString("200000"));
    QCOMPARE(child<QLineEdit>(d, "lineEdit_address")->text(), QString("1 Bund Road"));
    QCOMPARE(child<QLineEdit>(d, "lineEdit_linkman")->text(), QString("Li"));
    // The server sent null for the phone, which must show as an empty field.
    QCOMPARE(child<QLineEdit>(d, "lineEdit_tel")->text(), QString());
    QCOMPARE(child<QRadioButton>(d, "bt_lang_en")->isChecked(), english);
    QCOMPARE(child<QRadioButton>(d, "bt_lang_cn")->isChecked(), !english);

    d->setPassword("secret");
    d->show();
    child<QPushButton>(d, "bt_dialog_save")->click();
    QTRY_VERIFY(d.isNull());
    // The closed dialog has sent its requests by now, so they can be read from the server without
    // further waiting.
    const auto sent = server->forms(kUpdateLanguage);
    QCOMPARE(sent.size(), 1);
    QCOMPARE(sent.first().value("arr"), savedLanguage);
}

void tst_QChangeShopInfo::loadFailureShowsTheReason()
{
    server->reply(kDetail, R"({"success":false,"message":"Shop not found"})");
    QChangeShopInfo *d = new QChangeShopInfo;
    QVERIFY(child<QLineEdit>(d, "lineEdit_name")->text().isEmpty());
    QVERIFY(!child<QWidget>(d, "widget_message")->isHidden());
    QCOMPARE(child<QLabel>(d, "label_message")->text(), QString("Shop not found"));
    // Plain text shows markup in a server message as it was written instead of rendering it.
    QCOMPARE(child<QLabel>(d, "label_message")->textFormat(), Qt::PlainText);
    // Never shown or closed, the dialog does not delete itself, so the test does.
    delete d;
}

void tst_QChangeShopInfo::save_data()
{
    QTest::addColumn<QByteArray>("detailReply");
    QTest::addColumn<QByteArray>("languageReply");
    QTest::addColumn<int>("nameSignals");
    QTest::addColumn<QStringList>("languageSignals");
    QTest::addColumn<int>("languageRequests");
    // An empty box means that none may appear; row is then not compared.
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("row");   // message row text while the box shows

    QTest::newRow("both accepted")
        << QByteArray(R"({"success":true})") << QByteArray(R"({"success":true})")
        << 1 << QStringList{"en_US"} << 1 << "" << "";
    // The language reply would succeed, yet 0 language requests are expected: a refusal of the
    // details ends the save there.
    QTest::newRow("detail refused")
        << QByteArray(R"({"success":false,"message":"Bad shop password"})") << QByteArray(R"({"success":true})")
        << 0 << QStringList{} << 0 << "Update shop detail failure." << "Bad shop password";
    // The name was already saved when the language fails, so its signal is still sent once.
    QTest::newRow("language refused")
        << QByteArray(R"({"success":true})") << QByteArray(R"({"success":false,"message":"Locked"})")
        << 1 << QStringList{} << 1 << "Update language failure." << "Locked";
}

void tst_QChangeShopInfo::save()
{
    QFETCH(QByteArray, detailReply);
    QFETCH(QByteArray, languageReply);
    QFETCH(int, nameSignals);
    QFETCH(QStringList, languageSignals);
    QFETCH(int, languageRequests);
    QFETCH(QString, box);
    QFETCH(QString, row);

    server->reply(kUpdate, detailReply);
    server->reply(kUpdateLanguage, languageReply);
    QPointer<QChangeShopInfo> d = new QChangeShopInfo;
    // The password contains both form separators, so it only arrives whole if the dialog encodes
    // it.
    d->setPassword("p&w=1");
    QSignalSpy names(d.data(), &QChangeShopInfo::shopNameChanged);
    QStringList languages;
    // Collects the values and not just a count, so the row can demand "en_US" itself.
    connect(d.data(), &QChangeShopInfo::languageChanged, this, [&](QString l) { languages << l; });
    child<QLineEdit>(d, "lineEdit_address")->setText("  2 Nanjing Road ");
    d->show();

    ModalDriver driver;
    QString rowAtBox;
    // Starts as true so that the check for a disabled button fails if the box was never answered.
    bool saveEnabledAtBox = true;
    // Row and button are read while the box is open, because the dialog closes after it, even when
    // the save was refused.
    driver.answer([&](QWidget *b) {
        rowAtBox = child<QLabel>(d, "label_message")->text();
        saveEnabledAtBox = child<QPushButton>(d, "bt_dialog_save")->isEnabled();
        b->findChild<QPushButton *>("bt_yes")->click();
    });
    child<QPushButton>(d, "bt_dialog_save")->click();
    // All three rows end with a closed dialog, so this wait holds for success and failure alike.
    QTRY_VERIFY(d.isNull());

    QCOMPARE(names.count(), nameSignals);
    QCOMPARE(languages, languageSignals);
    QCOMPARE(server->forms(kUpdateLanguage).size(), languageRequests);
    if (box.isEmpty()) {
        QVERIFY(driver.seen().isEmpty());
    } else {
        QCOMPARE(driver.seen().size(), 1);
        QCOMPARE(driver.seen().first().title, QString("Error"));
        QCOMPARE(driver.seen().first().text, box);
        QCOMPARE(rowAtBox, row);
        QVERIFY(!saveEnabledAtBox);
    }

    // All five keys go, in key order, as typed, with the shop password.
    const auto sent = server->http().requests(server->url(kUpdate));
    QCOMPARE(sent.size(), 1);
    // fields() keeps the order sent, which form() would lose. The phone loaded as null goes out as
    // an empty value and is not left out.
    const auto fields = ShopServer::fields(sent.first().body);
    QCOMPARE(fields, (QList<QPair<QString, QString>>{
                         {"shopDetail.address", "  2 Nanjing Road "}, {"shopDetail.linkman", "Li"},
                         {"shopDetail.name", "Tea House"}, {"shopDetail.phone1", ""},
                         {"shopDetail.zipCode", "200000"}, {"shopPwd", "p&w=1"}}));
    // The language request must carry the password too. The condition guards first(), which must
    // not be called on an empty list when the details were refused.
    if (languageRequests)
        QCOMPARE(server->forms(kUpdateLanguage).first().value("shopPwd"), QString("p&w=1"));
}

void tst_QChangeShopInfo::emptyNameIsRefused()
{
    QPointer<QChangeShopInfo> d = new QChangeShopInfo;
    auto *name = child<QLineEdit>(d, "lineEdit_name");
    name->clear();
    // Changing the text from code does not emit editingFinished, so the signal is raised by hand,
    // as if the user had left the field.
    QMetaObject::invokeMethod(name, "editingFinished");
    QCOMPARE(child<QLabel>(d, "label_message")->text(), QString("Please input shop name."));
    // Emptied so that the same message after the click must come from the save itself and not from
    // the earlier check.
    child<QLabel>(d, "label_message")->clear();
    child<QPushButton>(d, "bt_dialog_save")->click();
    QCOMPARE(child<QLabel>(d, "label_message")->text(), QString("Please input shop name."));
    QVERIFY(!child<QWidget>(d, "widget_message")->isHidden());
    // The refusal happens before any request, and the button stays usable for the second attempt
    // below.
    QVERIFY(child<QPushButton>(d, "bt_dialog_save")->isEnabled());
    QCOMPARE(server->http().count(server->url(kUpdate)), 0);

    // A name of blanks only is a name.
    server->reply(kUpdate, R"({"success":true})");
    server->reply(kUpdateLanguage, R"({"success":true})");
    d->setPassword("secret");
    name->setText("   ");
    child<QPushButton>(d, "bt_dialog_save")->click();
    QTRY_VERIFY(d.isNull());
    // The three blanks must arrive unchanged: only an empty name is refused, and nothing is
    // trimmed before sending.
    QCOMPARE(server->forms(kUpdate).first().value("shopDetail.name"), QString("   "));
}

void tst_QChangeShopInfo::withoutPasswordThePlainRequestsGo()
{
    // setPassword() is not called in this test, so the save goes to these two paths, and the
    // password-protected one must stay at 0 requests.
    server->reply("setting/shop-info!update.action", R"({"success":true})");
    server->reply("setting/config-set!save.action", R"({"success":true})");
    QPointer<QChangeShopInfo> d = new QChangeShopInfo;
    child<QPushButton>(d, "bt_dialog_save")->click();
    QTRY_VERIFY(d.isNull());
    QCOMPARE(server->forms("setting/shop-info!update.action").size(), 1);
    QVERIFY(!server->forms("setting/shop-info!update.action").first().contains("shopPwd"));
    const auto language = server->forms("setting/config-set!save.action");
    QCOMPARE(language.size(), 1);
    // Comparing the whole map proves that arr is the only field, so no shopPwd is sent, not even
    // an empty one.
    QCOMPARE(language.first(), (QMap<QString, QString>{{"arr", "42|en_US"}}));
    QCOMPARE(server->http().count(server->url(kUpdate)), 0);
}

void tst_QChangeShopInfo::retranslates()
{
    QChangeShopInfo *d = new QChangeShopInfo;
    auto *title = child<QLabel>(d, "label_dialog_title");
    title->setText("changed");
    child<QLineEdit>(d, "lineEdit_name")->setText("Kept");
    QEvent change(QEvent::LanguageChange);
    // sendEvent() delivers at once, so the event may live on the stack and the labels can be
    // checked on the next line.
    QApplication::sendEvent(d, &change);
    QCOMPARE(title->text(), QString("Change shop information"));
    // Retranslating renews the labels only; it must not reload the details over what the user has
    // typed.
    QCOMPARE(child<QLineEdit>(d, "lineEdit_name")->text(), QString("Kept"));
    delete d;
}

// Creates the application object before the tests run, without which no widget could be
// constructed.
QTEST_MAIN(tst_QChangeShopInfo)
#include "tst_qchangeshopinfo.moc"
