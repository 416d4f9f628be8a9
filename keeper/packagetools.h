#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

class QObject;

namespace Keeper {

// One outside program call: the program to start and its arguments, one element each.
struct ToolLine
{
    ToolLine() = default;
    ToolLine(const QString &program, const QStringList &arguments, const QStringList &environment = {})
        : program(program), arguments(arguments), environment(environment)
    {
    }

    QString program;
    QStringList arguments;
    QStringList environment; // extra "NAME=value" entries for this call only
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
ToolLine pgRestore(const QString &dumpFile);
ToolLine renameDatabase(const QString &database, const QDateTime &when);
ToolLine renameDatabaseBack(const QString &renamed);         // tabo4_<time> back to tabo4
ToolLine psqlScript(const QString &scriptFile);
ToolLine psqlDump(const QString &dumpFile, const QString &restrictKey);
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

struct RunResult
{
    bool ok = false;       // started, finished normally, exit code 0
    int exitCode = -1;
    QString errorString;
    QByteArray output;     // stdout and stderr, when no output receiver was given
};

// Runs the line in a nested event loop (stdin closed). When outputReceiver is given, its
// slot outputMember reads the output as it arrives (sender() is the QProcess); otherwise
// the output goes to the log when the program ends.
RunResult run(const ToolLine &line, QObject *outputReceiver = nullptr,
              const char *outputMember = nullptr, const QString &runAsOwnerOf = QString());

} // namespace PackageTools
} // namespace Keeper
