#pragma once

#include "pageclient.h"
#include "qbrowserview.h"
#include "qsocketservice.h"
#include "qtcpconnectionhandler.h"
#include "tempinstall.h"

#include <QPointer>

#include <memory>

// A host window whose command service listens on a free port, and a page connected to it.
struct HostFixture
{
    std::unique_ptr<TempInstall> install = std::make_unique<TempInstall>();
    QPointer<QBrowserView> view = new QBrowserView;
    QSocketService service;
    QList<QPointer<QTcpConnectionHandler>> handlers;
    PageClient page;

    HostFixture()
    {
        QObject::connect(&service, &QSocketService::socketConnected, view.data(), &QBrowserView::socketConnected);
        QObject::connect(&service, &QSocketService::socketConnected, &service,
                         [this](QTcpConnectionHandler *h) { handlers.append(h); });
        service.setServerPort(0);
    }
    ~HostFixture() { delete view; }

    bool connectPage()
    {
        return page.open(service.serverPort()) && QTest::qWaitFor([this] { return !handlers.isEmpty(); }, 5000);
    }
    // Sends one message and returns what the page received within the time.
    QByteArray command(const QByteArray &message, int expected, int timeoutMs = 5000)
    {
        page.send(message);
        return expected > 0 ? page.receive(expected, timeoutMs) : page.drain(timeoutMs);
    }
};
