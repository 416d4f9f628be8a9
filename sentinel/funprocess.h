#pragma once

#include "treewalker.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>

// Small stateless helpers on processes, files and folders of the watchdog.

// Running processes with the executable file name of `exeName` (folder and letter case ignored).
int ProcessCount(const QString &exeName);
// True while the process has not ended (a zombie has ended).
bool ProcessRunning(qint64 pid);
// Starts the program with its own folder as working folder, stdin closed. With `wait` it
// waits until it ends (at most waitLimitMs; a program still running then is killed, as is
// one whose thread is asked to stop); `exitCode` gets its exit status, -1 unless it ended
// normally. Returns the pid, 0 when the start failed.
qint64 RunHidden(const QString &program, const QStringList &arguments, bool wait,
                 int *exitCode = nullptr, int waitLimitMs = 2 * 60 * 60 * 1000);
// The program's folder, ending in "/".
QString AppPath();
// Size in bytes, 0 when there is no such file.
qint64 FileSizeOf(const QString &path);
// Runs the program to write the file `name` of `folder`. True when the program exists, ended
// with 0 and left a non-empty file; an old file at `name` is removed first (unless the program
// is missing), so it never counts, and a folder there fails. Nothing is written or read
// through a link planted there at any moment: the program writes a file made anew (O_EXCL) in
// a folder of this process's own inside `folder`, by the path `arguments` is given, this
// process's descriptor of that very file (/proc/<pid>/fd/<n>), which no entry redirects; the
// written file then replaces whatever is at `name` (a link as itself, never what it names).
// `written`, when given, gets a descriptor of that file for the caller to read and close (-1
// on failure).
bool RunToFile(const QString &program, const std::function<QStringList(const QString &output)> &arguments,
               const TreeWalker::Folder &folder, const QByteArray &name, int *written = nullptr);
// Copies the tree (TreeWalker::copy), keeping files that already exist at the target; creates
// the target with its parents. Only folders and regular files are copied: links (inside the
// tree; a linked source itself is followed), FIFOs, devices, sockets and files that cannot be
// read or written are skipped, logged and returned by their relative names. Ends early when
// its thread is asked to stop.
QStringList CopyFolder(const QString &source, const QString &target, int pauseMs = 50);
// Empties the folder (and removes it when it was empty already); false when it cannot be
// listed or is a link. Links are removed, never followed. Ends early when its thread is asked
// to stop.
bool ClearFolder(const QString &path, int pauseMs = 50);
bool DeleteFolder(const QString &path, int pauseMs = 50);
// Creates an empty file when none exists; an existing file keeps its contents.
void CreateEmptyFile(const QString &path);
