#pragma once

#include "briskoplatform_export.h"

#include <QByteArray>
#include <QFileInfoList>
#include <QString>

// The spool folder that host windows write print jobs into and the printing threads of all
// programs of the user print from: <home>/.briskohq/print, one file of ready printer bytes
// per job. A job carries the ".pdt" name only once its content is complete.
class PLATFORM_EXPORT PrintSpool
{
public:
    static QString folder();
    static bool makeFolder();

    // What may wait unprinted, the jobs of all programs of the user together: a printer that
    // is down must not let the jobs fill the disk.
    static constexpr qint64 MaxWaitingBytes = 64 * 1024 * 1024;
    static constexpr int MaxWaitingJobs = 1000;

    // Writes the job as "<folder>/<braced uuid>" and renames it to that name plus ".pdt".
    // Returns the path without ".pdt"; empty (and nothing left behind) when it failed, or
    // when the job would pass the budget of what waits (refused with one log line; the
    // jobs already waiting stay as they are).
    static QString write(const QByteArray &data);

    // The jobs waiting and those being written now, and their bytes.
    struct Waiting
    {
        int jobs = 0;
        qint64 bytes = 0;
    };
    static Waiting waiting();

    // The complete jobs, oldest first (ties by name).
    static QFileInfoList jobs();
};
