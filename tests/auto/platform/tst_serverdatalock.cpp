#include "filelock.h"
#include "lockfiles.h"
#include "serverdatalock.h"
#include "tempinstall.h"

#include <QtTest>

#include <atomic>

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// The one lock of the server's data, as the console's backup and restore and the watchdog's
// daily backup take it.
class tst_ServerDataLock : public QObject
{
    Q_OBJECT
private slots:
    void heldElsewhere_data();
    void heldElsewhere();
    void lockFileOfAnotherAccount();
    void lockFileThatIsNoLockFile_data();
    void lockFileThatIsNoLockFile();
    void heldOnThisThread();
};

void tst_ServerDataLock::heldElsewhere_data()
{
    QTest::addColumn<int>("releaseAfterPauses"); // -1: never
    QTest::addColumn<bool>("goOn");              // what each pause answers
    QTest::addColumn<bool>("taken");
    QTest::newRow("free") << 0 << true << true;
    QTest::newRow("released while waited for") << 5 << true << true;
    QTest::newRow("held beyond the wait") << -1 << true << false;
    QTest::newRow("the waiter stops waiting") << -1 << false << false;
}

// Another holder (another open of the file: another process or thread) makes the taker wait,
// pausing between tries, until it is released, the wait's limit passes or the taker gives up.
void tst_ServerDataLock::heldElsewhere()
{
    QFETCH(int, releaseAfterPauses);
    QFETCH(bool, goOn);
    QFETCH(bool, taken);
    TempInstall install;
    QCOMPARE(ServerDataLock::path(), install.root() + QStringLiteral("/serverdata.lock"));
    qputenv("BRISKO_DATA_LOCK_WAIT_MS", "1000");
    auto holder = releaseAfterPauses == 0 ? nullptr : std::make_unique<FileLock>(ServerDataLock::path(), FileLock::Try);
    QVERIFY(!holder || holder->isLocked());
    int pauses = 0;
    ServerDataLock lock;
    const bool got = lock.acquire([&](int ms) {
        ++pauses;
        if (pauses == releaseAfterPauses)
            holder.reset();
        QThread::msleep(ulong(ms));
        return goOn;
    });
    qunsetenv("BRISKO_DATA_LOCK_WAIT_MS");
    QCOMPARE(got, taken);
    QCOMPARE(lock.isLocked(), taken);
    QCOMPARE(lock.wasBusy(), !taken);
    if (releaseAfterPauses > 0)
        QCOMPARE(pauses, releaseAfterPauses);
    if (!goOn)
        QCOMPARE(pauses, 1);
    // Held, it keeps every other taker out until it goes.
    if (taken)
        QVERIFY(!FileLock(ServerDataLock::path(), FileLock::Try).isLocked());
}

// The lock file was made by another account (the watchdog run as root, then a console of a
// user): an account that may only read it still takes the lock, and both exclude each other.
void tst_ServerDataLock::lockFileOfAnotherAccount()
{
    if (::geteuid() != 0)
        QSKIP("another account needs root");
    TempInstall install;
    QCOMPARE(::chmod(QFile::encodeName(install.root()).constData(), 0755), 0);
    {
        ServerDataLock made;
        QVERIFY(made.tryNow());
    }
    struct stat info;
    QCOMPARE(::stat(QFile::encodeName(ServerDataLock::path()).constData(), &info), 0);
    QCOMPARE(info.st_uid, uid_t(0));
    int report[2];
    int release[2];
    QCOMPARE(::pipe(report), 0);
    QCOMPARE(::pipe(release), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        char answer = 'n';
        if (::setgroups(0, nullptr) == 0 && ::setgid(65534) == 0 && ::setuid(65534) == 0) {
            ServerDataLock lock;
            answer = lock.tryNow() ? 'y' : 'n';
            (void)::write(report[1], &answer, 1);
            (void)::read(release[0], &answer, 1);
            ::_exit(0);
        }
        (void)::write(report[1], &answer, 1);
        ::_exit(1);
    }
    QVERIFY(child > 0);
    char answer = 0;
    QCOMPARE(::read(report[0], &answer, 1), ssize_t(1));
    ServerDataLock mine;
    const bool tookWhileHeld = mine.tryNow();
    const bool busy = mine.wasBusy();
    QCOMPARE(::write(release[1], "x", 1), ssize_t(1));
    int status = 0;
    ::waitpid(child, &status, 0);
    QCOMPARE(answer, 'y');
    QVERIFY(!tookWhileHeld);
    QVERIFY(busy);
    QVERIFY(mine.tryNow());
}

void tst_ServerDataLock::lockFileThatIsNoLockFile_data()
{
    LockFiles::addRows();
}

// What stands at the lock file's path is no lock file: it is not waited for (no pause), the
// taker is told it is not busy and why.
void tst_ServerDataLock::lockFileThatIsNoLockFile()
{
    QFETCH(int, kind);
    const LockFiles::Kind planted = LockFiles::Kind(kind);
    TempInstall install;
    QCOMPARE(::chmod(QFile::encodeName(install.root()).constData(), 0755), 0);
    QVERIFY(LockFiles::plant(planted, ServerDataLock::path(), install.path(QStringLiteral("aside"))));
    qputenv("BRISKO_DATA_LOCK_WAIT_MS", "600000");
    const auto unset = qScopeGuard([] { qunsetenv("BRISKO_DATA_LOCK_WAIT_MS"); });
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^lock file .* not used: ")));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^lock file .* not used: ")));

    const LockFiles::FifoRescue rescue(ServerDataLock::path(), 10000);
    const LockFiles::FileAccount account(LockFiles::asAnotherAccount(planted));
    QVERIFY(account.isValid());
    ServerDataLock lock;
    QVERIFY(!lock.tryNow());
    int pauses = 0;
    QVERIFY(!lock.acquire([&](int) { return ++pauses < 100; }));
    QCOMPARE(pauses, 0);
    QVERIFY(!lock.isLocked());
    QVERIFY(!lock.wasBusy());
    QCOMPARE(lock.errorString(), LockFiles::reason(planted));
    QVERIFY2(!rescue.rescued(), "the lock waited on the FIFO");
}

// A restore started inside a backup's nested event loop on the same thread: the backup can
// only go on once the restore's wait is over, so the restore does not wait; another thread
// still waits, and takes the lock once the thread lets it go.
void tst_ServerDataLock::heldOnThisThread()
{
    TempInstall install;
    qputenv("BRISKO_DATA_LOCK_WAIT_MS", "600000");
    auto outer = std::make_unique<ServerDataLock>();
    QVERIFY(outer->tryNow());
    int pauses = 0;
    ServerDataLock inner;
    QVERIFY(!inner.acquire([&](int) { return ++pauses < 100; }));
    QVERIFY(inner.wasBusy());
    QCOMPARE(pauses, 0);

    std::atomic<bool> other{false};
    QThread *thread = QThread::create([&] {
        ServerDataLock lock;
        other = lock.acquire([](int ms) {
            QThread::msleep(ulong(ms));
            return true;
        });
    });
    thread->start();
    QTest::qWait(500);
    QVERIFY(thread->isRunning());
    outer.reset();
    QVERIFY(thread->wait(30000));
    delete thread;
    qunsetenv("BRISKO_DATA_LOCK_WAIT_MS");
    QVERIFY(other);
    // Let go, the thread waits like anyone else.
    QVERIFY(inner.acquire([](int) { return false; }));
}

QTEST_GUILESS_MAIN(tst_ServerDataLock)
#include "tst_serverdatalock.moc"
