/*
 * Checks reading and writing of an install's config.ini through ConfigIni. Each test has its own
 * TempInstall, so no value reaches the next one, and the file is also read or rewritten behind
 * ConfigIni's back.
 */
#include "configini.h"
#include "tempinstall.h"

#include <QFile>
#include <QTextCodec>
#include <QtTest>

class tst_ConfigIni : public QObject
{
    Q_OBJECT
private slots:
    void writesGbk();
    void freshObjectSeesOtherWriters();
    void number_data();
    void number();
};

void tst_ConfigIni::writesGbk()
{
    TempInstall install;
    const QString shop = QString::fromUtf8("\xe5\xba\x97\xe9\x93\xba"); // two CJK characters
    QVERIFY(ConfigIni::setValue("printer/name", shop));

    QFile file(install.configIni());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    // Reading the value back would succeed with any encoding that is used both ways, so the bytes
    // on disk are checked: the GBK form must be there and the UTF-8 form must not.
    QVERIFY2(bytes.contains(QTextCodec::codecForName("GBK")->fromUnicode(shop)), bytes.constData());
    QVERIFY(!bytes.contains(shop.toUtf8()));
    QCOMPARE(ConfigIni::text("printer/name"), shop);
}

void tst_ConfigIni::freshObjectSeesOtherWriters()
{
    TempInstall install;
    QVERIFY(ConfigIni::setValue("briskohq/host", "10.0.0.5"));
    QCOMPARE(ConfigIni::text("briskohq/host"), QString("10.0.0.5"));
    // Another program rewrites the file: the next read sees it.
    install.writeConfig({{"briskohq/host", "10.0.0.9"}});
    QCOMPARE(ConfigIni::text("briskohq/host"), QString("10.0.0.9"));
    QCOMPARE(ConfigIni::text("briskohq/missing", "dflt"), QString("dflt"));
}

void tst_ConfigIni::number_data()
{
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<int>("expected");
    QTest::newRow("one") << QVariant("1") << 1;
    QTest::newRow("zero") << QVariant("0") << 0;
    QTest::newRow("spaces") << QVariant(" 7 ") << 7;
    QTest::newRow("word counts as off") << QVariant("yes") << 0;
    QTest::newRow("empty counts as off") << QVariant("") << 0;
    // An invalid QVariant means that the key is not written at all. Only then does the default of
    // 5 apply; a key that is present but holds no number gives 0.
    QTest::newRow("missing gives default") << QVariant() << 5;
}

void tst_ConfigIni::number()
{
    QFETCH(QVariant, stored);
    QFETCH(int, expected);
    TempInstall install;
    if (stored.isValid())
        install.writeConfig({{"briskohq/quit_confirm", stored}});
    QCOMPARE(ConfigIni::number("briskohq/quit_confirm", 5), expected);
}

QTEST_GUILESS_MAIN(tst_ConfigIni)
#include "tst_configini.moc"
