// The console's server state: one change signal per real change, none for the same value.
#include "qstatus.h"

#include <QSignalSpy>
#include <QtTest>

// Checks a QStatus object on its own: first the values it starts with, then that a write which
// changes a property emits statusChanged once and a write of the same value emits nothing. The
// data rows pair a property name with its start value and one other value, and a single test body
// runs them all through the meta-object system. The start values in the rows have to agree with
// initialValues().
class tst_QStatus : public QObject
{
    Q_OBJECT
private slots:
    void initialValues();
    void oneSignalPerChange_data();
    void oneSignalPerChange();
};

void tst_QStatus::initialValues()
{
    QStatus status;
    QCOMPARE(status.installed(), false);
    QCOMPARE(status.unknownServer(), true);
    QCOMPARE(status.inited(), false);
    QCOMPARE(status.localServer(), false);
    QCOMPARE(status.networkServer(), false);
    QCOMPARE(status.cloud(), false);
    QCOMPARE(status.multiServer(), false);
    QCOMPARE(status.started(), false);
    QCOMPARE(status.ip(), QString());
    QCOMPARE(status.port(), 0);
}

void tst_QStatus::oneSignalPerChange_data()
{
    QTest::addColumn<QByteArray>("property");
    QTest::addColumn<QVariant>("initial");
    QTest::addColumn<QVariant>("other");
    for (const char *name : {"installed", "inited", "localServer", "networkServer", "cloud", "multiServer", "started"})
        QTest::newRow(name) << QByteArray(name) << QVariant(false) << QVariant(true);
    QTest::newRow("unknownServer") << QByteArray("unknownServer") << QVariant(true) << QVariant(false);
    QTest::newRow("ip") << QByteArray("ip") << QVariant(QString()) << QVariant(QString("10.0.0.5"));
    QTest::newRow("port") << QByteArray("port") << QVariant(0) << QVariant(7070);
}

void tst_QStatus::oneSignalPerChange()
{
    QFETCH(QByteArray, property);
    QFETCH(QVariant, initial);
    QFETCH(QVariant, other);
    QStatus status;
    QSignalSpy spy(&status, &QStatus::statusChanged);

    // setProperty() returns false for a name the class does not declare, so a misspelt row fails
    // here. For port the writes are 0, 7070, 7070, 0 and the signal count goes 0, 1, 1, 2.
    QVERIFY(status.setProperty(property, initial));
    QCOMPARE(spy.count(), 0);
    QVERIFY(status.setProperty(property, other));
    QCOMPARE(spy.count(), 1);
    QCOMPARE(status.property(property), other);
    QVERIFY(status.setProperty(property, other));
    QCOMPARE(spy.count(), 1);
    QVERIFY(status.setProperty(property, initial));
    QCOMPARE(spy.count(), 2);
}

QTEST_GUILESS_MAIN(tst_QStatus)
#include "tst_qstatus.moc"
