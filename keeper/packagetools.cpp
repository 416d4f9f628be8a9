#include "packagetools.h"

#include "briskopaths.h"
#include "childprocess.h"
#include "programnames.h"

#include <QDir>

namespace Keeper {
namespace PackageTools {

namespace {

const QString Host = QStringLiteral("--host=127.0.0.1");
const QString NoPassword = QStringLiteral("-w");
const QString User = QStringLiteral("--username=postgres");

QString native(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

QString sevenZip()
{
    return ProgramNames::resolve(QStringLiteral("7z.exe"));
}

QString dataFolder()
{
    return native(BriskoPaths::root() + QStringLiteral("/pgsql/data"));
}

} // namespace

QString databaseProgram(const QString &windowsName)
{
    return native(BriskoPaths::root() + QStringLiteral("/pgsql/bin/")
                  + ProgramNames::linuxName(windowsName));
}

ToolLine unpackPackage(const QString &archive)
{
    return {sevenZip(),
            {QStringLiteral("x"), QStringLiteral("-y"), QStringLiteral("-o") + native(BriskoPaths::root()),
             native(archive)}};
}

ToolLine packBackup(const QString &archive, const QString &dump)
{
    return {sevenZip(), {QStringLiteral("a"), native(archive), native(BriskoPaths::filesDir()), native(dump)}};
}

ToolLine listBackup(const QString &archive)
{
    return {sevenZip(), {QStringLiteral("l"), QStringLiteral("-UTF-8"), QDir::fromNativeSeparators(archive)}};
}

ToolLine unpackBackup(const QString &archive, const QString &targetDir)
{
    return {sevenZip(),
            {QStringLiteral("x"), QStringLiteral("-y"), QStringLiteral("-aos"),
             QStringLiteral("-o") + QDir::fromNativeSeparators(targetDir), QDir::fromNativeSeparators(archive)}};
}

ToolLine pgDump(const QString &dumpFile)
{
    return {databaseProgram(QStringLiteral("pg_dump.exe")),
            {Host, NoPassword, QStringLiteral("-b"), User, QStringLiteral("--format=t"),
             QStringLiteral("--file=%1").arg(QDir::fromNativeSeparators(dumpFile)),
             QStringLiteral("--column-inserts"), QStringLiteral("--no-tablespaces"), QStringLiteral("tabo4")}};
}

ToolLine pgRestore(const QString &dumpFile)
{
    return {databaseProgram(QStringLiteral("pg_restore.exe")),
            {Host, NoPassword, User, QStringLiteral("--dbname=tabo4"), QStringLiteral("--disable-triggers"),
             native(dumpFile)}};
}

ToolLine renameDatabase(const QString &database, const QDateTime &when)
{
    return {databaseProgram(QStringLiteral("psql.exe")),
            {Host, NoPassword, User, QStringLiteral("-c"),
             QStringLiteral("alter database %1 rename to tabo4_%2")
                 .arg(database, when.toString(QStringLiteral("yyyyMMddHHmmss")))}};
}

ToolLine psqlScript(const QString &scriptFile)
{
    return {databaseProgram(QStringLiteral("psql.exe")),
            {QStringLiteral("-h"), QStringLiteral("127.0.0.1"), QStringLiteral("-d"), QStringLiteral("tabo4"),
             QStringLiteral("-U"), QStringLiteral("postgres"), QStringLiteral("-f"), native(scriptFile)}};
}

ToolLine dropdb(const QString &database)
{
    return {databaseProgram(QStringLiteral("dropdb.exe")), {Host, NoPassword, User, database}};
}

ToolLine createdb(const QString &database)
{
    return {databaseProgram(QStringLiteral("createdb.exe")),
            {Host, NoPassword, User, QStringLiteral("--encoding=UTF-8"), QStringLiteral("--lc-collate=C"),
             QStringLiteral("--lc-ctype=C"), database}};
}

// The data folder goes as one argument of its own: no quotes inside it.
ToolLine pgCtlStop()
{
    return {databaseProgram(QStringLiteral("pg_ctl.exe")),
            {QStringLiteral("-D"), dataFolder(), QStringLiteral("stop"), QStringLiteral("-m"), QStringLiteral("fast")}};
}

ToolLine pgCtlStart()
{
    return {databaseProgram(QStringLiteral("pg_ctl.exe")), {QStringLiteral("-D"), dataFolder(), QStringLiteral("start")}};
}

ToolLine packageScript(const QString &scriptFile)
{
    return {native(scriptFile), {native(BriskoPaths::root())}};
}

ToolLine qvr(const QString &archive)
{
    return {ProgramNames::resolve(QStringLiteral("qvr.exe")),
            {QDir::fromNativeSeparators(archive), BriskoPaths::root()}};
}

ToolLine firewallOpening(const QString &protocol, int port)
{
    return {ProgramNames::resolve(QStringLiteral("netsh")),
            {QStringLiteral("firewall"), QStringLiteral("add"), QStringLiteral("portopening"), protocol,
             QString::number(port), QStringLiteral("Brisko_%1_%2").arg(protocol).arg(port)}};
}

RunResult run(const ToolLine &line, QObject *outputReceiver, const char *outputMember,
              const QString &runAsOwnerOf)
{
    ChildProcess::Options options;
    options.outputReceiver = outputReceiver;
    options.outputMember = outputMember;
    options.runAsOwnerOf = runAsOwnerOf;
    const ChildProcess::Result result = ChildProcess::run(line.program, line.arguments, options);
    RunResult out;
    out.ok = result.ok();
    out.exitCode = result.exitCode;
    out.errorString = result.errorString;
    return out;
}

} // namespace PackageTools
} // namespace Keeper
