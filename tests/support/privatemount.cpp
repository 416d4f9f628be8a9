#include "privatemount.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <sched.h>
#include <sys/mount.h>

bool PrivateMount::enterPrivateNamespace(QString *error)
{
    static thread_local bool entered = false;
    if (entered)
        return true;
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
    QByteArray options = "size=" + QByteArray::number(bytes) + ",mode=0755";
    if (inodes > 0)
        options += ",nr_inodes=" + QByteArray::number(inodes);
    if (::mount("brisko-test", QFile::encodeName(path).constData(), "tmpfs", MS_NOSUID | MS_NODEV, options.constData()) != 0)
        m_error = QStringLiteral("cannot mount a tmpfs on %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
}

PrivateMount::~PrivateMount()
{
    if (isValid())
        ::umount2(QFile::encodeName(m_path).constData(), MNT_DETACH);
}
