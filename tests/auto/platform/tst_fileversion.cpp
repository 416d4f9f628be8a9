/*
 * Checks how a product version is read out of a file's bytes. Each case writes a file into one
 * shared temporary folder and passes its path to FileVersion::productVersion, which answers with
 * four numbers or with an empty string. The marker helper builds the bytes that are looked for.
 */
#include "fileversion.h"

#include <QTemporaryDir>
#include <QtTest>

class tst_FileVersion : public QObject
{
    Q_OBJECT
private slots:
    void productVersion_data();
    void productVersion();
    void markerAcrossReadBorder();
    void missingFile();

private:
    // Shared by the whole run, so file names must differ between cases, and "absent" must never be
    // created.
    QTemporaryDir m_dir;
};

static QByteArray marker(const QByteArray &version)
{
    return QByteArray("BRISKO_PRODUCT") + "_VERSION=" + version;
}

void tst_FileVersion::productVersion_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("expected");
    // The length is given because the bytes hold a zero: 4 + 3 + 10 bytes and the literal's own
    // final zero make 18. The literal is split after \x7f because E would be read as another hex
    // digit.
    const QByteArray binary("\x7f" "ELF\x00\x01\x02 some code", 18);
    QTest::newRow("in the middle") << binary + marker("3.5.12.7") + '\0' + binary << "3.5.12.7";
    QTest::newRow("at the end") << binary + marker("1.0.0.0") << "1.0.0.0";
    QTest::newRow("leading zeros") << marker("01.002.3.4") + '\0' << "1.2.3.4";
    QTest::newRow("largest parts") << marker("65535.65535.65535.65535") + '\0' << "65535.65535.65535.65535";
    QTest::newRow("no marker") << binary << "";
    QTest::newRow("empty file") << QByteArray() << "";
    QTest::newRow("three parts") << marker("3.5.12") + '\0' << "";
    QTest::newRow("five parts") << marker("3.5.12.7.1") + '\0' << "";
    QTest::newRow("part above 16 bits") << marker("3.5.65536.7") + '\0' << "";
    QTest::newRow("not a number") << marker("3.5.x.7") + '\0' << "";
    QTest::newRow("empty part") << marker("3..12.7") + '\0' << "";
    QTest::newRow("text after the number") << marker("3.5.12.7beta") + '\0' << "";
    // A key with nothing after it does not end the search: the second marker gives 2.0.1.9.
    QTest::newRow("bare key, then a marker") << marker("") + '\0' + marker("2.0.1.9") + '\0' << "2.0.1.9";
}

void tst_FileVersion::productVersion()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, expected);
    const QString path = m_dir.filePath(QString::fromLatin1(QTest::currentDataTag()).replace(' ', '_'));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
    file.close();
    QCOMPARE(FileVersion::productVersion(path), expected);
}

void tst_FileVersion::markerAcrossReadBorder()
{
    // The file is read in pieces of 1 MiB: a marker cut by a border is still found.
    for (int offset : {5, 15, 30}) {
        const QString path = m_dir.filePath(QStringLiteral("border%1").arg(offset));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The key has 23 bytes and the number 7. Offset 5 cuts inside the key after "BRISK", 15
        // cuts it after "BRISKO_PRODUCT_", and 30 puts the border between the number and its
        // closing zero.
        file.write(QByteArray((1 << 20) - offset, 'x'));
        file.write(marker("4.3.2.1") + '\0');
        file.write(QByteArray(100, 'y'));
        file.close();
        QCOMPARE(FileVersion::productVersion(path), QString("4.3.2.1"));
    }
}

void tst_FileVersion::missingFile()
{
    QCOMPARE(FileVersion::productVersion(m_dir.filePath("absent")), QString());
}

QTEST_GUILESS_MAIN(tst_FileVersion)
#include "tst_fileversion.moc"
