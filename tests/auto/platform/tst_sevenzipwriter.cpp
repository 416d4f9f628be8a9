/*
 * Packs files with SevenZipWriter and has the external 7z program unpack the result, so an archive
 * counts as right only when 7z reads it back. One test adds a single file by descriptor and may
 * disturb its name or descriptor between addFile() and write(). The other adds a folder holding
 * one file with an awkward name and a set mode. Archives and unpacked files live in temporary
 * folders, and the tests need 7z to be runnable.
 */
#include "childprocess.h"
#include "sevenzipwriter.h"

#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

class tst_SevenZipWriter : public QObject
{
    Q_OBJECT

private slots:
    void fileByDescriptor_data();
    void fileByDescriptor();
    void namesAndModes_data();
    void namesAndModes();
};

void tst_SevenZipWriter::fileByDescriptor_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("written");
    QTest::newRow("already read to its end") << "read" << true;
    QTest::newRow("closed by the caller after adding") << "closed" << true;
    QTest::newRow("renamed and replaced by a link after adding") << "swapped" << true;
    QTest::newRow("a FIFO fails the write") << "fifo" << false;
    QTest::newRow("no descriptor fails the write") << "none" << false;
}

// A file added by its descriptor is archived whole from that descriptor, whatever happens to
// its name or to the caller's descriptor; anything but a regular file fails the write and
// leaves no archive.
void tst_SevenZipWriter::fileByDescriptor()
{
    QFETCH(QString, how);
    QFETCH(bool, written);
    QTemporaryDir dir;
    const QByteArray path = QFile::encodeName(dir.filePath(QStringLiteral("dump")));
    const QByteArray content("INSERT INTO shop VALUES (1);\n");
    int fd = -1;
    if (how == QLatin1String("fifo")) {
        QCOMPARE(::mkfifo(path.constData(), 0600), 0);
        // On Linux a FIFO opened for both reading and writing needs no other process at its far
        // end, so this row reaches the writer with a valid descriptor and the refusal has to come
        // from write().
        fd = ::open(path.constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    } else if (how != QLatin1String("none")) {
        fd = ::open(path.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        // Writing leaves the descriptor's offset at 29, the end of the content. The "read" row
        // changes nothing more, so it passes only if the writer does not start reading at the
        // current offset.
        QCOMPARE(::write(fd, content.constData(), size_t(content.size())), ssize_t(content.size()));
    }
    QVERIFY(how == QLatin1String("none") || fd >= 0);

    const QString archive = dir.filePath(QStringLiteral("out.bko"));
    SevenZipWriter writer(archive);
    writer.addFile(fd, QFile::decodeName(path), QStringLiteral("brisko.backup"));
    // The disturbance has to come after addFile() and before write(): it shows that write() needs
    // neither the caller's descriptor nor the path. Setting fd to -1 keeps the cleanup below from
    // closing the same number twice.
    if (how == QLatin1String("closed")) {
        QCOMPARE(::close(fd), 0);
        fd = -1;
    } else if (how == QLatin1String("swapped")) {
        QCOMPARE(::rename(path.constData(), QByteArray(path + ".moved").constData()), 0);
        // The link's target "elsewhere" is never created, so reading the file by its name at this
        // point would fail.
        QVERIFY(QFile::link(dir.filePath(QStringLiteral("elsewhere")), QFile::decodeName(path)));
    }
    QCOMPARE(writer.write(), written);
    if (fd >= 0)
        ::close(fd);
    // Holds for both outcomes: a finished write leaves no temporary file beside the archive, and
    // neither does a failed one.
    QVERIFY(!QFileInfo::exists(archive + QStringLiteral(".tmp")));
    if (!written) {
        QVERIFY(!QFileInfo::exists(archive));
        QVERIFY(writer.errorString().startsWith(QStringLiteral("cannot read ")));
        return;
    }
    QTemporaryDir out;
    QVERIFY(ChildProcess::run(QStringLiteral("7z"), {QStringLiteral("x"), QStringLiteral("-y"),
                                                     QStringLiteral("-o") + out.path(), archive}).ok());
    QFile file(out.filePath(QStringLiteral("brisko.backup")));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), content);
    // The archive holds one entry, under the name given to addFile() and not the file's own name
    // "dump".
    QCOMPARE(QDir(out.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList({"brisko.backup"}));
}

void tst_SevenZipWriter::namesAndModes_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<int>("mode");
    QTest::newRow("plain") << QByteArray("menu.txt") << 0644;
    // The byte e9 opens a three-byte UTF-8 sequence that never continues, so this name has no
    // valid decoding.
    QTest::newRow("not UTF-8") << QByteArray("caf\xe9") << 0640;
    QTest::newRow("cut UTF-8") << QByteArray("\xe2\x82") << 0600;
    // This row and the four after it probe the edges of a range of characters: U+EF7F lies just
    // below U+EF80, U+EFFF is followed by U+F000. All five are valid UTF-8 and must come back as
    // the same three bytes, not as one.
    QTest::newRow("U+EF7F") << QByteArray("a\xee\xbd\xbf") << 0644;
    QTest::newRow("U+EF80, a character 7-Zip also writes for a byte") << QByteArray("b\xee\xbe\x80") << 0644;
    QTest::newRow("U+EF84 then more") << QByteArray("\xee\xbe\x84pu") << 0755;
    QTest::newRow("U+EFFF") << QByteArray("\xee\xbf\xbf") << 0700;
    QTest::newRow("U+F000") << QByteArray("d\xef\x80\x80") << 0750;
    QTest::newRow("line end and controls") << QByteArray("a\nb\x01\x7f") << 0644;
    QTest::newRow("backslash") << QByteArray("C:\\dir") << 0644;
}

// Every name of a file below an added folder is unpacked by 7-Zip to the very bytes it had,
// and the file keeps its mode.
void tst_SevenZipWriter::namesAndModes()
{
    QFETCH(QByteArray, name);
    QFETCH(int, mode);
    QTemporaryDir dir;
    const QByteArray files = QFile::encodeName(dir.filePath(QStringLiteral("files")));
    QCOMPARE(::mkdir(files.constData(), 0755), 0);
    const QByteArray path = files + '/' + name;
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    QVERIFY(fd >= 0);
    QCOMPARE(::write(fd, "content", 7), ssize_t(7));
    QCOMPARE(::close(fd), 0);
    // The mode given to open() is cut by the umask, while chmod() sets it exactly, so the file has
    // the row's mode whatever umask the test runs under.
    QCOMPARE(::chmod(path.constData(), mode_t(mode)), 0);

    const QString archive = dir.filePath(QStringLiteral("out.bko"));
    SevenZipWriter writer(archive);
    writer.addFolder(TreeWalker::open(files), "files");
    QVERIFY(writer.write());
    QTemporaryDir out;
    // The child inherits this umask. 022 takes away only write permission for group and others,
    // which no row's mode has, so a differing mode after unpacking is not the umask's doing. The
    // old value is put back before the check below can leave the function.
    const mode_t umask = ::umask(022);
    const bool unpacked = ChildProcess::run(QStringLiteral("7z"), {QStringLiteral("x"), QStringLiteral("-y"),
                                                                   QStringLiteral("-o") + out.path(), archive}).ok();
    ::umask(umask);
    QVERIFY(unpacked);
    struct stat info;
    const QByteArray unpackedPath = QFile::encodeName(out.path()) + "/files/" + name;
    // lstat() does not follow links, so a link unpacked in the file's place would fail the S_ISREG
    // check. The name is percent-encoded because it may hold control bytes or invalid UTF-8.
    QVERIFY2(::lstat(unpackedPath.constData(), &info) == 0, name.toPercentEncoding().constData());
    QVERIFY(S_ISREG(info.st_mode));
    QCOMPARE(int(info.st_mode & 0777), mode);
}

QTEST_GUILESS_MAIN(tst_SevenZipWriter)
#include "tst_sevenzipwriter.moc"
