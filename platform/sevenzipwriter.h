#pragma once

#include "briskoplatform_export.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

// Writes a 7z archive (BZip2, level 5) in-process. The archive is written beside the target
// as "<name>.tmp" and renamed over the target only when every step succeeded, so a failed
// write leaves an old archive untouched and no temporary file. A write on a thread that is
// asked to stop ends early and fails.
class PLATFORM_EXPORT SevenZipWriter
{
public:
    explicit SevenZipWriter(const QString &archivePath);

    // Entry names use "/" between folders.
    void addFile(const QString &sourcePath, const QString &entryName);
    // The source path and the entry name in the file system's bytes. Bytes of the name that
    // are not valid UTF-8 are stored as 7-Zip stores them (U+EF00 plus the byte), so 7-Zip
    // extracts the original name.
    void addNativeFile(const QByteArray &sourcePath, const QByteArray &entryName);
    bool write();
    QString errorString() const { return m_error; }

private:
    bool fail(const QString &error);

    QString m_path;
    QList<QPair<QByteArray, QByteArray>> m_files;
    QString m_error;
};
