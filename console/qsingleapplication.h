#pragma once

#include <QObject>
#include <QString>

class QLocalServer;

// One console at a time. The first console listens on the local socket "briskohq.brisko";
// a later one knocks with its last argument. The running console echoes the text (the later
// one then stops) and raises its window, or, for a text holding "uninstall", answers nothing
// and quits so the uninstaller's console can take over.
class QSingleApplication : public QObject
{
    Q_OBJECT
public:
    explicit QSingleApplication(QObject *parent = nullptr);

    static QString serverName();
    // Another console answered the probe.
    bool isRunning() const;
    // Whether this console listens on the name.
    bool isListening() const;
    // An "uninstall" knock came in. A quit asked for before the event loop runs is lost, so
    // the start-up checks this before it enters the loop.
    bool uninstallRequested() const;

signals:
    void activeWindow();

public slots:
    void newLocalSocketConnection();

private:
    void listen();

    QLocalServer *server = nullptr;
    bool running = false;
    // This console knocked with "uninstall" and the running one gives way.
    bool takingOver = false;
    bool uninstallKnocked = false;
};
