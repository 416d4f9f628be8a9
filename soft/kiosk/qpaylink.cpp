#include "qpaylink.h"

#include "briskopaths.h"
#include "cashdriver.h"
#include "cashmoney.h"
#include "loopingsound.h"
#include "paylinkledger.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocale>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>
#include <QTimer>
#include <QVariant>
#include <QtDebug>

#include <limits>

namespace {

const int CoinFamily = 0x02;
const int HighNoteFamily = 0x12;
const qint64 PanelSource = -2;

QString joined(const QStringList &fields)
{
    return fields.join(QLatin1Char('|'));
}

bool wholeNumber(const QString &text, qint32 *value)
{
    bool ok = false;
    *value = text.toInt(&ok, 10);
    return ok;
}

// The acceptors the driver reports, from index 0 until it reports none.
template<typename Visit>
void forEachAcceptor(Visit visit)
{
    AcceptorBlock block;
    for (int index = 0; ReadAcceptorDetails(index, &block); ++index)
        visit(index, block);
}

template<typename Visit>
void forEachDispenser(Visit visit)
{
    DispenserBlock block;
    for (int index = 0; ReadDispenserDetails(index, &block); ++index)
        if (!visit(index, block))
            break;
}

} // namespace

QPaylink::QPaylink(QObject *parent)
    : QObject(parent)
{
    pendingRequest = new QStringList;
    currencyLocale = new QLocale;
    mailboxTimer = new QTimer(this);
    mailboxTimer->setInterval(100);
    connect(mailboxTimer, &QTimer::timeout, this, &QPaylink::readMessageRecived);
    mailboxTimer->start();
    if (QCoreApplication::instance())
        connect(QCoreApplication::instance(), &QObject::destroyed, this, &QPaylink::aboutToQuit);
}

QPaylink::~QPaylink()
{
    quitRequested = true;
    delete ledger;
    delete currencyLocale;
    delete pendingRequest;
}

void QPaylink::aboutToQuit()
{
    quitRequested = true;
    if (!runStarted) // a machine loop that never began has nothing to wait for
        running = false;
}

void QPaylink::start()
{
    running = true;
    QTimer::singleShot(1000, this, &QPaylink::run);
}

// Requests left by an earlier run (a kill during a payout) must never be carried out again:
// connection ids start at 1 once more, and a repeated PAYOUT pays twice.
void QPaylink::clearEarlierRequests()
{
    Mailbox box;
    box.createTables();
    Mailbox::Transaction transaction(box.database());
    QSqlQuery query(box.database());
    if (query.exec(QStringLiteral("delete from message_recived where source <> '-1'")) && query.numRowsAffected() > 0)
        qWarning("Deleted %d requests of an earlier run", query.numRowsAffected());
    if (query.exec(QStringLiteral("delete from message_send where cast(target as integer) > 0")) && query.numRowsAffected() > 0)
        qWarning("Deleted %d replies to connections of an earlier run", query.numRowsAffected());
    transaction.commit();
}

void QPaylink::run()
{
    if (runStarted)
        return;
    runStarted = true;
    openLedger();
    // A machine whose link drops goes back to the open loop and is taken up again when it
    // returns.
    while (!quitRequested && openInterface()) {
        enableMachine();
        while (!quitRequested && deviceOpen) {
            monitorLevels();
            if (!quitRequested)
                machineLinked();
        }
        if (quitRequested)
            shutDown();
    }
    running = false;
}

void QPaylink::openLedger()
{
    if (!ledger)
        ledger = new PaylinkLedger(BriskoPaths::appDir() + QStringLiteral("/paylink.db"));
    ledger->createTables();
}

bool QPaylink::openInterface()
{
    while (!quitRequested) {
        pauseWithEvents(100);
        const int result = OpenMHEVersion(CashDriverVersion);
        QString text;
        switch (result) {
        case 0:
            qDebug("%s", qPrintable(QObject::tr("Open call succeeds.")));
            lastOpenError.clear();
            return true;
        case 13:
            text = QObject::tr("The DLL, application or device are at  incompatible revision levels.");
            break;
        case 20:
            text = QObject::tr("The system cannot find the device specified.");
            break;
        case 170:
            text = QObject::tr("The device is not ready.");
            break;
        case 1167:
            text = QObject::tr("The device is not connected.");
            break;
        default:
            continue;
        }
        reportOpenError(text);
    }
    return false; // quit while the open failed: no more driver calls
}

// A station without its machine retries for days: the same error is logged and reported
// once, then at most once an interval.
void QPaylink::reportOpenError(const QString &text)
{
    if (text == lastOpenError && openErrorClock.isValid() && openErrorClock.elapsed() < openErrorIntervalMs)
        return;
    lastOpenError = text;
    openErrorClock.start();
    qWarning("%s", qPrintable(text));
    sendError(text);
}

// With its link down the driver reports no units and a non-functional payout. A lost link
// closes the device, so requests get the not-loaded error until the machine is open again.
bool QPaylink::machineLinked()
{
    if (!deviceOpen)
        return false;
    AcceptorBlock acceptor;
    DispenserBlock dispenser;
    if (ReadAcceptorDetails(0, &acceptor) || ReadDispenserDetails(0, &dispenser) || LastPayStatus() != -3)
        return true;
    deviceOpen = false;
    qWarning("The link to the machine was lost");
    reportOpenError(QObject::tr("The device is not connected."));
    return false;
}

void QPaylink::enableMachine()
{
    deviceOpen = true;
    valueBaseline = CurrentValue();
    seedBalances();
    EnableInterface();
    qDebug("Enabled interface");
    setInhibit(true);
    qDebug("set interface Inhibit end");
}

void QPaylink::seedBalances()
{
    QList<qint32> notes, coins;
    forEachAcceptor([&](int, const AcceptorBlock &block) {
        if (block.family() == CoinFamily)
            return;
        for (int j = 0; j < block.denominations(); ++j)
            if (block.denomination[j].value > 0)
                notes.append(block.denomination[j].value);
    });
    forEachDispenser([&](int, const DispenserBlock &block) {
        coins.append(block.element[DispenserBlock::Value]);
        return true;
    });
    ledger->seed(notes, coins);
}

void QPaylink::monitorLevels()
{
    pauseWithEvents(100);
    if (alertSoundPlaying || quitRequested)
        return;
    bool raised = false;
    QString level;
    const auto raise = [&](const QString &l, const QString &text) {
        sendAlert(l, text);
        raised = true;
        level = l;
    };
    ledger->open();
    ledger->begin();
    for (const auto &row : ledger->coinBalances()) {
        if (row.second < 20)
            raise(QStringLiteral("2"), tr("The coin has a face value of %1 is less than 20...").arg(currencyText(row.first)));
        else if (row.second < 50)
            raise(QStringLiteral("1"), tr("The coin has a face value of %1 is less than 50...").arg(currencyText(row.first)));
    }
    const int notes = ledger->noteCount();
    if (notes >= 600)
        raise(QStringLiteral("2"), tr("The note acceptors is full!"));
    else if (notes >= 500)
        raise(QStringLiteral("1"), tr("The note acceptors is almost full!"));
    ledger->commit();
    ledger->close();

    if (!raised) {
        forEachDispenser([&](int, const DispenserBlock &block) {
            const qint32 value = block.element[DispenserBlock::Value];
            switch (block.element[DispenserBlock::CoinCountStatus]) {
            case -2:
                raise(QStringLiteral("2"), tr("The coin dispenser has a face value of %1 is full!").arg(currencyText(value)));
                return false;
            case 3:
                qDebug("CoinCountStatus: DISPENSER_COIN_HIGH");
                raise(QStringLiteral("1"), tr("The coin dispenser has a face value of %1 is almost full!").arg(currencyText(value)));
                return false;
            default:
                return true;
            }
        });
    }
    if (!raised)
        return;
    const QString appDir = BriskoPaths::appDir();
    const QString levelFile = QDir::toNativeSeparators(QStringLiteral("%1/level%2.wav").arg(appDir, level));
    const QString alertFile = QDir::toNativeSeparators(QStringLiteral("%1/alert.wav").arg(appDir));
    alertSoundPlaying = LoopingSound::play(QFile::exists(levelFile) ? levelFile : alertFile);
    if (!alertSoundPlaying)
        pauseWithEvents(60000);
}

void QPaylink::shutDown()
{
    DisableInterface();
    deviceOpen = false;
    qDebug("CurrentValue: %d CurrentPaid: %d", CurrentValue(), CurrentPaid());
    pauseWithEvents(5000);
}

void QPaylink::pauseWithEvents(int ms)
{
    if (ms <= 0)
        return;
    for (int slice = (ms - 1) / 10 + 1; slice > 0; --slice) {
        QThread::msleep(10);
        QCoreApplication::processEvents();
    }
}

void QPaylink::setInhibit(bool flag)
{
    forEachAcceptor([&](int index, AcceptorBlock &block) {
        for (int j = 0; j < block.denominations(); ++j) {
            if (block.denomination[j].value == 0)
                continue;
            block.denomination[j].inhibit = flag ? 1 : 0;
            WriteAcceptorDetails(index, &block);
        }
    });
    qDebug("setInhibit end ==============================");
}

void QPaylink::inhibitNotesFrom(bool flag, qint32 cents)
{
    forEachAcceptor([&](int index, AcceptorBlock &block) {
        if (block.family() != HighNoteFamily)
            return;
        for (int j = 0; j < block.denominations(); ++j) {
            if (block.denomination[j].value < cents)
                continue;
            block.denomination[j].inhibit = flag ? 1 : 0;
            WriteAcceptorDetails(index, &block);
        }
    });
}

void QPaylink::selectDispenser(qint32 value)
{
    forEachDispenser([&](int index, DispenserBlock &block) {
        block.element[DispenserBlock::Inhibit] = block.element[DispenserBlock::Value] != value ? 1 : 0;
        WriteDispenserDetails(index, &block);
        return true;
    });
}

void QPaylink::releaseDispensers()
{
    setDispensersInhibit(false);
}

void QPaylink::setDispensersInhibit(bool flag)
{
    forEachDispenser([&](int index, DispenserBlock &block) {
        block.element[DispenserBlock::Inhibit] = flag ? 1 : 0;
        WriteDispenserDetails(index, &block);
        return true;
    });
}

void QPaylink::stopAlertSound()
{
    if (alertSoundPlaying)
        LoopingSound::stop();
    alertSoundPlaying = false;
}

QString QPaylink::currencyText(qint32 cents) const
{
    return currencyLocale->toCurrencyString(cents / 100.0);
}

void QPaylink::queueEvent(qint64 target, const QString &value)
{
    Mailbox::Transaction transaction(mailbox.database());
    QSqlQuery query(mailbox.database());
    query.prepare(QStringLiteral("insert into message_send(target, value) values(?, ?)"));
    query.addBindValue(QString::number(target));
    query.addBindValue(value);
    if (!query.exec())
        qWarning("[QPaylink] cannot queue %s: %s", qPrintable(value), qPrintable(query.lastError().text()));
    else
        qDebug("[QPaylink] message_send %lld: %s", target, qPrintable(value));
    transaction.commit();
}

void QPaylink::sendError(QString msg)
{
    if (msg.isEmpty())
        return;
    queueEvent(0, joined({QStringLiteral("90"), QStringLiteral("ERROR"), msg}).trimmed());
}

void QPaylink::sendAlert(QString level, QString msg)
{
    if (msg.isEmpty())
        return;
    const QString value = joined({QStringLiteral("90"), QStringLiteral("ALERT"), level, msg}).trimmed();
    Mailbox::Transaction transaction(mailbox.database());
    QSqlQuery query(mailbox.database());
    query.prepare(QStringLiteral("select count(1) from message_send where target = '0' and value = ?"));
    query.addBindValue(value);
    const bool queued = query.exec() && query.next() && query.value(0).toInt() > 0;
    query.finish();
    transaction.commit();
    if (!queued)
        queueEvent(0, value);
}

void QPaylink::readMessageRecived()
{
    mailboxTimer->stop();
    polling = true;
    static const Handler handlers[] = {&QPaylink::alertStop, &QPaylink::finishCollection, &QPaylink::amount,
        &QPaylink::payout, &QPaylink::status, &QPaylink::putCoin, &QPaylink::takeCoin, &QPaylink::clearCoin,
        &QPaylink::clearNote, &QPaylink::invalidCommand};
    QSqlDatabase db = mailbox.database();
    Mailbox::Transaction transaction(db);
    struct Row { qint64 id; QString source; QString value; };
    QList<Row> rows;
    {
        QSqlQuery select(db);
        if (select.exec(QStringLiteral("select id,source,value,localtime from message_recived where source <> '-1' "
                                       "order by localtime, id;")))
            while (select.next())
                rows.append({select.value(0).toLongLong(), select.value(1).toString(), select.value(2).toString()});
    }
    for (const Row &row : rows) {
        const qint64 source = row.source.toLongLong();
        QStringList fields = row.value.split(QLatin1Char('|'));
        qDebug("Recived from client: %s", qPrintable(row.value));
        if (!deviceOpen) {
            sendError(tr("The device could not be loaded. Verify that the driver is installed correctly."));
            break;
        }
        if (fields.value(0) == QLatin1String("90")) {
            QByteArray reply;
            for (Handler handler : handlers)
                (this->*handler)(source, fields, reply);
            reply = reply.trimmed();
            if (!reply.isEmpty())
                queueEvent(source, QString::fromUtf8(reply));
        }
        QSqlQuery remove(db);
        remove.exec(QStringLiteral("delete from message_recived where id=%1").arg(row.id));
    }
    transaction.commit();
    polling = false;
    mailboxTimer->start(100);
}

void QPaylink::alertStop(qint64, QStringList &fields, QByteArray &reply)
{
    if (fields.size() < 3 || fields.at(1) != QLatin1String("ALERT") || fields.at(2) != QLatin1String("STOP"))
        return;
    stopAlertSound();
    reply += "0";
    fields.clear();
}

void QPaylink::finishCollection(qint64, QStringList &fields, QByteArray &reply)
{
    if (fields.size() < 2 || (fields.at(1) != QLatin1String("FINISHED") && fields.at(1) != QLatin1String("CANCEL")))
        return;
    collectionStopped = true;
    currentBatch.clear();
    valueBaseline = CurrentValue();
    reply += "0";
    fields.clear();
    setInhibit(true);
}

void QPaylink::amount(qint64 source, QStringList &fields, QByteArray &reply)
{
    qint32 cents = 0;
    if (fields.size() < 4 || fields.at(1) != QLatin1String("AMOUNT") || fields.at(2).isEmpty()
        || !CashMoney::yuanToCents(fields.at(3), &cents))
        return;
    const QString batch = fields.at(2);
    if (cents == 0) {
        fields.clear();
        sendError(tr("Amounts receivable can not be zero"));
        return;
    }
    // One collection at a time: a second batch while one runs would book its money twice.
    if ((valueBaseline != 0 && !currentBatch.isEmpty()) || (collecting && batch != currentBatch)) {
        sendError(tr("Collection process did not end normally!"));
        fields.clear();
        return;
    }
    queueEvent(source, joined(fields));
    if (batch == currentBatch) {
        fields.clear();
        return;
    }
    eventBatch = currentBatch = batch;
    pendingAmount = cents;
    *pendingRequest = fields;
    pendingSource = source;
    collecting = true;
    QTimer::singleShot(1, this, &QPaylink::processAmount);
    fields.clear();
    reply += "0";
}

void QPaylink::processAmount()
{
    // Not inside a handler's wait (a payout of the same poll): the poll's timer is stopped
    // there, and the collection would never read its FINISHED or CANCEL.
    if (polling) {
        QTimer::singleShot(1, this, &QPaylink::processAmount);
        return;
    }
    collect(*pendingRequest, pendingSource, pendingAmount);
}

void QPaylink::collect(const QStringList &fields, qint64 source, qint32 cents)
{
    collecting = true;
    currentBatch = fields.value(2);
    collectionStopped = false;
    const qint32 start = CurrentValue();
    valueBaseline = start;
    qint32 last = start;
    qint32 total = 0;
    setInhibit(false);
    inhibitNotesFrom(false, 0);
    QList<qint32> counters;
    readAcceptorCounters(counters);
    qint64 unexplained = 0;
    if (cents > 0) {
        while (!quitRequested && !collectionStopped) {
            pauseWithEvents(50);
            const qint32 cur = CurrentValue();
            total = cur - start;
            if (cur == last && !machineLinked())
                break;
            if (cur != last) {
                const QList<Arrival> arrivals = takeArrivals(counters);
                const qint32 increase = cur - last;
                if (increase > 0) {
                    const QString event = joined({QStringLiteral("90"), QStringLiteral("RECIVED"), eventBatch,
                                                  CashMoney::centsToYuan(total)});
                    queueEvent(source, event);
                    bookArrivals(arrivals, increase, cents, unexplained);
                }
                inhibitNotesFrom(true, cents);
                last = cur;
            }
            if (total >= cents)
                break;
        }
    }
    setInhibit(true);
    collectionStopped = false;
    queueEvent(source, joined({QStringLiteral("90"), QStringLiteral("FINISHED"), eventBatch,
                               CashMoney::centsToYuan(total)}));
    collecting = false;
}

void QPaylink::readAcceptorCounters(QList<qint32> &counters)
{
    forEachAcceptor([&](int, const AcceptorBlock &block) {
        for (int j = 0; j < block.denominations(); ++j)
            counters.append(block.denomination[j].counter);
    });
}

QList<QPaylink::Arrival> QPaylink::takeArrivals(QList<qint32> &counters)
{
    QList<Arrival> arrivals;
    int p = 0;
    forEachAcceptor([&](int, const AcceptorBlock &block) {
        for (int j = 0; j < block.denominations(); ++j, ++p) {
            const qint32 counter = block.denomination[j].counter;
            if (p >= counters.size()) {
                counters.append(counter);
                continue;
            }
            if (counters.at(p) == counter)
                continue;
            arrivals.append({block.denomination[j].value, block.family() == CoinFamily ? 0 : 1,
                             qMax(1, counter - counters.at(p))});
            counters[p] = counter;
        }
    });
    return arrivals;
}

// One row per item the counters show, so every balance row follows the machine. The counters
// are read after the value, so an item that lands in between is booked with this read and
// its value, seen in the next read, is not booked again. An increase that no counter shows
// is booked as one item.
void QPaylink::bookArrivals(const QList<Arrival> &arrivals, qint32 increase, qint32 requested, qint64 &unexplained)
{
    unexplained += increase;
    for (const Arrival &arrival : arrivals) {
        for (int i = 0; i < arrival.count; ++i) {
            ledger->bookReceived(eventBatch, arrival.value, arrival.kind, requested);
            qDebug("The user has just inserted %d pence of %s", arrival.value, arrival.kind == 0 ? "C" : "N");
        }
        unexplained -= qint64(arrival.value) * arrival.count;
    }
    if (arrivals.isEmpty() && unexplained > 0) {
        const qint32 value = qint32(qMin<qint64>(unexplained, std::numeric_limits<qint32>::max()));
        ledger->bookReceived(eventBatch, value, 1, requested);
        qDebug("The user has just inserted %d pence of %s", value, "N");
        unexplained = 0;
    }
}

QString QPaylink::payStatusText(int status)
{
    switch (status) {
    case -1: return QObject::tr("The dispenser is empty.");
    case -2: return QObject::tr("The dispenser is jammed.");
    case -3: return QObject::tr("Dispenser non functional.");
    case -4: return QObject::tr("Dispenser shut down due to fraud attempt.");
    case -5: return QObject::tr("The dispenser is blocked.");
    case -6: return QObject::tr("No Dispenser matches amount to be paid.");
    case -7: return QObject::tr("The dispenser is inhibited.");
    case -8: return QObject::tr("The internal self checks failed.");
    case -9: return QObject::tr("The hopper reset during a payout.");
    case -10: return QObject::tr("The hopper cannot payout the exact amount.");
    case -11: return QObject::tr("This hopper does not really exist.");
    case -12: return QObject::tr("Waiting on a valid key exchange.");
    default: return QString();
    }
}

void QPaylink::payout(qint64, QStringList &fields, QByteArray &reply)
{
    qint32 cents = 0;
    if (fields.size() < 3 || fields.at(1) != QLatin1String("PAYOUT") || !CashMoney::yuanToCents(fields.at(2), &cents))
        return;
    valueBaseline = CurrentValue();
    const qint32 start = CurrentPaid();
    qint32 last = CurrentPaid();
    if (currentBatch.isEmpty())
        currentBatch = PaylinkLedger::timestampBatch();
    int status = 1;
    if (cents > 0) {
        // The acceptors stay as they are: a coin taken outside a collection, during the
        // payout or after it, would be neither reported nor booked.
        ledger->open();
        PayOut(cents);
        QElapsedTimer sinceProgress;
        sinceProgress.start();
        for (;;) {
            status = LastPayStatus();
            const qint32 cur = CurrentPaid();
            if (cur - last > 0) {
                ledger->bookPaid(currentBatch, cur - last, cents);
                qDebug("Paid out %d pence of C", cur - last);
                last = cur;
                sinceProgress.restart();
            } else if (status == 0) {
                last = cur;
                if (sinceProgress.elapsed() > payoutStallMs) {
                    status = -3; // a dispenser that never finishes must not hold the station
                    setDispensersInhibit(true); // nor pay later what nobody books
                    break;
                }
                QThread::msleep(1);
            } else {
                pauseWithEvents(1);
                if (CurrentPaid() == cur)
                    break;
                last = cur;
            }
        }
        ledger->close();
        if (status != 1)
            qWarning("Error %d when paying %s coins", status, qPrintable(fields.at(2)));
    }
    const qint32 paid = CurrentPaid() - start;
    QString text = payStatusText(status);
    if (text.isEmpty() && paid < cents) {
        qWarning("Short payout: %d of %d cents", paid, cents);
        text = tr("The payout was short.");
    }
    if (!text.isEmpty())
        reply += "1|" + tr("%1|").arg(CashMoney::centsToYuan(paid)).toUtf8() + ' ' + text.toUtf8();
    else
        reply += "0";
    fields.clear();
}

qint32 QPaylink::payOutCoins(qint32 value, qint32 cents)
{
    selectDispenser(value);
    const qint32 start = CurrentPaid();
    PayOut(cents);
    qint32 last = start;
    QElapsedTimer sinceProgress;
    sinceProgress.start();
    bool stalled = false;
    while (LastPayStatus() == 0) {
        pauseWithEvents(10);
        const qint32 cur = CurrentPaid();
        if (cur != last) {
            qDebug("Paid out %d of %d", cur - start, cents);
            last = cur;
            sinceProgress.restart();
        } else if (sinceProgress.elapsed() > payoutStallMs) {
            qWarning("Error %d when paying %d coins", -3, cents);
            stalled = true;
            break;
        }
    }
    const int status = LastPayStatus();
    if (status < 0)
        qWarning("Error %d when paying %d coins", status, cents);
    const qint32 paid = CurrentPaid() - start;
    if (paid != cents)
        qCritical("Not enough coins for pay out! Paid out %d Need pay out %d", paid, cents);
    if (stalled)
        setDispensersInhibit(true); // a stalled dispenser must not pay later what nobody books
    else
        releaseDispensers();
    return paid;
}

void QPaylink::status(qint64, QStringList &fields, QByteArray &reply)
{
    if (fields.size() < 2 || fields.at(1) != QLatin1String("STATUS"))
        return;
    fields += ledger->status();
    reply += joined(fields).toUtf8();
    fields.clear();
}

void QPaylink::putCoin(qint64 source, QStringList &fields, QByteArray &reply)
{
    qint32 value = 0, amount = 0;
    if (fields.size() != 4 || fields.at(1) != QLatin1String("PUT_COIN") || source != PanelSource
        || !wholeNumber(fields.at(2), &value) || !wholeNumber(fields.at(3), &amount) || value <= 0 || amount < 0)
        return;
    ledger->putCoin(value, amount / value, PaylinkLedger::timestampBatch());
    reply += joined(fields).toUtf8();
    fields.clear();
}

void QPaylink::takeCoin(qint64 source, QStringList &fields, QByteArray &reply)
{
    qint32 value = 0, amount = 0;
    if (fields.size() != 4 || fields.at(1) != QLatin1String("TAKE_COIN") || source != PanelSource
        || !wholeNumber(fields.at(2), &value) || !wholeNumber(fields.at(3), &amount) || value <= 0)
        return;
    if (amount >= 1) {
        const qint32 paid = payOutCoins(value, amount);
        ledger->takeCoin(value, paid / value, PaylinkLedger::timestampBatch());
    }
    reply += joined(fields).toUtf8();
    fields.clear();
}

void QPaylink::clearCoin(qint64 source, QStringList &fields, QByteArray &reply)
{
    qint32 value = 0;
    if (fields.size() != 3 || fields.at(1) != QLatin1String("CLEAR_COIN") || source != PanelSource
        || !wholeNumber(fields.at(2), &value) || value <= 0)
        return;
    // Read, pay, then empty in a transaction of its own: the payout's waits run other work.
    const qint64 sum = ledger->coinSum(value);
    qint64 cleared = sum;
    if (sum > 0) {
        const qint32 paid = payOutCoins(value, qint32(qMin<qint64>(sum, std::numeric_limits<qint32>::max())));
        if (paid >= sum) {
            ledger->clearCoin(value);
        } else { // only what left the dispenser leaves the ledger
            cleared = qint64(paid / value) * value;
            ledger->takeCoin(value, paid / value, PaylinkLedger::timestampBatch());
            qCritical("CLEAR_COIN %d emptied %lld of %lld; the rest stays in the balance", value, cleared, sum);
        }
    }
    fields.append(CashMoney::centsToYuan(cleared));
    reply += joined(fields).toUtf8();
    fields.clear();
}

void QPaylink::clearNote(qint64 source, QStringList &fields, QByteArray &reply)
{
    if (fields.size() < 2 || fields.at(1) != QLatin1String("CLEAR_NOTE") || source != PanelSource)
        return;
    fields.append(CashMoney::centsToYuan(ledger->clearNote()));
    reply += joined(fields).toUtf8();
    fields.clear();
}

void QPaylink::invalidCommand(qint64, QStringList &fields, QByteArray &reply)
{
    if (fields.isEmpty())
        return;
    reply += "1|" + QObject::tr("COMMAND is invalid!").toUtf8();
    fields.clear();
}
