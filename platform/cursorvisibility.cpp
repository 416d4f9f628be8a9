/*
 * Keeps a flag beside QApplication's stack of override cursors, so repeated hides push one blank
 * cursor and a show pops only after a hide.
 */
#include "cursorvisibility.h"

#include <QApplication>
#include <QCursor>

namespace {
bool g_hidden = false;
}

void CursorVisibility::setHidden(bool hidden)
{
    if (hidden == g_hidden || !qobject_cast<QApplication *>(QCoreApplication::instance()))
        return;
    if (hidden)
        QApplication::setOverrideCursor(QCursor(Qt::BlankCursor));
    else
        QApplication::restoreOverrideCursor();
    g_hidden = hidden;
}

bool CursorVisibility::isHidden()
{
    return g_hidden;
}
