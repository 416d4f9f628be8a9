/*
 * Mounts file systems over test paths inside a mount namespace that belongs to the calling thread.
 * Each constructor enters that namespace first and, on failure, stops with the reason in m_error,
 * which is what isValid() looks at. The bind mounts also track m_mounted, so release() can be
 * called early and again by the destructor. Objects should die on the thread that made them, as
 * unmounting acts on the calling thread's namespace.
 */
#include "privatemount.h"

#include <QFile>
#include <QPair>

#include <cerrno>
#include <cstring>
#include <sched.h>
#include <sys/mount.h>
#include <sys/statvfs.h>

namespace {

void unmount(const QString &path)
{
    const QByteArray target = QFile::encodeName(path);
    if (::umount(target.constData()) != 0) // still open: gone once it is closed
        ::umount2(target.constData(), MNT_DETACH);
}

} // namespace

bool PrivateMount::enterPrivateNamespace(QString *error)
{
    // Per thread because unshare() moves only the calling thread. A failure is not remembered, so
    // the next call tries again.
    static thread_local bool entered = false;
    if (entered)
        return true;
    // The copied mounts keep their propagation, so on a shared root new mounts would still spread
    // outside until all are made private. This must follow unshare(), or it would change the
    // original namespace.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        *error = QStringLiteral("no private mount namespace: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    entered = true;
    return true;
}

PrivateMount::PrivateMount(const QString &path, qint64 bytes, int inodes)
    : m_path(path)
{
    if (!enterPrivateNamespace(&m_error))
        return;
    // For 65536 bytes and 10 inodes this gives "size=65536,mode=0755,nr_inodes=10".
    QByteArray options = "size=" + QByteArray::number(bytes) + ",mode=0755";
    if (inodes > 0)
        options += ",nr_inodes=" + QByteArray::number(inodes);
    if (::mount("brisko-test", QFile::encodeName(path).constData(), "tmpfs", MS_NOSUID | MS_NODEV, options.constData()) != 0)
        m_error = QStringLiteral("cannot mount a tmpfs on %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
}

PrivateMount::~PrivateMount()
{
    // After a failed mount, unmounting could take away something else already mounted there.
    if (isValid())
        ::umount2(QFile::encodeName(m_path).constData(), MNT_DETACH);
}

ReadOnlyMount::ReadOnlyMount(const QString &path)
    : m_path(path)
{
    if (!PrivateMount::enterPrivateNamespace(&m_error))
        return;
    const QByteArray target = QFile::encodeName(path);
    struct statvfs fs;
    if (::statvfs(target.constData(), &fs) != 0 || ::mount(target.constData(), target.constData(), nullptr, MS_BIND, nullptr) != 0) {
        m_error = QStringLiteral("cannot bind %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        return;
    }
    // Set before the remount, so that release() undoes the bind if the remount fails.
    m_mounted = true;
    // A remount must keep the flags the mount it came from has (a user namespace locks them).
    unsigned long flags = MS_REMOUNT | MS_BIND | MS_RDONLY;
    const QPair<unsigned long, unsigned long> kept[] = {{ST_NOSUID, MS_NOSUID}, {ST_NODEV, MS_NODEV}, {ST_NOEXEC, MS_NOEXEC},
                                                        {ST_NOATIME, MS_NOATIME}, {ST_NODIRATIME, MS_NODIRATIME},
                                                        {ST_RELATIME, MS_RELATIME}};
    for (const auto &flag : kept)
        if (fs.f_flag & flag.first)
            flags |= flag.second;
    // Linux ignores MS_RDONLY when a bind is first made, so it takes this second call.
    if (::mount(nullptr, target.constData(), nullptr, flags, nullptr) != 0) {
        // The message is built before release(), whose own system calls may change errno.
        m_error = QStringLiteral("cannot make %1 read-only: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        release();
    }
}

ReadOnlyMount::~ReadOnlyMount()
{
    release();
}

void ReadOnlyMount::release()
{
    if (m_mounted)
        unmount(m_path);
    m_mounted = false;
}

BindMount::BindMount(const QString &source, const QString &target)
    : m_target(target)
{
    if (!PrivateMount::enterPrivateNamespace(&m_error))
        return;
    // Without MS_REC, file systems mounted below the source do not appear under the target.
    if (::mount(QFile::encodeName(source).constData(), QFile::encodeName(target).constData(), nullptr, MS_BIND, nullptr) != 0) {
        m_error = QStringLiteral("cannot bind %1 over %2: %3").arg(source, target, QString::fromLocal8Bit(std::strerror(errno)));
        return;
    }
    m_mounted = true;
}

BindMount::~BindMount()
{
    release();
}

void BindMount::release()
{
    if (m_mounted)
        unmount(m_target);
    m_mounted = false;
}
