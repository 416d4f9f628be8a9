#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QQueue>
#include <QString>

#include <functional>

class CommandChannel;
class PrinterAddress;
class QThreadPool;

// Device writes of the page's commands (direct prints, the customer display) on threads of
// their own: a printer or serial port that is slow to answer or takes nothing holds its job,
// never the GUI thread. Jobs of one device run one after another in the order given, so two
// pages never mix their bytes on a device; jobs of different devices run side by side on at
// most MaxThreads threads. A job works on copies only and touches no object of its caller.
class DeviceQueue : public QObject
{
    Q_OBJECT
public:
    using Work = std::function<bool()>;
    using Done = std::function<void(bool)>;

    // The process's queue, made on first use on the GUI thread. It ends with the application
    // object, after the jobs in progress (each device call is bounded in time).
    static DeviceQueue *instance();

    // Runs work on a thread of the pool once the earlier jobs of the device have ended, then
    // done with its result on the GUI thread, unless context is gone by then. With
    // MaxQueuedJobs jobs of the device not ended, the job is refused: done(false) follows
    // without it.
    void submit(const QString &device, const Work &work, QObject *context, const Done &done);

    // The same for the message a command channel is handling: the channel holds it, so the
    // connection's next message waits until done has run; the result is dropped when the
    // connection has gone, or without a channel to hold, when context has.
    void submitHeld(const QString &device, const Work &work, CommandChannel *channel, QObject *context,
                    const Done &done);

    // Jobs given and not yet ended (waiting or running).
    int jobCount() const { return jobs; }

    // Which device a printer address names: a serial or parallel port by its device file,
    // a network printer by host and port.
    static QString deviceOf(const PrinterAddress &printer);
    static QString serialDevice(const QString &port);

    static constexpr int MaxThreads = 4;
    static constexpr int MaxQueuedJobs = 256; // per device

signals:
    // The last job has ended (for tests and the shutdown).
    void idle();

private:
    explicit DeviceQueue(QObject *parent);
    ~DeviceQueue() override;

    struct Job
    {
        Work work;
        QPointer<QObject> context;
        Done done;
    };
    void startNext(const QString &device);
    void ended(const QString &device, bool result);

    QThreadPool *pool;
    // Per device; the head of a queue is running.
    QHash<QString, QQueue<Job>> queues;
    int jobs = 0;
};
