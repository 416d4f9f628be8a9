/*
 * Opens one window on the LAN server's application and runs the event loop for it. open() waits
 * for an address, stops if several servers answer, and otherwise has the shell find the view for
 * host, port and key. exec() then decides whether a loop is needed.
 */
#include "lanlauncher.h"

#include "cfgcore.h"
#include "launchersplash.h"
#include "qbrowserview.h"
#include "qremoteservice.h"
#include "serverwait.h"

#include <QApplication>
#include <QDebug>
#include <QPointer>
#include <QTextCodec>
#include <QTimer>

LanLauncher::LanLauncher(const QString &key, bool localCodec)
    : m_key(key)
    , m_localCodec(localCodec)
{
}

// An address without a colon is both first and last part: "pos:8080" gives "pos" and 8080, "pos"
// gives "pos" and 0.
QPair<QString, int> LanLauncher::splitAddress(const QString &address)
{
    const QStringList parts = address.split(QLatin1Char(':'));
    return qMakePair(parts.first(), parts.last().toInt());
}

QBrowserView *LanLauncher::open()
{
    if (m_localCodec)
        QTextCodec::setCodecForLocale(QTextCodec::codecForLocale());
    loadTranslator();

    LauncherSplash splash;

    QRemoteService service;
    const QString address = ServerWait::address(service);
    if (ServerWait::refuseSeveral(service, splash))
        return nullptr;

    const QPair<QString, int> server = splitAddress(address);
    m_shell = std::make_unique<QBriskoShell>();
    QPointer<QBrowserView> view = m_shell->findAndShowView(server.first, server.second, m_key);
    qDebug().noquote().nospace() << "Width: " << view->width() << " Height: " << view->height();
    splash.finish(view);
    return view;
}

int LanLauncher::exec()
{
    QPointer<QBrowserView> view = open();
    // The shell is made after the several-servers check, so none here means open() refused.
    if (!m_shell)
        return 0;
    // Closed before the loop ran, the window did not end the program: end it now, through
    // the loop, so the shell still hears of the quit.
    if (!view || view->isHidden())
        QTimer::singleShot(0, qApp, &QCoreApplication::quit);
    return QApplication::exec();
}
