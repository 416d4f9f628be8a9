/*
 * Checks a widget made of a push button and a text label that acts as one button. The tests reach
 * both children by the object names "button" and "label", so renaming either breaks them.
 */
#include "qlabeledimagebutton.h"

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

class tst_QLabeledImageButton : public QObject
{
    Q_OBJECT
private slots:
    void childrenAndLabel();
    void clicks();
    void checked();
};

void tst_QLabeledImageButton::childrenAndLabel()
{
    QWidget parent;
    QLabeledImageButton b(&parent);
    QVERIFY(b.findChild<QPushButton *>("button"));
    QLabel *label = b.findChild<QLabel *>("label");
    QVERIFY(label);
    b.setLabel("Backup");
    QCOMPARE(label->text(), QString("Backup"));
    QCOMPARE(b.label(), QString("Backup"));
    // Without this attribute a plain QWidget subclass does not paint a style sheet's background.
    QVERIFY(b.testAttribute(Qt::WA_StyledBackground));
}

void tst_QLabeledImageButton::clicks()
{
    QLabeledImageButton b;
    b.resize(86, 86);
    b.show();
    QVERIFY(QTest::qWaitForWindowExposed(&b));
    QSignalSpy spy(&b, &QLabeledImageButton::clicked);
    QTest::mouseClick(b.findChild<QPushButton *>("button"), Qt::LeftButton);
    QCOMPARE(spy.count(), 1);
    QLabel *label = b.findChild<QLabel *>("label");
    // A click on the text counts like one on the button, which takes the count from 1 to 2.
    QTest::mouseClick(label, Qt::LeftButton);
    QCOMPARE(spy.count(), 2);
}

void tst_QLabeledImageButton::checked()
{
    QLabeledImageButton b;
    QVERIFY(!b.isChecked());
    b.setChecked(true);
    QVERIFY(b.isChecked());
    b.setChecked(false);
    QVERIFY(!b.isChecked());
}

QTEST_MAIN(tst_QLabeledImageButton)
#include "tst_qlabeledimagebutton.moc"
