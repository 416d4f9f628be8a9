/*
 * Sends each driver call as a text line over a local socket and turns the answer line into a
 * number or a record. Each exported function takes linkMutex, directly or through a helper, checks
 * simulated() and then uses the one SimulatorLink, which keeps the backend choice, the socket and
 * the last totals. After a lost link OpenMHEVersion() has to come first, because it alone calls
 * reopen(); until then call() fails without touching the socket.
 */
#include "cashdriver.h"

#include <QByteArray>
#include <QLocalSocket>
#include <QMutex>
#include <QMutexLocker>
#include <QtDebug>

#include <cstring>

namespace {

// Limits a single wait: connecting, writing and each wait for more of an answer have their own.
const int LinkTimeoutMs = 2000;
const int DeviceNotFound = 20;
const int DeviceNotConnected = 1167;
const int DispenserNonFunctional = -3;

// Does no locking itself, so linkMutex has to be held around each use.
class SimulatorLink
{
public:
    enum Backend { NoDevice, Simulator };

    // The environment is read at the first call and the choice kept until reset(), so the warnings
    // appear once. The match is exact: "SIM" means no device.
    Backend backend()
    {
        if (!m_chosen) {
            m_chosen = true;
            const QByteArray driver = qgetenv("BRISKO_CASH_DRIVER");
            if (driver == "sim") {
                m_backend = Simulator;
                m_path = QString::fromLocal8Bit(qgetenv("BRISKO_CASH_SIM"));
                qWarning("cash driver: the simulated machine at %s takes no real money", qPrintable(m_path));
            } else {
                m_backend = NoDevice;
                if (!driver.isEmpty())
                    qWarning("cash driver: unknown backend %s, no device", driver.constData());
            }
        }
        return m_backend;
    }

    // Goes further than reopen(): the backend choice and the totals are forgotten too, and a
    // working connection is closed.
    void reset()
    {
        delete m_socket;
        m_socket = nullptr;
        m_chosen = false;
        m_lost = false;
        m_linked = false;
        m_value = m_paid = 0;
    }

    // A lost link stays lost until the interface is opened again: the machine stopped when
    // its link dropped, and only a new open starts it again.
    void reopen()
    {
        m_lost = false;
        // A live connection is kept for the new open. A dead one has to go, because connectLink()
        // takes any existing socket as connected.
        if (m_socket && m_socket->state() != QLocalSocket::ConnectedState) {
            delete m_socket;
            m_socket = nullptr;
        }
    }

    // One request line, one answer line; an empty result when the link is down.
    bool call(const QByteArray &request, QByteArray *answer)
    {
        if (m_lost)
            return false;
        // A link the machine closed between two calls was lost as well, even when it would
        // take a new connection at once.
        if (m_socket && m_socket->state() != QLocalSocket::ConnectedState)
            return drop("closed");
        // A failed connection attempt does not set m_lost, so the next call tries again.
        if (!connectLink())
            return false;
        m_socket->write(request + '\n');
        // The wait also returns false when nothing was left to write, so it counts as a failure
        // only while bytes remain.
        if (!m_socket->waitForBytesWritten(LinkTimeoutMs) && m_socket->bytesToWrite() > 0)
            return drop("write");
        // An answer may arrive in pieces; a record is one long line.
        while (!m_socket->canReadLine()) {
            if (!m_socket->waitForReadyRead(LinkTimeoutMs))
                return drop("read");
        }
        *answer = m_socket->readLine().trimmed();
        // Set only after a whole answer, so that drop() warns once for each link that had worked.
        m_linked = true;
        return true;
    }

    // An answer that is no whole number, such as "ok", ends the link like a failed read. *result
    // is written only on success, which CurrentValue() and CurrentPaid() rely on.
    bool callInt(const QByteArray &request, int *result)
    {
        QByteArray answer;
        if (!call(request, &answer))
            return false;
        bool ok = false;
        const int value = answer.toInt(&ok);
        if (!ok)
            return drop("answer");
        *result = value;
        return true;
    }

    int m_value = 0;
    int m_paid = 0;

private:
    bool connectLink()
    {
        if (m_socket)
            return true;
        m_socket = new QLocalSocket;
        m_socket->connectToServer(m_path);
        if (m_socket->waitForConnected(LinkTimeoutMs))
            return true;
        delete m_socket;
        m_socket = nullptr;
        return false;
    }

    // Returns false in every case, so that callers can end with "return drop(...)".
    bool drop(const char *what)
    {
        if (m_linked) // an open that keeps failing is reported by the station, not here
            qWarning("cash driver: link to the machine lost (%s)", what);
        m_linked = false;
        delete m_socket;
        m_socket = nullptr;
        m_lost = true;
        return false;
    }

    bool m_chosen = false;
    bool m_lost = false;
    bool m_linked = false;
    Backend m_backend = NoDevice;
    QString m_path;
    QLocalSocket *m_socket = nullptr;
};

// Keeps each request together with its answer when several threads call. It is not recursive, so
// code holding it must not call an exported function.
QMutex linkMutex;

SimulatorLink &link()
{
    static SimulatorLink instance;
    return instance;
}

bool simulated()
{
    return link().backend() == SimulatorLink::Simulator;
}

// The answer is the raw record in Base64: 48 bytes for a dispenser arrive as 64 characters.
// Returns 1 with *block filled, or 0 with *block untouched.
template<typename Block>
int readBlock(const char *command, int index, Block *block)
{
    QMutexLocker locker(&linkMutex);
    if (!simulated())
        return 0;
    QByteArray answer;
    if (!link().call(QByteArray(command) + ' ' + QByteArray::number(index), &answer))
        return 0;
    const QByteArray bytes = QByteArray::fromBase64(answer);
    // The size test keeps memcpy within both buffers. Unlike in callInt(), an unusable answer here
    // does not end the link.
    if (answer == "0" || bytes.size() != int(sizeof(Block)))
        return 0;
    std::memcpy(block, bytes.constData(), sizeof(Block));
    return 1;
}

template<typename Block>
void writeBlock(const char *command, int index, const Block *block)
{
    QMutexLocker locker(&linkMutex);
    if (!simulated())
        return;
    const QByteArray bytes(reinterpret_cast<const char *>(block), int(sizeof(Block)));
    // The content is ignored, but the line has to be read, or the next call would take it for its
    // own answer.
    QByteArray answer;
    link().call(QByteArray(command) + ' ' + QByteArray::number(index) + ' ' + bytes.toBase64(), &answer);
}

void simpleCall(const QByteArray &request)
{
    QMutexLocker locker(&linkMutex);
    if (!simulated())
        return;
    QByteArray answer;
    link().call(request, &answer);
}

} // namespace

int OpenMHEVersion(int version)
{
    QMutexLocker locker(&linkMutex);
    if (!simulated())
        return DeviceNotFound;
    int result = 0;
    // Has to come before the request, since call() fails at once while the link is marked lost.
    link().reopen();
    if (!link().callInt("open " + QByteArray::number(version), &result))
        return DeviceNotConnected;
    return result;
}

void EnableInterface()
{
    simpleCall("enable");
}

void DisableInterface()
{
    simpleCall("disable");
}

// If the last answer was 1250 and the link then drops, this goes on returning 1250. Without the
// simulator it is 0.
int CurrentValue()
{
    QMutexLocker locker(&linkMutex);
    if (!simulated())
        return 0;
    link().callInt("value", &link().m_value); // frozen while the link is down
    return link().m_value;
}

int CurrentPaid()
{
    QMutexLocker locker(&linkMutex);
    if (!simulated())
        return 0;
    link().callInt("paid", &link().m_paid);
    return link().m_paid;
}

// A request for 250 is sent as "payout 250". Failure is not reported here, and a request that
// finds the link down is neither queued nor repeated later.
void PayOut(int cents)
{
    simpleCall("payout " + QByteArray::number(cents));
}

// Unlike the totals, the status is not remembered: without a fresh answer it is -3, whether the
// link or the whole device is absent.
int LastPayStatus()
{
    QMutexLocker locker(&linkMutex);
    if (!simulated())
        return DispenserNonFunctional;
    int status = 0;
    if (!link().callInt("status", &status))
        return DispenserNonFunctional;
    return status;
}

int ReadAcceptorDetails(int index, AcceptorBlock *block)
{
    return readBlock("readacceptor", index, block);
}

void WriteAcceptorDetails(int index, AcceptorBlock *block)
{
    writeBlock("writeacceptor", index, block);
}

int ReadDispenserDetails(int index, DispenserBlock *block)
{
    return readBlock("readdispenser", index, block);
}

void WriteDispenserDetails(int index, DispenserBlock *block)
{
    writeBlock("writedispenser", index, block);
}

// The next call of any driver function chooses the backend anew and, with the simulator, connects
// again; both totals start from 0.
void resetCashDriver()
{
    QMutexLocker locker(&linkMutex);
    link().reset();
}
