#pragma once

#include "briskoplatform_export.h"

#include <QList>
#include <QPair>
#include <QString>

// Writes a 7z archive (BZip2, level 5) in-process. The archive is written beside the target
// as "<name>.tmp" and renamed over the target only when every step succeeded, so a failed
// write leaves an old archive untouched and no temporary file.
class PLATFORM_EXPORT SevenZipWriter
{
public:
    explicit SevenZipWriter(const QString &archivePath);

    // Entry names use "/" between folders.
    void addFile(const QString &sourcePath, const QString &entryName);
    bool write();
    QString errorString() const { return m_error; }

private:
    bool fail(const QString &error);

    QString m_path;
    QList<QPair<QString, QString>> m_files;
    QString m_error;
};
