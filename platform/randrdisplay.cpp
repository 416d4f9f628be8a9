/*
 * Changes the resolution of an X11 display through RandR and puts the earlier one back. The public
 * calls work under one process-wide mutex, and each opens a Session: a connection of its own plus
 * the lit output and CRTC found on it, to be asked for sizes and modes only when isValid().
 * change() looks up a mode of the wanted size, takes a snapshot, applies the mode and keeps the
 * snapshot of the first change that succeeds. restore() applies that snapshot and then forgets it.
 * The mutex guards the snapshot and the X error code, which all sessions share.
 */
#include "randrdisplay_p.h"

#include <QList>
#include <QMutex>
#include <QMutexLocker>
#include <QtGlobal>

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

namespace Internal {
namespace {

// What the display looked like before this process first changed it.
struct SavedMode
{
    // False until a change has succeeded; restore() then has nothing to undo and reports success.
    bool saved = false;
    RRCrtc crtc = 0;
    RRMode mode = 0;
    int screenWidth = 0;
    int screenHeight = 0;
    int screenWidthMm = 0;
    int screenHeightMm = 0;
};

QMutex &randrMutex()
{
    static QMutex mutex;
    return mutex;
}

SavedMode &savedMode()
{
    static SavedMode saved;
    return saved;
}

// An Xlib error handler gets no user data, so the code travels through a global. apply() clears it
// before its requests and reads it after XSync.
int g_xError = 0;

// Returning lets the program go on after a failed request; Xlib's default handler would end the
// process. Xlib ignores the value returned.
int recordXError(Display *, XErrorEvent *event)
{
    g_xError = event->error_code;
    return 0;
}

// One connection per operation: the GUI toolkit's own connection is left alone.
class Session
{
public:
    // Each early return leaves m_crtcInfo null, so isValid() stays false, and the destructor frees
    // whatever was obtained up to that point.
    Session()
    {
        m_display = XOpenDisplay(nullptr);
        if (!m_display)
            return;
        int eventBase = 0, errorBase = 0, major = 0, minor = 0;
        // CRTCs and outputs came with RandR 1.2: a server that reports 1.1 is refused, 1.2 or 2.0
        // passes.
        if (!XRRQueryExtension(m_display, &eventBase, &errorBase)
            || !XRRQueryVersion(m_display, &major, &minor) || major < 1 || (major == 1 && minor < 2))
            return;
        m_root = DefaultRootWindow(m_display);
        // The "Current" call takes the configuration the server already knows, without the slow
        // probing of the outputs.
        m_resources = XRRGetScreenResourcesCurrent(m_display, m_root);
        if (!m_resources)
            return;
        findOutput();
    }
    ~Session()
    {
        if (m_crtcInfo)
            XRRFreeCrtcInfo(m_crtcInfo);
        if (m_outputInfo)
            XRRFreeOutputInfo(m_outputInfo);
        if (m_resources)
            XRRFreeScreenResources(m_resources);
        if (m_display)
            XCloseDisplay(m_display);
    }
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    // findOutput() sets m_crtcInfo last, so once it is set the display, resources and output are
    // there too.
    bool isValid() const { return m_crtcInfo != nullptr; }

    // Outputs and CRTCs name their modes by id; the details stand once in the screen resources.
    // The pointer returned leads into m_resources and must not outlive the session.
    const XRRModeInfo *modeInfo(RRMode id) const
    {
        for (int i = 0; i < m_resources->nmode; ++i) {
            if (m_resources->modes[i].id == id)
                return &m_resources->modes[i];
        }
        return nullptr;
    }

    // The index counts in the output's own mode list, 0 to nmode - 1. Outside it the size is
    // invalid, which shows a caller counting upwards where the list ends.
    QSize outputMode(int index) const
    {
        if (index < 0 || index >= m_outputInfo->nmode)
            return QSize();
        const XRRModeInfo *info = modeInfo(m_outputInfo->modes[index]);
        return info ? QSize(int(info->width), int(info->height)) : QSize();
    }

    QSize currentSize() const { return QSize(int(m_crtcInfo->width), int(m_crtcInfo->height)); }

    // The first match wins: of several modes with the same size but different refresh rates, the
    // one the output lists first is taken. 0 is no valid id and means not found.
    RRMode findMode(const QSize &size) const
    {
        for (int i = 0; i < m_outputInfo->nmode; ++i) {
            const XRRModeInfo *info = modeInfo(m_outputInfo->modes[i]);
            if (info && int(info->width) == size.width() && int(info->height) == size.height())
                return info->id;
        }
        return 0;
    }

    // The DisplayWidth family reads what Xlib learned when the connection was opened. As each
    // operation opens its own, these are the sizes before this session's change.
    void save(SavedMode &saved) const
    {
        saved.saved = true;
        saved.crtc = m_crtc;
        saved.mode = m_crtcInfo->mode;
        saved.screenWidth = DisplayWidth(m_display, DefaultScreen(m_display));
        saved.screenHeight = DisplayHeight(m_display, DefaultScreen(m_display));
        saved.screenWidthMm = DisplayWidthMM(m_display, DefaultScreen(m_display));
        saved.screenHeightMm = DisplayHeightMM(m_display, DefaultScreen(m_display));
    }

    // Sets the CRTC to `mode` and the screen to the bounding box of all active CRTCs.
    DisplayMode::Result apply(RRCrtc crtc, RRMode mode, QSize screen = QSize(), int widthMm = 0,
                              int heightMm = 0)
    {
        // restore() may name a CRTC other than the one this session found, for instance after the
        // primary output changed. That one is fetched here and freed on each way out; the
        // session's own m_crtcInfo is just borrowed, and info stays null.
        XRRCrtcInfo *info = crtc == m_crtc ? nullptr : XRRGetCrtcInfo(m_display, m_resources, crtc);
        const XRRCrtcInfo *target = info ? info : m_crtcInfo;
        const XRRModeInfo *newMode = modeInfo(mode);
        if (!target || !newMode) {
            if (info)
                XRRFreeCrtcInfo(info);
            return DisplayMode::BadMode;
        }
        // change() passes no screen size, so it is worked out here; restore() passes the saved
        // one, which is used as it is.
        if (!screen.isValid())
            screen = RandrDisplay::screenSize(QPoint(target->x, target->y),
                                              QSize(int(newMode->width), int(newMode->height)),
                                              target->rotation, otherCrtcAreas(crtc));

        const int oldWidth = DisplayWidth(m_display, DefaultScreen(m_display));
        const int oldHeight = DisplayHeight(m_display, DefaultScreen(m_display));
        // Multiplying before dividing keeps the integer result close: 508 mm for 1920 pixels
        // become 508 * 1280 / 1920 = 338 mm at 1280 pixels. The qMax calls prevent a division by
        // zero and a size of 0 mm.
        if (widthMm <= 0 || heightMm <= 0) {
            // Keep the pixel density of the old screen.
            widthMm = qMax(1, DisplayWidthMM(m_display, DefaultScreen(m_display)) * screen.width() / qMax(1, oldWidth));
            heightMm = qMax(1, DisplayHeightMM(m_display, DefaultScreen(m_display)) * screen.height() / qMax(1, oldHeight));
        }

        // Errors of the requests below arrive as events, possibly later, so the recording handler
        // must be in place before the first request.
        int (*oldHandler)(Display *, XErrorEvent *) = XSetErrorHandler(recordXError);
        g_xError = 0;
        // The grab keeps other clients from acting between the resize and the mode change, while
        // screen and CRTC do not match yet.
        XGrabServer(m_display);
        // Grow the screen first where the new mode needs more room, shrink it afterwards.
        if (screen.width() > oldWidth || screen.height() > oldHeight)
            XRRSetScreenSize(m_display, m_root, qMax(oldWidth, screen.width()),
                             qMax(oldHeight, screen.height()), widthMm, heightMm);
        // Position, rotation and outputs are passed on as they were; just the mode changes. The
        // server refuses a CRTC that reaches beyond the screen, hence the growing before this call
        // and the shrinking after it.
        const Status status = XRRSetCrtcConfig(m_display, m_resources, crtc, CurrentTime, target->x,
                                               target->y, mode, target->rotation, target->outputs,
                                               target->noutput);
        if (status == RRSetConfigSuccess)
            XRRSetScreenSize(m_display, m_root, screen.width(), screen.height(), widthMm, heightMm);
        XUngrabServer(m_display);
        // Sends the queued requests and waits until the server has handled them, so their errors
        // reach recordXError before the old handler returns.
        XSync(m_display, False);
        XSetErrorHandler(oldHandler);
        if (info)
            XRRFreeCrtcInfo(info);

        // Both checks are needed: the status answers for the mode change, while XRRSetScreenSize
        // returns nothing and shows a failure just through the error handler.
        if (status != RRSetConfigSuccess || g_xError != 0)
            return DisplayMode::Failed;
        return DisplayMode::Successful;
    }

    RRCrtc crtc() const { return m_crtc; }

private:
    // The primary output is tried first and comes up again in the full list, which merely repeats
    // a failed try. The infos of the output that fits pass to the members and are freed by the
    // destructor; those of the others are freed here.
    void findOutput()
    {
        RROutput primary = XRRGetOutputPrimary(m_display, m_root);
        QList<RROutput> candidates;
        if (primary)
            candidates.append(primary);
        for (int i = 0; i < m_resources->noutput; ++i)
            candidates.append(m_resources->outputs[i]);
        for (RROutput output : qAsConst(candidates)) {
            XRROutputInfo *info = XRRGetOutputInfo(m_display, m_resources, output);
            if (!info)
                continue;
            // A connected output can still be dark: without a CRTC, or with one that has no mode,
            // there is nothing to change.
            if (info->connection == RR_Connected && info->crtc) {
                XRRCrtcInfo *crtcInfo = XRRGetCrtcInfo(m_display, m_resources, info->crtc);
                if (crtcInfo && crtcInfo->mode) {
                    m_outputInfo = info;
                    m_crtc = info->crtc;
                    m_crtcInfo = crtcInfo;
                    return;
                }
                if (crtcInfo)
                    XRRFreeCrtcInfo(crtcInfo);
            }
            XRRFreeOutputInfo(info);
        }
    }

    // Where the active CRTCs other than `changed` show their pictures.
    QList<QRect> otherCrtcAreas(RRCrtc changed) const
    {
        QList<QRect> areas;
        for (int i = 0; i < m_resources->ncrtc; ++i) {
            if (m_resources->crtcs[i] == changed)
                continue;
            XRRCrtcInfo *other = XRRGetCrtcInfo(m_display, m_resources, m_resources->crtcs[i]);
            if (!other)
                continue;
            // A CRTC without a mode shows nothing and must not enlarge the screen.
            if (other->mode)
                areas.append(QRect(other->x, other->y, int(other->width), int(other->height)));
            XRRFreeCrtcInfo(other);
        }
        return areas;
    }

    Display *m_display = nullptr;
    Window m_root = 0;
    XRRScreenResources *m_resources = nullptr;
    XRROutputInfo *m_outputInfo = nullptr;
    RRCrtc m_crtc = 0;
    XRRCrtcInfo *m_crtcInfo = nullptr;
};

} // namespace

// The size reaches from the origin to the furthest right and bottom edges. A 1920x1080 mode at
// (0,0) beside a 1280x1024 area at (1920,0) gives max(1920, 3200) x max(1080, 1024) = 3200x1080.
QSize RandrDisplay::screenSize(const QPoint &at, const QSize &mode, int rotation, const QList<QRect> &others)
{
    // A quarter turn shows the mode's width upright.
    const QSize shown = rotation & (RR_Rotate_90 | RR_Rotate_270) ? mode.transposed() : mode;
    int width = at.x() + shown.width();
    int height = at.y() + shown.height();
    for (const QRect &area : others) {
        width = qMax(width, area.x() + area.width());
        height = qMax(height, area.y() + area.height());
    }
    return QSize(width, height);
}

QSize RandrDisplay::mode(int index)
{
    // Declared before the session, the lock is released after the session has closed its
    // connection.
    QMutexLocker lock(&randrMutex());
    Session session;
    return session.isValid() ? session.outputMode(index) : QSize();
}

QSize RandrDisplay::current()
{
    QMutexLocker lock(&randrMutex());
    Session session;
    return session.isValid() ? session.currentSize() : QSize();
}

DisplayMode::Result RandrDisplay::change(const QSize &size)
{
    if (size.width() <= 0 || size.height() <= 0)
        return DisplayMode::BadParam;
    QMutexLocker lock(&randrMutex());
    Session session;
    if (!session.isValid())
        return DisplayMode::Failed;
    const RRMode mode = session.findMode(size);
    if (!mode)
        return DisplayMode::BadMode;
    SavedMode &saved = savedMode();
    SavedMode before;
    // The snapshot must be taken before apply() but counts just after a first success: going from
    // 1920x1080 to 1280x720 and then to 800x600 still restores 1920x1080, and a failed change
    // leaves nothing to undo.
    session.save(before);
    const DisplayMode::Result result = session.apply(session.crtc(), mode);
    if (result == DisplayMode::Successful && !saved.saved)
        saved = before;
    return result;
}

DisplayMode::Result RandrDisplay::restore()
{
    QMutexLocker lock(&randrMutex());
    SavedMode &saved = savedMode();
    if (!saved.saved)
        return DisplayMode::Successful;
    Session session;
    if (!session.isValid())
        return DisplayMode::Failed;
    const DisplayMode::Result result =
        session.apply(saved.crtc, saved.mode, QSize(saved.screenWidth, saved.screenHeight),
                      saved.screenWidthMm, saved.screenHeightMm);
    // Forgetting the snapshot lets the next change() take a new one. After a failure it stays, so
    // restore() can be tried again.
    if (result == DisplayMode::Successful)
        saved = SavedMode();
    return result;
}

} // namespace Internal
