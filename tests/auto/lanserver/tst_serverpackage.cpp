/*
 * Checks two 7z archives, one full and one update, by listing them, unpacking them and running
 * their scripts. The listing test reads the archives directly, while the mode, database and script
 * tests look at the trees that initTestCase unpacks once into two temporary folders. Those trees
 * are shared, so tests only read them or run their scripts against a fresh target folder. Test
 * functions with a _data partner run once for each row it adds.
 */
#include "childprocess.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QtTest>

namespace {

const QString FullPackage = QStringLiteral(BRISKO_FIXTURES_DIR "/brisko.server.7z");
const QString UpdatePackage = QStringLiteral(BRISKO_FIXTURES_DIR "/brisko.server.update.7z");

// Returns the entry paths of an archive, or an empty list when 7z fails. The -slt listing prints
// one property per line, and "Path = pgsql/bin/psql" yields "pgsql/bin/psql" once the seven
// leading characters are cut.
QStringList entries(const QString &archive)
{
    const ChildProcess::Result listing = ChildProcess::run(QStringLiteral("7z"), {QStringLiteral("l"), QStringLiteral("-slt"), archive});
    QStringList paths;
    if (!listing.ok())
        return paths;
    for (const QByteArray &line : listing.output.split('\n')) {
        // The listing also names the archive itself on a "Path = " line. That line is skipped,
        // since it would otherwise count as an entry and fail the check on top-level names.
        if (line.startsWith("Path = ") && line.trimmed() != "Path = " + archive.toUtf8())
            paths << QString::fromUtf8(line.mid(7).trimmed());
    }
    return paths;
}

// Reduces a configuration file to the lines that count: text from '#' on is cut, runs of white
// space become one space, and blank lines vanish. "host  all all  ::1/128 trust # v6" becomes
// "host all all ::1/128 trust". A file that can't be opened gives an empty list, so comparisons
// against expected lines fail.
QStringList effectiveLines(const QString &file)
{
    QFile in(file);
    QStringList lines;
    if (!in.open(QIODevice::ReadOnly))
        return lines;
    for (const QByteArray &line : in.readAll().split('\n')) {
        const int comment = line.indexOf('#');
        const QByteArray text = (comment < 0 ? line : line.left(comment)).simplified();
        if (!text.isEmpty())
            lines << QString::fromUtf8(text);
    }
    return lines;
}

} // namespace

// The LAN server package the tests install: what the archives hold, and that the unpacked
// tree keeps what the installer relies on (runnable programs and scripts, a private database
// folder that trusts loopback only).
class tst_ServerPackage : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs this before the other slots; a failed check here keeps them from running on a
    // missing or half unpacked tree.
    void initTestCase();
    void entries_data();
    void entries();
    void unpackedModes_data();
    void unpackedModes();
    void databaseTrustsLoopbackOnly();
    void scriptsLeaveMarkers_data();
    void scriptsLeaveMarkers();

private:
    // Both folders last as long as the test object and are deleted with their contents when it is
    // destroyed.
    QTemporaryDir root;
    QTemporaryDir updateRoot;
};

void tst_ServerPackage::initTestCase()
{
    // The archive listings are long; the runner's echo of them is not needed here.
    QLoggingCategory::setFilterRules(QStringLiteral("default.info=false"));
    QVERIFY(root.isValid());
    QVERIFY(updateRoot.isValid());
    for (const auto &[archive, target] : {std::pair<QString, QString>{FullPackage, root.path()},
                                          std::pair<QString, QString>{UpdatePackage, updateRoot.path()}}) {
        QVERIFY2(QFileInfo(archive).isFile(), qPrintable(archive));
        // The target is joined to -o because 7z takes no space there, and -y answers its questions
        // so that the child never waits for input.
        const ChildProcess::Result unpack = ChildProcess::run(
            QStringLiteral("7z"), {QStringLiteral("x"), QStringLiteral("-y"), QStringLiteral("-o") + target, archive});
        QVERIFY2(unpack.ok(), unpack.output.constData());
    }
}

void tst_ServerPackage::entries_data()
{
    QTest::addColumn<QString>("archive");
    QTest::addColumn<QStringList>("expected");
    QStringList full{QStringLiteral("pgsql/data/PG_VERSION"), QStringLiteral("pgsql/data/pg_hba.conf"),
                     QStringLiteral("pgsql/data/postgresql.conf"), QStringLiteral("pgsql/kvsoft.sql"),
                     QStringLiteral("pgsql/upgrade-test.sql"), QStringLiteral("pgsql/upgrade.sql"),
                     QStringLiteral("tomcat/bin/tomcat7"), QStringLiteral("tomcat/logs"), QStringLiteral("tomcat/temp"),
                     QStringLiteral("tomcat/endorsed"), QStringLiteral("kvsoft"), QStringLiteral("pre_install.cmd"),
                     QStringLiteral("post_install.cmd")};
    // These programs share one folder, so the prefix is added in the loop. With the 13 paths
    // above, the full archive must hold 22 named entries; further ones are allowed.
    for (const char *program : {"pg_ctl", "psql", "pg_dump", "pg_restore", "createdb", "dropdb", "postgres",
                                "pg_isready", "initdb"})
        full << QStringLiteral("pgsql/bin/") + QLatin1String(program);
    QTest::newRow("full") << FullPackage << full;
    QTest::newRow("update") << UpdatePackage
                            << QStringList{QStringLiteral("tomcat/bin/tomcat7"), QStringLiteral("pgsql/upgrade-test.sql"),
                                           QStringLiteral("pre_install.cmd"), QStringLiteral("post_install.cmd")};
}

void tst_ServerPackage::entries()
{
    QFETCH(QString, archive);
    QFETCH(QStringList, expected);
    // The leading :: is needed: inside the class, plain entries means this test slot and hides the
    // helper.
    const QStringList listed = ::entries(archive);
    for (const QString &entry : expected)
        QVERIFY2(listed.contains(entry), qPrintable(entry));
    // The tree unpacks straight into <root>: no folder wraps it.
    for (const QString &entry : listed)
        QVERIFY2(entry.startsWith(QLatin1String("pgsql")) || entry.startsWith(QLatin1String("tomcat"))
                     || entry.startsWith(QLatin1String("kvsoft")) || entry.endsWith(QLatin1String("_install.cmd")),
                 qPrintable(entry));
    // The comparison is on whole paths, so this looks for the entry of the data folder itself,
    // which the full package's tree has and an update must not bring.
    if (archive == UpdatePackage)
        QVERIFY(!listed.contains(QStringLiteral("pgsql/data")));
}

void tst_ServerPackage::unpackedModes_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("permissions");
    // Owner may read and run, group and others may run. In Qt's flags this is 0x5011: a file of
    // mode 0755 has all these bits, while mode 0700 lacks the two for group and others.
    const int runnable = int(QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther | QFile::ReadOwner);
    QTest::newRow("psql") << "pgsql/bin/psql" << runnable;
    QTest::newRow("pg_ctl") << "pgsql/bin/pg_ctl" << runnable;
    QTest::newRow("postgres") << "pgsql/bin/postgres" << runnable;
    QTest::newRow("web server") << "tomcat/bin/tomcat7" << runnable;
    QTest::newRow("pre_install.cmd") << "pre_install.cmd" << runnable;
    QTest::newRow("post_install.cmd") << "post_install.cmd" << runnable;
}

void tst_ServerPackage::unpackedModes()
{
    QFETCH(QString, path);
    QFETCH(int, permissions);
    const QFileInfo info(root.filePath(path));
    QVERIFY2(info.isFile(), qPrintable(info.filePath()));
    // Masking first makes this a minimum: extra rights, such as write for the owner, don't fail
    // the row.
    QCOMPARE(int(info.permissions()) & permissions, permissions);
}

void tst_ServerPackage::databaseTrustsLoopbackOnly()
{
    const QFileInfo data(root.filePath(QStringLiteral("pgsql/data")));
    // The mask in the next check covers the group and other digits of Qt's flags. Mode 0700 leaves
    // 0 there, while 0750 leaves 0x50 and fails.
    QVERIFY(data.isDir());
    // PostgreSQL refuses a data folder that others may read.
    QCOMPARE(int(data.permissions()) & 0x0077, 0);
    QCOMPARE(data.permissions() & (QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner),
             QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // The whole list is compared, so an added, missing or reordered rule fails, not just a changed
    // one. Comments and spacing in the file don't matter.
    QCOMPARE(effectiveLines(data.filePath() + QStringLiteral("/pg_hba.conf")),
             QStringList({QStringLiteral("host all all 127.0.0.1/32 trust"), QStringLiteral("host all all ::1/128 trust")}));
    // Unlike the access rules, the settings are only searched for two lines, so others may be
    // added freely. Spaces around '=' do matter: "port=5432" would not match.
    const QStringList settings = effectiveLines(data.filePath() + QStringLiteral("/postgresql.conf"));
    QVERIFY(settings.contains(QStringLiteral("unix_socket_directories = ''")));
    QVERIFY(settings.contains(QStringLiteral("port = 5432")));
}

// Both packages use the same script names but different marker names, so the marker shows which
// package's script ran.
void tst_ServerPackage::scriptsLeaveMarkers_data()
{
    QTest::addColumn<QString>("tree");
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("marker");
    QTest::newRow("pre install") << "full" << "pre_install.cmd" << "pre_install.done";
    QTest::newRow("post install") << "full" << "post_install.cmd" << "post_install.done";
    QTest::newRow("pre update") << "update" << "pre_install.cmd" << "pre_update.done";
    QTest::newRow("post update") << "update" << "post_install.cmd" << "post_update.done";
}

void tst_ServerPackage::scriptsLeaveMarkers()
{
    QFETCH(QString, tree);
    QFETCH(QString, script);
    QFETCH(QString, marker);
    const QString base = tree == QLatin1String("full") ? root.path() : updateRoot.path();
    QTemporaryDir target;
    QVERIFY(target.isValid());
    // The script gets the target folder as its only argument, and the folder is new for each row,
    // so a marker can't be left over from an earlier one.
    const ChildProcess::Result run = ChildProcess::run(base + QLatin1Char('/') + script, {target.path()});
    QVERIFY2(run.ok(), run.output.constData());
    QVERIFY(QFileInfo(target.filePath(marker)).isFile());
    // The marker must be the only file in the target; folders are not counted.
    QCOMPARE(QDir(target.path()).entryList(QDir::Files), QStringList(marker));
    // Without an existing root the script fails and leaves nothing.
    const ChildProcess::Result refused = ChildProcess::run(base + QLatin1Char('/') + script, {target.filePath(QStringLiteral("none"))});
    // A script that could not be launched at all would also count as a failure, so the start is
    // checked before the exit code.
    QVERIFY(refused.started);
    QVERIFY(refused.exitCode != 0);
}

// The tests need only a core application, so they run without a display.
QTEST_GUILESS_MAIN(tst_ServerPackage)
#include "tst_serverpackage.moc"
