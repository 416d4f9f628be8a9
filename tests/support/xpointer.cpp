// The pointer and window tool of the tests, over Xlib and XTest, on $DISPLAY:
//   xpointer find <title>        exit 0 once a viewable window has this title
//   xpointer shot <title> <png>  saves that window's picture
//   xpointer click <x> <y>       moves the pointer there and clicks the left button
//   xpointer close <title>       asks the window to close as a window manager does
//                                (WM_DELETE_WINDOW)
#include <QByteArray>
#include <QImage>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <cstdio>
#include <cstring>

namespace {

QByteArray titleOf(Display *display, Window window)
{
    const Atom netName = XInternAtom(display, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char *data = nullptr;
    QByteArray title;
    if (XGetWindowProperty(display, window, netName, 0, 1024, False, utf8, &type, &format, &count, &after,
                           &data) == Success && data) {
        title = QByteArray(reinterpret_cast<char *>(data), int(count));
        XFree(data);
    }
    return title;
}

// The viewable top-level window with this title; without a window manager, top-level
// windows are children of the root.
Window findWindow(Display *display, const QByteArray &title)
{
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    Window found = 0;
    if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count))
        return 0;
    for (unsigned int i = count; i-- > 0 && !found;) {
        XWindowAttributes attributes;
        if (XGetWindowAttributes(display, children[i], &attributes) && attributes.map_state == IsViewable
            && titleOf(display, children[i]) == title)
            found = children[i];
    }
    if (children)
        XFree(children);
    return found;
}

int shot(Display *display, Window window, const char *file)
{
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes))
        return 1;
    XImage *image = XGetImage(display, window, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
    if (!image)
        return 1;
    QImage picture(attributes.width, attributes.height, QImage::Format_RGB32);
    for (int y = 0; y < attributes.height; ++y)
        for (int x = 0; x < attributes.width; ++x)
            picture.setPixel(x, y, uint(XGetPixel(image, x, y)) | 0xff000000u);
    XDestroyImage(image);
    return picture.save(QString::fromLocal8Bit(file), "PNG") ? 0 : 1;
}

int closeWindow(Display *display, Window window)
{
    XEvent event;
    std::memset(&event, 0, sizeof event);
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = long(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &event);
    XSync(display, False);
    return 0;
}

int click(Display *display, int x, int y)
{
    XTestFakeMotionEvent(display, DefaultScreen(display), x, y, CurrentTime);
    XTestFakeButtonEvent(display, Button1, True, CurrentTime);
    XTestFakeButtonEvent(display, Button1, False, CurrentTime);
    XSync(display, False);
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: xpointer find|shot|click|close ...\n");
        return 2;
    }
    Display *display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "xpointer: no display\n");
        return 2;
    }
    const QByteArray command = argv[1];
    int result = 1;
    if (command == "click" && argc == 4) {
        result = click(display, std::atoi(argv[2]), std::atoi(argv[3]));
    } else if (const Window window = findWindow(display, argv[2])) {
        if (command == "find")
            result = 0;
        else if (command == "shot" && argc == 4)
            result = shot(display, window, argv[3]);
        else if (command == "close")
            result = closeWindow(display, window);
    }
    XCloseDisplay(display);
    return result;
}
