#include "displaymode.h"

#include "displaymodesimulator.h"
#include "randrdisplay_p.h"

#include <QGuiApplication>

namespace {

bool useRandr()
{
    const QByteArray forced = qgetenv("BRISKO_DISPLAY_MODE");
    if (forced == "randr")
        return true;
    if (forced.startsWith("simulate"))
        return false;
    return qobject_cast<QGuiApplication *>(QCoreApplication::instance())
        && QGuiApplication::platformName() == QLatin1String("xcb");
}

} // namespace

bool DisplayMode::isSimulated()
{
    return !useRandr();
}

QSize DisplayMode::mode(int index)
{
    return useRandr() ? Internal::RandrDisplay::mode(index) : DisplayModeSimulator::mode(index);
}

QSize DisplayMode::current()
{
    return useRandr() ? Internal::RandrDisplay::current() : DisplayModeSimulator::current();
}

DisplayMode::Result DisplayMode::change(const QSize &size)
{
    return useRandr() ? Internal::RandrDisplay::change(size) : DisplayModeSimulator::change(size);
}

DisplayMode::Result DisplayMode::restore()
{
    return useRandr() ? Internal::RandrDisplay::restore() : DisplayModeSimulator::restore();
}

QString DisplayMode::resultName(int result)
{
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
