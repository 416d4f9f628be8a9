/*
 * Runs the simulator as a detached process and drives it over a local socket, one text line out
 * and one back. The constructor writes the ini into the temporary folder, starts the program and
 * connects; state() and takesCoins() both go through control(). Answers carry no request id here,
 * so requests and answers pair up by order alone.
 */
#include "cashsim.h"

#include "cashdriver.h"
#include "childprocess.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QThread>

#include <signal.h>

QByteArray CashSim::defaultConfig(int coinIntervalMs)
{
    return "[machine]\nvalue=0\npaid=0\ncoinInterval=" + QByteArray::number(coinIntervalMs) + "\n"
           "[acceptor0]\nunitType=0x02000001\nvalues=50,100,0\n"
           "[acceptor1]\nunitType=0x12000001\nvalues=500,1000,2000\n"
           "[hopper0]\nvalue=100\ncount=0\ncapacity=200\nhigh=150\n"
           "[hopper1]\nvalue=50\ncount=0\ncapacity=200\nhigh=150\n";
}

// A failed step just returns; the caller learns of it from isRunning().
CashSim::CashSim(const QString &program, const QByteArray &config)
{
    const QString ini = m_dir.path() + QStringLiteral("/machine.ini");
    QFile file(ini);
    if (!file.open(QIODevice::WriteOnly) || file.write(config) != config.size())
        return;
    // Closing flushes the ini to disk before the simulator starts and reads it.
    file.close();
    if (!ChildProcess::startDetached(program, {QStringLiteral("--socket"), socketPath(), QStringLiteral("--config"), ini},
                                     QString(), &m_pid))
        return;
    // The new process needs time to open its socket, so connecting is retried for up to 10 s.
    const QDeadlineTimer deadline(10000);
    while (!deadline.hasExpired()) {
        m_control.connectToServer(socketPath());
        if (m_control.waitForConnected(500))
            return;
        QThread::msleep(20);
    }
}

CashSim::~CashSim()
{
    kill();
}

void CashSim::kill()
{
    m_control.abort();
    // kill(0) would signal this process's whole group, so a pid of 0 must not get through.
    if (m_pid > 0)
        ::kill(pid_t(m_pid), SIGKILL);
    m_pid = 0;
}

void CashSim::useInThisProcess() const
{
    qputenv("BRISKO_CASH_DRIVER", "sim");
    qputenv("BRISKO_CASH_SIM", socketPath().toLocal8Bit());
    resetCashDriver();
}

QByteArray CashSim::control(const QByteArray &line)
{
    m_control.write(line + '\n');
    m_control.waitForBytesWritten(5000);
    const QDeadlineTimer deadline(10000);
    // An answer may arrive in pieces; after 10 s whatever is there is returned, possibly nothing.
    while (!m_control.canReadLine() && !deadline.hasExpired())
        m_control.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
    return m_control.readLine().trimmed();
}

QJsonObject CashSim::state()
{
    return QJsonDocument::fromJson(control("state")).object();
}

bool CashSim::takesCoins()
{
    const QJsonObject machine = state();
    if (!machine.value(QStringLiteral("enabled")).toBool())
        return false;
    for (const QJsonValue &acceptor : machine.value(QStringLiteral("acceptors")).toArray()) {
        const QJsonObject a = acceptor.toObject();
        if (!a.value(QStringLiteral("coins")).toBool())
            continue;
        const QJsonArray values = a.value(QStringLiteral("values")).toArray();
        const QJsonArray inhibits = a.value(QStringLiteral("inhibit")).toArray();
        // With values 50, 100, 0 and inhibits 1, 1, 0 only the slot without a face value is open,
        // so the answer is false.
        for (int i = 0; i < values.size(); ++i)
            if (values.at(i).toInt() > 0 && inhibits.at(i).toInt() == 0)
                return true;
    }
    return false;
}
