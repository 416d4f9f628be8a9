/*
 * Follows print jobs from the command text to the bytes that come out. Direct jobs go to a serial,
 * parallel or network device and are answered with a status; template jobs are filled in and left
 * as files in PrintSpool::folder(). Some tests send messages through the page connection of
 * HostFixture, some call QBrowserView directly, and those that could exhaust memory or touch /dev
 * run the host in a ConfinedRun. A test writes its settings and templates before the job that
 * reads them, then compares replies, spool files and logged warnings.
 */
#include "confinedrun.h"
#include "hostfixture.h"
#include "freeport.h"
#include "printspool.h"
#include "pseudoterminal.h"
#include "tcpprinter.h"

#include <QDateTime>
#include <QDir>
#include <QLoggingCategory>
#include <QScopeGuard>
#include <QTextCodec>
#include <QtTest>


namespace {

// A folder that does not exist gives an empty list, just like an empty folder, so an empty result
// alone does not prove that the folder is there.
QStringList spoolFiles()
{
    return QDir(PrintSpool::folder()).entryList(QDir::Files, QDir::Name);
}

// Returns the content only when exactly one file is there. Otherwise it returns a text such as "<2
// files>", so that a failed comparison shows the count.
QByteArray spoolContent()
{
    const QStringList files = spoolFiles();
    if (files.size() != 1)
        return "<" + QByteArray::number(files.size()) + " files>";
    QFile f(PrintSpool::folder() + "/" + files.first());
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

void clearSpool()
{
    for (const QString &f : spoolFiles())
        QFile::remove(PrintSpool::folder() + "/" + f);
}

// The warnings logged while it lives that contain a text (passed on to the test's own handler).
class WarningCapture
{
public:
    // Text and lines are reset before the handler is installed, so it never sees what an earlier
    // capture left. Only one capture may live at a time: a second one would store this same
    // handler as the previous one, and the handler would then call itself without end.
    explicit WarningCapture(const QString &text)
    {
        s_text = text;
        s_lines.clear();
        s_previous = qInstallMessageHandler(handler);
    }
    ~WarningCapture() { qInstallMessageHandler(s_previous); }
    QStringList lines() const { return s_lines; }

private:
    // Keeps warnings only, but forwards every message, so QTest::ignoreMessage() still works while
    // a capture lives.
    static void handler(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        if (type == QtWarningMsg && message.contains(s_text))
            s_lines.append(message);
        s_previous(type, context, message);
    }
    // Static because qInstallMessageHandler() takes a plain function and passes it no object
    // pointer.
    static inline QString s_text;
    static inline QStringList s_lines;
    static inline QtMessageHandler s_previous = nullptr;
};

} // namespace

// Every test builds its own HostFixture or TempInstall, so settings and templates do not carry
// over from one row to the next. Where a view is created directly, the installation is declared
// first and therefore outlives it.
class tst_Printing : public QObject
{
    Q_OBJECT
private slots:
    void directPrint_data();
    void directPrint();
    void directPrintDefaultNetworkPort();
    void templateFallback_data();
    void templateFallback();
    void fieldsAndWrappers_data();
    void fieldsAndWrappers();
    void copies_data();
    void copies();
    void commandsThroughThePort_data();
    void commandsThroughThePort();
    void spoolFileNotPublishedOnFailure();
    void jobLimit_data();
    void jobLimit();
    void hostileJobsAreRefused_data();
    void hostileJobsAreRefused();
    void directPrintToMissingDevice();
    void labelLimitNotANumber_data();
    void labelLimitNotANumber();
    void lastTemplateOpenError_data();
    void lastTemplateOpenError();
};

void tst_Printing::directPrint_data()
{
    QTest::addColumn<QByteArray>("payload");   // %COM%, %LPT%, %TCP% stand for the devices
    QTest::addColumn<QString>("device");       // which device receives the data
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QByteArray>("reply");
    // Port names are matched without regard to case, and the baud rate follows a comma. The data
    // after the bar, control bytes included, must arrive unchanged.
    QTest::newRow("com with baud rate, lower case") << QByteArray("com2,19200|\x1b@ticket\n") << "com"
                                                    << QByteArray("\x1b@ticket\n") << QByteArray("0");
    QTest::newRow("com alone") << QByteArray("COM2|abc") << "com" << QByteArray("abc") << QByteArray("0");
    // A baud rate that is not a number does not stop the job.
    QTest::newRow("com with a baud text") << QByteArray("COM2,fast|abc") << "com" << QByteArray("abc") << QByteArray("0");
    // Only the bar after the address separates; later bars belong to the data.
    QTest::newRow("lpt") << QByteArray("LPT1|line|with|bars") << "lpt" << QByteArray("line|with|bars") << QByteArray("0");
    QTest::newRow("network printer with port") << QByteArray("127.0.0.1,%TCP%|net job") << "tcp"
                                               << QByteArray("net job") << QByteArray("0");
    // A first field of one character is passed over and the next field is taken as the address.
    // With nothing after it, as in the row "one-character field only", the job has no address.
    QTest::newRow("one-character first field skipped") << QByteArray("x|COM2|skipped") << "com"
                                                       << QByteArray("skipped") << QByteArray("0");
    // The reply is compared byte for byte, so its exact spelling is part of what the page
    // receives.
    QTest::newRow("empty payload") << QByteArray() << "" << QByteArray() << QByteArray("1|no valid address recived!");
    QTest::newRow("one-character field only") << QByteArray("x") << "" << QByteArray()
                                              << QByteArray("1|no valid address recived!");
    // The address is well formed here but the device cannot be opened. That is answered with a
    // bare "1", without the text used for a missing address.
    QTest::newRow("serial port missing") << QByteArray("COM7|abc") << "" << QByteArray() << QByteArray("1");
    QTest::newRow("parallel port missing") << QByteArray("LPT2|abc") << "" << QByteArray() << QByteArray("1");
    QTest::newRow("printer not listening") << QByteArray("127.0.0.1,%DEAD%|abc") << "" << QByteArray() << QByteArray("1");
}

void tst_Printing::directPrint()
{
    QFETCH(QByteArray, payload);
    QFETCH(QString, device);
    QFETCH(QByteArray, data);
    QFETCH(QByteArray, reply);
    HostFixture host;
    PseudoTerminal pty;
    QVERIFY(pty.isValid());
    const QString lp = host.install->path("lp0");
    QVERIFY(host.install->writeFile("lp0", QByteArray())); // the device stands in as a file
    // Maps port names to paths: COM2 to the pseudo terminal and LPT1 to an ordinary file, while
    // COM7 and LPT2 point to paths that are never created.
    QVERIFY(host.install->writeFile("bin/config/ports.ini",
                                    "[ports]\nCOM2=" + pty.slave().toLocal8Bit() + "\nLPT1=" + lp.toLocal8Bit()
                                        + "\nCOM7=" + host.install->path("no-tty").toLocal8Bit()
                                        + "\nLPT2=" + host.install->path("no-lp").toLocal8Bit() + "\n"));
    TcpPrinter tcp;
    const quint16 dead = FreePort::tcp();
    QVERIFY(dead > 0);
    // The port numbers are known only at run time, so the markers from the data rows are filled in
    // here.
    payload.replace("%TCP%", QByteArray::number(tcp.port())).replace("%DEAD%", QByteArray::number(dead));

    QVERIFY(host.connectPage());
    QCOMPARE(host.command("9|" + payload, reply.size()), reply);
    QCOMPARE(host.page.drain(100), QByteArray()); // no terminator, nothing more

    QFile lpFile(lp);
    const QByteArray lpData = lpFile.open(QIODevice::ReadOnly) ? lpFile.readAll() : QByteArray();
    // Network data can arrive after the reply, so this row polls first. The three comparisons
    // below then check in every row that the named device got the data and the other two got
    // nothing.
    if (device == "tcp")
        QTRY_COMPARE(tcp.received(), data);
    QCOMPARE(tcp.received(), device == "tcp" ? data : QByteArray());
    QCOMPARE(pty.drain(), device == "com" ? data : QByteArray());
    QCOMPARE(lpData, device == "lpt" ? data : QByteArray());
    // A port that maps to nothing is not made into a file.
    QVERIFY(!QFileInfo::exists(host.install->path("no-tty")));
    QVERIFY(!QFileInfo::exists(host.install->path("no-lp")));
}

void tst_Printing::directPrintDefaultNetworkPort()
{
    HostFixture host;
    // The port is fixed because the test is about the default: 9100 is used when no port follows
    // the address, or when the text after the comma is not a number. If another program holds
    // 9100, the next check fails.
    TcpPrinter printer(9100);
    QCOMPARE(printer.port(), quint16(9100));
    QVERIFY(host.connectPage());
    QCOMPARE(host.command("9|localhost|to 9100", 1), QByteArray("0"));
    // Blanks around the command number are accepted too.
    QCOMPARE(host.command(" 9 |127.0.0.1,abc|again", 1), QByteArray("0"));
    // Both jobs end up in one buffer in the order they were sent, "to 9100" and then "again".
    QTRY_COMPARE(printer.received(), QByteArray("to 9100again"));
}

void tst_Printing::templateFallback_data()
{
    QTest::addColumn<QStringList>("files");   // name=content
    QTest::addColumn<QString>("model");
    QTest::addColumn<QByteArray>("cmd");
    QTest::addColumn<QByteArray>("expected");
    // The candidates are tried in this order: command and model, command and COMMON, then
    // default.dat. Each file begins with a different word, so the result tells which one was used.
    const QStringList all{"10_M.dat=model $00", "10_COMMON.dat=common $00", "default.dat=default $00"};
    QTest::newRow("model template first") << all << "M" << QByteArray("10") << QByteArray("model A");
    // An empty template counts as absent, so the search goes on to the next candidate.
    QTest::newRow("empty model template skipped")
        << QStringList{"10_M.dat=", "10_COMMON.dat=common $00", "default.dat=default $00"} << "M"
        << QByteArray("10") << QByteArray("common A");
    QTest::newRow("other model uses common") << all << "N" << QByteArray("10") << QByteArray("common A");
    QTest::newRow("default last") << QStringList{"default.dat=default $00"} << "M" << QByteArray("10")
                                  << QByteArray("default A");
    QTest::newRow("no template") << QStringList{} << "M" << QByteArray("10") << QByteArray();
    // For cards the type is part of the command name, so "13_2" looks for 13_2_COMMON.dat and must
    // not settle for 13_COMMON.dat.
    QTest::newRow("card type 2 common") << QStringList{"13_2_COMMON.dat=card $00", "13_COMMON.dat=wrong"} << ""
                                        << QByteArray("13_2") << QByteArray("card A");
}

void tst_Printing::templateFallback()
{
    QFETCH(QStringList, files);
    QFETCH(QString, model);
    QFETCH(QByteArray, cmd);
    QFETCH(QByteArray, expected);
    HostFixture host;
    host.install->writeConfig({{"printer/model", model}});
    // Splits at the first '=' only, so the content may hold more of them, and "10_M.dat=" makes an
    // empty file.
    for (const QString &f : files)
        QVERIFY(host.install->writeFile("bin/config/" + f.section('=', 0, 0), f.section('=', 1).toUtf8()));
    // Makes sure that the model set above is in effect; otherwise a row could reach a fallback
    // template for the wrong reason.
    QCOMPARE(QBrowserView::model(), model);
    QCOMPARE(host.view->preparePrintData(cmd, "A", 1, 1.0), expected);
}

void tst_Printing::fieldsAndWrappers_data()
{
    QTest::addColumn<QByteArray>("cmd");
    QTest::addColumn<QByteArray>("templ");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QByteArray>("expected");
    QTextCodec *gbk = QTextCodec::codecForName("GBK");
    // Written as UTF-8 bytes, so the test does not depend on the encoding in which the compiler
    // reads the source.
    const QString dish = QString::fromUtf8("\xe5\xae\xab\xe4\xbf\x9d\xe9\xb8\xa1\xe4\xb8\x81"); // a dish name
    QTest::newRow("fields fill $00 onwards") << QByteArray("12") << QByteArray("[$00][$01][$02]")
                                             << QByteArray("a|b|c") << QByteArray("[a][b][c]");
    // A mark without a matching field is replaced by nothing instead of being printed as "$05".
    QTest::newRow("missing fields are empty") << QByteArray("10") << QByteArray("[$00][$05]") << QByteArray("a")
                                              << QByteArray("[a][]");
    QTest::newRow("wrapper from model.txt") << QByteArray("10") << QByteArray("$00 $01")
                                            << QByteArray("x|y") << QByteArray("x <<y>>");
    // Payloads arrive as UTF-8 while templates hold GBK, so each value has to be converted before
    // it is inserted. Otherwise the ticket would mix two encodings.
    QTest::newRow("values encoded in GBK") << QByteArray("10") << gbk->fromUnicode(QString::fromUtf8("\xe8\x8f\x9c:$00"))
                                           << dish.toUtf8() << gbk->fromUnicode(QString::fromUtf8("\xe8\x8f\x9c:") + dish);
    // For cards the fields close up: "A||C" fills $00 with A and $01 with C, and $02 is left
    // empty.
    QTest::newRow("card drops empty fields") << QByteArray("13_3") << QByteArray("$00,$01,$02")
                                             << QByteArray("A||C") << QByteArray("A,C,");
    // The wrapper goes by the position in the payload, the mark by the position after closing up.
    // C is field 02 in "A||C", so it gets the wrapper ($02), yet the wrapped "(C)" is printed at
    // $01.
    QTest::newRow("card wrapper chosen by position") << QByteArray("13_1") << QByteArray("$00,$01")
                                                     << QByteArray("A||C") << QByteArray("A,(C)");
    // Builds "0|1|...|21", where each value equals its own index, so a shifted field would show at
    // once.
    QByteArray many;
    for (int i = 0; i < 22; ++i)
        many += QByteArray::number(i) + (i < 21 ? "|" : "");
    // Marks $00 to $19 are filled; $20 is no mark and stays in the text as it is.
    QTest::newRow("values beyond the twentieth are not printed") << QByteArray("10") << QByteArray("$10 $19 $20")
                                                                 << many << QByteArray("10 19 $20");
    // Three line feeds in a row become one, whereas two CR LF pairs are left alone because their
    // line feeds are not adjacent.
    QTest::newRow("three line feeds collapse") << QByteArray("10") << QByteArray("a\n\n\nb\r\n\r\nc")
                                               << QByteArray("") << QByteArray("a\nb\r\n\r\nc");
    QTest::newRow("$T and $I on one copy") << QByteArray("10") << QByteArray("x $I $T") << QByteArray("")
                                           << QByteArray("x 1 1");
    QTest::newRow("$I at the very start stays") << QByteArray("10") << QByteArray("$I $I") << QByteArray("")
                                                << QByteArray("$I $I");
}

void tst_Printing::fieldsAndWrappers()
{
    QFETCH(QByteArray, cmd);
    QFETCH(QByteArray, templ);
    QFETCH(QByteArray, payload);
    QFETCH(QByteArray, expected);
    std::unique_ptr<TempInstall> install = std::make_unique<TempInstall>();
    // One model.txt serves all rows. A line reads command_$field=wrapper, and the field's mark
    // inside the wrapper stands for the value.
    QVERIFY(install->writeFile("bin/config/model.txt", "10_$01=<<$01>>\n13_1_$02=($02)\n"));
    QVERIFY(install->writeFile("bin/config/" + cmd + "_COMMON.dat", templ));
    QBrowserView view;
    QCOMPARE(view.preparePrintData(cmd, payload, 1, 1.0), expected);
}

void tst_Printing::copies_data()
{
    QTest::addColumn<int>("copies");
    QTest::addColumn<double>("amount");
    QTest::addColumn<QByteArray>("templ");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("2.5 labels: 1, 2, then the amount") << 3 << 2.5 << QByteArray("L$I/$T;")
                                                       << QByteArray("L1/2.5;L2/2.5;L2.5/2.5;");
    QTest::newRow("no $I: same text each copy") << 2 << 2.0 << QByteArray("same;") << QByteArray("same;same;");
    // Amounts are printed with six significant digits, so a large one switches to exponent
    // notation.
    QTest::newRow("amount in six digits") << 1 << 1234567.0 << QByteArray("x$T") << QByteArray("x1.23457e+06");
}

void tst_Printing::copies()
{
    QFETCH(int, copies);
    QFETCH(double, amount);
    QFETCH(QByteArray, templ);
    QFETCH(QByteArray, expected);
    TempInstall install;
    QVERIFY(install.writeFile("bin/config/12_COMMON.dat", templ));
    QBrowserView view;
    QCOMPARE(view.preparePrintData("12", "", copies, amount), expected);

    QVERIFY(install.writeFile("bin/config/10_COMMON.dat", "at $DATE"));
    // The minute may change while the job is prepared, so the clock is read before and after, and
    // either value is accepted.
    const QByteArray before = QDateTime::currentDateTime().toString("yyyy-MM-dd hh:mm").toLatin1();
    const QByteArray stamped = view.preparePrintData("10", "", 1, 1.0);
    const QByteArray after = QDateTime::currentDateTime().toString("yyyy-MM-dd hh:mm").toLatin1();
    QVERIFY2(stamped == "at " + before || stamped == "at " + after, stamped.constData());
}

void tst_Printing::commandsThroughThePort_data()
{
    QTest::addColumn<int>("isPrint");
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<QByteArray>("spooled"); // empty: no spool file
    QTest::newRow("kitchen ticket") << 1 << QByteArray("10|a|b") << QByteArray("K a b;");
    QTest::newRow("kitchen ticket while printing is off") << 0 << QByteArray("10|a|b") << QByteArray();
    // The -1 is only a marker: the test writes the text "yes" in its place, and a text that is not
    // a number leaves printing off.
    QTest::newRow("printing setting not a number") << -1 << QByteArray("10|a|b") << QByteArray();
    // The quantity is rounded up, so 2.5 gives three labels. It is not a field itself: $00 is the
    // first value after it.
    QTest::newRow("barcode 2.5 labels") << 1 << QByteArray("12|2.5|rice") << QByteArray("B rice 1;B rice 2;B rice 2.5;");
    QTest::newRow("barcode quantity 0") << 1 << QByteArray("12|0|rice") << QByteArray();
    QTest::newRow("barcode quantity text") << 1 << QByteArray("12|many|rice") << QByteArray();
    // One above the limit of 5 that the test configures. The whole job is dropped, not cut down to
    // five labels.
    QTest::newRow("barcode above the limit") << 1 << QByteArray("12|6|rice") << QByteArray();
    // The type selects the template 13_2 and is then removed, so $00 is A and, with the empty
    // field dropped, $01 is C.
    QTest::newRow("card type 2") << 1 << QByteArray("13|2|A||C") << QByteArray("C2 A C;");
    QTest::newRow("card type 4") << 1 << QByteArray("13|4|A") << QByteArray();
    QTest::newRow("card type text") << 1 << QByteArray("13|x|A") << QByteArray();
}

void tst_Printing::commandsThroughThePort()
{
    QFETCH(int, isPrint);
    QFETCH(QByteArray, message);
    QFETCH(QByteArray, spooled);
    HostFixture host;
    QMap<QString, QVariant> config{{"printer/barcode_copies_limit", 5}};
    config.insert("printer/isPrint", isPrint < 0 ? QVariant("yes") : QVariant(isPrint));
    host.install->writeConfig(config);
    // Ends in two line feeds, of which one reaches the spool file; the comparison at the end adds
    // a single "\n" for command 10.
    QVERIFY(host.install->writeFile("bin/config/10_COMMON.dat", "K $00 $01;\n\n"));
    QVERIFY(host.install->writeFile("bin/config/12_COMMON.dat", "B $00 $I;"));
    QVERIFY(host.install->writeFile("bin/config/13_2_COMMON.dat", "C2 $00 $01;"));
    clearSpool();
    QVERIFY(host.connectPage());
    QCOMPARE(host.command(message, 0, 800), QByteArray()); // template commands never reply
    if (spooled.isEmpty()) {
        QVERIFY(spoolFiles().isEmpty());
    } else {
        QCOMPARE(spoolFiles().size(), 1);
        // Checks the name as well, so a file left behind under some other working name does not
        // pass for a finished job.
        QVERIFY(spoolFiles().first().endsWith(".pdt"));
        QVERIFY(spoolFiles().first().startsWith("{"));
        QCOMPARE(spoolContent(), spooled + (message.startsWith("10") ? "\n" : ""));
    }
}

void tst_Printing::spoolFileNotPublishedOnFailure()
{
    TempInstall install;
    QVERIFY(install.writeFile("bin/config/10_COMMON.dat", "ticket"));
    QBrowserView view;
    // Shows first that this job does print, so that the missing output further down can only come
    // from the blocked folder.
    view.printBill("10", "", 1, 1.0);
    QCOMPARE(spoolFiles().size(), 1);
    clearSpool();
    // The spool folder is not a folder: nothing is written and nothing half-made is left.
    const QString folder = PrintSpool::folder();
    QVERIFY(QDir(folder).removeRecursively());
    // writeFile() is given paths relative to the installation, hence the conversion of the spool
    // path.
    QVERIFY(install.writeFile(QDir(install.root()).relativeFilePath(folder), "not a folder"));
    view.printBill("10", "", 1, 1.0);
    QVERIFY(QFileInfo(folder).isFile());
    // Looks in the parent folder, where a partly written file could have landed beside the blocked
    // path.
    QCOMPARE(QFileInfo(folder).dir().entryList(QDir::Files | QDir::NoDotAndDotDot),
             QStringList{QFileInfo(folder).fileName()});
}

void tst_Printing::jobLimit_data()
{
    QTest::addColumn<QVariant>("limit"); // printer/max_job_bytes; invalid: not set
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<bool>("printed");
    // Each label is "[<ab>]n;": the wrapper from model.txt counts, and so does every copy.
    QTest::newRow("labels with wrapper exactly at the limit") << QVariant(16) << QByteArray("2|ab") << true;
    // "[<ab>]1;" is 8 bytes, so two labels need 16: a limit of 16 lets them through and 15 does
    // not.
    QTest::newRow("one byte above the limit") << QVariant(15) << QByteArray("2|ab") << false;
    // 1.25 is rounded up to two labels, "[<ab>]1;" with 8 bytes and "[<ab>]1.25;" with 11,
    // together 19. Counting the first label twice would give only 16.
    QTest::newRow("amount on the last label counts") << QVariant(19) << QByteArray("1.25|ab") << true;
    QTest::newRow("amount on the last label, one above") << QVariant(18) << QByteArray("1.25|ab") << false;
    QTest::newRow("limit not a number: the default") << QVariant("big") << QByteArray("2|ab") << true;
    // The text around the field takes 6 bytes, so the single label comes to exactly 8388608 bytes.
    const QByteArray eightMiB(8 * 1024 * 1024 - 6, 'x'); // "[<" ">]1;" around it
    QTest::newRow("default is 8 MiB: at it") << QVariant() << QByteArray("1|" + eightMiB) << true;
    QTest::newRow("default is 8 MiB: above it") << QVariant() << QByteArray("1|" + eightMiB + 'x') << false;
}

void tst_Printing::jobLimit()
{
    QFETCH(QVariant, limit);
    QFETCH(QByteArray, message);
    QFETCH(bool, printed);
    TempInstall install;
    // An invalid limit leaves the setting out altogether, which is how the default rows reach the
    // built-in limit.
    if (limit.isValid())
        install.writeConfig({{"printer/max_job_bytes", limit}});
    QVERIFY(install.writeFile("bin/config/model.txt", "12_$00=<$00>\n"));
    QVERIFY(install.writeFile("bin/config/12_COMMON.dat", "[$00]$I;"));
    clearSpool();
    QBrowserView view;
    // The information line of a job carries its payload: megabytes here.
    QLoggingCategory::setFilterRules(QStringLiteral("default.info=false"));
    // Restores the logging rules on every way out, including the early return of a failed check,
    // so later tests log as usual.
    const auto restore = qScopeGuard([] { QLoggingCategory::setFilterRules(QString()); });
    // Has to be announced before the job runs. It also makes the warning compulsory: the test
    // fails if the message never comes.
    if (!printed)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^print job 12 \\(\\d+ copies\\) needs at least \\d+ bytes, "
                                                                "above the limit of \\d+ bytes: not printed$"));
    view.barcodePrint("12", message);
    QCOMPARE(spoolFiles().size(), printed ? 1 : 0);
    // For the rows with megabytes only the number of files is checked; the short ones are compared
    // in full.
    if (printed && message.size() < 100)
        QCOMPARE(spoolContent(), message.startsWith("2|") ? QByteArray("[<ab>]1;[<ab>]2;") : QByteArray("[<ab>]1;[<ab>]1.25;"));
}

void tst_Printing::hostileJobsAreRefused_data()
{
    QTest::addColumn<QString>("templateFile");
    QTest::addColumn<QByteArray>("templ");
    QTest::addColumn<QByteArray>("wrapper"); // a line of model.txt
    QTest::addColumn<QByteArray>("message");
    // Message and template are small; only their product is huge. 10000 labels with this field
    // need about 2.5 GB.
    const QByteArray field(250000, 'v');
    // A wrapper of just 300,000 bytes, but with each mark replaced by the 250,000-byte field it
    // would grow to 25 GB.
    const QByteArray manyMarks = QByteArray("$00").repeated(100000);
    // With only default.dat present the label job uses the last fallback, so the limit has to hold
    // for that template as well.
    QTest::newRow("10000 labels of a 250,000-byte field")
        << "default.dat" << QByteArray("L $00 $I") << QByteArray() << QByteArray("12|10000|" + field);
    QTest::newRow("label wrapper naming its field 100,000 times")
        << "default.dat" << QByteArray("L $00 $I") << QByteArray("12_$00=" + manyMarks)
        << QByteArray("12|1|" + field);
    QTest::newRow("kitchen wrapper naming its field 100,000 times")
        << "10_COMMON.dat" << QByteArray("K $00") << QByteArray("10_$00=" + manyMarks) << QByteArray("10|" + field);
    QTest::newRow("card wrapper naming its field 100,000 times")
        << "13_1_COMMON.dat" << QByteArray("C $00") << QByteArray("13_1_$00=" + manyMarks)
        << QByteArray("13|1|" + field);
}

// Each job would need gigabytes; the host runs confined, so a job that is built anyway ends
// the helper at its memory limit instead of filling the machine's memory.
void tst_Printing::hostileJobsAreRefused()
{
    QFETCH(QString, templateFile);
    QFETCH(QByteArray, templ);
    QFETCH(QByteArray, wrapper);
    QFETCH(QByteArray, message);
    TempInstall install;
    // Printing is switched on so that a job is refused for its size and not because of this
    // setting.
    install.writeConfig({{"printer/isPrint", 1}});
    QVERIFY(install.writeFile("bin/config/" + templateFile, templ));
    if (!wrapper.isEmpty())
        QVERIFY(install.writeFile("bin/config/model.txt", wrapper + "\n"));
    clearSpool();

    const ConfinedRun run(install, {message});
    // Without isolation the job must not be run at all, so the test is skipped rather than failed.
    if (run.cannotIsolate())
        QSKIP("no private namespaces here");
    QVERIFY2(run.endedNormally(), run.result.output.right(2000).constData());
    QCOMPARE(run.milliseconds.size(), 1);
    // A refusal has to come quickly, which means the size is worked out before the text is built.
    QVERIFY2(run.milliseconds.first() < 5000, QByteArray::number(run.milliseconds.first()).constData());
    QVERIFY(spoolFiles().isEmpty());
    const QByteArrayList warnings = run.linesWith("above the limit");
    QCOMPARE(warnings.size(), 1);
    // The warning must not carry the payload: it stays under 200 bytes and shows no run of the
    // field's letters.
    QVERIFY2(warnings.first().size() < 200 && !warnings.first().contains("vvvv"), warnings.first().left(300).constData());
}

// As root, a parallel name that maps to no device must not become a file in /dev: the host
// runs with a private /dev, so a file made there harms nothing and is seen.
void tst_Printing::directPrintToMissingDevice()
{
    TempInstall install;
    // Covers the number 0, a missing number, a lower-case name without a device, and a name that
    // climbs out of its folder with "..".
    const QByteArrayList messages{"9|LPT0|x", "9|LPT|x", "9|lpt9|x", "9|COM0|x", "9|COM1/../x|x"};
    const ConfinedRun run(install, messages, true);
    if (run.cannotIsolate())
        QSKIP("no private namespaces here");
    QVERIFY2(run.endedNormally(), run.result.output.right(2000).constData());
    // Each message gets its own "1", so a failed job does not stop the ones after it.
    QCOMPARE(run.replies, QByteArrayList({"1", "1", "1", "1", "1"}));
    QCOMPARE(run.created, QStringList());
    // Every refused name must leave exactly one line in the log.
    QCOMPARE(run.linesWith("missing").size(), messages.size());
}

void tst_Printing::labelLimitNotANumber_data()
{
    QTest::addColumn<QByteArray>("line"); // as written by hand into config.ini
    QTest::addColumn<QString>("logged");
    // QSettings takes an unquoted comma for a list separator and a quoted one for text. In both
    // rows the warning has to show the value in one piece.
    QTest::newRow("thousands separator") << QByteArray("barcode_copies_limit=10,000") << "\"10,000\"";
    QTest::newRow("quoted thousands separator") << QByteArray("barcode_copies_limit=\"5,000\"") << "\"5,000\"";
    QTest::newRow("a word") << QByteArray("barcode_copies_limit=many") << "\"many\"";
    // Zero is a number but no usable limit, so it is treated like a word: one warning, and the
    // default applies.
    QTest::newRow("zero") << QByteArray("barcode_copies_limit=0") << "\"0\"";
}

void tst_Printing::labelLimitNotANumber()
{
    QFETCH(QByteArray, line);
    QFETCH(QString, logged);
    TempInstall install;
    // Written as raw text rather than through writeConfig(), so that commas and quotes reach the
    // file exactly as the row gives them.
    QVERIFY(install.writeFile("bin/config.ini", "[printer]\nisPrint=1\n" + line + "\n"));
    QVERIFY(install.writeFile("bin/config/12_COMMON.dat", "L$I;"));
    clearSpool();
    QBrowserView view;
    // Must exist before the first job, since the warning about the setting is expected only once.
    const WarningCapture warnings("barcode_copies_limit");
    view.barcodePrint("12", "3|x");
    view.barcodePrint("12", "3|x");
    QCOMPARE(spoolFiles().size(), 2);
    // The default limit holds.
    QTest::ignoreMessage(QtWarningMsg, "barcode quantity 10001 above the limit of 10000: not printed");
    // One above the default of 10000, so the number of spool files stays at two. Its own warning
    // says "barcode quantity" and does not contain the captured text.
    view.barcodePrint("12", "10001|x");
    QCOMPARE(spoolFiles().size(), 2);
    // Three jobs have run by now, yet the setting was reported a single time.
    QCOMPARE(warnings.lines().size(), 1);
    QVERIFY2(warnings.lines().first().contains(logged), qPrintable(warnings.lines().first()));
}

void tst_Printing::lastTemplateOpenError_data()
{
    QTest::addColumn<QString>("fallback"); // what default.dat is; empty: none
    QTest::addColumn<QByteArray>("printed");
    QTest::addColumn<int>("warnings");
    QTest::newRow("missing") << QString() << QByteArray() << 1;
    // The path exists but cannot be read as a file, which must end like a missing template: empty
    // output and one warning.
    QTest::newRow("a folder, not a file") << "folder" << QByteArray() << 1;
    QTest::newRow("a readable file") << "file" << QByteArray("default A") << 0;
}

void tst_Printing::lastTemplateOpenError()
{
    QFETCH(QString, fallback);
    QFETCH(QByteArray, printed);
    QFETCH(int, warnings);
    HostFixture host;
    const QString path = host.install->bin() + "/config/default.dat";
    if (fallback == "folder")
        QVERIFY(QDir().mkpath(path));
    else if (fallback == "file")
        QVERIFY(host.install->writeFile("bin/config/default.dat", "default $00"));
    const WarningCapture capture("Open file error: ");
    QCOMPARE(host.view->preparePrintData("10", "A", 1, 1.0), printed);
    // The candidates tried before default.dat are absent in every row and must not be reported.
    // Only a failure of the last one is logged, so the readable file gives no warning at all.
    QCOMPARE(capture.lines().size(), warnings);
    if (warnings)
        QCOMPARE(capture.lines().first(), "Open file error: " + path);
}

// Creates an application object before the tests run, which the socket traffic and the event
// processing inside QTRY_COMPARE depend on.
QTEST_MAIN(tst_Printing)
#include "tst_printing.moc"
