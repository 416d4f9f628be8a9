// Measures the host's command port under load, inside a private network namespace:
//  1. 200 page connections at once, each sending one direct print (command 9) to a raw-TCP
//     printer on loopback: every reply, the total time and the peak resident memory;
//  2. the page-side latency of the mailbox push: a message_send row written, until its bytes
//     arrive at the page (p50/p99 over 200 rows);
//  3. 50 peers that drip a byte just under the piece gap: how soon another page's command is
//     answered, and the longest the event loop was held;
//  4. 10,000 short connections (connect, one command, hang up): resident memory before and
//     after, and the connections still alive;
//  5. two pages sending 2 MiB kitchen prints: what the diagnostics grow by per command;
//  6. 100 peers sending a message just under the 4 MiB cap at once: the most all command
//     connections held together, the peak resident memory it added, the peers dropped, and
//     how soon another page's command was answered meanwhile;
//  7. 200 peers that send a panel request and shut their sending side: replies received;
//  8. pages that read nothing while the mailbox pushes rows to them (2 MiB, and 6 MiB past the
//     bound of what may wait for a peer): how soon another page is answered, and the longest
//     the event loop was held;
//  9. as 3, on the Flash host's command port (its own handler, a 1000 ms piece gap).
//
// The goals printed beside the figures are what these ports aim at on a quiet machine; the
// tests check only that nothing is held for seconds, which a busy machine passes too.
//
// Run: bash scripts/build && scripts/isolate build/bench/bench_webdeck

#include "cfgcore.h"
#include "commandchannel.h"
#include "loopbackpeer.h"
#include "looplatency.h"
#include "padhost.h"
#include "qbrowserview.h"
#include "qsocketservice.h"
#include "qtcpconnectionhandler.h"
#include "qtcpconnectionhandlerthread.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPointer>
#include <QTimer>
#include <QRandomGenerator>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr int Connections = 200;
constexpr int Rows = 200;
constexpr int Drippers = 50;
constexpr int ShortConnections = 10000;
constexpr int PrintCommands = 20;

using Clock = std::chrono::steady_clock;

bool onlyLoopback()
{
    QFile dev("/proc/net/dev");
    if (!dev.open(QIODevice::ReadOnly))
        return false;
    dev.readLine();
    dev.readLine();
    while (!dev.atEnd()) {
        if (dev.readLine().trimmed().split(':').first() != "lo")
            return false;
    }
    return true;
}

long statusKb(const char *field)
{
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> lines = status.readAll().split('\n');
    for (const QByteArray &line : lines) {
        if (line.startsWith(field))
            return line.mid(int(qstrlen(field))).simplified().split(' ').first().toLong();
    }
    return -1;
}

long peakResidentKb()
{
    return statusKb("VmHWM:");
}

// A raw-TCP printer: accepts connections and counts what arrives, on its own thread.
class Printer
{
public:
    Printer()
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_fd, reinterpret_cast<sockaddr *>(&at), sizeof at);
        ::listen(m_fd, 256);
        socklen_t len = sizeof at;
        ::getsockname(m_fd, reinterpret_cast<sockaddr *>(&at), &len);
        port = ntohs(at.sin_port);
        m_thread = std::thread([this] { run(); });
    }
    ~Printer()
    {
        m_stop = true;
        m_thread.join();
        ::close(m_fd);
    }
    quint16 port = 0;
    std::atomic<long> bytes{0};
    std::atomic<int> jobs{0};

private:
    void run()
    {
        std::vector<pollfd> fds{{m_fd, POLLIN, 0}};
        while (!m_stop) {
            if (::poll(fds.data(), nfds_t(fds.size()), 50) <= 0)
                continue;
            for (size_t i = 0; i < fds.size(); ++i) {
                if (!(fds[i].revents & (POLLIN | POLLHUP)))
                    continue;
                if (i == 0) {
                    const int c = ::accept(m_fd, nullptr, nullptr);
                    if (c >= 0)
                        fds.push_back({c, POLLIN, 0});
                    continue;
                }
                char buffer[4096];
                const ssize_t n = ::recv(fds[i].fd, buffer, sizeof buffer, 0);
                if (n > 0) {
                    bytes += n;
                } else {
                    ::close(fds[i].fd);
                    fds[i].fd = -1;
                    ++jobs;
                }
            }
            fds.erase(std::remove_if(fds.begin() + 1, fds.end(), [](const pollfd &p) { return p.fd < 0; }),
                      fds.end());
        }
        for (size_t i = 1; i < fds.size(); ++i)
            ::close(fds[i].fd);
    }
    int m_fd = -1;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// Runs the event loop until the work on another thread has ended.
void runUntil(QApplication &app, const std::atomic<int> &done)
{
    while (!done)
        app.processEvents(QEventLoop::AllEvents, 20);
}

// Connects, sends, hangs up and waits until the host has closed its end too.
void shortConnection(quint16 port, const QByteArray &message)
{
    const int fd = LoopbackPeer::connect(port);
    if (fd < 0)
        return;
    ::send(fd, message.constData(), size_t(message.size()), MSG_NOSIGNAL);
    ::shutdown(fd, SHUT_WR);
    pollfd p{fd, POLLIN, 0};
    char buffer[256];
    while (::poll(&p, 1, 30000) > 0 && ::recv(fd, buffer, sizeof buffer, 0) > 0) {
    }
    ::close(fd);
}

double percentile(std::vector<double> v, double p)
{
    std::sort(v.begin(), v.end());
    const size_t i = std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5));
    return v[i];
}

// Sends one message on a fresh connection from a thread of its own while the event loop runs;
// ms from the send to the first byte of the answer, -1 when none came within 10 s.
double answerMs(QApplication &app, quint16 port, const QByteArray &message)
{
    std::atomic<int> done{0};
    double ms = -1;
    std::thread page([&] {
        const int fd = LoopbackPeer::connect(port);
        const auto sent = Clock::now();
        if (fd >= 0 && LoopbackPeer::sendAll(fd, message)) {
            pollfd p{fd, POLLIN, 0};
            char buffer[64];
            if (::poll(&p, 1, 10000) > 0 && ::recv(fd, buffer, sizeof buffer, 0) > 0)
                ms = std::chrono::duration<double, std::milli>(Clock::now() - sent).count();
        }
        if (fd >= 0)
            ::close(fd);
        done = 1;
    });
    runUntil(app, done);
    page.join();
    return ms;
}

// Peers that drip a byte just under the piece gap into the port while another page's probe
// is answered ten times: how soon each was answered, and the longest the event loop was held.
struct DripFigures
{
    std::vector<double> answers;
    qint64 held = 0;
};

DripFigures dripProbe(QApplication &app, quint16 port, int pieceGapMs, int maxFramingMs, const QByteArray &probe)
{
    DripFigures figures;
    LoopLatency latency;
    std::atomic<int> dripped{0};
    std::thread drip([&] {
        std::vector<int> fds;
        for (int i = 0; i < Drippers; ++i)
            fds.push_back(LoopbackPeer::connect(port));
        const int every = pieceGapMs - 100;
        const auto begin = Clock::now();
        int probes = 0;
        auto nextProbe = begin + std::chrono::milliseconds(2 * maxFramingMs);
        for (long tick = 0; probes < 10; ++tick) {
            std::this_thread::sleep_until(begin + std::chrono::milliseconds(tick * every / Drippers));
            const int fd = fds[size_t(tick % Drippers)];
            if (fd >= 0)
                ::send(fd, "a", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (Clock::now() < nextProbe)
                continue;
            const int page = LoopbackPeer::connect(port);
            ::send(page, probe.constData(), size_t(probe.size()), MSG_NOSIGNAL);
            const auto sent = Clock::now();
            pollfd p{page, POLLIN, 0};
            char buffer[64];
            while (::poll(&p, 1, 10) == 0)
                ::send(fds[size_t(++tick % Drippers)], "a", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (::recv(page, buffer, sizeof buffer, 0) > 0)
                figures.answers.push_back(std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
            ::close(page);
            ++probes;
            nextProbe = Clock::now() + std::chrono::milliseconds(500);
        }
        for (int fd : fds)
            ::close(fd);
        dripped = 1;
    });
    latency.start();
    runUntil(app, dripped);
    drip.join();
    figures.held = latency.worstMs();
    return figures;
}

// Prints a drip probe's figures beside their goals; false when no probe was answered.
bool reportDrip(const char *what, const DripFigures &figures, int pieceGapMs, int heldGoalMs)
{
    if (figures.answers.empty()) {
        std::fprintf(stderr, "bench_webdeck: %s: no answer\n", what);
        return false;
    }
    std::printf("%s: %d peers, another page answered in p50 %.0f ms, max %.0f ms (goal: framing %d ms + 1 s); "
                "event loop held at most %lld ms (goal < %d ms)\n",
                what, Drippers, percentile(figures.answers, 0.5), percentile(figures.answers, 1.0), pieceGapMs,
                figures.held, heldGoalMs);
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (!onlyLoopback()) {
        std::fprintf(stderr, "bench_webdeck: run it inside a private network namespace (scripts/isolate)\n");
        return 3;
    }
    static std::atomic<long> logged{0};
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &msg) {
        logged += msg.toUtf8().size() + 1;
        if (type == QtWarningMsg || type == QtCriticalMsg || type == QtFatalMsg)
            std::fprintf(stderr, "%s\n", qPrintable(msg.left(300)));
    });
    QTemporaryDir root;
    QDir(root.path()).mkpath("bin");
    QDir(root.path()).mkpath("home");
    qputenv("BRISKO_APP_DIR", QFile::encodeName(root.path() + "/bin"));
    qputenv("HOME", QFile::encodeName(root.path() + "/home"));
    qputenv("BRISKO_DATABASE", QFile::encodeName(root.path() + "/brisko.db"));

    auto *view = new QBrowserView;
    QSocketService service;
    QList<QPointer<QTcpConnectionHandler>> handlers;
    QObject::connect(&service, &QSocketService::socketConnected, view, &QBrowserView::socketConnected);
    QObject::connect(&service, &QSocketService::socketConnected, &service,
                     [&](QTcpConnectionHandler *h) { handlers.append(h); });
    service.setServerPort(0);
    const quint16 port = service.serverPort();

    // 1. Concurrent direct prints.
    Printer printer;
    const QByteArray job = "9|127.0.0.1," + QByteArray::number(printer.port) + "|" + QByteArray(1024, 'x');
    std::atomic<int> okReplies{0}, otherReplies{0}, done{0};
    const auto started = Clock::now();
    std::thread pages([&] {
        std::vector<int> fds;
        for (int i = 0; i < Connections; ++i)
            fds.push_back(LoopbackPeer::connect(port));
        for (int fd : fds)
            if (fd >= 0)
                ::send(fd, job.constData(), size_t(job.size()), MSG_NOSIGNAL);
        std::vector<QByteArray> replies(fds.size());
        std::vector<pollfd> polls;
        for (int fd : fds)
            polls.push_back({fd, POLLIN, 0});
        const auto deadline = Clock::now() + std::chrono::seconds(Connections * 2 + 60);
        int open = int(std::count_if(fds.begin(), fds.end(), [](int fd) { return fd >= 0; }));
        while (open > 0 && Clock::now() < deadline) {
            if (::poll(polls.data(), nfds_t(polls.size()), 100) <= 0)
                continue;
            for (size_t i = 0; i < polls.size(); ++i) {
                if (polls[i].fd < 0 || !(polls[i].revents & POLLIN))
                    continue;
                char buffer[64];
                const ssize_t n = ::recv(polls[i].fd, buffer, sizeof buffer, 0);
                if (n > 0)
                    replies[i].append(buffer, int(n));
                if (n <= 0 || !replies[i].isEmpty()) {
                    (replies[i] == "0" ? okReplies : otherReplies)++;
                    ::close(polls[i].fd);
                    polls[i].fd = -1;
                    --open;
                }
            }
        }
        for (auto &p : polls)
            if (p.fd >= 0)
                ::close(p.fd);
        done = 1;
    });
    while (!done)
        app.processEvents(QEventLoop::AllEvents, 20);
    pages.join();
    const double printSeconds = std::chrono::duration<double>(Clock::now() - started).count();
    QElapsedTimer settle;
    settle.start();
    while (printer.jobs < Connections && settle.elapsed() < 5000)
        QThread::msleep(10);

    std::printf("direct print: %d connections, replies \"0\": %d, other: %d, printer jobs: %d, bytes: %ld\n",
                Connections, okReplies.load(), otherReplies.load(), printer.jobs.load(), printer.bytes.load());
    std::printf("direct print: total %.2f s (%.1f ms per command; each message waits the 500 ms framing pause)\n",
                printSeconds, printSeconds * 1000.0 / Connections);
    std::printf("direct print: peak resident memory %ld kB\n", peakResidentKb());

    // 2. Mailbox push latency.
    const int fd = LoopbackPeer::connect(port);
    QElapsedTimer wait;
    wait.start();
    const int before = handlers.size();
    while (handlers.size() == before && wait.elapsed() < 5000)
        app.processEvents(QEventLoop::AllEvents, 20);
    if (handlers.size() == before || fd < 0) {
        std::fprintf(stderr, "bench_webdeck: mailbox connection failed\n");
        return 1;
    }
    const QString target = QString::number(handlers.last()->connectionId());
    std::atomic<int> received{0};
    std::vector<Clock::time_point> arrivals(Rows);
    std::thread reader([&] {
        QByteArray buffer;
        pollfd p{fd, POLLIN, 0};
        while (received < Rows) {
            if (::poll(&p, 1, 100) <= 0)
                continue;
            char chunk[4096];
            const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0)
                break;
            buffer.append(chunk, int(n));
            int line;
            while ((line = buffer.indexOf('\n')) >= 0) {
                buffer.remove(0, line + 1);
                arrivals[size_t(received.load())] = Clock::now();
                ++received;
            }
        }
    });
    QSqlDatabase db = _BriskoConfig::database();
    std::vector<double> latencies;
    for (int i = 0; i < Rows; ++i) {
        // Rows come at random moments of the push cycle, as the cash station writes them.
        QElapsedTimer gap;
        gap.start();
        const int pause = int(QRandomGenerator::global()->bounded(250));
        while (gap.elapsed() < pause)
            app.processEvents(QEventLoop::AllEvents, 5);
        QSqlQuery insert(db);
        insert.prepare("insert into message_send(target, value) values(?, ?)");
        insert.addBindValue(target);
        insert.addBindValue(QString("row %1").arg(i));
        const auto written = Clock::now();
        if (!insert.exec()) {
            std::fprintf(stderr, "insert failed: %s\n", qPrintable(insert.lastError().text()));
            break;
        }
        QElapsedTimer limit;
        limit.start();
        while (received <= i && limit.elapsed() < 5000)
            app.processEvents(QEventLoop::AllEvents, 5);
        if (received <= i)
            break;
        latencies.push_back(std::chrono::duration<double, std::milli>(arrivals[size_t(i)] - written).count());
    }
    ::shutdown(fd, SHUT_RDWR);
    reader.join();
    ::close(fd);
    if (latencies.size() != size_t(Rows)) {
        std::fprintf(stderr, "bench_webdeck: only %zu of %d rows arrived\n", latencies.size(), Rows);
        return 1;
    }
    std::printf("mailbox push: %d rows, latency p50 %.1f ms, p99 %.1f ms, max %.1f ms (goal p99 <= 250 ms)\n",
                Rows, percentile(latencies, 0.50), percentile(latencies, 0.99), percentile(latencies, 1.0));

    // 3. Dripping peers.
    if (!reportDrip("dripping peers",
                    dripProbe(app, port, QTcpConnectionHandler::FramePauseMs, QTcpConnectionHandler::MaxFramingMs, "9|"),
                    QTcpConnectionHandler::FramePauseMs, QTcpConnectionHandler::FramePauseMs / 2))
        return 1;

    // 4. Short connections.
    const auto alive = [&] {
        return int(std::count_if(handlers.begin(), handlers.end(), [](const QPointer<QTcpConnectionHandler> &h) {
            return !h.isNull();
        }));
    };
    const auto settleEvents = [&] {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 1000)
            app.processEvents(QEventLoop::AllEvents, 20);
    };
    settleEvents();
    const long residentBefore = statusKb("VmRSS:");
    const int aliveBefore = alive();
    std::atomic<int> connected{0};
    std::thread shortPages([&] {
        for (int i = 0; i < ShortConnections; ++i)
            shortConnection(port, "0|");
        connected = 1;
    });
    const auto shortStarted = Clock::now();
    runUntil(app, connected);
    shortPages.join();
    const double shortSeconds = std::chrono::duration<double>(Clock::now() - shortStarted).count();
    settleEvents();
    std::printf("short connections: %d in %.1f s; resident %ld kB before, %ld kB after; connections alive %d "
                "before, %d after\n",
                ShortConnections, shortSeconds, residentBefore, statusKb("VmRSS:"), aliveBefore, alive());

    // 5. Print flood.
    const QByteArray print = "10|" + QByteArray(1024 * 1024, 'p') + "|" + QByteArray(1024 * 1024, 'q');
    qputenv("BRISKO_APP_DIR", QFile::encodeName(root.path() + "/bin"));
    QFile config(root.path() + "/bin/config.ini");
    config.open(QIODevice::WriteOnly);
    config.write("[printer]\nisPrint=1\n");
    config.close();
    const long loggedBefore = logged;
    std::atomic<int> printed{0};
    std::thread printers([&] {
        std::thread second([&] {
            for (int i = 0; i < PrintCommands / 2; ++i)
                shortConnection(port, print);
        });
        for (int i = 0; i < PrintCommands / 2; ++i)
            shortConnection(port, print);
        second.join();
        printed = 1;
    });
    runUntil(app, printed);
    printers.join();
    settleEvents();
    std::printf("print flood: %d kitchen prints of %d bytes, diagnostics grew by %ld bytes (%ld per command)\n",
                PrintCommands, int(print.size()), logged - loggedBefore, (logged - loggedBefore) / PrintCommands);
    // 6. Peers near the message cap, all at once.
    constexpr int BigPeers = 100;
    const QByteArray big = "0|" + QByteArray(CommandChannel::MaxMessageBytes - 3, 'x');
    settleEvents();
    {
        QFile clear("/proc/self/clear_refs");
        if (clear.open(QIODevice::WriteOnly))
            clear.write("5");
    }
    const long bigBefore = statusKb("VmRSS:");
    qint64 mostHeld = 0;
    std::atomic<int> bigDone{0}, bigDropped{0};
    double bigAnswer = -1;
    std::thread bigPages([&] {
        std::vector<std::thread> peers;
        for (int i = 0; i < BigPeers; ++i) {
            peers.emplace_back([&] {
                const int fd = LoopbackPeer::connect(port);
                if (fd < 0)
                    return;
                if (!LoopbackPeer::sendAll(fd, big))
                    ++bigDropped;
                ::close(fd);
            });
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const int page = LoopbackPeer::connect(port);
        ::send(page, "9|", 2, MSG_NOSIGNAL);
        const auto sent = Clock::now();
        pollfd p{page, POLLIN, 0};
        char buffer[64];
        if (::poll(&p, 1, 30000) > 0 && ::recv(page, buffer, sizeof buffer, 0) > 0)
            bigAnswer = std::chrono::duration<double, std::milli>(Clock::now() - sent).count();
        ::close(page);
        for (std::thread &t : peers)
            t.join();
        bigDone = 1;
    });
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, [&] { mostHeld = std::max(mostHeld, CommandChannel::heldBytes()); });
    sampler.start(5);
    runUntil(app, bigDone);
    bigPages.join();
    sampler.stop();
    settleEvents();
    std::printf("peers near the cap: %d peers of %d bytes; held by all connections at most %lld kB (budget %lld kB); "
                "peak resident %ld kB more than before; %d peers dropped; another page answered in %.0f ms\n",
                BigPeers, int(big.size()), mostHeld / 1024, CommandChannel::MaxHeldBytes / 1024,
                peakResidentKb() - bigBefore, bigDropped.load(), bigAnswer);

    // 7. Peers that shut their sending side after their command.
    constexpr int HalfClosed = 200;
    std::atomic<int> halfDone{0}, halfReplied{0};
    std::thread halfPages([&] {
        // Ten at a time, within the listen backlog.
        std::vector<std::thread> peers;
        for (int t = 0; t < 10; ++t) {
            peers.emplace_back([&] {
                for (int i = 0; i < HalfClosed / 10; ++i) {
                    const int fd = LoopbackPeer::connect(port);
                    if (fd < 0)
                        continue;
                    QByteArray reply;
                    if (LoopbackPeer::sendAll(fd, "91|half") && ::shutdown(fd, SHUT_WR) == 0) {
                        pollfd p{fd, POLLIN, 0};
                        char buffer[64];
                        ssize_t n = 0;
                        while (::poll(&p, 1, 30000) > 0 && (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0)
                            reply.append(buffer, int(n));
                    }
                    halfReplied += reply == "0\n" ? 1 : 0;
                    ::close(fd);
                }
            });
        }
        for (std::thread &t : peers)
            t.join();
        halfDone = 1;
    });
    runUntil(app, halfDone);
    halfPages.join();
    std::printf("half-closed peers: %d sent a panel request and shut their side, %d got \"0\\n\"\n", HalfClosed,
                halfReplied.load());

    // 8. Pages that read nothing while rows are pushed to them.
    const auto readsNothing = [&](int *fd) -> QPointer<QTcpConnectionHandler> {
        // Small buffers at both ends: little of what is pushed fits in them.
        const int small = 4096;
        const int count = handlers.size();
        *fd = LoopbackPeer::connect(port, small);
        QElapsedTimer t;
        t.start();
        while (handlers.size() == count && t.elapsed() < 5000)
            app.processEvents(QEventLoop::AllEvents, 20);
        if (*fd < 0 || handlers.size() == count)
            return nullptr;
        handlers.last()->tcpSocket()->setSocketOption(QAbstractSocket::SendBufferSizeSocketOption, small);
        return handlers.last();
    };
    const auto push = [&](QTcpConnectionHandler *to, int bytes) {
        QSqlQuery insert(db);
        insert.prepare("insert into message_send(target, value) values(?, ?)");
        insert.addBindValue(QString::number(to->connectionId()));
        insert.addBindValue(QString(bytes, QLatin1Char('s')));
        return insert.exec();
    };
    int stuckFd = -1, boundFd = -1;
    const QPointer<QTcpConnectionHandler> stuck = readsNothing(&stuckFd);
    if (!stuck || !push(stuck, 2 * 1024 * 1024)) {
        std::fprintf(stderr, "bench_webdeck: no page that reads nothing\n");
        return 1;
    }
    LoopLatency stuckLatency;
    stuckLatency.start();
    std::vector<double> stuckAnswers;
    for (int i = 0; i < 5; ++i)
        stuckAnswers.push_back(answerMs(app, port, "9|"));
    const qint64 stuckHeld = stuckLatency.worstMs();
    const QPointer<QTcpConnectionHandler> bound = readsNothing(&boundFd);
    for (int i = 0; bound && i < 6; ++i)
        push(bound, 1024 * 1024);
    LoopLatency boundLatency;
    boundLatency.start();
    QElapsedTimer dropping;
    dropping.start();
    while (bound && dropping.elapsed() < 10000)
        app.processEvents(QEventLoop::AllEvents, 20);
    std::printf("pages that read nothing: another page answered in p50 %.0f ms, max %.0f ms (goal: framing %d ms "
                "+ 1 s); event loop held at most %lld ms (goal < %d ms); 6 MiB past the bound: page %s "
                "after %lld ms, event loop held at most %lld ms (goal < %d ms)\n",
                percentile(stuckAnswers, 0.5), percentile(stuckAnswers, 1.0), QTcpConnectionHandler::FramePauseMs,
                stuckHeld, QTcpConnectionHandler::FramePauseMs / 2, bound ? "still there" : "dropped", qint64(dropping.elapsed()),
                boundLatency.worstMs(), QTcpConnectionHandler::FramePauseMs / 2);
    ::close(stuckFd);
    ::close(boundFd);

    // 9. The Flash host's command port.
    const std::unique_ptr<QSocketService> flash = PadHost::makeListener();
    flash->setServerPort(0);
    if (!reportDrip("Flash host, dripping peers",
                    dripProbe(app, flash->serverPort(), QTcpConnectionHandlerThread::FramePauseMs,
                              QTcpConnectionHandler::MaxFramingMs, QTcpConnectionHandler::PolicyRequest),
                    QTcpConnectionHandlerThread::FramePauseMs, QTcpConnectionHandlerThread::FramePauseMs / 4))
        return 1;

    delete view;
    return okReplies == Connections ? 0 : 1;
}
