#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QLocalSocket>
#include <QString>
#include <QTemporaryDir>

// The coin-and-note machine simulator (tools/cashsim) as a second process, with a control
// link for the test. The machine is described by an ini text (see tools/cashsim); a small
// default has a coin acceptor (50, 100, and a value-0 slot), a 0x12 note acceptor (500, 1000,
// 2000), and hoppers of 100 and 50.
class CashSim
{
public:
    static QByteArray defaultConfig(int coinIntervalMs = 100);

    CashSim(const QString &program, const QByteArray &config = defaultConfig());
    ~CashSim();

    bool isRunning() const { return m_pid > 0 && m_control.state() == QLocalSocket::ConnectedState; }
    QString socketPath() const { return m_dir.path() + QStringLiteral("/machine"); }
    // Points the driver of this process at the simulator (BRISKO_CASH_DRIVER=sim).
    void useInThisProcess() const;

    // One control line; returns the answer line ("ok", "accepted", ...).
    QByteArray control(const QByteArray &line);
    QJsonObject state();
    // The machine takes coins now: its interface is on and a coin acceptor has a face value
    // open. A coin fed before that is refused (returned to the customer).
    bool takesCoins();
    void kill();

private:
    QTemporaryDir m_dir;
    QLocalSocket m_control;
    qint64 m_pid = 0;
};
