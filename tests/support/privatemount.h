#pragma once

#include <QString>

// A small file system (tmpfs of `bytes`, and of `inodes` entries) mounted over the folder `path`, in a mount namespace
// private to the calling thread and the programs it starts, so nothing outside sees it; it
// is unmounted when the object dies. Needs root (a user namespace's root will do).
class PrivateMount
{
public:
    // With `inodes` above 0, the file system holds at most that many entries.
    PrivateMount(const QString &path, qint64 bytes, int inodes = 0);
    ~PrivateMount();
    PrivateMount(const PrivateMount &) = delete;
    PrivateMount &operator=(const PrivateMount &) = delete;

    bool isValid() const { return m_error.isEmpty(); }
    QString errorString() const { return m_error; }

    // Moves the calling thread into a mount namespace of its own (once per thread), whose
    // mounts nobody outside sees.
    static bool enterPrivateNamespace(QString *error);

private:
    QString m_path;
    QString m_error;
};

// The file or folder `path` made read-only (a read-only bind mount of itself) in the calling
// thread's private mount namespace, until release() or the object dies; even root cannot
// write through it. Needs root (a user namespace's root will do).
class ReadOnlyMount
{
public:
    explicit ReadOnlyMount(const QString &path);
    ~ReadOnlyMount();
    ReadOnlyMount(const ReadOnlyMount &) = delete;
    ReadOnlyMount &operator=(const ReadOnlyMount &) = delete;

    bool isValid() const { return m_error.isEmpty(); }
    QString errorString() const { return m_error; }
    // Writable again.
    void release();

private:
    QString m_path;
    QString m_error;
    bool m_mounted = false;
};

// The file or folder `source` bound over `target` (an existing file or folder of the same kind)
// in the calling thread's private mount namespace, until release() or the object dies; with
// `source` a second name of `target` (a hard link) on a writable mount, `target` stays writable
// inside a read-only folder. Needs root (a user namespace's root will do).
class BindMount
{
public:
    BindMount(const QString &source, const QString &target);
    ~BindMount();
    BindMount(const BindMount &) = delete;
    BindMount &operator=(const BindMount &) = delete;

    bool isValid() const { return m_error.isEmpty(); }
    QString errorString() const { return m_error; }
    void release();

private:
    QString m_target;
    QString m_error;
    bool m_mounted = false;
};
