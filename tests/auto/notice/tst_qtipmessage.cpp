/*
 * Checks the tip window, which its caller creates, shows, hides and reuses. It starts hidden with
 * its restart button hidden, keeps its texts across hide() and show(), and reports button clicks
 * by signal while staying usable. Closing it deletes it, so the tests that never close it delete
 * it themselves.
 */
#include "qtipmessage.h"

#include <QApplication>
#include <QDesktopWidget>
#include <QLabel>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

class tst_QTipMessage : public QObject
{
    Q_OBJECT
private slots:
    void createdHidden();
    void showHideKeepsTexts();
    void restartButtonSignal();
    void closingDeletes();
    void ownPictures();
};

void tst_QTipMessage::createdHidden()
{
    QVERIFY(!QApplication::activeWindow());
    auto *tip = new QTipMessage;
    QVERIFY(!tip->isVisible());
    QVERIFY(!tip->findChild<QPushButton *>("bt_restart")->isVisibleTo(tip));
    QCOMPARE(int(tip->windowFlags()), 0x80F);
    QCOMPARE(tip->windowModality(), Qt::ApplicationModal);
    QVERIFY(tip->testAttribute(Qt::WA_TranslucentBackground));
    QVERIFY(tip->testAttribute(Qt::WA_DeleteOnClose));
    QWidget *desktop = QApplication::desktop();
    // Centred on the desktop, since no window is active. On a 1280x1024 desktop at the origin that
    // is (445, 412) for the 390x200 tip.
    QCOMPARE(tip->pos(), QPoint(desktop->x() + (desktop->width() - 390) / 2,
                                desktop->y() + (desktop->height() - 200) / 2));
    QCOMPARE(tip->size(), QSize(390, 200));
    tip->showRestartButton();
    QVERIFY(tip->findChild<QPushButton *>("bt_restart")->isVisibleTo(tip));
    delete tip;
}

void tst_QTipMessage::showHideKeepsTexts()
{
    QTipMessage *tip = new QTipMessage;
    tip->setTitle("Starting");
    tip->setLabelText("Please wait");
    tip->show();
    QVERIFY(tip->isVisible());
    tip->hide();
    QVERIFY(!tip->isVisible());
    tip->show();
    QVERIFY(tip->isVisible());
    QCOMPARE(tip->findChild<QLabel *>("label_tip_title")->text(), QString("Starting"));
    QCOMPARE(tip->findChild<QLabel *>("label_tip_message")->text(), QString("Please wait"));
    delete tip;
}

void tst_QTipMessage::restartButtonSignal()
{
    QTipMessage *tip = new QTipMessage;
    tip->setButtonText("Restart");
    tip->showRestartButton();
    // QTest delivers clicks properly only to a visible widget, so both the button and the tip have
    // to be shown first.
    tip->show();
    QSignalSpy spy(tip, &QTipMessage::buttonClicked);
    auto *button = tip->findChild<QPushButton *>("bt_restart");
    QCOMPARE(button->text(), QString("Restart"));
    QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(spy.count(), 1);
    QTest::mouseClick(button, Qt::LeftButton);
    // A second signal shows that the first click neither closed the tip nor disabled its button.
    QCOMPARE(spy.count(), 2);
    delete tip;
}

void tst_QTipMessage::closingDeletes()
{
    QPointer<QTipMessage> tip = new QTipMessage;
    tip->show();
    tip->close();
    // The deletion may come only from the event loop, so this keeps it running until the QPointer
    // is null. Deleting the tip here as well would free it twice.
    QTRY_VERIFY(!tip);
}

void tst_QTipMessage::ownPictures()
{
    const QPixmap panel(":/dialog-images/bg_pop_busy.png");
    const QPixmap button(":/dialog-images/bg_btn.png");
    // A picture missing from the resources loads as a null pixmap of size 0x0 and fails here. The
    // panel picture matches the tip's own 390x200.
    QCOMPARE(panel.size(), QSize(390, 200));
    QCOMPARE(button.size(), QSize(101, 30));
    QVERIFY(panel.hasAlphaChannel());
}

QTEST_MAIN(tst_QTipMessage)
#include "tst_qtipmessage.moc"
