/*
 * Keeps services as files in one folder and works out their states from them, with no process of
 * its own in the background. A name is first matched to its stored spelling, then evaluate()
 * compares the pid file and the pending marker with the live process and moves the state on.
 * Starting and stopping merely begin a change: they leave a marker, and later queries complete it,
 * including time-outs and kills. The folder lock guards whatever changes these files, so callers
 * in several processes see one consistent state.
 */
#include "servicemanager.h"

#include "filelock.h"
#include "folderfile_p.h"
#include "procfs_p.h"
#include "servicelauncher_p.h"
#include "treewalker.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <functional>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr quint32 WaitHintMs = 250;
// Shorter than the wait hint: a caller that sleeps the hint always sees the check point rise.
constexpr qint64 CheckPointStepMs = 100;
const char PostgreSQLName[] = "PostgreSQL";

// As with an unset variable, a value that is no number or not above zero gives the fallback, so a
// time-out cannot be switched off.
qint64 envMs(const char *name, qint64 fallback)
{
    bool ok = false;
    const qint64 v = qEnvironmentVariable(name).toLongLong(&ok);
    return ok && v > 0 ? v : fallback;
}

qint64 startTimeoutMs() { return envMs("BRISKO_SERVICE_START_TIMEOUT_MS", 120000); }

// Shared by all processes and immune to changes of the wall clock.
qint64 nowMs()
{
    // The boot clock also counts time spent suspended. Markers store its value, so a "since"
    // written by one process can be compared in another until the next boot.
    timespec ts{};
    clock_gettime(CLOCK_BOOTTIME, &ts);
    return qint64(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Counts from 1 and rises by one each 100 ms: 99 ms gives 1, 250 ms gives 3. A negative time
// counts as 0.
quint32 checkPointAt(qint64 elapsedMs)
{
    return quint32(1 + qMax<qint64>(0, elapsedMs) / CheckPointStepMs);
}

// The name becomes part of a file name, so a separator must not lead out of the folder, and a
// leading dot would hide the definition from the listing in resolve().
bool isValidName(const QString &name)
{
    if (name.isEmpty() || name.size() > 256 || name.startsWith(QLatin1Char('.')))
        return false;
    for (const QChar c : name) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.unicode() < 0x20)
            return false;
    }
    return true;
}

bool isTomcat(const QString &name)
{
    return name == QLatin1String("Tomcat6") || name == QLatin1String("Tomcat7");
}

// The files of one service.
struct Files
{
    // Builds paths without touching the disk. For an existing service the name must be the
    // spelling resolve() returned, since file names differ by case.
    Files(const QString &dir, const QString &name) : dir(dir), name(name) {}
    QString path(const char *suffix) const { return dir + QLatin1Char('/') + name + QLatin1String(suffix); }
    QString definition() const { return path(".service"); }
    QString pid() const { return path(".pid"); }
    QString pending() const { return path(".pending"); }
    QString exitCode() const { return path(".exit"); }
    QString log() const { return path(".log"); }
    QString ready() const { return path(".ready"); }
    QString dir;
    QString name;
};

// Serialises operations on the folder, across threads and processes.
class FolderLock : public FileLock
{
public:
    explicit FolderLock(const QString &dir) : FileLock(path(dir)), m_dir(dir) {}
    // Asked after the lock could not be taken: a link in the lock file's place gets its own error,
    // and whatever else went wrong counts as denied access.
    int error() const
    {
        return FolderFile::isLink(path(m_dir)) ? ServiceManager::StoppedOnSymlink : ServiceManager::AccessDenied;
    }

private:
    // Static, because the base class needs the path before m_dir has been constructed.
    static QString path(const QString &dir) { return dir + QStringLiteral("/services.lock"); }
    QString m_dir;
};

// lstat() looks at the entry itself, so a link whose target is missing still counts as present.
bool isPresent(const QString &path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

// A file of the service that is a link: the service is not touched.
bool hasLink(const Files &files)
{
    for (const QString &path : {files.definition(), files.pid(), files.pending(), files.exitCode(), files.log()}) {
        if (FolderFile::isLink(path)) {
            qWarning("Service %s: %s is a symbolic link", qPrintable(files.name), qPrintable(path));
            return true;
        }
    }
    return false;
}

void appendLog(const Files &files, const QString &text)
{
    const QByteArray time = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")).toUtf8();
    FolderFile::append(files.log(), time + " [service manager] " + text.toUtf8() + '\n');
}

struct PidRecord
{
    bool present = false;
    qint64 pid = 0;
    quint64 startTime = 0;
};

// The file holds "pid starttime". The start time tells the service from a later process that was
// given the same pid. A file that exists but cannot be parsed stays present with pid 0, which
// evaluate() treats as a service that has ended.
PidRecord readPid(const Files &files)
{
    PidRecord r;
    r.present = isPresent(files.pid());
    const QList<QByteArray> f = FolderFile::read(files.pid()).simplified().split(' ');
    if (f.size() < 2)
        return r;   // unreadable: no process is taken for the service
    r.pid = f.at(0).toLongLong();
    r.startTime = f.at(1).toULongLong();
    return r;
}

// The pending marker: which pending state, since when, and how it ends.
struct Pending
{
    bool present = false;
    int state = 0;
    qint64 since = 0;
    quint32 frozenCheckPoint = 0;  // 0: still rising
    bool killed = false;
    int exitCode = 0;              // reported once stopped
};

// Lines without '=' and unknown keys are skipped. The marker counts as present just when its state
// is one of the two pending ones, so a missing or damaged file reads as no pending change.
Pending readPending(const Files &files)
{
    Pending p;
    const QList<QByteArray> lines = FolderFile::read(files.pending()).split('\n');
    for (const QByteArray &line : lines) {
        const int eq = line.indexOf('=');
        if (eq < 0)
            continue;
        const QByteArray key = line.left(eq);
        const QByteArray value = line.mid(eq + 1).trimmed();
        if (key == "state")
            p.state = value.toInt();
        else if (key == "since")
            p.since = value.toLongLong();
        else if (key == "frozen")
            p.frozenCheckPoint = value.toUInt();
        else if (key == "killed")
            p.killed = value == "1";
        else if (key == "exit")
            p.exitCode = value.toInt();
    }
    p.present = p.state == ServiceManager::StartPending || p.state == ServiceManager::StopPending;
    return p;
}

// Replaces the whole marker. The keys must stay in step with those readPending() looks for, since
// a key it does not know is dropped silently.
void writePending(const Files &files, const Pending &p)
{
    FolderFile::write(files.pending(), "state=" + QByteArray::number(p.state) + "\nsince="
                                           + QByteArray::number(p.since) + "\nfrozen="
                                           + QByteArray::number(p.frozenCheckPoint) + "\nkilled="
                                           + QByteArray(p.killed ? "1" : "0") + "\nexit="
                                           + QByteArray::number(p.exitCode) + '\n');
}

std::unique_ptr<QSettings> openDefinition(const QString &path)
{
    auto s = std::make_unique<QSettings>(path, QSettings::IniFormat);
    // Set before any value is read, so that names and descriptions beyond ASCII are decoded as
    // UTF-8. The group stays open, so callers use bare keys such as "ImagePath".
    s->setIniCodec("UTF-8");
    s->beginGroup(QStringLiteral("Service"));
    return s;
}

// QSettings writes through a link put in the file's place: it edits a copy in a folder of
// our own, which then replaces the definition.
bool editDefinition(const Files &files, const std::function<void(QSettings &)> &edit)
{
    // The work folder's leading dot and missing ".service" suffix keep it out of the listing in
    // resolve(), and it is deleted when this object goes.
    const QTemporaryDir work(files.dir + QStringLiteral("/.edit-XXXXXX"));
    if (!work.isValid() || FolderFile::isLink(files.definition()))
        return false;
    const QString copy = work.filePath(QStringLiteral("definition.ini"));
    // Starting from the present content keeps the keys that the edit does not set, such as
    // DeleteFlag during a change of configuration.
    if (!FolderFile::write(copy, FolderFile::read(files.definition())))
        return false;
    {
        auto s = openDefinition(copy);
        edit(*s);
        // Writes the copy now, so that a failure shows in status() before the real definition is
        // replaced.
        s->sync();
        if (s->status() != QSettings::NoError)
            return false;
    }
    return FolderFile::write(files.definition(), FolderFile::read(copy));
}

// A missing definition or a link gives a Config with an empty name, which readStartable() takes as
// "no such service". Absent keys get the defaults below.
ServiceManager::Config readConfig(const Files &files, bool *deleteFlag = nullptr)
{
    ServiceManager::Config c;
    if (!QFileInfo::exists(files.definition()) || FolderFile::isLink(files.definition()))
        return c;
    auto s = openDefinition(files.definition());
    c.name = files.name;
    c.displayName = s->value(QStringLiteral("DisplayName")).toString();
    c.description = s->value(QStringLiteral("Description")).toString();
    c.commandLine = s->value(QStringLiteral("ImagePath")).toString();
    c.group = s->value(QStringLiteral("Group")).toString();
    const QStringList deps = s->value(QStringLiteral("DependOnService")).toStringList();
    for (const QString &d : deps) {
        // Blank entries are dropped and the others trimmed, so that the names can be compared with
        // defined services.
        if (!d.trimmed().isEmpty())
            c.dependencies.append(d.trimmed());
    }
    c.type = s->value(QStringLiteral("Type"), 0x10).toInt();
    c.startType = s->value(QStringLiteral("Start"), 2).toInt();
    c.errorControl = s->value(QStringLiteral("ErrorControl"), 1).toInt();
    c.account = s->value(QStringLiteral("ObjectName")).toString();
    if (deleteFlag)
        *deleteFlag = s->value(QStringLiteral("DeleteFlag"), false).toBool();
    return c;
}

// create() passes true and changeConfig() false: a change leaves the stored account and
// description alone, whatever the given Config holds in those fields.
bool writeConfig(const Files &files, const ServiceManager::Config &c, bool withAccountAndDescription)
{
    return editDefinition(files, [&](QSettings &s) {
        s.setValue(QStringLiteral("DisplayName"), c.displayName);
        if (withAccountAndDescription) {
            s.setValue(QStringLiteral("Description"), c.description);
            s.setValue(QStringLiteral("ObjectName"), c.account);
        }
        s.setValue(QStringLiteral("ImagePath"), c.commandLine);
        s.setValue(QStringLiteral("Group"), c.group);
        s.setValue(QStringLiteral("DependOnService"), c.dependencies);
        s.setValue(QStringLiteral("Type"), c.type);
        s.setValue(QStringLiteral("Start"), c.startType);
        s.setValue(QStringLiteral("ErrorControl"), c.errorControl);
    });
}

bool isDeleteMarked(const Files &files)
{
    bool marked = false;
    readConfig(files, &marked);
    return marked;
}

// The -D argument of PostgreSQL's command line.
QString dataFolder(const QStringList &args)
{
    // Begins after the program name and takes the first match of "-D /data", "-D/data" or
    // "--pgdata=/data". A "-D" with nothing after it matches none of them.
    for (int i = 1; i < args.size(); ++i) {
        const QString &a = args.at(i);
        if (a == QLatin1String("-D") && i + 1 < args.size())
            return args.at(i + 1);
        if (a.startsWith(QLatin1String("-D")) && a.size() > 2)
            return a.mid(2);
        if (a.startsWith(QLatin1String("--pgdata=")))
            return a.mid(9);
    }
    return QString();
}

// Tells whether a live process has finished starting. PostgreSQL shows it in its own
// postmaster.pid, Tomcat through the file whose path it received in BRISKO_READY_FILE; other
// services count as ready as soon as they run.
bool isReady(const Files &files, const ServiceManager::Config &config, qint64 pid)
{
    if (config.name == QLatin1String(PostgreSQLName)) {
        const QString data = dataFolder(ServiceManager::splitCommandLine(config.commandLine));
        if (data.isEmpty())
            return true;
        const QList<QByteArray> lines = FolderFile::read(data + QStringLiteral("/postmaster.pid")).split('\n');
        // The server fills this file in while it starts. Its eighth line holds the status and its
        // first the server's pid; fewer lines mean it has not got that far.
        if (lines.size() < 8 || lines.at(7).trimmed() != "ready")
            return false;
        // Not a file left by an earlier server: the postmaster is the service or runs in its session.
        const qint64 postmaster = lines.at(0).trimmed().toLongLong();
        return postmaster == pid
               || (ProcFs::isAlive(postmaster) && ProcFs::stat(postmaster).session == pid);
    }
    if (isTomcat(config.name))
        return QFileInfo::exists(files.ready());
    return true;
}

int stopSignal(const QString &name)
{
    // PostgreSQL's fast shutdown; SIGTERM would wait for every client to leave.
    return name == QLatin1String(PostgreSQLName) ? SIGINT : SIGTERM;
}

// Never init, "every process" or the caller, whatever a pid file says.
bool maySignal(qint64 pid)
{
    return pid > 1 && pid != qint64(::getpid());
}

void signalService(qint64 pid, int signal)
{
    if (maySignal(pid))
        ::kill(pid_t(pid), signal);
}

// `pid` is the service's own process: its group goes too, when it leads one.
void killService(qint64 pid)
{
    const ProcFs::Stat s = ProcFs::stat(pid);
    // A negative pid addresses the whole process group. That is done when the service leads the
    // group and the caller is not in it, as unrelated processes could be hit otherwise. The single
    // signal afterwards covers a service that leads no group.
    if (s.valid && s.processGroup == pid && maySignal(pid) && pid != qint64(::getpgrp()))
        ::kill(-pid_t(pid), SIGKILL);
    signalService(pid, SIGKILL);
}

// Returns an absolute path or nothing. The launcher changes to "/" before execve, which does not
// search PATH, so a relative path or bare name would no longer find the program there.
QString findProgram(const QString &program)
{
    if (program.contains(QLatin1Char('/'))) {
        const QFileInfo info(program);
        return info.isFile() && info.isExecutable() ? info.absoluteFilePath() : QString();
    }
    return QStandardPaths::findExecutable(program);
}

// The account the service runs as, when a root manager switches to one; empty: the caller's.
QString serviceAccount(const QString &name, const ServiceManager::Config &config)
{
    if (!ServiceManager::runsAsRoot())
        return QString();
    QString account = config.account;
    // Both spellings of LocalSystem mean no switch of account, so such a service keeps root's
    // rights. PostgreSQL is the exception below: its server refuses to run as root, so it gets
    // BRISKO_DB_USER or "postgres".
    if (account.compare(QLatin1String("LocalSystem"), Qt::CaseInsensitive) == 0
        || account.compare(QLatin1String(".\\LocalSystem"), Qt::CaseInsensitive) == 0)
        account.clear();
    if (account.isEmpty() && name == QLatin1String(PostgreSQLName)) {
        account = qEnvironmentVariable("BRISKO_DB_USER");
        if (account.isEmpty())
            account = QStringLiteral("postgres");
    }
    return account;
}

// Whether process `pid` runs `program`. A script runs as its interpreter until it hands over
// to the program of its own name (the database's wrapper does).
bool runsProgram(qint64 pid, const QString &program)
{
    QString executable = ProcFs::executable(pid);
    if (executable.endsWith(QLatin1String(" (deleted)")))   // replaced since it started
        executable.chop(10);
    const QFileInfo info(program);
    if (executable.isEmpty())
        return false;
    // Links are resolved before comparing, because the kernel reports the real path of the running
    // file.
    if (executable == info.canonicalFilePath())
        return true;
    QFile file(program);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray head = file.readLine(512);
    if (!head.startsWith("#!"))
        return false;
    // Takes the first word after "#!": "#!/bin/sh -e" gives "/bin/sh".
    const QString interpreter = QFile::decodeName(head.mid(2).simplified().split(' ').value(0));
    // Reached for scripts alone. A wrapper that has handed over to a binary of its own name in
    // another folder is accepted here; a service that is itself a binary has to match by full path
    // above.
    if (QFileInfo(executable).fileName() == info.fileName())
        return true;
    if (executable != QFileInfo(interpreter).canonicalFilePath())
        return false;
    // The interpreter runs this script only when the script follows it (and its one optional
    // argument) on the command line; the same interpreter running anything else is not ours.
    const QStringList arguments = ProcFs::arguments(pid).mid(1, 2);
    for (const QString &argument : arguments) {
        if (QFileInfo(argument).canonicalFilePath() == info.canonicalFilePath())
            return true;
    }
    return false;
}

// A pid file is trusted only for a process that may be signalled, that runs the service's
// program and, as the service's account, belongs to it.
bool isServiceProcess(const Files &files, qint64 pid)
{
    if (!maySignal(pid))
        return false;
    const ServiceManager::Config config = readConfig(files);
    const QStringList args = ServiceManager::splitCommandLine(config.commandLine);
    const QString program = args.isEmpty() ? QString() : findProgram(args.first());
    if (program.isEmpty() || !runsProgram(pid, program))
        return false;
    // With no account to switch to, the service runs as the caller, whose effective user must then
    // own the process. If the named account does not exist, no process is accepted.
    uid_t uid = ::geteuid();
    const QString account = serviceAccount(files.name, config);
    if (!account.isEmpty()) {
        const struct passwd *pw = ::getpwnam(account.toLocal8Bit().constData());
        if (!pw)
            return false;
        uid = pw->pw_uid;
    }
    return ProcFs::owner(pid) == qint64(uid);
}

// The log is left in place, so the reason for the last stop can still be read after the service
// has gone.
void removeDefinition(const Files &files)
{
    QFile::remove(files.definition());
    QFile::remove(files.pid());
    QFile::remove(files.pending());
    QFile::remove(files.exitCode());
    QFile::remove(files.ready());
}

// Records the end of a service, and also a start that failed. A non-zero code is kept in the exit
// file for later queries, while 0 clears an older one. A delete mark is acted on here, because a
// service marked while running goes once it has stopped.
ServiceManager::Status stoppedWith(const Files &files, int exitCode)
{
    QFile::remove(files.pid());
    QFile::remove(files.pending());
    if (exitCode != 0)
        FolderFile::write(files.exitCode(), QByteArray::number(exitCode) + '\n');
    else
        QFile::remove(files.exitCode());
    if (isDeleteMarked(files))
        removeDefinition(files);
    ServiceManager::Status st;
    st.currentState = ServiceManager::Stopped;
    st.win32ExitCode = exitCode;
    return st;
}

// The current state, with pending states moved on: readiness, the end of the process,
// and the time-outs. Called with the folder locked. The definition is read only for the
// readiness check: a watcher asks once a second, mostly of a running service.
ServiceManager::Status evaluate(const Files &files)
{
    const PidRecord pid = readPid(files);
    // Three things must agree: a pid file exists, the process still has the recorded start time,
    // and it runs the service's program under the expected account.
    bool alive = pid.present && ProcFs::isAlive(pid.pid, pid.startTime) && isServiceProcess(files, pid.pid);
    Pending p = readPending(files);

    ServiceManager::Status st;
    st.pid = alive ? pid.pid : 0;
    if (!p.present) {
        if (alive) {
            st.currentState = ServiceManager::Running;
            return st;
        }
        // A pid file without its process and without a marker means that nobody asked for the
        // stop. stoppedWith() removes the pid file, so this is logged once and later queries take
        // the plain stopped path below.
        if (pid.present) {
            appendLog(files, QStringLiteral("%1 ended without being stopped").arg(files.name));
            return stoppedWith(files, ServiceManager::ProcessAborted);
        }
        st.currentState = ServiceManager::Stopped;
        // With no exit file the text is empty and the code reads as 0.
        st.win32ExitCode = FolderFile::read(files.exitCode()).trimmed().toInt();
        return st;
    }

    const qint64 now = nowMs();
    if (p.state == ServiceManager::StartPending) {
        // Tested before readiness, so that a ready file left by a process that has since died
        // cannot make the service look running.
        if (!alive) {
            appendLog(files, QStringLiteral("%1 ended while starting").arg(files.name));
            return stoppedWith(files, ServiceManager::ProcessAborted);
        }
        if (isReady(files, readConfig(files), pid.pid)) {
            QFile::remove(files.pending());
            st.currentState = ServiceManager::Running;
            return st;
        }
        const qint64 limit = startTimeoutMs();
        if (now - p.since < limit) {
            st.currentState = ServiceManager::StartPending;
            st.checkPoint = checkPointAt(now - p.since);
            st.waitHint = WaitHintMs;
            return st;
        }
        // A start that takes too long becomes a stop with a check point that no longer moves: at
        // the default limit of 120000 ms it stays at 1201. The exit code goes into the marker, so
        // that whichever query sees the end reports the time-out.
        appendLog(files, QStringLiteral("%1 not ready after %2 ms; stopping it").arg(files.name).arg(limit));
        signalService(pid.pid, stopSignal(files.name));
        p.state = ServiceManager::StopPending;
        p.since = now;
        p.frozenCheckPoint = checkPointAt(limit);
        p.exitCode = ServiceManager::ServiceRequestTimeout;
        writePending(files, p);
    }

    // Stop pending.
    if (alive && !p.killed && now - p.since >= ServiceManager::stopTimeoutMs()) {
        appendLog(files, QStringLiteral("%1 still running after %2 ms; killed").arg(files.name).arg(ServiceManager::stopTimeoutMs()));
        killService(pid.pid);
        // Stored in the marker before waiting, so later queries neither log nor kill again. The
        // wait below is at most 200 times 10 ms, about 2 seconds, with the folder still locked.
        p.killed = true;
        writePending(files, p);
        // Gone (or a zombie) at once, normally: report it stopped in this same query.
        for (int i = 0; i < 200 && alive; ++i) {
            QThread::msleep(10);
            alive = ProcFs::isAlive(pid.pid, pid.startTime);
        }
    }
    // The marker's code is 0 after a requested stop and ServiceRequestTimeout after a start that
    // took too long.
    if (!alive)
        return stoppedWith(files, p.exitCode);
    st.currentState = ServiceManager::StopPending;
    st.waitHint = WaitHintMs;
    st.checkPoint = p.frozenCheckPoint ? p.frozenCheckPoint
                                       : checkPointAt(qMin(now - p.since, ServiceManager::stopTimeoutMs()));
    return st;
}

// The data folder goes to the database account before the database starts. The account owns
// that folder and may change it meanwhile, so the walk goes by descriptors and never follows
// a link: a folder swapped for a link hands over nothing behind it.
void giveToAccount(const QString &folder, uid_t uid, gid_t gid)
{
    const TreeWalker::Folder data = TreeWalker::open(folder);
    struct stat info;
    struct stat top;
    // Device and inode identify the root folder however the path is spelled, so "/" is never
    // handed over. In that case the folder did open, and EINVAL is logged in place of an open
    // error.
    if (!data.isOpen() || ::fstat(data.fd(), &info) != 0 || ::stat("/", &top) != 0
        || (info.st_dev == top.st_dev && info.st_ino == top.st_ino)) {
        qWarning("[SERVICE] data folder %s not handed over: %s", qPrintable(folder),
                 std::strerror(data.isOpen() ? EINVAL : data.error()));
        return;
    }
    TreeWalker::Problems problems;
    // Entries that could not be changed are logged and the start goes on; the database then finds
    // out itself whether it can work with its folder.
    if (!TreeWalker::chown(data, uid, gid, &problems))
        qWarning("[SERVICE] data folder %s not wholly handed over: %s", qPrintable(folder),
                 qPrintable(TreeWalker::describe(problems)));
}

// The definition of a service that may be started; with the folder locked.
int readStartable(const Files &files, ServiceManager::Config *config)
{
    bool marked = false;
    *config = readConfig(files, &marked);
    if (config->name.isEmpty())
        return ServiceManager::ServiceDoesNotExist;
    if (marked)
        return ServiceManager::ServiceMarkedForDelete;
    // evaluate() first completes a stop whose process has ended, so such a service can be started
    // at once. Both pending states count as already running.
    if (evaluate(files).currentState != ServiceManager::Stopped)
        return ServiceManager::ServiceAlreadyRunning;
    return ServiceManager::NoError;
}

} // namespace

ServiceManager::ServiceManager()
    : m_directory(directory())
{
    // The result of mkpath() is not needed: if the folder could not be made, access() fails next
    // and the manager reports itself as not open.
    QDir().mkpath(m_directory);
    m_open = ::access(QFile::encodeName(m_directory).constData(), W_OK | X_OK) == 0;
    m_error = m_open ? NoError : AccessDenied;
}

bool ServiceManager::isOpen() const
{
    return m_open;
}

int ServiceManager::lastError() const
{
    return m_error;
}

QString ServiceManager::directory()
{
    // BRISKO_SERVICE_DIR comes first, then the system folder for root, then the user's state
    // folder. Callers that arrive at different folders see separate sets of services and do not
    // share a lock.
    const QString set = qEnvironmentVariable("BRISKO_SERVICE_DIR");
    if (!set.isEmpty())
        return QDir::cleanPath(set);
    if (runsAsRoot())
        return QStringLiteral("/var/lib/brisko/services");
    QString state = qEnvironmentVariable("XDG_STATE_HOME");
    // A relative XDG_STATE_HOME is ignored, as its meaning would change with the current folder.
    if (state.isEmpty() || QDir::isRelativePath(state))
        state = QDir::homePath() + QStringLiteral("/.local/state");
    return QDir::cleanPath(state + QStringLiteral("/brisko/services"));
}

qint64 ServiceManager::stopTimeoutMs()
{
    return envMs("BRISKO_SERVICE_STOP_TIMEOUT_MS", 30000);
}

bool ServiceManager::runsAsRoot()
{
    if (::geteuid() != 0)
        return false;
    // Root of a user namespace (an unprivileged user's test run) owns no other account.
    const QList<QByteArray> map = FolderFile::read(QStringLiteral("/proc/self/uid_map")).simplified().split(' ');
    // The first user namespace maps all ids onto themselves, "0 0 4294967295". A namespace made by
    // user 1000 shows something like "0 1000 1" and fails the test.
    return map.size() == 3 && map.at(0) == "0" && map.at(1) == "0" && map.at(2) == "4294967295";
}

// Stores the outcome for lastError() and turns it into the return value, so "return fail(NoError)"
// reports success and clears an older error.
bool ServiceManager::fail(int error)
{
    m_error = error;
    return error == NoError;
}

// Finds the stored spelling of a name, so "postgresql" gives "PostgreSQL". An exact match wins
// over one that differs in case. An empty result leaves lastError() untouched; known() sets it.
QString ServiceManager::resolve(const QString &name)
{
    if (!m_open || !isValidName(name))
        return QString();
    if (isPresent(Files(m_directory, name).definition()))
        return name;
    // System: a link whose target is gone is a definition too, one that is refused.
    const QStringList defined = QDir(m_directory).entryList({QStringLiteral("*.service")}, QDir::Files | QDir::System);
    for (const QString &file : defined) {
        // Cuts off ".service", which is 8 characters.
        const QString candidate = file.chopped(8);
        if (candidate.compare(name, Qt::CaseInsensitive) == 0)
            return candidate;
    }
    return QString();
}

// The entry check for operations on an existing service: an empty result comes with the reason in
// lastError(). It takes no lock itself, so an operation that changes files calls it while holding
// one.
QString ServiceManager::known(const QString &name)
{
    if (!m_open) {
        fail(AccessDenied);
        return QString();
    }
    const QString found = resolve(name);
    if (found.isEmpty()) {
        fail(ServiceDoesNotExist);
        return QString();
    }
    if (hasLink(Files(m_directory, found))) {
        fail(StoppedOnSymlink);
        return QString();
    }
    fail(NoError);
    return found;
}

bool ServiceManager::exists(const QString &name)
{
    return !known(name).isEmpty();
}

bool ServiceManager::create(const Config &config)
{
    if (!m_open)
        return fail(AccessDenied);
    if (!isValidName(config.name))
        return fail(InvalidName);
    FolderLock lock(m_directory);
    if (!lock.isLocked())
        return fail(lock.error());
    // Looked up under the lock, so that two creators cannot both find the name free. An existing
    // spelling is used for the files, which makes "tomcat7" collide with "Tomcat7".
    const QString existing = resolve(config.name);
    const Files files(m_directory, existing.isEmpty() ? config.name : existing);
    if (hasLink(files))
        return fail(StoppedOnSymlink);
    if (!existing.isEmpty())
        return fail(isDeleteMarked(files) ? ServiceMarkedForDelete : ServiceExists);
    // Leftovers of an earlier service of this name would otherwise give the new one a process, a
    // pending state or an exit code.
    QFile::remove(files.pid());
    QFile::remove(files.pending());
    QFile::remove(files.exitCode());
    if (!writeConfig(files, config, true))
        return fail(AccessDenied);
    return fail(NoError);
}

bool ServiceManager::changeConfig(const Config &config)
{
    FolderLock lock(m_directory);
    if (!lock.isLocked())
        return fail(lock.error());
    const QString name = known(config.name);
    if (name.isEmpty())
        return false;
    const Files files(m_directory, name);
    if (isDeleteMarked(files))
        return fail(ServiceMarkedForDelete);
    return fail(writeConfig(files, config, false) ? NoError : AccessDenied);
}

bool ServiceManager::setDescription(const QString &name, const QString &description)
{
    FolderLock lock(m_directory);
    if (!lock.isLocked())
        return fail(lock.error());
    const QString found = known(name);
    if (found.isEmpty())
        return false;
    const bool written = editDefinition(Files(m_directory, found), [&](QSettings &s) {
        s.setValue(QStringLiteral("Description"), description);
    });
    return fail(written ? NoError : AccessDenied);
}

ServiceManager::Config ServiceManager::config(const QString &name)
{
    const QString found = known(name);
    if (found.isEmpty())
        return Config();
    fail(NoError);
    return readConfig(Files(m_directory, found));
}

bool ServiceManager::query(const QString &name, Status *status)
{
    // A query needs the lock because it does more than read: evaluate() may end a pending state,
    // kill a process or remove a service marked for deletion.
    FolderLock lock(m_directory);
    if (!lock.isLocked())
        return fail(lock.error());
    const QString found = known(name);
    if (found.isEmpty())
        return false;
    const Files files(m_directory, found);
    const Status st = evaluate(files);
    // Without a status to fill, the call still moves the state on.
    if (status)
        *status = st;
    return fail(NoError);
}

bool ServiceManager::start(const QString &name)
{
    // The stored spelling matters from here on, since the special cases for PostgreSQL and Tomcat
    // compare names exactly.
    const QString found = known(name);
    return !found.isEmpty() && startService(found, QStringList());
}

bool ServiceManager::startService(const QString &name, QStringList chain)
{
    const Files files(m_directory, name);
    Config cfg;
    {
        // Held for this block alone: waitUntilRunning() takes the lock again through query(), and
        // a dependency may need minutes to come up.
        FolderLock lock(m_directory);
        if (!lock.isLocked())
            return fail(lock.error());
        const int error = readStartable(files, &cfg);
        if (error != NoError)
            return fail(error);
    }

    // Dependencies first, without holding the lock while they come up. Names not defined
    // here are services of Windows itself ("RPCSS").
    chain.append(name);
    // The chain holds the services whose start is under way. If A needs B and B needs A, B is
    // started with the chain A, B and skips A, so the recursion ends.
    for (const QString &dependency : qAsConst(cfg.dependencies)) {
        const QString dep = resolve(dependency);
        if (dep.isEmpty() || chain.contains(dep))
            continue;
        if (!waitUntilRunning(dep, chain)) {
            appendLog(files, QStringLiteral("%1 not started: dependency %2 did not start").arg(name, dep));
            return fail(ServiceDependencyFail);
        }
    }

    FolderLock lock(m_directory);
    if (!lock.isLocked())
        return fail(lock.error());
    // Checked and read again, because while the lock was free another process may have started,
    // changed or removed the service.
    const int error = readStartable(files, &cfg);
    if (error != NoError)
        return fail(error);

    QStringList args = splitCommandLine(cfg.commandLine);
    const QString program = args.isEmpty() ? QString() : findProgram(args.first());
    if (program.isEmpty()) {
        appendLog(files, QStringLiteral("%1 not started: program not found: %2")
                             .arg(name, args.isEmpty() ? QString() : args.first()));
        qWarning("Service %s: program not found: %s", qPrintable(name), qPrintable(cfg.commandLine));
        // Leaves the error as the exit code too, so a later query also tells why the service is
        // stopped.
        stoppedWith(files, FileNotFound);
        return fail(FileNotFound);
    }
    args[0] = program;

    ServiceLauncher::Request request;
    request.arguments = args;
    request.logFile = files.log();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();

    {
        const QString account = serviceAccount(name, cfg);
        if (!account.isEmpty()) {
            const struct passwd *pw = ::getpwnam(account.toLocal8Bit().constData());
            if (!pw) {
                appendLog(files, QStringLiteral("%1 not started: no account %2").arg(name, account));
                stoppedWith(files, ServiceLogonFailed);
                return fail(ServiceLogonFailed);
            }
            request.switchUser = true;
            request.uid = pw->pw_uid;
            request.gid = pw->pw_gid;
            request.userName = account;
            // Replaces the values inherited from root, so that the program does not look for its
            // files in root's home.
            env.insert(QStringLiteral("HOME"), QFile::decodeName(pw->pw_dir));
            env.insert(QStringLiteral("USER"), account);
            env.insert(QStringLiteral("LOGNAME"), account);
            if (name == QLatin1String(PostgreSQLName)) {
                const QString data = dataFolder(args);
                if (!data.isEmpty())
                    giveToAccount(data, pw->pw_uid, pw->pw_gid);
            }
        }
    }
    if (isTomcat(name)) {
        // A ready file from the last run would make evaluate() report the new process as running
        // at once.
        QFile::remove(files.ready());
        env.insert(QStringLiteral("BRISKO_READY_FILE"), files.ready());
    }
    request.environment = env.toStringList();

    QFile::remove(files.exitCode());
    // The callback runs while the new process is still held back, so the pid file and marker exist
    // before the program can end. The folder lock keeps queries from seeing one without the other.
    const ServiceLauncher::Result result = ServiceLauncher::launch(request, [&](qint64 pid, quint64 startTime) {
        FolderFile::write(files.pid(), QByteArray::number(pid) + ' ' + QByteArray::number(startTime) + '\n');
        Pending p;
        p.state = StartPending;
        p.since = nowMs();
        writePending(files, p);
    });
    if (result.error != 0) {
        appendLog(files, QStringLiteral("%1 not started: %2: %3")
                             .arg(name, program, QString::fromLocal8Bit(std::strerror(result.error))));
        // Reduces the errno of the failed step to one of three service errors. stoppedWith() then
        // removes the pid file and the marker that the callback may already have written.
        const int code = result.error == ENOENT ? FileNotFound
                       : result.error == EACCES || result.error == EPERM ? AccessDenied
                                                                         : ProcessAborted;
        stoppedWith(files, code);
        return fail(code);
    }
    // At this point the program has been executed but need not be ready: the service stays
    // start-pending until a query finds it ready, ended or out of time.
    appendLog(files, QStringLiteral("%1 started, pid %2").arg(name).arg(result.pid));
    return fail(NoError);
}

bool ServiceManager::waitUntilRunning(const QString &name, const QStringList &chain)
{
    Status st;
    if (!query(name, &st))
        return false;
    // ServiceAlreadyRunning is no failure here: someone else may have started the dependency
    // between the query and this call, and the loop below then waits for that start.
    if (st.currentState == Stopped && !startService(name, chain) && m_error != ServiceAlreadyRunning)
        return false;
    // Bounded by the time-outs, which end every pending state.
    const qint64 deadline = nowMs() + startTimeoutMs() + ServiceManager::stopTimeoutMs() + 5000;
    // With the defaults this allows 120000 + 30000 + 5000 = 155000 ms. Each query also moves the
    // state on, so the loop drives the start it is waiting for.
    while (nowMs() < deadline) {
        if (!query(name, &st))
            return false;
        if (st.currentState == Running)
            return true;
        // A dependency that has ended or is being stopped will not come up from this start, so the
        // wait ends early.
        if (st.currentState == Stopped || st.currentState == StopPending)
            return false;
        QThread::msleep(20);
    }
    return false;
}

// Asks for the stop and returns without waiting for it. Later queries notice the end of the
// process, or kill it after the stop time-out.
bool ServiceManager::stop(const QString &name)
{
    FolderLock lock(m_directory);
    if (!lock.isLocked())
        return fail(lock.error());
    const QString found = known(name);
    if (found.isEmpty())
        return false;
    const Files files(m_directory, found);
    const Status st = evaluate(files);
    if (st.currentState == Stopped)
        return fail(ServiceNotActive);
    if (st.currentState == StopPending)
        return fail(ServiceCannotAcceptControl);
    // A service that is still starting can be stopped as well; the new marker then replaces its
    // start marker. The default fields mean exit code 0, a rising check point and no kill so far.
    signalService(st.pid, stopSignal(found));
    Pending p;
    p.state = StopPending;
    p.since = nowMs();
    writePending(files, p);
    appendLog(files, QStringLiteral("%1 stop requested").arg(found));
    return fail(NoError);
}

bool ServiceManager::remove(const QString &name)
{
    FolderLock lock(m_directory);
    if (!lock.isLocked())
        return fail(lock.error());
    const QString found = known(name);
    if (found.isEmpty())
        return false;
    const Files files(m_directory, found);
    if (isDeleteMarked(files))
        return fail(ServiceMarkedForDelete);
    // The mark comes first. If the service still runs, it remains defined until stoppedWith() sees
    // the mark, and until then starting it or changing its configuration is refused.
    if (!editDefinition(files, [](QSettings &s) { s.setValue(QStringLiteral("DeleteFlag"), true); }))
        return fail(AccessDenied);
    // Stopped now: gone at once; else when it has stopped.
    if (evaluate(files).currentState == Stopped)
        removeDefinition(files);
    return fail(NoError);
}

// Splits by Windows quoting rules, program first, since the stored command lines follow them.
// Blank input gives an empty list, which callers must check before taking the first item.
QStringList ServiceManager::splitCommandLine(const QString &commandLine)
{
    QStringList args;
    const QString &s = commandLine;
    const int n = s.size();
    int i = 0;
    auto isBlank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    while (i < n && isBlank(s.at(i)))
        ++i;
    if (i >= n)
        return args;

    // The program: no escapes, a quote only groups.
    QString program;
    if (s.at(i) == QLatin1Char('"')) {
        // With no closing quote the rest of the line is the program. Backslashes are kept as they
        // are, so "C:\a b\x.exe" in quotes gives that path unchanged.
        const int close = s.indexOf(QLatin1Char('"'), i + 1);
        program = s.mid(i + 1, close < 0 ? -1 : close - i - 1);
        i = close < 0 ? n : close + 1;
    } else {
        while (i < n && !isBlank(s.at(i)))
            program += s.at(i++);
    }
    args.append(program);

    for (;;) {
        while (i < n && isBlank(s.at(i)))
            ++i;
        if (i >= n)
            break;
        QString arg;
        bool quoted = false;
        // Quotes may open and close within an argument: -D"/my data" becomes the single argument
        // -D/my data.
        while (i < n && (quoted || !isBlank(s.at(i)))) {
            if (s.at(i) == QLatin1Char('\\')) {
                int slashes = 0;
                while (i < n && s.at(i) == QLatin1Char('\\')) {
                    ++slashes;
                    ++i;
                }
                // Backslashes are special just before a quote. Two and a quote give one backslash,
                // and the quote then opens or closes; three and a quote give one backslash and a
                // literal quote. Elsewhere they are copied, so C:\x stays C:\x.
                if (i < n && s.at(i) == QLatin1Char('"')) {
                    arg += QString(slashes / 2, QLatin1Char('\\'));
                    if (slashes % 2) {
                        arg += QLatin1Char('"');
                        ++i;
                    }
                } else {
                    arg += QString(slashes, QLatin1Char('\\'));
                }
            } else if (s.at(i) == QLatin1Char('"')) {
                // Inside quotes a doubled quote stands for one literal quote and the quoting goes
                // on: "a""b" gives a"b.
                if (quoted && i + 1 < n && s.at(i + 1) == QLatin1Char('"')) {
                    arg += QLatin1Char('"');
                    i += 2;
                } else {
                    quoted = !quoted;
                    ++i;
                }
            } else {
                arg += s.at(i++);
            }
        }
        // Appended even when empty, so "" on the command line is passed on as an empty argument.
        args.append(arg);
    }
    return args;
}
