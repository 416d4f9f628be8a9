#pragma once

#include "servertools.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

class QObject;

namespace Keeper {

// One outside program call: the program to start and its arguments, one element each.
struct ToolLine
{
    // What the call does, which sets how long it may take (PackageTools::deadlineMs): work
    // through the shop's data (dump, restore, pack, unpack, scripts) or a small fixed job.
    enum Work { DataWork, ShortWork };

    ToolLine() = default;
    ToolLine(const QString &program, const QStringList &arguments, const QStringList &environment = {},
             Work work = DataWork)
        : program(program), arguments(arguments), environment(environment), work(work)
    {
    }

    QString program;
    QStringList arguments;
    QStringList environment; // extra "NAME=value" entries for this call only
    Work work = DataWork;
};

// The outside programs keeper works through (7z, the package's PostgreSQL programs and
// scripts, qvr, netsh): one function per call, so each argument list lives in one place.
// Paths are taken from the install layout at the time of the call.
namespace PackageTools {

ToolLine unpackPackage(const QString &archive);              // 7z x -y -o<root> <archive>
// 7z a <archive> [<files>] <dump>: `files` is a folder named "files", packed as that entry.
ToolLine packBackup(const QString &archive, const QString &files, const QString &dump);
ToolLine listBackup(const QString &archive);
ToolLine unpackBackup(const QString &archive, const QString &targetDir);
ToolLine pgDump(const QString &dumpFile);
ToolLine pgRestore(const QString &dumpFile, const QString &database);
// tabo4 takes the name `kept` and the database `loaded` the name tabo4, in one transaction.
ToolLine renameDatabase(const QString &kept, const QString &loaded);
ToolLine psqlScript(const QString &scriptFile);
ToolLine psqlDump(const QString &dumpFile, const QString &restrictKey, const QString &database);
ToolLine dropdb(const QString &database);
ToolLine createdb(const QString &database);
ToolLine pgCtlStop();
ToolLine pgCtlStart();
ToolLine packageScript(const QString &scriptFile);
ToolLine qvr(const QString &archive);
ToolLine firewallOpening(const QString &protocol, int port);

// The program of <root>/pgsql/bin named as on Windows ("psql.exe").
QString databaseProgram(const QString &windowsName);
// The program that stands for <appDir>/<windowsName> ("7z.exe", "qvr.exe"): the install's
// own copy, else the system's; an absolute path either way, so a missing one can be tested.
QString appProgram(const QString &windowsName);
// True when every path names an existing file; stops at the first missing one.
bool allExist(const QStringList &paths);
// Writes what the running tool (sender of an output slot) has written so far to the log and
// returns it.
QByteArray logToolOutput(QObject *process);

// No tool runs for ever: each is ended at its deadline, a database tool gives up a connection
// or a lock that does not come, and no tool may write without end. Each value can be set by
// the environment variable named beside it (servertools.h).
constexpr int DataWorkDeadlineMs = ServerTools::DataWorkDeadlineMs;
constexpr int ShortWorkDeadlineMs = ServerTools::ShortWorkDeadlineMs;
constexpr int ConnectTimeoutSeconds = ServerTools::ConnectTimeoutSeconds;
constexpr int LockTimeoutMs = ServerTools::LockTimeoutMs;
// Output kept in memory (the archive listing), and output read as it comes (to the log).
constexpr qint64 CollectedOutputBytes = 32 * 1024 * 1024;  // BRISKO_TOOL_OUTPUT_BYTES, both
constexpr qint64 ReadOutputBytes = 512 * 1024 * 1024;

int deadlineMs(ToolLine::Work work);
int connectTimeoutSeconds();
int lockTimeoutMs();
qint64 outputBudget(bool collected);

struct RunResult
{
    bool ok = false;       // started, finished normally, exit code 0
    int exitCode = -1;
    bool timedOut = false;        // ended at its deadline
    bool outputExceeded = false;  // ended for writing more than its budget
    QString errorString;
    QByteArray output;     // stdout and stderr, when no output receiver was given
};

// Runs the line in a nested event loop (stdin closed), in a process group of its own that is
// ended at the line's deadline or beyond the output budget. When outputReceiver is given, its
// slot outputMember reads the output as it arrives (sender() is a QIODevice); otherwise the
// output goes to the log when the program ends.
RunResult run(const ToolLine &line, QObject *outputReceiver = nullptr,
              const char *outputMember = nullptr, const QString &runAsOwnerOf = QString());

} // namespace PackageTools
} // namespace Keeper
