#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QString>

#include <memory>

class QTemporaryDir;

// One call of our sc on a service. It runs detached, in a session of its own, so it finishes
// even when the watchdog ends meanwhile (the service manager kills the watchdog's whole
// process group); its answer, which names the Windows error number, is read from its output
// once it has ended.
class ServiceCommand
{
public:
    enum Answer {
        NotStarted = -2,   // sc could not be started
        NoAnswer = -1,     // it ended without saying how it went
    };

    ServiceCommand();
    ~ServiceCommand();

    // Longest wait for one call; a start of the web server may first wait for the database.
    static constexpr qint64 LimitMs = 5 * 60 * 1000;

    // Starts `<appDir>/sc <verb> <service>`; false when it cannot be started.
    bool start(const QString &verb, const QString &service);
    // False once it has ended, or has run for LimitMs (its answer then no longer counts).
    bool isRunning() const;
    // Once it has ended: 0 on success, else the Windows error number or an Answer.
    int error() const;
    // The STATE of its answer (ServiceManager::State), 0 when it gave none.
    int state() const;
    // "sc start Tomcat7", for log lines.
    QString text() const;
    // The first line of its answer that says what went wrong, for log lines.
    QString failure() const;

private:
    void readAnswer() const;

    QString m_text;
    qint64 m_pid = 0;
    bool m_started = false;
    QElapsedTimer m_clock;
    std::unique_ptr<QTemporaryDir> m_folder;
    mutable bool m_read = false;
    mutable QByteArray m_answer;
};
