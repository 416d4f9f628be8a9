/*
 * Finds or opens browser windows by application key, taking title, icon, size and default page
 * from an ini file built into the program. The findAndShowView() overloads first try raiseView(),
 * and only when no open window has the key do they work out a page and go on to createView().
 * Windows that want a fixed screen size are kept in sizedWindows, and resolutionChanged remembers
 * that a changed mode is still to be undone. The mode is restored when the last sized window goes,
 * when the last window closes or when the application quits.
 */
#include "qbriskoshell.h"

#include "briskopaths.h"
#include "childprocess.h"
#include "displaymode.h"
#include "programnames.h"
#include "qbrowserview.h"
#include "qprintthread.h"
#include "shelllink.h"

#include <QApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QIcon>
#include <QScreen>
#include <QSettings>
#include <QTextCodec>

namespace {

const char ApplicationList[] = ":/others/qshell.ini";

// One section of the application list; a missing key gives the default of its type.
class Section
{
public:
    explicit Section(const QString &key)
        : m_settings(QString::fromLatin1(ApplicationList), QSettings::IniFormat)
    {
        // The codec has to be set before the first value is read. beginGroup() then lets the
        // getters use bare key names.
        m_settings.setIniCodec(QTextCodec::codecForName("UTF-8"));
        m_settings.beginGroup(key);
    }
    QString text(const char *key) { return m_settings.value(QLatin1String(key)).toString(); }
    // Text that is no number reads as 0, which createView() takes as no fixed size.
    int number(const char *key) { return m_settings.value(QLatin1String(key)).toInt(); }
    bool flag(const char *key) { return m_settings.value(QLatin1String(key)).toBool(); }

private:
    QSettings m_settings;
};

} // namespace

QBriskoShell::QBriskoShell(QObject *parent)
    : QObject(parent)
    , resolutionChanged(false)
{
    connect(qApp, &QGuiApplication::lastWindowClosed, this, &QBriskoShell::lastWindowClosed);
    // Also when the program ends with a window still open (the mode outlives the process).
    connect(qApp, &QCoreApplication::aboutToQuit, this, [this] { restoreScreenResolution(); });

    printThread = new QPrintThread(this);
    printThread->start(QThread::InheritPriority);

    const QString updater = QDir::toNativeSeparators(
        BriskoPaths::appDir() + QLatin1Char('/') + ProgramNames::linuxName(QStringLiteral("update.exe")));
    qDebug().noquote() << "At : " << QCoreApplication::applicationFilePath();
    qDebug().noquote() << "Start update.exe: " << updater;
    // The result is not looked at, so the shell comes up even when the updater cannot be started.
    ChildProcess::startDetached(updater, QStringList());
}

QBriskoShell::~QBriskoShell() = default;

QBrowserView *QBriskoShell::raiseView(const QString &key) const
{
    const QList<QWidget *> widgets = QApplication::allWidgets();
    for (QWidget *widget : widgets) {
        auto *view = qobject_cast<QBrowserView *>(widget);
        // A closed window is hidden until its deferred deletion: it no longer counts.
        if (!view || view->objectName() != key || view->isHidden())
            continue;
        view->raise();
        // Clears just the minimised bit, so a window that was maximised before comes back
        // maximised.
        view->setWindowState((view->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
        return view;
    }
    return nullptr;
}

QBrowserView *QBriskoShell::findAndShowView(QUrl url, QString key, QString sessionId)
{
    // An open window wins: url and sessionId are then ignored, and its page stays as it is.
    if (QBrowserView *view = raiseView(key))
        return view;
    const QString sectionUrl = Section(key).text("url");
    const QString page = (!url.isValid() || url.isEmpty()) ? sectionUrl : url.toString();
    return createView(key, page, sessionId);
}

QBrowserView *QBriskoShell::findAndShowView(QUrl url, QString key)
{
    return findAndShowView(url, key, QString());
}

QBrowserView *QBriskoShell::findAndShowView(QString host, int port, QString key)
{
    if (QBrowserView *view = raiseView(key))
        return view;
    // A section without url_format gives an empty page, and the window still opens.
    const QString format = Section(key).text("url_format");
    // Both at once, so a host holding "%2" is not filled again.
    const QString page = format.isEmpty() ? format : format.arg(host, QString::number(port));
    return createView(key, QUrl(page).toString(), QString());
}

QBrowserView *QBriskoShell::createView(const QString &key, const QString &page,
                                       const QString &sessionId)
{
    // A key without a section is no error here: it gives no title, no icon, no buttons and a plain
    // show().
    Section section(key);
    const bool showButtons = section.flag("show.buttons");
    const int width = section.number("screen.width");
    const int height = section.number("screen.height");
    const bool hasStatus = section.flag("has_status");
    const bool fullscreen = section.flag("fullscreen");
    const QString title = section.text("title");
    const QString icon = section.text("icon");

    // All three are needed: fullscreen with 1024 by 0 counts as no fixed size and leaves the
    // display mode alone.
    const bool wantsSize = fullscreen && width != 0 && height != 0;
    if (wantsSize) {
        // The display layer knows the mode in force, also where the screen is simulated.
        const QSize screen = DisplayMode::current();
        if (screen.width() != width && screen.height() != height) {
            changeScreenResolution(width, height);
            qDebug().noquote() << "changeScreenResolution Width: " << width << " Height: " << height;
        }
    }

    QFile sheet(QStringLiteral(":/qss/qshell.qss"));
    if (sheet.open(QIODevice::ReadOnly)) {
        const QString text = QString::fromUtf8(sheet.readAll());
        // Once per process: every window would otherwise grow the sheet by another copy.
        if (!qApp->styleSheet().contains(text))
            qApp->setStyleSheet(qApp->styleSheet() + text);
    }

    auto *view = new QBrowserView(nullptr);
    if (!sessionId.isEmpty())
        view->setSessionId(sessionId);
    // raiseView() finds the window by this name; without it, the next call with the same key would
    // open a second one.
    view->setObjectName(key);
    view->setUrl(page);
    // A window counts even if the mode already fitted, so closing another sized window does not
    // take the mode away from it.
    if (wantsSize) {
        // The console and other windows stay open: the mode goes back with the windows that
        // wanted it.
        sizedWindows.append(view);
        connect(view, &QBrowserView::closed, this, [this, view] { sizedWindowGone(view); });
        // Covers a window deleted without closed(). Its guarded pointer is null by then, so there
        // is no entry to look up by address. When both signals come, the second finds the entry
        // already gone.
        connect(view, &QObject::destroyed, this, [this] { sizedWindowGone(nullptr); });
    }

    view->setWindowTitle(title);
    if (!icon.isEmpty())
        view->setWindowIcon(QIcon(icon));

    // has_status goes before fullscreen: the window gets the screen area that panels leave free
    // and is shown in its normal state, not maximised.
    if (hasStatus) {
        if (const QScreen *screen = QGuiApplication::primaryScreen())
            view->setGeometry(screen->availableGeometry());
        view->show();
    } else if (fullscreen) {
        view->showMaximized();
    } else {
        view->show();
    }
    if (showButtons)
        view->showCommandButtons();
    view->updateCursor();
    return view;
}

void QBriskoShell::changeScreenResolution(int width, int height)
{
    const QSize first = DisplayMode::mode(0);
    qDebug().noquote() << "Display mode 0 Width: " << first.width() << " Height: " << first.height();

    // This method is public, so the mode can change without an entry in sizedWindows. Mode 0 above
    // is only logged and plays no part in the change.
    const DisplayMode::Result result = DisplayMode::change(QSize(width, height));
    // A failure leaves the flag as it was: an earlier successful change must still be undone.
    if (result == DisplayMode::Successful)
        resolutionChanged = true;
    qDebug().noquote() << DisplayMode::resultName(result);
    qDebug().noquote() << "screenResolutionChanged : " << resolutionChanged;
}

void QBriskoShell::restoreScreenResolution()
{
    // Several triggers can come in a row; after a successful restore the later ones end here.
    // After a failed one the flag stays set, and the next trigger tries again.
    if (!resolutionChanged)
        return;
    const DisplayMode::Result result = DisplayMode::restore();
    qDebug().noquote() << "Restore display mode: " << DisplayMode::resultName(result);
    if (result == DisplayMode::Successful)
        resolutionChanged = false;
}

void QBriskoShell::sizedWindowGone(QBrowserView *view)
{
    sizedWindows.removeAll(view);
    // Entries of deleted windows are null and must go too, or the list would never become empty.
    // With two sized windows open, closing the first leaves one entry and the mode stays; closing
    // the second restores it.
    sizedWindows.removeAll(nullptr);
    if (sizedWindows.isEmpty())
        restoreScreenResolution();
}

void QBriskoShell::lastWindowClosed()
{
    // Also undoes a mode set by a direct changeScreenResolution() call, which no entry in
    // sizedWindows stands for.
    restoreScreenResolution();
}

void QBriskoShell::desktopLink(QString key)
{
    const QString desktop = ShellLink::desktopFolder();
    if (desktop.isEmpty())
        return;
    // An unknown key gives empty texts, so the check below ends the call without a link.
    Section section(key);
    const QString title = section.text("title");
    const QString execName = section.text("exec_name");
    // Names come from the embedded list; still, a name must stay one file in its folder.
    if (title.isEmpty() || execName.isEmpty() || title.contains(QLatin1Char('/'))
        || execName.contains(QLatin1Char('/')))
        return;
    const QString program = QDir::toNativeSeparators(
        BriskoPaths::appDir() + QLatin1Char('/') + ProgramNames::linuxName(execName));
    // The title serves as both file name and label: "Till" gives Till.desktop in the desktop
    // folder.
    const QString link = QDir::toNativeSeparators(desktop + QLatin1Char('/') + title
                                                  + QStringLiteral(".desktop"));
    ShellLink::create(program, link, title);
}
