/*
 * Starts an Xvfb process, connects to it through Xlib and uses that one connection to find
 * windows, read their pixels and send them input. An open m_display is the mark of success, and
 * the calls that need it return an empty result without it. A test typically gets an id from
 * findWindow(), locates a point with image() and centreOf(), then acts with click() or close().
 */
#include "privatexserver.h"

#include <cstring>

#include "childprocess.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QThread>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <csignal>

PrivateXServer::PrivateXServer()
{
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    if (xvfb.isEmpty())
        return;
    // Numbers run from 300 to 899; a draw of 42 gives ":342" and the lock file "/tmp/.X342-lock".
    // A number already locked uses up one of the attempts.
    for (int attempt = 0; attempt < 20 && !m_display; ++attempt) {
        const int number = 300 + int(QRandomGenerator::global()->bounded(600));
        if (QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(number)))
            continue;
        m_name = ':' + QByteArray::number(number);
        if (!ChildProcess::startDetached(xvfb, {QString::fromLatin1(m_name), QStringLiteral("-screen"), QStringLiteral("0"),
                                                QStringLiteral("1280x1024x24"), QStringLiteral("-nolisten"), QStringLiteral("tcp")},
                                         QString(), &m_pid))
            return;
        // The process starts before it accepts connections, so connecting is retried every 50 ms
        // for up to 10 s. If that fails, the server is stopped and another number is drawn.
        QDeadlineTimer deadline(10000);
        while (!deadline.hasExpired() && !(m_display = XOpenDisplay(m_name.constData())))
            QThread::msleep(50);
        if (!m_display)
            stop();
    }
}

PrivateXServer::~PrivateXServer()
{
    // Closed while the server still runs: Xlib treats a lost connection as fatal and would end the
    // test program.
    if (m_display)
        XCloseDisplay(m_display);
    stop();
}

void PrivateXServer::stop()
{
    // The check matters because kill() with pid 0 signals the caller's whole process group.
    // Clearing m_pid makes a second stop() harmless.
    if (m_pid > 0)
        ::kill(pid_t(m_pid), SIGTERM);
    m_pid = 0;
}

namespace {

// The window's UTF-8 title (_NET_WM_NAME), which Qt sets beside WM_NAME; WM_NAME is not
// UTF-8 for titles outside Latin-1.
QByteArray utf8Title(Display *display, Window window)
{
    const Atom netName = XInternAtom(display, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char *data = nullptr;
    QByteArray title;
    // The length is in 32-bit units, so at most 4096 bytes of title are read; the returned count
    // is in bytes for this 8-bit type.
    if (XGetWindowProperty(display, window, netName, 0, 1024, False, utf8, &type, &format, &count, &after, &data)
            == Success
        && data) {
        title = QByteArray(reinterpret_cast<const char *>(data), int(count));
        XFree(data);
    }
    return title;
}

// Goes depth first, testing a window before its children. XQueryTree lists siblings from bottom to
// top, so the lowest matching sibling's branch wins.
unsigned long search(Display *display, Window window, const QByteArray &title)
{
    if (utf8Title(display, window) == title)
        return window;
    char *name = nullptr;
    if (XFetchName(display, window, &name) && name) {
        const bool match = title == name;
        XFree(name);
        if (match)
            return window;
    }
    Window root = 0;
    Window parent = 0;
    Window *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, window, &root, &parent, &children, &count))
        return 0;
    unsigned long found = 0;
    for (unsigned int i = 0; i < count && !found; ++i)
        found = search(display, children[i], title);
    if (children)
        XFree(children);
    return found;
}

} // namespace

unsigned long PrivateXServer::findWindow(const QString &title) const
{
    if (!m_display)
        return 0;
    return search(m_display, DefaultRootWindow(m_display), title.toUtf8());
}

QImage PrivateXServer::image(unsigned long window) const
{
    XWindowAttributes attributes;
    // XGetImage raises an X error for a window that is not viewable, hence the check on the map
    // state.
    if (!m_display || !window || !XGetWindowAttributes(m_display, window, &attributes)
        || attributes.map_state != IsViewable)
        return QImage();
    XImage *picture = XGetImage(m_display, window, 0, 0, unsigned(attributes.width), unsigned(attributes.height),
                                AllPlanes, ZPixmap);
    if (!picture)
        return QImage();
    QImage out(attributes.width, attributes.height, QImage::Format_RGB32);
    for (int y = 0; y < attributes.height; ++y) {
        for (int x = 0; x < attributes.width; ++x) {
            const unsigned long pixel = XGetPixel(picture, x, y);
            // The fixed shifts suit masks of 0xff0000, 0xff00 and 0xff: pixel 0x336699 becomes red
            // 0x33, green 0x66, blue 0x99.
            out.setPixel(x, y, qRgb(int((pixel & picture->red_mask) >> 16), int((pixel & picture->green_mask) >> 8),
                                    int(pixel & picture->blue_mask)));
        }
    }
    XDestroyImage(picture);
    return out;
}

bool PrivateXServer::click(unsigned long window, const QPoint &at) const
{
    if (!m_display || !window)
        return false;
    int x = 0;
    int y = 0;
    Window child = 0;
    // XTest works in root coordinates: point (10, 20) in a window at (100, 50) becomes (110, 70).
    if (!XTranslateCoordinates(m_display, window, DefaultRootWindow(m_display), at.x(), at.y(), &x, &y, &child))
        return false;
    XTestFakeMotionEvent(m_display, -1, x, y, CurrentTime);
    XTestFakeButtonEvent(m_display, 1, True, CurrentTime);
    XTestFakeButtonEvent(m_display, 1, False, CurrentTime);
    // Waits until the server has processed the events, not until the program has reacted to them.
    XSync(m_display, False);
    return true;
}

QPoint PrivateXServer::centreOf(const QImage &image, QRgb colour, int least)
{
    qint64 sumX = 0;
    qint64 sumY = 0;
    qint64 count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if ((image.pixel(x, y) & 0xffffff) == (colour & 0xffffff)) {
                sumX += x;
                sumY += y;
                ++count;
            }
        }
    }
    // The mean position, rounded down: columns 10 to 19 equally filled give x = 14. `least` has to
    // be 1 or more, as it keeps a zero count away from the division.
    return count < least ? QPoint() : QPoint(int(sumX / count), int(sumY / count));
}

bool PrivateXServer::close(unsigned long window) const
{
    if (!m_display || !window)
        return false;
    XEvent event;
    std::memset(&event, 0, sizeof event);
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(m_display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = long(XInternAtom(m_display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // With no event mask the message goes to the client that created the window. True means it was
    // sent, not that the window has closed.
    const bool sent = XSendEvent(m_display, window, False, NoEventMask, &event) != 0;
    XSync(m_display, False);
    return sent;
}
