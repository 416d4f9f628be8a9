#pragma once

#include "cashdriver.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QStringList>
#include <QVector>

class QLocalServer;
class QLocalSocket;
class QTimer;

// A simulated coin-and-note machine behind the driver's line protocol. The station's link
// is the connection that opened the interface; any other connection may also send the
// control lines a test uses to play the customer, the operator and the machine's faults.
class CashMachine : public QObject
{
    Q_OBJECT
public:
    explicit CashMachine(QObject *parent = nullptr);
    bool loadConfig(const QString &iniPath, QString *error);
    bool listen(const QString &socketPath, QString *error);

private:
    struct Denomination { qint32 value = 0; qint32 inhibit = 1; qint32 counter = 0; };
    struct Acceptor { qint32 unitType = 0; QVector<Denomination> denominations; qint32 reportedCount = 0; bool countForced = false; };
    struct Hopper { qint32 value = 0; qint32 count = 0; qint32 capacity = 0; qint32 high = 0;
                    qint32 inhibit = 0; qint32 forcedStatus = 0; bool forced = false; };
    enum Fault { NoFault, PayFault, ShortPay, Lag, Hang };

    void onConnection();
    void onReadyRead(QLocalSocket *socket);
    void onDisconnected(QLocalSocket *socket);
    QByteArray handle(QLocalSocket *socket, const QList<QByteArray> &words);
    QByteArray handleControl(const QList<QByteArray> &words);

    // An item: its value in cents, "c" or "n" in front to offer it to coin or note acceptors only.
    struct Item { qint32 value = 0; char kind = 0; };
    static Item item(const QByteArray &word);
    bool matches(const Item &item, qint32 unitType) const;
    bool offer(const Item &item);
    bool acceptorOpenFor(const Item &item) const;
    void startPayout(qint32 cents);
    void advancePayout();
    int nextHopper(qint32 remaining) const;
    void endPayout(qint32 status);
    void stopMachine();
    qint32 coinCountStatus(const Hopper &hopper) const;
    QByteArray acceptorBytes(int index) const;
    QByteArray dispenserBytes(int index) const;
    QByteArray state() const;

    QLocalServer *m_server = nullptr;
    QLocalSocket *m_station = nullptr;
    QTimer *m_clock = nullptr;
    bool m_refuseLinks = false;
    bool m_hangLink = false;

    QList<Acceptor> m_acceptors;
    QList<Hopper> m_hoppers;
    QList<qint32> m_openResults;
    bool m_enabled = false;
    qint32 m_value = 0;
    qint32 m_paid = 0;
    int m_coinIntervalMs = 100;
    QList<QList<Item>> m_queue; // items joined by '+' land in the same read
    QList<Item> m_late; // items that land at the acceptor read after queued items landed
    bool m_lateDue = false;
    QList<qint32> m_rejects;
    int m_payOuts = 0;

    // The payout in progress.
    qint32 m_status = 1;
    qint32 m_remaining = 0;
    bool m_paying = false;
    int m_coinsPaid = 0;
    QElapsedTimer m_payClock;
    qint64 m_nextCoinAt = 0;
    qint32 m_lagCoin = 0;
    int m_lagHopper = -1;

    // Faults armed for the next payout.
    Fault m_fault = NoFault;
    qint32 m_faultStatus = 0;
    int m_faultAfter = 0;
    int m_lagMs = 0;
    Fault m_activeFault = NoFault;
};
