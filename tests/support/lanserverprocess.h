#pragma once

#include <QString>
#include <QTemporaryDir>

class HttpStandIn;

// The stand-in LAN server (tools/lanserver) as a second process on loopback, for the tests
// of programs that open its pages. Killed when the object dies.
class LanServerProcess
{
public:
    // Starts the server and waits (bounded) until its web port answers.
    explicit LanServerProcess(const QString &program);
    ~LanServerProcess();

    bool isRunning() const { return m_pid > 0 && m_ready; }
    quint16 webPort() const { return m_webPort; }
    QString logPath() const { return m_dir.filePath(QStringLiteral("lanserver.log")); }

    // A route on relay that passes GET path on to the server, so the test sees the query the
    // program sent with it.
    void relay(HttpStandIn &relay, const QString &path) const;

private:
    QTemporaryDir m_dir;
    qint64 m_pid = 0;
    quint16 m_webPort = 0;
    bool m_ready = false;
};
