#pragma once

#include "briskoplatform_export.h"
#include "treewalker.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <utility>
#include <vector>

// Writes a 7z archive (BZip2, level 5) in-process. The archive is written beside the target
// as "<name>.tmp" and renamed over the target only when every step succeeded, so a failed
// write leaves an old archive untouched and no temporary file. A write on a thread that is
// asked to stop ends early and fails. Neither a source file nor the temporary file is ever
// opened through a link.
class PLATFORM_EXPORT SevenZipWriter
{
public:
    explicit SevenZipWriter(const QString &archivePath);
    ~SevenZipWriter();
    SevenZipWriter(const SevenZipWriter &) = delete;
    SevenZipWriter &operator=(const SevenZipWriter &) = delete;

    // Entry names use "/" between folders.
    void addFile(const QString &sourcePath, const QString &entryName);
    // The regular file open as `fd`, read from its start; the writer keeps a descriptor of its
    // own, so the caller may close `fd` at once. `shownName` names it in errors.
    void addFile(int fd, const QString &shownName, const QString &entryName);
    // Every regular file below the open folder (as TreeWalker::files() lists them, read
    // through the folder's descriptor) as "<entryPrefix>/<relative path>", by the file
    // system's bytes. Bytes of a name that are not valid UTF-8 are stored as 7-Zip stores them
    // (U+EF00 plus the byte), so 7-Zip extracts the original name.
    void addFolder(const TreeWalker::Folder &folder, const QByteArray &entryPrefix);
    bool write();
    QString errorString() const { return m_error; }

    // The archive written at `temporary` (by this writer or by 7-Zip) flushed to the disk and
    // renamed over `target`; false with `error` set when a step failed (`temporary` then
    // stays, for the caller to remove).
    static bool putInPlace(const QString &temporary, const QString &target, QString *error);

private:
    bool fail(const QString &error);

    QString m_path;
    struct Source
    {
        QByteArray path; // opened at write(), or only shown when read by a descriptor
        QByteArray entryName;
        bool byDescriptor = false;
        int fd = -1;
    };
    QList<Source> m_files;
    std::vector<std::pair<TreeWalker::Folder, QByteArray>> m_folders;
    QString m_error;
};
