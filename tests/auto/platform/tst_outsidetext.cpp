#include "outsidepicture.h"
#include "outsidetext.h"

#include <QFontMetrics>
#include <QLabel>
#include <QtTest>

// Outside text on its way to a person: bounded for every box and label, and cut to the room
// of one where it does not fit.
class tst_OutsideText : public QObject
{
    Q_OBJECT
private slots:
    void shown_data();
    void shown();
    void fitted_data();
    void fitted();
    void toolTipsAreBoundedToo();
    void labelKeepsTextSetDirectly();
};

namespace {

const QString marker = QString::fromUtf8(OutsideText::Marker);

// Two-unit characters (U+1F35C) with a one-unit one in front, so that either parity of the
// cut lands on a pair.
QString pairs(int count, bool shifted)
{
    QString text = shifted ? QStringLiteral("x") : QString();
    for (int i = 0; i < count; ++i)
        text += QString::fromUcs4(U"\U0001F35C");
    return text;
}

} // namespace

void tst_OutsideText::shown_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("whole");
    const int max = OutsideText::MaxChars;
    QTest::newRow("empty") << QString() << true;
    QTest::newRow("a line") << "The shop password is wrong." << true;
    QTest::newRow("lines kept") << "first\nsecond\n" << true;
    QTest::newRow("exactly the bound") << QString(max, QLatin1Char('a')) << true;
    QTest::newRow("one past the bound") << QString(max + 1, QLatin1Char('a')) << false;
    QTest::newRow("8 MB") << QString(8 * 1024 * 1024, QLatin1Char('w')) << false;
    QTest::newRow("pairs across the cut") << pairs(max, false) << false;
    QTest::newRow("pairs across the cut, shifted") << pairs(max, true) << false;
    QTest::newRow("ends in the marker already") << QString(max - marker.size(), QLatin1Char('a')) + marker << true;
}

void tst_OutsideText::shown()
{
    QFETCH(QString, text);
    QFETCH(bool, whole);
    const QString shown = OutsideText::shown(text);
    QVERIFY(shown.size() <= OutsideText::MaxChars);
    QCOMPARE(shown == text, whole);
    if (!whole) {
        QVERIFY(shown.endsWith(marker));
        const QString head = shown.chopped(marker.size());
        QVERIFY(text.startsWith(head));
        QVERIFY(head.size() >= OutsideText::MaxChars - marker.size() - 1);
        QVERIFY(!head.back().isHighSurrogate());
    }
    // Bounded twice, a text stays as it is.
    QCOMPARE(OutsideText::shown(shown), shown);
}

void tst_OutsideText::fitted_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QSize>("room");
    QTest::addColumn<bool>("wordWrap");
    QTest::addColumn<bool>("whole");
    QFont font;
    const QFontMetrics metrics(font);
    const int line = metrics.lineSpacing() + 1;
    const QString words = QStringLiteral("the server says no ").repeated(40);
    QTest::newRow("fits") << "No answer from the server." << QSize(400, line) << true << true;
    QTest::newRow("three lines of many") << words << QSize(300, 3 * line) << true << false;
    QTest::newRow("one line of many") << words << QSize(300, line) << false << false;
    QTest::newRow("a long word") << QString(300, QLatin1Char('x')) << QSize(200, 2 * line) << true << false;
    QTest::newRow("no room known: bounded only") << words << QSize() << true << true;
    QTest::newRow("megabytes") << QStringLiteral("lorem ipsum ").repeated(350000) << QSize(290, 7 * line) << true << false;
}

void tst_OutsideText::fitted()
{
    QFETCH(QString, text);
    QFETCH(QSize, room);
    QFETCH(bool, wordWrap);
    QFETCH(bool, whole);
    QFont font;
    QElapsedTimer clock;
    clock.start();
    const QString fitted = OutsideText::fitted(text, font, room, wordWrap);
    qInfo("%lld ms", clock.elapsed());
    QCOMPARE(fitted == OutsideText::shown(text), whole);
    if (whole)
        return;
    QVERIFY(fitted.endsWith(marker));
    QVERIFY(text.startsWith(fitted.chopped(marker.size())));
    const QFontMetrics metrics(font);
    if (wordWrap)
        QVERIFY(metrics.boundingRect(QRect(0, 0, room.width(), 1 << 20), Qt::TextWordWrap | Qt::AlignCenter, fitted)
                .height()
            <= room.height());
    else
        QVERIFY(metrics.horizontalAdvance(fitted) <= room.width());
    // Not cut much shorter than it must be: it reaches into the last line of the room.
    if (wordWrap)
        QVERIFY(metrics.boundingRect(QRect(0, 0, room.width(), 1 << 20), Qt::TextWordWrap | Qt::AlignCenter, fitted)
                    .height()
                > room.height() - metrics.lineSpacing());
    else
        QVERIFY(metrics.horizontalAdvance(fitted) > room.width() - metrics.horizontalAdvance(QStringLiteral("WWWW")));
}

void tst_OutsideText::toolTipsAreBoundedToo()
{
    const QString text = QStringLiteral("<b>x</b>") + QString(3 * OutsideText::MaxChars, QLatin1Char('y'));
    const QString tip = OutsidePicture::plainText(text);
    QVERIFY(tip.size() < 2 * OutsideText::MaxChars);
    QVERIFY(tip.contains(QStringLiteral("&lt;b&gt;")));
    QVERIFY(tip.contains(marker));
}

// A label that showed a server's text and was then cleared or given one of the program's own
// texts keeps that text when it is laid out again (a check of the label's text relies on it).
void tst_OutsideText::labelKeepsTextSetDirectly()
{
    QWidget window;
    auto *label = new QLabel(&window);
    label->setGeometry(0, 0, 120, 30);
    window.resize(200, 60);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const QString outside = QString(300, QLatin1Char('w'));
    OutsideText::showIn(label, outside);
    QVERIFY(label->text().endsWith(marker));
    for (const QString &own : {QString(), QStringLiteral("Password must not null!")}) {
        label->setText(own);
        label->resize(160, 30);
        label->hide();
        label->show();
        QCOMPARE(label->text(), own);
    }
    // Shown again, it is fitted again.
    OutsideText::showIn(label, outside);
    label->resize(100, 30);
    QVERIFY(label->text().endsWith(marker));
    QVERIFY(QFontMetrics(label->font()).horizontalAdvance(label->text()) <= 100);
}

QTEST_MAIN(tst_OutsideText)
#include "tst_outsidetext.moc"
