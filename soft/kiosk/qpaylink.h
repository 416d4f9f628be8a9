#pragma once

#include "mailbox.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

class PaylinkLedger;
class QLocale;
class QTimer;

// The cash controller: drives the coin-and-note machine through its driver, answers the cash
// messages of the mailbox (page and operator panel), takes payments, pays change and keeps
// the ledger. Everything runs on the GUI thread; waits process events in 10 ms slices.
class QPaylink : public QObject
{
    Q_OBJECT
public:
    explicit QPaylink(QObject *parent = nullptr);
    ~QPaylink() override;

    bool isRunning() const { return running; }
    // A payout that stays at status 0 without paying for this long ends as "non functional".
    void setPayoutStallLimit(int ms) { payoutStallMs = ms; }
    // An open that keeps failing with the same error logs and reports it at most this often.
    void setOpenErrorInterval(int ms) { openErrorIntervalMs = ms; }

    // Deletes the requests and connection replies of an earlier run; called before the page's
    // command port opens, so nothing the page sends to this run is lost.
    static void clearEarlierRequests();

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
    void reportOpenError(const QString &text);
    bool machineLinked();
    void enableMachine();
    void seedBalances();
    void monitorLevels();
    void shutDown();

    static void pauseWithEvents(int ms);
    void setInhibit(bool flag);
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
    qint32 payOutCoins(qint32 value, qint32 cents);
    void readAcceptorCounters(QList<qint32> &counters);
    struct Arrival { qint32 value; int kind; int count; };
    QList<Arrival> takeArrivals(QList<qint32> &counters);
    void bookArrivals(const QList<Arrival> &arrivals, qint32 increase, qint32 requested, qint64 &unexplained);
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
    bool polling = false;
    int payoutStallMs = 30000;
    int openErrorIntervalMs = 60000;
    QString lastOpenError;
    QElapsedTimer openErrorClock;
    Mailbox mailbox;
};
