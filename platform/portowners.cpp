/*
 * Finds the sockets listening on a TCP port and the processes that hold them, and kills a process
 * by pid. Both lookups parse the kernel's IPv4 and IPv6 tables, which give an address and an inode
 * but no process. listeners() then matches those inodes against the descriptor links of the
 * processes to fill in pid, owner and program; isListening() needs only the tables and skips that
 * walk.
 */
#include "portowners.h"

#include "procfs_p.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QThread>
#include <QtEndian>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr char ListenState[] = "0A";

// /proc prints each 32-bit word of the address in host order.
QHostAddress parseAddress(const QByteArray &hex)
{
    QByteArray raw;
    for (int i = 0; i + 8 <= hex.size(); i += 8) {
        bool ok = false;
        const quint32 word = hex.mid(i, 8).toUInt(&ok, 16);
        if (!ok)
            return QHostAddress();
        char bytes[4];
        std::memcpy(bytes, &word, 4);
        raw.append(bytes, 4);
    }
    if (raw.size() == 4)
        return QHostAddress(qFromBigEndian<quint32>(raw.constData()));
    if (raw.size() == 16)
        return QHostAddress(reinterpret_cast<const quint8 *>(raw.constData()));
    return QHostAddress();
}

void readTable(const QString &path, quint16 port, QList<PortOwners::Listener> &out)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return;
    file.readLine(); // header
    while (!file.atEnd()) {
        // Once the padding is folded, field 1 is the local address:port, 3 the state and 9 the
        // inode.
        const QList<QByteArray> f = file.readLine().simplified().split(' ');
        if (f.size() < 10 || f.at(3) != ListenState)
            continue;
        const int colon = f.at(1).indexOf(':');
        if (colon < 0)
            continue;
        bool ok = false;
        // The port is hexadecimal too: 1F90 is 8080.
        const uint p = f.at(1).mid(colon + 1).toUInt(&ok, 16);
        if (!ok || p != port)
            continue;
        PortOwners::Listener l;
        l.address = parseAddress(f.at(1).left(colon));
        l.port = quint16(p);
        l.inode = f.at(9).toULongLong();
        out.append(l);
    }
}

} // namespace

QList<PortOwners::Listener> PortOwners::listeners(quint16 port)
{
    QList<Listener> found;
    readTable(QStringLiteral("/proc/net/tcp"), port, found);
    readTable(QStringLiteral("/proc/net/tcp6"), port, found);
    if (found.isEmpty())
        return found;

    QHash<quint64, int> byInode;
    for (int i = 0; i < found.size(); ++i) {
        if (found.at(i).inode != 0)
            byInode.insert(found.at(i).inode, i);
    }
    const QList<qint64> pids = ProcFs::pids();
    for (const qint64 pid : pids) {
        const QString base = QStringLiteral("/proc/%1").arg(pid);
        QDir fds(base + QStringLiteral("/fd"));
        // The socket links point at no existing file, and QDir lists such links only with
        // QDir::System.
        const QStringList entries = fds.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
        for (const QString &fd : entries) {
            const QString target = QFile::symLinkTarget(fds.filePath(fd));
            // Qt may put the link's directory before a relative target, so the marker is searched
            // for, not expected at the start.
            const int open = target.indexOf(QLatin1String("socket:["));
            if (open < 0)
                continue;
            const quint64 inode = target.mid(open + 8).chopped(1).toULongLong();
            const auto it = byInode.constFind(inode);
            // A socket can be shared, for example after a fork: the first process found keeps the
            // entry.
            if (it == byInode.constEnd() || found.at(*it).pid >= 0)
                continue;
            Listener &l = found[*it];
            l.pid = pid;
            struct stat st;
            if (::stat(QFile::encodeName(base).constData(), &st) == 0)
                l.uid = st.st_uid;
            l.executable = ProcFs::executable(pid);
        }
    }
    return found;
}

bool PortOwners::isListening(quint16 port)
{
    QList<Listener> found;
    readTable(QStringLiteral("/proc/net/tcp"), port, found);
    readTable(QStringLiteral("/proc/net/tcp6"), port, found);
    return !found.isEmpty();
}

bool PortOwners::kill(qint64 pid, int timeoutMs)
{
    // For kill(2), 0 and negative numbers address process groups or every process, so they must
    // not get through.
    if (pid <= 1 || pid == qint64(::getpid()))
        return false;
    // A process that is already gone counts as killed.
    if (::kill(pid_t(pid), SIGKILL) != 0)
        return errno == ESRCH;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < timeoutMs) {
        // A zombie no longer holds its sockets.
        if (!ProcFs::isAlive(pid))
            return true;
        QThread::msleep(10);
    }
    // The signal was sent, but the process was still there when the time ran out.
    return false;
}
