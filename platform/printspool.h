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

    // Writes the job as "<folder>/<braced uuid>" and renames it to that name plus ".pdt".
    // Returns the path without ".pdt"; empty (and nothing left behind) when it failed.
    static QString write(const QByteArray &data);

    // The complete jobs, oldest first (ties by name).
    static QFileInfoList jobs();
};
