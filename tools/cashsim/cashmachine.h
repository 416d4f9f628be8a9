#pragma once

#include "cashdriver.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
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
// Commands joined by ';' on one control line run back to back, with no driver line between
// them (an item that lands and a link that drops at the same moment).
//
// Items are a value in cents, "c" or "n" in front to offer them to coin or note acceptors
// only. Control lines:
//   insert <item>                     offers an item now: "accepted" or "rejected"
//   queue <item[+item...]>...         one group lands at each read of the accepted total
//   late <item>...                    lands at the acceptor read after a queued group landed
//   onopen <item>...                  lands once an acceptor write opens its denomination
//   onclose <item>...                 lands just before an acceptor write closes a denomination
//   closing <command>                 runs once there, after those items (a stall, a drop)
//   feed <item[+item...]@ms>...       lands at its time from now, whoever reads
//   fill <hopper> <count>             sets the coins a hopper holds
//   payfault <status> <coins>         the next payout ends with status after that many coins
//   shortpay | hang | lag <ms>        the next payout: ends a coin short, never ends, or counts
//                                     its last coin that long after its final status
//   onpaid <coins> <control line>     runs the line once a payout has paid that many coins
//   openfail <result> [times]         the next opens answer result
//   countstatus <hopper> [status]     forces (or with no status, frees) a coin count status
//   badcount <acceptor> <count>       the acceptor reports that entry count
//   stall <ms>                        driver lines wait that long; the machine goes on
//   disconnect [ms] | reconnect       drops the station's link and refuses links (for ms)
//   reset                             the machine's totals and counters start again at 0
//   state                             the machine as JSON
class CashMachine : public QObject
{
    Q_OBJECT
public:
    explicit CashMachine(QObject *parent = nullptr);
    bool loadConfig(const QString &iniPath, QString *error);
    bool listen(const QString &socketPath, QString *error);

private:
    struct Denomination { qint32 value = 0; qint32 inhibit = 1; qint32 counter = 0; };
    struct Acceptor { qint32 unitType = 0; qint32 serial = 0; QVector<Denomination> denominations;
                      qint32 reportedCount = 0; bool countForced = false; };
    struct Hopper { qint32 value = 0; qint32 serial = 0; qint32 count = 0; qint32 capacity = 0; qint32 high = 0;
                    qint32 inhibit = 0; qint32 forcedStatus = 0; bool forced = false; qint32 paid = 0; };
    enum Fault { NoFault, PayFault, ShortPay, Lag, Hang };

    void onConnection();
    void onReadyRead(QLocalSocket *socket);
    void onDisconnected(QLocalSocket *socket);
    // Answers the socket's lines in order; a driver line waits while the machine stalls.
    void process(QLocalSocket *socket);
    static bool isDriverLine(const QByteArray &line);
    QByteArray handle(QLocalSocket *socket, const QList<QByteArray> &words);
    QByteArray handleControl(const QList<QByteArray> &words);
    QByteArray handleLine(const QByteArray &line);

    // An item: its value in cents, "c" or "n" in front to offer it to coin or note acceptors only.
    struct Item { qint32 value = 0; char kind = 0; };
    static Item item(const QByteArray &word);
    static QList<Item> items(const QList<QByteArray> &words, int from);
    bool matches(const Item &item, qint32 unitType) const;
    bool offer(const Item &item);
    bool acceptorOpenFor(const Item &item) const;
    void writeAcceptor(int index, const AcceptorBlock &block);
    void coinPaid(int hopper);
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
    QTimer *m_relink = nullptr; // ends a timed disconnect
    bool m_refuseLinks = false;
    QHash<QLocalSocket *, QList<QByteArray>> m_lines; // read, not answered yet
    QElapsedTimer m_uptime;
    qint64 m_stallUntil = 0; // driver lines wait until then (m_uptime ms)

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
    QList<Item> m_onOpen; // items that land once an acceptor write opens their denomination
    QList<Item> m_onClose; // items that land just before an acceptor write closes a denomination
    QList<qint32> m_rejects;
    int m_payOuts = 0;
    int m_opens = 0; // driver opens, of any station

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
    int m_onPaidCoins = 0; // runs m_onPaidCommand once a payout has paid that many coins
    QByteArray m_onPaidCommand;
    QByteArray m_closingCommand; // runs once as an acceptor write closes a denomination
};
