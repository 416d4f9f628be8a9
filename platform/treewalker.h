#pragma once

#include "briskoplatform_export.h"

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <sys/stat.h>
#include <sys/types.h>

// Trees of files walked through open folder descriptors, never by path. Below the folder a
// caller opens, every folder is opened relative to its parent with O_NOFOLLOW | O_DIRECTORY,
// every entry is looked at with AT_SYMLINK_NOFOLLOW and changed through its parent's
// descriptor (unlinkat, renameat2, linkat, fchownat on an O_PATH descriptor), and names are
// the file system's bytes, so a name that is not valid UTF-8 is an entry like any other. A
// link is an entry of its own: never followed, removed or moved as itself. Every call's result
// is checked; what could not be done comes back as problems naming the entry by its path
// relative to the folder the operation was given. Operations end early when their thread is
// asked to stop (QThread::requestInterruption) and then report that they did not complete;
// those that take `pauseMs` pause that long after each entry, to keep the disk work light.
class PLATFORM_EXPORT TreeWalker
{
public:
    // An open folder; the descriptor closes with the object.
    class PLATFORM_EXPORT Folder
    {
    public:
        Folder() = default;
        ~Folder();
        Folder(Folder &&other) noexcept;
        Folder &operator=(Folder &&other) noexcept;
        Folder(const Folder &) = delete;
        Folder &operator=(const Folder &) = delete;

        bool isOpen() const { return m_fd >= 0; }
        int fd() const { return m_fd; }
        // errno of the open that failed (ENOTDIR or ELOOP for a link), 0 when open.
        int error() const { return m_error; }
        // The path it was reached by, for log lines only.
        QByteArray path() const { return m_path; }
        QString displayPath() const;

    private:
        friend class TreeWalker;
        int m_fd = -1;
        int m_error = EBADF;
        QByteArray m_path;
    };

    // A new folder "<prefix><random>" of `parent` (makeUniqueChild) that goes with all it
    // holds, by descriptors, when the object dies, unless keep() was called. `parent` must
    // outlive it.
    class PLATFORM_EXPORT TemporaryFolder
    {
    public:
        TemporaryFolder(const Folder &parent, const QByteArray &prefix);
        ~TemporaryFolder();
        TemporaryFolder(const TemporaryFolder &) = delete;
        TemporaryFolder &operator=(const TemporaryFolder &) = delete;

        bool isValid() const { return m_folder.isOpen(); }
        const Folder &folder() const { return m_folder; }
        // The path for another program (the file system's name, not a log line's).
        QString path() const { return QFile::decodeName(m_folder.path()); }
        // Its entry name in the parent.
        QByteArray name() const { return m_name; }
        void keep() { m_remove = false; }

    private:
        const Folder &m_parent;
        QByteArray m_name;
        Folder m_folder;
        bool m_remove = true;
    };

    enum Follow {
        NoFollow,   // a link at the path's last part is not opened
        FollowLast, // a folder the caller chose may be a link (a configured or moved folder)
    };

    struct Entry
    {
        QByteArray name;
        struct stat info = {};
        bool isFolder() const { return S_ISDIR(info.st_mode); }
        bool isFile() const { return S_ISREG(info.st_mode); }
        bool isLink() const { return S_ISLNK(info.st_mode); }
    };

    struct Problem
    {
        QByteArray path;      // relative to the folder the operation was given
        const char *why = ""; // "a link", "cannot be read", ...
        int error = 0;        // errno, 0 when the entry is left out on purpose
    };
    using Problems = QList<Problem>;

    // Says whether an entry is kept (clear, remove) or taken (linkCopy), by its relative path.
    using Filter = std::function<bool(const QByteArray &path, const Entry &entry)>;
    // Sees each entry with its open parent folder and relative path; for a folder, says whether
    // to go into it.
    using Visitor = std::function<bool(const Folder &parent, const QByteArray &path, const Entry &entry)>;

    static Folder open(const QString &path, Follow follow = NoFollow);
    static Folder open(const QByteArray &path, Follow follow = NoFollow);
    static Folder openChild(const Folder &parent, const QByteArray &name);
    // The folder `name` of `parent`, made with `mode` when nothing is there; anything else at
    // the name (a link, a file) is neither followed nor changed, and the result is not open.
    static Folder makeChild(const Folder &parent, const QByteArray &name, mode_t mode = 0777);
    // A new, empty folder "<prefix><random>" (mode 0700) that nobody else made; its name in
    // `name`.
    static Folder makeUniqueChild(const Folder &parent, const QByteArray &prefix, QByteArray *name);
    // Whether `name` has the form makeUniqueChild gives with `prefix`.
    static bool isUniqueChildName(const QByteArray &name, const QByteArray &prefix);
    static Folder duplicate(const Folder &folder);
    // Gives the open folder the mode of `like` and, when this process may give folders away
    // (root), its owner. False with errno set when a change failed.
    static bool takeOver(const Folder &folder, const struct stat &like);

    // The entry itself (a link is not followed); false with errno set when it is not there.
    static bool stat(const Folder &parent, const QByteArray &name, Entry *entry);
    // The entries but "." and "..", sorted by their bytes; false with errno set when the
    // folder cannot be read to its end.
    static bool list(const Folder &folder, QList<Entry> *entries);
    // A regular file opened for reading (a link is not followed, a FIFO never blocks); -1 with
    // errno set for anything else.
    static int openFile(const Folder &parent, const QByteArray &name, struct stat *info = nullptr);

    // Depth first, in name order. False when a folder could not be read or the walk was stopped.
    static bool walk(const Folder &folder, const Visitor &visitor, Problems *problems);
    // The regular files below the folder (relative paths); links, special files and what lies
    // in folders whose name begins with a dot are left out.
    static QList<QByteArray> files(const Folder &folder, Problems *problems);
    // The longest path below a backup set's files folder that a copy takes (bytes): unpacked
    // under a restore's folder it must stay within the system's limit of 4096, with room for
    // the install's own path. Deeper trees lie beyond it.
    static constexpr int MaxSetPath = 3072;

    enum CopyHow {
        CopyBytes, // a copy of its own, which only this account may write to
        LinkFiles, // files as hard links to the very files read (a copy where the file system
                   // refuses one), folders with their own modes: the set as it is, in no time
    };
    // Copies folders and regular files; a file already at the target is kept. Links, FIFOs,
    // devices, sockets, what cannot be read or written and entries whose path is longer than
    // MaxSetPath are left out as problems, so what a backup takes is all a restore gives
    // back. With CopyBytes what it makes only its own account may write to (folders 0755,
    // files without write for others).
    static bool copy(const Folder &from, const Folder &to, Problems *problems, int pauseMs = 0,
                     CopyHow how = CopyBytes);
    // Whether the folder is still the one at `path` (followed as open() follows it).
    static bool isAt(const Folder &folder, const QString &path, Follow follow = NoFollow);
    // Removes the folder's entries but those `keep` names (null: none), folders with their
    // content; a folder that still holds kept entries stays.
    static bool clear(const Folder &folder, const Filter &keep, Problems *problems, int pauseMs = 0);
    // Removes the entry `name` of `parent` as clear() does, and then the entry itself unless it
    // still holds kept entries. Paths given to `keep` begin with `name`. Nothing there is no
    // failure.
    static bool remove(const Folder &parent, const QByteArray &name, const Filter &keep, Problems *problems,
                       int pauseMs = 0);
    // Removes each entry of the folder that `which` names as remove() does (what runs that were
    // killed left behind); the names removed go to `removed`. False when an entry could not be
    // removed wholly or the folder not read.
    static bool removeEach(const Folder &folder, const std::function<bool(const Entry &entry)> &which,
                           QList<QByteArray> *removed, Problems *problems);
    // Hands the folder and everything below it to uid:gid. An entry already owned so is left
    // as it is; a non-folder with other hard links is not handed over (it may be a file of
    // someone else linked in) and is reported.
    static bool chown(const Folder &folder, uid_t uid, gid_t gid, Problems *problems);
    // Puts hard links to the entries `take` names (null: all) into `to`, folders made anew
    // around them with the mode and, where this process may give it, the owner of the folder
    // they stand for; a folder not taken is walked for taken entries and made only when it
    // holds some. Costs no space for the files.
    static bool linkCopy(const Folder &from, const Folder &to, const Filter &take, Problems *problems);
    // Moves the entries of `from` into `to`. Where `to` has an entry of the name already, it
    // stays; where both are folders, their entries are merged the same way.
    static bool merge(const Folder &from, const Folder &to, Problems *problems);
    // renameat2 between the two folders: with RENAME_NOREPLACE (the default) nothing at `to`
    // is replaced, with RENAME_EXCHANGE the two entries trade places in one step, with 0 what
    // is at `to` is replaced (a link as itself, never what it names; a folder only by a
    // folder). errno is set on failure.
    static bool move(const Folder &fromParent, const QByteArray &from, const Folder &toParent, const QByteArray &to,
                     unsigned int flags = RENAME_NOREPLACE);
    // The first entry that would not stay inside the set wherever it is put: a link whose
    // target is empty, absolute or climbs out (".."), a FIFO, a device or a socket. Empty when
    // there is none; false when the set could not be read whole.
    static bool findStray(const Folder &folder, QByteArray *stray, Problems *problems);
    // The "files" entry of an unpacked backup set, before a restore takes it: Missing (a set
    // without shop files), Fits (a folder whose every entry stays inside it), NotAFolder,
    // Unreadable (problems say why) or Stray (the first entry findStray names).
    enum class SetFiles { Missing, Fits, NotAFolder, Unreadable, Stray };
    static SetFiles checkSetFiles(const Folder &set, QByteArray *stray, Problems *problems);

    // "a link", "cannot be read (Permission denied)".
    static QString reason(const Problem &problem);
    // "a/b: a link; c: cannot be read (Permission denied); ..." (at most `max` of them).
    static QString describe(const Problems &problems, int max = 10);
};
