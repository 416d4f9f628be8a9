/*
 * Checks how a server address is found and chosen: from config.ini, the command line or UDP
 * discovery, and then among several finds. A responder on the loopback network plays the servers;
 * as it can answer from different 127.x addresses, one machine can show several. Before each test
 * the local address entries are replaced by a list the test owns and the static host list is
 * emptied, since a filled list stops ip() from searching. The order of sources is tested in a
 * child process with a real command line; the other tests call the service directly.
 */
#include "childprocess.h"
#include "qremoteservice.h"
#include "serverdiscovery_p.h"
#include "tempinstall.h"

#include <QHostAddress>
#include <QNetworkInterface>
#include <QScriptEngine>
#include <QNetworkAddressEntry>
#include <QUdpSocket>
#include <QtTest>

namespace {

QNetworkAddressEntry entry(const QString &ip, const QString &broadcast)
{
    QNetworkAddressEntry e;
    e.setIp(QHostAddress(ip));
    e.setBroadcast(QHostAddress(broadcast));
    e.setPrefixLength(8);
    return e;
}

// Answers discovery probes on UDP 15810: each probe gets every configured answer, each sent
// from its own address.
class Responder : public QObject
{
public:
    struct Answer
    {
        // Has to be an address this machine can bind, since the searcher learns the server's
        // address from the sender of the datagram and not from its bytes.
        QString from;
        QByteArray bytes;
    };

    bool start()
    {
        // Bound to any IPv4 address so that broadcast probes and those sent straight to loopback
        // both arrive. If the port is taken, start returns false and the test stops there.
        if (!m_socket.bind(QHostAddress::AnyIPv4, 15810))
            return false;
        connect(&m_socket, &QUdpSocket::readyRead, this, [this] {
            // readyRead is not repeated for datagrams left waiting, so all that have arrived are
            // read in one go.
            while (m_socket.hasPendingDatagrams()) {
                char buffer[64];
                QHostAddress sender;
                quint16 port = 0;
                const qint64 n = m_socket.readDatagram(buffer, sizeof buffer, &sender, &port);
                probes.append(QByteArray(buffer, int(n)));
                probeSources.append(port);
                for (const Answer &answer : answers) {
                    // A socket of its own for each answer, because the sender address is fixed by
                    // the bind. Port 0 lets the system choose any free port.
                    QUdpSocket out;
                    out.bind(QHostAddress(answer.from), 0);
                    out.writeDatagram(answer.bytes, sender, port);
                    // The socket is destroyed at the end of this round, so the datagram gets up to
                    // 100 ms to leave first.
                    out.waitForBytesWritten(100);
                }
            }
        });
        return true;
    }

    // Read when a probe arrives, so it may be filled after start but has to be set before the
    // search begins.
    QList<Answer> answers;
    QList<QByteArray> probes;
    QList<quint16> probeSources;

private:
    QUdpSocket m_socket;
};

// Four marker bytes and the port as 32 bits, high byte first, cut to size: 8080 gives 00 00 1F 90
// after the marker, and a size of 6 keeps just the two zero bytes. A port of -1 becomes four FF
// bytes.
QByteArray answer(qint32 port, int size = 8)
{
    QByteArray bytes("\x01\x0F\x0F\x01", 4);
    const quint32 be = qToBigEndian(quint32(port));
    bytes.append(reinterpret_cast<const char *>(&be), 4);
    return bytes.left(size);
}

} // namespace

// Finding the server: config.ini, then the command line, then UDP discovery; ip() and the
// local/LAN tests.
class tst_ServerSearch : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void sourceOrder_data();
    void sourceOrder();
    void discoveryAnswers_data();
    void discoveryAnswers();
    void loopbackProbeRunsPerEntry();
    void probeSocketIsExclusive();
    void reentryDuringDiscovery();
    void severalServers();
    void localServerTwiceIsOneServer();
    void ipChoice_data();
    void ipChoice();
    void localAndLanTests_data();
    void localAndLanTests();
    void checkAvailableWithoutServer();
    void fallbackEntryWithoutMulticast();

private:
    TempInstall *install = nullptr;
    QList<QNetworkAddressEntry> entries;
};

void tst_ServerSearch::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
}

void tst_ServerSearch::init()
{
    install = new TempInstall;
    QVERIFY(install->isValid());
    // Keeps user settings inside the temporary home, so neither the machine's own settings nor
    // those of an earlier test can supply an address.
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, install->home() + QStringLiteral("/.config"));
    entries = {entry(QStringLiteral("127.0.0.1"), QStringLiteral("127.255.255.255"))};
    // The address of the member is handed over, not a copy. A test can therefore assign new
    // entries later without registering them again.
    CourierInternal::setLocalAddressEntries(&entries);
    QRemoteService::hosts->clear();
}

void tst_ServerSearch::cleanup()
{
    // The pointer is taken back before the test object goes away, and the real interfaces count
    // again.
    CourierInternal::setLocalAddressEntries(nullptr);
    delete install;
    install = nullptr;
}

void tst_ServerSearch::sourceOrder_data()
{
    // found is what the search returns, given tells whether config.ini or the command line
    // supplied it, and chosen is what ip() settles on. They differ where ip= overrides the choice
    // or discovery finds the server.
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("port");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("found");
    QTest::addColumn<bool>("given");
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<bool>("serverAnswers"); // a server answers discovery on this machine

    const QStringList cli{QStringLiteral("-h"), QStringLiteral("10.0.0.2"), QStringLiteral("-p"), QStringLiteral("80")};
    QTest::newRow("config.ini, blanks trimmed") << " 192.168.1.2 " << "8080" << QStringList() << "192.168.1.2:8080" << true << "192.168.1.2:8080" << false;
    QTest::newRow("config.ini wins over the command line") << "10.1.1.1" << "81" << cli << "10.1.1.1:81" << true << "10.1.1.1:81" << false;
    QTest::newRow("port 0 falls through") << "10.1.1.1" << "0" << cli << "10.0.0.2:80" << true << "10.0.0.2:80" << false;
    QTest::newRow("port -5 falls through") << "10.1.1.1" << "-5" << cli << "10.0.0.2:80" << true << "10.0.0.2:80" << false;
    QTest::newRow("port abc falls through") << "10.1.1.1" << "abc" << cli << "10.0.0.2:80" << true << "10.0.0.2:80" << false;
    QTest::newRow("empty host falls through") << "" << "81" << cli << "10.0.0.2:80" << true << "10.0.0.2:80" << false;
    QTest::newRow("long options") << "" << "" << QStringList{"--host=10.0.0.2", "--port=80"} << "10.0.0.2:80" << true << "10.0.0.2:80" << false;
    QTest::newRow("long names with values apart") << "" << "" << QStringList{"--host", "10.0.0.2", "--port", "80"} << "10.0.0.2:80" << true << "10.0.0.2:80" << false;
    // The command line accepts port 0, whereas the same value in config.ini makes the search move
    // on to the next source.
    QTest::newRow("no range test on the command line") << "" << "" << QStringList{"-h", "10.0.0.2", "-p", "0"} << "10.0.0.2:0" << true << "10.0.0.2:0" << false;
    // Each option is replaced on its own: the second host wins, while the port given before it
    // stays in force.
    QTest::newRow("later option wins") << "" << "" << QStringList{"-h", "10.0.0.1", "-p", "80", "--host=10.0.0.9"} << "10.0.0.9:80" << true << "10.0.0.9:80" << false;
    QTest::newRow("trailing -h sets nothing") << "" << "" << QStringList{"-p", "80", "-h"} << "" << false << "" << false;
    QTest::newRow("empty --host= fails") << "" << "" << QStringList{"--host=", "--port=80"} << "" << false << "" << false;
    QTest::newRow("port not a number") << "" << "" << QStringList{"-h", "10.0.0.2", "-p", "x"} << "" << false << "" << false;
    QTest::newRow("ip= overrides the choice, not the search") << "10.1.1.1" << "81" << QStringList{"ip=192.168.9.9:8080"} << "10.1.1.1:81" << true << "192.168.9.9:8080" << false;
    QTest::newRow("ip= without value is ignored") << "10.1.1.1" << "81" << QStringList{"ip="} << "10.1.1.1:81" << true << "10.1.1.1:81" << false;
    QTest::newRow("discovery when neither gives one") << "" << "" << QStringList() << "127.0.0.1:7070" << false << "127.0.0.1:7070" << true;
    QTest::newRow("config.ini wins over discovery") << "10.1.1.1" << "81" << QStringList() << "10.1.1.1:81" << true << "10.1.1.1:81" << true;
    QTest::newRow("command line wins over discovery") << "" << "" << cli << "10.0.0.2:80" << true << "10.0.0.2:80" << true;
}

void tst_ServerSearch::sourceOrder()
{
    QFETCH(QString, host);
    QFETCH(QString, port);
    QFETCH(QStringList, args);
    QFETCH(QString, found);
    QFETCH(bool, given);
    QFETCH(QString, chosen);
    QFETCH(bool, serverAnswers);
    // Lives until the end of the test because the probes come from the child process and are
    // counted here after it has finished.
    Responder responder;
    if (serverAnswers) {
        QVERIFY(responder.start());
        responder.answers = {{QStringLiteral("127.0.0.1"), answer(7070)}};
    }
    QMap<QString, QVariant> config;
    // With both values empty the keys are left out altogether; with one empty, both are written,
    // so the row with an empty host tests a present but empty key.
    if (!host.isEmpty() || !port.isEmpty()) {
        config.insert(QStringLiteral("briskohq/host"), host);
        config.insert(QStringLiteral("briskohq/port"), port);
    }
    install->writeConfig(config);

    // A process of its own, so that the command line is real.
    const ChildProcess::Result run = ChildProcess::run(QStringLiteral(SEARCHHELPER), args);
    QVERIFY2(run.ok(), run.output.constData());
    const QList<QByteArray> lines = run.output.split('\n');
    QByteArray result;
    for (const QByteArray &line : lines) {
        if (line.startsWith("RESULT|"))
            result = line;
    }
    const QStringList fields = QString::fromUtf8(result).split(QLatin1Char('|'));
    QCOMPARE(fields.size(), 4);
    QCOMPARE(fields.at(1), found);
    QCOMPARE(fields.at(2), given ? QStringLiteral("1") : QStringLiteral("0"));
    QCOMPARE(fields.at(3), chosen);
    // Discovery runs only when neither config.ini nor the command line gave an address.
    if (serverAnswers)
        QCOMPARE(responder.probes.isEmpty(), given);
}

void tst_ServerSearch::discoveryAnswers_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("found");

    QTest::newRow("8 bytes carry the port") << answer(8080) << QStringList{"127.0.0.1:8080"};
    // The length is given because the bytes contain zeros, at which a plain string would end. It
    // spells out the byte order that the helper produces.
    QTest::newRow("01 0F 0F 01 00 00 1F 90") << QByteArray("\x01\x0F\x0F\x01\x00\x00\x1F\x90", 8) << QStringList{"127.0.0.1:8080"};
    QTest::newRow("6 bytes mean 7070") << answer(8080, 6) << QStringList{"127.0.0.1:7070"};
    QTest::newRow("4 bytes mean 7070") << answer(8080, 4) << QStringList{"127.0.0.1:7070"};
    // The port is read only from an answer of exactly 8 bytes. A longer one with the right marker
    // still counts as a server, at the default 7070.
    QTest::newRow("9 bytes mean 7070") << answer(8080) + "x" << QStringList{"127.0.0.1:7070"};
    QTest::newRow("3 bytes ignored") << answer(8080, 3) << QStringList();
    QTest::newRow("wrong marker ignored") << QByteArray("\x01\x0F\x0F\x02\x00\x00\x1F\x90", 8) << QStringList();
    QTest::newRow("port 0 dropped") << answer(0) << QStringList();
    QTest::newRow("negative port dropped") << answer(-1) << QStringList();
    // 70000 does not fit in 16 bits; cut down it would pass as port 4464. The row shows that the
    // range is tested on the full 32-bit value.
    QTest::newRow("port above 65535 dropped") << answer(70000) << QStringList();
    QTest::newRow("port 65535 kept") << answer(65535) << QStringList{"127.0.0.1:65535"};
}

void tst_ServerSearch::discoveryAnswers()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, found);
    Responder responder;
    QVERIFY(responder.start());
    responder.answers = {{QStringLiteral("127.0.0.1"), bytes}};

    QRemoteService service;
    QCOMPARE(service.searchServer(), found);
    // The search leaves its result in the static list as well, from which later calls of any
    // object choose.
    QCOMPARE(*QRemoteService::hosts, found);
    // An address found by discovery does not count as given, unlike one from config.ini or the
    // command line.
    QVERIFY(!service.addressGiven);
    QVERIFY(!responder.probes.isEmpty());
    for (const QByteArray &probe : responder.probes)
        QCOMPARE(probe, QByteArray("\x01\x02\x03\x04", 4));
}

void tst_ServerSearch::loopbackProbeRunsPerEntry()
{
    entries = {entry(QStringLiteral("127.0.0.1"), QStringLiteral("127.255.255.255")),
               entry(QStringLiteral("127.0.0.2"), QStringLiteral("127.255.255.255"))};
    Responder responder;
    QVERIFY(responder.start());
    responder.answers = {{QStringLiteral("127.0.0.1"), answer(7070)}};

    QRemoteService service;
    QCOMPARE(service.searchServer(), QStringList{QStringLiteral("127.0.0.1:7070")});
    // Two broadcast probes and one loopback probe after each; the answers collapse to one.
    QCOMPARE(responder.probes.size(), 4);
    // The source port is that of the searcher's own socket and has to lie between 10000 and 20000,
    // both ends included.
    for (quint16 source : responder.probeSources) {
        QVERIFY(source >= 10000);
        QVERIFY(source <= 20000);
    }
}

void tst_ServerSearch::probeSocketIsExclusive()
{
    // Another program holds port 10000 on the probe address: the probe moves on.
    QUdpSocket other;
    // Bound with the sharing flags, so that a probe socket that also allowed sharing could take
    // the same port. Only an exclusive bind is turned away and moves to another port.
    QVERIFY(other.bind(QHostAddress::LocalHost, 10000, QAbstractSocket::ShareAddress | QAbstractSocket::ReuseAddressHint));
    Responder responder;
    QVERIFY(responder.start());
    responder.answers = {{QStringLiteral("127.0.0.1"), answer(7070)}};

    QRemoteService service;
    QCOMPARE(service.searchServer(), QStringList{QStringLiteral("127.0.0.1:7070")});
    QVERIFY(!responder.probeSources.contains(10000));
    QCOMPARE(other.hasPendingDatagrams(), false);
}

void tst_ServerSearch::reentryDuringDiscovery()
{
    // An event handled inside the discovery wait of ip() calls into the same object.
    Responder responder;
    QVERIFY(responder.start());
    responder.answers = {{QStringLiteral("127.0.0.1"), answer(7070)}};
    QRemoteService service;
    service.sessionId = QStringLiteral("S-1");
    QString seen;
    QString nestedIp;
    // Set for 100 ms so that it falls inside the discovery wait of the outer ip() call, which has
    // to process events for it to run at all.
    QTimer::singleShot(100, &service, [&] {
        seen = service.getSessionId();
        nestedIp = service.ip();
    });
    QCOMPARE(service.ip(), QStringLiteral("127.0.0.1:7070"));
    QCOMPARE(seen, QStringLiteral("S-1"));
    // The nested call need not find the server; it has to return without blocking the outer one. A
    // null string would mean that the handler had not got that far.
    QVERIFY(!nestedIp.isNull());
}

void tst_ServerSearch::severalServers()
{
    Responder responder;
    QVERIFY(responder.start());
    responder.answers = {{QStringLiteral("127.0.0.1"), answer(7070)},
                         {QStringLiteral("127.0.0.3"), answer(7071)}};

    QRemoteService service;
    QVERIFY(service.isMultiServer());
    const QStringList found{QStringLiteral("127.0.0.1:7070"), QStringLiteral("127.0.0.3:7071")};
    QCOMPARE(*QRemoteService::hosts, found);
    QVERIFY(service.findLanServer(found));
    QVERIFY(!service.findLocalServer(found));
    // With several, a first entry on this machine gives way to the last.
    QCOMPARE(service.ip(), QStringLiteral("127.0.0.3:7071"));
}

void tst_ServerSearch::localServerTwiceIsOneServer()
{
    entries = {entry(QStringLiteral("127.0.0.5"), QStringLiteral("127.255.255.255"))};
    Responder responder;
    QVERIFY(responder.start());
    responder.answers = {{QStringLiteral("127.0.0.1"), answer(7070)},
                         {QStringLiteral("127.0.0.5"), answer(7070)}};

    QRemoteService service;
    QVERIFY(!service.isMultiServer());
    QCOMPARE(QRemoteService::hosts->size(), 2);
    QVERIFY(service.findLocalServer(*QRemoteService::hosts));
}

// The first entry is chosen unless it is local and others follow; then the last one is. With three
// entries the middle one is passed over, as the last row shows.
void tst_ServerSearch::ipChoice_data()
{
    QTest::addColumn<QStringList>("known");
    QTest::addColumn<QString>("chosen");
    QTest::newRow("local first, several: the last") << QStringList{"127.0.0.1:7070", "192.168.1.5:7070"} << "192.168.1.5:7070";
    QTest::newRow("remote first: the first") << QStringList{"10.0.0.3:7070", "127.0.0.1:7070"} << "10.0.0.3:7070";
    QTest::newRow("local alone") << QStringList{"127.0.0.1:7070"} << "127.0.0.1:7070";
    QTest::newRow("three, local first") << QStringList{"127.0.0.1:7070", "10.0.0.3:7070", "10.0.0.4:7070"} << "10.0.0.4:7070";
}

void tst_ServerSearch::ipChoice()
{
    QFETCH(QStringList, known);
    QFETCH(QString, chosen);
    *QRemoteService::hosts = known;
    QRemoteService service;
    QCOMPARE(service.ip(), chosen);
    QCOMPARE(*QRemoteService::hosts, known); // no new search while the list holds something
}

// A list is local when it has entries and each is on this machine; one remote entry makes it LAN
// instead. An empty list is neither, so a false from one test does not imply a true from the
// other.
void tst_ServerSearch::localAndLanTests_data()
{
    QTest::addColumn<QStringList>("list");
    QTest::addColumn<bool>("local");
    QTest::addColumn<bool>("lan");
    QTest::newRow("empty") << QStringList() << false << false;
    QTest::newRow("loopback") << QStringList{"127.0.0.1:7070"} << true << false;
    QTest::newRow("own address") << QStringList{"127.0.0.1:7070", "127.0.0.9:7070"} << true << false;
    QTest::newRow("loopback and a remote one") << QStringList{"127.0.0.1:7070", "192.168.1.9:7070"} << false << true;
    QTest::newRow("remote only") << QStringList{"192.168.1.9:7070"} << false << true;
}

void tst_ServerSearch::localAndLanTests()
{
    QFETCH(QStringList, list);
    QFETCH(bool, local);
    QFETCH(bool, lan);
    entries = {entry(QStringLiteral("127.0.0.9"), QStringLiteral("127.255.255.255")),
               entry(QStringLiteral("127.0.0.10"), QStringLiteral("127.255.255.255"))};
    QRemoteService service;
    QCOMPARE(service.findLocalServer(list), local);
    QCOMPARE(service.findLanServer(list), lan);
}

void tst_ServerSearch::checkAvailableWithoutServer()
{
    // No responder runs and no address is configured, so the search ends with an empty list, and
    // ip() returns empty text.
    QRemoteService service;
    QVERIFY(!service.checkAvailable());
    QVERIFY(QRemoteService::hosts->isEmpty());
    QCOMPARE(service.ip(), QString());
    // Operations that need the address give up before sending anything.
    QVERIFY(!service.isInited());
    QVERIFY(!service.isCloud());
    QVERIFY(!service.restartRemoteService());
    QScriptEngine engine;
    QScriptValue shop = engine.newObject();
    QVERIFY(!service.getShop(&shop));
    // A failed getShop leaves the caller's object untouched: the property does not exist, rather
    // than being present and empty.
    QVERIFY(!shop.property("id").isValid());
}

void tst_ServerSearch::fallbackEntryWithoutMulticast()
{
    // Drops the list set by init, because the fallback applies to the machine's real interfaces.
    CourierInternal::setLocalAddressEntries(nullptr);
    const QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface &iface : interfaces) {
        // The fallback needs a machine where no interface can multicast. One that can is enough to
        // skip the test, since probes would then go out by that interface's own entries.
        if (iface.flags() & QNetworkInterface::CanMulticast)
            QSKIP("an interface that can multicast exists here");
    }
    Responder responder;
    QVERIFY(responder.start());
    responder.answers = {{QStringLiteral("127.0.0.1"), answer(7070)}};
    QRemoteService service;
    QCOMPARE(service.searchServer(), QStringList{QStringLiteral("127.0.0.1:7070")});
    // One probe to 255.255.255.255 from 127.0.0.1 and one loopback probe.
    QCOMPARE(responder.probes.size(), 2);
    QVERIFY(service.findLocalServer({QStringLiteral("127.0.0.1:7070")}));
}

QTEST_MAIN(tst_ServerSearch)
#include "tst_serversearch.moc"
