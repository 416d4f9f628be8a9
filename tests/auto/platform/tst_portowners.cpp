/*
 * Checks the lookup of which process listens on a TCP port, and the killing of that process,
 * against real sockets. A listener in this program and a separate helper program holding a port
 * must both be reported with pid, address and executable. Port numbers are picked at run time, so
 * no fixed port has to be free.
 */
#include "childprocess.h"
#include "freeport.h"
#include "portowners.h"
#include "tempinstall.h"

#include <QFile>
#include <QTcpServer>
#include <QtTest>

#include <unistd.h>

class tst_PortOwners : public QObject
{
    Q_OBJECT
private slots:
    void findsOwnListener();
    void findsForeignProgramAndKillsIt_data();
    void findsForeignProgramAndKillsIt();
    void refusesInitAndSelf();
    void freePortHasNoListeners();
};

void tst_PortOwners::findsOwnListener()
{
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    const auto found = PortOwners::listeners(server.serverPort());
    QCOMPARE(found.size(), 1);
    QCOMPARE(found.first().pid, qint64(getpid()));
    QCOMPARE(found.first().address, QHostAddress(QHostAddress::LocalHost));
    QCOMPARE(found.first().executable, QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath());
    QCOMPARE(found.first().uid, geteuid());
}

void tst_PortOwners::findsForeignProgramAndKillsIt_data()
{
    QTest::addColumn<QString>("address");
    QTest::newRow("any address") << "0.0.0.0";
    QTest::newRow("loopback") << "127.0.0.1";
}

void tst_PortOwners::findsForeignProgramAndKillsIt()
{
    QFETCH(QString, address);
    const quint16 port = FreePort::tcp();
    QVERIFY(port > 0);
    TempInstall install;
    qint64 pid = 0;
    QVERIFY(ChildProcess::startDetached(PORTHOLDER, {address, QString::number(port)}, QString(), &pid));
    // The helper runs detached and binds its port some time after startDetached() returns, hence
    // the polling.
    QTRY_VERIFY_WITH_TIMEOUT(PortOwners::isListening(port), 5000);

    const auto found = PortOwners::listeners(port);
    QCOMPARE(found.size(), 1);
    QCOMPARE(found.first().pid, pid);
    QCOMPARE(found.first().address, QHostAddress(address));
    QCOMPARE(found.first().executable, QFileInfo(PORTHOLDER).canonicalFilePath());

    QVERIFY(PortOwners::kill(pid));
    QTRY_VERIFY_WITH_TIMEOUT(!PortOwners::isListening(port), 5000);
    // Binding the same address and port again proves that the port is free, not just that it is no
    // longer listed.
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress(address), port));
}

void tst_PortOwners::refusesInitAndSelf()
{
    QVERIFY(!PortOwners::kill(1));
    // Handed on to kill(2), 0 would signal this program's whole process group and -1 every process
    // it may signal.
    QVERIFY(!PortOwners::kill(0));
    QVERIFY(!PortOwners::kill(-1));
    QVERIFY(!PortOwners::kill(getpid()));
}

void tst_PortOwners::freePortHasNoListeners()
{
    const quint16 port = FreePort::tcp();
    QVERIFY(port > 0);
    QVERIFY(PortOwners::listeners(port).isEmpty());
    QVERIFY(!PortOwners::isListening(port));
}

QTEST_GUILESS_MAIN(tst_PortOwners)
#include "tst_portowners.moc"
