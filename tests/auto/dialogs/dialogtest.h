#pragma once

#include <QSize>
#include <QString>
#include <QWidget>
#include <QtTest>

// Looks a named child up; a missing one ends the test run (the form is wrong).
template <typename T>
T *child(QWidget *w, const char *name)
{
    T *c = w->findChild<T *>(QLatin1String(name));
    if (!c)
        qFatal("missing child %s", name);
    return c;
}

// The pop-up set-up every dialog shares: its form's name and size, a frameless top-level
// window without task-bar entry, application-modal and translucent.
inline void verifyPopup(QWidget *w, const char *objectName, const QSize &size, bool deleteOnClose)
{
    QCOMPARE(w->objectName(), QString::fromLatin1(objectName));
    QCOMPARE(w->size(), size);
    QVERIFY(w->isWindow());
    QCOMPARE(w->windowFlags() & (Qt::SplashScreen | Qt::FramelessWindowHint),
             Qt::SplashScreen | Qt::FramelessWindowHint);
    QCOMPARE(w->windowModality(), Qt::ApplicationModal);
    QVERIFY(w->testAttribute(Qt::WA_TranslucentBackground));
    QCOMPARE(w->testAttribute(Qt::WA_DeleteOnClose), deleteOnClose);
}
