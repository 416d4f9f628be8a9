/*
 * Unpacks the server package, starts its PostgreSQL, loads the schema and runs the web server as a
 * service against that database. The slots then change data through QRemoteService and HTTP and
 * read the tables over a separate SQL connection. They form one chain: the first start seeds the
 * tables, changesAreSaved() alters them, and changesSurviveRestart() expects those altered values
 * from a new process. Changed passwords are not put back, so the slots cannot be reordered.
 */
#include "childprocess.h"
#include "qremoteservice.h"
#include "tempinstall.h"
#include "testhost.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QScriptEngine>
#include <QSettings>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QUrlQuery>
#include <QtTest>

#include <csignal>
#include <unistd.h>

namespace {

// Both passwords contain a single quote, which would end a string literal in SQL text put together
// by hand. The staff one goes on with a DROP TABLE for the table that holds it, so such a mistake
// would show up in the later counts and logins.
const QString ShopPassword = QStringLiteral("sh&p'pw");
const QString StaffPassword = QStringLiteral("b0ss'; DROP TABLE staff; --");

} // namespace

// The stand-in LAN server run as the web-server service of an unpacked server package: it
// keeps shop, staff and the initialised flag in the package's PostgreSQL database, so what is
// changed over HTTP is in the database and comes back after a restart.
class tst_LanServerDatabase : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void startsAsService();
    void seedsEmptyTables();
    void changesAreSaved();
    void changesSurviveRestart();

private:
    // Starts the server again on the same web port and updates pid; true once the ready file
    // exists and the process is running.
    bool startServer();
    // Sends SIGTERM and waits up to 10 seconds; true if the process has gone.
    bool stopServer();
    QSqlDatabase database();
    // Gives the first column of the first row. A failed statement or an empty result is logged and
    // gives an invalid QVariant, which converts to 0, false or an empty string.
    QVariant queryValue(const QString &statement, const QVariantList &values = {});

    TempInstall install;
    QString server;      // the unpacked package: <root> of the service
    QString data;
    // Its appearance means that the server is ready; it must be gone again after a stop.
    QString readyFile;
    quint16 databasePort = 0;
    quint16 webPort = 0;
    // The current server process; a restart replaces the value.
    qint64 pid = 0;
    // Set only after pg_ctl reported success, so the cleanup does not try to stop a database that
    // never ran.
    bool databaseStarted = false;
    QScriptEngine engine;
};

void tst_LanServerDatabase::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
    QVERIFY(install.isValid());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, install.home() + QStringLiteral("/.config"));
    // The database account must reach the data folder.
    QVERIFY(QFile::setPermissions(install.root(), QFile::permissions(install.root()) | QFile::ExeGroup | QFile::ExeOther));
    server = install.path(QStringLiteral("server"));
    data = server + QStringLiteral("/pgsql/data");
    // 7z wants the target folder joined to -o without a space, hence the concatenation. The x
    // command keeps the folder structure, and -y answers its questions so that it cannot wait for
    // input.
    const ChildProcess::Result unpack = ChildProcess::run(
        QStringLiteral("7z"), {QStringLiteral("x"), QStringLiteral("-y"), QStringLiteral("-o") + server,
                               QStringLiteral(BRISKO_FIXTURES_DIR "/brisko.server.7z")});
    QVERIFY2(unpack.ok(), unpack.output.constData());
    // Changing the owner needs root. PostgreSQL insists that its data folder belongs to the
    // account it runs under; without root the files already belong to the user running the test.
    if (::geteuid() == 0) {
        // As the service manager does: the unpacked data folder goes to the database account.
        const QString account = qEnvironmentVariable("BRISKO_DB_USER", QStringLiteral("postgres"));
        const ChildProcess::Result owner = ChildProcess::run(QStringLiteral("chown"), {QStringLiteral("-R"), account, data});
        QVERIFY2(owner.ok(), owner.output.constData());
    }

    databasePort = TestHost::freePort();
    // With -w pg_ctl returns once the database accepts connections, so psql can follow directly.
    // The port goes through -o as one argument, for example "-p 5433", which pg_ctl passes on to
    // the database server.
    const ChildProcess::Result start = ChildProcess::run(
        server + QStringLiteral("/pgsql/bin/pg_ctl"),
        {QStringLiteral("-D"), data, QStringLiteral("-l"), data + QStringLiteral("/server.log"), QStringLiteral("-w"),
         QStringLiteral("-o"), QStringLiteral("-p %1").arg(databasePort), QStringLiteral("start")});
    QVERIFY2(start.ok(), start.output.constData());
    databaseStarted = true;
    // By default psql carries on after a failed statement and still exits with 0. ON_ERROR_STOP
    // makes it exit with an error, so a half-loaded schema is noticed here.
    const ChildProcess::Result schema = ChildProcess::run(
        server + QStringLiteral("/pgsql/bin/psql"),
        {QStringLiteral("-h"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"), QString::number(databasePort),
         QStringLiteral("-d"), QStringLiteral("tabo4"), QStringLiteral("-U"), QStringLiteral("postgres"),
         QStringLiteral("-v"), QStringLiteral("ON_ERROR_STOP=1"), QStringLiteral("-f"), server + QStringLiteral("/pgsql/kvsoft.sql")});
    QVERIFY2(schema.ok(), schema.output.constData());

    // A shop file only seeds empty tables.
    const QString shopFile = install.path(QStringLiteral("shop.ini"));
    {
        // Closing the scope writes the file to disk before the server reads it.
        QSettings shop(shopFile, QSettings::IniFormat);
        shop.setValue(QStringLiteral("shop/code"), QStringLiteral("T200"));
        shop.setValue(QStringLiteral("shop/name"), QStringLiteral("Noodle Bar"));
        shop.setValue(QStringLiteral("shop/password"), ShopPassword);
        // Starts as false so that changesAreSaved() can show the flag turning true.
        shop.setValue(QStringLiteral("shop/inited"), false);
        shop.setValue(QStringLiteral("shop/captcha"), QStringLiteral("4321"));
        shop.setValue(QStringLiteral("staff/boss"), StaffPassword);
    }
    readyFile = install.path(QStringLiteral("services/Tomcat7.ready"));
    QVERIFY(QDir().mkpath(QFileInfo(readyFile).path()));
    // Set before the launch because a child process inherits the environment as it is at that
    // moment. It stays set, so the restart in startServer() uses the same file.
    qputenv("BRISKO_READY_FILE", QFile::encodeName(readyFile));
    webPort = TestHost::freePort();
    const quint16 discoveryPort = TestHost::freePort();
    QVERIFY(ChildProcess::startDetached(server + QStringLiteral("/tomcat/bin/tomcat7"),
                                        {QStringLiteral("//RS//Tomcat7"), QStringLiteral("--web-port"), QString::number(webPort),
                                         QStringLiteral("--discovery-port"), QString::number(discoveryPort),
                                         QStringLiteral("--database-port"), QString::number(databasePort),
                                         QStringLiteral("--shop"), shopFile},
                                        QString(), &pid));
    // Stops waiting as soon as the process dies, so a failed start does not use up the 20 seconds.
    // The next check then tells the two outcomes apart.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(readyFile) || !TestHost::isRunning(pid), 20000);
    QVERIFY2(TestHost::isRunning(pid), qPrintable(server));
    *QRemoteService::hosts = QStringList(QStringLiteral("127.0.0.1:%1").arg(webPort));
    // The routing service is the stand-in too.
    QSettings store(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("briskohq"), QStringLiteral("brisko"));
    store.setValue(QStringLiteral("briskohq/cluster"), QStringLiteral("http://127.0.0.1:%1/cluster/").arg(webPort));
}

void tst_LanServerDatabase::cleanupTestCase()
{
    if (pid > 0 && TestHost::isRunning(pid))
        ::kill(pid_t(pid), SIGKILL);
    {
        // The false argument keeps this from opening a connection just to close it. The handle has
        // its own scope because removeDatabase() warns about a connection still in use while a
        // QSqlDatabase copy exists.
        QSqlDatabase db = QSqlDatabase::database(QStringLiteral("check"), false);
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("check"));
    if (databaseStarted) {
        // In fast mode PostgreSQL disconnects its clients instead of waiting for them to leave,
        // and -w returns after the shutdown is complete.
        const ChildProcess::Result stop = ChildProcess::run(
            server + QStringLiteral("/pgsql/bin/pg_ctl"),
            {QStringLiteral("-D"), data, QStringLiteral("-w"), QStringLiteral("-m"), QStringLiteral("fast"), QStringLiteral("stop")});
        QVERIFY2(stop.ok(), stop.output.constData());
    }
}

bool tst_LanServerDatabase::startServer()
{
    // The restart runs without a shop file: everything comes from the database.
    if (!ChildProcess::startDetached(server + QStringLiteral("/tomcat/bin/tomcat7"),
                                     {QStringLiteral("//RS//Tomcat7"), QStringLiteral("--web-port"), QString::number(webPort),
                                      QStringLiteral("--discovery-port"), QString::number(TestHost::freePort()),
                                      QStringLiteral("--database-port"), QString::number(databasePort)},
                                     QString(), &pid))
        return false;
    // The ready file must be absent before the launch, or the loop would end at once on an old
    // one; changesSurviveRestart() checks that first.
    QDeadlineTimer deadline(20000);
    while (!QFile::exists(readyFile) && TestHost::isRunning(pid) && !deadline.hasExpired())
        QTest::qWait(50);
    // Tests both conditions again, since the loop also ends on a dead process or an expired
    // deadline.
    return QFile::exists(readyFile) && TestHost::isRunning(pid);
}

bool tst_LanServerDatabase::stopServer()
{
    if (::kill(pid_t(pid), SIGTERM) != 0)
        return false;
    // qWait() keeps events running between the checks, unlike a plain sleep.
    QDeadlineTimer deadline(10000);
    while (TestHost::isRunning(pid) && !deadline.hasExpired())
        QTest::qWait(50);
    return !TestHost::isRunning(pid);
}

QSqlDatabase tst_LanServerDatabase::database()
{
    // Gives an invalid handle until the connection named "check" has been added. The first call
    // sets it up and later calls reuse it.
    QSqlDatabase db = QSqlDatabase::database(QStringLiteral("check"));
    if (!db.isValid()) {
        db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("check"));
        db.setHostName(QStringLiteral("127.0.0.1"));
        db.setPort(databasePort);
        db.setDatabaseName(QStringLiteral("tabo4"));
        db.setUserName(QStringLiteral("postgres"));
        // A failed open is only logged; the queries made on the handle then fail and report in
        // queryValue().
        if (!db.open())
            qWarning() << db.lastError().text();
    }
    return db;
}

QVariant tst_LanServerDatabase::queryValue(const QString &statement, const QVariantList &values)
{
    QSqlQuery query(database());
    query.prepare(statement);
    // Values are bound to the ? marks in list order, so quotes inside them need no escaping.
    for (const QVariant &value : values)
        query.addBindValue(value);
    if (!query.exec() || !query.next()) {
        qWarning() << statement << query.lastError().text();
        return QVariant();
    }
    return query.value(0);
}

void tst_LanServerDatabase::startsAsService()
{
    QFile ready(readyFile);
    QVERIFY(ready.open(QIODevice::ReadOnly));
    // The ready file holds the server's process id, which must be the one the launch returned; a
    // file from another process would not match.
    QCOMPARE(ready.readAll().trimmed().toLongLong(), pid);
    // No --log argument was given, so the log is expected inside the unpacked package.
    QFile log(server + QStringLiteral("/tomcat/logs/lanserver.log"));
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QByteArray text = log.readAll();
    QVERIFY2(text.contains("lanserver: service Tomcat7 of " + QFile::encodeName(server)), text.constData());
    QVERIFY2(text.contains("on 0.0.0.0 web port " + QByteArray::number(webPort)), text.constData());
    QVERIFY(!text.contains(ShopPassword.toUtf8()));
    QRemoteService service;
    QVERIFY(service.checkAvailable());
}

void tst_LanServerDatabase::seedsEmptyTables()
{
    // Read from the tables directly, so the check does not depend on what the server says about
    // itself.
    QCOMPARE(queryValue(QStringLiteral("SELECT count(*) FROM shop")).toInt(), 1);
    QCOMPARE(queryValue(QStringLiteral("SELECT code FROM shop")).toString(), QStringLiteral("T200"));
    QCOMPARE(queryValue(QStringLiteral("SELECT inited FROM shop")).toBool(), false);
    QCOMPARE(queryValue(QStringLiteral("SELECT count(*) FROM staff")).toInt(), 1);
    // Passwords are kept as salted digests only.
    const QString digest = queryValue(QStringLiteral("SELECT password FROM staff WHERE username = ?"), {QStringLiteral("boss")}).toString();
    QVERIFY(digest.startsWith(QLatin1String("pbkdf2-sha256$")));
    // A fragment is enough: the stored text must not hold even the start of the password.
    QVERIFY(!digest.contains(QStringLiteral("b0ss")));
    QVERIFY(!queryValue(QStringLiteral("SELECT password FROM shop")).toString().contains(QStringLiteral("sh&p")));
    QRemoteService service;
    QVERIFY(!service.isInited());
    QCOMPARE(service.user_count(), 1);
}

void tst_LanServerDatabase::changesAreSaved()
{
    QRemoteService service;
    QScriptValue user = engine.newObject();
    QScriptValue shop = engine.newObject();
    QVERIFY(service.login(QStringLiteral("T200"), QStringLiteral("boss"), StaffPassword, &user, &shop));
    // The empty password means that the session from login() is used. The quotes in O'Hara and in
    // the new passwords check that values reach the database unharmed.
    QVERIFY(service.updateShopDetail({{QStringLiteral("address"), QStringLiteral("9 O'Hara St")}}, QString()));
    QVERIFY(service.updateLanguage(QStringLiteral("language"), QStringLiteral("en_US"), QString()));
    QVERIFY(service.change_password(StaffPassword, QStringLiteral("n3w'pw")));
    // The picture has to be requested first; its code, fixed as 4321 in the shop file, is then
    // sent with the new user.
    service.load_image();
    QVERIFY(service.addLocalAdminUser(QStringLiteral("cook"), QStringLiteral("c'pw"), QStringLiteral("c'pw"), ShopPassword,
                                      QStringLiteral("\u5f20\u4e09"), QStringLiteral("4321")));
    // Comes after adding the cook, because that call still needs the old shop password.
    QVERIFY(service.change_entity_password(QStringLiteral("E1"), ShopPassword, QStringLiteral("n3w shop"), ShopPassword));
    // The shop's initialisation page marks the shop initialised.
    QNetworkAccessManager manager;
    QUrl monitor(QStringLiteral("http://127.0.0.1:%1/tabo4/monitor.html").arg(webPort));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("initType"), QStringLiteral("1"));
    query.addQueryItem(QStringLiteral("code"), QStringLiteral("T200"));
    // Must be the new shop password, as the change above has already taken effect.
    query.addQueryItem(QStringLiteral("pass"), QStringLiteral("n3w shop"));
    monitor.setQuery(query);
    QNetworkReply *reply = manager.get(QNetworkRequest(monitor));
    QSignalSpy finished(reply, &QNetworkReply::finished);
    // Shows only that a reply finished; whether the page did its work is seen from the inited
    // column below.
    QVERIFY(finished.wait(5000));
    delete reply;

    // PostgreSQL shows another connection only committed data, so these checks also prove that the
    // server did not leave its changes in an open transaction.
    QCOMPARE(queryValue(QStringLiteral("SELECT address FROM shop")).toString(), QStringLiteral("9 O'Hara St"));
    QCOMPARE(queryValue(QStringLiteral("SELECT language FROM shop")).toString(), QStringLiteral("en_US"));
    QCOMPARE(queryValue(QStringLiteral("SELECT inited FROM shop")).toBool(), true);
    QCOMPARE(queryValue(QStringLiteral("SELECT real_name FROM staff WHERE username = ?"), {QStringLiteral("cook")}).toString(),
             QStringLiteral("\u5f20\u4e09"));
    // boss from the seed plus the added cook.
    QCOMPARE(queryValue(QStringLiteral("SELECT count(*) FROM staff")).toInt(), 2);
}

void tst_LanServerDatabase::changesSurviveRestart()
{
    QVERIFY(stopServer());
    // A clean stop removes the file, and startServer() depends on its absence to recognise the new
    // start.
    QVERIFY(!QFile::exists(readyFile));
    QVERIFY(startServer());

    QRemoteService service;
    QVERIFY(service.isInited());
    // No shop file is given this time, so both users can only come from the database.
    QCOMPARE(service.user_count(), 2);
    QCOMPARE(service.cloud_shop_code(), QStringLiteral("T200"));
    QVERIFY(service.checkShopPassword(QStringLiteral("n3w shop")));
    // The seed password must stay invalid; if it worked, the restart would have brought the
    // original values back.
    QVERIFY(!service.checkShopPassword(ShopPassword));
    QScriptValue detail = engine.newObject();
    QVERIFY(service.getShopDetail(&detail));
    QCOMPARE(detail.property("address").toString(), QStringLiteral("9 O'Hara St"));
    // Never changed by a slot, so this is the name seeded on the first start, kept next to the
    // changed address.
    QCOMPARE(detail.property("name").toString(), QStringLiteral("Noodle Bar"));
    QScriptValue user = engine.newObject();
    QScriptValue shop = engine.newObject();
    QVERIFY(!service.login(QStringLiteral("T200"), QStringLiteral("boss"), StaffPassword, &user, &shop));
    QVERIFY(service.login(QStringLiteral("T200"), QStringLiteral("boss"), QStringLiteral("n3w'pw"), &user, &shop));
    // The cook was added over HTTP, so this login shows that the digest stored then can be checked
    // by a new process.
    QVERIFY(service.login(QStringLiteral("T200"), QStringLiteral("cook"), QStringLiteral("c'pw"), &user, &shop));
    QScriptValue language = engine.newObject();
    QVERIFY(service.language(&language));
    QCOMPARE(language.property("value").toString(), QStringLiteral("en_US"));
}

// This run leaves the restarted server alive; cleanupTestCase() kills it before it stops the
// database.
QTEST_MAIN(tst_LanServerDatabase)
#include "tst_lanserverdatabase.moc"
