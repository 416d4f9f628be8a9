#pragma once

#include <QByteArray>
#include <QList>

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Files named by bytes, for names that are not valid UTF-8 and so cannot pass through QString.
inline bool writeNativeFile(const QByteArray &path, const QByteArray &content)
{
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const bool written = ::write(fd, content.constData(), size_t(content.size())) == content.size();
    return ::close(fd) == 0 && written;
}

inline QByteArray readNativeFile(const QByteArray &path)
{
    // Never through a link, never blocked by a FIFO.
    const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return QByteArray("<none>");
    QByteArray content;
    char buffer[4096];
    ssize_t got;
    while ((got = ::read(fd, buffer, sizeof buffer)) > 0)
        content.append(buffer, int(got));
    ::close(fd);
    return content;
}

// The names in a folder, sorted, without "." and "..".
inline QList<QByteArray> nativeNames(const QByteArray &folder)
{
    QList<QByteArray> names;
    DIR *dir = ::opendir(folder.constData());
    if (!dir)
        return names;
    while (const dirent *entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..")
            names << name;
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

// Removes the tree by its names' bytes (QDir cannot remove a name that is not UTF-8), giving
// folders of mode 0 their modes back; a link is removed as itself. Through descriptors, with
// what lies below the top lifted up a level at a time, so a tree deeper than any path may be
// long goes too.
inline void removeNativeTree(const QByteArray &path)
{
    struct stat info;
    if (::lstat(path.constData(), &info) != 0)
        return;
    if (!S_ISDIR(info.st_mode)) {
        ::unlink(path.constData());
        return;
    }
    ::chmod(path.constData(), 0700);
    const int top = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (top < 0)
        return;
    const auto names = [](int folder) {
        QList<QByteArray> out;
        const int own = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        DIR *dir = own >= 0 ? ::fdopendir(own) : nullptr;
        if (!dir) {
            if (own >= 0)
                ::close(own);
            return out;
        }
        while (const dirent *entry = ::readdir(dir)) {
            const QByteArray name(entry->d_name);
            if (name != "." && name != "..")
                out << name;
        }
        ::closedir(dir);
        return out;
    };
    int lifted = 0;
    for (bool again = true; again;) {
        again = false;
        for (const QByteArray &name : names(top)) {
            struct stat entry;
            if (::fstatat(top, name.constData(), &entry, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            if (!S_ISDIR(entry.st_mode)) {
                ::unlinkat(top, name.constData(), 0);
                continue;
            }
            ::fchmodat(top, name.constData(), 0700, 0);
            const int sub = ::openat(top, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub < 0)
                continue;
            for (const QByteArray &inner : names(sub)) {
                for (;;) {
                    const QByteArray up = ".removing-" + QByteArray::number(lifted++);
                    if (::renameat(sub, inner.constData(), top, up.constData()) == 0 || errno != EEXIST)
                        break;
                }
                again = true;
            }
            ::close(sub);
            ::unlinkat(top, name.constData(), AT_REMOVEDIR);
        }
    }
    ::close(top);
    ::rmdir(path.constData());
}

// The folders `levels` below `base`, each in the one before, made through descriptors (deeper
// than any path may be long), the last holding the file "end.txt".
inline bool makeNativeChain(const QByteArray &base, const QList<QByteArray> &levels)
{
    int folder = ::open(base.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    bool ok = folder >= 0;
    for (const QByteArray &name : levels) {
        if (!ok)
            break;
        const int next = ::mkdirat(folder, name.constData(), 0755) == 0 || errno == EEXIST
                             ? ::openat(folder, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)
                             : -1;
        ::close(folder);
        folder = next;
        ok = folder >= 0;
    }
    if (ok) {
        const int file = ::openat(folder, "end.txt", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ok = file >= 0 && ::write(file, "end", 3) == 3;
        if (file >= 0)
            ok = ::close(file) == 0 && ok;
    }
    if (folder >= 0)
        ::close(folder);
    return ok;
}

// A chain of `depth` folders named `name` below `base`, as above.
inline bool makeNativeChain(const QByteArray &base, int depth, const QByteArray &name)
{
    QList<QByteArray> levels;
    for (int i = 0; i < depth; ++i)
        levels << name;
    return makeNativeChain(base, levels);
}
