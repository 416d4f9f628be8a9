/*
 * Checks the application list, the style sheet and the pictures that are built into the program as
 * resources. Layout and section order are checked on the list's raw content, while single values
 * go through QSettings. listValue() opens the list anew for each lookup, so the tests share no
 * settings object and can run in any order. A missing file or key yields an empty result, which
 * shows up as a failed comparison.
 */
#include "qremoteservice.h"

#include <QFile>
#include <QIcon>
#include <QPixmap>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

// The embedded application list and the shell's style sheet and pictures.
class tst_QShellIni : public QObject
{
    Q_OBJECT
private slots:
    void startsWithBomAndBlankLines();
    void sectionsInFileOrder();
    void values_data();
    void values();
    void everySectionButCloudHasVideo();
    void missingKeysGiveDefaults();
    void chainUrlUnderClusterRoot();
    void iconsOneToSixEmbedded_data();
    void iconsOneToSixEmbedded();
    void styleSheetRules_data();
    void styleSheetRules();
};

// A file that cannot be opened gives empty bytes, so a missing resource fails the caller's check
// instead of stopping the run.
static QByteArray resourceBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A missing key returns an invalid QVariant, which converts to an empty string, 0 or false. The
// tests for absent values build on that.
static QVariant listValue(const QString &key)
{
    QSettings list(":/others/qshell.ini", QSettings::IniFormat);
    // Must come before the first read: the titles are Chinese text in UTF-8, and without the codec
    // they would come out garbled.
    list.setIniCodec("UTF-8");
    return list.value(key);
}

void tst_QShellIni::startsWithBomAndBlankLines()
{
    const QByteArray bytes = resourceBytes(":/others/qshell.ini");
    // Compared as raw bytes because QString::fromUtf8() drops a leading byte order mark. After the
    // mark come two empty lines and then the first header, with plain line feeds.
    QVERIFY(bytes.startsWith("\xef\xbb\xbf\n\n[100_100]\n"));
}

void tst_QShellIni::sectionsInFileOrder()
{
    const QString text = QString::fromUtf8(resourceBytes(":/others/qshell.ini"));
    QStringList sections;
    // The multiline option lets ^ and $ match at each line, so a header has to fill its line, and
    // the capture is the name without brackets. The text is searched directly because QSettings
    // does not promise to list groups in file order.
    const QRegularExpression header(QStringLiteral("^\\[(.+)\\]$"), QRegularExpression::MultilineOption);
    for (auto it = header.globalMatch(text); it.hasNext();)
        sections << it.next().captured(1);
    QCOMPARE(sections, (QStringList{"100_100", "100_200", "100_300", "100_400", "100_500",
                                    "100_600", "100_700", "100_800", "application.cloud"}));
}

void tst_QShellIni::values_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("urlFormat");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<bool>("fullscreen");
    QTest::addColumn<bool>("hasStatus");
    QTest::addColumn<bool>("showButtons");
    QTest::addColumn<bool>("hideCursor");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("icon");
    QTest::addColumn<QString>("execName");

    // In the format, %1 takes the host and %2 the port. The width and height are the screen size
    // the shell switches to for this key.
    QTest::newRow("100_100") << "100_100" << "http://%1:%2/kvsoft/cash/main.html" << 1024 << 768
                             << true << false << false << true << QString::fromUtf8("收银(触摸屏版)")
                             << ":/images/icon_left_1.png" << "cash";
    QTest::newRow("100_200") << "100_200" << "http://%1:%2/kvsoft/frontpos/main.html" << 0 << 0
                             << true << false << false << false << QString::fromUtf8("前台收银")
                             << ":/images/icon_left_2.png" << "frontpos";
    // A size of 0 by 0 means that the section asks for no screen size, and the shell then leaves
    // the display alone.
    QTest::newRow("100_300") << "100_300" << "http://%1:%2/tabo4/main.html" << 0 << 0 << true
                             << true << false << false << QString::fromUtf8("后台管理")
                             << ":/images/icon_left_3.png" << "tabo";
    QTest::newRow("100_400") << "100_400" << "http://%1:%2/tabo4/report/main.html" << 0 << 0
                             << true << true << true << false << QString::fromUtf8("营业报表")
                             << ":/images/icon_left_4.png" << "report";
    QTest::newRow("100_500") << "100_500" << "http://%1:%2/kvsoft/touch/main.html" << 1024 << 768
                             << true << false << false << true << QString::fromUtf8("触摸点菜")
                             << ":/images/icon_left_5.png" << "touch";
    // Shares the exec_name "touch" with 100_500, so that value cannot serve to identify a section;
    // only the key can.
    QTest::newRow("100_600") << "100_600" << "http://%1:%2/kvsoft/pc/FerrowPC.swf" << 1024 << 768
                             << true << false << false << true << QString::fromUtf8("遥控屏点菜")
                             << ":/images/icon_left_6.png" << "touch";
    QTest::newRow("100_700") << "100_700" << "http://%1:%2/kvsoft/kiosk/main.html" << 1024 << 768
                             << true << false << false << true << QString::fromUtf8("收银(自助版)")
                             << ":/images/icon_left_7.png" << "kiosk";
    // Has no address format. Its complete address stands under "url" instead, which
    // chainUrlUnderClusterRoot() checks.
    QTest::newRow("100_800") << "100_800" << QString() << 0 << 0 << true << true << false << false
                             << QString::fromUtf8("连锁管理") << ":/images/icon_left_8.png" << "tabo";
    QTest::newRow("application.cloud") << "application.cloud" << QString() << 0 << 0 << false
                                       << false << false << false << QString::fromUtf8("Brisko网盘")
                                       << QString() << "cloud";
}

void tst_QShellIni::values()
{
    QFETCH(QString, key);
    QFETCH(QString, urlFormat);
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(bool, fullscreen);
    QFETCH(bool, hasStatus);
    QFETCH(bool, showButtons);
    QFETCH(bool, hideCursor);
    QFETCH(QString, title);
    QFETCH(QString, icon);
    QFETCH(QString, execName);

    // An absent key and an empty value look the same here and below: both give the empty string, 0
    // or false that the rows expect.
    QCOMPARE(listValue(key + "/url_format").toString(), urlFormat);
    QCOMPARE(listValue(key + "/screen.width").toInt(), width);
    QCOMPARE(listValue(key + "/screen.height").toInt(), height);
    QCOMPARE(listValue(key + "/fullscreen").toBool(), fullscreen);
    QCOMPARE(listValue(key + "/has_status").toBool(), hasStatus);
    QCOMPARE(listValue(key + "/show.buttons").toBool(), showButtons);
    QCOMPARE(listValue(key + "/hide_cursor").toBool(), hideCursor);
    QCOMPARE(listValue(key + "/title").toString(), title);
    QCOMPARE(listValue(key + "/icon").toString(), icon);
    QCOMPARE(listValue(key + "/exec_name").toString(), execName);
}

void tst_QShellIni::everySectionButCloudHasVideo()
{
    QSettings list(":/others/qshell.ini", QSettings::IniFormat);
    list.setIniCodec("UTF-8");
    const QStringList groups = list.childGroups();
    // The eight numbered sections and application.cloud. A new section changes this count as well
    // as the list in sectionsInFileOrder().
    QCOMPARE(groups.size(), 9);
    for (const QString &group : groups) {
        const QString video = list.value(group + "/video").toString();
        if (group == "application.cloud")
            QVERIFY(video.isEmpty());
        else
            QVERIFY2(QUrl(video).scheme() == "https", qPrintable(group));
    }
}

void tst_QShellIni::missingKeysGiveDefaults()
{
    // This section has a url_format but no url, so a reader gets an empty string and can tell that
    // the address must be built from host and port.
    QCOMPARE(listValue("100_100/url").toString(), QString());
    QCOMPARE(listValue("no_such_key/fullscreen").toBool(), false);
    QCOMPARE(listValue("no_such_key/screen.width").toInt(), 0);
    QCOMPARE(listValue("no_such_key/title").toString(), QString());
}

void tst_QShellIni::chainUrlUnderClusterRoot()
{
    const QUrl url(listValue("100_800/url").toString());
    QVERIFY(url.isValid());
    QCOMPARE(url.scheme(), QString("https"));
    QVERIFY(!url.host().isEmpty());
    QVERIFY2(url.toString().endsWith("/entityRoute.jsp?contextType=3"), qPrintable(url.toString()));
    // One build setting: the root that server access uses on a fresh per-user store.
    QTemporaryDir home;
    QVERIFY(home.isValid());
    // Must come before the QRemoteService below is created, since a new path does not reach
    // settings objects that already exist. With the empty folder, a cluster address saved by the
    // user running the test cannot replace the default. The path stays changed for the rest of the
    // process.
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, home.path());
    // The two parts are joined without a separator, so getClusterUrl() has to end with a slash for
    // the addresses to be equal.
    QCOMPARE(QRemoteService().getClusterUrl() + "entityRoute.jsp?contextType=3", url.toString());
}

void tst_QShellIni::iconsOneToSixEmbedded_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("embedded");
    // Goes up to 8 because the list names eight pictures, although only the first six are
    // embedded: i = 6 gives true, i = 7 gives false. Embedding another one means moving this
    // limit, and its windows then gain an icon in tst_QBriskoShell.
    for (int i = 1; i <= 8; ++i)
        QTest::addRow("icon %d", i) << QString(":/images/icon_left_%1.png").arg(i) << (i <= 6);
    QTest::newRow("button") << ":/images/btn_bold_large.png" << true;
    QTest::newRow("box") << ":/images/bg_pop.png" << true;
}

void tst_QShellIni::iconsOneToSixEmbedded()
{
    QFETCH(QString, path);
    QFETCH(bool, embedded);
    // A QPixmap whose file is missing or unreadable is null, so this also catches a picture that
    // is embedded but cannot be decoded.
    QCOMPARE(!QPixmap(path).isNull(), embedded);
}

// Each row lists the rule's complete properties in the order of the sheet, without their
// semicolons, because the test compares whole lists.
void tst_QShellIni::styleSheetRules_data()
{
    QTest::addColumn<QString>("selector");
    QTest::addColumn<QStringList>("properties");
    QTest::newRow("title") << "#label_title" << QStringList{"font-size: 14px", "font-weight: 700"};
    QTest::newRow("buttons") << "#message_dialog_buttons_widget>QPushButton"
                             << QStringList{"min-width: 75px", "min-height: 24px", "border-width: 5px",
                                            "border-image: url(:/images/btn_bold_large.png) 5 5 5 5 stretch stretch",
                                            "border-radius: 5px"};
    QTest::newRow("box") << "#message_dialog_widget"
                         << QStringList{"border-width: 3px",
                                        "border-image: url(:/images/bg_pop.png) 3 3 3 3 stretch stretch",
                                        "border-radius: 5px", "min-width: 390px", "max-width: 390px",
                                        "min-height: 270px", "max-height: 270px"};
}

void tst_QShellIni::styleSheetRules()
{
    QFETCH(QString, selector);
    QFETCH(QStringList, properties);
    const QString sheet = QString::fromUtf8(resourceBytes(":/qss/qshell.qss"));
    // The " {" after the selector keeps it from matching the beginning of a longer one.
    const int open = sheet.indexOf(selector + " {");
    QVERIFY2(open >= 0, qPrintable(selector));
    // Rules in a style sheet do not nest, so the first closing brace after the selector ends its
    // rule.
    const int close = sheet.indexOf('}', open);
    QStringList found;
    // The first line holds the selector itself and is dropped. What remains is one property per
    // line, and the blank rest before the closing brace is skipped.
    for (const QString &line : sheet.mid(open, close - open).split('\n').mid(1)) {
        // Trimming and cutting the last character turns "  font-size: 14px;" into "font-size:
        // 14px". A property without its semicolon would lose a real character and fail the
        // comparison.
        if (!line.trimmed().isEmpty())
            found << line.trimmed().chopped(1);
    }
    // Compares the full list, so an added, missing or reordered property fails, not just a changed
    // value.
    QCOMPARE(found, properties);
}

// Creates the GUI application object before the tests run, which QPixmap needs.
QTEST_MAIN(tst_QShellIni)
#include "tst_qshellini.moc"
