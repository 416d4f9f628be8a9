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
        fd = ::open(path.constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    } else if (how != QLatin1String("none")) {
        fd = ::open(path.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        QCOMPARE(::write(fd, content.constData(), size_t(content.size())), ssize_t(content.size()));
    }
    QVERIFY(how == QLatin1String("none") || fd >= 0);

    const QString archive = dir.filePath(QStringLiteral("out.bko"));
    SevenZipWriter writer(archive);
    writer.addFile(fd, QFile::decodeName(path), QStringLiteral("brisko.backup"));
    if (how == QLatin1String("closed")) {
        QCOMPARE(::close(fd), 0);
        fd = -1;
    } else if (how == QLatin1String("swapped")) {
        QCOMPARE(::rename(path.constData(), QByteArray(path + ".moved").constData()), 0);
        QVERIFY(QFile::link(dir.filePath(QStringLiteral("elsewhere")), QFile::decodeName(path)));
    }
    QCOMPARE(writer.write(), written);
    if (fd >= 0)
        ::close(fd);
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
    QCOMPARE(QDir(out.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList({"brisko.backup"}));
}

QTEST_GUILESS_MAIN(tst_SevenZipWriter)
#include "tst_sevenzipwriter.moc"
