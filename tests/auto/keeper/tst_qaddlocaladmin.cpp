/*
 * Drives the QAddLocalAdmin panel through its child widgets and checks both what it shows and what
 * it sends to a local HTTP server. The server's address goes into the configuration of a temporary
 * install once, before the first panel is built. The captcha and add routes are registered anew
 * before each test and data row, so a test may replace a route without touching the next one. The
 * host widget lives for the whole run, so a test that leaves its panel open deletes it. Panels
 * that close delete themselves later from the event loop, which is why tests hold them in a
 * QPointer and wait for it to become null.
 */
#include "httpstandin.h"
#include "modaldriver.h"
#include "outsidepicture.h"
#include "pagetest.h"
#include "peakmemory.h"
#include "picturebomb.h"
#include "qaddlocaladmin.h"
#include "tempinstall.h"

#include <QBuffer>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>

#include <atomic>

namespace {

const char Captcha[] = "/tabo4/captcha";
const char AddPath[] = "/tabo4/productcenter/manager-add.action";

// Builds a PNG of one colour. PNG is lossless and the fill is even, so any pixel still tells which
// picture is shown after the panel has scaled it.
QByteArray picture(const QColor &color)
{
    QImage image(90, 30, QImage::Format_RGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    // QImage::save() needs a device open for writing; the buffer writes straight into bytes.
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Splits a form body into name and value pairs, keeping the order in which they were sent so that
// a test can compare it.
QList<QPair<QString, QString>> fields(const QByteArray &body)
{
    QList<QPair<QString, QString>> out;
    // The split comes before the decoding. A password "p&w d" sent as p%26w%20d stays one piece
    // and only then becomes "p&w d" again; decoding first would cut it at its own ampersand.
    for (const QByteArray &piece : body.split('&')) {
        // The first equals sign is the separator, so later ones belong to the value.
        const int eq = piece.indexOf('=');
        // fromPercentEncoding() leaves a plus sign as it is, so a blank sent as "+" would not
        // compare equal to a blank.
        out.append({QString::fromUtf8(QByteArray::fromPercentEncoding(piece.left(eq))),
                    QString::fromUtf8(QByteArray::fromPercentEncoding(piece.mid(eq + 1)))});
    }
    return out;
}

} // namespace

class tst_QAddLocalAdmin : public QObject
{
    Q_OBJECT
private slots:
    // QTest calls initTestCase() once, and init() before each test function and each of its data
    // rows. A slot ending in _data supplies the rows for the slot of the same name.
    void initTestCase();
    void init();
    void form();
    void withoutParentCentredOnScreen();
    void saveChecks_data();
    void saveChecks();
    void validSaveSendsFieldsInOrder();
    void refusedSaveShowsReasonNewPictureAndBox();
    void pictureRetriedUntilTheFirstOne();
    void pictureBeyondTheBudgetRefused_data();
    void pictureBeyondTheBudgetRefused();
    void refreshButtonHiddenForThreeSeconds();
    void liveNameCheckReportsOnce();
    void nameLength();

private:
    QAddLocalAdmin *panel(QWidget *parent);
    void fill(QWidget *d, const QString &name, const QString &pwd, const QString &repwd, const QString &shop,
              const QString &kaptcha);

    TempInstall install;
    HttpStandIn http;
    QWidget host;
    // Changed by the tests and counted down by the captcha route handler, hence atomic.
    std::atomic<int> emptyPictures{0};   // captcha requests to answer without a picture
    QByteArray currentPicture;
};

void tst_QAddLocalAdmin::initTestCase()
{
    QVERIFY(install.isValid());
    QVERIFY(http.start());
    // Written after start(), as the port is asked from the running server, and before any panel
    // exists.
    install.writeConfig({{"briskohq/host", "127.0.0.1"}, {"briskohq/port", http.port()}});
    // form() computes the centred position from this size.
    host.resize(1024, 768);
    // A child panel counts as visible only while its parent is, so the isVisible() checks need the
    // host shown.
    host.show();
}

void tst_QAddLocalAdmin::init()
{
    // Tests compare absolute request counts, so each starts from zero.
    http.clearRequests();
    emptyPictures = 0;
    currentPicture = picture(Qt::red);
    const QByteArray pic = currentPicture;
    // The picture is captured by value and the counter through this, so a test can set
    // emptyPictures afterwards and the handler follows it.
    http.route("GET", Captcha, [this, pic](const HttpStandIn::Request &) {
        HttpStandIn::Response r;
        r.contentType = "image/png";
        // An empty answer still says image/png; only the body is missing. With emptyPictures at 3,
        // requests one to three bring nothing and the fourth brings the picture.
        if (emptyPictures > 0)
            --emptyPictures;
        else
            r.body = pic;
        return r;
    });
    // The default is success; a test of a refusal registers its own answer.
    http.json("POST", AddPath, R"({"success":true})");
}

// Returns a shown panel. It goes when it is closed, when the test deletes it, or with its parent.
QAddLocalAdmin *tst_QAddLocalAdmin::panel(QWidget *parent)
{
    auto *d = new QAddLocalAdmin(parent);
    d->show();
    return d;
}

// setText() replaces the whole entry and, where the text changes, emits textChanged, so the live
// check of the name sees these values too.
void tst_QAddLocalAdmin::fill(QWidget *d, const QString &name, const QString &pwd, const QString &repwd,
                              const QString &shop, const QString &kaptcha)
{
    child<QLineEdit>(d, "lineedit_username")->setText(name);
    child<QLineEdit>(d, "lineedit_pwd")->setText(pwd);
    child<QLineEdit>(d, "lineedit_repwd")->setText(repwd);
    child<QLineEdit>(d, "lineedit_shop_pwd")->setText(shop);
    child<QLineEdit>(d, "lineedit_kaptcha")->setText(kaptcha);
}

void tst_QAddLocalAdmin::form()
{
    // Built directly rather than with panel(), since the checks below include the state before
    // show().
    QPointer<QAddLocalAdmin> d = new QAddLocalAdmin(&host);
    QCOMPARE(d->objectName(), QString("QAddLocalAdmin"));
    QCOMPARE(d->size(), QSize(640, 490));
    QVERIFY(!d->isWindow());
    QCOMPARE(d->parentWidget(), &host);
    // That is (192, 139) in the host's coordinates.
    QCOMPARE(d->pos(), QPoint((1024 - 640) / 2, (768 - 490) / 2));
    QCOMPARE(d->windowModality(), Qt::ApplicationModal);
    QVERIFY(d->testAttribute(Qt::WA_TranslucentBackground));
    QVERIFY(d->testAttribute(Qt::WA_DeleteOnClose));
    QVERIFY(!d->isVisible());
    // The message row stays hidden until there is something to say; saveChecks() sees it appear.
    QVERIFY(child<QWidget>(d, "widget_message")->isHidden());
    // The panel's own background is translucent, so the content frame has to fill its own.
    QVERIFY(child<QWidget>(d, "frame_dialog_content")->autoFillBackground());

    QCOMPARE(child<QLabel>(d, "label_dialog_title")->text(), QString::fromUtf8("添加管理员"));
    QCOMPARE(child<QLabel>(d, "label_dialog_message")->text(), QString::fromUtf8("添加一个新的管理员帐户"));
    QCOMPARE(child<QLabel>(d, "label_dialog_message")->font().pointSize(), 14);
    QVERIFY(child<QLabel>(d, "label_2")->wordWrap());
    QVERIFY(child<QPushButton>(d, "bt_dialog_close")->isFlat());
    QVERIFY(child<QPushButton>(d, "bt_dialog_close")->text().isEmpty());
    QCOMPARE(child<QPushButton>(d, "bt_refresh_image")->text(), QString::fromUtf8("刷新"));
    // Equal minimum and maximum sizes fix the button at 32 x 32.
    QCOMPARE(child<QPushButton>(d, "bt_refresh_image")->minimumSize(), QSize(32, 32));
    QCOMPARE(child<QPushButton>(d, "bt_refresh_image")->maximumSize(), QSize(32, 32));
    QCOMPARE(child<QLabel>(d, "label_valid_image")->minimumSize(), QSize(180, 30));
    QCOMPARE(child<QLabel>(d, "label_add_user_image")->minimumWidth(), 128);
    QCOMPARE(child<QPushButton>(d, "bt_dialog_save")->text(), QString("&Save"));
    // QPushButton derives the Alt+S shortcut from the ampersand in its text.
    QCOMPARE(child<QPushButton>(d, "bt_dialog_save")->shortcut(), QKeySequence("Alt+S"));
    QCOMPARE(child<QPushButton>(d, "bt_dialog_cancel")->text(), QString("&Cancel"));

    // Each row holds a label, its text, the entry beside it, the entry's length limit and whether
    // it hides its text. 32767 is QLineEdit's default, so the code has no limit of its own.
    const QList<std::tuple<const char *, const char *, const char *, int, bool>> rows{
        {"label_6", "管理员登录名", "lineedit_username", 20, false},
        {"label_7", "管理员密码", "lineedit_pwd", 32, true},
        {"label_8", "确认管理员密码", "lineedit_repwd", 32, true},
        {"label_5", "店家密码", "lineedit_shop_pwd", 32, true},
        {"label_9", "验证码", "lineedit_kaptcha", 32767, false}};
    for (const auto &[label, text, edit, length, password] : rows) {
        QCOMPARE(child<QLabel>(d, label)->text(), QString::fromUtf8(text));
        QCOMPARE(child<QLineEdit>(d, edit)->maxLength(), length);
        QCOMPARE(child<QLineEdit>(d, edit)->echoMode(), password ? QLineEdit::Password : QLineEdit::Normal);
    }

    d->show();
    child<QPushButton>(d, "bt_dialog_close")->click();
    // The deletion comes from the event loop, so this spins it until the pointer clears.
    QTRY_VERIFY(d.isNull());
    d = panel(&host);
    child<QPushButton>(d, "bt_dialog_cancel")->click();
    QTRY_VERIFY(d.isNull());
    // Neither way of leaving the panel may send an add request.
    QCOMPARE(http.count(AddPath), 0);
}

void tst_QAddLocalAdmin::withoutParentCentredOnScreen()
{
    QPointer<QAddLocalAdmin> d = new QAddLocalAdmin(nullptr);
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // The available area need not begin at 0,0, so its origin is added. For an area of 1920 x 1080
    // at the origin the panel stands at (640, 295).
    QCOMPARE(d->pos(), QPoint(screen.x() + (screen.width() - 640) / 2, screen.y() + (screen.height() - 490) / 2));
    QVERIFY(d->isWindow());
    d->show();
    QTRY_VERIFY(!child<QLabel>(d, "label_valid_image")->pixmap(Qt::ReturnByValue).isNull());
    d->close();
    QTRY_VERIFY(d.isNull());
}

void tst_QAddLocalAdmin::saveChecks_data()
{
    // The rows fix the order of the checks: name empty, name characters, code, password,
    // confirmation, shop password. Several rows break later rules as well, and the message must
    // still be that of the first broken one.
    QTest::addColumn<QStringList>("entries");   // name, password, confirmation, shop password, code
    QTest::addColumn<QString>("message");

    const QString name = "The administrator's login name can not be empty!";
    const QString chars = "Administrator user name can not lose Chinese, can only use numbers, letters, underscores!";
    // Everything but the confirmation is empty here, and the two passwords differ, yet the name is
    // reported.
    QTest::newRow("empty name first") << QStringList{"", "", "x", "", ""} << name;
    QTest::newRow("Chinese character") << QStringList{QString::fromUtf8("管理"), "p", "p", "s", "1"} << chars;
    QTest::newRow("blank") << QStringList{"ad min", "p", "p", "s", "1"} << chars;
    QTest::newRow("hyphen") << QStringList{"ad-min", "p", "p", "s", "1"} << chars;
    QTest::newRow("trailing blank not trimmed") << QStringList{"admin ", "p", "p", "s", "1"} << chars;
    QTest::newRow("code before passwords") << QStringList{"admin", "", "x", "", ""} << "Please enter the verification code!";
    // Password and confirmation are both empty and so match; the empty password has to be caught
    // by itself.
    QTest::newRow("password") << QStringList{"admin_1", "", "", "s", "1"} << "Please enter your login password!";
    QTest::newRow("mismatch before shop password") << QStringList{"admin", "p1", "p2", "", "1"}
                                                   << "The two entered passwords do not match, please check!";
    QTest::newRow("mismatch is exact") << QStringList{"admin", "p1", "p1 ", "s", "1"}
                                       << "The two entered passwords do not match, please check!";
    // A capital letter and a digit are accepted in the name, so the checks get as far as the shop
    // password.
    QTest::newRow("shop password") << QStringList{"Admin9", "p", "p", "", "1"} << "Please enter the store login password!";
}

void tst_QAddLocalAdmin::saveChecks()
{
    QFETCH(QStringList, entries);
    QFETCH(QString, message);

    QPointer<QAddLocalAdmin> d = panel(&host);
    fill(d, entries.at(0), entries.at(1), entries.at(2), entries.at(3), entries.at(4));
    child<QPushButton>(d, "bt_dialog_save")->click();
    // Compared without waiting: the checks run inside the click and need no answer from the
    // server.
    QCOMPARE(child<QLabel>(d, "label_message")->text(), message);
    QCOMPARE(child<QLabel>(d, "label_message")->toolTip(), message);
    QVERIFY(child<QWidget>(d, "widget_message")->isVisible());
    QVERIFY(d);
    QCOMPARE(http.count(AddPath), 0);
    // A refused save leaves the panel open, and the host would otherwise carry it into the next
    // row.
    delete d;
}

void tst_QAddLocalAdmin::validSaveSendsFieldsInOrder()
{
    QPointer<QAddLocalAdmin> d = panel(&host);
    // The ampersand, blank and equals sign would break the form body if the values were not
    // encoded.
    fill(d, "boss_1", "p&w d", "p&w d", "shop=1", "4321");
    ModalDriver driver;
    child<QPushButton>(d, "bt_dialog_save")->click();
    QTRY_VERIFY(d.isNull());
    // A successful save closes the panel without showing any box.
    QVERIFY(driver.seen().isEmpty());
    const auto sent = http.requests(AddPath);
    QCOMPARE(sent.size(), 1);
    // Comparing whole lists checks names, values and order and allows no further field. The form
    // has no entry for realName; it carries the login name.
    QCOMPARE(fields(sent.first().body), (QList<QPair<QString, QString>>{
                                            {"username", "boss_1"}, {"pwd", "p&w d"}, {"rePwd", "p&w d"},
                                            {"shopPwd", "shop=1"}, {"realName", "boss_1"}, {"kaptcha", "4321"}}));
}

void tst_QAddLocalAdmin::refusedSaveShowsReasonNewPictureAndBox()
{
    http.json("POST", AddPath, R"({"success":false,"message":"Wrong verification code"})");
    QPointer<QAddLocalAdmin> d = panel(&host);
    auto *image = child<QLabel>(d, "label_valid_image");
    QTRY_VERIFY(!image->pixmap(Qt::ReturnByValue).isNull());
    // Counted once the first picture is shown, so the refusal must account for exactly one request
    // more.
    const int pictures = http.count(Captcha);

    // The next picture differs, so a new one shows.
    const QByteArray blue = picture(Qt::blue);
    http.route("GET", Captcha, HttpStandIn::answer(200, blue, "image/png"));
    fill(d, "boss", "pw", "pw", "secret", "0000");
    ModalDriver driver;
    QString rowAtBox;
    QRgb pixelAtBox = 0;
    // Runs while the box is open, so what it records must already have been there: the reason and
    // the new picture come before the box is answered.
    driver.answer([&](QWidget *box) {
        rowAtBox = child<QLabel>(d, "label_message")->text();
        // The picture is one even colour, so a single pixel away from the edge is enough.
        pixelAtBox = image->pixmap(Qt::ReturnByValue).toImage().pixel(5, 5);
        box->findChild<QPushButton *>("bt_yes")->click();
    });
    child<QPushButton>(d, "bt_dialog_save")->click();
    QTRY_COMPARE(driver.seen().size(), 1);
    QCOMPARE(driver.seen().first().title, QString("Message"));
    QCOMPARE(driver.seen().first().text, QString("Failed to add a local administrator account!"));
    QCOMPARE(rowAtBox, QString("Wrong verification code"));
    QCOMPARE(QColor(pixelAtBox), QColor(Qt::blue));
    QCOMPARE(http.count(Captcha), pictures + 1);
    QVERIFY(d);
    // A refusal keeps all entries, the used code included, so the user need not type them again.
    QCOMPARE(child<QLineEdit>(d, "lineedit_username")->text(), QString("boss"));
    QCOMPARE(child<QLineEdit>(d, "lineedit_pwd")->text(), QString("pw"));
    QCOMPARE(child<QLineEdit>(d, "lineedit_shop_pwd")->text(), QString("secret"));
    QCOMPARE(child<QLineEdit>(d, "lineedit_kaptcha")->text(), QString("0000"));
    delete d;
}

void tst_QAddLocalAdmin::pictureRetriedUntilTheFirstOne()
{
    // Set before the panel is built, because building it starts the first fetch.
    emptyPictures = 3;
    QPointer<QAddLocalAdmin> d = new QAddLocalAdmin(&host);   // fetches even while hidden
    auto *image = child<QLabel>(d, "label_valid_image");
    QVERIFY(image->pixmap(Qt::ReturnByValue).isNull());
    QTRY_VERIFY_WITH_TIMEOUT(!image->pixmap(Qt::ReturnByValue).isNull(), 10000);
    // Three empty answers and the one that brought the picture.
    QCOMPARE(http.count(Captcha), 4);
    // The 90 x 30 picture is scaled to the size of its label.
    QCOMPARE(image->pixmap(Qt::ReturnByValue).size(), image->size());

    // Once shown, nothing more is fetched by itself; a failed refresh keeps the picture.
    QTest::qWait(1200);
    QCOMPARE(http.count(Captcha), 4);
    emptyPictures = 1;
    d->show();
    child<QPushButton>(d, "bt_refresh_image")->click();
    // The request has been counted by the time click() returns.
    QCOMPARE(http.count(Captcha), 5);
    QVERIFY(!image->pixmap(Qt::ReturnByValue).isNull());
    QTest::qWait(1200);
    // With a picture already shown, a failed refresh is not tried again, unlike a failed first
    // fetch.
    QCOMPARE(http.count(Captcha), 5);
    delete d;
}

void tst_QAddLocalAdmin::pictureBeyondTheBudgetRefused_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("shown");
    // At four bytes a pixel this takes 64 MB decoded, which stays under the growth allowed below.
    QTest::newRow("4096 x 4096, the largest shown") << PictureBomb::blackPng(4096, 4096) << true;
    // Only some 123,000 pixels, so it is each side that is limited, not just the area.
    QTest::newRow("4097 x 30") << PictureBomb::blackPng(4097, 30) << false;
    QTest::newRow("30 x 4097") << PictureBomb::blackPng(30, 4097) << false;
    // Decoded, 1.6 GB.
    QTest::newRow("20000 x 20000 of zeros") << PictureBomb::blackPng(20000, 20000) << false;
}

// The server's picture is measured by what it declares before it is decoded: beyond the
// budget the panel stays without a picture, fetches again as when none came, and says why
// in the log; what it holds meanwhile stays far below what decoding would take.
void tst_QAddLocalAdmin::pictureBeyondTheBudgetRefused()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, shown);
    // The encoded picture is small, so large growth of memory could only come from decoding it.
    QVERIFY(bytes.size() < 4 * 1024 * 1024);
    http.route("GET", Captcha, [bytes](const HttpStandIn::Request &) {
        HttpStandIn::Response r;
        r.contentType = "image/png";
        r.body = bytes;
        return r;
    });
    // A static is initialised once, so the log capture is installed for the first row only; the
    // lines are cleared for each row.
    static const bool capturing = (TestLog::install(), true);
    Q_UNUSED(capturing);
    TestLog::lines.clear();
    // The peak of an earlier row would otherwise count towards this one.
    QVERIFY(PeakMemory::reset());
    const qint64 before = PeakMemory::statusKb("VmRSS");
    QPointer<QAddLocalAdmin> d = panel(&host);
    auto *image = child<QLabel>(d, "label_valid_image");
    if (shown) {
        QTRY_VERIFY_WITH_TIMEOUT(!image->pixmap(Qt::ReturnByValue).isNull(), 10000);
    } else {
        // Fetched again after the refusal, as after a fetch that brought nothing.
        QTRY_VERIFY_WITH_TIMEOUT(http.count(Captcha) >= 3, 20000);
        QVERIFY(image->pixmap(Qt::ReturnByValue).isNull());
    }
    const qint64 grown = PeakMemory::statusKb("VmHWM") - before;
    delete d;
    qInfo("peak grew by %lld kB", grown);
    // The limit is 256 MB, in kB. Decoding the largest row at four bytes a pixel would take more
    // than six times as much.
    QVERIFY2(grown < 256 * 1024, qPrintable(QString::number(grown)));
    const QStringList refusals = TestLog::lines.filter(QRegularExpression(
        QStringLiteral("^verification picture refused: a png picture of \\d+ x \\d+ pixels, the budget is 4096 x 4096$")));
    if (shown)
        QCOMPARE(refusals.size(), 0);
    else
        QVERIFY2(refusals.size() >= 2, qPrintable(TestLog::lines.join(QLatin1Char('\n'))));
}

void tst_QAddLocalAdmin::refreshButtonHiddenForThreeSeconds()
{
    QPointer<QAddLocalAdmin> d = panel(&host);
    auto *refresh = child<QPushButton>(d, "bt_refresh_image");
    // Waits for the first picture so that no fetch of its own adds to the count taken next.
    QTRY_VERIFY(!child<QLabel>(d, "label_valid_image")->pixmap(Qt::ReturnByValue).isNull());
    const int before = http.count(Captcha);
    refresh->click();
    QVERIFY(!refresh->isVisible());
    QCOMPARE(http.count(Captcha), before + 1);
    QTest::qWait(2000);   // the return is due at 3 s, never earlier
    QVERIFY(!refresh->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(refresh->isVisible(), 5000);
    delete d;
}

void tst_QAddLocalAdmin::liveNameCheckReportsOnce()
{
    const QString chars = "Administrator user name can not lose Chinese, can only use numbers, letters, underscores!";
    QPointer<QAddLocalAdmin> d = panel(&host);
    auto *name = child<QLineEdit>(d, "lineedit_username");
    auto *message = child<QLabel>(d, "label_message");
    // Real key presses, one character at a time, so the check runs on each partial name.
    QTest::keyClicks(name, "boss_1");
    QVERIFY(message->text().isEmpty());
    QTest::keyClick(name, Qt::Key_Minus);
    QCOMPARE(message->text(), chars);
    QTest::keyClick(name, Qt::Key_Backspace);   // corrected: the message stays
    QCOMPARE(message->text(), chars);

    // The name is valid again, so the check moves on to the empty code and replaces the message.
    child<QPushButton>(d, "bt_dialog_save")->click();
    QCOMPARE(message->text(), QString("Please enter the verification code!"));
    // The name is now "boss_1 x". The live check has reported once and must not overwrite the
    // message from saving.
    QTest::keyClicks(name, " x");   // invalid again: the live check stays silent
    QCOMPARE(message->text(), QString("Please enter the verification code!"));
    child<QPushButton>(d, "bt_dialog_save")->click();   // saving still checks
    QCOMPARE(message->text(), chars);
    delete d;
}

void tst_QAddLocalAdmin::nameLength()
{
    QPointer<QAddLocalAdmin> d = panel(&host);
    auto *name = child<QLineEdit>(d, "lineedit_username");
    // Typed rather than set, as a user would run into the limit: the last five of 25 characters
    // are dropped.
    QTest::keyClicks(name, QString(25, QLatin1Char('a')));
    QCOMPARE(name->text(), QString(20, QLatin1Char('a')));
    // Emptying the name is an invalid name for the live check.
    name->clear();
    QCOMPARE(child<QLabel>(d, "label_message")->text(),
             QString("Administrator user name can not lose Chinese, can only use numbers, letters, underscores!"));
    delete d;
}

// QTEST_MAIN creates the application object before the test object, which the QWidget member
// needs. The .moc include brings in the meta-object code of a class declared in a source file.
QTEST_MAIN(tst_QAddLocalAdmin)
#include "tst_qaddlocaladmin.moc"
