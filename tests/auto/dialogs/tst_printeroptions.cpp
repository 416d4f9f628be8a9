/*
 * Checks the choices a printer set-up offers: how a model list is parsed, which list file is
 * picked for the installed language, and the fixed port, speed and mode lists. Parsing is tested
 * on bytes alone, while the file tests build a temporary install first, since the path and the
 * content come from there. flatten() turns models into plain strings for comparing.
 */
#include "printeroptions.h"
#include "tempinstall.h"

#include <QTextCodec>
#include <QtTest>

class tst_PrinterOptions : public QObject
{
    Q_OBJECT
private slots:
    void parseModelList_data();
    void parseModelList();
    void modelListFile_data();
    void modelListFile();
    void missingListIsEmpty();
    void fixedLists();
};

// Joins each model as "name|code", which QCOMPARE can compare and print; an empty code still
// leaves the bar, as in "C|".
static QStringList flatten(const QList<PrinterOptions::Model> &models)
{
    QStringList out;
    for (const PrinterOptions::Model &m : models)
        out << m.name + QLatin1Char('|') + m.code;
    return out;
}

// The parser is given GBK bytes while the literals here are UTF-8, hence the conversion. Qt must
// provide the GBK codec, as codecForName() returns null otherwise.
static QByteArray gbk(const char *utf8)
{
    return QTextCodec::codecForName("GBK")->fromUnicode(QString::fromUtf8(utf8));
}

void tst_PrinterOptions::parseModelList_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("name and code") << QByteArray("Epson TM=TM88\n") << QStringList{"Epson TM|TM88"};
    QTest::newRow("third field ignored") << QByteArray("A=B=C") << QStringList{"A|B"};
    // Only the ends of the whole line are trimmed, which also removes the carriage return; the
    // next row shows that blanks around the equals sign belong to the fields.
    QTest::newRow("surrounding blanks of the line ignored")
        << QByteArray("  \tEpson TM=TM88  \r\n") << QStringList{"Epson TM|TM88"};
    QTest::newRow("blanks inside fields kept")
        << QByteArray("Epson TM = TM88") << QStringList{"Epson TM | TM88"};
    QTest::newRow("blank lines skipped")
        << QByteArray("\n   \nA=1\n\n\t\n") << QStringList{"A|1"};
    QTest::newRow("line without equals skipped")
        << QByteArray("Lonely\nB=2") << QStringList{"B|2"};
    // An equals sign is enough to make an entry, even with nothing after it; the row "Lonely"
    // above has none and is dropped.
    QTest::newRow("empty code kept") << QByteArray("C=") << QStringList{"C|"};
    QTest::newRow("order of the file, CRLF lines")
        << QByteArray("Zeta=Z1\r\nAlpha=A1\r\n") << QStringList{"Zeta|Z1", "Alpha|A1"};
    QTest::newRow("GBK names")
        << gbk("爱普生 热敏=EP58\n") << QStringList{QString::fromUtf8("爱普生 热敏|EP58")};
    QTest::newRow("empty file") << QByteArray() << QStringList{};
}

void tst_PrinterOptions::parseModelList()
{
    QFETCH(QByteArray, content);
    QFETCH(QStringList, expected);
    QCOMPARE(flatten(PrinterOptions::parseModelList(content)), expected);
}

void tst_PrinterOptions::modelListFile_data()
{
    QTest::addColumn<QString>("language");     // "-" writes no version file
    QTest::addColumn<QStringList>("files");    // list files under bin/config
    QTest::addColumn<QString>("chosen");

    QTest::newRow("own language list wins")
        << "en_US" << QStringList{"printer_en_US.mdl", "printer.mdl"} << "printer_en_US.mdl";
    QTest::newRow("general list when the language has none")
        << "en_US" << QStringList{"printer_zh_CN.mdl", "printer.mdl"} << "printer.mdl";
    // printer_.mdl is the name an empty language would produce, so its presence proves that the
    // empty value is not simply put into the file name.
    QTest::newRow("no language: general list")
        << "" << QStringList{"printer_.mdl", "printer.mdl"} << "printer.mdl";
    QTest::newRow("no version file: general list")
        << "-" << QStringList{"printer_en_US.mdl", "printer.mdl"} << "printer.mdl";
}

void tst_PrinterOptions::modelListFile()
{
    QFETCH(QString, language);
    QFETCH(QStringList, files);
    QFETCH(QString, chosen);

    TempInstall install;
    // Removes any version file of the install, so that the "-" row really runs without one.
    QFile::remove(install.path("version"));
    if (language != "-") {
        // The inner block matters: QSettings writes its file at the latest when destroyed, and
        // that must happen before modelListFile() reads the language.
        QSettings version(install.path("version"), QSettings::IniFormat);
        version.setValue("briskohq/language", language);
    }
    // Each file holds its own name as the model, so reading "printer.mdl" gives "printer.mdl|code"
    // and the last check tells which file was opened.
    for (const QString &file : files)
        QVERIFY(install.writeFile("bin/config/" + file, file.toLatin1() + "=code\n"));

    QCOMPARE(PrinterOptions::modelListFile(), install.bin() + "/config/" + chosen);
    QCOMPARE(flatten(PrinterOptions::readModelList()), QStringList{chosen + "|code"});
}

// With no list file at all the general path is still returned, and reading it gives an empty list,
// not an error.
void tst_PrinterOptions::missingListIsEmpty()
{
    TempInstall install;
    QCOMPARE(PrinterOptions::modelListFile(), install.bin() + "/config/printer.mdl");
    QVERIFY(PrinterOptions::readModelList().isEmpty());
}

void tst_PrinterOptions::fixedLists()
{
    // Size, first and last entry are compared, not those between.
    const QStringList com = PrinterOptions::serialPorts();
    QCOMPARE(com.size(), 10);
    QCOMPARE(com.first(), QString("COM1"));
    QCOMPARE(com.last(), QString("COM10"));
    const QStringList lpt = PrinterOptions::parallelPorts();
    QCOMPARE(lpt.size(), 10);
    QCOMPARE(lpt.first(), QString("LPT1"));
    QCOMPARE(lpt.last(), QString("LPT10"));
    QCOMPARE(PrinterOptions::baudRates(),
             (QStringList{"9600", "19200", "28800", "38400", "57600", "115200"}));
    QCOMPARE(PrinterOptions::modeData(), (QStringList{"Serial", "Parallel", "Ethernet"}));
    QCOMPARE(PrinterOptions::localHost(), QString("127.0.0.1"));
}

// Supplies main(); the moc include after it is needed because the Q_OBJECT class is declared in a
// .cpp file.
QTEST_MAIN(tst_PrinterOptions)
#include "tst_printeroptions.moc"
