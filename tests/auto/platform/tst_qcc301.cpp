/*
 * Checks a thread object that keeps a register of sockets while their data stays available to
 * whoever else reads them. Covered are adding, removing, sockets deleted while registered, and the
 * start and end of the thread itself.
 */
#include "qcc301.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

class tst_QCC301 : public QObject
{
    Q_OBJECT
private slots:
    void recordsSocketsWithoutTouchingThem();
    void forgetsDeletedSockets();
    void threadStartsOnceAndStopsOnDestruction();
};

void tst_QCC301::recordsSocketsWithoutTouchingThem()
{
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, server.serverPort());
    QVERIFY(server.waitForNewConnection(5000));
    // The accepted socket is a child of the server and goes with it, after the reader, which is
    // declared later and so destroyed first.
    QTcpSocket *accepted = server.nextPendingConnection();
    QVERIFY(client.waitForConnected(5000));

    QCC301 reader;
    reader.start();
    reader.addSocket(accepted);
    reader.addSocket(accepted); // once only
    reader.addSocket(nullptr);
    QCOMPARE(reader.socketCount(), 1);
    QVERIFY(reader.holds(accepted));

    client.write("3|");
    QVERIFY(client.waitForBytesWritten(5000));
    QTRY_COMPARE(accepted->bytesAvailable(), qint64(2));
    // Gives the running thread time to take the bytes, if it were to read at all.
    QTest::qWait(100);
    // The bytes are still there for the socket's own reader.
    QCOMPARE(accepted->readAll(), QByteArray("3|"));
    QCOMPARE(accepted->state(), QAbstractSocket::ConnectedState);

    reader.removeSocket(accepted);
    QCOMPARE(reader.socketCount(), 0);
    QVERIFY(!reader.holds(accepted));
}

void tst_QCC301::forgetsDeletedSockets()
{
    QCC301 reader;
    auto *a = new QTcpSocket;
    auto *b = new QTcpSocket;
    reader.addSocket(a);
    reader.addSocket(b);
    QCOMPARE(reader.socketCount(), 2);
    // Deleted without removeSocket(): the count must still fall from 2 to 1, or the register would
    // keep a dangling pointer.
    delete a;
    QCOMPARE(reader.socketCount(), 1);
    reader.removeSocket(b);
    delete b;
    QCOMPARE(reader.socketCount(), 0);
}

void tst_QCC301::threadStartsOnceAndStopsOnDestruction()
{
    auto *reader = new QCC301;
    QSignalSpy started(reader, &QThread::started);
    QSignalSpy finished(reader, &QThread::finished);
    reader->start(QThread::InheritPriority);
    QTRY_COMPARE(started.count(), 1);
    reader->start(); // already running: nothing happens
    QTest::qWait(50);
    QCOMPARE(started.count(), 1);
    QVERIFY(reader->isRunning());
    delete reader;
    // Counted straight after the delete, so the destructor itself must have waited for the thread
    // to end.
    QCOMPARE(finished.count(), 1);
}

QTEST_GUILESS_MAIN(tst_QCC301)
#include "tst_qcc301.moc"
