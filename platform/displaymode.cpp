/*
 * Sends each query or change of the display mode to one of two backends or, where neither applies,
 * answers from Qt's primary screen. The backend is chosen anew on each call and not remembered, so
 * a change and its later restore reach the same one only while the environment variable and the Qt
 * platform stay the same. Without a backend no mode is set, and the results reflect that.
 */
#include "displaymode.h"

#include "displaymodesimulator.h"
#include "randrdisplay_p.h"

#include <QGuiApplication>
#include <QScreen>

namespace {

enum class Backend { Randr, Simulator, Unavailable };

Backend backend()
{
    // The variable wins over detection. "randr" must match exactly, while "simulate" may be
    // followed by more text; another value falls through to detection.
    const QByteArray forced = qgetenv("BRISKO_DISPLAY_MODE");
    if (forced == "randr")
        return Backend::Randr;
    if (forced.startsWith("simulate"))
        return Backend::Simulator;
    // Without a GUI application there is no platform name or screen to ask.
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return Backend::Simulator;
    const QString platform = QGuiApplication::platformName();
    if (platform == QLatin1String("xcb"))
        return Backend::Randr;
    if (platform == QLatin1String("offscreen"))
        return Backend::Simulator;
    // Wayland, framebuffer and the like: we cannot set modes there, so no change may be
    // reported as made.
    return Backend::Unavailable;
}

QSize screenSize()
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    // With no screen the size is invalid, -1 by -1.
    return screen ? screen->geometry().size() : QSize();
}

} // namespace

bool DisplayMode::isSimulated()
{
    return backend() == Backend::Simulator;
}

QSize DisplayMode::mode(int index)
{
    switch (backend()) {
    case Backend::Randr: return Internal::RandrDisplay::mode(index);
    case Backend::Simulator: return DisplayModeSimulator::mode(index);
    case Backend::Unavailable: break;
    }
    // The present size is the one mode offered, at index 0; other indexes give an invalid size.
    return index == 0 ? screenSize() : QSize();
}

QSize DisplayMode::current()
{
    switch (backend()) {
    case Backend::Randr: return Internal::RandrDisplay::current();
    case Backend::Simulator: return DisplayModeSimulator::current();
    case Backend::Unavailable: break;
    }
    return screenSize();
}

DisplayMode::Result DisplayMode::change(const QSize &size)
{
    switch (backend()) {
    case Backend::Randr: return Internal::RandrDisplay::change(size);
    case Backend::Simulator: return DisplayModeSimulator::change(size);
    case Backend::Unavailable: break;
    }
    // On a 1920x1080 screen, asking for 1920x1080 succeeds and 1280x720 fails. Testing for
    // positive sizes first also keeps an invalid request from matching the invalid size of a
    // missing screen.
    if (size.width() <= 0 || size.height() <= 0)
        return BadParam;
    return size == screenSize() ? Successful : Failed;
}

DisplayMode::Result DisplayMode::restore()
{
    switch (backend()) {
    case Backend::Randr: return Internal::RandrDisplay::restore();
    case Backend::Simulator: return DisplayModeSimulator::restore();
    case Backend::Unavailable: break;
    }
    return Successful;   // nothing was changed
}

QString DisplayMode::resultName(int result)
{
    // Takes a plain int, so a number outside the listed results is possible and gives an empty
    // string.
    switch (result) {
    case Successful: return QStringLiteral("DISP_CHANGE_SUCCESSFUL");
    case Restart: return QStringLiteral("DISP_CHANGE_RESTART");
    case Failed: return QStringLiteral("DISP_CHANGE_FAILED");
    case BadMode: return QStringLiteral("DISP_CHANGE_BADMODE");
    case NotUpdated: return QStringLiteral("DISP_CHANGE_NOTUPDATED");
    case BadFlags: return QStringLiteral("DISP_CHANGE_BADFLAGS");
    case BadParam: return QStringLiteral("DISP_CHANGE_BADPARAM");
    case BadDualView: return QStringLiteral("DISP_CHANGE_BADDUALVIEW");
    }
    return QString();
}
