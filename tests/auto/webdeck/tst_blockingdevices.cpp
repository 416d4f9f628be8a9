// Devices that answer late or take nothing (a network printer whose listen queue is full, a
// serial printer or customer display nobody reads) while pages use the command port: the
// window and every other connection are served meanwhile, the command's reply still comes in
// its connection's order, and hanging up or closing the window mid-print is safe.
#include "commandchannel.h"
#include "devicequeue.h"
#include "hostfixture.h"
#include "loopbackpeer.h"
#include "looplatency.h"
#include "peakmemory.h"
#include "pseudoterminal.h"
#include "tcpprinter.h"

#include <QDir>
#include <QtTest>

#include <fcntl.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace {

const QByteArray NoAddress("1|no valid address recived!");
// How late the window may serve anything while a device waits: later, it was held.
constexpr int ServedWithinMs = LoopLatency::HeldMs;

// A network printer that never answers: its listen queue is full, so the kernel drops a new
// connection's SYN and the printer call waits for its connect bound.
class FullQueuePrinter
{
public:
    FullQueuePrinter()
    {
        quint16 port = 0;
        m_listener = LoopbackPeer::listen(0, &port);
        if (m_listener < 0)
            return;
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        at.sin_port = htons(port);
        // Connections that are never accepted, until one is no longer taken in.
        for (int i = 0; i < 8; ++i) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            m_fillers.push_back(fd);
            ::connect(fd, reinterpret_cast<sockaddr *>(&at), sizeof at);
            pollfd p{fd, POLLOUT, 0};
            if (::poll(&p, 1, 300) == 0) {
                m_port = port;
                return;
            }
        }
    }
    ~FullQueuePrinter()
    {
        for (int fd : m_fillers)
            ::close(fd);
        if (m_listener >= 0)
            ::close(m_listener);
    }
    // 0 when the queue could not be filled.
    quint16 port() const { return m_port; }

private:
    int m_listener = -1;
    std::vector<int> m_fillers;
    quint16 m_port = 0;
};

// A page on a plain socket: sends from a thread of its own (a big message must not wait for
// the GUI thread the test runs on), reads without blocking.
class RawPage
{
public:
    explicit RawPage(quint16 port)
        : fd(LoopbackPeer::connect(port))
    {
    }
    ~RawPage()
    {
        join();
        hangUp();
    }
    bool isOpen() const { return fd >= 0; }
    // Sends the messages one after another, each after its pause.
    void send(const QList<QPair<int, QByteArray>> &messages)
    {
        join();
        m_sender = std::thread([this, messages] {
            for (const auto &m : messages) {
                std::this_thread::sleep_for(std::chrono::milliseconds(m.first));
                LoopbackPeer::sendAll(fd, m.second);
            }
        });
    }
    void join()
    {
        if (m_sender.joinable())
            m_sender.join();
    }
    // Takes what arrived; false once the host has closed the connection.
    bool poll()
    {
        if (fd < 0)
            return false;
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n > 0) {
                received.append(buffer, int(n));
                continue;
            }
            if (n == 0)
                closedByHost = true;
            return !closedByHost;
        }
    }
    void hangUp()
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }

    int fd;
    QByteArray received;
    bool closedByHost = false;

private:
    std::thread m_sender;
};

// Sends one command on a fresh connection and waits (serving events) for its reply; the time
// from the send to the whole reply, -1 when it did not come.
qint64 answerTime(quint16 port, const QByteArray &message, const QByteArray &reply, int timeoutMs = 5000)
{
    RawPage page(port);
    if (!page.isOpen())
        return -1;
    QElapsedTimer clock;
    clock.start();
    page.send({{0, message}});
    page.join();
    while (page.received.size() < reply.size() && clock.elapsed() < timeoutMs) {
        page.poll();
        QTest::qWait(10);
    }
    return page.received == reply ? clock.elapsed() : -1;
}

int threadCount()
{
    return QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size();
}

// Counts the messages the command ports have handed on (their "socket read size" lines).
class HandedOn
{
public:
    HandedOn() { s_previous = qInstallMessageHandler(handler); s_count = 0; }
    ~HandedOn() { qInstallMessageHandler(s_previous); }
    // Waits until n messages in all were handed on.
    static bool wait(int n) { return QTest::qWaitFor([n] { return s_count >= n; }, 5000); }

private:
    static void handler(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        if (message.startsWith(QLatin1String("socket read size")))
            ++s_count;
        s_previous(type, context, message);
    }
    static inline std::atomic<int> s_count{0};
    static inline QtMessageHandler s_previous = nullptr;
};

bool waitIdle(int timeoutMs)
{
    return QTest::qWaitFor([] { return DeviceQueue::instance()->jobCount() == 0; }, timeoutMs);
}

} // namespace

class tst_BlockingDevices : public QObject
{
    Q_OBJECT
private slots:
    void deviceWaitsOffTheWindow_data();
    void deviceWaitsOffTheWindow();
    void closingMidPrint_data();
    void closingMidPrint();
    void manyDeadPrintersAtOnce();
    void deadPrinterBesideWorkingOne();
    void heldPrintsShareTheBudget();
};

void tst_BlockingDevices::deviceWaitsOffTheWindow_data()
{
    QTest::addColumn<QByteArray>("command");  // %P: the full-queue printer's port, %BIG: a big job
    QTest::addColumn<bool>("readSerial");     // the test reads the serial device only later
    QTest::addColumn<QByteArray>("replies");  // everything the page receives, in order
    QTest::newRow("network printer with a full queue") << QByteArray("9|127.0.0.1,%P|ticket") << false
                                                       << QByteArray("1") + NoAddress;
    QTest::newRow("serial printer nobody reads") << QByteArray("9|COM2|%BIG") << true << QByteArray("0") + NoAddress;
    QTest::newRow("customer display nobody reads") << QByteArray("98|%BIG") << true << NoAddress;
}

void tst_BlockingDevices::deviceWaitsOffTheWindow()
{
    QFETCH(QByteArray, command);
    QFETCH(bool, readSerial);
    QFETCH(QByteArray, replies);
    HostFixture host;
    PseudoTerminal serial;
    QVERIFY(serial.isValid());
    QVERIFY(host.install->writeFile("bin/config/ports.ini", "[ports]\nCOM2=" + serial.slave().toLocal8Bit() + "\n"));
    host.install->writeConfig({{"customer_display/comport", "COM2"}, {"customer_display/baudrate", 9600}});
    FullQueuePrinter printer;
    QVERIFY(printer.port() > 0);
    // Far more than a terminal's buffers hold.
    const QByteArray big(256 * 1024, 'b');
    command.replace("%P", QByteArray::number(printer.port())).replace("%BIG", big);

    LoopLatency latency;
    latency.start();
    RawPage page(host.service.serverPort());
    QVERIFY(page.isOpen());
    // The device command, then (as a message of its own) one the window answers at once.
    HandedOn handedOn;
    page.send({{0, command}, {QTcpConnectionHandler::FramePauseMs + 1500, "9|"}});
    QVERIFY(handedOn.wait(1));

    // Another page is served while the device waits, and so is the window.
    const qint64 other = answerTime(host.service.serverPort(), "9|", NoAddress);
    QVERIFY2(other >= 0 && other < QTcpConnectionHandler::FramePauseMs + ServedWithinMs, qPrintable(QString::number(other)));
    QVERIFY2(latency.worstMs() < ServedWithinMs, qPrintable(QString::number(latency.worstMs())));
    // The device still waits, and the page's next command waits for it.
    QCOMPARE(DeviceQueue::instance()->jobCount(), 1);
    page.poll();
    QCOMPARE(page.received, QByteArray());

    if (readSerial) {
        // The test's own read holds the event loop: the window is measured again after it.
        QVERIFY((serial.read(big.size(), 10000) + serial.drain()).contains(big));
        latency.start();
    }
    QTRY_COMPARE_WITH_TIMEOUT((page.poll(), page.received.size()), replies.size(), 10000);
    QCOMPARE(page.received, replies);
    QVERIFY2(latency.worstMs() < ServedWithinMs, qPrintable(QString::number(latency.worstMs())));
    QVERIFY(waitIdle(5000));
}

void tst_BlockingDevices::closingMidPrint_data()
{
    QTest::addColumn<bool>("closeWindow");  // else the page hangs up
    QTest::newRow("page hangs up") << false;
    QTest::newRow("window closes") << true;
}

void tst_BlockingDevices::closingMidPrint()
{
    QFETCH(bool, closeWindow);
    TempInstall install;
    QVERIFY(install.writeFile("page.html", "<html><body>page</body></html>"));
    // The window as programs make it: its command service dies with it.
    QPointer<QBrowserView> view = new QBrowserView;
    QSignalSpy closed(view.data(), &QBrowserView::closed);
    view->setUrl(QUrl::fromLocalFile(install.path("page.html")).toString());
    const quint16 port = view->commandService->serverPort();
    QVERIFY(port > 0);
    FullQueuePrinter printer;
    QVERIFY(printer.port() > 0);

    LoopLatency latency;
    latency.start();
    RawPage page(port);
    QVERIFY(page.isOpen());
    HandedOn handedOn;
    page.send({{0, "9|127.0.0.1," + QByteArray::number(printer.port()) + "|ticket"}});
    QVERIFY(handedOn.wait(1));
    QTRY_COMPARE(view->commandService->findChildren<QTcpSocket *>().size(), 1);
    const QPointer<QTcpSocket> socket = view->commandService->findChildren<QTcpSocket *>().first();

    if (closeWindow) {
        RawPage other(port);
        other.send({{0, "5|"}});
        // Closed and gone while the print still waits: nothing holds the window for it.
        QTRY_VERIFY_WITH_TIMEOUT(view.isNull(), ServedWithinMs + QTcpConnectionHandler::FramePauseMs);
        QCOMPARE(closed.count(), 1);
        QCOMPARE(DeviceQueue::instance()->jobCount(), 1);
        QVERIFY(socket.isNull());
    } else {
        page.hangUp();
        // The connection is kept until its print has ended, then freed.
        QTest::qWait(300);
        QVERIFY(!socket.isNull());
        QCOMPARE(answerTime(port, "9|", NoAddress) >= 0, true);
        QCOMPARE(DeviceQueue::instance()->jobCount(), 1);
    }
    QVERIFY(waitIdle(10000));
    QTest::qWait(100);
    QVERIFY(socket.isNull());
    QVERIFY2(latency.worstMs() < ServedWithinMs, qPrintable(QString::number(latency.worstMs())));
    if (closeWindow) {
        // The page got no reply: its connection ended with the window.
        QTRY_VERIFY(!page.poll());
        QCOMPARE(page.received, QByteArray());
    } else {
        // The window lives on and answers.
        QCOMPARE(answerTime(port, "9|", NoAddress) >= 0, true);
        delete view;
    }
}

// Pages that each print to a printer of their own that never answers: the work is spread
// over a bounded number of threads, every page gets its reply in the end, and the window
// and other pages are served throughout.
void tst_BlockingDevices::manyDeadPrintersAtOnce()
{
    constexpr int Pages = 2 * DeviceQueue::MaxThreads;
    HostFixture host;
    std::vector<std::unique_ptr<FullQueuePrinter>> printers;
    std::vector<std::unique_ptr<RawPage>> pages;
    // Threads that outlive a test (the pool's) are there before it starts.
    const int before = threadCount();
    int most = before;
    for (int i = 0; i < Pages; ++i) {
        printers.push_back(std::make_unique<FullQueuePrinter>());
        QVERIFY(printers.back()->port() > 0);
    }
    LoopLatency latency;
    latency.start();
    HandedOn handedOn;
    for (int i = 0; i < Pages; ++i) {
        pages.push_back(std::make_unique<RawPage>(host.service.serverPort()));
        QVERIFY(pages.back()->isOpen());
        pages.back()->send({{0, "9|127.0.0.1," + QByteArray::number(printers[size_t(i)]->port()) + "|ticket " + QByteArray::number(i)}});
    }
    QVERIFY(handedOn.wait(Pages));
    QCOMPARE(DeviceQueue::instance()->jobCount(), Pages);
    const auto allAnswered = [&] {
        return std::all_of(pages.begin(), pages.end(), [](const std::unique_ptr<RawPage> &p) { return (p->poll(), !p->received.isEmpty()); });
    };
    QElapsedTimer clock;
    clock.start();
    while (!allAnswered() && clock.elapsed() < 30000) {
        most = qMax(most, threadCount());
        const qint64 other = answerTime(host.service.serverPort(), "9|", NoAddress);
        QVERIFY2(other >= 0 && other < QTcpConnectionHandler::FramePauseMs + ServedWithinMs,
                 qPrintable(QString::number(other)));
    }
    QCOMPARE(DeviceQueue::instance()->jobCount(), 0);
    for (auto &page : pages) {
        QTRY_COMPARE((page->poll(), page->received), QByteArray("1"));
    }
    QVERIFY2(most - before <= DeviceQueue::MaxThreads, qPrintable(QString("%1 threads, %2 before").arg(most).arg(before)));
    QVERIFY2(latency.worstMs() < ServedWithinMs, qPrintable(QString::number(latency.worstMs())));
}

// A printer that jams holds its jobs: with its queue full to the bound and more of its jobs
// refused, a job for a working printer is still taken and printed.
void tst_BlockingDevices::deadPrinterBesideWorkingOne()
{
    constexpr int Refused = 4;
    constexpr int Pages = DeviceQueue::MaxQueuedJobs + Refused;
    HostFixture host;
    // Each job waits for the printer to take its bytes for the whole write bound.
    TcpPrinter jammed;
    jammed.stopReadingAfter(0);
    const QByteArray job(20000, 'j');
    const QByteArray toJammed = "9|127.0.0.1," + QByteArray::number(jammed.port()) + "|" + job;
    std::vector<std::unique_ptr<RawPage>> pages;
    HandedOn handedOn;
    for (int i = 0; i < Pages; ++i) {
        pages.push_back(std::make_unique<RawPage>(host.service.serverPort()));
        QVERIFY(pages.back()->isOpen());
        pages.back()->send({{0, toJammed}});
        // The command port takes the connections in as they come.
        QCoreApplication::processEvents();
    }
    QVERIFY(QTest::qWaitFor([&] { return HandedOn::wait(Pages); }, 30000));

    TcpPrinter working;
    const QByteArray ticket("kitchen ticket");
    const qint64 printed = answerTime(host.service.serverPort(),
                                      "9|127.0.0.1," + QByteArray::number(working.port()) + "|" + ticket, "0", 10000);
    QVERIFY2(printed >= 0, "the working printer's job was not printed");
    QTRY_COMPARE(working.jobs, QList<QByteArray>{ticket});

    // Reading again, the jammed printer takes the jobs that waited.
    jammed.readAgain();
    QVERIFY(waitIdle(120000));
    int refused = 0;
    int printedWhole = 0;
    for (auto &page : pages) {
        QTRY_VERIFY((page->poll(), !page->received.isEmpty()));
        refused += page->received == "1";
        printedWhole += page->received == "0";
    }
    // Those beyond the bound were refused (one that was printing may have failed for the jam),
    // and each job answered "0" reaches the printer whole (the printer may still be reading).
    QVERIFY2(refused >= Refused, qPrintable(QString::number(refused)));
    QCOMPARE(refused + printedWhole, Pages);
    QTRY_COMPARE(int(jammed.jobs.count(job)), printedWhole);
}

// Pages send big direct prints to printers that hold each for its connect bound: the prints
// wait, held with their bytes, and beyond the ports' one budget the pages that hold the most
// are dropped; what the window holds stays near that budget, another page's short command is
// answered all the while, and every print that was taken gets its reply.
void tst_BlockingDevices::heldPrintsShareTheBudget()
{
    constexpr int Pages = 40;
    constexpr int Printers = DeviceQueue::MaxThreads;
    HostFixture host;
    std::vector<std::unique_ptr<FullQueuePrinter>> printers;
    for (int i = 0; i < Printers; ++i) {
        printers.push_back(std::make_unique<FullQueuePrinter>());
        QVERIFY(printers.back()->port() > 0);
    }
    // One copy of the ticket for all pages: what this process holds is the window's.
    const QByteArray ticket(CommandChannel::MaxMessageBytes - 64, 't');
    QVERIFY(PeakMemory::reset());
    const qint64 before = PeakMemory::statusKb("VmRSS");
    std::vector<std::unique_ptr<RawPage>> pages;
    for (int i = 0; i < Pages; ++i) {
        pages.push_back(std::make_unique<RawPage>(host.service.serverPort()));
        QVERIFY(pages.back()->isOpen());
        const QByteArray address = "9|127.0.0.1," + QByteArray::number(printers[size_t(i % Printers)]->port()) + "|";
        pages.back()->send({{0, address}, {0, ticket}});
    }
    qint64 held = 0;
    QElapsedTimer clock;
    clock.start();
    const auto settled = [&] {
        return std::all_of(pages.begin(), pages.end(), [](const std::unique_ptr<RawPage> &p) {
            return !p->poll() || !p->received.isEmpty();
        });
    };
    int probes = 0;
    while (!settled() && clock.elapsed() < 120000) {
        held = qMax(held, CommandChannel::heldBytes());
        const qint64 other = answerTime(host.service.serverPort(), "9|", NoAddress, 10000);
        QVERIFY2(other >= 0 && other < QTcpConnectionHandler::FramePauseMs + ServedWithinMs,
                 qPrintable(QString::number(other)));
        ++probes;
    }
    const qint64 grown = PeakMemory::statusKb("VmHWM") - before;
    for (auto &page : pages)
        page->join();
    int printed = 0, dropped = 0;
    for (auto &page : pages) {
        if (page->received.isEmpty())
            ++dropped;
        else
            printed += page->received == "1" ? 1 : 0;
    }
    qInfo("%d prints of %d bytes: %d answered, %d pages dropped; the ports held at most %lld kB, the process "
          "grew by %lld kB at its peak; %d short commands answered meanwhile",
          Pages, int(ticket.size()), printed, dropped, held / 1024, grown, probes);
    QVERIFY(probes > 0);
    QCOMPARE(printed + dropped, Pages);
    QVERIFY(printed > 0 && dropped > 0);
    // The budget, and what each connection may read ahead.
    QVERIFY2(held <= CommandChannel::MaxHeldBytes + (Pages + 2) * CommandChannel::ReadAheadBytes,
             qPrintable(QString::number(held)));
    QVERIFY2(grown < 128 * 1024, qPrintable(QString::number(grown)));
    QVERIFY(waitIdle(30000));
}

QTEST_MAIN(tst_BlockingDevices)
#include "tst_blockingdevices.moc"
