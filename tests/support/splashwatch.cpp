/*
 * On each timer tick, sorts the visible top-level windows into splash screens and others, and
 * keeps what it found over all looks.
 */
#include "splashwatch.h"

#include <QApplication>
#include <QSplashScreen>
#include <QWidget>

SplashWatch::SplashWatch(std::function<void()> afterLook)
    : m_afterLook(std::move(afterLook))
{
    connect(&m_timer, &QTimer::timeout, this, [this] {
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            if (!widget->isVisible())
                continue;
            if (qobject_cast<QSplashScreen *>(widget))
                splashSeen = true;
            else
                onlySplash = false;
        }
        // Counted before the callback, which can thus read the results of this look.
        ++looks;
        if (m_afterLook)
            m_afterLook();
    });
}
