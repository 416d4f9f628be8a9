// The console's embedded application list, style sheet and pictures.
#include <QApplication>
#include <QFile>
#include <QImage>
#include <QSettings>
#include <QTextCodec>
#include <QWidget>
#include <QtTest>

// Qt Test runs a slot once for each row that its _data partner adds. The slots share no member
// state, so they can run alone and in whatever order.
class tst_ConsoleResources : public QObject
{
    Q_OBJECT
private slots:
    void pictures_data();
    void pictures();
    void filesStoredAsWritten_data();
    void filesStoredAsWritten();
    void applicationList_data();
    void applicationList();
    void absentKeysReadAsDefaults();
    void shellKeysAgree_data();
    void shellKeysAgree();
    void linksAreWebAddresses();
    void styleSheetParses();
    void styleSheetNamesFontsAndPictures();
};

// A path that can't be opened gives an empty array instead of a failure here, so the caller's own
// checks have to notice a missing resource.
static QByteArray resource(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Each call opens a new QSettings object that the caller owns, so a group opened on one doesn't
// affect another. The codec has to be set before the first value is read: without it QSettings
// takes the bytes as Latin-1 and the Chinese titles come out garbled.
static std::unique_ptr<QSettings> list(const QString &path = ":/others/brisko.ini")
{
    auto settings = std::make_unique<QSettings>(path, QSettings::IniFormat);
    settings->setIniCodec(QTextCodec::codecForName("UTF-8"));
    return settings;
}

void tst_ConsoleResources::pictures_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QSize>("size");
    // Pictures that share one size are grouped, so a row holds a list of names and the size each
    // of them must have.
    const QList<QPair<QStringList, QSize>> table = {
        {{"brisko.png"}, {513, 513}},
        {{"img_start.png", "bg_pop.png"}, {390, 270}},
        {{"bg_000.000.png"}, {880, 660}},
        {{"top_line.png"}, {2, 17}},
        {{"icon_mini.png", "icon_close_w.png", "ico_pop.png", "icon_close_g.png", "icon_right_sp_1.png",
          "icon_right_sp_2.png", "icon_right_sp_3.png", "icon_right_sp_4.png"}, {16, 16}},
        {{"refresh.png"}, {22, 22}},
        {{"bg_logo.png"}, {218, 42}},
        {{"bt_100.000.png", "bt_200.000.png", "bt_300.000.png", "bt_400.000.png", "bt_700.000.png"}, {56, 56}},
        {{"btnnav_current.png"}, {80, 90}},
        {{"bg_000.002.png"}, {564, 554}},
        {{"bg_000.003.png"}, {310, 558}},
        {{"line.png"}, {1, 2}},
        {{"icon_left_1.png", "icon_left_2.png", "icon_left_3.png", "icon_left_4.png", "icon_left_5.png",
          "icon_left_3_1.png", "icon_left_3_2.png", "icon_left_3_3.png", "icon_left_3_4.png", "icon_left_3_5.png"}, {55, 55}},
        {{"btn_left.png", "bg_btn.png"}, {101, 30}},
        {{"btn_down.png"}, {100, 30}},
        {{"bg_right_s.png"}, {290, 301}},
        {{"icon_right_server_1.png", "icon_right_server_2.png", "icon_right_server_3.png", "icon_right_server_4.png",
          "icon_right_server_5.png"}, {110, 100}},
        {{"ico_signup.png", "ico_backup.png", "ico_restore.png", "ico_admin.png"}, {48, 48}},
        {{"bt_right_1.png", "bt_right_2.png", "bt_right_3.png"}, {111, 30}},
        {{"bg_000.002b.png"}, {872, 554}},
        {{"btn_large.png", "btn_bold_large.png"}, {160, 44}},
        {{"ico_big_cloud_error.png", "ico_big_cloud_ok.png"}, {110, 110}},
        {{"btn_b_2.png"}, {10, 29}},
        {{"bg_pop_large.png"}, {640, 490}},
        {{"bg_pop_small.png"}, {440, 340}},
        {{"bg_big_white.png"}, {424, 365}},
        {{"bg_white.png"}, {10, 10}},
        {{"pic_02.png", "pic_03.png"}, {600, 214}},
        {{"ico_big_admin.png"}, {128, 128}},
        {{"icon_del.png", "icon_cancel.png", "icon_key.png", "icon_home.png"}, {18, 18}},
        {{"bg_pop_busy.png"}, {390, 200}},
        {{"confirm_ok.png"}, {16, 16}},
    };
    // Each name becomes a test row of its own, tagged with the file name, so one wrong picture is
    // reported by name and doesn't hide the others in its group.
    for (const auto &row : table) {
        for (const QString &name : row.first)
            QTest::newRow(qPrintable(name)) << name << row.second;
    }
}

void tst_ConsoleResources::pictures()
{
    QFETCH(QString, name);
    QFETCH(QSize, size);
    const QImage image(":/images/" + name);
    // A picture that is missing or can't be decoded gives a null image. Checking this first
    // separates that case from a picture of the wrong size.
    QVERIFY2(!image.isNull(), qPrintable(name));
    QCOMPARE(image.size(), size);
}

void tst_ConsoleResources::filesStoredAsWritten_data()
{
    QTest::addColumn<QString>("path");
    QTest::newRow("list") << ":/others/brisko.ini";
    QTest::newRow("sheet") << ":/qss/default.qss";
}

void tst_ConsoleResources::filesStoredAsWritten()
{
    QFETCH(QString, path);
    const QByteArray bytes = resource(path);
    // Both files must start with the three-byte UTF-8 byte order mark. styleSheetParses() relies
    // on this when it cuts off three bytes.
    QVERIFY(bytes.startsWith("\xef\xbb\xbf"));
    QVERIFY(bytes.contains("\r\n"));
    // Equal counts mean that no line feed stands without a carriage return: three CRLF endings
    // give 3 and 3, but one bare line feed among them gives 3 and 2. The check above rules out a
    // pass with 0 and 0.
    QCOMPARE(bytes.count("\n"), bytes.count("\r\n"));
    // The resource compiler may compress what it embeds. This requires the stored data to be the
    // plain bytes.
    QVERIFY(!QResource(path).isCompressed());
}

void tst_ConsoleResources::applicationList_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    // The part before the slash is the INI section and the rest is the key. A key without a slash,
    // such as this one, belongs to no named section, and its dot is simply part of the name.
    QTest::newRow("host") << "server.host" << "127.0.0.1";
    QTest::newRow("port") << "server.port" << "7070";
    QTest::newRow("LAN page") << "application.100/page.index" << "0";
    QTest::newRow("mobile page") << "application.300/page.index" << "2";
    // The %1 and %2 place markers have to come through the INI reader unchanged.
    QTest::newRow("cashier") << "100_100/url_format" << "http://%1:%2/kvsoft/cash/main.html";
    QTest::newRow("cashier title") << "100_100/title" << QString::fromUtf8("收银(触摸屏版)");
    QTest::newRow("cashier cursor") << "100_100/hide_cursor" << "true";
    QTest::newRow("front") << "100_200/url_format" << "http://%1:%2/kvsoft/frontpos/main.html";
    QTest::newRow("back office") << "100_300/exec_name" << "tabo";
    QTest::newRow("reports buttons") << "100_400/show.buttons" << "true";
    QTest::newRow("touch size") << "100_500/screen.width" << "1024";
    QTest::newRow("cloud title") << "application.cloud/title" << QString::fromUtf8("Brisko网盘");
    QTest::newRow("cloud program") << "application.cloud/exec_name" << "cloud";
}

void tst_ConsoleResources::applicationList()
{
    QFETCH(QString, key);
    QFETCH(QString, value);
    // Values are compared as text, so a boolean must read as "true". QSettings splits a value at
    // unquoted commas into a list, and a list of several items converts to an empty string, so
    // missing quotes would show up here too.
    QCOMPARE(list()->value(key).toString(), value);
}

// The caller's default must win for a group without its own hide_cursor entry, and a key or group
// that isn't there must read as empty text rather than as an error.
void tst_ConsoleResources::absentKeysReadAsDefaults()
{
    const auto settings = list();
    for (const char *group : {"100_200", "100_300", "100_400"})
        QCOMPARE(settings->value(QString(group) + "/hide_cursor", false).toBool(), false);
    QVERIFY(settings->value("300_100/url_format").toString().isEmpty());
    QVERIFY(settings->value("absent/url").toString().isEmpty());
}

void tst_ConsoleResources::shellKeysAgree_data()
{
    QTest::addColumn<QString>("group");
    for (const char *group : {"100_100", "100_200", "100_300", "100_400", "100_500"})
        QTest::newRow(group) << group;
}

void tst_ConsoleResources::shellKeysAgree()
{
    QFETCH(QString, group);
    const auto console = list();
    const auto shell = list(":/others/qshell.ini");
    // With the group open, a plain key such as "title" is looked up as "100_100/title" in both
    // lists.
    console->beginGroup(group);
    shell->beginGroup(group);
    // A key absent from both lists compares equal as two empty strings, so this loop finds
    // differences, not gaps. An application key changed in one INI file has to be changed in the
    // other.
    for (const char *key : {"url_format", "screen.width", "screen.height", "fullscreen", "hide_cursor", "has_status",
                            "show.buttons", "title", "icon", "exec_name"})
        QCOMPARE(console->value(key).toString(), shell->value(key).toString());
    // The video entry is required of the console's list and isn't compared with the shell's.
    QVERIFY(!console->value("video").toString().isEmpty());
}

void tst_ConsoleResources::linksAreWebAddresses()
{
    const auto settings = list();
    for (const char *group : {"300_100", "300_200", "300_300", "300_400", "300_500", "application.400",
                              "application.500", "application.600"}) {
        const QUrl url(settings->value(QString(group) + "/url").toString());
        // The group name serves as the failure message, so a bad link is reported by its section.
        // The checks after the loop pin parts of single addresses, so that two links can't be
        // swapped unnoticed.
        QVERIFY2(url.isValid() && url.scheme() == "https" && url.host().endsWith(".example"), group);
    }
    QVERIFY(settings->value("300_100/url").toString().contains("/cn/app/"));
    QVERIFY(settings->value("300_100/url").toString().endsWith("mt=8"));
    QVERIFY(settings->value("300_300/url").toString().contains("/android/"));
    QVERIFY(settings->value("300_500/url").toString().endsWith(".apk"));
    QVERIFY(settings->value("application.400/url").toString().endsWith("video.html"));
}

// A Qt message handler is a plain function and can't capture a local list, so the list is reached
// through this pointer. While it is null, messages are dropped.
static QStringList *capturedWarnings = nullptr;
static void captureWarnings(QtMsgType type, const QMessageLogContext &, const QString &text)
{
    // Only the style sheet's own complaints; the offscreen platform adds notes of its own.
    if (type != QtDebugMsg && capturedWarnings && text.contains("stylesheet", Qt::CaseInsensitive))
        capturedWarnings->append(text);
}

void tst_ConsoleResources::styleSheetParses()
{
    QStringList warnings;
    capturedWarnings = &warnings;
    const auto previous = qInstallMessageHandler(captureWarnings);
    // The handler must be in place before the sheet is set, or complaints made while parsing would
    // be missed. The named widget is then shown and events are processed so that the rules are
    // also applied to something.
    qApp->setStyleSheet(QString::fromUtf8(resource(":/qss/default.qss").mid(3)));
    QWidget widget;
    widget.setObjectName("centralWidget");
    widget.show();
    QCoreApplication::processEvents();
    // The old handler comes back before the pointer to the local list is cleared. The check stands
    // last because a failing QVERIFY2 returns at once and would leave the handler and the sheet in
    // place for later tests.
    qInstallMessageHandler(previous);
    capturedWarnings = nullptr;
    qApp->setStyleSheet(QString());
    QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join('\n')));
}

void tst_ConsoleResources::styleSheetNamesFontsAndPictures()
{
    const QString sheet = QString::fromUtf8(resource(":/qss/default.qss"));
    // The search is for the exact text, so the order of the fonts, the quotes and the lack of
    // spaces after the commas all matter.
    QVERIFY(sheet.contains(QString::fromUtf8("\"微软雅黑\",\"新宋体\",\"Arial\",\"宋体\"")));
    // Every picture the sheet names is embedded.
    const QRegularExpression url("url\\((:/[^)]+)\\)");
    auto it = url.globalMatch(sheet);
    int pictures = 0;
    while (it.hasNext()) {
        // The captured part is the resource path without the brackets: url(:/images/line.png)
        // gives :/images/line.png.
        const QString path = it.next().captured(1);
        QVERIFY2(!QImage(path).isNull(), qPrintable(path));
        ++pictures;
    }
    // The lower bound keeps the test from passing when the pattern matches nothing. Repeated uses
    // of one picture count each time.
    QVERIFY(pictures > 50);
}

QTEST_MAIN(tst_ConsoleResources)
#include "tst_consoleresources.moc"
