/*
 * Keeps a pretend primary display in process memory: one shared state object holds the mode list,
 * the unturned current mode, the recorded calls and a one-shot forced result. Most public methods
 * take the mutex and then go through readyDisplay(), which fills the state on first use, while
 * reset() overwrites it outright. A change is decided from that state, applied only on success and
 * then recorded; a restore returns to the first mode in the list. The helpers that touch the state
 * take no lock themselves, so the caller must hold the mutex.
 */
#include "displaymodesimulator.h"

#include <QFile>
#include <QGuiApplication>
#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QScreen>

namespace {

struct SimulatedDisplay
{
    bool ready = false;
    QSize current;
    // Not empty once ready is set: resetLocked() puts the starting mode first, and restore()
    // depends on that entry.
    QList<QSize> modes;
    QList<DisplayModeSimulator::Call> calls;
    bool forced = false;
    DisplayMode::Result forcedResult = DisplayMode::Successful;
    int rotation = 0;

    // 270 % 180 is 90 too, so both quarter turns swap the sides: 1920x1080 turned by 270 shows as
    // 1080x1920.
    QSize screen() const { return rotation % 180 == 90 ? current.transposed() : current; }
};

QMutex &displayMutex()
{
    static QMutex mutex;
    return mutex;
}

SimulatedDisplay &display()
{
    static SimulatedDisplay d;
    return d;
}

QList<QSize> commonModes()
{
    return {QSize(1920, 1080), QSize(1680, 1050), QSize(1440, 900), QSize(1366, 768),
            QSize(1280, 1024), QSize(1280, 800), QSize(1024, 768), QSize(800, 600)};
}

QSize startingSize();

// Runs with the mutex already held. QMutex is not recursive by default, so locking here would
// deadlock when readyDisplay() calls it.
void resetLocked(QSize screen, const QList<QSize> &modes)
{
    if (!screen.isValid())
        screen = startingSize();
    SimulatedDisplay &d = display();
    d.ready = true;
    d.current = screen;
    d.modes = modes.isEmpty() ? commonModes() : modes;
    // Removing before prepending keeps the starting mode first and single: 1024x768 with the
    // common set moves from seventh place to the front, and the list stays at eight entries.
    d.modes.removeAll(screen);
    d.modes.prepend(screen);
    d.calls.clear();
    d.forced = false;
    d.rotation = 0;
}

QSize startingSize()
{
    // "simulate:800x600" gives 800x600; plain "simulate" does not match and falls through to the
    // screen's size.
    static const QRegularExpression sized(QStringLiteral("^simulate:(\\d+)x(\\d+)$"));
    const auto match = sized.match(QString::fromLocal8Bit(qgetenv("BRISKO_DISPLAY_MODE")));
    if (match.hasMatch())
        return QSize(match.captured(1).toInt(), match.captured(2).toInt());
    // primaryScreen() is asked only when the application object is a GUI one; with a core
    // application, or none, the fixed size below is used.
    if (qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        if (const QScreen *screen = QGuiApplication::primaryScreen())
            return screen->geometry().size();
    }
    return QSize(1024, 768);
}

SimulatedDisplay &readyDisplay()
{
    SimulatedDisplay &d = display();
    if (!d.ready)
        resetLocked(QSize(), QList<QSize>());
    return d;
}

void record(SimulatedDisplay &d, DisplayModeSimulator::Call::Kind kind, const QSize &size,
            DisplayMode::Result result)
{
    DisplayModeSimulator::Call call;
    call.kind = kind;
    call.size = size;
    call.result = result;
    d.calls.append(call);

    const QString path = QString::fromLocal8Bit(qgetenv("BRISKO_DISPLAY_RECORD"));
    if (path.isEmpty())
        return;
    // Opened anew for each call and in append mode, so lines from several processes add up in one
    // file. If it cannot be opened, the call still stands in the in-memory list.
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        return;
    const QString line = QStringLiteral("%1 %2x%3 %4\n")
                             .arg(kind == DisplayModeSimulator::Call::Change ? QStringLiteral("change")
                                                                             : QStringLiteral("restore"))
                             .arg(size.width())
                             .arg(size.height())
                             .arg(DisplayMode::resultName(result));
    file.write(line.toUtf8());
}

} // namespace

void DisplayModeSimulator::reset(const QSize &screen, const QList<QSize> &modes)
{
    QMutexLocker lock(&displayMutex());
    resetLocked(screen, modes);
}

void DisplayModeSimulator::failNextChange(DisplayMode::Result result)
{
    QMutexLocker lock(&displayMutex());
    SimulatedDisplay &d = readyDisplay();
    d.forced = true;
    d.forcedResult = result;
}

void DisplayModeSimulator::setRotation(int degrees)
{
    QMutexLocker lock(&displayMutex());
    // Brings negative and large angles into 0..359: -90 becomes 270, and 450 becomes 90.
    readyDisplay().rotation = ((degrees % 360) + 360) % 360;
}

QList<DisplayModeSimulator::Call> DisplayModeSimulator::calls()
{
    QMutexLocker lock(&displayMutex());
    return readyDisplay().calls;
}

QSize DisplayModeSimulator::current()
{
    QMutexLocker lock(&displayMutex());
    return readyDisplay().screen();
}

QList<QSize> DisplayModeSimulator::modes()
{
    QMutexLocker lock(&displayMutex());
    return readyDisplay().modes;
}

QSize DisplayModeSimulator::mode(int index)
{
    QMutexLocker lock(&displayMutex());
    const SimulatedDisplay &d = readyDisplay();
    return index >= 0 && index < d.modes.size() ? d.modes.at(index) : QSize();
}

DisplayMode::Result DisplayModeSimulator::change(const QSize &size)
{
    QMutexLocker lock(&displayMutex());
    SimulatedDisplay &d = readyDisplay();
    DisplayMode::Result result;
    // A forced result is used up by one change and skips the checks below, so a forced Successful
    // applies even a size that is not in the list.
    if (d.forced) {
        d.forced = false;
        result = d.forcedResult;
    } else if (size.width() <= 0 || size.height() <= 0) {
        result = DisplayMode::BadParam;
    } else if (!d.modes.contains(size)) {
        result = DisplayMode::BadMode;
    } else {
        result = DisplayMode::Successful;
    }
    if (result == DisplayMode::Successful)
        d.current = size;
    record(d, Call::Change, size, result);
    return result;
}

DisplayMode::Result DisplayModeSimulator::restore()
{
    QMutexLocker lock(&displayMutex());
    SimulatedDisplay &d = readyDisplay();
    // Leaves a pending forced result in place for the next change.
    d.current = d.modes.first();
    record(d, Call::Restore, d.current, DisplayMode::Successful);
    return DisplayMode::Successful;
}
