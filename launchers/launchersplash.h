#pragma once

#include <QString>

#include <memory>

class QSplashScreen;
class QWidget;

// The start picture ":/images/img_start.png" shown while a launcher finds its page.
class LauncherSplash
{
public:
    LauncherSplash();
    ~LauncherSplash();

    void close();
    // Closes the picture once `window` is on screen, waiting at most a second. Safe when the
    // window closes and is deleted meanwhile (its page may end it at once).
    void finish(QWidget *window);

    static constexpr int FinishWaitMs = 1000;

private:
    std::unique_ptr<QSplashScreen> m_splash;
};
