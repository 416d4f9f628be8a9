#include "cfgcore.h"
#include "lanlauncher.h"
#include "logkit.h"
#include "mailbox.h"
#include "qbrowserview.h"
#include "qmessagedialog.h"
#include "qpaylink.h"
#include "qreservemainwindow.h"
#include "singlestation.h"
#include "stationlog.h"
#include "versionlocale.h"

#include <QApplication>
#include <QPointer>
#include <QTextCodec>
#include <QTimer>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    LogKit::start();
    qInstallMessageHandler(logMessageHandler);
    applyVersionLocale();
    // One station per program folder: a second start ends here, before it touches the mailbox
    // or the machine. The lock is held until the process ends (never freed).
    const SingleStation *station = new SingleStation;
    if (station->isRunning()) {
        qCritical("the cash station is already running from %s: this start ends", qPrintable(station->folder()));
        QTextCodec::setCodecForLocale(QTextCodec::codecForLocale());
        loadTranslator();
        QMessageDialog::information(nullptr, QObject::tr("Message"), QObject::tr("The cash station is already running."),
                                    QString(), QString(), false);
        LogKit::stop();
        return 0;
    }
    // Before the page's command port opens: nothing the pages send to this run is set aside.
    Mailbox::setAsideEarlierRun();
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
