/*
 * Checks the modal message box through its static calls information() and critical(), which return
 * 1 for Yes and 0 for No, and through boxes built directly. A static call returns only when its
 * box is done, so each test first hands ModalDriver a callback; it runs inside the box's own event
 * loop, reads the child widgets by object name, and presses a button to let the call return. What
 * the callback saw is copied into locals and compared afterwards, when the box is gone. Two tests
 * also measure memory, and one of them how long the event loop is held up.
 */
#include "qmessagedialog.h"
#include "modaldriver.h"
#include "outsidetext.h"
#include "showntext.h"
#include "peakmemory.h"
#include "picturebomb.h"

#include <QApplication>
#include <QDesktopWidget>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

class tst_QMessageDialog : public QObject
{
    Q_OBJECT
private slots:
    void buttons_data();
    void buttons();
    void windowSetUp();
    void centredOnDesktopWithoutActiveWindow();
    void centredOnActiveWindow();
    void languageChangeRestoresDefaults();
    void longMessageKeepsPanelSize();
    void parentDestroyedWhileOpen();
    void settersForOwnBoxes();
    void markupInTheTextLoadsNoPicture();
    void longTextFitsThePanel_data();
    void longTextFitsThePanel();
};

// Each row gives the arguments, the way the box is left, and what must come of it. An empty
// caption means the default one, and the No caption is checked even where the button is hidden.
// Escape and closing differ on purpose: Escape gives 0 like No, while closing the window gives 1
// like Yes.
void tst_QMessageDialog::buttons_data()
{
    QTest::addColumn<bool>("critical");
    QTest::addColumn<bool>("showNo");
    QTest::addColumn<QString>("yesText");
    QTest::addColumn<QString>("noText");
    QTest::addColumn<QString>("action");       // button name, "escape" or "close"
    QTest::addColumn<QStringList>("visible");
    QTest::addColumn<QString>("yesCaption");
    QTest::addColumn<QString>("noCaption");
    QTest::addColumn<int>("result");

    QTest::newRow("information: one Yes button")
        << false << false << "" << "" << "bt_yes" << QStringList{"bt_yes"} << "Yes" << "No" << 1;
    QTest::newRow("information with No shown, No pressed")
        << false << true << "" << "" << "bt_no" << QStringList{"bt_yes", "bt_no"} << "Yes" << "No" << 0;
    QTest::newRow("own captions")
        << false << true << "Install" << "Later" << "bt_no" << QStringList{"bt_yes", "bt_no"} << "Install" << "Later" << 0;
    QTest::newRow("empty yes caption keeps Yes")
        << false << true << "" << "Cancel" << "bt_yes" << QStringList{"bt_yes", "bt_no"} << "Yes" << "Cancel" << 1;
    QTest::newRow("critical always shows No")
        << true << false << "OK" << "" << "bt_yes" << QStringList{"bt_yes", "bt_no"} << "OK" << "No" << 1;
    QTest::newRow("escape is No")
        << true << false << "" << "" << "escape" << QStringList{"bt_yes", "bt_no"} << "Yes" << "No" << 0;
    QTest::newRow("closing is Yes")
        << true << false << "" << "" << "close" << QStringList{"bt_yes", "bt_no"} << "Yes" << "No" << 1;
}

void tst_QMessageDialog::buttons()
{
    QFETCH(bool, critical);
    QFETCH(bool, showNo);
    QFETCH(QString, yesText);
    QFETCH(QString, noText);
    QFETCH(QString, action);
    QFETCH(QStringList, visible);
    QFETCH(QString, yesCaption);
    QFETCH(QString, noCaption);
    QFETCH(int, result);

    QStringList captions;
    ModalDriver driver;
    driver.answer([&](QWidget *box) {
        // Both captions are read before the action, because the box may be gone after it.
        captions << box->findChild<QPushButton *>("bt_yes")->text()
                 << box->findChild<QPushButton *>("bt_no")->text();
        if (action == "escape")
            QTest::keyClick(box, Qt::Key_Escape);
        else if (action == "close")
            box->close();
        else
            box->findChild<QPushButton *>(action)->click();
    });

    // critical() takes no showNo argument, so that column has no effect in the critical rows.
    const int r = critical ? QMessageDialog::critical(nullptr, "Confirm", "Delete it?", yesText, noText)
                           : QMessageDialog::information(nullptr, "Message", "Delete it?", yesText, noText, showNo);
    QCOMPARE(r, result);
    QCOMPARE(driver.seen().size(), 1);
    QCOMPARE(driver.seen().first().title, critical ? QString("Confirm") : QString("Message"));
    QCOMPARE(driver.seen().first().text, QString("Delete it?"));
    QCOMPARE(driver.seen().first().visibleButtons, visible);
    QCOMPARE(captions, QStringList({yesCaption, noCaption}));
    QVERIFY(ModalDriver::openBoxes().isEmpty());
}

void tst_QMessageDialog::windowSetUp()
{
    QMessageDialog box;
    // The whole value is compared, so an extra window flag fails the test just as a missing one
    // does.
    QCOMPARE(int(box.windowFlags()), 0x4080F);
    QCOMPARE(box.windowModality(), Qt::ApplicationModal);
    QVERIFY(box.testAttribute(Qt::WA_TranslucentBackground));
    // A box may live on the stack, as this one does; with this attribute set, close() would delete
    // an object that was never allocated with new.
    QVERIFY(!box.testAttribute(Qt::WA_DeleteOnClose));
    QCOMPARE(box.objectName(), QString("QMessageDialog"));
    QCOMPARE(box.windowTitle(), QString("Dialog"));
    QCOMPARE(box.findChild<QLabel *>("label_title")->text(), QString("Message"));
    QCOMPARE(box.findChild<QLabel *>("label_message")->text(), QString("Are you sure exit the Brisko cloud?"));
    QVERIFY(box.styleSheet().contains("#message_dialog_widget{ border-width: 3px;"));
}

// Top left corner that centres the 390x270 panel on the reference. For the window at (101, 57)
// sized 801x603 used below, x is 101 + 411 / 2 = 306 and y is 57 + 333 / 2 = 223, both halves
// rounded down.
static QPoint expectedCentre(QWidget *reference)
{
    return QPoint(reference->x() + (reference->width() - 390) / 2,
                  reference->y() + (reference->height() - 270) / 2);
}

void tst_QMessageDialog::centredOnDesktopWithoutActiveWindow()
{
    // An active window left over from another test would become the reference and spoil the
    // expected position.
    QVERIFY(!QApplication::activeWindow());
    QPoint shownAt;
    ModalDriver driver;
    driver.answer([&](QWidget *box) {
        shownAt = box->pos();
        box->findChild<QPushButton *>("bt_yes")->click();
    });
    QCOMPARE(QMessageDialog::information(nullptr, "t", "x"), 1);
    QCOMPARE(shownAt, expectedCentre(QApplication::desktop()));
}

void tst_QMessageDialog::centredOnActiveWindow()
{
    QWidget window;
    window.setGeometry(101, 57, 801, 603);
    window.show();
    QApplication::setActiveWindow(&window);
    // Activation may arrive only with later window system events, so this waits for it before the
    // box looks for its reference.
    QTRY_COMPARE(QApplication::activeWindow(), &window);

    QPoint shownAt;
    ModalDriver driver;
    driver.answer([&](QWidget *box) {
        shownAt = box->pos();
        box->findChild<QPushButton *>("bt_yes")->click();
    });
    QCOMPARE(QMessageDialog::information(&window, "t", "x"), 1);
    QCOMPARE(shownAt, expectedCentre(&window));
}

void tst_QMessageDialog::languageChangeRestoresDefaults()
{
    QStringList after;
    ModalDriver driver;
    driver.answer([&](QWidget *box) {
        QEvent change(QEvent::LanguageChange);
        // sendEvent() delivers at once, so the texts read next are already the ones set by the
        // language change. Title, message and both captions given by the caller are lost to the
        // defaults.
        QApplication::sendEvent(box, &change);
        after << box->findChild<QLabel *>("label_title")->text()
              << box->findChild<QLabel *>("label_message")->text()
              << box->findChild<QPushButton *>("bt_yes")->text()
              << box->findChild<QPushButton *>("bt_no")->text();
        box->findChild<QPushButton *>("bt_no")->click();
    });
    QCOMPARE(QMessageDialog::critical(nullptr, "Title", "Text", "Go", "Stop"), 0);
    QCOMPARE(after, QStringList({"Message", "Are you sure exit the Brisko cloud?", "Yes", "No"}));
}

void tst_QMessageDialog::longMessageKeepsPanelSize()
{
    QSize panel;
    bool wraps = false;
    ModalDriver driver;
    driver.answer([&](QWidget *box) {
        panel = box->findChild<QWidget *>("message_dialog_widget")->size();
        wraps = box->findChild<QLabel *>("label_message")->wordWrap();
        box->findChild<QPushButton *>("bt_yes")->click();
    });
    // 400 times five characters makes 2000, far more than one line of the panel can take, so the
    // label has to wrap instead of widening the box.
    QMessageDialog::information(nullptr, "t", QString("word ").repeated(400));
    QCOMPARE(panel, QSize(390, 270));
    QVERIFY(wraps);
}

// A server's message goes into the box as it came: markup in it is shown as text, and a
// picture it names inline (small as bytes, 256 MB decoded) is never decoded.
void tst_QMessageDialog::markupInTheTextLoadsNoPicture()
{
    const QString text = QString::fromLatin1(PictureBomb::inlineImage(PictureBomb::blackPng(8000, 8000)));
    QString shown;
    ModalDriver driver;
    driver.answer([&](QWidget *box) {
        auto *label = box->findChild<QLabel *>("label_message");
        shown = label->text();
        box->findChild<QPushButton *>("bt_yes")->click();
    });
    // The kernel's peak figure covers the whole process, so without a reset an earlier test's peak
    // would count as growth here.
    QVERIFY(PeakMemory::reset());
    const qint64 before = PeakMemory::statusKb("VmRSS");
    QCOMPARE(QMessageDialog::information(nullptr, "Message", text), 1);
    const qint64 grown = PeakMemory::statusKb("VmHWM") - before;
    qInfo("peak grew by %lld kB", grown);
    QVERIFY(showsText(shown, text));
    // The limit is 128 MB. The picture decodes to 8000 x 8000 x 4 bytes, about 256 MB, so decoding
    // it even once would pass the limit.
    QVERIFY2(grown < 128 * 1024, qPrintable(QString::number(grown)));
}

void tst_QMessageDialog::longTextFitsThePanel_data()
{
    QTest::addColumn<int>("chars");
    QTest::newRow("a page") << 1000;
    // QString stores two bytes per character, so 4 * 1024 * 1024 characters take 8 MB, and the 15
    // * 1024 * 1024 below take 30 MB.
    QTest::newRow("8 MB") << 4 * 1024 * 1024;
    QTest::newRow("30 MB") << 15 * 1024 * 1024;
}

// However long the text, the box shows as much as its panel holds, marked as cut, without
// holding the program for its layout and without the memory a layout of all of it takes.
void tst_QMessageDialog::longTextFitsThePanel()
{
    QFETCH(int, chars);
    // The sentence is 20 characters long, and one extra repeat makes sure there is enough to cut:
    // 1000 characters come from 51 repeats, 1020 characters, truncated to 1000.
    QString text = QStringLiteral("The server says no. ").repeated(chars / 20 + 1);
    text.truncate(chars);
    QString shown;
    QRect room;
    QRect needed;
    ModalDriver driver;
    driver.answer([&](QWidget *box) {
        auto *label = box->findChild<QLabel *>("label_message");
        shown = label->text();
        room = label->contentsRect();
        // Measures the shown text wrapped at the label's width. The rectangle's height of 1 << 20
        // leaves the layout free to grow, so the result is the height the text really needs.
        needed = label->fontMetrics().boundingRect(QRect(0, 0, room.width(), 1 << 20),
                                                   Qt::TextWordWrap | Qt::AlignCenter, shown);
        box->findChild<QPushButton *>("bt_yes")->click();
    });
    // The loop's longest pause while the box is made, laid out and shown.
    QElapsedTimer clock;
    qint64 lastTick = 0;
    qint64 longestHold = 0;
    QTimer ticker;
    connect(&ticker, &QTimer::timeout, this, [&] {
        // The gap between two ticks is the time the loop could not run. lastTick starts at 0, so
        // the first gap also covers building the box, before its loop has turned once.
        longestHold = qMax(longestHold, clock.elapsed() - lastTick);
        lastTick = clock.elapsed();
    });
    ticker.start(10);
    // Read after the text was built, so the text's own memory, up to 30 MB, is not part of the
    // growth; copies made by the box are.
    const qint64 before = PeakMemory::statusKb("VmRSS");
    QVERIFY(PeakMemory::reset());
    clock.start();
    QCOMPARE(QMessageDialog::information(nullptr, "Message", text), 1);
    const qint64 grown = PeakMemory::statusKb("VmHWM") - before;
    qInfo("%d characters: longest hold %lld ms, peak grew by %lld kB", chars, longestHold, grown);
    QVERIFY(showsText(shown, text));
    QVERIFY(shown.endsWith(QString::fromUtf8(OutsideText::Marker)));
    QVERIFY2(needed.height() <= room.height(), qPrintable(QStringLiteral("%1 > %2").arg(needed.height()).arg(room.height())));
    QVERIFY2(longestHold < 1000, qPrintable(QString::number(longestHold)));
    QVERIFY2(grown < 64 * 1024, qPrintable(QString::number(grown)));
}

void tst_QMessageDialog::parentDestroyedWhileOpen()
{
    // Allocated with new because the callback deletes it; the QPointer then turns null, which is
    // checked below.
    QPointer<QWidget> parent = new QWidget;
    parent->show();
    // A slot of the caller runs inside the box's loop and takes the parent down.
    ModalDriver driver;
    driver.answer([&](QWidget *) { delete parent.data(); });
    // Losing the parent counts as No: the call must still return, with 0, although no button was
    // pressed.
    QCOMPARE(QMessageDialog::information(parent, "t", "x"), 0);
    QVERIFY(!parent);
    QVERIFY(ModalDriver::openBoxes().isEmpty());
}

void tst_QMessageDialog::settersForOwnBoxes()
{
    QMessageDialog box;
    box.setTitle("A");
    box.setText("B");
    box.setYesButtonText("C");
    box.setNoButtonText("D");
    box.setButtonVisible(false);
    QCOMPARE(box.findChild<QLabel *>("label_title")->text(), QString("A"));
    QCOMPARE(box.findChild<QLabel *>("label_message")->text(), QString("B"));
    QCOMPARE(box.findChild<QPushButton *>("bt_yes")->text(), QString("C"));
    QCOMPARE(box.findChild<QPushButton *>("bt_no")->text(), QString("D"));
    // This box is never shown, so isVisible() would be false for either button; isVisibleTo()
    // tells whether the button would appear along with the box.
    QVERIFY(!box.findChild<QPushButton *>("bt_no")->isVisibleTo(&box));
}

QTEST_MAIN(tst_QMessageDialog)
#include "tst_qmessagedialog.moc"
