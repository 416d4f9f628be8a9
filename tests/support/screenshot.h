#pragma once

#include <QEventLoop>
#include <QGuiApplication>
#include <QScreen>
#include <QString>
#include <QTimer>
#include <QWidget>

// For the programs that draw windows for people to look at.

// Lets the windows lay themselves out and draw before a picture is taken.
inline void settle(int ms = 500)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// The window as the screen shows it, so that translucent parts show as the X server draws them.
inline void shootWindow(QWidget *w, const QString &file)
{
    const QRect r = w->frameGeometry();
    QGuiApplication::primaryScreen()->grabWindow(0, r.x(), r.y(), r.width(), r.height()).save(file);
}
