#include "childprocess.h"
#include "courierfixture.h"

#include <QtTest>

#include <sys/stat.h>

// The per-user settings store: read with default, the URL getters and the route lookup.
class tst_PerUserSettings : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    // First: before this process writes tabo4 itself.
    void serverUrlReadsTheStore();
    void readWithDefault_data();
    void readWithDefault();
    void makerRootsAreSettings();
    void forcedGettersFollowTheServer();
    void forcedGetterWithoutServer();
    void forcedSameValueLeavesFile();
    void routeLookup_data();
    void routeLookup();
    void routeArgument_data();
    void routeArgument();
    void ownTabo4Wins();
    void localRootThenRequests();
    void requestRootsEndWithSlash_data();
    void requestRootsEndWithSlash();

private:
    // One fixture serves the whole run, so its port stays the same, and a test that changes
    // config.ini has to put it back.
    CourierFixture fx;
};

void tst_PerUserSettings::initTestCase()
{
    // Must precede fx.start(), which already opens and clears the per-user store.
    QStandardPaths::setTestModeEnabled(true);
    QVERIFY(fx.start());
}

// hosts is shared by every QRemoteService in the process, so a test that replaces the list would
// otherwise pass its address on to the next one.
void tst_PerUserSettings::init()
{
    CourierFixture::clearStore();
    fx.server.clearRequests();
    *QRemoteService::hosts = QStringList(QStringLiteral("127.0.0.1:%1").arg(fx.server.port()));
}

// QtTest runs slots in declaration order, which keeps this one ahead of the getters that write
// tabo4. The last step here writes it too, so the store's value no longer decides after this test.
void tst_PerUserSettings::serverUrlReadsTheStore()
{
    QRemoteService service;
    service.serverRoot = QStringLiteral("http://routed.example:8080/tabo4/");
    // Another program's value, as long as this process wrote none itself.
    CourierFixture::setStored(QStringLiteral("tabo4"), QStringLiteral("http://other.example/tabo4/"));
    // The stored value wins over serverRoot, which is used only once the store is empty.
    QCOMPARE(service.getServerUrl(), QStringLiteral("http://other.example/tabo4/"));
    // Stored without its slash by another program: read with it, the store keeps its form.
    CourierFixture::setStored(QStringLiteral("tabo4"), QStringLiteral("http://other.example:7070"));
    QCOMPARE(service.getServerUrl(), QStringLiteral("http://other.example:7070/"));
    QCOMPARE(CourierFixture::stored(QStringLiteral("tabo4")), QStringLiteral("http://other.example:7070"));
    CourierFixture::clearStore();
    // With nothing stored, serverRoot is returned and also saved as the new tabo4.
    QCOMPARE(service.getServerUrl(), service.serverRoot);
    QCOMPARE(CourierFixture::stored(QStringLiteral("tabo4")), service.serverRoot);
}

void tst_PerUserSettings::readWithDefault_data()
{
    QTest::addColumn<QString>("before");      // "-" for no value
    QTest::addColumn<QString>("defaultValue");
    QTest::addColumn<bool>("force");
    QTest::addColumn<QString>("result");
    QTest::addColumn<QString>("after");       // "-" for removed

    const QString d = QStringLiteral("http://default.example/");
    QTest::newRow("empty store: default written") << "-" << d << false << d << d;
    QTest::newRow("stored value kept") << "http://mine.example/" << d << false << "http://mine.example/" << "http://mine.example/";
    QTest::newRow("forced: default overwrites") << "http://mine.example/" << d << true << d << d;
    // "none" has no host, so it is handed out one last time and deleted; the next read would fall
    // back to the default.
    QTest::newRow("not a URL: returned once, removed") << "none" << d << false << "none" << "-";
    QTest::newRow("default without host: removed") << "-" << "http:///tabo4/" << false << "http:///tabo4/" << "-";
}

void tst_PerUserSettings::readWithDefault()
{
    QFETCH(QString, before);
    QFETCH(QString, defaultValue);
    QFETCH(bool, force);
    QFETCH(QString, result);
    QFETCH(QString, after);
    const QString key = QStringLiteral("testkey");
    if (before != QLatin1String("-"))
        CourierFixture::setStored(key, before);
    QRemoteService service;
    // The key belongs to no other test here, so the result depends only on the row's stored value,
    // default and force flag.
    QCOMPARE(service.getConfigValue(key, defaultValue, force), result);
    // stored() gives an empty string for a missing key, so has() is what proves the removal.
    if (after == QLatin1String("-"))
        QVERIFY(!CourierFixture::has(key));
    else
        QCOMPARE(CourierFixture::stored(key), after);
}

// These roots have built-in defaults: the first read saves the default, later reads return what is
// stored. A user can thus replace a root by editing the store.
void tst_PerUserSettings::makerRootsAreSettings()
{
    QRemoteService service;
    const QString registerUrl = service.getRegisterUrl();
    QVERIFY(registerUrl.startsWith(QStringLiteral("https://")));
    QVERIFY(registerUrl.endsWith(QStringLiteral("regist-shop/regist-shop!input.action")));
    QVERIFY(QUrl(registerUrl).host().endsWith(QStringLiteral(".example")));
    QCOMPARE(CourierFixture::stored(QStringLiteral("register")), registerUrl);
    QCOMPARE(service.getRegisterUrl(), registerUrl);
    QVERIFY(service.getKvServerUrl().endsWith(QStringLiteral("/kv4/")));
    QVERIFY(QUrl(service.getBriskoRootUrl()).host().endsWith(QStringLiteral(".example")));

    CourierFixture::setStored(QStringLiteral("cluster"), QStringLiteral("http://my-cluster.example/"));
    QCOMPARE(service.getClusterUrl(), QStringLiteral("http://my-cluster.example/"));
    CourierFixture::setStored(QStringLiteral("kv"), QStringLiteral("none"));
    // The first call returns the unusable "none" and removes it, so the second call finds nothing
    // and returns the default ending in /kv4/.
    QCOMPARE(service.getKvServerUrl(), QStringLiteral("none"));
    QVERIFY(service.getKvServerUrl().endsWith(QStringLiteral("/kv4/")));
}

// Forced getters build their value from the first known server and overwrite what is stored, so
// the old.example address must disappear.
void tst_PerUserSettings::forcedGettersFollowTheServer()
{
    *QRemoteService::hosts = QStringList(QStringLiteral("192.168.1.5:7070"));
    CourierFixture::setStored(QStringLiteral("tabo4"), QStringLiteral("http://old.example/"));
    QRemoteService service;
    QCOMPARE(service.getTabo4RootUrl(), QStringLiteral("http://192.168.1.5:7070/tabo4/"));
    QCOMPARE(CourierFixture::stored(QStringLiteral("tabo4")), QStringLiteral("http://192.168.1.5:7070/tabo4/"));
    QCOMPARE(service.getLocalRootUrl(), QStringLiteral("http://192.168.1.5:7070"));
    // getLocalRootUrl() has just replaced the process's tabo4 value, so this gives the bare server
    // address with a slash added, no longer the /tabo4/ root from the first call.
    QCOMPARE(service.getServerUrl(), QStringLiteral("http://192.168.1.5:7070/"));
    QCOMPARE(service.getKvsoftRootUrl(), QStringLiteral("http://192.168.1.5:7070/kvsoft/"));
    QCOMPARE(CourierFixture::stored(QStringLiteral("kvsoft")), QStringLiteral("http://192.168.1.5:7070/kvsoft/"));
}

void tst_PerUserSettings::forcedGetterWithoutServer()
{
    // No config.ini address, no command line, nobody answers discovery.
    fx.install.writeConfig({});
    // Emptied along with config.ini, since a remembered host would still supply an address.
    QRemoteService::hosts->clear();
    CourierFixture::setStored(QStringLiteral("kvsoft"), QStringLiteral("http://old.example/kvsoft/"));
    QRemoteService service;
    // Without a server the host part is empty. The forced value is returned but not stored, and
    // the old entry goes as well, so no stale address survives.
    QCOMPARE(service.getKvsoftRootUrl(), QStringLiteral("http:///kvsoft/"));
    QVERIFY(!CourierFixture::has(QStringLiteral("kvsoft")));
    // init() restores hosts and the store but not config.ini, so later tests depend on this line.
    fx.useServer(QStringLiteral("127.0.0.1"), fx.server.port());
}

// The console forces its roots every second: an unchanged value is not saved again, a changed
// one is.
void tst_PerUserSettings::forcedSameValueLeavesFile()
{
    *QRemoteService::hosts = QStringList(QStringLiteral("192.168.1.5:7070"));
    QRemoteService service;
    // The first call creates the entry, so the file exists for the comparison below.
    QCOMPARE(service.getKvsoftRootUrl(), QStringLiteral("http://192.168.1.5:7070/kvsoft/"));
    const QString path = PerUserSettings::path();
    struct stat before;
    QCOMPARE(::stat(QFile::encodeName(path).constData(), &before), 0);
    QCOMPARE(service.getKvsoftRootUrl(), QStringLiteral("http://192.168.1.5:7070/kvsoft/"));
    struct stat after;
    QCOMPARE(::stat(QFile::encodeName(path).constData(), &after), 0);
    // A save that replaces the file changes the inode, and one that rewrites it in place changes
    // the modification time. Nanoseconds are compared too, because both calls can fall within the
    // same second.
    QCOMPARE(after.st_ino, before.st_ino);
    QCOMPARE(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    QCOMPARE(after.st_mtim.tv_sec, before.st_mtim.tv_sec);

    // Shows that the save is skipped by comparing with the stored value: once something else is
    // stored, the same forced value is written again.
    CourierFixture::setStored(QStringLiteral("kvsoft"), QStringLiteral("http://other.example/kvsoft/"));
    QCOMPARE(service.getKvsoftRootUrl(), QStringLiteral("http://192.168.1.5:7070/kvsoft/"));
    QCOMPARE(CourierFixture::stored(QStringLiteral("kvsoft")), QStringLiteral("http://192.168.1.5:7070/kvsoft/"));
}

void tst_PerUserSettings::routeLookup_data()
{
    QTest::addColumn<QString>("base");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("result");
    QTest::addColumn<QStringList>("known");   // hosts afterwards; empty: unchanged

    // The base lacks its slash, yet the request must reach /cluster/entity-route. The port in the
    // root, 8081, carries over into the hosts entry.
    QTest::newRow("slash added to base and root") << "/cluster" << QByteArray(R"({"root":"http://shop.example:8081/tabo4"})")
                                                  << "http://shop.example:8081/tabo4/" << QStringList{"shop.example:8081"};
    QTest::newRow("port 80 when the root names none") << "/cluster/" << QByteArray(R"({"root":"http://shop.example/tabo4/"})")
                                                      << "http://shop.example/tabo4/" << QStringList{"shop.example:80"};
    // This row and the next three are failed lookups: an empty result, with the store and hosts
    // left as they were.
    QTest::newRow("empty reply: nothing") << "/cluster/" << QByteArray() << "" << QStringList();
    QTest::newRow("no root: nothing") << "/cluster/" << QByteArray(R"({"success":false})") << "" << QStringList();
    QTest::newRow("root without host: nothing") << "/cluster/" << QByteArray(R"({"root":"tabo4/"})") << "" << QStringList();
    QTest::newRow("garbage: nothing") << "/cluster/" << QByteArray("<html>") << "" << QStringList();
}

// tabo4 and hosts are filled beforehand, so a failed lookup can be seen to leave them alone and a
// successful one to replace both.
void tst_PerUserSettings::routeLookup()
{
    QFETCH(QString, base);
    QFETCH(QByteArray, reply);
    QFETCH(QString, result);
    QFETCH(QStringList, known);
    fx.server.json("POST", QStringLiteral("/cluster/entity-route"), reply);
    CourierFixture::setStored(QStringLiteral("tabo4"), QStringLiteral("http://before.example/tabo4/"));
    const QStringList before = *QRemoteService::hosts;

    QRemoteService service;
    QCOMPARE(service.getServerUrl(QStringLiteral("S&1 \u00e9"), fx.server.baseUrl() + base), result);
    const auto sent = fx.server.requests(QStringLiteral("/cluster/entity-route"));
    QCOMPARE(sent.size(), 1);
    // The code is sent percent-encoded as UTF-8: '&' becomes %26, the space %20 rather than '+',
    // and é the two bytes %C3%A9.
    QCOMPARE(sent.first().body, QByteArray("code=S%261%20%C3%A9"));
    if (result.isEmpty()) {
        QCOMPARE(CourierFixture::stored(QStringLiteral("tabo4")), QStringLiteral("http://before.example/tabo4/"));
        QCOMPARE(*QRemoteService::hosts, before);
    } else {
        QCOMPARE(CourierFixture::stored(QStringLiteral("tabo4")), result);
        QCOMPARE(*QRemoteService::hosts, known);
    }
}

// A root= argument replaces whatever root the server names, but only if the server answers.
// {"success":true} without a root is enough here, while an empty reply still gives nothing.
void tst_PerUserSettings::routeArgument_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("result");
    QTest::newRow("replaces an answered root") << QByteArray(R"({"root":"http://shop.example/tabo4/"})") << "http://given.example:9/tabo4/";
    QTest::newRow("answer without root still answered") << QByteArray(R"({"success":true})") << "http://given.example:9/tabo4/";
    QTest::newRow("no answer: nothing") << QByteArray() << "";
}

// The root comes from the process's command line, which this process can't change for itself, so a
// helper is started with it. ROUTE_BASE makes the helper do the lookup after its server search.
void tst_PerUserSettings::routeArgument()
{
    QFETCH(QByteArray, reply);
    QFETCH(QString, result);
    fx.server.json("POST", QStringLiteral("/cluster/entity-route"), reply);
    ChildProcess::Options options;
    options.environment << QStringLiteral("ROUTE_BASE=%1/cluster/").arg(fx.server.baseUrl());
    const ChildProcess::Result run = ChildProcess::run(QStringLiteral(SEARCHHELPER),
                                                       {QStringLiteral("root=http://given.example:9/tabo4/")}, options);
    QVERIFY2(run.ok(), run.output.constData());
    QByteArray route;
    // The helper also prints a RESULT line, so only the ROUTE line is taken; mid(6) drops the six
    // characters of "ROUTE|".
    for (const QByteArray &line : run.output.split('\n')) {
        if (line.startsWith("ROUTE|"))
            route = line.mid(6);
    }
    QCOMPARE(QString::fromUtf8(route), result);
    // The argument doesn't save the request: the server is still asked once.
    QCOMPARE(fx.server.count(QStringLiteral("/cluster/entity-route")), 1);
}

// Once the process has set tabo4, later changes to the store by another program don't redirect it.
// A new QRemoteService returns the same address, so the value is held per process, not per object,
// and reading it doesn't overwrite the other program's entry.
void tst_PerUserSettings::ownTabo4Wins()
{
    QRemoteService service;
    const QString own = service.getTabo4RootUrl();
    // The console of the same user rewrites the shared value meanwhile.
    CourierFixture::setStored(QStringLiteral("tabo4"), QStringLiteral("http://192.168.1.77:7070/tabo4/"));
    QCOMPARE(service.getServerUrl(), own);
    QCOMPARE(QRemoteService().getServerUrl(), own);
    QCOMPARE(CourierFixture::stored(QStringLiteral("tabo4")), QStringLiteral("http://192.168.1.77:7070/tabo4/"));
}

// A page's help link asks for the local root; the process's later requests to the shop's
// server must still reach it.
void tst_PerUserSettings::localRootThenRequests()
{
    // Both paths lie directly under the server address, without /tabo4/, so they are reached only
    // if the requests follow the root set by getLocalRootUrl().
    fx.server.json("GET", QStringLiteral("/session-valid"), R"({"success":true})");
    fx.server.json("POST", QStringLiteral("/admin/edit-password.action"), R"({"success":true})");
    QRemoteService service;
    QVERIFY(service.getTabo4RootUrl().endsWith(QStringLiteral("/tabo4/")));
    QCOMPARE(QRemoteService().getLocalRootUrl(), fx.server.baseUrl());
    QCOMPARE(CourierFixture::stored(QStringLiteral("tabo4")), fx.server.baseUrl());
    QVERIFY(service.sessionValid());
    QVERIFY(QRemoteService().change_password(QStringLiteral("old"), QStringLiteral("new")));
    QCOMPARE(fx.server.count(QStringLiteral("/session-valid")), 1);
    QCOMPARE(fx.server.count(QStringLiteral("/admin/edit-password.action")), 1);
    // Two requests in all, so none went to another path first.
    QCOMPARE(fx.server.requests().size(), 2);
}

void tst_PerUserSettings::requestRootsEndWithSlash_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("root");
    QTest::newRow("cluster") << "cluster" << "http://my-cluster.example" << "http://my-cluster.example/";
    QTest::newRow("kv") << "kv" << "https://kv.other.example/kv4" << "https://kv.other.example/kv4/";
    QTest::newRow("kv with slash") << "kv" << "https://kv.other.example/kv4/" << "https://kv.other.example/kv4/";
}

// The slash is added only to the returned value. The final check shows that the store keeps the
// form the user wrote.
void tst_PerUserSettings::requestRootsEndWithSlash()
{
    QFETCH(QString, key);
    QFETCH(QString, stored);
    QFETCH(QString, root);
    CourierFixture::setStored(key, stored);
    QRemoteService service;
    QCOMPARE(key == QLatin1String("kv") ? service.getKvServerUrl() : service.getClusterUrl(), root);
    QCOMPARE(CourierFixture::stored(key), stored);
}

QTEST_MAIN(tst_PerUserSettings)
#include "tst_perusersettings.moc"
