#include "printspool.h"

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

QString PrintSpool::write(const QByteArray &data)
{
    makeFolder();
    const QString path = QDir::toNativeSeparators(
        QStringLiteral("%1/%2").arg(QDir(folder()).absolutePath(), QUuid::createUuid().toString()));
    QFile file(path);
    bool written = file.open(QIODevice::WriteOnly) && file.write(data) == data.size() && file.flush();
    file.close();
    written = written && file.error() == QFileDevice::NoError;
    // The printing threads take only ".pdt" files: publish complete files only.
    if (!written || !QFile::rename(path, QStringLiteral("%1.pdt").arg(path))) {
        qWarning("cannot write spool file %s: %s", qPrintable(path), qPrintable(file.errorString()));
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
        return a.fileName() < b.fileName();
    });
    return files;
}
