/*
 * Records firewall rules in a fresh install folder and reads them back, once through FirewallRules
 * directly and once through the netsh program run as a child process. The environment variable set
 * in init() names the folder, and it must be set before either route is used. Both routes are
 * judged by recorded(), which turns the stored rules into plain string lists that can be compared
 * with the expected rows.
 */
#include "childprocess.h"
#include "firewallrules.h"
#include "tempinstall.h"

#include <QFile>
#include <QtTest>

using Rules = QList<QStringList>;   // protocol, port, name

namespace {

Rules recorded()
{
    Rules out;
    const QList<FirewallRules::Rule> list = FirewallRules::rules();
    for (const FirewallRules::Rule &r : list)
        out.append({r.protocol, QString::number(r.port), r.name});
    return out;
}

} // namespace

class tst_FirewallRules : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void addsAndReplacesByName();
    void refusesBadRules_data();
    void refusesBadRules();
    void netsh_data();
    void netsh();

private:
    std::unique_ptr<TempInstall> m_install;
};

// Qt Test runs this before each data row as well as each plain test, so a row starts with no rules
// and cannot pass on what an earlier one left.
void tst_FirewallRules::init()
{
    m_install = std::make_unique<TempInstall>();
    qputenv("BRISKO_SERVICE_DIR", QFile::encodeName(m_install->path(QStringLiteral("services"))));
}

// Runs after a failed test too, so the variable does not outlast the install it points into.
void tst_FirewallRules::cleanup()
{
    qunsetenv("BRISKO_SERVICE_DIR");
    m_install.reset();
}

void tst_FirewallRules::addsAndReplacesByName()
{
    QVERIFY(FirewallRules::rules().isEmpty());
    QVERIFY(FirewallRules::add({QStringLiteral("UDP"), 15810, QStringLiteral("Brisko_UDP_15810")}));
    // Given in lower case, the protocol is expected back as "TCP".
    QVERIFY(FirewallRules::add({QStringLiteral("tcp"), 17170, QStringLiteral("Brisko_TCP_17170")}));
    QVERIFY(FirewallRules::add({QStringLiteral("TCP"), 7070, QStringLiteral("Brisko_TCP_7070")}));
    QCOMPARE(recorded(), (Rules{{"UDP", "15810", "Brisko_UDP_15810"},
                                {"TCP", "17170", "Brisko_TCP_17170"},
                                {"TCP", "7070", "Brisko_TCP_7070"}}));
    // The name is the key: the same name with another protocol and port overwrites the second
    // entry where it stands, so the list keeps three rules in their order.
    QVERIFY(FirewallRules::add({QStringLiteral("UDP"), 17171, QStringLiteral("Brisko_TCP_17170")}));
    QCOMPARE(recorded(), (Rules{{"UDP", "15810", "Brisko_UDP_15810"},
                                {"UDP", "17171", "Brisko_TCP_17170"},
                                {"TCP", "7070", "Brisko_TCP_7070"}}));
    QVERIFY(QFile::exists(m_install->path(QStringLiteral("services/firewall.ini"))));
}

void tst_FirewallRules::refusesBadRules_data()
{
    QTest::addColumn<QString>("protocol");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("name");
    // A row spoils one field and keeps the other two valid, so the refusal can come from that
    // field alone.
    QTest::newRow("other protocol") << "ICMP" << 80 << "x";
    QTest::newRow("port 0") << "TCP" << 0 << "x";
    QTest::newRow("no name") << "TCP" << 80 << "";
}

void tst_FirewallRules::refusesBadRules()
{
    QFETCH(QString, protocol);
    QFETCH(int, port);
    QFETCH(QString, name);
    // The cast wraps above 65535, so 70000 would arrive as 4464, a valid port. Ports that are too
    // large are therefore tried through netsh, which gets them as text.
    QVERIFY(!FirewallRules::add({protocol, quint16(port), name}));
    QVERIFY(FirewallRules::rules().isEmpty());
}

void tst_FirewallRules::netsh_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("output");
    QTest::addColumn<Rules>("rules");
    QTest::newRow("udp opening") << QStringList{"firewall", "add", "portopening", "UDP", "15810", "Brisko_UDP_15810"}
                                 << 0 << "Ok." << Rules{{"UDP", "15810", "Brisko_UDP_15810"}};
    QTest::newRow("tcp opening") << QStringList{"firewall", "add", "portopening", "TCP", "7070", "Brisko_TCP_7070"}
                                 << 0 << "Ok." << Rules{{"TCP", "7070", "Brisko_TCP_7070"}};
    QTest::newRow("bad protocol") << QStringList{"firewall", "add", "portopening", "ICMP", "7070", "x"} << 1 << "not valid" << Rules{};
    // Cut to 16 bits this would be recorded as port 4464; the empty rule list shows that it was
    // not.
    QTest::newRow("bad port") << QStringList{"firewall", "add", "portopening", "TCP", "70000", "x"} << 1 << "not valid" << Rules{};
    QTest::newRow("missing name") << QStringList{"firewall", "add", "portopening", "TCP", "7070"} << 1 << "not valid" << Rules{};
    QTest::newRow("other command") << QStringList{"advfirewall", "reset"} << 1 << "not valid" << Rules{};
}

void tst_FirewallRules::netsh()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, output);
    QFETCH(Rules, rules);
    const ChildProcess::Result r = ChildProcess::run(QStringLiteral(BRISKO_BIN_DIR "/netsh"), arguments);
    // Checked first, so that a program that could not be started is not reported as a wrong exit
    // code.
    QVERIFY(r.started);
    QCOMPARE(r.exitCode, exitCode);
    QVERIFY2(r.output.contains(output.toUtf8()), r.output.constData());
    // The rules are read in this process although the child wrote them, so the child must have
    // used the same service folder.
    QCOMPARE(recorded(), rules);
}

QTEST_GUILESS_MAIN(tst_FirewallRules)
#include "tst_firewallrules.moc"
