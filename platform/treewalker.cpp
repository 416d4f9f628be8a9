/*
 * Walks, copies, links, merges, hands over and removes folder trees through open directory
 * descriptors. An entry is reached by one plain name below an open parent, so renaming a folder
 * higher up cannot redirect a running step. The recursive helpers share eachEntry(), which lists a
 * folder, builds relative paths, goes on after a failed entry and stops when the thread is
 * interrupted. Failures are collected in a Problems list that describe() turns into text, while
 * the low-level calls report through errno or the error kept in a Folder. An entry that has
 * vanished meanwhile mostly counts as done when removing or handing over.
 */
#include "treewalker.h"

#include "fdwrite_p.h"
#include "logkit.h"

#include <QFile>
#include <QRandomGenerator>
#include <QThread>

#include <algorithm>
#include <climits>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

// O_NOFOLLOW makes the open fail when the name is a link, and O_DIRECTORY when it is anything but
// a folder. O_CLOEXEC keeps the descriptor out of programs started later.
constexpr int FolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

using Folder = TreeWalker::Folder;
using Entry = TreeWalker::Entry;
using Problems = TreeWalker::Problems;
using Filter = TreeWalker::Filter;

bool stopRequested()
{
    const QThread *thread = QThread::currentThread();
    return thread && thread->isInterruptionRequested();
}

void pause(int ms)
{
    if (ms > 0)
        QThread::msleep(ulong(ms));
}

// The top folder has an empty path, so its entries get no leading slash: "" and "a" give "a", then
// "a" and "b" give "a/b".
QByteArray joined(const QByteArray &folder, const QByteArray &name)
{
    return folder.isEmpty() ? name : folder + '/' + name;
}

// Callers that want no details pass a null list. An `error` of 0 means that there is no system
// error to show, and reason() then leaves out the brackets.
void note(Problems *problems, const QByteArray &path, const char *why, int error = 0)
{
    if (problems)
        problems->append({path, why, error});
}

// A name of one entry: never empty, ".", ".." or holding a slash, so it cannot leave its folder.
bool isEntryName(const QByteArray &name)
{
    return !name.isEmpty() && name != "." && name != ".." && !name.contains('/');
}

// Owns a descriptor and closes it at the end of the scope. A failed open may be put in directly:
// -1 is held and not closed.
class FileDescriptor
{
public:
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    ~FileDescriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    FileDescriptor(const FileDescriptor &) = delete;
    FileDescriptor &operator=(const FileDescriptor &) = delete;
    int fd() const { return m_fd; }
    // Closes early so that the result can be checked. The member is cleared first, or the
    // destructor would close the same number again, which may by then belong to another file. Call
    // it only while a descriptor is held.
    bool close()
    {
        const int fd = m_fd;
        m_fd = -1;
        return ::close(fd) == 0;
    }

private:
    int m_fd;
};


// Copies the bytes of the regular file open as `in` into a new file `name` of `to` with the
// file's mode (the bits of `modeMask`); a file (or anything) already at the name is kept.
// Returns 0 or the errno of the step that failed; a partial copy is removed.
int copyBytes(int in, const struct stat &info, const Folder &to, const QByteArray &name, mode_t modeMask)
{
    // O_EXCL refuses any existing name, a dangling link included. The owner can read and write the
    // new file whatever the source allows: mode 0444 with mask 0755 gives 0644, before the umask
    // is applied.
    FileDescriptor out(::openat(to.fd(), name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                mode_t(info.st_mode & modeMask) | S_IRUSR | S_IWUSR));
    // A name already taken counts as success and nothing is written, so a copy into a partly
    // filled folder adds only what is absent.
    if (out.fd() < 0)
        return errno == EEXIST ? 0 : errno;
    // 128 KiB for each thread, kept between files to save an allocation per copy.
    static thread_local QByteArray buffer(1 << 17, Qt::Uninitialized);
    int error = 0;
    for (;;) {
        // Asked before each block, so that a large file does not delay the stop. Leaving the loop
        // by a break leads to the removal of the partial file.
        if (stopRequested()) {
            error = EINTR;
            break;
        }
        const ssize_t got = ::read(in, buffer.data(), size_t(buffer.size()));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            error = errno;
            break;
        }
        if (got == 0) {
            // Some file systems report a failed write only at close, so the copy counts as
            // complete only when this succeeds.
            if (out.close())
                return 0;
            error = errno;
            break;
        }
        if (!writeAllTo(out.fd(), buffer.constData(), std::size_t(got))) {
            error = errno;
            break;
        }
    }
    ::unlinkat(to.fd(), name.constData(), 0);
    return error;
}

// Copies a regular file's bytes into a new file of `to`, as copyBytes().
int copyFile(const Folder &from, const Folder &to, const QByteArray &name, mode_t modeMask = 0777)
{
    struct stat info;
    // `info` is read from the opened descriptor, so the mode passed on belongs to the very file
    // whose bytes are copied.
    const FileDescriptor in(TreeWalker::openFile(from, name, &info));
    if (in.fd() < 0)
        return errno;
    return copyBytes(in.fd(), info, to, name, modeMask);
}

// A hard link `name` of `to` to the regular file `name` of `from`, made through the descriptor
// that was opened (what is linked is what was looked at and can be read, even when the name is
// swapped meanwhile); a copy of its bytes where no link can be made (another file system,
// another account's file). Returns 0 or the errno of the step that failed.
int linkFile(const Folder &from, const Folder &to, const QByteArray &name)
{
    struct stat info;
    const FileDescriptor in(TreeWalker::openFile(from, name, &info));
    if (in.fd() < 0)
        return errno;
    // Following this entry with AT_SYMLINK_FOLLOW leads to the open file itself: descriptor 7 is
    // linked through "/proc/self/fd/7", and its old name is not looked up again.
    const QByteArray self = "/proc/self/fd/" + QByteArray::number(in.fd());
    if (::linkat(AT_FDCWD, self.constData(), to.fd(), name.constData(), AT_SYMLINK_FOLLOW) == 0 || errno == EEXIST)
        return 0;
    return copyBytes(in.fd(), info, to, name, 0777);
}

// Lists the folder and takes each entry in name order with its relative path; an entry that
// cannot be looked at is a problem of its own. False when the folder cannot be read, a step
// fails or the thread is asked to stop.
template<typename Step>
bool eachEntry(const Folder &folder, const QByteArray &prefix, Problems *problems, Step step)
{
    QList<Entry> entries;
    if (!TreeWalker::list(folder, &entries)) {
        note(problems, prefix, "cannot be read", errno);
        return false;
    }
    bool ok = true;
    for (const Entry &entry : qAsConst(entries)) {
        if (stopRequested())
            return false;
        const QByteArray path = joined(prefix, entry.name);
        // list() leaves the whole stat zeroed for an entry it could not look at; a real entry has
        // type bits and is never 0.
        if (entry.info.st_mode == 0) {
            note(problems, path, "cannot be read");
            ok = false;
            continue;
        }
        // The step stands first so that it runs even after an earlier failure; the other order
        // would skip all later entries.
        ok = step(entry, path) && ok;
    }
    // A stop during the last step would otherwise pass for a complete run.
    return ok && !stopRequested();
}

// The folder `name` of `parent`, opened; a problem when it cannot be.
Folder openFolder(const Folder &parent, const QByteArray &name, const QByteArray &path, Problems *problems)
{
    Folder folder = TreeWalker::openChild(parent, name);
    if (!folder.isOpen())
        note(problems, path, "cannot be read", folder.error());
    return folder;
}

// A copy is this process's: nobody else may change it (whatever the umask), so it stays what
// was copied until it is read.
constexpr mode_t CopyMode = 0755;

// Copies or links the contents of `from` into `to`. Links, special files and paths that are too
// long are noted and make the result false, but their neighbours are still taken. Files and
// folders already in the target are reused.
bool copyInto(const Folder &from, const Folder &to, const QByteArray &prefix, Problems *problems, int pauseMs,
              TreeWalker::CopyHow how)
{
    const bool linking = how == TreeWalker::LinkFiles;
    return eachEntry(from, prefix, problems, [&](const Entry &entry, const QByteArray &path) {
        bool ok = false;
        if (path.size() > TreeWalker::MaxSetPath) {
            note(problems, path, "a path too long to restore");
        } else if (entry.isFolder()) {
            // The source is opened first, so a folder that cannot be read leaves no empty one in
            // the target. If either is closed the recursion is skipped.
            const Folder sub = openFolder(from, entry.name, path, problems);
            const Folder target = sub.isOpen() ? TreeWalker::makeChild(to, entry.name, CopyMode) : Folder();
            if (sub.isOpen() && !target.isOpen())
                note(problems, path, "cannot be created", target.error());
            ok = target.isOpen() && copyInto(sub, target, path, problems, pauseMs, how);
            // The folder's own mode once it is filled; its owner may always go on in it.
            if (linking && target.isOpen() && ::fchmod(target.fd(), (entry.info.st_mode & 0777) | S_IRWXU) != 0) {
                note(problems, path, "cannot be created", errno);
                ok = false;
            }
        } else if (entry.isLink()) {
            note(problems, path, "a link");
        } else if (!entry.isFile()) {
            note(problems, path, "not a regular file");
        } else if (const int error = linking ? linkFile(from, to, entry.name) : copyFile(from, to, entry.name, CopyMode)) {
            // When the thread was asked to stop, the error is only the interruption and says
            // nothing about this file.
            if (!stopRequested())
                note(problems, path, "cannot be copied", error);
        } else {
            ok = true;
        }
        // Comes after each entry, folders included, to spread the load on the disk.
        pause(pauseMs);
        return ok;
    });
}

// Declared ahead because removeEntry() and clearInto() call each other, one level deeper each
// time.
bool clearInto(const Folder &folder, const QByteArray &prefix, const Filter &keep, Problems *problems, int pauseMs,
               bool *keptAny);

// Removes one entry of `parent`; a folder only when nothing in it is kept.
bool removeEntry(const Folder &parent, const Entry &entry, const QByteArray &path, const Filter &keep,
                 Problems *problems, int pauseMs, bool *keptAny)
{
    if (entry.isFolder()) {
        const Folder sub = TreeWalker::openChild(parent, entry.name);
        // Somebody else removed the folder since it was listed, which is the result wanted here.
        if (!sub.isOpen() && sub.error() == ENOENT)
            return true;
        // Tells for this folder alone whether something stayed. `*keptAny` may already be true
        // because of a sibling, and testing that would leave an emptied folder behind.
        bool inner = false;
        if (!sub.isOpen()) {
            note(problems, path, "cannot be read", sub.error());
            return false;
        }
        // Part of the contents could not be removed and is already noted, so removing the folder
        // would only add a second problem.
        if (!clearInto(sub, path, keep, problems, pauseMs, &inner))
            return false;
        // The folder still holds a kept entry and must stay. Passing this up spares each folder
        // above it as well, and it is no failure.
        if (inner) {
            *keptAny = true;
            return true;
        }
    }
    if (::unlinkat(parent.fd(), entry.name.constData(), entry.isFolder() ? AT_REMOVEDIR : 0) != 0 && errno != ENOENT) {
        note(problems, path, "cannot be removed", errno);
        return false;
    }
    return true;
}

bool clearInto(const Folder &folder, const QByteArray &prefix, const Filter &keep, Problems *problems, int pauseMs,
               bool *keptAny)
{
    return eachEntry(folder, prefix, problems, [&](const Entry &entry, const QByteArray &path) {
        // Asked before going deeper, so a kept folder stays with all its contents.
        if (keep && keep(path, entry)) {
            *keptAny = true;
            return true;
        }
        const bool ok = removeEntry(folder, entry, path, keep, problems, pauseMs, keptAny);
        pause(pauseMs);
        return ok;
    });
}

// Hands one entry that is not a folder over through a descriptor of its own: what is changed
// is what was looked at, even when the name is swapped meanwhile.
bool chownEntry(const Folder &folder, const Entry &entry, const QByteArray &path, uid_t uid, gid_t gid,
                Problems *problems)
{
    // O_PATH needs no read permission and does not open a device or wait on a pipe; with
    // O_NOFOLLOW a link is held itself and not its target.
    const FileDescriptor handle(::openat(folder.fd(), entry.name.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat info;
    if (handle.fd() < 0 || ::fstat(handle.fd(), &info) != 0) {
        if (errno == ENOENT)
            return true;
        note(problems, path, "cannot be read", errno);
    } else if (S_ISDIR(info.st_mode)) {
        // The listing showed something other than a folder, so the name was replaced in between.
        note(problems, path, "changed while handed over");
    } else if (info.st_nlink > 1) {
        // The owner belongs to the file and not to the name, so a change would also show at its
        // other names, which may lie outside this tree.
        note(problems, path, "has other links, not handed over");
    } else if ((info.st_uid != uid || info.st_gid != gid)
               && ::fchownat(handle.fd(), "", uid, gid, AT_EMPTY_PATH) != 0) {
        note(problems, path, "cannot be handed over", errno);
    } else {
        return true;
    }
    return false;
}

// Changes the owner only where it differs, so a tree that already belongs to the account passes
// without the right to change owners.
bool chownFolder(const Folder &folder, const QByteArray &path, uid_t uid, gid_t gid, Problems *problems)
{
    struct stat info;
    if (::fstat(folder.fd(), &info) != 0) {
        note(problems, path, "cannot be read", errno);
        return false;
    }
    if ((info.st_uid != uid || info.st_gid != gid) && ::fchown(folder.fd(), uid, gid) != 0) {
        note(problems, path, "cannot be handed over", errno);
        return false;
    }
    return true;
}

bool chownInto(const Folder &folder, const QByteArray &prefix, uid_t uid, gid_t gid, Problems *problems)
{
    return eachEntry(folder, prefix, problems, [&](const Entry &entry, const QByteArray &path) {
        if (!entry.isFolder())
            return (entry.info.st_uid == uid && entry.info.st_gid == gid)
                   || chownEntry(folder, entry, path, uid, gid, problems);
        const Folder sub = openFolder(folder, entry.name, path, problems);
        if (!sub.isOpen())
            return false;
        // The result is kept aside so that the contents are tried even when the folder itself
        // could not be handed over.
        const bool handed = chownFolder(sub, path, uid, gid, problems);
        return chownInto(sub, path, uid, gid, problems) && handed;
    });
}

// A copy of the link itself, for where a hard link cannot be made.
int copyLink(const Folder &from, const Folder &to, const QByteArray &name)
{
    // readlinkat() neither ends the text with a zero nor reports a cut. The spare byte tells them
    // apart: a target that fills the whole buffer may be cut and is refused. truncate() then adds
    // the terminator.
    QByteArray target(PATH_MAX + 1, Qt::Uninitialized);
    const ssize_t size = ::readlinkat(from.fd(), name.constData(), target.data(), size_t(target.size()));
    if (size < 0)
        return errno;
    if (size >= target.size())
        return ENAMETOOLONG;
    target.truncate(int(size));
    return ::symlinkat(target.constData(), to.fd(), name.constData()) == 0 ? 0 : errno;
}

// Rebuilds the tree in `to` with hard links for what `take` accepts. A folder that is refused is
// still searched, since something below it may be accepted. `*made` tells the caller whether
// anything was added or taken at this level.
bool linkInto(const Folder &from, const Folder &to, const QByteArray &prefix, const Filter &take, Problems *problems,
              bool *made)
{
    return eachEntry(from, prefix, problems, [&](const Entry &entry, const QByteArray &path) {
        const bool taken = !take || take(path, entry);
        if (entry.isFolder()) {
            const Folder sub = openFolder(from, entry.name, path, problems);
            if (!sub.isOpen())
                return false;
            Entry there;
            // Must be asked before makeChild(), which opens an existing folder just as it does a
            // new one. Only a new folder may be removed again or given the source's owner and
            // mode.
            const bool existed = TreeWalker::stat(to, entry.name, &there);
            const Folder target = TreeWalker::makeChild(to, entry.name, 0700);
            if (!target.isOpen()) {
                note(problems, path, "cannot be created", target.error());
                return false;
            }
            bool inner = false;
            // Below an accepted folder the filter is dropped and everything is taken. If only
            // "a/b" is accepted, "a" is created for its sake, while an unrelated "c" is created,
            // found to gain nothing and removed.
            bool ok = linkInto(sub, target, path, taken ? Filter() : take, problems, &inner);
            if (!taken && !inner && !existed) {
                ::unlinkat(to.fd(), entry.name.constData(), AT_REMOVEDIR);
                return ok;
            }
            *made = true;
            // A new folder stays at 0700 until it is filled, so a read-only mode of the source
            // cannot block the links made inside it.
            if (!existed && !TreeWalker::takeOver(target, entry.info)) {
                note(problems, path, "cannot be created", errno);
                ok = false;
            }
            return ok;
        }
        if (!taken)
            return true;
        // With flags 0 a symbolic link is linked itself and not followed. If that fails, files and
        // links are copied; any other kind keeps the error.
        int error = ::linkat(from.fd(), entry.name.constData(), to.fd(), entry.name.constData(), 0) == 0 ? 0 : errno;
        if (error != 0 && error != EEXIST) {
            if (entry.isFile())
                error = copyFile(from, to, entry.name);
            else if (entry.isLink())
                error = copyLink(from, to, entry.name);
        }
        if (error == 0)
            *made = true;
        else if (error != EEXIST)
            note(problems, path, "cannot be linked", error);
        // An entry already there is left alone and counts as success, but does not set `*made`.
        return error == 0 || error == EEXIST;
    });
}

// Moves into `to` what it lacks. A folder absent there goes over whole in one rename; one present
// on both sides is merged entry by entry. What was not taken stays in `from`, as do the merged
// folders themselves.
bool mergeInto(const Folder &from, const Folder &to, const QByteArray &prefix, Problems *problems)
{
    return eachEntry(from, prefix, problems, [&](const Entry &entry, const QByteArray &path) {
        Entry there;
        if (!TreeWalker::stat(to, entry.name, &there)) {
            // `errno` still comes from stat() here. ENOENT means that the name is free; after a
            // failed move the note below shows the error of the move.
            if (errno == ENOENT && TreeWalker::move(from, entry.name, to, entry.name))
                return true;
            note(problems, path, "cannot be moved", errno);
            return false;
        }
        // Anything else already there stays, and the entry of `from` is not taken.
        if (!entry.isFolder() || !there.isFolder())
            return true;
        const Folder a = openFolder(from, entry.name, path, problems);
        const Folder b = a.isOpen() ? openFolder(to, entry.name, path, problems) : Folder();
        return b.isOpen() && mergeInto(a, b, path, problems);
    });
}

// Judges the text of a link without following it. "a/b" stays inside; "/a", "../a" and also
// "a/../b" count as leaving, while "..a" is an ordinary name. An empty target, which findStray()
// passes for an unreadable link, counts as leaving too.
bool leavesTheSet(const QByteArray &target)
{
    return target.isEmpty() || target.startsWith('/') || target.split('/').contains("..");
}

} // namespace

TreeWalker::Folder::~Folder()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

// The descriptor has one owner: the source is left closed with EBADF, so its destructor does not
// close what was moved.
TreeWalker::Folder::Folder(Folder &&other) noexcept
    : m_fd(other.m_fd)
    , m_error(other.m_error)
    , m_path(std::move(other.m_path))
{
    other.m_fd = -1;
    other.m_error = EBADF;
}

TreeWalker::Folder &TreeWalker::Folder::operator=(Folder &&other) noexcept
{
    // Without this test a move onto itself would close the descriptor and then keep its number.
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = other.m_fd;
        m_error = other.m_error;
        m_path = std::move(other.m_path);
        other.m_fd = -1;
        other.m_error = EBADF;
    }
    return *this;
}

// `m_name` is filled while `m_folder` is initialised, so the class must declare it before
// `m_folder`; members are constructed in the order of declaration.
TreeWalker::TemporaryFolder::TemporaryFolder(const Folder &parent, const QByteArray &prefix)
    : m_parent(parent)
    , m_folder(TreeWalker::makeUniqueChild(parent, prefix, &m_name))
{
}

TreeWalker::TemporaryFolder::~TemporaryFolder()
{
    // An empty name means that no folder was created.
    if (!m_remove || m_name.isEmpty())
        return;
    // Gives up the own descriptor before the tree is removed by name. A destructor cannot return a
    // failure, so problems go to the log.
    m_folder = Folder();
    Problems problems;
    if (!TreeWalker::remove(m_parent, m_name, nullptr, &problems))
        qWarning("%s not wholly removed: %s", qPrintable(LogKit::escaped(joined(m_parent.m_path, m_name))),
                 qPrintable(describe(problems)));
}

QString TreeWalker::Folder::displayPath() const
{
    return LogKit::escaped(m_path);
}

TreeWalker::Folder TreeWalker::open(const QString &path, Follow follow)
{
    return open(QFile::encodeName(path), follow);
}

TreeWalker::Folder TreeWalker::open(const QByteArray &path, Follow follow)
{
    Folder folder;
    folder.m_path = path;
    if (path.isEmpty()) {
        folder.m_error = ENOENT;
        return folder;
    }
    // Only the last part of the path is affected by `follow`; links in the folders before it are
    // followed in both cases.
    folder.m_fd = ::open(path.constData(), follow == FollowLast ? O_RDONLY | O_DIRECTORY | O_CLOEXEC : FolderFlags);
    folder.m_error = folder.m_fd >= 0 ? 0 : errno;
    return folder;
}

// Gives a Folder even on failure, with the path for messages and the reason in its error. A closed
// parent passes its own error on, so the first cause is the one reported.
TreeWalker::Folder TreeWalker::openChild(const Folder &parent, const QByteArray &name)
{
    Folder folder;
    folder.m_path = joined(parent.m_path, name);
    if (!parent.isOpen()) {
        folder.m_error = parent.m_error ? parent.m_error : EBADF;
    } else if (!isEntryName(name)) {
        folder.m_error = EINVAL;
    } else {
        folder.m_fd = ::openat(parent.fd(), name.constData(), FolderFlags);
        folder.m_error = folder.m_fd >= 0 ? 0 : errno;
    }
    return folder;
}

// A folder already there is opened and keeps its mode. A file or a link at the name also gives
// EEXIST, but then openChild() refuses it. A closed parent or a bad name falls through to
// openChild() as well, which sets the error.
TreeWalker::Folder TreeWalker::makeChild(const Folder &parent, const QByteArray &name, mode_t mode)
{
    if (parent.isOpen() && isEntryName(name) && ::mkdirat(parent.fd(), name.constData(), mode) != 0
        && errno != EEXIST) {
        Folder failed;
        failed.m_path = joined(parent.m_path, name);
        failed.m_error = errno;
        return failed;
    }
    return openChild(parent, name);
}

namespace {

const char UniqueLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
constexpr int UniqueLength = 8;

} // namespace

// Recognises names of the form that makeUniqueChild() gives: for the prefix "tmp-", "tmp-aB3dE6gH"
// fits, while one letter more or a dash among the last eight does not.
bool TreeWalker::isUniqueChildName(const QByteArray &name, const QByteArray &prefix)
{
    if (name.size() != prefix.size() + UniqueLength || !name.startsWith(prefix))
        return false;
    for (int i = prefix.size(); i < name.size(); ++i) {
        // strchr() also finds the terminating zero of the letters, so a zero byte in the name is
        // tested separately.
        if (!std::strchr(UniqueLetters, name.at(i)) || name.at(i) == '\0')
            return false;
    }
    return true;
}

TreeWalker::Folder TreeWalker::makeUniqueChild(const Folder &parent, const QByteArray &prefix, QByteArray *name)
{
    static const char *const Letters = UniqueLetters;
    Folder made;
    // The error to report if all 100 attempts meet a name in use.
    made.m_error = parent.isOpen() ? EEXIST : parent.m_error;
    for (int attempt = 0; attempt < 100 && parent.isOpen(); ++attempt) {
        QByteArray candidate = prefix;
        // `sizeof` counts the terminating zero, 63 in all, so bounded(62) picks an index from 0 to
        // 61.
        for (int i = 0; i < UniqueLength; ++i)
            candidate += Letters[QRandomGenerator::system()->bounded(int(sizeof UniqueLetters) - 1)];
        if (!isEntryName(candidate)) {
            made.m_error = EINVAL;
            break;
        }
        // Creating is itself the test for a free name; EEXIST just leads to another candidate, and
        // any other error ends the search.
        if (::mkdirat(parent.fd(), candidate.constData(), 0700) != 0) {
            made.m_error = errno;
            if (errno == EEXIST)
                continue;
            break;
        }
        // Set before the open, so that the caller can still remove the new folder by name when
        // opening it fails.
        if (name)
            *name = candidate;
        return openChild(parent, candidate);
    }
    return made;
}

TreeWalker::Folder TreeWalker::duplicate(const Folder &folder)
{
    Folder copy;
    copy.m_path = folder.m_path;
    // Plain dup() would lose the close-on-exec flag. The copy shares its read position with the
    // original, which does no harm to list(), as that opens a descriptor of its own.
    copy.m_fd = folder.isOpen() ? ::fcntl(folder.fd(), F_DUPFD_CLOEXEC, 0) : -1;
    copy.m_error = copy.m_fd >= 0 ? 0 : (folder.isOpen() ? errno : folder.m_error);
    return copy;
}

bool TreeWalker::takeOver(const Folder &folder, const struct stat &like)
{
    if (!folder.isOpen()) {
        errno = folder.m_error ? folder.m_error : EBADF;
        return false;
    }
    struct stat now;
    if (::fstat(folder.fd(), &now) != 0)
        return false;
    // The owner first: a change of owner clears set-id bits the mode then puts back.
    if (::geteuid() == 0 && (now.st_uid != like.st_uid || now.st_gid != like.st_gid)
        && ::fchown(folder.fd(), like.st_uid, like.st_gid) != 0)
        return false;
    // 07777 includes the set-id and sticky bits. Unlike the mode given to mkdirat(), this one is
    // not reduced by the umask.
    return ::fchmod(folder.fd(), like.st_mode & 07777) == 0;
}

// Looks at the entry itself, not at a link's target. On false `errno` holds the reason, and
// callers compare it with ENOENT to tell an absent entry from an unreadable one.
bool TreeWalker::stat(const Folder &parent, const QByteArray &name, Entry *entry)
{
    if (!parent.isOpen() || !isEntryName(name)) {
        errno = parent.isOpen() ? EINVAL : EBADF;
        return false;
    }
    entry->name = name;
    return ::fstatat(parent.fd(), name.constData(), &entry->info, AT_SYMLINK_NOFOLLOW) == 0;
}

bool TreeWalker::list(const Folder &folder, QList<Entry> *entries)
{
    entries->clear();
    if (!folder.isOpen()) {
        errno = folder.m_error ? folder.m_error : EBADF;
        return false;
    }
    // A descriptor of its own: the directory stream moves its position.
    const int listFd = ::openat(folder.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR *dir = listFd >= 0 ? ::fdopendir(listFd) : nullptr;
    if (!dir) {
        // Saved because close() may overwrite it before the caller looks.
        const int error = errno;
        if (listFd >= 0)
            ::close(listFd);
        errno = error;
        return false;
    }
    int error = 0;
    for (;;) {
        // readdir() returns null both at the end and on an error; only an `errno` cleared
        // beforehand tells them apart.
        errno = 0;
        const dirent *found = ::readdir(dir);
        if (!found) {
            error = errno;
            break;
        }
        const QByteArray name(found->d_name);
        if (name == "." || name == "..")
            continue;
        Entry entry;
        entry.name = name;
        if (::fstatat(folder.fd(), found->d_name, &entry.info, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT)
                continue; // gone since it was listed
            // The entry stays in the list with a zeroed stat, which eachEntry() reports as a
            // problem.
            entry.info = {};
        }
        entries->append(entry);
    }
    ::closedir(dir);
    // The order on disk is arbitrary; sorting by bytes makes walks and their reports repeatable.
    std::sort(entries->begin(), entries->end(), [](const Entry &a, const Entry &b) { return a.name < b.name; });
    errno = error;
    return error == 0;
}

// Returns a descriptor that the caller must close, or -1 with `errno` set. `info` may be null;
// otherwise it receives the stat of the opened file.
int TreeWalker::openFile(const Folder &parent, const QByteArray &name, struct stat *info)
{
    if (!parent.isOpen() || !isEntryName(name)) {
        errno = parent.isOpen() ? EINVAL : EBADF;
        return -1;
    }
    // Without O_NONBLOCK the open of a named pipe would wait for a writer before the type could be
    // checked.
    const int fd = ::openat(parent.fd(), name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat own;
    struct stat *st = info ? info : &own;
    // The type is checked on the descriptor, after the open, so it cannot change in between.
    // Anything but a regular file is refused with EINVAL.
    const int error = ::fstat(fd, st) != 0 ? errno : !S_ISREG(st->st_mode) ? EINVAL : 0;
    if (error != 0) {
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

namespace {

// The visitor's answer decides whether a folder is entered; for other entries it has no effect. A
// folder is visited before its contents.
bool walkInto(const Folder &folder, const QByteArray &prefix, const TreeWalker::Visitor &visitor, Problems *problems)
{
    return eachEntry(folder, prefix, problems, [&](const Entry &entry, const QByteArray &path) {
        if (!visitor(folder, path, entry) || !entry.isFolder())
            return true;
        const Folder sub = openFolder(folder, entry.name, path, problems);
        return sub.isOpen() && walkInto(sub, path, visitor, problems);
    });
}

} // namespace

bool TreeWalker::walk(const Folder &folder, const Visitor &visitor, Problems *problems)
{
    return walkInto(folder, QByteArray(), visitor, problems);
}

QList<QByteArray> TreeWalker::files(const Folder &folder, Problems *problems)
{
    QList<QByteArray> found;
    walk(folder,
         [&](const Folder &, const QByteArray &path, const Entry &entry) {
             if (entry.isFile())
                 found.append(path);
             // Hidden folders are not entered, but hidden files are listed: "a/.b" is found and
             // ".a/b" is not.
             return entry.isFolder() && !entry.name.startsWith('.');
         },
         problems);
    return found;
}

bool TreeWalker::copy(const Folder &from, const Folder &to, Problems *problems, int pauseMs, CopyHow how)
{
    if (!to.isOpen()) {
        note(problems, QByteArray(), "cannot be created", to.error());
        return false;
    }
    return copyInto(from, to, QByteArray(), problems, pauseMs, how) && !stopRequested();
}

// Tells whether the path still leads to the open folder, by device and inode, so a folder replaced
// by another of the same name is noticed.
bool TreeWalker::isAt(const Folder &folder, const QString &path, Follow follow)
{
    struct stat opened;
    struct stat there;
    const QByteArray name = QFile::encodeName(path);
    return folder.isOpen() && ::fstat(folder.fd(), &opened) == 0
           && (follow == FollowLast ? ::stat(name.constData(), &there) : ::lstat(name.constData(), &there)) == 0
           && opened.st_dev == there.st_dev && opened.st_ino == there.st_ino;
}

// The folder itself stays. Entries spared by `keep` are no failure, so true does not mean that the
// folder is empty.
bool TreeWalker::clear(const Folder &folder, const Filter &keep, Problems *problems, int pauseMs)
{
    bool kept = false;
    return clearInto(folder, QByteArray(), keep, problems, pauseMs, &kept);
}

// An absent entry counts as removed. `keep` sees paths that begin with `name`, and a folder with
// something kept inside stays although the result is true.
bool TreeWalker::remove(const Folder &parent, const QByteArray &name, const Filter &keep, Problems *problems,
                        int pauseMs)
{
    Entry entry;
    if (!stat(parent, name, &entry)) {
        if (errno == ENOENT)
            return true;
        note(problems, name, "cannot be read", errno);
        return false;
    }
    if (keep && keep(name, entry))
        return true;
    bool kept = false;
    return removeEntry(parent, entry, name, keep, problems, pauseMs, &kept);
}

bool TreeWalker::removeEach(const Folder &folder, const std::function<bool(const Entry &entry)> &which,
                            QList<QByteArray> *removed, Problems *problems)
{
    QList<Entry> entries;
    if (!list(folder, &entries)) {
        note(problems, QByteArray(), "cannot be read", errno);
        return false;
    }
    bool whole = true;
    for (const Entry &entry : qAsConst(entries)) {
        if (!which(entry))
            continue;
        // No filter is passed, so a chosen folder goes with everything in it. A name is added to
        // `removed` only if that succeeded wholly.
        if (!remove(folder, entry.name, nullptr, problems)) {
            whole = false;
            continue;
        }
        if (removed)
            removed->append(entry.name);
    }
    return whole;
}

bool TreeWalker::chown(const Folder &folder, uid_t uid, gid_t gid, Problems *problems)
{
    if (!folder.isOpen()) {
        note(problems, QByteArray(), "cannot be read", folder.error());
        return false;
    }
    // As in chownInto(), a failure at the folder itself does not spare its contents the attempt.
    const bool handed = chownFolder(folder, QByteArray(), uid, gid, problems);
    return chownInto(folder, QByteArray(), uid, gid, problems) && handed;
}

bool TreeWalker::linkCopy(const Folder &from, const Folder &to, const Filter &take, Problems *problems)
{
    if (!to.isOpen()) {
        note(problems, QByteArray(), "cannot be created", to.error());
        return false;
    }
    bool made = false;
    return linkInto(from, to, QByteArray(), take, problems, &made);
}

bool TreeWalker::merge(const Folder &from, const Folder &to, Problems *problems)
{
    if (!to.isOpen()) {
        note(problems, QByteArray(), "cannot be moved", to.error());
        return false;
    }
    return mergeInto(from, to, QByteArray(), problems);
}

bool TreeWalker::move(const Folder &fromParent, const QByteArray &from, const Folder &toParent, const QByteArray &to,
                      unsigned int flags)
{
    if (!fromParent.isOpen() || !toParent.isOpen() || !isEntryName(from) || !isEntryName(to)) {
        errno = fromParent.isOpen() && toParent.isOpen() ? EINVAL : EBADF;
        return false;
    }
    if (::renameat2(fromParent.fd(), from.constData(), toParent.fd(), to.constData(), flags) == 0)
        return true;
    // EINVAL can mean that the file system does not know the flag. Other flags get no substitute,
    // because a plain rename would do something different.
    if (errno != EINVAL || flags != RENAME_NOREPLACE)
        return false;
    // A file system without RENAME_NOREPLACE: nothing may be there now.
    struct stat there;
    if (::fstatat(toParent.fd(), to.constData(), &there, AT_SYMLINK_NOFOLLOW) == 0) {
        errno = EEXIST;
        return false;
    }
    return ::renameat(fromParent.fd(), from.constData(), toParent.fd(), to.constData()) == 0;
}

bool TreeWalker::findStray(const Folder &folder, QByteArray *stray, Problems *problems)
{
    stray->clear();
    return walk(folder,
                [&](const Folder &parent, const QByteArray &path, const Entry &entry) {
                    // After the first find nothing more is examined or entered, so `stray` keeps
                    // the first one in name order.
                    if (!stray->isEmpty())
                        return false;
                    if (entry.isLink()) {
                        QByteArray target(PATH_MAX + 1, Qt::Uninitialized);
                        const ssize_t size = ::readlinkat(parent.fd(), entry.name.constData(), target.data(),
                                                          size_t(target.size()));
                        // A failed or possibly cut read becomes an empty target, which
                        // leavesTheSet() counts as stray, so a link that cannot be judged is not
                        // accepted.
                        target.truncate(size > 0 && size < target.size() ? int(size) : 0);
                        if (leavesTheSet(target))
                            *stray = path;
                    } else if (!entry.isFolder() && !entry.isFile()) {
                        *stray = path;
                    }
                    return entry.isFolder();
                },
                problems);
}

// Sorts the "files" folder of a set into one of five results. `problems` must not be null here, as
// it is written to directly.
TreeWalker::SetFiles TreeWalker::checkSetFiles(const Folder &set, QByteArray *stray, Problems *problems)
{
    stray->clear();
    Entry files;
    if (!stat(set, "files", &files)) {
        if (errno == ENOENT)
            return SetFiles::Missing;
        problems->append({"files", "cannot be read", errno});
        return SetFiles::Unreadable;
    }
    if (!files.isFolder())
        return SetFiles::NotAFolder;
    // The walk's result comes first: if part of the tree could not be read the answer is
    // Unreadable, even when a stray was already found.
    if (!findStray(openChild(set, "files"), stray, problems))
        return SetFiles::Unreadable;
    return stray->isEmpty() ? SetFiles::Fits : SetFiles::Stray;
}

// Adds the system's text where an error number is known: "cannot be read (Permission denied)".
QString TreeWalker::reason(const Problem &problem)
{
    QString text = QLatin1String(problem.why);
    if (problem.error != 0)
        text += QStringLiteral(" (%1)").arg(QString::fromLocal8Bit(std::strerror(problem.error)));
    return text;
}

QString TreeWalker::describe(const Problems &problems, int max)
{
    QStringList parts;
    for (const Problem &problem : problems) {
        // Reached only when a further problem exists. With `max` 2 and five problems the text ends
        // in "3 more"; with exactly two nothing is added.
        if (parts.size() == max) {
            parts << QStringLiteral("%1 more").arg(problems.size() - max);
            break;
        }
        parts << (problem.path.isEmpty() ? QStringLiteral(".") : LogKit::escaped(problem.path)) + QStringLiteral(": ")
                     + reason(problem);
    }
    return parts.join(QStringLiteral("; "));
}
