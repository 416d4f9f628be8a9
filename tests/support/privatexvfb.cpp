/*
 * Runs an Xvfb on a randomly drawn display number and judges it ready by its process and socket
 * file, without connecting to it. The constructor blocks until that succeeds or the attempts run
 * out, leaving the outcome in m_ready. stop() ends both a failed attempt and, through the
 * destructor, a working server.
 */
#include "privatexvfb.h"

#include "childprocess.h"
#include "testhost.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QThread>

#include <csignal>
#include <sys/types.h>

PrivateXvfb::PrivateXvfb()
{
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    if (xvfb.isEmpty())
        return;
    for (int attempt = 0; attempt < 10 && !m_ready; ++attempt) {
        const int number = 300 + int(QRandomGenerator::global()->bounded(600));
        if (QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(number)))
            continue;
        m_name = ":" + QByteArray::number(number);
        if (!ChildProcess::startDetached(xvfb, {QString::fromLatin1(m_name), QStringLiteral("-screen"),
                                                QStringLiteral("0"), QStringLiteral("1280x1024x24"),
                                                QStringLiteral("-nolisten"), QStringLiteral("tcp")},
                                         QString(), &m_pid))
            return;
        // Up once its socket exists (and it still runs: another server may have won the number).
        const QString socket = QStringLiteral("/tmp/.X11-unix/X%1").arg(number);
        QDeadlineTimer deadline(10000);
        // Also ends when the process dies, so a lost number does not cost the full 10 s.
        while (!deadline.hasExpired() && TestHost::isRunning(m_pid) && !QFile::exists(socket))
            QThread::msleep(50);
        // The socket may belong to a rival server; the pause gives a losing process time to exit
        // before the check is repeated.
        QThread::msleep(100);
        m_ready = TestHost::isRunning(m_pid) && QFile::exists(socket);
        if (!m_ready)
            stop();
    }
}

PrivateXvfb::~PrivateXvfb()
{
    stop();
}

void PrivateXvfb::stop()
{
    if (m_pid > 0)
        ::kill(pid_t(m_pid), SIGTERM);
    m_pid = 0;
}
