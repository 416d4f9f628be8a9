/*
 * Detects a timed-out poll by comparing the service's time-out count before and after the request
 * runs, and answers each failure with a wait on its own clock. ask() does not check the pause
 * itself, so due() has to be consulted first.
 */
#include "serverbackoff.h"

#include "qremoteservice.h"

#include <QDebug>

ServerBackoff::ServerBackoff(QRemoteService *service, const QString &poll)
    : m_service(service)
    , m_poll(poll)
{
    m_clock.start();
}

bool ServerBackoff::due() const
{
    return m_inARow == 0 || m_clock.elapsed() >= m_askAt;
}

bool ServerBackoff::ask(const std::function<void()> &request)
{
    const int timeouts = m_service->timeouts();
    const int usualMs = m_service->requestLimit();
    if (m_inARow > 0)
        m_service->setRequestLimit(qMin(usualMs, RetryLimitMs));
    request();
    // Restored before the outcome is judged, so the shortened limit covers this request alone.
    m_service->setRequestLimit(usualMs);
    if (m_service->timeouts() == timeouts) {
        if (m_inARow > 0)
            qInfo().noquote() << QStringLiteral("%1: the server answers in time again").arg(m_poll);
        m_inARow = 0;
        m_pauseMs = 0;
        return true;
    }
    ++m_inARow;
    // Failures in a row pause for 5, 10, 20, 40 and then 60 s, as 80 exceeds MaxPauseMs.
    m_pauseMs = m_pauseMs == 0 ? FirstPauseMs : qMin(m_pauseMs * 2, MaxPauseMs);
    m_askAt = m_clock.elapsed() + m_pauseMs;
    qWarning().noquote() << QStringLiteral("%1: no answer from the server in time; what is shown stays as it was, "
                                           "the server is asked again in %2 s")
                                .arg(m_poll)
                                .arg(m_pauseMs / 1000);
    return false;
}
