/*
 * Keeps device jobs in one queue per device key and runs the head of each on a thread pool.
 * submit() files a job, startNext() hands the head to the pool, and the worker posts its result
 * back to ended(), which removes the job and starts the following one. The head stays queued while
 * it runs, so a queue's size includes the running job. Workers only run the work and post; the
 * hash and the counter are touched on the queue object's thread alone and so have no lock.
 */
#include "devicequeue.h"

#include "commandchannel.h"
#include "printeraddress.h"
#include "qprintthread.h"

#include <QCoreApplication>
#include <QThreadPool>

DeviceQueue *DeviceQueue::instance()
{
    static QPointer<DeviceQueue> queue;
    if (!queue)
        queue = new DeviceQueue(QCoreApplication::instance());
    return queue;
}

DeviceQueue::DeviceQueue(QObject *parent)
    : QObject(parent)
    , pool(new QThreadPool(this))
{
    pool->setMaxThreadCount(MaxThreads);
}

DeviceQueue::~DeviceQueue()
{
    // A job's end is posted to this object: none may come once it is gone.
    pool->waitForDone();
}

QString DeviceQueue::serialDevice(const QString &port)
{
    return QStringLiteral("port:") + QPrintThread::devicePath(port);
}

QString DeviceQueue::deviceOf(const PrinterAddress &printer)
{
    switch (printer.connection) {
    case PrinterAddress::Serial:
    case PrinterAddress::Parallel:
        return serialDevice(printer.name);
    case PrinterAddress::Network:
        return QStringLiteral("tcp:%1:%2").arg(printer.name.trimmed().toLower()).arg(printer.setting);
    case PrinterAddress::Unknown:
        break;
    }
    return QString();
}

void DeviceQueue::submit(const QString &device, const Work &work, QObject *context, const Done &done)
{
    // Bounded per device: a printer that takes nothing fills its own queue only.
    if (queues.value(device).size() >= MaxQueuedJobs) {
        qWarning("device jobs: %d waiting for one device, one more refused", MaxQueuedJobs);
        QPointer<QObject> guard(context);
        // Posted instead of called, so done(false) does not run inside submit(), as with an
        // accepted job.
        QMetaObject::invokeMethod(this, [guard, done] {
            if (guard)
                done(false);
        }, Qt::QueuedConnection);
        return;
    }
    ++jobs;
    QQueue<Job> &queue = queues[device];
    queue.enqueue({work, context, done});
    // Size 1 means the device was idle; otherwise ended() gets to this job later.
    if (queue.size() == 1)
        startNext(device);
}

void DeviceQueue::submitHeld(const QString &device, const Work &work, CommandChannel *channel, QObject *context,
                             const Done &done)
{
    const bool held = channel && channel->hold();
    const QPointer<CommandChannel> guard(channel);
    submit(device, work, held ? channel : context, [guard, held, done](bool result) {
        done(result);
        if (held && guard)
            guard->finishHeld();
    });
}

void DeviceQueue::startNext(const QString &device)
{
    // A copy, so the worker does not reach into the hash.
    const Work work = queues.value(device).head().work;
    pool->start([this, device, work] {
        const bool result = work();
        QMetaObject::invokeMethod(this, [this, device, result] { ended(device, result); }, Qt::QueuedConnection);
    });
}

void DeviceQueue::ended(const QString &device, bool result)
{
    QQueue<Job> &queue = queues[device];
    // Taken by value, because remove() below destroys the queue it came from.
    const Job job = queue.dequeue();
    --jobs;
    if (queue.isEmpty())
        queues.remove(device);
    else
        startNext(device);
    if (job.context)
        job.done(result);
    // Tested after done(), which may have submitted a further job.
    if (jobs == 0)
        emit idle();
}
