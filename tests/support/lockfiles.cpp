/*
 * Puts various file system objects at a path, describes what stands there, and runs code on them
 * as an unprivileged account. kinds() chooses what this process can make, plant() makes one, and
 * state() gives text to compare before and after. FileAccount switches file access for one thread
 * and back again, while inAnotherAccount() gives up root for good in a forked child and gets its
 * log lines through a pipe. FifoRescue uses a background thread to free a reader stuck in opening
 * a FIFO.
 */
#include "lockfiles.h"
#include "nativefiles.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTest>
#include <QThread>

#include <csignal>

#include <fcntl.h>
#include <ftw.h>
#include <grp.h>
#include <sys/fsuid.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace LockFiles {

namespace {

constexpr unsigned Account = 65534;

} // namespace

QString name(Kind kind)
{
    switch (kind) {
    case Kind::Fifo:
        return QStringLiteral("FIFO");
    case Kind::FifoNotWritable:
        return QStringLiteral("FIFO the account cannot write");
    case Kind::LinkToFile:
        return QStringLiteral("link to a file");
    case Kind::DanglingLink:
        return QStringLiteral("dangling link");
    case Kind::Folder:
        return QStringLiteral("folder");
    case Kind::Socket:
        return QStringLiteral("socket");
    case Kind::Device:
        return QStringLiteral("device");
    case Kind::Unreadable:
        break;
    }
    return QStringLiteral("file the account cannot read");
}

namespace {

bool makeSocket(const QByteArray &path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // One zero byte must remain after the path, so a path that exactly fills the array is refused
    // too.
    if (size_t(path.size()) >= sizeof address.sun_path)
        return false;
    memcpy(address.sun_path, path.constData(), size_t(path.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    // bind() creates the socket file, and closing the descriptor leaves it there with nobody
    // listening.
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    ::close(fd);
    return bound;
}

int handTo(const char *path, const struct stat *, int, FTW *)
{
    // lchown() changes a link itself, not its target. A failure returns non-zero, which ends the
    // walk and makes handOver() false.
    return ::lchown(path, Account, Account);
}

} // namespace

QList<Kind> kinds()
{
    QList<Kind> all;
    for (Kind kind : {Kind::Fifo, Kind::FifoNotWritable, Kind::LinkToFile, Kind::DanglingLink, Kind::Folder,
                      Kind::Socket, Kind::Device, Kind::Unreadable}) {
        if (::geteuid() == 0 || !(asAnotherAccount(kind) || kind == Kind::Device))
            all << kind;
    }
    return all;
}

void addRows()
{
    QTest::addColumn<int>("kind");
    for (Kind kind : kinds())
        QTest::newRow(qPrintable(name(kind))) << int(kind);
}

bool plant(Kind kind, const QString &path, const QString &aside)
{
    const QByteArray at = QFile::encodeName(path);
    const QByteArray other = QFile::encodeName(aside);
    if (!QDir().mkpath(aside))
        return false;
    switch (kind) {
    case Kind::Fifo:
        return ::mkfifo(at.constData(), 0644) == 0;
    case Kind::FifoNotWritable:
        // mkfifo() applies the umask, so chmod() sets the exact mode: a umask of 077 would leave
        // 0400.
        return ::mkfifo(at.constData(), 0444) == 0 && ::chmod(at.constData(), 0444) == 0;
    case Kind::LinkToFile:
        return writeNativeFile(other + "/target.txt", "target") && ::symlink(other + "/target.txt", at.constData()) == 0;
    case Kind::DanglingLink:
        return ::symlink(other + "/missing", at.constData()) == 0;
    case Kind::Folder:
        return ::mkdir(at.constData(), 0755) == 0;
    case Kind::Socket:
        return makeSocket(at);
    case Kind::Device:
        return ::mknod(at.constData(), S_IFCHR | 0666, makedev(1, 3)) == 0;
    case Kind::Unreadable:
        return writeNativeFile(at, "locked") && ::chmod(at.constData(), 0) == 0;
    }
    return false;
}

QString reason(Kind kind)
{
    switch (kind) {
    case Kind::Fifo:
    case Kind::FifoNotWritable:
        return QStringLiteral("not a regular file (a FIFO)");
    case Kind::LinkToFile:
    case Kind::DanglingLink:
        return QStringLiteral("not a regular file (a symbolic link)");
    case Kind::Folder:
        return QStringLiteral("not a regular file (a folder)");
    case Kind::Socket:
        return QStringLiteral("not a regular file (a socket)");
    case Kind::Device:
        return QStringLiteral("not a regular file (a device)");
    case Kind::Unreadable:
        break;
    }
    // The system's own text for the error, so it follows the locale as a taker's message from
    // strerror() would.
    return QString::fromLocal8Bit(strerror(EACCES));
}

bool asAnotherAccount(Kind kind)
{
    return kind == Kind::FifoNotWritable || kind == Kind::Unreadable;
}

bool anotherAccountReaches(const QString &path)
{
    // Starts with the path itself and climbs to below the root: for /tmp/a/b it checks /tmp/a/b,
    // /tmp/a and /tmp. One of them without the execute bit for others is enough for false.
    for (QString folder = QFileInfo(path).absoluteFilePath(); !folder.isEmpty() && folder != QLatin1String("/");
         folder = QFileInfo(folder).path()) {
        struct stat info;
        if (::stat(QFile::encodeName(folder).constData(), &info) != 0 || !(info.st_mode & S_IXOTH))
            return false;
    }
    return true;
}

QString state(const QString &path, const QString &aside)
{
    QStringList lines;
    for (const QString &entry : QStringList{path, aside + QStringLiteral("/target.txt"), aside + QStringLiteral("/missing")}) {
        const QByteArray name = QFile::encodeName(entry);
        struct stat info;
        // lstat() describes a link instead of following it. Content is read from regular files
        // only, since opening a FIFO could block.
        if (::lstat(name.constData(), &info) != 0) {
            lines << entry + QStringLiteral(": none");
            continue;
        }
        // Type and mode are octal: a FIFO of mode 0444 owned by root reads "type 10000 mode 444
        // owner 0".
        QString line = entry + QStringLiteral(": type %1 mode %2 owner %3")
                                   .arg(info.st_mode & S_IFMT, 0, 8)
                                   .arg(info.st_mode & 07777, 0, 8)
                                   .arg(info.st_uid);
        if (S_ISLNK(info.st_mode)) {
            char target[4096];
            const ssize_t size = ::readlink(name.constData(), target, sizeof target);
            // readlink() adds no ending zero, so its result gives the length; a failure (-1)
            // counts as an empty target.
            line += QStringLiteral(" -> ") + QFile::decodeName(QByteArray(target, int(qMax<ssize_t>(size, 0))));
        } else if (S_ISREG(info.st_mode)) {
            line += QStringLiteral(" content ") + QString::fromLatin1(readNativeFile(name));
        }
        lines << line;
    }
    return lines.join(QLatin1Char('\n'));
}

bool handOver(const QString &path)
{
    // FTW_PHYS keeps the walk from following links, so nothing outside the tree changes hands.
    return ::nftw(QFile::encodeName(path).constData(), handTo, 16, FTW_PHYS) == 0;
}

FileAccount::FileAccount(bool active)
    : m_active(active)
{
    if (!m_active)
        return;
    // Both calls return the previous id, which the destructor puts back, and do not report
    // failure.
    m_gid = unsigned(::setfsgid(Account));
    m_uid = unsigned(::setfsuid(Account));
    // Asked again, each answers the one now in force.
    m_valid = ::setfsuid(Account) == int(Account) && ::setfsgid(Account) == int(Account);
}

FileAccount::~FileAccount()
{
    // The ids belong to a thread, so the object must be destroyed on the thread that made it.
    if (!m_active)
        return;
    ::setfsuid(m_uid);
    ::setfsgid(m_gid);
}

namespace {

int g_messages = -1;

void sendMessage(QtMsgType, const QMessageLogContext &, const QString &message)
{
    // Line breaks inside a message become spaces, because the parent splits the stream into
    // messages at line breaks.
    const QByteArray line = message.toLocal8Bit().replace('\n', ' ') + '\n';
    (void)::write(g_messages, line.constData(), size_t(line.size()));
}

} // namespace

bool inAnotherAccount(const std::function<void()> &work, QStringList *messages, int timeoutMs)
{
    int channel[2];
    // Close-on-exec keeps programs started by the work from holding the write end open, which
    // would keep the parent's read loop from ending.
    if (::pipe2(channel, O_CLOEXEC) != 0)
        return false;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(channel[0]);
        g_messages = channel[1];
        qInstallMessageHandler(sendMessage);
        // The user goes last: once root is given up, the groups can no longer be changed.
        if (::setgroups(0, nullptr) != 0 || ::setgid(Account) != 0 || ::setuid(Account) != 0)
            ::_exit(2);
        // The _exit() after it skips the exit handlers and static destructors copied from the
        // parent.
        work();
        ::_exit(0);
    }
    ::close(channel[1]);
    if (child < 0) {
        ::close(channel[0]);
        return false;
    }
    QElapsedTimer waited;
    waited.start();
    int status = 0;
    pid_t ended = 0;
    while ((ended = ::waitpid(child, &status, WNOHANG)) == 0 && waited.elapsed() < timeoutMs)
        QThread::msleep(20);
    if (ended == 0) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
    }
    QByteArray out;
    char buffer[4096];
    ssize_t got;
    // Reads up to end of file, which comes only because the parent has closed its own copy of the
    // write end.
    while ((got = ::read(channel[0], buffer, sizeof buffer)) > 0)
        out.append(buffer, int(got));
    ::close(channel[0]);
    for (const QByteArray &line : out.split('\n')) {
        if (!line.isEmpty())
            messages->append(QString::fromLocal8Bit(line));
    }
    // After a timeout `ended` is still 0, so the result is false, though the messages gathered so
    // far are delivered.
    return ended == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

FifoRescue::FifoRescue(const QString &path, int afterMs)
{
    const QByteArray name = QFile::encodeName(path);
    m_thread = std::thread([this, name, afterMs] {
        std::unique_lock<std::mutex> lock(m_mutex);
        // True means the object is being destroyed before the delay is over, so the FIFO is never
        // opened.
        if (m_stop.wait_for(lock, std::chrono::milliseconds(afterMs), [this] { return m_stopping; }))
            return;
        do {
            // Succeeds only while someone has it open for reading.
            const int fd = ::open(name.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) {
                // Closing at once gives the freed reader end of file. The loop goes on, as a taker
                // may open the FIFO again.
                m_rescued = true;
                ::close(fd);
            }
        } while (!m_stop.wait_for(lock, std::chrono::milliseconds(20), [this] { return m_stopping; }));
    });
}

FifoRescue::~FifoRescue()
{
    {
        // Setting the flag under the lock keeps the thread from missing the wake-up between its
        // check and its sleep.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
    }
    m_stop.notify_all();
    m_thread.join();
}

} // namespace LockFiles
