#pragma once

#include "machinecounters.h"
#include "mailbox.h"
#include "paylinkledger.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

class QLocale;
class QTimer;

// The cash controller: drives the coin-and-note machine through its driver, answers the cash
// messages of the mailbox (page and operator panel), takes payments, pays change and keeps
// the ledger. Everything runs on the GUI thread; waits process events in 10 ms slices.
// Money is booked from the machine's own counters against the counters of the last booking,
// which the ledger keeps: every read books what moved since, whoever was waiting for it. What
// a read finds is told at once; while the ledger cannot be written it waits in memory, and the
// ledger's counters stay those of its last committed booking, so the next booking that commits
// (or the next start) books it once.
class QPaylink : public QObject
{
    Q_OBJECT
public:
    explicit QPaylink(QObject *parent = nullptr);
    ~QPaylink() override;

    bool isRunning() const { return running; }
    // A payout that stays at status 0 without paying for this long ends as "non functional".
    void setPayoutStallLimit(int ms) { payoutStallMs = ms; }
    // An unchanged device error (an open that keeps failing, requests waiting for a machine
    // that is not open) is logged and reported at most this often.
    void setOpenErrorInterval(int ms) { openErrorIntervalMs = ms; }
    // How long a booking waits for another process that holds the ledger file.
    void setLedgerBusyTimeout(int ms) { ledgerBusyMs = ms; }

public slots:
    void aboutToQuit();
    void start();

private slots:
    void run();
    void sendError(QString msg);
    void sendAlert(QString level, QString msg);
    void processAmount();
    void readMessageRecived();

private:
    friend class tst_QPaylink;
    using Handler = void (QPaylink::*)(qint64 source, QStringList &fields, QByteArray &reply);

    // The machine loop's steps, in order.
    void openLedger();
    bool openInterface();
    bool reportDeviceError(const QString &text);
    bool machineLinked();
    void linkLost();
    void enableMachine();
    bool reopenMachine(int withinMs);
    void seedBalances();
    void monitorLevels();
    void shutDown();

    static void pauseWithEvents(int ms);
    void setInhibit(bool flag);
    void openAcceptors();
    void inhibitNotesFrom(bool flag, qint32 cents);
    void selectDispenser(qint32 value);
    void releaseDispensers();
    void setDispensersInhibit(bool flag);
    void stopAlertSound();

    void queueEvent(qint64 target, const QString &value);

    void alertStop(qint64 source, QStringList &fields, QByteArray &reply);
    void finishCollection(qint64 source, QStringList &fields, QByteArray &reply);
    void amount(qint64 source, QStringList &fields, QByteArray &reply);
    void payout(qint64 source, QStringList &fields, QByteArray &reply);
    void status(qint64 source, QStringList &fields, QByteArray &reply);
    void putCoin(qint64 source, QStringList &fields, QByteArray &reply);
    void takeCoin(qint64 source, QStringList &fields, QByteArray &reply);
    void clearCoin(qint64 source, QStringList &fields, QByteArray &reply);
    void clearNote(qint64 source, QStringList &fields, QByteArray &reply);
    void invalidCommand(qint64 source, QStringList &fields, QByteArray &reply);

    void collect(const QStringList &fields, qint64 source, qint32 cents);
    int payOutCoins(qint32 value, qint32 cents);
    int waitForPayout(bool withEvents, bool *stalled = nullptr);

    enum class Write {
        IfMoved, // only when something is to be booked
        Always, // a write even with nothing to book: the ledger can be written, or not
        Later // the caller adds to the booking and writes it
    };
    // Reads the machine and books what moved since the last booking; false when the link is
    // down. While a payout of the operator runs, booking waits for its end.
    bool bookMachine(Write write = Write::IfMoved);
    MachineCounters::ReadResult readMachine(MachineCounters *counters);
    // What moved since the counters last accounted for: the rows to book, the events to tell.
    void account(const MachineCounters &counters);
    // Loads the counters the ledger was booked against; nothing is accounted for before.
    bool prepareLedger();
    // Writes what waits to be booked with the counters it brings the ledger to.
    bool writeLedger(bool always);
    void ledgerFailed(const QString &detail);
    // Whether a movement can start: the ledger takes a booking now.
    bool ledgerWritable();
    QString ledgerErrorText() const;
    void refuseForLedger(QStringList &fields, QByteArray &reply);
    // Reads until the counters stay unchanged between two reads, booking each; false when the
    // link is down.
    bool settle();
    QString openBatch() const;
    static QString payStatusText(int status);
    QString currencyText(qint32 cents) const;

    bool quitRequested = false;
    bool running = false;
    PaylinkLedger *ledger = nullptr;
    QString currentBatch;
    QString eventBatch;
    QLocale *currencyLocale = nullptr;
    QTimer *mailboxTimer = nullptr;
    bool collectionStopped = false;
    bool deviceOpen = false;
    bool alertSoundPlaying = false;
    qint32 valueBaseline = 0;
    qint32 pendingAmount = 0;
    QStringList *pendingRequest = nullptr;
    qint64 pendingSource = 0;

    bool runStarted = false;
    bool collecting = false;
    bool collectionPending = false; // scheduled by AMOUNT, not begun
    bool pendingCancelled = false; // FINISHED or CANCEL came before it began
    bool polling = false;
    bool reopening = false; // the machine is opened again inside a collection or a payout
    int payoutStallMs = 30000;
    int openErrorIntervalMs = 60000;
    int linkReturnMs = 5000; // a payout or collection whose link drops waits this long for the machine
    int ledgerBusyMs = PaylinkLedger::BusyTimeoutMs;
    QHash<QString, QElapsedTimer> deviceErrorClocks;
    QSet<qint64> waitingLogged; // requests logged while they wait for the machine
    Mailbox mailbox;

    MachineCounters booked; // the counters the ledger was last booked against
    MachineCounters seen; // the counters last read and accounted for
    QList<PaylinkLedger::Flow> unbooked; // what moved from `booked` to `seen`, in order
    bool ledgerReady = false; // its tables are there and `booked` is loaded
    bool ledgerDown = false; // its last write failed
    bool ledgerErrorPushed = false; // that failure told the page
    PaylinkLedger::Faces faces; // of the machine: their balance rows are added when missing
    bool seedDue = false;
    QElapsedTimer inconsistentSince; // reads that disagree with themselves, since then

    // The last collection, until the page closes its batch, or, when its link dropped before
    // it settled, until the machine is read again: money found after it ended is booked and
    // reported under it with RECIVED.
    struct Collection
    {
        QString batch;
        qint64 source = 0;
        qint32 requested = 0;
        qint64 total = 0;
        bool running = false; // until its FINISHED
        bool accepting = false; // its acceptors are open
        bool closed = false;
        bool settled = true;
        bool notesCapped = false;
    };
    std::optional<Collection> collection;

    enum class PayoutKind { None, Change, TakeCoins, ClearCoins };
    struct Payout
    {
        PayoutKind kind = PayoutKind::None;
        QString batch;
        qint64 requested = 0;
        qint64 paid = 0;
        QMap<qint32, qint64> coins; // face value -> coins, for CLEAR_COIN
    };
    Payout activePayout;
    Payout unsettledPayout; // a PAYOUT that replied without its link; its coins are found later
    bool deferBooking = false;
};
