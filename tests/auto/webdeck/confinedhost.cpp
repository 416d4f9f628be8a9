// Runs page messages against a host window that cannot harm the machine: private network and
// mount namespaces, and an address-space limit of its size after start-up plus
// `HeadroomBytes`, so a runaway job ends this process instead of filling memory.
//
//   confinedhost [--private-dev] <message file>...
//
// Each file holds one message, dispatched as the page's command connection would. Printed per
// message: "message <n> ms=<time taken> reply=<hex of the reply>" (a reply is awaited for
// code 9 only). With --private-dev, /dev is a small fresh tmpfs (holding only null, zero,
// random, urandom) and every name that appears in it is printed as "created: <name>" at the
// end. Exit code 77: the namespaces could not be made.
#include "qbrowserview.h"
#include "qtcpconnectionhandler.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr rlim_t HeadroomBytes = rlim_t(512) << 20;
constexpr int CannotIsolate = 77;
const char *const KeptDevices[] = {"null", "zero", "random", "urandom"};

bool loopbackUp()
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0)
        return false;
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool ok = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    request.ifr_flags |= IFF_UP;
    ok = ok && ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    ::close(fd);
    return ok;
}

// A fresh tmpfs on /dev with the few devices a program needs bound into it.
bool privateDev()
{
    QByteArray stage = qgetenv("TMPDIR");
    stage = (stage.isEmpty() ? QByteArray("/tmp") : stage) + "/devXXXXXX";
    if (!::mkdtemp(stage.data()) || ::mount("tmpfs", stage.constData(), "tmpfs", MS_NOSUID, "size=1m,mode=0755") != 0)
        return false;
    for (const char *name : KeptDevices) {
        const QByteArray node = stage + '/' + name;
        const int fd = ::open(node.constData(), O_CREAT | O_WRONLY, 0666);
        if (fd < 0)
            return false;
        ::close(fd);
        if (::mount((QByteArray("/dev/") + name).constData(), node.constData(), nullptr, MS_BIND, nullptr) != 0)
            return false;
    }
    return ::mount(stage.constData(), "/dev", nullptr, MS_MOVE, nullptr) == 0;
}

rlim_t addressSpaceInUse()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmSize:"))
            return rlim_t(line.mid(7).trimmed().split(' ').first().toULongLong()) << 10;
    }
    return 0;
}

QStringList devEntries()
{
    return QDir(QStringLiteral("/dev")).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot);
}

} // namespace

int main(int argc, char **argv)
{
    const bool ownDev = argc > 1 && std::strcmp(argv[1], "--private-dev") == 0;
    if (::unshare(CLONE_NEWNS | CLONE_NEWNET) != 0
        || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 || !loopbackUp()
        || (ownDev && !privateDev())) {
        std::fprintf(stderr, "confinedhost: cannot isolate: %s\n", std::strerror(errno));
        return CannotIsolate;
    }

    QApplication app(argc, argv);
    QBrowserView *view = new QBrowserView;
    QTcpConnectionHandler handler;
    view->socketConnected(&handler);

    // A connected pair on loopback: the host side stands for the page's connection.
    QTcpServer server;
    QTcpSocket page;
    if (!server.listen(QHostAddress::LocalHost))
        return 2;
    page.connectToHost(QHostAddress::LocalHost, server.serverPort());
    if (!page.waitForConnected(10000) || !server.waitForNewConnection(10000))
        return 2;
    QTcpSocket *hostSide = server.nextPendingConnection();

    const QStringList devBefore = devEntries();

    rlimit limit{};
    ::getrlimit(RLIMIT_AS, &limit);
    limit.rlim_cur = addressSpaceInUse() + HeadroomBytes;
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_cur > limit.rlim_max)
        limit.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_AS, &limit) != 0)
        return 2;

    const int first = ownDev ? 2 : 1;
    for (int i = first; i < argc; ++i) {
        QFile file(QString::fromLocal8Bit(argv[i]));
        if (!file.open(QIODevice::ReadOnly))
            return 2;
        const QByteArray message = file.readAll();
        const QByteArray code = message.left(message.indexOf('|')).trimmed();
        QElapsedTimer clock;
        clock.start();
        handler.processCommand(hostSide, message);
        const qint64 ms = clock.elapsed();
        QByteArray reply;
        if (code == "9") {
            // The print runs on a device thread; its reply comes through the event loop.
            QElapsedTimer waited;
            waited.start();
            while (page.bytesAvailable() == 0 && waited.elapsed() < 10000) {
                QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
                page.waitForReadyRead(20);
            }
            reply = page.readAll();
        }
        std::printf("message %d ms=%lld reply=%s\n", i - first + 1, ms, reply.toHex().constData());
        std::fflush(stdout);
    }

    if (ownDev) {
        for (const QString &name : devEntries()) {
            if (!devBefore.contains(name))
                std::printf("created: %s\n", qPrintable(name));
        }
    }
    std::fflush(stdout);
    delete view;
    return 0;
}
