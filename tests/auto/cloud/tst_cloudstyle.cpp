#include "cloudmainwindow.h"
#include "qbriskoshell.h"
#include "qbrowserview.h"
#include "tempinstall.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QRegularExpression>
#include <QtTest>

namespace {
QStringList warnings;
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
    void hostWindowSize();

private:
    std::unique_ptr<TempInstall> m_install;
    std::unique_ptr<CloudMainWindow> m_window;
};

void tst_CloudStyle::initTestCase()
{
    m_install = std::make_unique<TempInstall>();
    QVERIFY(m_install->isValid());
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
    width += 2 * border;
    if (height >= 0)
        height += 2 * border;
    QWidget *widget = m_window->findChild<QWidget *>(name);
    QVERIFY(widget);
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
    QRegularExpression url(R"(url\((:/images/[^)]+)\))");
    QStringList missing;
    int count = 0;
    for (auto it = url.globalMatch(text); it.hasNext();) {
        const QString path = it.next().captured(1);
        ++count;
        if (!QFile::exists(path) && !missing.contains(path))
            missing << path;
    }
    QVERIFY(count > 30);
    missing.sort();
    QCOMPARE(missing, QStringList({":/images/bg_pop_large.png", ":/images/bg_pop_small.png", ":/images/up.png"}));
    // The pictures of the forms, the icon and the two the message box takes from the shell.
    for (const char *path : {":/images/icon_home.png", ":/images/icon_key.png", ":/images/icon_cancel.png",
                             ":/images/icon_del.png", ":/images/icon_arr.png", ":/images/brisko.ico",
                             ":/images/bg_pop.png", ":/images/btn_bold_large.png", ":/config/url.txt"})
        QVERIFY2(QFile::exists(path), path);
    QVERIFY(!QIcon(":/images/brisko.ico").isNull());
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
