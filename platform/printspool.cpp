/*
 * Keeps print jobs as files in a per-user folder, with the file name as their state: a bare braced
 * name is still being written, a ".pdt" name is ready. write() checks the budget, writes and
 * renames under one lock, while jobs() takes no lock and relies on the rename alone.
 */
#include "printspool.h"

#include "filelock.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QUuid>

#include <algorithm>

QString PrintSpool::folder()
{
    return QDir::homePath() + QStringLiteral("/.briskohq/print");
}

bool PrintSpool::makeFolder()
{
    return QDir().mkpath(folder());
}

PrintSpool::Waiting PrintSpool::waiting()
{
    Waiting w;
    // Complete jobs, and the braced names of jobs that are being written.
    const QFileInfoList files = QDir(folder()).entryInfoList({QStringLiteral("*.pdt"), QStringLiteral("{*}")},
                                                            QDir::Files);
    for (const QFileInfo &file : files) {
        ++w.jobs;
        w.bytes += file.size();
    }
    return w;
}

QString PrintSpool::write(const QByteArray &data)
{
    // The lock file lives in this folder, so the folder has to exist first.
    makeFolder();
    // One writer at a time, of all programs: two could otherwise both find room for one.
    FileLock writers(folder() + QStringLiteral("/.spooler.write"));
    if (!writers.isLocked()) {
        qWarning("[SPOOL] job of %lld bytes refused: the writers' lock cannot be taken (%s)", qint64(data.size()),
                 qPrintable(writers.errorString()));
        return QString();
    }
    // Counted under the lock, and kept until this job has its final name. With 999 jobs waiting
    // one more fits, with 1000 none does; reaching the byte limit exactly is still allowed.
    const Waiting before = waiting();
    if (before.jobs + 1 > MaxWaitingJobs || before.bytes + data.size() > MaxWaitingBytes) {
        qWarning("[SPOOL] job of %lld bytes refused: %d jobs of %lld bytes wait unprinted, the budget is %d jobs, "
                 "%lld bytes",
                 qint64(data.size()), before.jobs, before.bytes, MaxWaitingJobs, MaxWaitingBytes);
        return QString();
    }
    // toString() keeps the braces, which the "{*}" pattern of waiting() needs to count an
    // unfinished job.
    const QString path = QDir::toNativeSeparators(
        QStringLiteral("%1/%2").arg(QDir(folder()).absolutePath(), QUuid::createUuid().toString()));
    QFile file(path);
    bool written = file.open(QIODevice::WriteOnly) && file.write(data) == data.size() && file.flush();
    file.close();
    // Closing can fail as well, so the error is read again before the job is published.
    written = written && file.error() == QFileDevice::NoError;
    // The printing threads take only ".pdt" files: publish complete files only.
    if (!written || !QFile::rename(path, QStringLiteral("%1.pdt").arg(path))) {
        qWarning("cannot write spool file %s: %s", qPrintable(path), qPrintable(file.errorString()));
        // Removes a partial file, or a complete one that could not be renamed, so that it does not
        // use up the budget.
        QFile::remove(path);
        return QString();
    }
    return path;
}

QFileInfoList PrintSpool::jobs()
{
    QDir spool(folder());
    QFileInfoList files = spool.entryInfoList({QStringLiteral("*.pdt")}, QDir::Files);
    std::stable_sort(files.begin(), files.end(), [](const QFileInfo &a, const QFileInfo &b) {
        if (a.lastModified() != b.lastModified())
            return a.lastModified() < b.lastModified();
        // Names are random, so this only makes the order of equal times repeatable; it does not
        // tell which job came first.
        return a.fileName() < b.fileName();
    });
    return files;
}
