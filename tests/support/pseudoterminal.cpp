/*
 * Opens a pseudo-terminal by its master side and collects the bytes a program writes to the slave,
 * by a byte count or by a pause.
 */
#include "pseudoterminal.h"

#include <QElapsedTimer>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

PseudoTerminal::PseudoTerminal()
{
    m_master = posix_openpt(O_RDWR | O_NOCTTY);
    // The slave's name is set only after grant and unlock succeed, so an empty name means that the
    // terminal cannot be used.
    if (m_master >= 0 && grantpt(m_master) == 0 && unlockpt(m_master) == 0)
        m_slave = QString::fromLocal8Bit(ptsname(m_master));
}

PseudoTerminal::~PseudoTerminal()
{
    if (m_master >= 0)
        ::close(m_master);
}

QByteArray PseudoTerminal::read(int expected, int timeoutMs)
{
    QByteArray got;
    QElapsedTimer clock;
    clock.start();
    while (got.size() < expected && clock.elapsed() < timeoutMs) {
        pollfd p{m_master, POLLIN, 0};
        // Short waits let the deadline be checked; a block may bring more than expected.
        if (::poll(&p, 1, 50) > 0 && (p.revents & POLLIN)) {
            char buffer[4096];
            const ssize_t n = ::read(m_master, buffer, sizeof buffer);
            if (n > 0)
                got.append(buffer, int(n));
        }
    }
    return got;
}

QByteArray PseudoTerminal::drain(int quietMs)
{
    QByteArray got;
    pollfd p{m_master, POLLIN, 0};
    while (::poll(&p, 1, quietMs) > 0 && (p.revents & POLLIN)) {
        char buffer[4096];
        const ssize_t n = ::read(m_master, buffer, sizeof buffer);
        if (n <= 0)
            break;
        got.append(buffer, int(n));
    }
    return got;
}
