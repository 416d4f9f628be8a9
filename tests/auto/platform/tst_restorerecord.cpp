/*
 * Tests the small record file in which a restore notes its staging folder, the device and inode of
 * the new files, the database it loads into and the one it kept. write() stores the record, read()
 * answers None, Read or Damaged, and remove() deletes it. The tests also cover content that must
 * be refused, a write that was cut off, and the form of staging folder names. Each creates its own
 * TempInstall, and the record lies in that install's data folder.
 */
#include "restorerecord.h"
#include "tempinstall.h"
#include "treewalker.h"

#include <QtTest>

#include <sys/stat.h>

// The record a restore keeps on the disk while it changes the server's data.
class tst_RestoreRecord : public QObject
{
    Q_OBJECT
private slots:
    void roundTrip();
    void notARestoresRecord_data();
    void notARestoresRecord();
    void writeCutOffKeepsTheLastRecord();
    void uniqueChildNames_data();
    void uniqueChildNames();
};

void tst_RestoreRecord::roundTrip()
{
    TempInstall install;
    // With no file on the disk the answer is None, which is kept apart from Damaged.
    RestoreRecord none;
    QString error;
    QCOMPARE(RestoreRecord::read(&none, &error), RestoreRecord::Found::None);

    RestoreRecord record;
    record.staging = ".restore-AbCd1234";
    record.filesDevice = 2049;
    // Larger than 32 bits can hold (4294967295), so a narrower type anywhere on the way to the
    // file and back would show.
    record.filesInode = 1234567890123ULL;
    // The time goes into the name as year to second without separators: 2026-12-18 09:30:05
    // becomes 20261218093005, with the hour padded to two digits.
    record.loading = RestoreRecord::loadingName(QDateTime(QDate(2026, 12, 18), QTime(9, 30, 5)));
    QCOMPARE(record.loading, QStringLiteral("tabo4_restoring_20261218093005"));
    QVERIFY2(record.write(&error), qPrintable(error));
    QCOMPARE(RestoreRecord::path(), install.path(QStringLiteral("data/restore.record")));
    // Only its owner may read it, and nothing is left of the write.
    struct stat info;
    QCOMPARE(::stat(QFile::encodeName(RestoreRecord::path()).constData(), &info), 0);
    QCOMPARE(info.st_mode & 0777, mode_t(0600));
    QVERIFY(!QFileInfo::exists(install.path(QStringLiteral("data/restore.record.new"))));

    // The second write replaces an existing record, now with the fields that were still unset in
    // the first. The name of the kept database lacks the restoring part that the loading name has.
    record.kept = RestoreRecord::keptName(QDateTime(QDate(2026, 12, 18), QTime(9, 31, 0)));
    record.upgradeFailed = true;
    QVERIFY2(record.write(&error), qPrintable(error));
    RestoreRecord read;
    QCOMPARE(RestoreRecord::read(&read, &error), RestoreRecord::Found::Read);
    QCOMPARE(read.staging, record.staging);
    QCOMPARE(read.filesDevice, record.filesDevice);
    QCOMPARE(read.filesInode, record.filesInode);
    QCOMPARE(read.loading, record.loading);
    QCOMPARE(read.kept, QStringLiteral("tabo4_20261218093100"));
    QVERIFY(read.upgradeFailed);

    QVERIFY2(RestoreRecord::remove(&error), qPrintable(error));
    QCOMPARE(RestoreRecord::read(&read, &error), RestoreRecord::Found::None);
    // Removing a record that is already gone counts as success, so a caller may repeat the step.
    QVERIFY2(RestoreRecord::remove(&error), qPrintable(error));
}

void tst_RestoreRecord::notARestoresRecord_data()
{
    QTest::addColumn<QByteArray>("content");
    // Each row built from this text changes one thing, so a refusal can be traced to that change.
    // The rows work on copies because QByteArray::replace alters the array it is called on.
    const QByteArray good = "staging=.restore-AbCd1234\nfiles=1:2\nloading=tabo4_restoring_20261218093005\n";
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("garbage") << QByteArray("\x7f\x45\x4c\x46 not a record");
    // This path would climb out of the folder that holds the staging folders.
    QTest::newRow("staging folder outside") << QByteArray(good).replace(".restore-AbCd1234", "../files");
    QTest::newRow("staging folder of another name") << QByteArray(good).replace(".restore-AbCd1234", "files");
    QTest::newRow("no new set's identity") << QByteArray(good).replace("files=1:2\n", "");
    // The whole name is swapped for one without the restoring part and the time.
    QTest::newRow("the live database to load into") << QByteArray(good).replace("tabo4_restoring_20261218093005", "tabo4");
    QTest::newRow("SQL in a name") << QByteArray(good).replace("20261218093005", "1\"; DROP DATABASE tabo4; --");
    // The three good lines stay whole here; the added fourth one alone must make the record
    // damaged.
    QTest::newRow("kept as the live name") << QByteArray(good + "kept=tabo4\n");
    QTest::newRow("far too long") << QByteArray(good + QByteArray(5000, '#'));
}

// What no restore writes is never acted on: such a record is damaged, and stays.
void tst_RestoreRecord::notARestoresRecord()
{
    QFETCH(QByteArray, content);
    TempInstall install;
    QVERIFY(install.writeFile(QStringLiteral("data/restore.record"), content));
    RestoreRecord record;
    QString error;
    QCOMPARE(RestoreRecord::read(&record, &error), RestoreRecord::Found::Damaged);
    // The message has to name the file, so that whoever reads it knows which one is meant.
    QVERIFY(error.contains(QLatin1String("restore.record")));
}

// A write cut off before its last step leaves the record it was to replace as it was, and the
// next write goes through whatever it left.
void tst_RestoreRecord::writeCutOffKeepsTheLastRecord()
{
    TempInstall install;
    RestoreRecord record;
    record.staging = ".restore-AbCd1234";
    record.filesInode = 7;
    record.loading = QStringLiteral("tabo4_restoring_20261218093005");
    QString error;
    QVERIFY(record.write(&error));
    // Imitates a write that stopped in the middle of its first line. read() must go by
    // restore.record alone and take no notice of this file.
    QVERIFY(install.writeFile(QStringLiteral("data/restore.record.new"), "staging=.resto"));
    RestoreRecord read;
    QCOMPARE(RestoreRecord::read(&read, &error), RestoreRecord::Found::Read);
    QCOMPARE(read.kept, QString());
    // A link planted at the partial name is replaced, never written through.
    QVERIFY(QFile::remove(install.path(QStringLiteral("data/restore.record.new"))));
    // QFile::link fails when the name is already taken, hence the removal just before. The target
    // does not exist, so a write through the link would create it, which the check after write()
    // would notice.
    QVERIFY(QFile::link(install.path(QStringLiteral("elsewhere")), install.path(QStringLiteral("data/restore.record.new"))));
    record.kept = QStringLiteral("tabo4_20261218093100");
    QVERIFY2(record.write(&error), qPrintable(error));
    QVERIFY(!QFileInfo::exists(install.path(QStringLiteral("elsewhere"))));
    QCOMPARE(RestoreRecord::read(&read, &error), RestoreRecord::Found::Read);
    QCOMPARE(read.kept, record.kept);
}

void tst_RestoreRecord::uniqueChildNames_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<bool>("made");
    // Exactly eight characters must follow the prefix. AbCd1234 fits, while the next two rows miss
    // by one on either side.
    QTest::newRow("made") << QByteArray(".restore-AbCd1234") << true;
    QTest::newRow("seven letters") << QByteArray(".restore-AbCd123") << false;
    QTest::newRow("nine letters") << QByteArray(".restore-AbCd12345") << false;
    QTest::newRow("other prefix") << QByteArray(".backup-AbCd1234") << false;
    QTest::newRow("a dot among the letters") << QByteArray(".restore-AbCd.234") << false;
    // With a slash the name would be a path of two parts instead of one child of the folder.
    QTest::newRow("a slash among the letters") << QByteArray(".restore-AbCd/234") << false;
}

void tst_RestoreRecord::uniqueChildNames()
{
    QFETCH(QByteArray, name);
    QFETCH(bool, made);
    // This check looks at the name alone and needs no folder on the disk.
    QCOMPARE(TreeWalker::isUniqueChildName(name, RestoreRecord::StagingPrefix), made);
    TempInstall install;
    QByteArray madeName;
    const TreeWalker::Folder data = TreeWalker::open(install.path(QStringLiteral("data")));
    QVERIFY(TreeWalker::makeUniqueChild(data, RestoreRecord::StagingPrefix, &madeName).isOpen());
    // The maker and the check must agree on the form of a name, so a freshly made one is put
    // through the same check. This half does not depend on the row.
    QVERIFY(TreeWalker::isUniqueChildName(madeName, RestoreRecord::StagingPrefix));
}

QTEST_MAIN(tst_RestoreRecord)
#include "tst_restorerecord.moc"
