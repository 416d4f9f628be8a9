#pragma once

#include <QObject>
#include <QString>

class QLocalServer;

// One console at a time. Ownership is a lock on a file beside the local socket, taken in one
// step and held until the process ends; the owner listens on the local socket
// "briskohq.brisko", where a later console knocks with its last argument. The running console
// echoes the text (the later one stops) and raises its window, or, for a text holding
// "uninstall", answers nothing and quits so the uninstaller's console can take over: that one
// claims the take-over first (so no other start slips in while the old console ends), then
// waits for the lock.
class QSingleApplication : public QObject
{
    Q_OBJECT
public:
    explicit QSingleApplication(QObject *parent = nullptr);
    ~QSingleApplication() override;

    static QString serverName();
    // Another console runs: this one must stop.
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
    // Waits for the running console to give way to this one's "uninstall"; true when this
    // console then owns the name.
    bool takeOver(const QString &message);

    QLocalServer *server = nullptr;
    bool running = false;
    bool uninstallKnocked = false;
};
