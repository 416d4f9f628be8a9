/*
 * Tests the thread that prints spooled jobs, from port names and single prints over serial,
 * parallel and network links up to whole spool loops shared by several threads and programs. Tests
 * put files into PrintSpool::folder(), start threads or spoolholder programs, then compare what is
 * left in the folder with what a test printer received. A message handler collects log lines under
 * a mutex, and the decision each thread takes at its start is read back from them. Tests that
 * count decisions therefore call clearLines() before the first start they count.
 */
#include "childprocess.h"
#include "freeport.h"
#include "lockfiles.h"
#include "printeraddress.h"
#include "printspool.h"
#include "pseudoterminal.h"
#include "qprintthread.h"
#include "tcpprinter.h"
#include "tempinstall.h"
#include "testhost.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMutex>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QtTest>

#include <csignal>
#include <functional>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace {

// A failing check in here returns from this helper only; the calling test runs on.
void writeSpoolFile(const QString &name, const QByteArray &content)
{
    QDir().mkpath(PrintSpool::folder());
    QFile f(PrintSpool::folder() + QLatin1Char('/') + name);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(content), qint64(content.size()));
}

// Sorted by name to match the lists the tests build. Files without the .pdt ending, which are not
// yet published, are left out.
QStringList spoolNames()
{
    return QDir(PrintSpool::folder()).entryList({"*.pdt"}, QDir::Files, QDir::Name);
}

// What printing threads decided at their start, in order: "dropped" (no other one ran),
// "kept" (another one ran), "unknown".
QMutex linesMutex;
// Printing threads log from their own threads, so each access holds linesMutex.
QStringList lines;
QtMessageHandler previousHandler = nullptr;

// The lock covers the append only. Each line is then passed on, which keeps the normal output and
// QTest::ignoreMessage() working.
void recordLine(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    {
        QMutexLocker lock(&linesMutex);
        lines << text;
    }
    previousHandler(type, context, text);
}

// Gives at most one decision per line and skips other lines, keeping their order. It serves both
// the lines of this program and the log file of a SpoolHolder.
QStringList decisionsIn(const QStringList &from)
{
    QStringList out;
    for (const QString &line : from) {
        // "cannot tell whether another printing thread is running" first: it holds the others' words.
        if (line.contains(QLatin1String("cannot tell whether another printing thread")))
            out << QStringLiteral("unknown");
        else if (line.contains(QLatin1String("no other printing thread is running")))
            out << QStringLiteral("dropped");
        else if (line.contains(QLatin1String("another printing thread is running")))
            out << QStringLiteral("kept");
    }
    return out;
}

QStringList decisions()
{
    QMutexLocker lock(&linesMutex);
    return decisionsIn(lines);
}

void clearLines()
{
    QMutexLocker lock(&linesMutex);
    lines.clear();
}

// A printer that is off: a network printer on a port where nothing listens.
void printerOff(const TempInstall &install, quint16 deadPort)
{
    // Printing is on, so the loop tries and fails and the jobs stay. With delete_file_on_start
    // set, files vanish only when a start clears them, which makes the spool folder show the
    // decision.
    install.writeConfig({{"printer/isPrint", 1},
                         {"printer/mode", "Ethernet"},
                         {"printer/port", QString("127.0.0.1:%1").arg(deadPort)},
                         {"printer/delete_file_on_start", 1}});
}

// Numbers are padded to three digits, so name order is number order: prefix "ticket" and i = 7
// give "{ticket-007}.pdt". The returned list compares directly with spoolNames().
QStringList writeJobs(const QString &prefix, int count)
{
    QStringList names;
    for (int i = 0; i < count; ++i) {
        const QString name = QStringLiteral("{%1-%2}.pdt").arg(prefix).arg(i, 3, 10, QLatin1Char('0'));
        writeSpoolFile(name, "kitchen ticket " + QByteArray::number(i));
        names << name;
    }
    names.sort();
    return names;
}

// Waits until a start has been decided: its decision (the count-th) is logged once the
// clearing, if any, is over. The spool alone does not tell: it changes file by file.
void awaitStart(const std::function<QStringList()> &decided, int count)
{
    // A timeout returns from this helper only. A caller that must not go on has to ask
    // QTest::currentTestFailed().
    QTRY_VERIFY_WITH_TIMEOUT(decided().size() >= count, 10000);
}

// A second program with a printing thread: spoolholder, logging into a file of its own.
class SpoolHolder
{
public:
    // Both files are named after the holder, "host" giving host.log and host.quit, so holders
    // sharing an install need different names.
    explicit SpoolHolder(const TempInstall &install, const QString &name)
        : m_log(install.path(name + QStringLiteral(".log")))
        , m_quit(install.path(name + QStringLiteral(".quit")))
    {
    }
    // Ends a program that a failed test left running. The tests declare holders after their
    // TempInstall, so the signal is sent before the install is torn down.
    ~SpoolHolder()
    {
        if (m_pid > 0 && TestHost::isRunning(m_pid))
            ::kill(pid_t(m_pid), SIGKILL);
    }
    // As the account 65534 when asked (a program of another account of the machine).
    bool start(bool asAnotherAccount = false)
    {
        if (!asAnotherAccount)
            return ChildProcess::startDetached(QStringLiteral(SPOOLHOLDER), {m_log, m_quit}, QString(), &m_pid);
        // setpriv switches the ids and then executes spoolholder in its own place, so m_pid is the
        // holder's pid here too. Clearing the supplementary groups keeps group rights of this
        // account from helping it.
        return ChildProcess::startDetached(QStringLiteral("setpriv"),
                                           {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                                            QStringLiteral("--clear-groups"), QStringLiteral(SPOOLHOLDER), m_log, m_quit},
                                           QString(), &m_pid);
    }
    QStringList lines() const
    {
        QFile file(m_log);
        // A log that does not exist yet reads as no lines, so awaitStart() simply keeps polling.
        if (!file.open(QIODevice::ReadOnly))
            return QStringList();
        return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    QStringList decisions() const { return decisionsIn(lines()); }
    // The mere existence of the quit file asks the program to end. It does so in its own time, so
    // callers poll hasEnded() afterwards.
    void close() const
    {
        QFile quit(m_quit);
        quit.open(QIODevice::WriteOnly);
    }
    // SIGKILL cannot be caught, so none of the program's own cleanup runs.
    void crash() const { ::kill(pid_t(m_pid), SIGKILL); }
    bool hasEnded() const { return TestHost::hasEnded(m_pid); }

private:
    QString m_log;
    QString m_quit;
    // Stays 0 until start() fills it in; the destructor sends no signal before that.
    qint64 m_pid = 0;
};

} // namespace

class tst_QPrintThread : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void devicePath_data();
    void devicePath();
    void comPrintOnPty_data();
    void comPrintOnPty();
    void comPrintFailsWithoutDevice();
    void parallelPrintAppendsToFile();
    void parallelPrintFailsOnUnwritable();
    void missingDeviceIsNotCreated_data();
    void missingDeviceIsNotCreated();
    void networkPrintToLoopback();
    void networkPrintFailsFast();
    void networkPrintNeedsEveryByteTaken_data();
    void networkPrintNeedsEveryByteTaken();
    void jammedPrinterKeepsTheJob();
    void spoolLoopPrintsAndDeletes();
    void spoolLoopKeepsFilesWhileOffOrFailing();
    void spoolBudget_data();
    void spoolBudget();
    void spoolLoopDropsFilesOnStartWhenAsked();
    void runningThreadKeepsItsJobsAtAnotherStart();
    void simultaneousStartsClearOnce();
    void seededSchedules_data();
    void seededSchedules();
    void programsShareTheSpool();
    void crashedProgramHoldsNothing();
    void startLockThatIsNoLockFile_data();
    void startLockThatIsNoLockFile();
    void spoolLoopFollowsConfigChanged();
    void twoSpoolLoopsPrintEachFileOnce();
    void printedFileThatCannotBeRemovedPrintsOnce();
    void destroyedWhileRunning();
    void quitEndsLoop();
};

void tst_QPrintThread::initTestCase()
{
    // Qt Test has its own handler in place by now, so that is the one recordLine() passes lines on
    // to.
    previousHandler = qInstallMessageHandler(recordLine);
}

void tst_QPrintThread::devicePath_data()
{
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("device");
    // Ports count from 1 and devices from 0: COM1 is ttyS0, and COM10 is ttyS9, so both digits
    // have to be read.
    QTest::newRow("COM1") << "COM1" << "/dev/ttyS0";
    QTest::newRow("lower case com3") << "com3" << "/dev/ttyS2";
    QTest::newRow("COM10") << "COM10" << "/dev/ttyS9";
    QTest::newRow("LPT1") << "LPT1" << "/dev/lp0";
    QTest::newRow("LPT2 with blanks") << " LPT2 " << "/dev/lp1";
    // An entry in the ports.ini written by devicePath() wins over the numbering, which would give
    // /dev/ttyS1 here. The next row shows that the entry is found in any case.
    QTest::newRow("overridden COM2") << "COM2" << "/dev/ttyUSB0";
    QTest::newRow("overridden lpt3") << "lpt3" << "/tmp/lp-file";
    // An absolute path passes unchanged, while a bare name gets /dev/ put in front.
    QTest::newRow("absolute path") << "/dev/pts/4" << "/dev/pts/4";
    QTest::newRow("bare device name") << "ttyACM0" << "/dev/ttyACM0";
    QTest::newRow("empty") << "" << "";
}

void tst_QPrintThread::devicePath()
{
    QFETCH(QString, port);
    QFETCH(QString, device);
    TempInstall install;
    QVERIFY(install.writeFile("bin/config/ports.ini", "[ports]\nCOM2=/dev/ttyUSB0\nLPT3=/tmp/lp-file\n"));
    QCOMPARE(QPrintThread::devicePath(port), device);
}

void tst_QPrintThread::comPrintOnPty_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<int>("baud");
    QTest::newRow("text at 9600") << QByteArray("hello printer") << 9600;
    // The length is given because the array would otherwise end at the first NUL. The bytes must
    // arrive unchanged, so the terminal may not turn a line feed into carriage return and line
    // feed.
    QTest::newRow("raw bytes keep line feeds and NULs at 19200")
        << QByteArray("\x1b@line 1\nline 2\r\n\x00\xff\x1dV\x00", 20) << 19200;
    QTest::newRow("large job at 115200") << QByteArray(20000, 'x') << 115200;
}

void tst_QPrintThread::comPrintOnPty()
{
    QFETCH(QByteArray, data);
    QFETCH(int, baud);
    TempInstall install;
    PseudoTerminal pty;
    QVERIFY(pty.isValid());
    QVERIFY(install.writeFile("bin/config/ports.ini", "[ports]\nCOM2=" + pty.slave().toLocal8Bit() + "\n"));

    bool ok = false;
    // The pty holds only a few kilobytes: read while the call writes.
    QByteArray got;
    std::thread reader([&] { got = pty.read(data.size(), 5000); });
    ok = QPrintThread::comPrint(data, "COM2", baud);
    // Joined before the checks: a failing QVERIFY returns, and destroying a thread that is still
    // joinable ends the program.
    reader.join();
    QVERIFY(ok);
    QCOMPARE(got.size(), data.size());
    QCOMPARE(got, data);
}

void tst_QPrintThread::comPrintFailsWithoutDevice()
{
    TempInstall install;
    QVERIFY(install.writeFile("bin/config/ports.ini", "[ports]\nCOM1=" + install.path("no-such-tty").toLocal8Bit() + "\n"));
    QVERIFY(!QPrintThread::comPrint("x", "COM1", 9600));
    QVERIFY(!QPrintThread::comPrint("x", "", 9600));
}

void tst_QPrintThread::parallelPrintAppendsToFile()
{
    TempInstall install;
    const QString lp = install.path("lp0");
    QVERIFY(install.writeFile("lp0", QByteArray())); // an existing file may stand in for the port
    QVERIFY(install.writeFile("bin/config/ports.ini", "[ports]\nLPT1=" + lp.toLocal8Bit() + "\n"));
    QVERIFY(QPrintThread::parallelPrint("first\n", "LPT1"));
    // The second print names the port in lower case and must append to the same file: 6 bytes and
    // then 7, the NUL included, make the 13 compared below.
    QVERIFY(QPrintThread::parallelPrint(QByteArray("second\x00", 7), "lpt1"));
    QFile f(lp);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), QByteArray("first\nsecond\x00", 13));
}

void tst_QPrintThread::parallelPrintFailsOnUnwritable()
{
    TempInstall install;
    QVERIFY(install.writeFile("bin/config/ports.ini",
                              "[ports]\nLPT1=" + install.path("missing/dir/lp0").toLocal8Bit() + "\n"));
    QVERIFY(!QPrintThread::parallelPrint("x", "LPT1"));
}

void tst_QPrintThread::missingDeviceIsNotCreated_data()
{
    QTest::addColumn<QString>("port");
    QTest::newRow("parallel") << "LPT1";
    QTest::newRow("serial") << "COM1";
}

void tst_QPrintThread::missingDeviceIsNotCreated()
{
    QFETCH(QString, port);
    TempInstall install;
    const QString missing = install.path("no-device");
    QVERIFY(install.writeFile("bin/config/ports.ini", "[ports]\n" + port.toLatin1() + "=" + missing.toLocal8Bit() + "\n"));
    // The test also fails if this exact warning is not logged.
    QTest::ignoreMessage(QtWarningMsg, qPrintable("[SPOOL] device " + missing + " for " + port + " is missing"));
    QVERIFY(!QPrintThread::print("x", PrinterAddress::fromCommand(port)));
    // Opening with creation allowed would leave a plain file at the device's path, and later jobs
    // would vanish into it as if printed.
    QVERIFY(!QFileInfo::exists(missing));
}

void tst_QPrintThread::networkPrintToLoopback()
{
    TcpPrinter device;
    const QByteArray job("\x1b@ticket\n\x1dV\x01", 12);
    QVERIFY(QPrintThread::networkPrint(job, "127.0.0.1", device.port()));
    // The kernel accepts the connection and the few bytes by itself, so the print can succeed
    // first. The printer object reads them only once this wait runs the event loop.
    QTRY_COMPARE(device.closed, 1);
    QCOMPARE(device.jobs, QList<QByteArray>{job});
}

void tst_QPrintThread::networkPrintFailsFast()
{
    const quint16 port = FreePort::tcp();
    QVERIFY(port > 0);
    QElapsedTimer clock;
    clock.start();
    QVERIFY(!QPrintThread::networkPrint("x", "127.0.0.1", port));
    QVERIFY(!QPrintThread::networkPrint("x", "", 9100));
    QVERIFY(!QPrintThread::networkPrint("x", "127.0.0.1", 0));
    // All three calls share one connect timeout plus a second, so a refused connection, a missing
    // host and port 0 must fail without each waiting it out.
    QVERIFY(clock.elapsed() < QPrintThread::ConnectTimeoutMs + 1000);
}

void tst_QPrintThread::networkPrintNeedsEveryByteTaken_data()
{
    QTest::addColumn<QString>("printer");
    QTest::addColumn<int>("size");
    QTest::addColumn<bool>("printed");
    QTest::newRow("takes everything") << "reads" << 400000 << true;
    // Two sizes, because a small job may fit whole into the socket buffers while a large one may
    // not; neither may count as printed.
    QTest::newRow("stops reading after 4 kB, 60 kB job") << "jams" << 60000 << false;
    QTest::newRow("stops reading after 4 kB, 400 kB job") << "jams" << 400000 << false;
    QTest::newRow("closes after 4 kB") << "closes" << 60000 << false;
}

// A network print succeeds only once the printer has acknowledged every byte; bytes that
// merely sit in this PC's send buffer are no print.
void tst_QPrintThread::networkPrintNeedsEveryByteTaken()
{
    QFETCH(QString, printer);
    QFETCH(int, size);
    QFETCH(bool, printed);
    TcpPrinter device;
    if (printer == QLatin1String("jams"))
        device.stopReadingAfter(4096);
    else if (printer == QLatin1String("closes"))
        device.closeAfter(4096);
    QByteArray job(size, Qt::Uninitialized);
    // Cycling through the alphabet makes lost or shifted bytes show up in the comparison, which a
    // job of one repeated letter would hide.
    for (int i = 0; i < size; ++i)
        job[i] = char('a' + i % 26);
    // The printer answers on this thread's event loop: the print runs on another.
    std::atomic<int> result{-1};
    std::thread print([&] { result = QPrintThread::networkPrint(job, "127.0.0.1", device.port()) ? 1 : 0; });
    // The longest regular run is a full connect timeout followed by a full write timeout; 10
    // seconds are added as margin.
    QTRY_VERIFY_WITH_TIMEOUT(result >= 0, QPrintThread::ConnectTimeoutMs + QPrintThread::WriteTimeoutMs + 10000);
    print.join();
    QCOMPARE(result == 1, printed);
    QCOMPARE(device.jobs.size(), 1);
    if (printed) {
        QTRY_COMPARE(device.closed, 1);
        QCOMPARE(device.jobs.first(), job);
    } else {
        // The printer has seen part of the job only, so reporting success would have lost the
        // rest.
        QVERIFY(device.jobs.first().size() < size);
    }
}

// A printer that jams mid-job: the job is not printed and its spool file stays; once the
// printer reads again, the next try prints it whole.
void tst_QPrintThread::jammedPrinterKeepsTheJob()
{
    TempInstall install;
    TcpPrinter device;
    device.stopReadingAfter(4096);
    install.writeConfig({{"printer/isPrint", 1},
                         {"printer/mode", "Ethernet"},
                         {"printer/port", QString("127.0.0.1:%1").arg(device.port())}});
    QByteArray job(60000, Qt::Uninitialized);
    for (int i = 0; i < job.size(); ++i)
        job[i] = char('A' + i % 26);
    writeSpoolFile("{a}.pdt", job);
    clearLines();

    QPrintThread thread;
    thread.start();
    // Counts the failed tries so far. The lock is needed because the printing thread may be
    // logging at the same moment.
    const auto failures = [] {
        QMutexLocker lock(&linesMutex);
        return lines.filter(QStringLiteral("not taken by the printer")).size();
    };
    QTRY_VERIFY_WITH_TIMEOUT(failures() >= 1, QPrintThread::ConnectTimeoutMs + QPrintThread::WriteTimeoutMs + 10000);
    QCOMPARE(spoolNames(), QStringList{"{a}.pdt"});
    QVERIFY(!device.jobs.isEmpty());
    QVERIFY(device.jobs.first().size() < job.size());

    device.readAgain();
    QTRY_VERIFY_WITH_TIMEOUT(spoolNames().isEmpty(), 60000);
    // The printer's kernel took the bytes: this thread's loop reads them a moment later.
    QTRY_COMPARE_WITH_TIMEOUT(device.jobs.count(job), 1, 10000);
    QCOMPARE(device.jobs.last(), job);
}

void tst_QPrintThread::spoolLoopPrintsAndDeletes()
{
    TempInstall install;
    TcpPrinter device;
    install.writeConfig({{"printer/isPrint", 1},
                         {"printer/mode", "Ethernet"},
                         {"printer/port", QString("127.0.0.1:%1").arg(device.port())}});
    writeSpoolFile("{a}.pdt", "first job");
    QTest::qWait(20); // distinct modification times keep the order
    writeSpoolFile("{b}.pdt", "second job");
    writeSpoolFile("{c}", "still being written"); // not yet published

    QPrintThread thread;
    thread.start(QThread::InheritPriority);
    QTRY_COMPARE_WITH_TIMEOUT(device.jobs.size(), 2, 10000);
    QTRY_COMPARE(device.closed, 2);
    // The jobs come out oldest first, each on a connection of its own.
    QCOMPARE(device.jobs, (QList<QByteArray>{"first job", "second job"}));
    QTRY_VERIFY(spoolNames().isEmpty());
    // The name without .pdt marks a job still being written, which the loop must neither print nor
    // delete.
    QVERIFY(QFile::exists(PrintSpool::folder() + "/{c}"));

    // A file dropped later is printed too.
    writeSpoolFile("{d}.pdt", "third job");
    QTRY_COMPARE_WITH_TIMEOUT(device.jobs.size(), 3, 10000);
    QTRY_COMPARE(device.jobs.at(2), QByteArray("third job"));
    QTRY_VERIFY(spoolNames().isEmpty());
}

void tst_QPrintThread::spoolLoopKeepsFilesWhileOffOrFailing()
{
    TempInstall install;
    const quint16 deadPort = FreePort::tcp();
    QVERIFY(deadPort > 0);
    install.writeConfig({{"printer/isPrint", 1},
                         {"printer/mode", "Ethernet"},
                         {"printer/port", QString("127.0.0.1,%1").arg(deadPort)}});
    writeSpoolFile("{a}.pdt", "kept");
    {
        // The inner block ends this thread before the settings change, so the second half tests a
        // fresh one.
        QPrintThread thread;
        thread.start();
        // Nothing is expected to happen, so there is nothing to poll for: the loop just gets time
        // to try and fail.
        QTest::qWait(1500);
        QCOMPARE(spoolNames(), QStringList{"{a}.pdt"});
    }
    TcpPrinter device;
    install.writeConfig({{"printer/isPrint", 0},
                         {"printer/mode", "Ethernet"},
                         {"printer/port", QString("127.0.0.1:%1").arg(device.port())}});
    // The printer can be reached now but printing is switched off, so the job must neither be sent
    // nor removed.
    QPrintThread thread;
    thread.start();
    QTest::qWait(1500);
    QCOMPARE(spoolNames(), QStringList{"{a}.pdt"});
    QVERIFY(device.jobs.isEmpty());
}

void tst_QPrintThread::spoolBudget_data()
{
    QTest::addColumn<QString>("full");
    QTest::newRow("bytes") << "bytes";
    QTest::newRow("jobs") << "jobs";
    QTest::newRow("a job being written counts") << "writing";
}

// What waits unprinted has a budget: a job that would pass it is refused with one log line,
// nothing of what waits is touched, and once jobs have gone new ones are taken again.
void tst_QPrintThread::spoolBudget()
{
    QFETCH(QString, full);
    TempInstall install;
    QDir().mkpath(PrintSpool::folder());
    QStringList names;
    if (full == QLatin1String("jobs")) {
        // One job below the limit: 999 are waiting, and the next write makes it exactly 1000.
        names = writeJobs(QStringLiteral("w"), PrintSpool::MaxWaitingJobs - 1);
    } else {
        // Sparse: the size is what counts, not the disk.
        const QString name = full == QLatin1String("bytes") ? QStringLiteral("{big}.pdt") : QStringLiteral("{big}");
        QFile big(PrintSpool::folder() + QLatin1Char('/') + name);
        QVERIFY(big.open(QIODevice::WriteOnly));
        QVERIFY(big.resize(PrintSpool::MaxWaitingBytes - 10));
        // An unpublished file counts towards the budget but does not show up in spoolNames(), so
        // it is not expected there.
        if (full == QLatin1String("bytes"))
            names << name;
    }
    // Fills the budget to the byte: 67108854 waiting and 10 more make 67108864, which is still
    // accepted. When the number of jobs is the limit, the size does not matter.
    const QByteArray fits = full == QLatin1String("jobs") ? QByteArray(1000, 'j') : QByteArray(10, 'b');
    const QString taken = PrintSpool::write(fits);
    QVERIFY(!taken.isEmpty());
    // write() returns the path without the ending that the published file carries; an empty path
    // means refused.
    names << QFileInfo(taken).fileName() + QStringLiteral(".pdt");
    names.sort();
    // In the two byte cases the large file and the job just taken make 2.
    QCOMPARE(PrintSpool::waiting().jobs, full == QLatin1String("jobs") ? PrintSpool::MaxWaitingJobs : 2);

    clearLines();
    QVERIFY(PrintSpool::write("x").isEmpty());
    QCOMPARE(spoolNames(), names);
    QStringList refusals;
    {
        QMutexLocker lock(&linesMutex);
        // The prefix names the refused job's own size, 1 byte for "x", which tells this refusal
        // from other spool lines.
        refusals = lines.filter(QStringLiteral("[SPOOL] job of 1 bytes refused: "));
    }
    QCOMPARE(refusals.size(), 1);
    QVERIFY2(refusals.first().endsWith(QStringLiteral("wait unprinted, the budget is 1000 jobs, 67108864 bytes")),
             qPrintable(refusals.first()));
    // The line must stay short even with 1000 jobs waiting, so it cannot list them.
    QVERIFY(refusals.first().size() < 200);
    // The job accepted before the refusal still has its full size.
    QCOMPARE(QFileInfo(taken + QStringLiteral(".pdt")).size(), qint64(fits.size()));

    // A job printed makes room again.
    QVERIFY(QFile::remove(taken + QStringLiteral(".pdt")));
    // The removed file has freed a job and at least 10 bytes, so a job of one byte fits again.
    QVERIFY(!PrintSpool::write("y").isEmpty());
}

void tst_QPrintThread::spoolLoopDropsFilesOnStartWhenAsked()
{
    TempInstall install;
    const QString lp = install.path("lp0");
    QVERIFY(install.writeFile("lp0", QByteArray()));
    QVERIFY(install.writeFile("bin/config/ports.ini", "[ports]\nLPT1=" + lp.toLocal8Bit() + "\n"));
    install.writeConfig({{"printer/isPrint", 1}, {"printer/mode", "Parallel"}, {"printer/port", "LPT1"},
                         {"printer/delete_file_on_start", 1}});
    writeSpoolFile("{old}.pdt", "stale");
    QPrintThread thread;
    thread.start();
    QTRY_VERIFY(spoolNames().isEmpty());
    // Written only after the old file is gone, since a job that arrived before the clearing would
    // be dropped with it.
    writeSpoolFile("{new}.pdt", "fresh");
    QTRY_VERIFY_WITH_TIMEOUT(spoolNames().isEmpty(), 5000);
    QFile f(lp);
    QVERIFY(f.open(QIODevice::ReadOnly));
    // Had the old job been printed rather than dropped, "stale" would stand in front of "fresh".
    QCOMPARE(f.readAll(), QByteArray("fresh"));
}

void tst_QPrintThread::runningThreadKeepsItsJobsAtAnotherStart()
{
    TempInstall install;
    printerOff(install, FreePort::tcp());
    writeSpoolFile("{stale}.pdt", "left by a closed run");
    clearLines();
    // Held by pointer, so that the test can end each thread at a chosen moment; reset() destroys
    // it and thereby stops it.
    auto first = std::make_unique<QPrintThread>();
    first->start();
    awaitStart(decisions, 1);
    QVERIFY(spoolNames().isEmpty());

    // 20 kitchen tickets wait for the printer while a second program starts.
    const QStringList jobs = writeJobs("ticket", 20);
    auto second = std::make_unique<QPrintThread>();
    second->start();
    awaitStart(decisions, 2);
    QCOMPARE(spoolNames(), jobs);

    // Any one still running is enough.
    first.reset();
    auto third = std::make_unique<QPrintThread>();
    third->start();
    awaitStart(decisions, 3);
    QCOMPARE(spoolNames(), jobs);

    // All of them ended: what they left is dropped by the next start.
    second.reset();
    third.reset();
    // Threads that end leave the waiting jobs in place; only a start drops them.
    QCOMPARE(spoolNames(), jobs);
    QPrintThread fourth;
    fourth.start();
    awaitStart(decisions, 4);
    QVERIFY(spoolNames().isEmpty());
    QCOMPARE(decisions(), (QStringList{"dropped", "kept", "kept", "dropped"}));
}

void tst_QPrintThread::simultaneousStartsClearOnce()
{
    TempInstall install;
    printerOff(install, FreePort::tcp());
    writeJobs("stale", 5);
    clearLines();
    std::vector<std::unique_ptr<QPrintThread>> threads;
    for (int i = 0; i < 8; ++i)
        threads.push_back(std::make_unique<QPrintThread>());
    for (const auto &thread : threads)
        thread->start();
    // An empty spool is enough to go on, even if some of the eight have not decided yet: the one
    // clearing has been done, and none of the others may repeat it.
    QTRY_VERIFY(decisions().size() == 8 || spoolNames().isEmpty());
    QVERIFY(spoolNames().isEmpty());

    const QStringList jobs = writeJobs("ticket", 20);
    for (int i = 0; i < 8; ++i)
        threads.push_back(std::make_unique<QPrintThread>());
    for (size_t i = 8; i < threads.size(); ++i)
        threads.at(i)->start();
    // Ends early as soon as a ticket is missing, so a wrong clearing shows at once instead of
    // after the timeout.
    QTRY_VERIFY(decisions().size() == 16 || spoolNames() != jobs);
    QCOMPARE(spoolNames(), jobs);
    // One of the first eight was alone; every other one saw a thread running.
    QTRY_COMPARE(decisions().size(), 16);
    QCOMPARE(decisions().count("dropped"), 1);
    QCOMPARE(decisions().count("kept"), 15);
}

void tst_QPrintThread::seededSchedules_data()
{
    QTest::addColumn<quint32>("seed");
    // Fixed seeds repeat the same schedule on each run, so a failing row can be run again by its
    // name.
    for (quint32 seed : {1u, 7u, 42u, 1234u, 99991u})
        QTest::addRow("seed %u", seed) << seed;
}

// Threads start and end and jobs arrive in a random order: a start drops the jobs exactly
// when no other thread runs, and no job is ever lost otherwise.
void tst_QPrintThread::seededSchedules()
{
    QFETCH(quint32, seed);
    TempInstall install;
    printerOff(install, FreePort::tcp());
    clearLines();
    QRandomGenerator random(seed);
    std::vector<std::unique_ptr<QPrintThread>> running;
    QStringList expected;
    QStringList expectedDecisions;
    int batch = 0;
    for (int step = 0; step < 40; ++step) {
        // 0 starts a thread, 1 ends a random one, and the rest writes one to three jobs. A start
        // with four threads running, or an end with none, falls through to writing.
        const int action = random.bounded(3);
        if (action == 0 && running.size() < 4) {
            const bool alone = running.empty();
            running.push_back(std::make_unique<QPrintThread>());
            running.back()->start();
            expectedDecisions << (alone ? QStringLiteral("dropped") : QStringLiteral("kept"));
            // Waiting for each decision before the next step keeps the expected order fixed,
            // although the threads run in parallel.
            awaitStart(decisions, expectedDecisions.size());
            // The wait fails inside its helper, so without this check the loop would go on with a
            // wrong expectation.
            if (QTest::currentTestFailed())
                return;
            if (alone)
                expected.clear();
        } else if (action == 1 && !running.empty()) {
            // Erasing destroys the thread object, which ends the thread. The expected jobs do not
            // change, even when it was the last one.
            running.erase(running.begin() + random.bounded(int(running.size())));
        } else {
            // The running batch number keeps names unique, so no batch overwrites another: the
            // third gives "{b002-000}.pdt" and up.
            expected << writeJobs(QStringLiteral("b%1").arg(batch++, 3, 10, QLatin1Char('0')), 1 + random.bounded(3));
            expected.sort();
        }
        QCOMPARE(spoolNames(), expected);
    }
    QCOMPARE(decisions(), expectedDecisions);
}

// Two programs of the user, each with its printing thread, and threads of this one.
void tst_QPrintThread::programsShareTheSpool()
{
    TempInstall install;
    printerOff(install, FreePort::tcp());
    writeSpoolFile("{stale}.pdt", "left by a closed run");
    SpoolHolder host(install, "host");
    QVERIFY(host.start());
    // The holder's decision is in its own log file, not in the lines collected here.
    awaitStart([&host] { return host.decisions(); }, 1);
    QVERIFY(spoolNames().isEmpty());

    const QStringList jobs = writeJobs("ticket", 20);
    SpoolHolder launcher(install, "launcher");
    QVERIFY(launcher.start());
    awaitStart([&launcher] { return launcher.decisions(); }, 1);
    QCOMPARE(spoolNames(), jobs);

    clearLines();
    {
        // The thread lives for this block only, so that this program takes no part when the next
        // start is decided.
        QPrintThread here;
        here.start();
        awaitStart(decisions, 1);
    }
    QCOMPARE(spoolNames(), jobs);

    // The host crashes; the launcher still runs.
    host.crash();
    // The process must be gone before the next start, or that start could still see it running and
    // would prove nothing.
    QTRY_VERIFY(host.hasEnded());
    {
        QPrintThread here;
        here.start();
        // The lines were not cleared in between, so this is the second decision of this program.
        awaitStart(decisions, 2);
    }
    QCOMPARE(spoolNames(), jobs);

    // The launcher is closed: nothing runs any more, and the next start drops the jobs.
    launcher.close();
    QTRY_VERIFY_WITH_TIMEOUT(launcher.hasEnded(), 10000);
    // This line shows that the program ended by way of the quit file.
    QVERIFY(launcher.lines().contains("closed"));
    QCOMPARE(spoolNames(), jobs);
    SpoolHolder next(install, "next");
    QVERIFY(next.start());
    awaitStart([&next] { return next.decisions(); }, 1);
    QVERIFY(spoolNames().isEmpty());

    QCOMPARE(host.decisions(), QStringList{"dropped"});
    QCOMPARE(launcher.decisions(), QStringList{"kept"});
    QCOMPARE(decisions(), (QStringList{"kept", "kept"}));
    QCOMPARE(next.decisions(), QStringList{"dropped"});
}

void tst_QPrintThread::crashedProgramHoldsNothing()
{
    TempInstall install;
    printerOff(install, FreePort::tcp());
    writeSpoolFile("{stale}.pdt", "left by a closed run");
    SpoolHolder crashed(install, "crashed");
    QVERIFY(crashed.start());
    awaitStart([&crashed] { return crashed.decisions(); }, 1);
    QVERIFY(spoolNames().isEmpty());
    const QStringList jobs = writeJobs("ticket", 20);
    clearLines();
    {
        QPrintThread here;
        here.start();
        awaitStart(decisions, 1);
    }
    // The thread of this program found the other program running and kept the jobs.
    QCOMPARE(spoolNames(), jobs);
    crashed.crash();
    QTRY_VERIFY(crashed.hasEnded());
    QCOMPARE(spoolNames(), jobs);
    QPrintThread here;
    here.start();
    // Nothing cleaned up after the killed program, yet its death alone must free the way, so this
    // start finds itself alone and drops the jobs.
    awaitStart(decisions, 2);
    QVERIFY(spoolNames().isEmpty());
    QCOMPARE(crashed.decisions(), QStringList{"dropped"});
    QCOMPARE(decisions(), (QStringList{"kept", "dropped"}));
}

void tst_QPrintThread::startLockThatIsNoLockFile_data()
{
    // The rows come from LockFiles and supply the kind that the test fetches as an int.
    LockFiles::addRows();
}

// The lock file of the starts is no lock file (a FIFO, a link, ...): a start cannot tell
// whether it is alone, so it keeps the jobs and says why; it never waits on it.
void tst_QPrintThread::startLockThatIsNoLockFile()
{
    QFETCH(int, kind);
    const LockFiles::Kind planted = LockFiles::Kind(kind);
    TempInstall install;
    printerOff(install, FreePort::tcp());
    writeSpoolFile("{stale}.pdt", "left by a closed run");
    const bool another = LockFiles::asAnotherAccount(planted);
    // Without access to the build folder the other account could not even execute spoolholder, so
    // the row is skipped, not failed.
    if (another && !LockFiles::anotherAccountReaches(QCoreApplication::applicationDirPath()))
        QSKIP("the build lies in a folder closed to other accounts: its programs cannot run as one");
    // A program of another account works in the install as its own.
    QVERIFY(!another || LockFiles::handOver(install.root()));
    // The object is planted under the lock's name before any printing thread starts, so the first
    // start already meets it.
    const QString lock = PrintSpool::folder() + QStringLiteral("/.spooler.start");
    const QString aside = install.path(QStringLiteral("aside"));
    QVERIFY(LockFiles::plant(planted, lock, aside));
    // Taken before the start and compared at the end: a start may change neither the planted
    // object nor what was put aside for it.
    const QString before = LockFiles::state(lock, aside);

    // Guards against a start that blocks on opening the FIFO; rescued() tells afterwards whether
    // one had to be freed.
    const LockFiles::FifoRescue rescue(lock, 10000);
    SpoolHolder holder(install, "holder");
    QVERIFY(holder.start(another));
    awaitStart([&holder] { return holder.decisions(); }, 1);
    holder.close();
    QTRY_VERIFY_WITH_TIMEOUT(holder.hasEnded(), 10000);
    QVERIFY2(!rescue.rescued(), "the start waited on the FIFO");
    // "unknown" has to act like "kept": the stale job stays, even though no other thread is
    // running.
    QCOMPARE(holder.decisions(), QStringList{"unknown"});
    const QString reason = QStringLiteral("(the start lock: %1)").arg(LockFiles::reason(planted));
    // The reason must be logged exactly once; on failure the holder's whole log is printed.
    QVERIFY2(holder.lines().filter(reason).size() == 1, qPrintable(holder.lines().join(QLatin1Char('\n'))));
    QCOMPARE(spoolNames(), QStringList{"{stale}.pdt"});
    QCOMPARE(LockFiles::state(lock, aside), before);
}

void tst_QPrintThread::spoolLoopFollowsConfigChanged()
{
    TempInstall install;
    PseudoTerminal pty;
    QVERIFY(pty.isValid());
    QVERIFY(install.writeFile("bin/config/ports.ini", "[ports]\nCOM4=" + pty.slave().toLocal8Bit() + "\n"));
    install.writeConfig({{"printer/isPrint", 0}});
    writeSpoolFile("{a}.pdt", "to the serial printer");

    QPrintThread thread;
    thread.start();
    QTest::qWait(800);
    // Printing is still off here, so the job has to be waiting untouched.
    QCOMPARE(spoolNames().size(), 1);
    install.writeConfig({{"printer/isPrint", 1}, {"printer/mode", "Serial"}, {"printer/port", "COM4"},
                         {"printer/baudrate", "19200"}});
    // The running thread has to pick up the new settings from this call, without a restart.
    thread.configChanged();
    // 21 is the length of the job's text, so the read can return as soon as all of it has arrived.
    QCOMPARE(pty.read(21, 5000), QByteArray("to the serial printer"));
    QTRY_VERIFY(spoolNames().isEmpty());
}

void tst_QPrintThread::twoSpoolLoopsPrintEachFileOnce()
{
    // Two programs' shells on one spool folder. The job is larger than what the loopback
    // buffers hold, so a send stays in progress until the printer reads.
    TempInstall install;
    TcpPrinter device;
    install.writeConfig({{"printer/isPrint", 1},
                         {"printer/mode", "Ethernet"},
                         {"printer/port", QString("127.0.0.1:%1").arg(device.port())}});
    const QByteArray job(24 * 1024 * 1024, 'j');
    writeSpoolFile("{a}.pdt", job);

    QPrintThread first;
    QPrintThread second;
    first.start();
    second.start();
    // Both loops have had their pass while the printer reads nothing.
    QThread::msleep(1500);
    QTRY_VERIFY_WITH_TIMEOUT(spoolNames().isEmpty(), 10000);
    // Leaves time for a second copy to arrive before the jobs are counted.
    QTest::qWait(1000);
    QCOMPARE(device.jobs.size(), 1);
    QCOMPARE(device.jobs.at(0).size(), job.size());
}

namespace {

// Marks a file immutable (no removal, even by root) for the life of the object.
class Immutable
{
public:
    explicit Immutable(const QString &path)
        : m_fd(::open(QFile::encodeName(path).constData(), O_RDONLY))
    {
        // The flags found are kept in m_flags for the destructor. If reading or setting them
        // fails, as it does without the needed privilege, isSet() stays false.
        if (m_fd >= 0 && ::ioctl(m_fd, FS_IOC_GETFLAGS, &m_flags) == 0) {
            int flags = m_flags | FS_IMMUTABLE_FL;
            m_set = ::ioctl(m_fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
    }
    ~Immutable()
    {
        // Puts the former flags back; an immutable file could not be removed with the install.
        if (m_set)
            ::ioctl(m_fd, FS_IOC_SETFLAGS, &m_flags);
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool isSet() const { return m_set; }

private:
    int m_fd = -1;
    int m_flags = 0;
    bool m_set = false;
};

} // namespace

void tst_QPrintThread::printedFileThatCannotBeRemovedPrintsOnce()
{
    TempInstall install;
    TcpPrinter device;
    install.writeConfig({{"printer/isPrint", 1},
                         {"printer/mode", "Ethernet"},
                         {"printer/port", QString("127.0.0.1:%1").arg(device.port())}});
    writeSpoolFile("{a}.pdt", "one receipt");
    // Declared after the install and before the thread, so at the end the thread stops first, then
    // the flag is cleared, and the install goes last.
    Immutable pinned(PrintSpool::folder() + "/{a}.pdt");
    if (!pinned.isSet())
        QSKIP("this file system or user cannot mark a file immutable");

    QPrintThread thread;
    thread.start();
    QTRY_COMPARE_WITH_TIMEOUT(device.jobs.size(), 1, 10000);
    // Each pass finds the printed file still there, so the thread itself has to remember that it
    // was printed.
    QTest::qWait(2000); // several passes
    QCOMPARE(device.jobs.size(), 1);
    QCOMPARE(device.jobs.at(0), QByteArray("one receipt"));
    thread.quit();
    QVERIFY(thread.wait(5000));
}

void tst_QPrintThread::destroyedWhileRunning()
{
    TempInstall install;
    auto *thread = new QPrintThread;
    QSignalSpy finished(thread, &QThread::finished);
    thread->start();
    QTRY_VERIFY(thread->isRunning());
    delete thread; // must neither abort nor hang
    // The count is read straight after the delete, so the destructor must have waited for the
    // thread to end.
    QCOMPARE(finished.count(), 1);

    // With a parent: the parent's destruction stops it.
    auto *owner = new QObject;
    auto *child = new QPrintThread(owner);
    child->start();
    QTRY_VERIFY(child->isRunning());
    // A QObject deletes its children, so the running thread's destructor is reached through the
    // parent and must stop it just the same.
    delete owner;
}

void tst_QPrintThread::quitEndsLoop()
{
    TempInstall install;
    QPrintThread thread;
    thread.start();
    QTRY_VERIFY(thread.isRunning());
    // isRunning() is true as soon as start() has returned, so this call may come before the spool
    // loop is entered and must not get lost.
    thread.quit();
    QVERIFY(thread.wait(5000));
    QVERIFY(thread.isFinished());
}

QTEST_GUILESS_MAIN(tst_QPrintThread)
#include "tst_qprintthread.moc"
