#pragma once

#include <QString>
#include <QStringList>

#include <memory>

class ActiveXContainer;
class QSocketService;

// The Flash ordering host: registers the controls of its plug-in folder, finds the LAN
// server, binds the policy and command listeners and shows the ordering movie full screen.
class PadHost
{
public:
    PadHost();
    ~PadHost();

    // Everything before the event loop. Null when the program is to end (several servers,
    // after the message).
    ActiveXContainer *open();
    // open(), then the event loop; the program's exit code.
    int exec();

    QSocketService *policyService() const { return m_policy.get(); }
    QSocketService *commandService() const { return m_command.get(); }

    // A listener as this program has them: its own handler per connection, no retry.
    static std::unique_ptr<QSocketService> makeListener();

    // The "*.ocx" files to register, absolute, in name order regardless of case: from
    // <appDir>/plugins, or from <appDir> itself when that folder does not exist.
    static QStringList controlFiles(const QString &appDir);
    // Runs the registrar "/s <file>" for each of them; results are ignored.
    static void registerControls(const QString &appDir);
    // The movie address: the format filled with host and port, then the command port.
    static QString movieUrl(const QString &format, const QString &host, const QString &port, quint16 localPort);

    static constexpr quint16 PolicyPort = 843;
    static constexpr quint16 FirstCommandPort = 10000;
    static constexpr int RegisterTimeoutMs = 30000;

private:
    std::unique_ptr<QSocketService> m_policy;
    std::unique_ptr<QSocketService> m_command;
};
