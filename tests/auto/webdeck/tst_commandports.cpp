// The command ports of the real programs under hostile peers: the cash launcher's host window
// (against the stand-in LAN server) and the Flash ordering host. Each program runs as a user
// starts it while the peers work its port from a thread of their own; what the program
// writes to its diagnostics is collected as it comes.
#include "childprocess.h"
#include "drippers.h"
#include "freeport.h"
#include "loopbackpeer.h"
#include "looplatency.h"
#include "peakmemory.h"
#include "standinlanserver.h"
#include "tempinstall.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QtTest>

#include <poll.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int PolicyBytes = 142;
constexpr int Peers = 50;
constexpr int MaxFramingMs = 3000;
// Longer lines than this in the diagnostics mean outside text went in whole.
constexpr int MaxLogLine = 1000;

qint64 msSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Sends one message on a fresh connection and reads until `expected` bytes came, the peer
// hung up or the time ran out; *answeredIn is the time from the last byte sent to the first
// byte of the answer (-1: none).
QByteArray exchange(quint16 port, const QByteArray &message, int expected, int timeoutMs, qint64 *answeredIn)
{
    *answeredIn = -1;
    const int fd = LoopbackPeer::connect(port);
    if (fd < 0)
        return QByteArray();
    QByteArray received;
    if (LoopbackPeer::sendAll(fd, message)) {
        const auto sent = Clock::now();
        while (received.size() < expected && msSince(sent) < timeoutMs) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0)
                continue;
            char buffer[4096];
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            if (*answeredIn < 0)
                *answeredIn = msSince(sent);
            received.append(buffer, int(n));
        }
    }
    ::close(fd);
    return received;
}

// Sends one message, shuts the sending side and reads until the host closes its end: what
// came back; `closed` tells whether the host did close it in time.
QByteArray halfClose(quint16 port, const QByteArray &message, int timeoutMs, bool *closed)
{
    *closed = false;
    const int fd = LoopbackPeer::connect(port);
    if (fd < 0)
        return QByteArray();
    QByteArray received;
    if (LoopbackPeer::sendAll(fd, message) && ::shutdown(fd, SHUT_WR) == 0) {
        const auto sent = Clock::now();
        while (!*closed && msSince(sent) < timeoutMs) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0)
                continue;
            char buffer[4096];
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                *closed = true;
            else
                received.append(buffer, int(n));
        }
    }
    ::close(fd);
    return received;
}

// A page that connects for one command: sends it, hangs up and waits until the host has
// closed its end too (or the time ran out).
bool fire(quint16 port, const QByteArray &message, int timeoutMs = 30000)
{
    bool closed = false;
    halfClose(port, message, timeoutMs, &closed);
    return closed;
}

qint64 residentKb(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).simplified().split(' ').first().toLongLong();
    }
    return -1;
}

// A network printer on loopback, on a thread of its own: each connection is one job, read
// until the sender closes it.
class ThreadedPrinter
{
public:
    bool start(quint16 port)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        const int on = 1;
        ::setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_port = htons(port);
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(m_fd, reinterpret_cast<sockaddr *>(&at), sizeof at) != 0 || ::listen(m_fd, 16) != 0)
            return false;
        m_running = true;
        m_thread = std::thread([this] { run(); });
        return true;
    }
    ~ThreadedPrinter()
    {
        m_running = false;
        if (m_thread.joinable())
            m_thread.join();
        if (m_fd >= 0)
            ::close(m_fd);
    }
    QList<QByteArray> jobs() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_jobs;
    }

private:
    void run()
    {
        while (m_running) {
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0)
                continue;
            const int job = ::accept(m_fd, nullptr, nullptr);
            if (job < 0)
                continue;
            QByteArray bytes;
            char buffer[64 * 1024];
            for (;;) {
                const ssize_t n = ::recv(job, buffer, sizeof buffer, 0);
                if (n <= 0)
                    break;
                bytes.append(buffer, int(n));
            }
            ::close(job);
            std::lock_guard<std::mutex> lock(m_mutex);
            m_jobs << bytes;
        }
    }

    int m_fd = -1;
    std::atomic<bool> m_running{false};
    std::thread m_thread;
    mutable std::mutex m_mutex;
    QList<QByteArray> m_jobs;
};

int openFiles(qint64 pid)
{
    return QDir(QStringLiteral("/proc/%1/fd").arg(pid)).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot).size();
}

// What tells the programs apart here.
struct Program
{
    QString name;          // "cash" or "padhost"
    QString path;
    int pieceGapMs = 0;
    QByteArray probe;      // a command the program answers
    QByteArray answer;     // how its answer begins
    int answerBytes = 0;   // bytes to wait for
    // Where its diagnostics carry text that a page sent.
    QByteArrayList hostileSites;
};

Program cash()
{
    return {QStringLiteral("cash"), QStringLiteral(CASH), 500, "9|", "1|", 2,
            {"Command: ", "preparePrintData: ", "printBill prefix: ", "[SPOOL] device ",
             "[SPOOL] cannot reach printer ", "help link refused: ", "Unknown command : "}};
}

Program padhost()
{
    return {QStringLiteral("padhost"), QStringLiteral(PADHOST), 1000, "<policy-file-request/>", "<cross-domain-policy>",
            PolicyBytes, {"link refused: ", "Unknown command : "}};
}

} // namespace

Q_DECLARE_METATYPE(Program)

namespace {

void addProgramRows()
{
    QTest::addColumn<Program>("program");
    QTest::newRow("cash") << cash();
    QTest::newRow("padhost") << padhost();
}

} // namespace

// Runs a program while a scenario works its command port from a thread of its own. The
// scenario starts once the program has logged its command port (the first "Tcp Server : "
// from 10000 up) and ends the program itself (see quit()).
class ProgramRun : public QObject
{
    Q_OBJECT
public:
    using Scenario = std::function<void(ProgramRun &run)>;

    ProgramRun(const Program &program, const StandInLanServer &server)
        : program(program)
        , m_server(server)
    {
    }

    ChildProcess::Result run(const Scenario &scenario)
    {
        m_scenario = scenario;
        ChildProcess::Options options;
        options.timeoutMs = 240000;
        options.outputReceiver = this;
        options.outputMember = SLOT(readOutput());
        options.environment << QStringLiteral("BRISKO_DISPLAY_MODE=simulate");
        const ChildProcess::Result result = ChildProcess::run(
            program.path, {QStringLiteral("-h"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"),
                           QString::number(m_server.webPort())},
            options);
        if (m_thread.joinable())
            m_thread.join();
        return result;
    }

    // The program's answer to its probe on a fresh connection; *answeredIn as exchange().
    bool probe(qint64 *answeredIn, int timeoutMs = 10000) const
    {
        return exchange(port, program.probe, program.answerBytes, timeoutMs, answeredIn).startsWith(program.answer);
    }

    // Ends the program: the host window by its page's close command, the Flash host (which
    // has none) by a signal.
    void quit()
    {
        if (program.name == QLatin1String("cash"))
            fire(port, "5|");
        else
            ::kill(pid_t(pid.load()), SIGTERM);
    }

    qint64 outputBytes() const { return m_outputBytes; }
    QList<QByteArray> outputLines() const { return output.split('\n'); }

    const Program program;
    quint16 port = 0;
    std::atomic<qint64> pid{0};
    QByteArray output;

private slots:
    void readOutput()
    {
        auto *process = qobject_cast<QProcess *>(sender());
        if (!process)
            return;
        pid = process->processId();
        const QByteArray bytes = process->readAll();
        output += bytes;
        m_outputBytes += bytes.size();
        if (port)
            return;
        static const QRegularExpression listening(QStringLiteral("Tcp Server : (\\d+)\\n"));
        for (auto it = listening.globalMatch(QString::fromLatin1(output)); it.hasNext();) {
            const int p = it.next().captured(1).toInt();
            if (p >= 10000) {
                port = quint16(p);
                m_thread = std::thread([this] { m_scenario(*this); });
                return;
            }
        }
    }

private:
    const StandInLanServer &m_server;
    Scenario m_scenario;
    std::thread m_thread;
    std::atomic<qint64> m_outputBytes{0};
};

class tst_CommandPorts : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void drippingPeersHoldNothing_data();
    void drippingPeersHoldNothing();
    void shortConnectionsKeepMemoryFlat_data();
    void shortConnectionsKeepMemoryFlat();
    void hostileTextNeverForgesALogLine_data();
    void hostileTextNeverForgesALogLine();
    void printFloodKeepsTheLogSmall();
    void halfClosedPeersGetTheirReplies_data();
    void halfClosedPeersGetTheirReplies();
    void peersNearTheCapShareOneBudget_data();
    void peersNearTheCapShareOneBudget();
    void printFloodKeepsTheSpoolInBudget();

private:
    std::unique_ptr<TempInstall> install();
    StandInLanServer m_server;
};

std::unique_ptr<TempInstall> tst_CommandPorts::install()
{
    auto install = std::make_unique<TempInstall>();
    install->writeConfig({{"printer/isPrint", 1}});
    return install;
}

void tst_CommandPorts::initTestCase()
{
    QVERIFY(m_server.start(QStringLiteral(LANSERVER)));
}

void tst_CommandPorts::drippingPeersHoldNothing_data()
{
    QTest::addColumn<Program>("program");
    QTest::addColumn<int>("everyMs");
    for (const Program &p : {cash(), padhost()}) {
        QTest::addRow("%s, a byte a second", qPrintable(p.name)) << p << 1000;
        QTest::addRow("%s, just under the piece gap", qPrintable(p.name)) << p << p.pieceGapMs - 100;
    }
}

void tst_CommandPorts::drippingPeersHoldNothing()
{
    QFETCH(Program, program);
    QFETCH(int, everyMs);
    const auto root = install();
    QList<qint64> answers;
    bool allConnected = false, allAnswered = true, aliveAfter = false;
    int closedByHost = -1;
    ProgramRun run(program, m_server);
    const auto result = run.run([&](ProgramRun &r) {
        Drippers drippers;
        allConnected = drippers.start(r.port, Peers, everyMs);
        // Every dripping peer inside a message (or between two) before the others come.
        std::this_thread::sleep_for(std::chrono::milliseconds(MaxFramingMs));
        for (int i = 0; i < 5; ++i) {
            qint64 answeredIn = -1;
            allAnswered = r.probe(&answeredIn) && allAnswered;
            answers << answeredIn;
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
        closedByHost = drippers.closedByHost();
        drippers.stop();
        qint64 last = -1;
        aliveAfter = r.probe(&last);
        r.quit();
    });
    QVERIFY2(result.started, qPrintable(result.errorString));
    QVERIFY2(!result.timedOut, run.output.right(3000).constData());
    QVERIFY2(run.port, run.output.right(3000).constData());
    QVERIFY(allConnected);
    QCOMPARE(closedByHost, 0);
    QVERIFY(allAnswered);
    QVERIFY(aliveAfter);
    // Each within its own framing time, never behind the dripping peers' messages: what is
    // over the framing time is how long the program's event loop held the answer.
    qint64 held = 0;
    QStringList times;
    for (qint64 answeredIn : qAsConst(answers)) {
        times << QString::number(answeredIn);
        held = qMax(held, answeredIn - program.pieceGapMs);
    }
    qInfo("%s: answered in %s ms; event loop held an answer at most %lld ms", qPrintable(program.name),
          qPrintable(times.join(QStringLiteral(", "))), held);
    for (qint64 answeredIn : qAsConst(answers))
        QVERIFY2(answeredIn >= 0 && answeredIn < program.pieceGapMs + LoopLatency::HeldMs,
                 qPrintable(times.join(QStringLiteral(", "))));
}

void tst_CommandPorts::shortConnectionsKeepMemoryFlat_data()
{
    addProgramRows();
}

void tst_CommandPorts::shortConnectionsKeepMemoryFlat()
{
    QFETCH(Program, program);
    constexpr int WarmUp = 2000;
    constexpr int Connections = 10000;
    constexpr int Threads = 4;
    const auto root = install();
    qint64 before = -1, after = -1;
    int filesBefore = -1, filesAfter = -1;
    std::atomic<int> fired{0};
    bool settled = false;
    ProgramRun run(program, m_server);

    // A page that connects for each command; the command needs no answer.
    const auto connections = [&](ProgramRun &r, int count) {
        std::vector<std::thread> threads;
        for (int t = 0; t < Threads; ++t) {
            threads.emplace_back([&, t] {
                for (int i = t; i < count; i += Threads)
                    fired += fire(r.port, "0|") ? 1 : 0;
            });
        }
        for (std::thread &t : threads)
            t.join();
    };
    // Everything sent before is handled once a probe sent after it is answered; what was
    // freed is then given back within the next moment.
    const auto settle = [&](ProgramRun &r) {
        qint64 answeredIn = -1;
        const bool answered = r.probe(&answeredIn, 30000);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        return answered && r.probe(&answeredIn, 30000);
    };
    const auto result = run.run([&](ProgramRun &r) {
        connections(r, WarmUp);
        settled = settle(r);
        before = residentKb(r.pid);
        filesBefore = openFiles(r.pid);
        connections(r, Connections);
        settled = settle(r) && settled;
        after = residentKb(r.pid);
        filesAfter = openFiles(r.pid);
        r.quit();
    });
    QVERIFY2(result.started, qPrintable(result.errorString));
    QVERIFY2(!result.timedOut, run.output.right(3000).constData());
    QVERIFY(settled);
    QCOMPARE(fired.load(), WarmUp + Connections);
    QVERIFY(before > 0 && after > 0);
    qInfo("%s: resident %lld kB after %d connections, %lld kB after %d more; %d open files, then %d",
          qPrintable(program.name), before, WarmUp, after, Connections, filesBefore, filesAfter);
    // A connection kept after it closed costs several kB: 10000 of them tens of MB.
    QVERIFY2(after - before < 8 * 1024, qPrintable(QString("%1 kB more").arg(after - before)));
    QVERIFY2(filesAfter <= filesBefore + 2, qPrintable(QString("%1 open files, %2 before").arg(filesAfter).arg(filesBefore)));
}

void tst_CommandPorts::hostileTextNeverForgesALogLine_data()
{
    addProgramRows();
}

void tst_CommandPorts::hostileTextNeverForgesALogLine()
{
    QFETCH(Program, program);
    const auto root = install();
    // What ends or rewinds a line somewhere: line breaks of every kind, other controls,
    // a terminal escape; each followed by a forged line's text.
    const QList<QByteArray> breaks{"\n", "\r\n", "\r", "\x0b", "\x0c", "\x1b[2K\r", QByteArray("\0", 1), "\x7f",
                                   "\xc2\x85", "\xe2\x80\xa8", "\xe2\x80\xa9", "\t\n"};
    // Where a page's text reaches the diagnostics; %1 is the hostile text.
    const QList<QByteArray> shapes{"8|url=%1|code=%1", "8%1|url=x", "9|COM1%1|data", "9|LPT2%1|data",
                                   "9|printer%1,9100|data", "10|%1|b", "12|2|%1", "13|1|%1|x", "99|ftp:%1",
                                   "99|javascript:%1", "90|%1", "91|%1", "%1|x", "4%1|x", " 9 %1|x"};
    QRandomGenerator random(20261217);
    QByteArrayList messages;
    for (int i = 0; i < 120; ++i) {
        QByteArray hostile = QByteArray(int(random.bounded(4000)), 'a');
        // Half of them break the line at once, where even a short excerpt shows it.
        const int at = int(random.bounded(2) ? random.bounded(qMin(hostile.size(), 3) + 1) : random.bounded(hostile.size() + 1));
        hostile.insert(at, breaks.at(int(random.bounded(breaks.size()))) + "FORGED LOG_INFO " + QByteArray::number(i));
        QByteArray message = shapes.at(int(random.bounded(shapes.size())));
        message.replace("%1", hostile);
        messages << message;
    }
    bool answered = false;
    int closed = 0;
    ProgramRun run(program, m_server);
    const auto result = run.run([&](ProgramRun &r) {
        for (const QByteArray &message : qAsConst(messages))
            closed += fire(r.port, message) ? 1 : 0;
        qint64 answeredIn = -1;
        answered = r.probe(&answeredIn, 60000);
        r.quit();
    });
    QVERIFY2(result.started, qPrintable(result.errorString));
    QVERIFY2(!result.timedOut, run.output.right(3000).constData());
    QVERIFY(answered);
    // Each connection was carried out and closed by the program.
    QCOMPARE(closed, messages.size());

    QByteArrayList mentioning;
    for (const QByteArray &line : run.outputLines()) {
        const QString text = QString::fromUtf8(line);
        QVERIFY2(line.size() <= MaxLogLine, line.left(300).constData());
        QVERIFY2(!text.trimmed().startsWith(QLatin1String("FORGED")), line.left(300).constData());
        for (const QChar c : text) {
            const bool breaksLine = (c.category() == QChar::Other_Control && c != QLatin1Char('\t'))
                                    || c.unicode() == 0x2028 || c.unicode() == 0x2029;
            QVERIFY2(!breaksLine, qPrintable(QString("U+%1 in: %2").arg(c.unicode(), 4, 16, QLatin1Char('0')).arg(text.left(300))));
        }
        static const QRegularExpression escaped(QStringLiteral("\\\\(n|r|t|u[0-9a-f]{4})"));
        if (escaped.match(text).hasMatch())
            mentioning << line;
    }
    // The hostile texts did reach each place that logs them (escaped), or this proves nothing.
    for (const QByteArray &site : qAsConst(program.hostileSites)) {
        QVERIFY2(std::any_of(mentioning.begin(), mentioning.end(), [&](const QByteArray &l) { return l.contains(site); }),
                 site.constData());
    }
}

void tst_CommandPorts::printFloodKeepsTheLogSmall()
{
    const Program program = cash();
    const auto root = install();
    constexpr int PerPeer = 10;
    const QByteArray payload(1024 * 1024, 'p');
    qint64 grown = -1;
    bool answered = false;
    ProgramRun run(program, m_server);
    const auto result = run.run([&](ProgramRun &r) {
        qint64 answeredIn = -1;
        r.probe(&answeredIn);
        const qint64 before = r.outputBytes();
        // Two pages printing big kitchen tickets, one connection each.
        std::vector<std::thread> pages;
        for (int p = 0; p < 2; ++p) {
            pages.emplace_back([&] {
                for (int i = 0; i < PerPeer; ++i)
                    fire(r.port, "10|" + payload + "|" + payload);
            });
        }
        for (std::thread &t : pages)
            t.join();
        answered = r.probe(&answeredIn, 60000);
        grown = r.outputBytes() - before;
        r.quit();
    });
    QVERIFY2(result.started, qPrintable(result.errorString));
    QVERIFY2(!result.timedOut, run.output.right(3000).constData());
    QVERIFY(answered);
    QVERIFY2(run.output.count("preparePrintData") >= 2 * PerPeer, run.output.right(3000).constData());
    qInfo("the log grew by %lld bytes for %d print commands of %d bytes", grown, 2 * PerPeer, 2 * payload.size());
    QVERIFY2(grown < 2 * PerPeer * 2048, qPrintable(QString::number(grown)));
}

void tst_CommandPorts::halfClosedPeersGetTheirReplies_data()
{
    QTest::addColumn<Program>("program");
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<QByteArray>("reply");      // how it begins
    QTest::addColumn<int>("replyBytes");
    QTest::newRow("cash, panel request") << cash() << QByteArray("91|half") << QByteArray("0\n") << 2;
    QTest::newRow("cash, direct print without an address")
        << cash() << QByteArray("9|") << QByteArray("1|no valid address recived!") << 27;
    // Its reply comes from a device thread, after the peer has shut its side.
    QTest::newRow("cash, direct print to a port that is not there")
        << cash() << QByteArray("9|COM97|x") << QByteArray("1") << 1;
    QTest::newRow("padhost, policy request")
        << padhost() << QByteArray("<policy-file-request/>") << QByteArray("<cross-domain-policy>") << PolicyBytes;
}

// Peers that send one command and shut their sending side at once still get its reply,
// whole, and then the host closes the connection.
void tst_CommandPorts::halfClosedPeersGetTheirReplies()
{
    QFETCH(Program, program);
    QFETCH(QByteArray, message);
    QFETCH(QByteArray, reply);
    QFETCH(int, replyBytes);
    // Ten at a time: more at once than the listen backlog takes would test the kernel.
    constexpr int HalfClosedPeers = 200;
    constexpr int AtOnce = 10;
    const auto root = install();
    std::atomic<int> replied{0}, closed{0};
    QByteArray sample;
    std::mutex sampleMutex;
    ProgramRun run(program, m_server);
    const auto result = run.run([&](ProgramRun &r) {
        std::vector<std::thread> peers;
        for (int t = 0; t < AtOnce; ++t) {
            peers.emplace_back([&] {
                for (int i = 0; i < HalfClosedPeers / AtOnce; ++i) {
                    bool hostClosed = false;
                    const QByteArray got = halfClose(r.port, message, 60000, &hostClosed);
                    const bool whole = got.size() == replyBytes && got.startsWith(reply);
                    replied += whole ? 1 : 0;
                    closed += hostClosed ? 1 : 0;
                    if (!whole) {
                        std::lock_guard<std::mutex> lock(sampleMutex);
                        sample = got;
                    }
                }
            });
        }
        for (std::thread &t : peers)
            t.join();
        r.quit();
    });
    QVERIFY2(result.started, qPrintable(result.errorString));
    QVERIFY2(!result.timedOut, run.output.right(3000).constData());
    QVERIFY2(replied.load() == HalfClosedPeers,
             qPrintable(QStringLiteral("%1 of %2 replied; one got \"%3\"")
                            .arg(replied.load())
                            .arg(HalfClosedPeers)
                            .arg(QString::fromLatin1(sample.toHex()))));
    QCOMPARE(closed.load(), HalfClosedPeers);
}

void tst_CommandPorts::peersNearTheCapShareOneBudget_data()
{
    addProgramRows();
}

// Many peers each send a message just under the 4 MiB cap at once: the program holds no more
// than its one budget for all of them (dropping the peers that hold the most, with a log
// line), and a page that sends a short command is answered all the while.
void tst_CommandPorts::peersNearTheCapShareOneBudget()
{
    QFETCH(Program, program);
    constexpr int BigPeers = 100;
    const QByteArray big = "0|" + QByteArray(4 * 1024 * 1024 - 3, 'x');
    const auto root = install();
    qint64 before = -1, peak = -1;
    bool answeredBefore = false, answeredDuring = false, answeredAfter = false;
    qint64 answeredIn = -1;
    ProgramRun run(program, m_server);
    const auto result = run.run([&](ProgramRun &r) {
        const QString pid = QString::number(r.pid.load());
        answeredBefore = r.probe(&answeredIn);
        // The peak from here on.
        QFile clear(QStringLiteral("/proc/%1/clear_refs").arg(pid));
        if (clear.open(QIODevice::WriteOnly))
            clear.write("5");
        clear.close();
        before = PeakMemory::statusKb("VmRSS", pid);
        std::vector<std::thread> peers;
        for (int i = 0; i < BigPeers; ++i) {
            peers.emplace_back([&] {
                const int fd = LoopbackPeer::connect(r.port);
                if (fd < 0)
                    return;
                LoopbackPeer::sendAll(fd, big);
                // Holds the connection a moment, as a page that waits for an answer.
                std::this_thread::sleep_for(std::chrono::milliseconds(1500));
                ::close(fd);
            });
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        answeredDuring = r.probe(&answeredIn, 20000);
        for (std::thread &t : peers)
            t.join();
        answeredAfter = r.probe(&answeredIn, 20000);
        peak = PeakMemory::statusKb("VmHWM", pid);
        r.quit();
    });
    QVERIFY2(result.started, qPrintable(result.errorString));
    QVERIFY2(!result.timedOut, run.output.right(3000).constData());
    QVERIFY(answeredBefore);
    QVERIFY(answeredDuring);
    QVERIFY(answeredAfter);
    QVERIFY(before > 0 && peak > 0);
    qInfo("%s: resident %lld kB before %d peers of %d bytes each, peak %lld kB (%lld kB more)",
          qPrintable(program.name), before, BigPeers, int(big.size()), peak, peak - before);
    // The budget is 64 MiB, and each connection reads a little ahead of it.
    QVERIFY2(peak - before < 192 * 1024, qPrintable(QString::number(peak - before)));
    QVERIFY2(run.output.contains("command ports hold "), run.output.right(3000).constData());
}

// Pages print big kitchen tickets while the printer is off: what waits in the spool stays
// within its budget, the jobs beyond it are refused with a short log line, and once the
// printer is back every job that was taken is printed, once.
void tst_CommandPorts::printFloodKeepsTheSpoolInBudget()
{
    const Program program = cash();
    const auto root = install();
    const quint16 printerPort = FreePort::tcp();
    root->writeConfig({{"printer/isPrint", 1},
                       {"printer/mode", "Ethernet"},
                       {"printer/port", QStringLiteral("127.0.0.1:%1").arg(printerPort)}});
    QVERIFY(root->writeFile("bin/config/10_COMMON.dat", "K $00\n"));
    const QString spool = root->home() + QStringLiteral("/.briskohq/print");
    const auto waiting = [&spool](qint64 *bytes) {
        const QFileInfoList jobs = QDir(spool).entryInfoList({QStringLiteral("*.pdt")}, QDir::Files);
        *bytes = 0;
        for (const QFileInfo &job : jobs)
            *bytes += job.size();
        return jobs.size();
    };
    // 80 MiB of tickets for a budget of 64 MiB.
    constexpr int Pages = 8;
    constexpr int PerPage = 10;
    const QByteArray field(1024 * 1024, 'p');
    int spooled = -1;
    qint64 spooledBytes = -1, largest = 0;
    bool answered = false;
    QList<QByteArray> printed;
    int left = -1;
    ProgramRun run(program, m_server);
    const auto result = run.run([&](ProgramRun &r) {
        std::vector<std::thread> pages;
        for (int p = 0; p < Pages; ++p) {
            pages.emplace_back([&, p] {
                for (int i = 0; i < PerPage; ++i)
                    fire(r.port, "10|" + QByteArray::number(p * PerPage + i) + field);
            });
        }
        std::atomic<bool> flooding{true};
        std::thread watch([&] {
            qint64 bytes = 0;
            while (flooding) {
                waiting(&bytes);
                largest = qMax(largest, bytes);
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
        for (std::thread &t : pages)
            t.join();
        qint64 answeredIn = -1;
        answered = r.probe(&answeredIn, 30000);
        flooding = false;
        watch.join();
        spooled = waiting(&spooledBytes);
        largest = qMax(largest, spooledBytes);

        // The printer comes back: the printing thread retries within a few seconds.
        ThreadedPrinter printer;
        if (printer.start(printerPort)) {
            const auto since = Clock::now();
            qint64 bytes = 0;
            while (waiting(&bytes) > 0 && msSince(since) < 60000)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            printed = printer.jobs();
        }
        left = waiting(&spooledBytes);
        r.quit();
    });
    QVERIFY2(result.started, qPrintable(result.errorString));
    QVERIFY2(!result.timedOut, run.output.right(3000).constData());
    QVERIFY(answered);
    qInfo("%d jobs of %d spooled while the printer was off; at most %lld bytes waited", spooled, Pages * PerPage,
          largest);
    QVERIFY(spooled > 0 && spooled < Pages * PerPage);
    QVERIFY2(largest <= 64 * 1024 * 1024, qPrintable(QString::number(largest)));
    // Refused with a short line each.
    const QList<QByteArray> refusals = [&] {
        QList<QByteArray> out;
        for (const QByteArray &line : run.outputLines()) {
            if (line.contains("[SPOOL] job of "))
                out << line;
        }
        return out;
    }();
    QVERIFY(!refusals.isEmpty());
    for (const QByteArray &line : refusals)
        QVERIFY2(line.size() < 300 && line.contains("refused: "), line.left(300).constData());
    // Each job taken was printed once, whole.
    QCOMPARE(left, 0);
    QCOMPARE(printed.size(), spooled);
    QSet<QByteArray> numbers;
    for (const QByteArray &job : qAsConst(printed)) {
        const QByteArray number = job.mid(2, job.indexOf('p') - 2);
        QVERIFY2(job == "K " + number + field + "\n",
                 qPrintable(QStringLiteral("job %1: %2 bytes, begins %3, ends %4")
                                .arg(QString::fromLatin1(number.left(20)))
                                .arg(job.size())
                                .arg(QString::fromLatin1(job.left(12).toHex()))
                                .arg(QString::fromLatin1(job.right(4).toHex()))));
        numbers.insert(number);
    }
    QCOMPARE(numbers.size(), spooled);
}

QTEST_MAIN(tst_CommandPorts)
#include "tst_commandports.moc"
