#pragma once

#include <QByteArray>
#include <QImage>
#include <QPoint>
#include <QString>

typedef struct _XDisplay Display;

// A private X server (Xvfb, 1280x1024x24, no TCP) for tests that run real programs on a
// display, with a pointer tool over XTest: find a window by its title, read its picture,
// click into it.
class PrivateXServer
{
public:
    PrivateXServer();
    ~PrivateXServer();

    bool isValid() const { return m_display != nullptr; }
    QByteArray name() const { return m_name; }   // ":N", for DISPLAY
    Display *display() const { return m_display; }

    // The first window, in stacking order from the root, whose WM_NAME is the title; 0 when none.
    unsigned long findWindow(const QString &title) const;
    // What the window shows; null when it cannot be read.
    QImage image(unsigned long window) const;
    // Moves the pointer to the point (window coordinates) and clicks the left button.
    bool click(unsigned long window, const QPoint &at) const;
    // Asks the window to close as a window manager does (WM_DELETE_WINDOW).
    bool close(unsigned long window) const;

    // The centre of the pixels of exactly that colour in a picture (a button found by its
    // icon); null when fewer than `least` have it.
    static QPoint centreOf(const QImage &image, QRgb colour, int least = 100);

private:
    void stop();

    Display *m_display = nullptr;
    QByteArray m_name;
    qint64 m_pid = 0;
};
