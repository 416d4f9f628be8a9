#pragma once

#include "frame_export.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

class QBrowserView;
class QPrintThread;

// Opens the web applications of the embedded list ":/others/qshell.ini" in host windows,
// at most one window per application key in a process. Changes the display mode for
// applications that want a fixed screen size and returns to the old mode when no open window
// of the shell wants a fixed size any more, or the application quits. Every shell starts a printing thread and the
// updater program.
//
// The windows have no parent and delete themselves when closed: keep a returned pointer only
// while the window is open.
class FRAME_EXPORT QBriskoShell : public QObject
{
    Q_OBJECT
public:
    explicit QBriskoShell(QObject *parent = nullptr);
    ~QBriskoShell() override;

    // The window of `key`, raised when open; else a new window on `url` (the section's own
    // `url` when `url` is invalid or empty). Never null.
    QBrowserView *findAndShowView(QUrl url, QString key, QString sessionId);
    QBrowserView *findAndShowView(QUrl url, QString key);
    // The same, with the page from the section's `url_format` filled with host and port.
    QBrowserView *findAndShowView(QString host, int port, QString key);

    void changeScreenResolution(int width, int height);
    // A desktop shortcut named after the section's title to its launcher program. Never
    // replaces an existing file; failures are not reported.
    void desktopLink(QString key);

private slots:
    void lastWindowClosed();

private:
    // The open window of key, raised and restored from minimised; null when none.
    QBrowserView *raiseView(const QString &key) const;
    QBrowserView *createView(const QString &key, const QString &page, const QString &sessionId);
    void restoreScreenResolution();
    void sizedWindowGone(QBrowserView *view);

    bool resolutionChanged;
    QPrintThread *printThread;
    // The open windows whose applications want a fixed screen size.
    QList<QPointer<QBrowserView>> sizedWindows;
};
