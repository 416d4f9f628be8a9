#pragma once

#include <QObject>
#include <QTimer>

#include <functional>

// Looks at the top-level windows at a fixed pace while a program searches for its server:
// whether its start picture was seen, and whether it was the only window shown. The
// callback runs after each look (it may stop the watch).
class SplashWatch : public QObject
{
public:
    explicit SplashWatch(std::function<void()> afterLook = {});

    void start(int intervalMs) { m_timer.start(intervalMs); }
    void stop() { m_timer.stop(); }

    bool splashSeen = false;
    bool onlySplash = true;
    int looks = 0;

private:
    QTimer m_timer;
    std::function<void()> m_afterLook;
};
