/*
 * Checks that DataProtection turns bytes into a text that only the key in the same home folder can
 * turn back. The first protect() makes the key file and later calls reuse it, so each test begins
 * with a new TempInstall and with it a home that has no key yet. For a text it cannot read,
 * unprotect() returns false and leaves the caller's output as it was.
 */
#include "dataprotection.h"
#include "tempinstall.h"

#include <QFile>
#include <QFileInfo>
#include <QtTest>

#include <sys/stat.h>

#include <thread>
#include <vector>

class tst_DataProtection : public QObject
{
    Q_OBJECT

private slots:
    void roundTrip_data();
    void roundTrip();
    void keyFileIsPrivate();
    void concurrentFirstUseSharesOneKey();
    void valueIsNotClearText();
    void foreignValuesCountAsAbsent_data();
    void foreignValuesCountAsAbsent();
    void otherUsersKeyCannotRead();
};

void tst_DataProtection::roundTrip_data()
{
    QTest::addColumn<QByteArray>("plain");
    QTest::newRow("password") << QByteArray("s3cret&=+");
    QTest::newRow("utf-8") << QString::fromUtf8("\xe5\xaf\x86\xe7\xa0\x81").toUtf8();
    // Even without content the text is not empty: version, nonce and tag alone make 1 + 12 + 16 =
    // 29 bytes before Base64.
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("long") << QByteArray(5000, 'x');
}

void tst_DataProtection::roundTrip()
{
    QFETCH(QByteArray, plain);
    TempInstall install;
    const QString text = DataProtection::protect(plain);
    QVERIFY(!text.isEmpty());
    // The filler shows whether unprotect() really wrote a result, which matters most for the empty
    // value.
    QByteArray back("untouched");
    QVERIFY(DataProtection::unprotect(text, &back));
    QCOMPARE(back, plain);
    // A fresh nonce each time.
    QVERIFY(DataProtection::protect(plain) != text);
}

void tst_DataProtection::keyFileIsPrivate()
{
    TempInstall install;
    QVERIFY(!QFile::exists(DataProtection::keyFile()));
    QVERIFY(!DataProtection::protect("x").isEmpty());
    QVERIFY(DataProtection::keyFile().startsWith(install.home()));
    struct stat st;
    QCOMPARE(::stat(QFile::encodeName(DataProtection::keyFile()).constData(), &st), 0);
    // The mask removes the file type from st_mode and leaves the permission bits: read and write
    // for the owner, nothing for anyone else.
    QCOMPARE(int(st.st_mode & 0777), 0600);
    QCOMPARE(QFileInfo(DataProtection::keyFile()).size(), 32);
    const QByteArray key = [] { QFile f(DataProtection::keyFile()); f.open(QIODevice::ReadOnly); return f.readAll(); }();
    DataProtection::protect("y");
    QFile again(DataProtection::keyFile());
    QVERIFY(again.open(QIODevice::ReadOnly));
    QCOMPARE(again.readAll(), key); // made once, then reused
}

void tst_DataProtection::concurrentFirstUseSharesOneKey()
{
    // Every first user at once: none sees a half-written key, all end with the same one.
    TempInstall install;
    QVERIFY(!QFile::exists(DataProtection::keyFile()));
    constexpr int Users = 8;
    QString values[Users];
    std::vector<std::thread> users;
    // Each thread writes only its own element of values, and all are joined before the array is
    // read, so it needs no lock.
    for (int i = 0; i < Users; ++i)
        users.emplace_back([&values, i] { values[i] = DataProtection::protect(QByteArray::number(i)); });
    for (std::thread &user : users)
        user.join();
    for (int i = 0; i < Users; ++i) {
        QByteArray plain;
        // The key now on disk has to open all eight values; a thread that had used a key of its
        // own would show up here.
        QVERIFY2(DataProtection::unprotect(values[i], &plain), qPrintable(QString::number(i)));
        QCOMPARE(plain, QByteArray::number(i));
    }
    QCOMPARE(QFileInfo(DataProtection::keyFile()).size(), 32);
    // No temporary file stays beside the key.
    QCOMPARE(QDir(QFileInfo(DataProtection::keyFile()).absolutePath()).entryList(QDir::Files | QDir::Hidden),
             QStringList{QFileInfo(DataProtection::keyFile()).fileName()});
}

void tst_DataProtection::valueIsNotClearText()
{
    TempInstall install;
    const QString text = DataProtection::protect("VisiblePassword");
    QVERIFY(!text.contains(QStringLiteral("VisiblePassword")));
    const QByteArray blob = QByteArray::fromBase64(text.toLatin1());
    QVERIFY(!blob.contains("VisiblePassword"));
    // The layout is one version byte, 12 bytes of nonce, a ciphertext as long as the plain text
    // (15 here) and a 16-byte tag, 44 bytes in all.
    QCOMPARE(blob.at(0), char(0x01));
    QCOMPARE(blob.size(), 1 + 12 + 15 + 16);
}

void tst_DataProtection::foreignValuesCountAsAbsent_data()
{
    QTest::addColumn<int>("damage"); // 0 none but clear text, 1 flipped byte, 2 cut tag, 3 version
    QTest::newRow("clear text") << 0;
    QTest::newRow("flipped ciphertext byte") << 1;
    QTest::newRow("cut tag") << 2;
    QTest::newRow("unknown version") << 3;
}

void tst_DataProtection::foreignValuesCountAsAbsent()
{
    QFETCH(int, damage);
    TempInstall install;
    QByteArray blob = QByteArray::fromBase64(DataProtection::protect("secret").toLatin1());
    QString text;
    switch (damage) {
    case 0: text = QStringLiteral("secret"); break;
    // The ciphertext starts at 1 + 12 = 13, so index 14 is the second of the six bytes that stand
    // for "secret".
    case 1: blob[14] = char(blob[14] ^ 0x01); text = QString::fromLatin1(blob.toBase64()); break;
    case 2: blob.chop(1); text = QString::fromLatin1(blob.toBase64()); break;
    case 3: blob[0] = 0x02; text = QString::fromLatin1(blob.toBase64()); break;
    }
    QByteArray out("untouched");
    QVERIFY(!DataProtection::unprotect(text, &out));
    QCOMPARE(out, QByteArray("untouched"));
}

void tst_DataProtection::otherUsersKeyCannotRead()
{
    QString text;
    {
        // The inner block ends the first install before the second one is made, and only the
        // protected text outlives it.
        TempInstall first;
        text = DataProtection::protect("secret");
    }
    TempInstall second; // another home, another key
    QByteArray out;
    QVERIFY(!DataProtection::unprotect(text, &out));
    QVERIFY(!QFile::exists(DataProtection::keyFile())); // reading never makes a key
}

QTEST_MAIN(tst_DataProtection)
#include "tst_dataprotection.moc"
