/*
 * Drives the language dialog through its child widgets, found by object name, and checks what it
 * leaves on disk. A TempInstall comes before the dialog in each test, because the dialog reads
 * i18n/language and writes the version file under that root. Tests that close the dialog create it
 * on the heap and watch it through a QPointer, as it deletes itself on close. The outcome is then
 * read back from the version file, through QSettings or as raw bytes.
 */
#include "qlanguangeselectwidget.h"

#include "tempinstall.h"

#include <QBoxLayout>
#include <QComboBox>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QtTest>

class tst_QLanguangeSelectWidget : public QObject
{
    Q_OBJECT
private slots:
    void form();
    void languagesInKeyOrder();
    void okStoresChoiceAndKeepsTheRest();
    void missingListStoresEmpty();
    void closeWithoutOkStoresNothing();
};

// Puts zh_CN before en_US in the file, so a combo box filled in file order would differ from one
// filled in key order.
static void writeList(const TempInstall &install)
{
    // As the settings store writes it: non-ASCII names escaped.
    QVERIFY(install.writeFile("i18n/language", "[briskohq]\nzh_CN=\\x7b80\\x4f53\\x4e2d\\x6587\nen_US=English\n"));
}

void tst_QLanguangeSelectWidget::form()
{
    TempInstall install;
    auto *widget = new QLanguangeSelectWidget;
    QPointer<QLanguangeSelectWidget> guard(widget);
    QCOMPARE(widget->objectName(), QString("QLanguangeSelectWidget"));
    QCOMPARE(widget->size(), QSize(390, 200));
    QVERIFY(widget->windowFlags().testFlag(Qt::FramelessWindowHint));
    QCOMPARE(widget->windowType(), Qt::SplashScreen);
    QCOMPARE(widget->windowModality(), Qt::ApplicationModal);
    QVERIFY(widget->testAttribute(Qt::WA_TranslucentBackground));
    QVERIFY(widget->testAttribute(Qt::WA_DeleteOnClose));
    QVERIFY(widget->styleSheet().contains("url(:/images/bg_pop_busy.png)"));
    QVERIFY(widget->styleSheet().contains("url(:/images/bg_btn.png) 5 5 5 5"));
    for (const char *name : {"widgetContent", "widget_5", "widget_4", "widget_2", "widget_3", "label"})
        QVERIFY2(widget->findChild<QWidget *>(name), name);
    for (const char *name : {"horizontalLayout", "horizontalLayout_3", "verticalLayout", "horizontalLayout_2",
                             "horizontalLayout_4"})
        QVERIFY2(widget->findChild<QLayout *>(name), name);
    auto *ok = widget->findChild<QPushButton *>("bt_ok");
    QCOMPARE(ok->parentWidget()->objectName(), QString("widget_3"));
    QCOMPARE(ok->geometry().topLeft(), QPoint(220, 10));
    QCOMPARE(ok->text(), QString::fromUtf8("保存 (Save)"));
    auto *row = widget->findChild<QHBoxLayout *>("horizontalLayout_4");
    QCOMPARE(QList<int>({row->stretch(0), row->stretch(1), row->stretch(2)}), QList<int>({2, 6, 2}));
    // The sizes come from the style sheet, which reaches the button once the dialog is shown: 80 +
    // 2 x 5 = 90 wide and 24 + 2 x 5 = 34 high.
    widget->show();
    // Styled, the button is fixed at 80 x 24 inside its 5 px border.
    QTRY_COMPARE(ok->minimumSize(), QSize(90, 34));
    QCOMPARE(ok->maximumSize(), QSize(90, 34));
    QCOMPARE(widget->findChild<QWidget *>("widgetContent")->size(), QSize(390, 200));
    widget->close();
    // Delete-on-close defers the deletion to the event loop, so the pointer has to be polled while
    // events run.
    QTRY_VERIFY(guard.isNull());
}

void tst_QLanguangeSelectWidget::languagesInKeyOrder()
{
    TempInstall install;
    writeList(install);
    // May live on the stack because it is never closed here, so delete-on-close does not act.
    QLanguangeSelectWidget widget;
    auto *combo = widget.findChild<QComboBox *>("comboBox");
    QCOMPARE(combo->count(), 2);
    QCOMPARE(combo->itemText(0), QString("English"));
    QCOMPARE(combo->itemData(0).toString(), QString("en_US"));
    QCOMPARE(combo->itemText(1), QString::fromUtf8("简体中文"));
    QCOMPARE(combo->itemData(1).toString(), QString("zh_CN"));
    QCOMPARE(combo->currentIndex(), 0);
}

void tst_QLanguangeSelectWidget::okStoresChoiceAndKeepsTheRest()
{
    TempInstall install;
    writeList(install);
    // A second key in the same group and a key of the same name in another group would show a
    // rewrite that drops or mixes entries.
    QVERIFY(install.writeFile("version", "[briskohq]\nversion=2.1.0\n[server]\nversion=5.0\n"));
    auto *widget = new QLanguangeSelectWidget;
    QPointer<QLanguangeSelectWidget> guard(widget);
    widget->show();
    // Index 1 is zh_CN in key order. The preselected index 0 would store en_US, so the result
    // shows that the choice was used.
    widget->findChild<QComboBox *>("comboBox")->setCurrentIndex(1);
    QTest::mouseClick(widget->findChild<QPushButton *>("bt_ok"), Qt::LeftButton);
    QTRY_VERIFY(guard.isNull());
    const QSettings version(install.path("version"), QSettings::IniFormat);
    QCOMPARE(version.value("briskohq/language").toString(), QString("zh_CN"));
    QCOMPARE(version.value("briskohq/version").toString(), QString("2.1.0"));
    QCOMPARE(version.value("server/version").toString(), QString("5.0"));
}

void tst_QLanguangeSelectWidget::missingListStoresEmpty()
{
    TempInstall install;
    QFile::remove(install.path("i18n/language"));
    auto *widget = new QLanguangeSelectWidget;
    QPointer<QLanguangeSelectWidget> guard(widget);
    QCOMPARE(widget->findChild<QComboBox *>("comboBox")->count(), 0);
    widget->show();
    QTest::mouseClick(widget->findChild<QPushButton *>("bt_ok"), Qt::LeftButton);
    QTRY_VERIFY(guard.isNull());
    const QSettings version(install.path("version"), QSettings::IniFormat);
    // value() gives an empty string for an absent key too; contains() tells a language stored as
    // empty from one never stored.
    QVERIFY(version.contains("briskohq/language"));
    QCOMPARE(version.value("briskohq/language").toString(), QString());
}

void tst_QLanguangeSelectWidget::closeWithoutOkStoresNothing()
{
    TempInstall install;
    writeList(install);
    QVERIFY(install.writeFile("version", "[briskohq]\nversion=2.1.0\n"));
    auto *widget = new QLanguangeSelectWidget;
    QPointer<QLanguangeSelectWidget> guard(widget);
    widget->show();
    widget->close();
    QTRY_VERIFY(guard.isNull());
    QFile version(install.path("version"));
    QVERIFY(version.open(QIODevice::ReadOnly));
    // Comparing raw bytes also catches a rewrite that keeps the values but changes the order or
    // the formatting.
    QCOMPARE(version.readAll(), QByteArray("[briskohq]\nversion=2.1.0\n"));
}

QTEST_MAIN(tst_QLanguangeSelectWidget)
#include "tst_qlanguangeselectwidget.moc"
