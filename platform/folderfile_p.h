#pragma once

#include <QByteArray>
#include <QString>

// Files used without following a symbolic link at their name, as the service manager uses
// the files of its folder: a link is refused, and a file is replaced by a temporary file
// renamed over it inside the same folder.
class FolderFile
{
public:
    static bool isLink(const QString &path);
    // Empty when absent, unreadable or a link.
    static QByteArray read(const QString &path);
    // False when `path` is a link or nothing could be written.
    static bool write(const QString &path, const QByteArray &content);
    static bool append(const QString &path, const QByteArray &content);
};
