/*
 * Checks what is done with pictures and texts that come from outside. Pictures are encoded in
 * memory and decoded under a size budget, with a null image as the refusal. Texts are made plain
 * and then laid out in a QTextDocument, to see what a reader would get.
 */
#include "outsidepicture.h"
#include "picturebomb.h"

#include <QBuffer>
#include <QTextDocument>
#include <QtTest>

namespace {

// Encodes a plain blue picture in memory, so no picture files are needed beside the test.
QByteArray encoded(const QSize &size, const char *format)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::blue);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

} // namespace

class tst_OutsidePicture : public QObject
{
    Q_OBJECT
private slots:
    void decode_data();
    void decode();
    void plainText_data();
    void plainText();
};

void tst_OutsidePicture::decode_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QSize>("decoded"); // invalid: refused
    QTest::addColumn<bool>("logged");
    QTest::newRow("png") << encoded(QSize(90, 30), "PNG") << QSize(90, 30) << false;
    QTest::newRow("jpeg") << encoded(QSize(90, 30), "JPEG") << QSize(90, 30) << false;
    QTest::newRow("bmp") << encoded(QSize(90, 30), "BMP") << QSize(90, 30) << false;
    QTest::newRow("4096 x 1") << PictureBomb::blackPng(4096, 1) << QSize(4096, 1) << false;
    // The budget holds for each side, not for the area: this picture has just 4097 pixels and is
    // still refused, while 4096 on one side passes.
    QTest::newRow("4097 x 1") << PictureBomb::blackPng(4097, 1) << QSize() << true;
    QTest::newRow("1 x 4097") << PictureBomb::blackPng(1, 4097) << QSize() << true;
    QTest::newRow("bmp 5000 x 2") << encoded(QSize(5000, 2), "BMP") << QSize() << true;
    // At four bytes a pixel this would take 3.6 GB once decoded.
    QTest::newRow("30000 x 30000") << PictureBomb::blackPng(30000, 30000) << QSize() << true;
    // Bytes that are no picture give a null image too, but without the budget warning.
    QTest::newRow("not a picture") << QByteArray("<html>busy</html>") << QSize() << false;
    QTest::newRow("empty") << QByteArray() << QSize() << false;
}

void tst_OutsidePicture::decode()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QSize, decoded);
    QFETCH(bool, logged);
    // An announced message that never comes fails the test, so this also proves that the refusal
    // was logged.
    if (logged)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral(
                                               "^captcha refused: a (png|bmp) picture of \\d+ x \\d+ pixels, the budget is 4096 x 4096$")));
    const QImage image = OutsidePicture::decode(bytes, "captcha");
    // A default QSize is -1 x -1 and so invalid, which is how a row says that a null image is
    // expected.
    QCOMPARE(image.isNull(), !decoded.isValid());
    if (decoded.isValid())
        QCOMPARE(image.size(), decoded);
}

void tst_OutsidePicture::plainText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("same");
    QTest::newRow("plain") << "The shop password is wrong." << true;
    // A bare less-than sign opens no tag, so the text must come back unchanged.
    QTest::newRow("less-than sign") << "1 < 2 and 3 > 2" << true;
    QTest::newRow("markup") << "<b>bold</b>" << false;
    QTest::newRow("picture inline") << QString::fromLatin1(PictureBomb::inlineImage(PictureBomb::blackPng(300, 200))) << false;
    QTest::newRow("picture file") << "<img src=\"/dev/zero\">" << false;
}

// Shown where markup would be read, the text reads as it came and loads nothing.
void tst_OutsidePicture::plainText()
{
    QFETCH(QString, text);
    QFETCH(bool, same);
    const QString shown = OutsidePicture::plainText(text);
    QCOMPARE(shown == text, same);
    QTextDocument document;
    // Does what a widget that detects rich text would do: text taken for markup is parsed as it
    // is, other text is escaped first so that setHtml shows it literally.
    document.setHtml(Qt::mightBeRichText(shown) ? shown : shown.toHtmlEscaped());
    QCOMPARE(document.toPlainText().trimmed(), text);
    QVERIFY(!document.toHtml().contains(QLatin1String("<img")));
}

// QTextDocument needs fonts and so a GUI application, which the guiless main would not create.
QTEST_MAIN(tst_OutsidePicture)
#include "tst_outsidepicture.moc"
