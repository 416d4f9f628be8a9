#include "lanlauncher.h"
#include "logkit.h"
#include "mailbox.h"
#include "qbrowserview.h"
#include "qpaylink.h"
#include "qreservemainwindow.h"
#include "stationlog.h"
#include "versionlocale.h"

#include <QApplication>
#include <QPointer>
#include <QTimer>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    LogKit::start();
    qInstallMessageHandler(logMessageHandler);
    applyVersionLocale();
    QPaylink::clearEarlierRequests();
    // The launcher sets the locale codec, loads the translations, shows the splash while it
    // finds the server, refuses several servers and opens the cashier application.
    LanLauncher launcher(QStringLiteral("100_700"), true);
    QPointer<QBrowserView> view = launcher.open();
    if (!view)
        return 0;
    view->setAttribute(Qt::WA_QuitOnClose);

    QPaylink *paylink = new QPaylink; // lives until the process ends
    paylink->start();
    QObject::connect(view, &QBrowserView::closed, paylink, &QPaylink::aboutToQuit);
    if (view->isHidden()) { // closed before the loop ran: end through the loop
        paylink->aboutToQuit();
        QTimer::singleShot(0, qApp, &QCoreApplication::quit);
    }

    // The operator panel covers the right-hand side of the 1024 x 768 cashier screen; the
    // cashier page shows it when needed.
    QReserveMainWindow *panel = new QReserveMainWindow(view);
    panel->hide();
    panel->move(434, 0);

    const int code = app.exec();
    do {
        paylink->aboutToQuit();
    } while (paylink->isRunning());
    // The last replies and events, should another program hold the shared database now.
    Mailbox::writeQueuedBeforeExit(3000);
    LogKit::stop();
    return code;
}
