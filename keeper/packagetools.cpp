#include "packagetools.h"

#include "briskopaths.h"
#include "childprocess.h"
#include "programnames.h"
#include "servertools.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIODevice>
#include <QDebug>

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
    return ServerTools::databaseFolder();
}

QStringList databaseEnvironment(const QString &options = QString())
{
    return ServerTools::databaseEnvironment(options);
}

} // namespace

int deadlineMs(ToolLine::Work work)
{
    return ServerTools::deadlineMs(work == ToolLine::ShortWork);
}

int connectTimeoutSeconds()
{
    return ServerTools::connectTimeoutSeconds();
}

int lockTimeoutMs()
{
    return ServerTools::lockTimeoutMs();
}

qint64 outputBudget(bool collected)
{
    bool ok = false;
    const qint64 value = qEnvironmentVariable("BRISKO_TOOL_OUTPUT_BYTES").toLongLong(&ok);
    return ok && value > 0 ? value : collected ? CollectedOutputBytes : ReadOutputBytes;
}

QString databaseProgram(const QString &windowsName)
{
    return ServerTools::databaseProgram(windowsName);
}

QString appProgram(const QString &windowsName)
{
    const QString program = ProgramNames::resolve(windowsName);
    if (QFileInfo(program).isAbsolute())
        return program;
    return BriskoPaths::appDir() + QLatin1Char('/') + program;
}

bool allExist(const QStringList &paths)
{
    for (const QString &path : paths) {
        if (!QFile::exists(path))
            return false;
    }
    return true;
}

// The runner merges the tool's standard error into its output and hands over what it read.
QByteArray logToolOutput(QObject *sender)
{
    QCoreApplication::processEvents();
    auto *device = qobject_cast<QIODevice *>(sender);
    if (!device)
        return QByteArray();
    const QByteArray out = device->readAll();
    if (!out.isEmpty())
        qDebug("%s", out.constData());
    return out;
}

ToolLine unpackPackage(const QString &archive)
{
    return {sevenZip(),
            {QStringLiteral("x"), QStringLiteral("-y"), QStringLiteral("-o") + native(BriskoPaths::root()),
             native(archive)}};
}

// A server keeps no files folder until the shop stores its first file (no `files`): the
// archive then holds the dump alone, and a restore of it leaves an empty files folder.
ToolLine packBackup(const QString &archive, const QString &files, const QString &dump)
{
    QStringList arguments{QStringLiteral("a"), native(archive)};
    if (!files.isEmpty())
        arguments << native(files);
    arguments << native(dump);
    return {sevenZip(), arguments};
}

ToolLine listBackup(const QString &archive)
{
    return {sevenZip(), {QStringLiteral("l"), QStringLiteral("-UTF-8"), QDir::fromNativeSeparators(archive)}, {},
            ToolLine::ShortWork};
}

ToolLine unpackBackup(const QString &archive, const QString &targetDir)
{
    return {sevenZip(),
            {QStringLiteral("x"), QStringLiteral("-y"), QStringLiteral("-aos"),
             QStringLiteral("-o") + QDir::fromNativeSeparators(targetDir), QDir::fromNativeSeparators(archive)}};
}

// pg_dump turns lock_timeout off for its own session: it waits for its table locks by an
// option of its own.
ToolLine pgDump(const QString &dumpFile)
{
    return {databaseProgram(QStringLiteral("pg_dump.exe")),
            {Host, NoPassword, QStringLiteral("-b"), User, QStringLiteral("--format=t"),
             QStringLiteral("--file=%1").arg(QDir::fromNativeSeparators(dumpFile)),
             QStringLiteral("--column-inserts"), QStringLiteral("--no-tablespaces"),
             QStringLiteral("--lock-wait-timeout=%1").arg(lockTimeoutMs()), QStringLiteral("tabo4")},
            databaseEnvironment()};
}

// The dump is loaded into a database of its own in one transaction (which also spares a commit
// per row of a --column-inserts dump): cut off, it leaves nothing half loaded behind.
ToolLine pgRestore(const QString &dumpFile, const QString &database)
{
    return {databaseProgram(QStringLiteral("pg_restore.exe")),
            {Host, NoPassword, User, QStringLiteral("--dbname=") + database, QStringLiteral("--single-transaction"),
             QStringLiteral("--disable-triggers"), native(dumpFile)},
            databaseEnvironment(QStringLiteral("-c synchronous_commit=off"))};
}

// Both names change in one transaction: tabo4 is always the one database or the other.
ToolLine renameDatabase(const QString &kept, const QString &loaded)
{
    return {databaseProgram(QStringLiteral("psql.exe")),
            {Host, NoPassword, User, QStringLiteral("-v"), QStringLiteral("ON_ERROR_STOP=1"), QStringLiteral("-1"),
             QStringLiteral("-c"), QStringLiteral("alter database tabo4 rename to %1").arg(kept), QStringLiteral("-c"),
             QStringLiteral("alter database %1 rename to tabo4").arg(loaded)},
            databaseEnvironment(), ToolLine::ShortWork};
}

// Without ON_ERROR_STOP psql goes on past a failed statement and ends 0: a script stops at
// its first error, and psql's exit code says so.
ToolLine psqlScript(const QString &scriptFile)
{
    return {databaseProgram(QStringLiteral("psql.exe")),
            {QStringLiteral("-h"), QStringLiteral("127.0.0.1"), QStringLiteral("-d"), QStringLiteral("tabo4"),
             QStringLiteral("-U"), QStringLiteral("postgres"), QStringLiteral("-v"), QStringLiteral("ON_ERROR_STOP=1"),
             QStringLiteral("-f"), native(scriptFile)},
            databaseEnvironment()};
}

// A plain SQL dump is outside input: psql runs it in its restricted mode (none of psql's own
// commands but the one that ends it with the key, which only the caller knows) and stops at
// its first error, all of it in one transaction.
ToolLine psqlDump(const QString &dumpFile, const QString &restrictKey, const QString &database)
{
    return {databaseProgram(QStringLiteral("psql.exe")),
            {QStringLiteral("-h"), QStringLiteral("127.0.0.1"), QStringLiteral("-d"), database, QStringLiteral("-U"),
             QStringLiteral("postgres"), QStringLiteral("-v"), QStringLiteral("ON_ERROR_STOP=1"), QStringLiteral("-1"),
             QStringLiteral("-c"), QStringLiteral("\\restrict ") + restrictKey, QStringLiteral("-f"), native(dumpFile)}};
}

ToolLine dropdb(const QString &database)
{
    return {databaseProgram(QStringLiteral("dropdb.exe")), {Host, NoPassword, User, database}, databaseEnvironment(),
            ToolLine::ShortWork};
}

ToolLine createdb(const QString &database)
{
    return {databaseProgram(QStringLiteral("createdb.exe")),
            {Host, NoPassword, User, QStringLiteral("--encoding=UTF-8"), QStringLiteral("--lc-collate=C"),
             QStringLiteral("--lc-ctype=C"), database},
            databaseEnvironment(), ToolLine::ShortWork};
}

// The data folder goes as one argument of its own: no quotes inside it.
ToolLine pgCtlStop()
{
    return {databaseProgram(QStringLiteral("pg_ctl.exe")),
            {QStringLiteral("-D"), dataFolder(), QStringLiteral("stop"), QStringLiteral("-m"), QStringLiteral("fast")},
            {},
            ToolLine::ShortWork};
}

ToolLine pgCtlStart()
{
    return {databaseProgram(QStringLiteral("pg_ctl.exe")), {QStringLiteral("-D"), dataFolder(), QStringLiteral("start")},
            {}, ToolLine::ShortWork};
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
             QString::number(port), QStringLiteral("Brisko_%1_%2").arg(protocol).arg(port)},
            {},
            ToolLine::ShortWork};
}

RunResult run(const ToolLine &line, QObject *outputReceiver, const char *outputMember,
              const QString &runAsOwnerOf)
{
    ChildProcess::Options options;
    options.outputReceiver = outputReceiver;
    options.outputMember = outputMember;
    options.runAsOwnerOf = runAsOwnerOf;
    options.environment = line.environment;
    options.timeoutMs = deadlineMs(line.work);
    options.outputLimit = outputBudget(!outputReceiver);
    options.ownProcessGroup = true;
    const ChildProcess::Result result = ChildProcess::run(line.program, line.arguments, options);
    const QString name = QFileInfo(line.program).fileName();
    if (result.timedOut)
        qCritical().noquote() << QStringLiteral("%1 did not end within %2 s: ended").arg(name).arg(options.timeoutMs / 1000.0);
    if (result.outputExceeded)
        qCritical().noquote() << QStringLiteral("%1 wrote more than %2 bytes: ended").arg(name).arg(options.outputLimit);
    RunResult out;
    out.ok = result.ok();
    out.exitCode = result.exitCode;
    out.timedOut = result.timedOut;
    out.outputExceeded = result.outputExceeded;
    out.errorString = result.errorString;
    out.output = result.output;
    return out;
}

} // namespace PackageTools
} // namespace Keeper
