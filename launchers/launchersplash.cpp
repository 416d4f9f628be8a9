/*
 * Shows a start picture and takes it down when the launcher's window has appeared, has gone or has
 * taken too long. finish() runs a local event loop, so the window's own events are handled during
 * the wait.
 */
#include "launchersplash.h"

#include <QEventLoop>
#include <QPixmap>
#include <QPointer>
#include <QSplashScreen>
#include <QTimer>
#include <QWindow>

LauncherSplash::LauncherSplash()
    : m_splash(std::make_unique<QSplashScreen>(QPixmap(QStringLiteral(":/images/img_start.png"))))
{
    m_splash->setAttribute(Qt::WA_TranslucentBackground);
    m_splash->show();
}

// Defined here because unique_ptr needs the complete QSplashScreen to delete it.
LauncherSplash::~LauncherSplash() = default;

void LauncherSplash::close()
{
    m_splash->close();
}

void LauncherSplash::finish(QWidget *window)
{
    // QSplashScreen::finish() keeps using the window while it processes events, and the
    // window may be deleted during them.
    QPointer<QWidget> guard(window);
    // A deleted or hidden window counts as done, or its early end would cost the full wait.
    const auto shown = [&guard] {
        return !guard || guard->isHidden()
               || (guard->windowHandle() && guard->windowHandle()->isExposed());
    };
    if (!shown()) {
        QEventLoop loop;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
            if (shown())
                loop.quit();
        });
        poll.start(10);
        QTimer::singleShot(FinishWaitMs, &loop, &QEventLoop::quit);
        loop.exec();
    }
    m_splash->close();
}
