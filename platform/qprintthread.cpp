#include "qprintthread.h"

#include "briskopaths.h"
#include "configini.h"
#include "filelock.h"
#include "logkit.h"
#include "printeraddress.h"
#include "printspool.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QRegularExpression>
#include <QSet>
#include <QSerialPort>
#include <QSettings>
#include <QTcpSocket>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <functional>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int PollIntervalMs = 500;
// While printing is off the loop only looks for a change of config.ini: less often.
constexpr int IdleIntervalMs = 2000;
// After a failed send the file is tried again only after this pause.
constexpr int RetryPauseMs = 5000;

struct PrinterSettings
{
    bool enabled = false;
    QString mode;
    PrinterAddress printer;
};

PrinterSettings readPrinterSettings()
{
    PrinterSettings s;
    s.enabled = ConfigIni::number(QStringLiteral("printer/isPrint")) == 1;
    s.mode = ConfigIni::text(QStringLiteral("printer/mode")).trimmed();
    s.printer = PrinterAddress::fromSettings(s.mode, ConfigIni::text(QStringLiteral("printer/port")).trimmed(),
                                             ConfigIni::number(QStringLiteral("printer/baudrate")));
    return s;
}

// A device, port or printer host as it may be logged: a page names them.
QString nameForLog(const QString &name)
{
    return LogKit::excerpt(name);
}

// Writes everything and waits until it has left the device's buffer.
bool writeAll(QIODevice &device, const QByteArray &data, int timeoutMs)
{
    if (device.write(data) != data.size())
        return false;
    QElapsedTimer clock;
    clock.start();
    while (device.bytesToWrite() > 0) {
        const int left = timeoutMs - int(clock.elapsed());
        if (left <= 0 || !device.waitForBytesWritten(left))
            return false;
    }
    return true;
}

// Bytes of the connection the printer has not acknowledged yet (sent or still waiting to be);
// -1 when the connection failed: reset, or closed before it took everything.
int unacknowledged(qintptr fd)
{
    int error = 0;
    socklen_t size = sizeof error;
    if (::getsockopt(int(fd), SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0)
        return -1;
    tcp_info info{};
    size = sizeof info;
    if (::getsockopt(int(fd), IPPROTO_TCP, TCP_INFO, &info, &size) != 0
        || (info.tcpi_state != TCP_ESTABLISHED && info.tcpi_state != TCP_CLOSE_WAIT))
        return -1;
    int queued = 0;
    if (::ioctl(int(fd), SIOCOUTQ, &queued) != 0)
        return -1;
    return queued;
}

// Waits until the printer has acknowledged every byte written; *left is what it had not.
bool acknowledged(qintptr fd, qint64 timeoutMs, int *left)
{
    QElapsedTimer clock;
    clock.start();
    unsigned long pauseMs = 1;
    for (;;) {
        *left = unacknowledged(fd);
        if (*left <= 0)
            return *left == 0;
        const qint64 remaining = timeoutMs - clock.elapsed();
        if (remaining <= 0)
            return false;
        QThread::msleep(qMin<unsigned long>(pauseMs, (unsigned long)remaining));
        pauseMs = qMin<unsigned long>(pauseMs * 2, 50);
    }
}

// Ends a connection whose job failed with a reset: the bytes still queued are dropped, not
// delivered later beside the job's next try.
void resetConnection(QTcpSocket &socket)
{
    const linger hard{1, 0};
    ::setsockopt(int(socket.socketDescriptor()), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    socket.abort();
}

// Opening a missing name would make a plain file where the device should be (below /dev
// when running as root): a device that is not there is reported instead.
bool deviceExists(const QString &device, const QString &port)
{
    if (QFileInfo::exists(device))
        return true;
    qWarning("[SPOOL] device %s for %s is missing", qPrintable(nameForLog(device)), qPrintable(nameForLog(port)));
    return false;
}

// Which version of a file is there: a save changes its time or size, or replaces it. Read
// with stat, as the loop looks often: a modification time as QDateTime costs a time-zone
// look-up each time.
struct FileStamp
{
    bool exists = false;
    qint64 inode = 0;
    qint64 size = 0;
    qint64 seconds = 0;
    qint64 nanoseconds = 0;

    bool operator!=(const FileStamp &other) const
    {
        return exists != other.exists || inode != other.inode || size != other.size || seconds != other.seconds
               || nanoseconds != other.nanoseconds;
    }
};

FileStamp stampOf(const QString &path)
{
    FileStamp stamp;
    struct stat info;
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return stamp;
    stamp.exists = true;
    stamp.inode = qint64(info.st_ino);
    stamp.size = qint64(info.st_size);
    stamp.seconds = qint64(info.st_mtim.tv_sec);
    stamp.nanoseconds = qint64(info.st_mtim.tv_nsec);
    return stamp;
}

// A printing thread's membership of the user's spool folder: a shared flock on one file of
// the folder, held from the start of the thread's run to its end. flock belongs to the open
// file, so two threads of one process exclude each other as two programs do, and the kernel
// drops the lock of a program that ended in any way. A thread that starts while no other
// holds it gets the lock exclusively for a moment: it is alone, and what the folder holds was
// left by runs that are over.
class SpoolMembership
{
public:
    enum Start { Alone, Others, Unknown };

    // Joins; with tryAlone, first tells whether no other printing thread is alive, and when
    // so runs whileAlone before any other thread can join.
    SpoolMembership(const QString &folder, bool tryAlone, const std::function<void()> &whileAlone)
    {
        // One start at a time: between the exclusive try and the shared lock no other start
        // may see the file free.
        FileLock gate(folder + QStringLiteral("/.spooler.start"));
        // Without the gate no start can tell that it is alone.
        if (!gate.isLocked()) {
            m_gateError = gate.errorString();
            tryAlone = false;
        }
        m_fd = ::open(QFile::encodeName(folder + QStringLiteral("/.spooler.live")).constData(),
                      O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (m_fd < 0) {
            m_error = errno;
            return;
        }
        if (tryAlone) {
            if (::flock(m_fd, LOCK_EX | LOCK_NB) == 0) {
                m_start = Alone;
                whileAlone();
            } else if (errno == EWOULDBLOCK) {
                m_start = Others;
            } else {
                m_error = errno;
            }
        }
        // From exclusive to shared, or shared at once: only a start holds it exclusively, and
        // starts wait for the gate.
        while (::flock(m_fd, LOCK_SH) != 0) {
            if (errno != EINTR) {
                m_error = errno;
                ::close(m_fd);
                m_fd = -1;
                return;
            }
        }
    }
    ~SpoolMembership()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    SpoolMembership(const SpoolMembership &) = delete;
    SpoolMembership &operator=(const SpoolMembership &) = delete;

    Start start() const { return m_start; }
    QString errorText() const
    {
        return m_gateError.isEmpty() ? QString::fromLocal8Bit(std::strerror(m_error))
                                     : QStringLiteral("the start lock: ") + m_gateError;
    }

private:
    int m_fd = -1;
    Start m_start = Unknown;
    int m_error = 0;
    QString m_gateError;
};

} // namespace

QPrintThread::QPrintThread(QObject *parent)
    : QThread(parent)
{
}

QPrintThread::~QPrintThread()
{
    // Qt aborts when a running QThread is destroyed.
    requestInterruption();
    quit();
    wait();
}

QString QPrintThread::devicePath(const QString &port)
{
    const QString name = port.trimmed();
    const QString key = name.toUpper();
    if (key.isEmpty())
        return QString();
    QSettings overrides(BriskoPaths::configDir() + QStringLiteral("/ports.ini"), QSettings::IniFormat);
    const QString mapped = overrides.value(QStringLiteral("ports/") + key).toString().trimmed();
    if (!mapped.isEmpty())
        return mapped;
    static const QRegularExpression windowsPort(QStringLiteral("^(COM|LPT)([1-9][0-9]*)$"));
    const QRegularExpressionMatch m = windowsPort.match(key);
    if (m.hasMatch()) {
        const int index = m.captured(2).toInt() - 1;
        return (m.captured(1) == QLatin1String("COM") ? QStringLiteral("/dev/ttyS%1")
                                                      : QStringLiteral("/dev/lp%1")).arg(index);
    }
    if (name.startsWith(QLatin1Char('/')))
        return name;
    return QStringLiteral("/dev/") + name;
}

bool QPrintThread::comPrint(const QByteArray &data, const QString &port, int baud)
{
    const QString device = devicePath(port);
    if (device.isEmpty() || baud <= 0) {
        qWarning("[SPOOL] serial print: no port or baud rate (%s, %d)", qPrintable(nameForLog(port)), baud);
        return false;
    }
    if (!deviceExists(device, port))
        return false;
    QSerialPort serial;
    serial.setPortName(device);
    if (!serial.open(QIODevice::ReadWrite)) {
        qWarning("[SPOOL] cannot open %s (%s): %s", qPrintable(nameForLog(device)), qPrintable(nameForLog(port)),
                 qPrintable(serial.errorString()));
        return false;
    }
    const bool configured = serial.setBaudRate(baud) && serial.setDataBits(QSerialPort::Data8)
                            && serial.setParity(QSerialPort::NoParity)
                            && serial.setStopBits(QSerialPort::OneStop)
                            && serial.setFlowControl(QSerialPort::NoFlowControl);
    if (!configured) {
        qWarning("[SPOOL] cannot set %s to %d 8N1: %s", qPrintable(nameForLog(device)), baud,
                 qPrintable(serial.errorString()));
        return false;
    }
    const bool ok = writeAll(serial, data, WriteTimeoutMs);
    if (!ok)
        qWarning("[SPOOL] serial print to %s failed: %s", qPrintable(nameForLog(device)),
                 qPrintable(serial.errorString()));
    serial.close();
    return ok;
}

bool QPrintThread::parallelPrint(const QByteArray &data, const QString &port)
{
    const QString device = devicePath(port);
    if (device.isEmpty() || !deviceExists(device, port))
        return false;
    // Without waiting: a printer that is off line (or a pipe nobody reads) must not hold the
    // caller longer than a network printer may. Append: a device ignores it, and a file that
    // stands in for the port keeps its earlier jobs.
    const int fd = ::open(QFile::encodeName(device).constData(), O_WRONLY | O_APPEND | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        qWarning("[SPOOL] cannot open %s (%s): %s", qPrintable(nameForLog(device)), qPrintable(nameForLog(port)),
                 std::strerror(errno));
        return false;
    }
    QElapsedTimer clock;
    clock.start();
    qint64 done = 0;
    int error = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.constData() + done, size_t(data.size() - done));
        if (n > 0) {
            done += n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
            error = n < 0 ? errno : EIO;
            break;
        }
        const int left = WriteTimeoutMs - int(clock.elapsed());
        if (left <= 0) {
            error = ETIMEDOUT;
            break;
        }
        // Some devices cannot be polled and always seem ready: a short pause keeps this from spinning.
        pollfd ready{fd, POLLOUT, 0};
        ::poll(&ready, 1, qMin(left, 50));
        ::usleep(5000);
    }
    ::close(fd);
    if (done < data.size()) {
        qWarning("[SPOOL] parallel print to %s failed: %s", qPrintable(nameForLog(device)), std::strerror(error));
        return false;
    }
    return true;
}

bool QPrintThread::networkPrint(const QByteArray &data, const QString &host, int port)
{
    if (host.trimmed().isEmpty() || port <= 0 || port > 65535)
        return false;
    QTcpSocket socket;
    socket.connectToHost(host.trimmed(), quint16(port));
    if (!socket.waitForConnected(ConnectTimeoutMs)) {
        qWarning("[SPOOL] cannot reach printer %s:%d: %s", qPrintable(nameForLog(host)), port,
                 qPrintable(socket.errorString()));
        socket.abort();
        return false;
    }
    QElapsedTimer clock;
    clock.start();
    if (!writeAll(socket, data, WriteTimeoutMs)) {
        qWarning("[SPOOL] print to %s:%d failed: %s", qPrintable(nameForLog(host)), port,
                 qPrintable(socket.errorString()));
        resetConnection(socket);
        return false;
    }
    // Written means in this PC's send buffer: printed only once the printer took every byte.
    int left = 0;
    if (!acknowledged(socket.socketDescriptor(), WriteTimeoutMs - clock.elapsed(), &left)) {
        if (left < 0)
            qWarning("[SPOOL] print to %s:%d failed: the connection ended before the printer took the job",
                     qPrintable(nameForLog(host)), port);
        else
            qWarning("[SPOOL] print to %s:%d failed: %d of %d bytes not taken by the printer",
                     qPrintable(nameForLog(host)), port, left, int(data.size()));
        resetConnection(socket);
        return false;
    }
    socket.disconnectFromHost();
    if (socket.state() != QAbstractSocket::UnconnectedState)
        socket.waitForDisconnected(1000);
    return true;
}

bool QPrintThread::print(const QByteArray &data, const PrinterAddress &printer)
{
    switch (printer.connection) {
    case PrinterAddress::Serial:
        return comPrint(data, printer.name, printer.setting);
    case PrinterAddress::Parallel:
        return parallelPrint(data, printer.name);
    case PrinterAddress::Network:
        return networkPrint(data, printer.name, printer.setting);
    case PrinterAddress::Unknown:
        break;
    }
    return false;
}

void QPrintThread::configChanged()
{
    m_configChanged.storeRelease(1);
}

void QPrintThread::run()
{
    PrintSpool::makeFolder();
    // Clearing at start-up drops what earlier runs left, never the jobs of a program that
    // still runs: only a thread that is alone clears.
    const bool clear = ConfigIni::number(QStringLiteral("printer/delete_file_on_start")) == 1;
    int dropped = 0;
    const SpoolMembership membership(PrintSpool::folder(), clear, [&dropped] {
        for (const QFileInfo &file : PrintSpool::jobs()) {
            if (QFile::remove(file.absoluteFilePath())) {
                ++dropped;
                qInfo("[SPOOL] dropped unprinted %s", qPrintable(file.fileName()));
            }
        }
    });
    if (clear) {
        switch (membership.start()) {
        case SpoolMembership::Alone:
            qInfo("[SPOOL] no other printing thread is running: %d unprinted jobs dropped", dropped);
            break;
        case SpoolMembership::Others:
            qInfo("[SPOOL] another printing thread is running: unprinted jobs kept");
            break;
        case SpoolMembership::Unknown:
            qWarning("[SPOOL] cannot tell whether another printing thread is running (%s): unprinted jobs kept",
                     qPrintable(membership.errorText()));
            break;
        }
    }

    PrinterSettings settings = readPrinterSettings();
    FileStamp configStamp = stampOf(ConfigIni::path());
    QElapsedTimer sinceFailure;
    // Printed files that could not be removed: they are not printed again on every pass.
    QSet<QString> printedKept;

    QTimer poll;
    poll.setInterval(settings.enabled ? PollIntervalMs : IdleIntervalMs);
    connect(&poll, &QTimer::timeout, &poll, [&] {
        const FileStamp stamp = stampOf(ConfigIni::path());
        if (m_configChanged.fetchAndStoreAcquire(0) || stamp != configStamp) {
            settings = readPrinterSettings();
            configStamp = stamp;
            sinceFailure.invalidate();
        }
        const int interval = settings.enabled ? PollIntervalMs : IdleIntervalMs;
        if (poll.interval() != interval)
            poll.setInterval(interval);
        if (!settings.enabled)
            return;
        if (sinceFailure.isValid() && sinceFailure.elapsed() < RetryPauseMs)
            return;
        sinceFailure.invalidate();
        // Every shell of every program runs this loop on the same folder: one pass at a
        // time, or two loops would both print a file before either removes it.
        QLockFile pass(PrintSpool::folder() + QStringLiteral("/.spooler.lock"));
        pass.setStaleLockTime(0); // a pass may print for long; a dead holder is still detected
        if (!pass.tryLock(0))
            return;
        for (const QFileInfo &file : PrintSpool::jobs()) {
            if (isInterruptionRequested())
                return;
            const QString job = QStringLiteral("%1@%2").arg(file.absoluteFilePath()).arg(file.lastModified().toMSecsSinceEpoch());
            if (printedKept.contains(job))
                continue;
            QFile in(file.absoluteFilePath());
            if (!in.open(QIODevice::ReadOnly))
                continue;
            const QByteArray data = in.readAll();
            in.close();

            if (settings.printer.connection == PrinterAddress::Unknown)
                qWarning("[SPOOL] unknown printer connection \"%s\"", qPrintable(nameForLog(settings.mode)));
            const bool sent = print(data, settings.printer);
            if (!sent) {
                sinceFailure.start();
                return; // keep the order: the next files wait for this one
            }
            if (!QFile::remove(file.absoluteFilePath())) {
                qWarning("[SPOOL] printed but cannot remove %s", qPrintable(file.fileName()));
                printedKept.insert(job);
            } else {
                qInfo("[SPOOL] printed %s (%d bytes)", qPrintable(file.fileName()), int(data.size()));
            }
        }
    });
    poll.start();
    if (!isInterruptionRequested())
        exec();
}
