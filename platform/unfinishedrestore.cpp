/*
 * Brings the server back to one consistent set of database and shop files after a restore that was
 * cut off, and sweeps up what such runs leave behind. settle() takes the names from the restore's
 * record, then compares them with the folder and the databases really there to see how far the
 * restore got. If both halves are in place the new set stays; otherwise whichever half was
 * switched is switched back and the loaded database dropped. The record goes only after that, so a
 * pass that ends in unsettled() can be repeated. removeLeftovers() does not look at the record, so
 * it belongs after a settle() that succeeded.
 */
#include "unfinishedrestore.h"

#include "briskopaths.h"
#include "childprocess.h"
#include "logkit.h"
#include "restorerecord.h"
#include "servertools.h"
#include "servicemanager.h"
#include "treewalker.h"

#include <QElapsedTimer>
#include <QThread>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

const QString Live = QStringLiteral("tabo4");
const QString DatabaseService = QStringLiteral("PostgreSQL");

// The names come from a record that was checked to hold a restore's names only.
QString identifier(const QString &name)
{
    // The double quotes make PostgreSQL take the name exactly as written, without folding its
    // case. Nothing inside is escaped, so a name with a quote in it must not get here.
    return QLatin1Char('"') + name + QLatin1Char('"');
}

QString literals(const QStringList &names)
{
    // Two names a and b give 'a','b', ready for an IN list. As in identifier(), nothing is
    // escaped.
    QStringList out;
    for (const QString &name : names)
        out << QLatin1Char('\'') + name + QLatin1Char('\'');
    return out.join(QLatin1Char(','));
}

// Ends the sessions on those databases (a killed restore's own may still be ending): a
// database in use can be neither renamed nor dropped.
QString endSessions(const QStringList &names)
{
    // The session running this statement is left out by its own pid, or it would end itself before
    // the commands that follow.
    return QStringLiteral("SELECT count(pg_terminate_backend(pid)) FROM pg_stat_activity WHERE datname IN (%1) AND pid <> "
                          "pg_backend_pid()")
        .arg(literals(names));
}

// rows is filled only when ok is true and error only when it is false, so callers check ok first.
struct Answer
{
    bool ok = false;
    QStringList rows;
    QString error;
};

// psql on the maintenance database: the commands one after the other, or in one transaction.
Answer psql(const QStringList &commands, bool oneTransaction)
{
    // -w fails instead of waiting for a password nobody can type, and -X keeps a user's psqlrc
    // from changing the result. -A and -t leave bare values, one row a line, which is what the row
    // splitting below relies on. ON_ERROR_STOP turns a failed statement into a failed exit code.
    QStringList arguments{QStringLiteral("--host=127.0.0.1"), QStringLiteral("-w"), QStringLiteral("--username=postgres"),
                          QStringLiteral("--dbname=postgres"), QStringLiteral("-X"), QStringLiteral("-A"),
                          QStringLiteral("-t"), QStringLiteral("-q"), QStringLiteral("-v"), QStringLiteral("ON_ERROR_STOP=1")};
    // With -1 a failure in any command rolls back the others, which the pair of renames needs.
    // DROP DATABASE is refused inside a transaction, so it has to be sent without.
    if (oneTransaction)
        arguments << QStringLiteral("-1");
    for (const QString &command : commands)
        arguments << QStringLiteral("-c") << command;
    ChildProcess::Options options;
    options.environment = ServerTools::databaseEnvironment();
    options.timeoutMs = ServerTools::deadlineMs(true);
    options.outputLimit = 1 << 20;
    options.ownProcessGroup = true;
    const ChildProcess::Result run = ChildProcess::run(ServerTools::databaseProgram(QStringLiteral("psql.exe")), arguments, options);
    Answer answer;
    answer.ok = run.ok();
    const QString output = QString::fromLocal8Bit(run.output).trimmed();
    if (answer.ok) {
        for (const QString &row : output.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            answer.rows << row.trimmed();
    } else {
        // The most telling text wins: what psql printed, else its exit code, else why it could not
        // be started at all.
        answer.error = !output.isEmpty() ? LogKit::excerpt(output, 300)
                       : run.started     ? QStringLiteral("psql ended with %1").arg(run.exitCode)
                                         : run.errorString;
    }
    return answer;
}

// Starts the service when it is stopped and waits while its state is pending.
bool startService(ServiceManager &manager, const QString &name)
{
    ServiceManager::Status status;
    if (!manager.query(name, &status))
        return false;
    // Only a service that is fully stopped is started here. One still stopping is waited for below
    // and then gives false, so a caller that wants it running has to call again, as the loop in
    // settle() does.
    if (status.currentState == ServiceManager::Stopped && !manager.start(name))
        return false;
    QElapsedTimer waited;
    waited.start();
    const qint64 limit = qint64(ServerTools::deadlineMs(true));
    while (manager.query(name, &status)
           && (status.currentState == ServiceManager::StartPending || status.currentState == ServiceManager::StopPending)
           && waited.elapsed() < limit)
        QThread::msleep(50);
    return status.currentState == ServiceManager::Running;
}

// As a restore ends: the database server runs as its service (the restore ran it on its own),
// and the web server is started.
void restartServices()
{
    ServiceManager manager;
    ServiceManager::Status status;
    if (manager.exists(DatabaseService) && (!manager.query(DatabaseService, &status)
                                            || status.currentState != ServiceManager::Running)) {
        // A server started outside the service still holds the data folder, and PostgreSQL lets
        // only one server run on it, so it is stopped first. pg_ctl refuses to run as root, hence
        // the folder's owner. Its result is not looked at: what counts is whether the service
        // starts afterwards.
        ChildProcess::Options options;
        options.runAsOwnerOf = ServerTools::databaseFolder();
        options.timeoutMs = ServerTools::deadlineMs(true);
        options.ownProcessGroup = true;
        ChildProcess::run(ServerTools::databaseProgram(QStringLiteral("pg_ctl.exe")),
                          {QStringLiteral("-D"), ServerTools::databaseFolder(), QStringLiteral("stop"), QStringLiteral("-m"),
                           QStringLiteral("fast")},
                          options);
        // The start happens inside the log call's argument, so the line cannot be dropped as mere
        // logging.
        qInfo("[RESTORE] the database server runs as its service again: %s",
              startService(manager, DatabaseService) ? "started" : "not started");
    }
    for (const QString &name : {QStringLiteral("Tomcat6"), QStringLiteral("Tomcat7")}) {
        if (manager.exists(name))
            qInfo("[RESTORE] the web server %s: %s", qPrintable(name), startService(manager, name) ? "running" : "not started");
    }
}

// Leaves the record where it is, so the next settle() meets the same restore and tries again.
UnfinishedRestore::Result unsettled(const QString &problem)
{
    qCritical("[RESTORE] the restore that did not end cannot be settled: %s; no backup or restore is made until it is",
              qPrintable(problem));
    UnfinishedRestore::Result result;
    result.outcome = UnfinishedRestore::Outcome::Unsettled;
    result.problem = problem;
    return result;
}

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

// Works from what is found on disk and in the server, not from a noted stage. Each step back also
// changes what the next pass finds: once the old files are back, filesIn is false and that step is
// not repeated.
UnfinishedRestore::Result UnfinishedRestore::settle(Services services)
{
    RestoreRecord record;
    QString error;
    switch (RestoreRecord::read(&record, &error)) {
    case RestoreRecord::Found::None:
        return Result();
    case RestoreRecord::Found::Damaged:
        return unsettled(error);
    case RestoreRecord::Found::Read:
        break;
    }
    const QString files = BriskoPaths::filesDir();
    const QString staging = BriskoPaths::dataDir() + QLatin1Char('/') + QString::fromLatin1(record.staging);
    qWarning("[RESTORE] a restore did not end (%s): its staging folder %s, the database it loads into %s%s",
             qPrintable(RestoreRecord::path()), qPrintable(staging), qPrintable(record.loading),
             record.kept.isEmpty() ? "" : qPrintable(QStringLiteral(", the live database due to be kept as ") + record.kept));

    const TreeWalker::Folder data = TreeWalker::open(BriskoPaths::dataDir(), TreeWalker::FollowLast);
    TreeWalker::Entry current;
    const bool there = TreeWalker::stat(data, "files", &current);
    if (!there && errno != ENOENT)
        return unsettled(files + QStringLiteral(": ") + systemError(errno));
    // A rename keeps a folder's device and inode, so a match means the restored folder has already
    // been moved to the live name. An inode of 0 in the record counts as no match, and so does a
    // link at the name.
    const bool filesIn = there && record.filesInode != 0 && current.isFolder() && current.info.st_dev == record.filesDevice
                         && current.info.st_ino == record.filesInode;

    // Without a kept name Live simply stands in the list twice, which does not change what IN
    // finds.
    const QStringList names{Live, record.loading, record.kept.isEmpty() ? Live : record.kept};
    const QString which = QStringLiteral("SELECT datname FROM pg_database WHERE datname IN (%1)").arg(literals(names));
    Answer found = psql({which}, false);
    if (!found.ok && services == RestartServices) {
        // The restore may have left the database server stopped, or still stopping: it is
        // started as its service once it has stopped, for as long as a connection is waited for.
        ServiceManager manager;
        QElapsedTimer waited;
        waited.start();
        // Each turn starts the service if needed and asks again, with half a second between tries.
        // Where the service does not exist the loop is not entered and the first error stands.
        while (!found.ok && manager.exists(DatabaseService) && waited.elapsed() < ServerTools::connectTimeoutSeconds() * 1000) {
            startService(manager, DatabaseService);
            found = psql({which}, false);
            if (!found.ok)
                QThread::msleep(500);
        }
    }
    if (!found.ok)
        return unsettled(QStringLiteral("the database server does not answer: ") + found.error);
    if (!found.rows.contains(Live))
        return unsettled(QStringLiteral("the server has no database tabo4"));
    // The live database takes its new name and the loaded one the live name in one transaction.
    const bool databaseIn = !record.kept.isEmpty() && found.rows.contains(record.kept);
    // Since both renames happen together, the kept name and the loading name cannot both exist
    // after them. Finding both fits neither state, so nothing is touched.
    if (databaseIn && found.rows.contains(record.loading))
        return unsettled(QStringLiteral("both %1 and %2 are there").arg(record.kept, record.loading));

    Result result;
    // With both true the switch was complete. In the other branch at most one of them is true, so
    // either the files or the database goes back, or neither had been switched.
    if (databaseIn && filesIn) {
        result.outcome = Outcome::NewSetKept;
        result.kept = record.kept;
        result.upgradeFailed = record.upgradeFailed;
        qWarning("[RESTORE] it was cut off after the restored data was in place: the restored database is tabo4 and its "
                 "shop files are %s%s; the previous database is kept as %s",
                 qPrintable(files), record.upgradeFailed ? " (the upgrade scripts had failed on it)" : "",
                 qPrintable(record.kept));
    } else {
        if (filesIn) {
            const TreeWalker::Folder aside = TreeWalker::openChild(data, record.staging);
            TreeWalker::Entry old;
            // With old files in staging the two folders trade places in one step, so the live name
            // is never empty. Without any, the restored folder just moves out and no files folder
            // remains, as before the restore.
            const bool hadOld = TreeWalker::stat(aside, "files", &old);
            if (!aside.isOpen() || (!hadOld && errno != ENOENT)
                || !TreeWalker::move(data, "files", aside, "files", hadOld ? RENAME_EXCHANGE : RENAME_NOREPLACE))
                return unsettled(QStringLiteral("the previous shop files cannot be put back from %1: %2")
                                     .arg(staging, systemError(errno)));
            qWarning("[RESTORE] the previous shop files are back in %s", qPrintable(files));
        }
        if (databaseIn) {
            // Before this, tabo4 is the restored database and the kept name the previous one. The
            // first rename frees tabo4 and the second fills it, so the order matters. The restored
            // database ends up under its loading name, where the drop below finds it.
            const Answer back = psql({endSessions({Live, record.kept}),
                                      QStringLiteral("ALTER DATABASE %1 RENAME TO %2").arg(identifier(Live), identifier(record.loading)),
                                      QStringLiteral("ALTER DATABASE %1 RENAME TO %2").arg(identifier(record.kept), identifier(Live))},
                                     true);
            if (!back.ok)
                return unsettled(QStringLiteral("the previous database %1 cannot be named tabo4 again: %2").arg(record.kept, back.error));
            qWarning("[RESTORE] the previous database %s is tabo4 again", qPrintable(record.kept));
        }
        // Whether or not it was made before the cut: nothing of it stays.
        const Answer dropped = psql({endSessions({record.loading}),
                                     QStringLiteral("DROP DATABASE IF EXISTS %1").arg(identifier(record.loading))},
                                    false);
        if (!dropped.ok)
            return unsettled(QStringLiteral("the database %1 cannot be removed: %2").arg(record.loading, dropped.error));
        if (databaseIn || found.rows.contains(record.loading))
            qWarning("[RESTORE] the restored database %s removed", qPrintable(record.loading));
        result.outcome = Outcome::OldSetBack;
        qWarning("[RESTORE] it was cut off before the restored data was in place: the server's data is the one of before "
                 "that restore again, database tabo4 and the shop files %s",
                 qPrintable(files));
    }
    // From here on the outcome is final. A staging folder that cannot be wholly removed is only
    // warned about and does not change the result.
    if (!RestoreRecord::remove(&error))
        return unsettled(error);
    // The other set of shop files goes with the staging folder.
    TreeWalker::Problems problems;
    if (!TreeWalker::remove(data, record.staging, nullptr, &problems))
        qWarning("[RESTORE] %s not wholly removed: %s", qPrintable(staging), qPrintable(TreeWalker::describe(problems)));
    if (services == RestartServices)
        restartServices();
    return result;
}

void UnfinishedRestore::removeLeftovers()
{
    // The folder the data path names may itself be a link, but its entries are then handled as
    // themselves.
    const TreeWalker::Folder data = TreeWalker::open(BriskoPaths::dataDir(), TreeWalker::FollowLast);
    if (!data.isOpen())
        return;
    // The prefixes match only names of the form makeUniqueChild gives; the other three must match
    // exactly. A staging folder may hold the previous shop files until settle() is done with it.
    const auto leftOver = [](const TreeWalker::Entry &entry) {
        return TreeWalker::isUniqueChildName(entry.name, ".backup-")
               || TreeWalker::isUniqueChildName(entry.name, RestoreRecord::StagingPrefix)
               || TreeWalker::isUniqueChildName(entry.name, ".qvr-") || entry.name == ".bkx-files"
               || entry.name == "brisko.backup" || entry.name == RestoreRecord::PartialName;
    };
    QList<QByteArray> removed;
    TreeWalker::Problems problems;
    const bool whole = TreeWalker::removeEach(data, leftOver, &removed, &problems);
    // Names are logged even when the sweep was not complete, and escaped because they are raw
    // bytes from the file system.
    for (const QByteArray &name : qAsConst(removed))
        qWarning("[DATA] %s/%s removed: left behind by an earlier backup or restore", qPrintable(data.displayPath()),
                 qPrintable(LogKit::escaped(name)));
    if (!whole)
        qWarning("[DATA] what earlier backups or restores left in %s is not wholly removed: %s",
                 qPrintable(data.displayPath()), qPrintable(TreeWalker::describe(problems)));
}
