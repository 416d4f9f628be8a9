#include "filelock.h"
#include "firewallrules.h"
#include "lockfiles.h"
#include "printspool.h"
#include "registryvalues.h"
#include "servicemanager.h"
#include "tempinstall.h"

#include <QtTest>

#include <sys/stat.h>

using LockFiles::Kind;

// The lock file of every lock of the platform is a regular file or nothing: whatever else
// stands at its path (a FIFO a program made, a link, a folder, a socket, a device, a file the
// account cannot read) is refused at once, saying why, and never waited on.
class tst_FileLock : public QObject
{
    Q_OBJECT
private slots:
    void regularFile();
    void folder();
    void notALockFile_data();
    void notALockFile();
    void everyTakerRefuses_data();
    void everyTakerRefuses();
};

// The usual case: made when missing, taken, held against another open, free again after.
void tst_FileLock::regularFile()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("x.lock"));
    {
        const FileLock held(path, FileLock::Try);
        QVERIFY(held.isLocked());
        QCOMPARE(held.errorString(), QString());
        const FileLock other(path, FileLock::Try);
        QVERIFY(!other.isLocked());
        QVERIFY(other.isBusy());
        QCOMPARE(other.errorString(), QStringLiteral("held by another"));
    }
    struct stat info;
    QCOMPARE(::lstat(QFile::encodeName(path).constData(), &info), 0);
    QVERIFY(S_ISREG(info.st_mode));
    QVERIFY(FileLock(path, FileLock::Wait).isLocked());
}

// A folder is locked as itself, nothing made in it; a file or a link where a folder is
// expected is refused.
void tst_FileLock::folder()
{
    QTemporaryDir dir;
    {
        const FileLock held(dir.path(), FileLock::Try, FileLock::Folder);
        QVERIFY(held.isLocked());
        const FileLock other(dir.path(), FileLock::Try, FileLock::Folder);
        QVERIFY(other.isBusy());
        QVERIFY(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
    }
    QVERIFY(FileLock(dir.path(), FileLock::Try, FileLock::Folder).isLocked());

    const QString file = dir.filePath(QStringLiteral("plain"));
    const QString link = dir.filePath(QStringLiteral("link"));
    QVERIFY(QFile(file).open(QIODevice::WriteOnly));
    QVERIFY(QFile::link(dir.path(), link));
    QTest::ignoreMessage(QtWarningMsg, qPrintable(QStringLiteral("lock file %1 not used: not a folder").arg(file)));
    QCOMPARE(FileLock(file, FileLock::Try, FileLock::Folder).errorString(), QStringLiteral("not a folder"));
    QTest::ignoreMessage(QtWarningMsg,
                         qPrintable(QStringLiteral("lock file %1 not used: not a folder (a symbolic link)").arg(link)));
    QVERIFY(!FileLock(link, FileLock::Try, FileLock::Folder).isLocked());
}

void tst_FileLock::notALockFile_data()
{
    LockFiles::addRows();
}

// Waiting and trying alike: refused, not busy, the reason given and logged, and what stands
// there (and behind a link) stays as it was.
void tst_FileLock::notALockFile()
{
    QFETCH(int, kind);
    const Kind planted = Kind(kind);
    QTemporaryDir dir;
    QCOMPARE(::chmod(QFile::encodeName(dir.path()).constData(), 0755), 0);
    const QString path = dir.filePath(QStringLiteral("x.lock"));
    const QString aside = dir.filePath(QStringLiteral("aside"));
    QVERIFY(LockFiles::plant(planted, path, aside));
    const QString before = LockFiles::state(path, aside);

    const QString reason = LockFiles::reason(planted);
    const QString logged = QStringLiteral("lock file %1 not used: %2").arg(path, reason);
    {
        const LockFiles::FifoRescue rescue(path, 10000);
        const LockFiles::FileAccount account(LockFiles::asAnotherAccount(planted));
        QVERIFY(account.isValid());
        for (const FileLock::Mode mode : {FileLock::Wait, FileLock::Try}) {
            QTest::ignoreMessage(QtWarningMsg, qPrintable(logged));
            const FileLock lock(path, mode);
            QVERIFY(!lock.isLocked());
            QVERIFY(!lock.isBusy());
            QCOMPARE(lock.errorString(), reason);
        }
        QVERIFY2(!rescue.rescued(), "the lock waited on the FIFO");
    }
    QCOMPARE(LockFiles::state(path, aside), before);
}

void tst_FileLock::everyTakerRefuses_data()
{
    QTest::addColumn<QString>("taker");
    QTest::addColumn<int>("kind");
    for (const char *taker : {"service manager", "firewall rules", "registry values", "print spool"}) {
        for (Kind kind : LockFiles::kinds())
            QTest::addRow("%s, %s", taker, qPrintable(LockFiles::name(kind))) << QString::fromLatin1(taker) << int(kind);
    }
}

// The platform's other takers of a lock: each gives up at once with its failure, changes
// nothing, and the lock file stays what it was.
void tst_FileLock::everyTakerRefuses()
{
    QFETCH(QString, taker);
    QFETCH(int, kind);
    const Kind planted = Kind(kind);
    TempInstall install;
    const QString services = install.path(QStringLiteral("services"));
    qputenv("BRISKO_SERVICE_DIR", QFile::encodeName(services));
    const auto unset = qScopeGuard([] { qunsetenv("BRISKO_SERVICE_DIR"); });
    QVERIFY(QDir().mkpath(services));
    QVERIFY(PrintSpool::makeFolder());
    const QString path = taker == QLatin1String("print spool")   ? PrintSpool::folder() + QStringLiteral("/.spooler.write")
                         : taker == QLatin1String("firewall rules") ? services + QStringLiteral("/firewall.lock")
                         : taker == QLatin1String("registry values") ? services + QStringLiteral("/registry.lock")
                                                                      : services + QStringLiteral("/services.lock");
    const bool another = LockFiles::asAnotherAccount(planted);
    // The other account works in the install as its own.
    QVERIFY(!another || LockFiles::handOver(install.root()));
    const QString aside = install.path(QStringLiteral("aside"));
    QVERIFY(LockFiles::plant(planted, path, aside));
    const QString before = LockFiles::state(path, aside);
    QTest::ignoreMessage(QtWarningMsg, qPrintable(QStringLiteral("lock file %1 not used: %2").arg(path, LockFiles::reason(planted))));

    const LockFiles::FifoRescue rescue(path, 10000);
    {
        const LockFiles::FileAccount account(another);
        QVERIFY(account.isValid());
        if (taker == QLatin1String("service manager")) {
            ServiceManager manager;
            QVERIFY(manager.isOpen());
            ServiceManager::Config config;
            config.name = QStringLiteral("Probe");
            config.commandLine = QStringLiteral("/bin/true");
            QVERIFY(!manager.create(config));
            const bool link = planted == Kind::LinkToFile || planted == Kind::DanglingLink;
            QCOMPARE(manager.lastError(),
                     int(link ? ServiceManager::StoppedOnSymlink : ServiceManager::AccessDenied));
            QVERIFY(!QFile::exists(services + QStringLiteral("/Probe.service")));
        } else if (taker == QLatin1String("firewall rules")) {
            QVERIFY(!FirewallRules::add({QStringLiteral("TCP"), 7070, QStringLiteral("Brisko_TCP_7070")}));
            QVERIFY(FirewallRules::rules().isEmpty());
        } else if (taker == QLatin1String("registry values")) {
            RegistryValues values;
            values.setDword(QStringLiteral("Tomcat7/Parameters/Java/JvmMs"), 512);
            QVERIFY(!values.sync());
            QVERIFY(!QFile::exists(RegistryValues::filePath()));
            // Its destructor tries once more.
            QTest::ignoreMessage(QtWarningMsg, qPrintable(QStringLiteral("lock file %1 not used: %2").arg(path, LockFiles::reason(planted))));
        } else {
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^\\[SPOOL\\] job of 3 bytes refused: the "
                                                                                 "writers' lock cannot be taken")));
            QCOMPARE(PrintSpool::write("job"), QString());
            QCOMPARE(PrintSpool::jobs().size(), 0);
        }
    }
    QVERIFY2(!rescue.rescued(), "the taker waited on the FIFO");
    QCOMPARE(LockFiles::state(path, aside), before);
}

QTEST_GUILESS_MAIN(tst_FileLock)
#include "tst_filelock.moc"
