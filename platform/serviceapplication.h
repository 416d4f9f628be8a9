#pragma once

#include "briskoplatform_export.h"

#include <QObject>

#include <functional>

class QSocketNotifier;

// The service framework of a program the service manager runs: the start handler runs first
// (not started: exit 1); SIGTERM or SIGINT, delivered through a self-pipe, runs the stop
// handler on the main thread, and a service that reports stopped exits with 0. A failed stop
// leaves it running.
class PLATFORM_EXPORT ServiceApplication : public QObject
{
    Q_OBJECT

public:
    using Handler = std::function<bool()>;

    explicit ServiceApplication(QObject *parent = nullptr);
    ~ServiceApplication() override;

    void setStartHandler(Handler handler) { m_start = std::move(handler); }
    void setStopHandler(Handler handler) { m_stop = std::move(handler); }

    // Needs a QCoreApplication; returns the process's exit status.
    int exec();

private:
    void onSignal();

    Handler m_start;
    Handler m_stop;
    QSocketNotifier *m_notifier = nullptr;
};
