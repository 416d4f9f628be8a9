/*
 * Turns SIGTERM and SIGINT into a byte in a pipe that the event loop watches, so the stop handler
 * runs as ordinary code and not inside a signal handler.
 */
#include "serviceapplication.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

int signalPipe[2] = {-1, -1};

void onTerminate(int)
{
    // write() is async-signal-safe, and the pipe does not block, so a full one cannot hang the
    // handler.
    const char byte = 1;
    const ssize_t written = ::write(signalPipe[1], &byte, 1);
    Q_UNUSED(written);
}

} // namespace

ServiceApplication::ServiceApplication(QObject *parent)
    : QObject(parent)
{
}

ServiceApplication::~ServiceApplication()
{
    ::signal(SIGTERM, SIG_DFL);
    ::signal(SIGINT, SIG_DFL);
}

int ServiceApplication::exec()
{
    if (signalPipe[0] < 0) {
        if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
            qWarning("[SERVICE] cannot create the signal pipe");
            return 1;
        }
    }
    // Installed before the start handler runs: a signal that arrives during the start waits in the
    // pipe until the notifier exists.
    struct sigaction action = {};
    action.sa_handler = onTerminate;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);

    if (!m_start || !m_start()) {
        qWarning("[SERVICE] start failed");
        return 1;
    }
    m_notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &ServiceApplication::onSignal);
    return QCoreApplication::exec();
}

void ServiceApplication::onSignal()
{
    // Empties the pipe, so several signals received together lead to one stop attempt.
    char buffer[16];
    while (::read(signalPipe[0], buffer, sizeof buffer) > 0) {
    }
    if (m_stop && !m_stop()) {
        qWarning("[SERVICE] stop failed; still running");
        return;
    }
    QCoreApplication::exit(0);
}
