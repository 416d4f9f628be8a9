/*
 * Exercises the service monitor from the mapping of service states to event numbers up to a live
 * thread that posts those events. The cases that watch a live monitor build a temporary install,
 * set BRISKO_SERVICE_DIR to a folder in it and place Tomcat program files there, since these
 * decide which service name the monitor takes. Events are seen through a filter on the application
 * object, so it has to be installed before the monitor starts, and the waits must keep the event
 * loop turning for posted events to arrive.
 */
#include "qservicemonitor.h"
#include "servicemanager.h"
#include "tempinstall.h"

#include <QtTest>

// Counts the service-state events that reach the application object.
class EventCounter : public QObject
{
public:
    QList<int> types;
    bool eventFilter(QObject *, QEvent *event) override
    {
        // A filter on the application object is offered events meant for other objects too, so the
        // number range does the picking: 2001 and 2512 are kept, 2000 is not.
        if (event->type() > 2000 && event->type() <= 2512)
            types << int(event->type());
        // False lets the event go on to its receiver; the counter only observes.
        return false;
    }
};

class tst_QServiceMonitor : public QObject
{
    Q_OBJECT
private slots:
    void eventTypes_data();
    void eventTypes();
    void registryPerKey();
    void nameChoice_data();
    void nameChoice();
    void eventsOncePerSecond_data();
    void eventsOncePerSecond();
    void stopsPromptly();
};

void tst_QServiceMonitor::eventTypes_data()
{
    QTest::addColumn<quint32>("state");
    QTest::addColumn<int>("type");
    // States 1 to 7 map to 2000 plus a single bit, 2 to the power of state - 1: state 4 gives 2000
    // + 8 = 2008. Anything outside that range gives 2512. The u suffix matters, because a row
    // value must have exactly the column's type.
    QTest::newRow("stopped") << 1u << 2001;
    QTest::newRow("start pending") << 2u << 2002;
    QTest::newRow("stop pending") << 3u << 2004;
    QTest::newRow("running") << 4u << 2008;
    QTest::newRow("continue pending") << 5u << 2016;
    QTest::newRow("pause pending") << 6u << 2032;
    QTest::newRow("paused") << 7u << 2064;
    QTest::newRow("unreadable") << 0u << 2512;
    QTest::newRow("unknown") << 8u << 2512;
}

void tst_QServiceMonitor::eventTypes()
{
    QFETCH(quint32, state);
    QFETCH(int, type);
    QCOMPARE(QServiceMonitor::eventType(state), type);
}

void tst_QServiceMonitor::registryPerKey()
{
    QServiceMonitor *first = QServiceMonitor::ServiceMonitor(QStringLiteral("Tomcat7"));
    QVERIFY(first);
    QCOMPARE(QServiceMonitor::ServiceMonitor(QStringLiteral("Tomcat7")), first);
    QServiceMonitor *other = QServiceMonitor::ServiceMonitor(QStringLiteral("Other"));
    QVERIFY(other != first);
    // Looking a monitor up neither starts its thread nor takes the key as its service name.
    QVERIFY(!first->isRunning());
    QVERIFY(first->getServiceName().isEmpty());
}

void tst_QServiceMonitor::nameChoice_data()
{
    QTest::addColumn<QStringList>("programs");
    QTest::addColumn<QString>("name");
    QTest::newRow("only tomcat6") << QStringList{"tomcat6"} << "Tomcat6";
    QTest::newRow("only tomcat7") << QStringList{"tomcat7"} << "Tomcat7";
    // With both programs present, tomcat6 wins.
    QTest::newRow("both") << QStringList{"tomcat6", "tomcat7"} << "Tomcat6";
    QTest::newRow("none") << QStringList{} << "";
}

void tst_QServiceMonitor::nameChoice()
{
    QFETCH(QStringList, programs);
    QFETCH(QString, name);
    TempInstall install;
    qputenv("BRISKO_SERVICE_DIR", QFile::encodeName(install.path(QStringLiteral("services"))));
    for (const QString &program : programs)
        QVERIFY(install.writeFile(QStringLiteral("tomcat/bin/") + program, "#!/bin/sh\n"));
    EventCounter counter;
    qApp->installEventFilter(&counter);
    QServiceMonitor monitor;
    monitor.start();
    if (name.isEmpty()) {
        // The absence of events cannot be polled for, so this waits a fixed time, longer than the
        // one-second pace tested below.
        QTest::qWait(1500);
        QVERIFY(counter.types.isEmpty());
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(monitor.getServiceName(), name, 5000);
        // A name that the service manager does not know reads as 2512.
        QTRY_VERIFY_WITH_TIMEOUT(!counter.types.isEmpty(), 5000);
        QCOMPARE(counter.types.first(), 2512);
    }
    QCOMPARE(monitor.getServiceName(), name);
    monitor.stop();
    qApp->removeEventFilter(&counter);
    qunsetenv("BRISKO_SERVICE_DIR");
}

void tst_QServiceMonitor::eventsOncePerSecond_data()
{
    QTest::addColumn<bool>("running");
    QTest::addColumn<int>("type");
    QTest::newRow("running service") << true << 2008;
    QTest::newRow("service that does not exist") << false << 2512;
}

void tst_QServiceMonitor::eventsOncePerSecond()
{
    QFETCH(bool, running);
    QFETCH(int, type);
    TempInstall install;
    qputenv("BRISKO_SERVICE_DIR", QFile::encodeName(install.path(QStringLiteral("services"))));
    // Both rows need the program file, as the monitor finds its service name by it; only the first
    // row also registers a service of that name.
    QVERIFY(install.writeFile(QStringLiteral("tomcat/bin/tomcat7"), "#!/bin/sh\n"));
    if (running) {
        ServiceManager manager;
        ServiceManager::Config config;
        config.name = QStringLiteral("Tomcat7");
        config.commandLine = QStringLiteral("\"%1\"").arg(QStringLiteral(SERVICESTUB));
        QVERIFY(manager.create(config));
        QVERIFY(manager.start(config.name));
        ServiceManager::Status status;
        // The monitor must not start before the service runs: an event for a pending start would
        // be recorded as 2002 and break the check that all events have one type.
        QTRY_VERIFY_WITH_TIMEOUT(manager.query(config.name, &status) && status.currentState == ServiceManager::Running, 10000);
    }
    EventCounter counter;
    qApp->installEventFilter(&counter);
    QServiceMonitor monitor;
    monitor.start();
    // The measured window opens after the first event, so the thread's start-up time does not
    // count.
    QTRY_VERIFY_WITH_TIMEOUT(!counter.types.isEmpty(), 5000);
    QElapsedTimer clock;
    clock.start();
    const int before = counter.types.size();
    QTest::qWait(3500);
    const int posted = counter.types.size() - before;
    // One event per second gives 3 or 4 in 3.5 seconds; the bounds leave one more on either side
    // for a slow machine.
    QVERIFY2(posted >= 2 && posted <= 5, qPrintable(QString::number(posted)));
    QCOMPARE(counter.types.count(type), counter.types.size());
    monitor.stop();
    qApp->removeEventFilter(&counter);
    if (running) {
        ServiceManager manager;
        QVERIFY(manager.stop(QStringLiteral("Tomcat7")));
        ServiceManager::Status status;
        QTRY_VERIFY_WITH_TIMEOUT(manager.query(QStringLiteral("Tomcat7"), &status) && status.currentState == ServiceManager::Stopped, 20000);
    }
    qunsetenv("BRISKO_SERVICE_DIR");
}

void tst_QServiceMonitor::stopsPromptly()
{
    TempInstall install;
    QServiceMonitor monitor;
    monitor.start();
    // Without this wait the quit signal could come before the thread is up.
    QTRY_VERIFY(monitor.isRunning());
    QElapsedTimer clock;
    clock.start();
    // What the application's end does.
    QVERIFY(QMetaObject::invokeMethod(qApp, "aboutToQuit", Qt::DirectConnection));
    // No event loop turns between the signal and this check, so the thread must have ended before
    // the signal's handlers returned.
    QVERIFY(monitor.isFinished());
    QVERIFY(clock.elapsed() < 1000);
}

QTEST_GUILESS_MAIN(tst_QServiceMonitor)
#include "tst_qservicemonitor.moc"
