/*
 * Hosts the watchdog in a Qt event loop: the runner's start and stop handlers pass back the
 * success flag which the service sets by reference.
 */
#include "monitormain.h"

#include "serviceapplication.h"

#include <QCoreApplication>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    TKVSentinel service;
    ServiceApplication runner;
    runner.setStartHandler([&service] {
        bool started = false;
        service.ServiceStart(started);
        return started;
    });
    runner.setStopHandler([&service] {
        bool stopped = false;
        service.ServiceStop(stopped);
        return stopped;
    });
    return runner.exec();
}
