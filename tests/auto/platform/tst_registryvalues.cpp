/*
 * Tests a store of typed values kept in a text file: strings, unsigned 32-bit numbers and string
 * lists go in under slash-separated keys and come back with their type. Values are typically set
 * on one RegistryValues object, written out by sync() or by its destructor, and read through a
 * fresh object, so that what is checked has passed through the file. Other tests cover the order
 * of names, the removal of one group, two writers at once and symbolic links in place of the
 * store's files. All of them work inside a temporary install that init() sets up.
 */
#include "registryvalues.h"
#include "tempinstall.h"

#include <QFile>
#include <QtTest>

class tst_RegistryValues : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void typesAreKept_data();
    void typesAreKept();
    void childKeysInWriteOrder();
    void removeGroupLeavesOtherGroups();
    void writersDoNotOverwriteEachOther();
    void linksAreNeverFollowed_data();
    void linksAreNeverFollowed();

private:
    // Made anew for each test function and each data row, so no row sees a file that another one
    // wrote.
    std::unique_ptr<TempInstall> m_install;
};

void tst_RegistryValues::init()
{
    m_install = std::make_unique<TempInstall>();
    // The path is taken from the install, so the install has to be made first.
    qputenv("BRISKO_SERVICE_DIR", QFile::encodeName(m_install->path(QStringLiteral("services"))));
}

void tst_RegistryValues::cleanup()
{
    // This runs after a failed test too, since a failing QVERIFY only returns from the test
    // function. The variable therefore never points into a deleted install during a later test.
    qunsetenv("BRISKO_SERVICE_DIR");
    m_install.reset();
}

void tst_RegistryValues::typesAreKept_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QByteArray>("line");
    QTest::newRow("text") << QVariant(QStringLiteral("auto")) << QByteArray("\"Value\"=\"auto\"");
    QTest::newRow("empty text") << QVariant(QString()) << QByteArray("\"Value\"=\"\"");
    // A backslash is doubled, a quote gets a backslash and a line end becomes a backslash and an
    // n, so the value stays on one line. The comma and the equals sign need no escape inside the
    // quotes.
    QTest::newRow("text with quotes, backslashes, line ends")
        << QVariant(QStringLiteral("C:\\a \"b\",c=d\nnext")) << QByteArray("\"Value\"=\"C:\\\\a \\\"b\\\",c=d\\nnext\"");
    // The quotes alone tell this text from the number of the next row, which is written as
    // dword:128.
    QTest::newRow("text that looks like a number") << QVariant(QStringLiteral("128")) << QByteArray("\"Value\"=\"128\"");
    // The number is written in decimal: 128 stays 128, where hexadecimal would give 80.
    QTest::newRow("dword") << QVariant(uint(128)) << QByteArray("\"Value\"=dword:128");
    QTest::newRow("dword 0") << QVariant(uint(0)) << QByteArray("\"Value\"=dword:0");
    // The largest 32-bit value must stay unsigned on its way out and back; as a signed int it
    // would turn into -1.
    QTest::newRow("dword max") << QVariant(uint(0xffffffffu)) << QByteArray("\"Value\"=dword:4294967295");
    QTest::newRow("list") << QVariant(QStringList{"-Dcatalina.home=/srv", "-Xss256k"})
                          << QByteArray("\"Value\"=multi:\"-Dcatalina.home=/srv\",\"-Xss256k\"");
    QTest::newRow("list of one") << QVariant(QStringList{"start"}) << QByteArray("\"Value\"=multi:\"start\"");
    // No entries means nothing after the colon. An empty entry is written as a pair of quotes, as
    // at the end of the next row, so the two stay apart.
    QTest::newRow("empty list") << QVariant(QStringList{}) << QByteArray("\"Value\"=multi:");
    QTest::newRow("list entries with commas and quotes")
        << QVariant(QStringList{"a,b", "\"c\"", ""}) << QByteArray("\"Value\"=multi:\"a,b\",\"\\\"c\\\"\",\"\"");
}

void tst_RegistryValues::typesAreKept()
{
    QFETCH(QVariant, value);
    QFETCH(QByteArray, line);
    const QString key = QStringLiteral("Tomcat7/Parameters/Java/Value");
    {
        RegistryValues reg;
        if (value.type() == QVariant::UInt)
            reg.setDword(key, value.toUInt());
        else if (value.type() == QVariant::StringList)
            reg.setMultiString(key, value.toStringList());
        else
            reg.setString(key, value.toString());
        QVERIFY(reg.sync());
    }
    RegistryValues fresh;
    const QVariant read = fresh.value(key);
    // Types are compared on their own because QVariant's == may convert: the text 128 and the
    // number 128 can compare equal.
    QCOMPARE(read.type(), value.type());
    QCOMPARE(read, value);
    QVERIFY(!fresh.value(QStringLiteral("Tomcat7/Parameters/Java/Other")).isValid());

    QFile file(RegistryValues::filePath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    // The last part of the key becomes the name in quotes, and the parts before it form the group
    // header. The line must follow its header directly and end with a line break, so extra text
    // after the value fails too.
    QVERIFY2(text.contains("\n[Tomcat7/Parameters/Java]\n" + line + '\n'), text.constData());
}

void tst_RegistryValues::childKeysInWriteOrder()
{
    RegistryValues reg;
    reg.setString(QStringLiteral("Tomcat7/Parameters/Java/Jvm"), QStringLiteral("auto"));
    reg.setMultiString(QStringLiteral("Tomcat7/Parameters/Java/Options"), {QStringLiteral("-Dx")});
    reg.setDword(QStringLiteral("Tomcat7/Parameters/Java/JvmMs"), 128);
    // Setting Jvm a second time changes its value but not its place: it stays first in the list,
    // ahead of Options and JvmMs.
    reg.setString(QStringLiteral("Tomcat7/Parameters/Java/Jvm"), QStringLiteral("/usr/lib/jvm"));
    reg.setString(QStringLiteral("Tomcat7/Parameters/Start/Mode"), QStringLiteral("jvm"));
    QVERIFY(reg.sync());
    const QStringList expected{QStringLiteral("Jvm"), QStringLiteral("Options"), QStringLiteral("JvmMs")};
    QCOMPARE(reg.childKeys(QStringLiteral("Tomcat7/Parameters/Java")), expected);
    // A new object has only the file to go by, so the order must survive there as well.
    QCOMPARE(RegistryValues().childKeys(QStringLiteral("Tomcat7/Parameters/Java")), expected);
    QCOMPARE(RegistryValues().value(QStringLiteral("Tomcat7/Parameters/Java/Jvm")).toString(), QStringLiteral("/usr/lib/jvm"));
    // Only values directly in the group count. Java and Start are groups below it and are not
    // listed.
    QCOMPARE(RegistryValues().childKeys(QStringLiteral("Tomcat7/Parameters")), QStringList());
}

void tst_RegistryValues::removeGroupLeavesOtherGroups()
{
    {
        RegistryValues reg;
        reg.setDword(QStringLiteral("Tomcat7/Parameters/Java/JvmMs"), 128);
        reg.setString(QStringLiteral("Tomcat7/Parameters/Start/Mode"), QStringLiteral("jvm"));
        // Tomcat70 begins with the letters of Tomcat7. Removal by plain prefix, without regard for
        // the slash, would take this group along.
        reg.setString(QStringLiteral("Tomcat70/Parameters/Start/Mode"), QStringLiteral("keep"));
        reg.setString(QStringLiteral("Tomcat6/Parameters/Start/Mode"), QStringLiteral("keep"));
    }   // written by the destructor
    RegistryValues reg;
    QCOMPARE(reg.value(QStringLiteral("Tomcat7/Parameters/Java/JvmMs")), QVariant(uint(128)));
    reg.removeGroup(QStringLiteral("Tomcat7"));
    QVERIFY(reg.sync());
    RegistryValues fresh;
    QVERIFY(!fresh.value(QStringLiteral("Tomcat7/Parameters/Java/JvmMs")).isValid());
    QVERIFY(!fresh.value(QStringLiteral("Tomcat7/Parameters/Start/Mode")).isValid());
    QCOMPARE(fresh.value(QStringLiteral("Tomcat70/Parameters/Start/Mode")).toString(), QStringLiteral("keep"));
    QCOMPARE(fresh.value(QStringLiteral("Tomcat6/Parameters/Start/Mode")).toString(), QStringLiteral("keep"));
}

void tst_RegistryValues::writersDoNotOverwriteEachOther()
{
    // Both objects exist before either one writes. The second sync() must add its change to what
    // the first left in the file; writing out only its own values would lose Prefix.
    RegistryValues first;
    RegistryValues second;
    first.setString(QStringLiteral("Tomcat7/Parameters/Log/Prefix"), QStringLiteral("one"));
    second.setDword(QStringLiteral("Tomcat7/Parameters/Java/JvmMx"), 512);
    QVERIFY(first.sync());
    QVERIFY(second.sync());
    RegistryValues fresh;
    QCOMPARE(fresh.value(QStringLiteral("Tomcat7/Parameters/Log/Prefix")).toString(), QStringLiteral("one"));
    QCOMPARE(fresh.value(QStringLiteral("Tomcat7/Parameters/Java/JvmMx")), QVariant(uint(512)));
}

void tst_RegistryValues::linksAreNeverFollowed_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QByteArray>("outside");   // empty: the link leads nowhere
    QTest::newRow("values file linked to another file")
        << "registry.ini" << QByteArray("[Tomcat7/Parameters/Java]\n\"JvmMs\"=dword:64\n");
    QTest::newRow("lock file linked to nowhere") << "registry.lock" << QByteArray();
}

void tst_RegistryValues::linksAreNeverFollowed()
{
    QFETCH(QString, file);
    QFETCH(QByteArray, outside);
    // The target lies in the install's root, outside the services folder. In the row without
    // content it is not created, so the link dangles.
    const QString target = m_install->path(QStringLiteral("outside"));
    if (!outside.isEmpty())
        QVERIFY(m_install->writeFile(QStringLiteral("outside"), outside));
    QVERIFY(QDir().mkpath(m_install->path(QStringLiteral("services"))));
    QVERIFY(QFile::link(target, m_install->path(QStringLiteral("services/") + file)));

    RegistryValues reg;
    // Had the link been followed, the first row would yield 64 here.
    QVERIFY(!reg.value(QStringLiteral("Tomcat7/Parameters/Java/JvmMs")).isValid());
    reg.setDword(QStringLiteral("Tomcat7/Parameters/Java/JvmMx"), 512);
    QVERIFY(!reg.sync());
    if (outside.isEmpty()) {
        // Opening a dangling link for writing with creation allowed would make its target, so a
        // file here would show that the link was followed.
        QVERIFY(!QFileInfo::exists(target));
    } else {
        QFile f(target);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), outside);
    }
    // The link itself must remain: swapping a regular file in for it would spare the target, yet
    // still count as a failure here.
    QVERIFY(QFileInfo(m_install->path(QStringLiteral("services/") + file)).isSymLink());
}

QTEST_GUILESS_MAIN(tst_RegistryValues)
#include "tst_registryvalues.moc"
