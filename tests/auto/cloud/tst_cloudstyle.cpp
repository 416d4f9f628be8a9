/*
 * Builds the client's main window once, on a temporary install, and compares what the style sheet
 * did to real widgets with fixed numbers. initTestCase has to come first: it installs the message
 * handler and creates the window, and so fills the warnings and m_window that later tests read.
 * Size and title tests find widgets by object name, while the picture tests read the resources
 * directly.
 */
#include "cloudmainwindow.h"
#include "qbriskoshell.h"
#include "qbrowserview.h"
#include "qchangepassword.h"
#include "tempinstall.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QRegularExpression>
#include <QtTest>

namespace {
QStringList warnings;
// Keeps warnings, critical and fatal messages and drops the rest. The text is not handed on, so it
// is seen only when a check prints the list, and nothing empties that list between tests.
void recordWarning(QtMsgType type, const QMessageLogContext &, const QString &text)
{
    if (type != QtDebugMsg && type != QtInfoMsg)
        warnings.append(text);
}
}

// The client's style sheet: parsed without complaint, its fixed sizes, its pictures.
class tst_CloudStyle : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void parsesWithoutWarning();
    void fixedSizes_data();
    void fixedSizes();
    void picturesResolve();
    void picturesAtTheirSizes_data();
    void picturesAtTheirSizes();
    void titleFonts_data();
    void titleFonts();
    void hostWindowSize();

private:
    // Declared before the window so that it outlives it: members are destroyed in reverse order,
    // and the window runs on this install.
    std::unique_ptr<TempInstall> m_install;
    std::unique_ptr<CloudMainWindow> m_window;
};

void tst_CloudStyle::initTestCase()
{
    m_install = std::make_unique<TempInstall>();
    QVERIFY(m_install->isValid());
    // Must precede the window, or complaints raised while it is being built would be lost.
    qInstallMessageHandler(recordWarning);
    m_window = std::make_unique<CloudMainWindow>();
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    // Every rule of the sheet is used by some widget now: the main window with its cloud page.
    m_window->findChild<QWidget *>("frame_pop_menu")->show();
    m_window->findChild<QWidget *>("context_stacked_widget")->setProperty("currentIndex", 1);
    QApplication::processEvents();
}

void tst_CloudStyle::parsesWithoutWarning()
{
    // No test here sets a sheet, so this shows that the client did; with an empty one the two
    // filters below would pass for nothing.
    QVERIFY(!qApp->styleSheet().isEmpty());
    QVERIFY2(warnings.filter("style", Qt::CaseInsensitive).isEmpty(), qPrintable(warnings.join('\n')));
    QVERIFY2(warnings.filter("parse", Qt::CaseInsensitive).isEmpty(), qPrintable(warnings.join('\n')));
}

void tst_CloudStyle::fixedSizes_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("border");   // the sheet's sizes are of the content, inside the border
    QTest::newRow("centralWidget") << "centralWidget" << 800 << 600 << 1;
    QTest::newRow("frame_pop_menu") << "frame_pop_menu" << 140 << 130 << 1;
    // A height of -1 means the sheet is not expected to fix it, and fixedSizes then checks the
    // width alone.
    QTest::newRow("frame_content_left") << "frame_content_left" << 200 << -1 << 0;
    QTest::newRow("frame_content_right") << "frame_content_right" << 600 << -1 << 0;
    QTest::newRow("label_shop_name") << "label_shop_name" << 160 << -1 << 0;
    QTest::newRow("bt_application_1") << "bt_application_1" << 66 << 66 << 0;
    QTest::newRow("bt_more_info") << "bt_more_info" << 16 << 16 << 0;
}

void tst_CloudStyle::fixedSizes()
{
    QFETCH(QString, name);
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(int, border);
    // Widget sizes include the border on both sides: frame_pop_menu with 140 x 130 and border 1
    // must come out as 142 x 132.
    width += 2 * border;
    if (height >= 0)
        height += 2 * border;
    QWidget *widget = m_window->findChild<QWidget *>(name);
    QVERIFY(widget);
    // Sheet sizes reach a widget when it is polished, which may not have happened yet for one that
    // was not shown.
    widget->ensurePolished();
    QCOMPARE(widget->minimumWidth(), width);
    QCOMPARE(widget->maximumWidth(), width);
    if (height >= 0) {
        QCOMPARE(widget->minimumHeight(), height);
        QCOMPARE(widget->maximumHeight(), height);
    }
}

void tst_CloudStyle::picturesResolve()
{
    QFile sheet(":/qss/default.qss");
    QVERIFY(sheet.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(sheet.readAll());
    // Captures what stands between the brackets: url(:/images/up.png) gives :/images/up.png. A
    // quoted path would not match.
    QRegularExpression url(R"(url\((:/images/[^)]+)\))");
    QStringList broken;
    int count = 0;
    for (auto it = url.globalMatch(text); it.hasNext();) {
        const QString path = it.next().captured(1);
        ++count;
        if (QImage(path).isNull() && !broken.contains(path))
            broken << path;
    }
    // Repeated pictures count each time. The floor catches a pattern that no longer matches, which
    // would leave broken empty and let the next check pass.
    QVERIFY(count > 30);
    QCOMPARE(broken, QStringList());
    // The pictures of the forms, the icon and the two the message box takes from the shell.
    for (const char *path : {":/images/icon_home.png", ":/images/icon_key.png", ":/images/icon_cancel.png",
                             ":/images/icon_del.png", ":/images/icon_arr.png", ":/images/brisko.ico",
                             ":/images/bg_pop.png", ":/images/btn_bold_large.png", ":/config/url.txt"})
        QVERIFY2(QFile::exists(path), path);
    QVERIFY(!QIcon(":/images/brisko.ico").isNull());
}

void tst_CloudStyle::picturesAtTheirSizes_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QSize>("size");
    // The shadows around the 400 x 300 and 600 x 450 dialog frames; the spin box arrow.
    QTest::newRow("small shadow") << ":/images/bg_pop_small.png" << QSize(440, 340);
    // Both shadows are 40 pixels larger than their frame in each direction, here 600 + 40 by 450 +
    // 40.
    QTest::newRow("large shadow") << ":/images/bg_pop_large.png" << QSize(640, 490);
    QTest::newRow("up arrow") << ":/images/up.png" << QSize(10, 8);
}

void tst_CloudStyle::picturesAtTheirSizes()
{
    QFETCH(QString, path);
    QFETCH(QSize, size);
    // A missing or unreadable picture gives a null image of size 0 x 0 and so fails here too.
    QCOMPARE(QImage(path).size(), size);
}

void tst_CloudStyle::titleFonts_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("pixelSize");
    QTest::addColumn<int>("cssWeight");
    QTest::newRow("shop name") << "label_shop_name" << 16 << 600;
    QTest::newRow("login") << "label_login" << 14 << 600;
    QTest::newRow("applications") << "label_application" << 14 << 600;
    QTest::newRow("password dialog title") << "label_dialog_title" << 14 << 600;
    QTest::newRow("a plain label for contrast") << "label_27" << 12 << 500;
}

void tst_CloudStyle::titleFonts()
{
    QFETCH(QString, name);
    QFETCH(int, pixelSize);
    QFETCH(int, cssWeight);
    QChangePassword dialog(nullptr);
    QWidget *form = name == QLatin1String("label_dialog_title") ? static_cast<QWidget *>(&dialog) : m_window.get();
    form->ensurePolished();
    auto *label = form->findChild<QLabel *>(name);
    QVERIFY(label);
    label->ensurePolished();
    // QFont has its own weight scale, so the CSS number cannot be compared directly. A label
    // styled with the same number, say 600, shows what Qt makes of it.
    QLabel reference;
    reference.setStyleSheet(QStringLiteral("font-size: %1px; font-weight: %2;").arg(pixelSize).arg(cssWeight));
    reference.ensurePolished();
    QCOMPARE(label->font().pixelSize(), pixelSize);
    QCOMPARE(label->font().weight(), reference.font().weight());
}

void tst_CloudStyle::hostWindowSize()
{
    QBriskoShell shell;
    QBrowserView *view = shell.findAndShowView(QUrl("about:blank"), "style_test", QString());
    view->ensurePolished();
    QCOMPARE(view->minimumSize(), QSize(1024, 768));
    QCOMPARE(view->maximumSize(), QSize(1024, 768));
    delete view;
}

QTEST_MAIN(tst_CloudStyle)
#include "tst_cloudstyle.moc"
