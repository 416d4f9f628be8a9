#include "qpaylink.h"

#include "briskopaths.h"
#include "cashdriver.h"
#include "cashmoney.h"
#include "logkit.h"
#include "loopingsound.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocale>
#include <QThread>
#include <QTimer>
#include <QVariant>
#include <QtDebug>

#include <limits>

namespace {

const int CoinFamily = 0x02;
const int HighNoteFamily = 0x12;
const qint64 PanelSource = -2;
// A collection or a payout ends when the counters stay unchanged between two reads this far
// apart, or after the longest settle.
const int SettleGapMs = 100;
const int SettleMaxMs = 1000;
// While the ledger cannot be written, a retry waits this long for the file, not the whole
// busy time-out: the station keeps answering meanwhile.
const int RetryBusyMs = 100;
// Reads whose totals and units keep disagreeing this long are taken as the units count them.
const int InconsistentLimitMs = 2000;

qint32 clamped(qint64 cents)
{
    return qint32(qBound<qint64>(std::numeric_limits<qint32>::min(), cents, std::numeric_limits<qint32>::max()));
}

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

// The window frames a page's requests by a pause; kept from running longer than that, it reads
// two as one, and 90|PAYOUT|1 twice becomes 90|PAYOUT|190|PAYOUT|1. A money request whose
// fields past its own hold a command word is such a pair: neither is carried out. Other extra
// fields (a page's own tag) stay ignored.
bool holdsAnotherRequest(const QStringList &fields, int ownFields)
{
    static const QStringList words{"ALERT", "FINISHED", "CANCEL", "AMOUNT", "PAYOUT", "STATUS", "PUT_COIN",
                                   "TAKE_COIN", "CLEAR_COIN", "CLEAR_NOTE", "SHOW", "HIDE"};
    for (int i = ownFields; i < fields.size(); ++i)
        if (words.contains(fields.at(i)))
            return true;
    return false;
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
    prepareLedger();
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
            deviceErrorClocks.clear();
            waitingLogged.clear();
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
        reportDeviceError(text);
    }
    return false; // quit while the open failed: no more driver calls
}

// A station without its machine retries for days: an unchanged error is logged and reported
// once, then at most once an interval, whatever waits for the machine meanwhile. True when it
// was reported now.
bool QPaylink::reportDeviceError(const QString &text)
{
    QElapsedTimer &clock = deviceErrorClocks[text];
    if (clock.isValid() && clock.elapsed() < openErrorIntervalMs)
        return false;
    clock.start();
    qWarning("%s", qPrintable(text));
    sendError(text);
    return true;
}

// Every pass reads the counters and books what moved. With its link down the driver reports
// no units; a lost link closes the device, so requests wait until the machine is open again.
bool QPaylink::machineLinked()
{
    if (!deviceOpen)
        return false;
    if (bookMachine())
        return true;
    linkLost();
    return false;
}

void QPaylink::linkLost()
{
    deviceOpen = false;
    qWarning("The link to the machine was lost");
    reportDeviceError(QObject::tr("The device is not connected."));
}

void QPaylink::enableMachine()
{
    valueBaseline = CurrentValue();
    seedBalances();
    // The first read books what moved while nobody read: an item just before a link drop or
    // during a stall, money taken while the station was down.
    bookMachine();
    EnableInterface();
    qDebug("Enabled interface");
    setInhibit(true);
    qDebug("set interface Inhibit end");
    if (collection && collection->accepting) // a payout opened the machine again during a collection
        openAcceptors();
    deviceOpen = true;
}

// A link lost during a payout or a collection: the machine is opened again within the limit,
// so that what it moved is booked and told in the reply or in FINISHED.
bool QPaylink::reopenMachine(int withinMs)
{
    qWarning("The link to the machine was lost; opening it again");
    // Requests wait meanwhile: they would run against the lost link.
    const bool wasReopening = reopening;
    reopening = true;
    QElapsedTimer clock;
    clock.start();
    bool opened = false;
    do {
        pauseWithEvents(100);
        if (OpenMHEVersion(CashDriverVersion) == 0) {
            qDebug("%s", qPrintable(QObject::tr("Open call succeeds.")));
            enableMachine();
            opened = true;
        }
    } while (!opened && clock.elapsed() < withinMs);
    reopening = wasReopening;
    return opened;
}

// The rows are added with the next booking that commits, before its movements.
void QPaylink::seedBalances()
{
    faces = PaylinkLedger::Faces();
    forEachAcceptor([&](int, const AcceptorBlock &block) {
        if (block.family() == CoinFamily)
            return;
        for (int j = 0; j < block.denominations(); ++j)
            if (block.denomination[j].value > 0)
                faces.notes.append(block.denomination[j].value);
    });
    forEachDispenser([&](int, const DispenserBlock &block) {
        faces.coins.append(block.element[DispenserBlock::Value]);
        return true;
    });
    seedDue = true;
    writeLedger(false);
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
    // A report that holds the file is not waited for: the next pass looks again.
    ledger->setBusyTimeout(RetryBusyMs);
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
    ledger->setBusyTimeout(ledgerDown ? RetryBusyMs : ledgerBusyMs);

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
    bookMachine();
    if (!unbooked.isEmpty())
        qWarning("%d rows could not be booked: the next start books them from the machine's counters", int(unbooked.size()));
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

// A collection's acceptors: everything open, and the high notes closed once money came in.
void QPaylink::openAcceptors()
{
    setInhibit(false);
    inhibitNotesFrom(false, 0);
    if (collection && collection->notesCapped)
        inhibitNotesFrom(true, collection->requested);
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
    // Written in its turn, once, whenever the shared database takes it.
    Mailbox::queueMessage(QString::number(target), value);
    qDebug("[QPaylink] message_send %lld: %s", target, qPrintable(value));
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
    Mailbox::queueMessageOnce(value);
}

// Each request is taken out of the table (its delete committed) before it is carried out, so
// that no failure afterwards can run it twice; one that cannot be taken out now (the shared
// database is busy) is left for a later poll.
void QPaylink::readMessageRecived()
{
    mailboxTimer->stop();
    polling = true;
    static const Handler handlers[] = {&QPaylink::alertStop, &QPaylink::finishCollection, &QPaylink::amount,
        &QPaylink::payout, &QPaylink::status, &QPaylink::putCoin, &QPaylink::takeCoin, &QPaylink::clearCoin,
        &QPaylink::clearNote, &QPaylink::invalidCommand};
    const QString requests = QStringLiteral("source <> '-1'");
    while (!reopening) { // a collection opens the lost machine again: a moment, then they are read
        if (!deviceOpen) {
            // Every poll finds the requests again: each is logged once, and the error is
            // bounded like the open's.
            QList<Mailbox::Row> waiting;
            mailbox.read(QStringLiteral("message_recived"), requests, &waiting);
            for (const Mailbox::Row &row : qAsConst(waiting)) {
                if (!waitingLogged.contains(row.id)) {
                    waitingLogged.insert(row.id);
                    qDebug("Recived from client: %s (waits for the machine)", qPrintable(row.value));
                }
            }
            if (!waiting.isEmpty())
                reportDeviceError(tr("The device could not be loaded. Verify that the driver is installed correctly."));
            break;
        }
        Mailbox::Row row;
        if (mailbox.takeRequest(requests, &row) != Mailbox::Done || row.id == 0)
            break;
        const qint64 source = row.address.toLongLong();
        QStringList fields = row.value.split(QLatin1Char('|'));
        qDebug("Recived from client: %s", qPrintable(row.value));
        waitingLogged.remove(row.id);
        if (fields.value(0) == QLatin1String("90")) {
            QByteArray reply;
            for (Handler handler : handlers)
                (this->*handler)(source, fields, reply);
            reply = reply.trimmed();
            if (!reply.isEmpty())
                queueEvent(source, QString::fromUtf8(reply));
        }
    }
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
    if (collectionPending) // AMOUNT of the same poll: its collection never begins
        pendingCancelled = true;
    collectionStopped = true;
    currentBatch.clear();
    if (collection) {
        collection->closed = true;
        if (!collection->running && collection->settled)
            collection.reset();
    }
    valueBaseline = CurrentValue();
    reply += "0";
    fields.clear();
    setInhibit(true);
}

void QPaylink::amount(qint64 source, QStringList &fields, QByteArray &reply)
{
    qint32 cents = 0;
    if (fields.size() < 4 || fields.at(1) != QLatin1String("AMOUNT") || fields.at(2).isEmpty()
        || holdsAnotherRequest(fields, 4) || !CashMoney::yuanToCents(fields.at(3), &cents))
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
    if (batch != currentBatch && !ledgerWritable()) {
        // The page reads an error event as the answer to a refused AMOUNT.
        if (!ledgerErrorPushed)
            sendError(ledgerErrorText());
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
    collectionPending = true;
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
    collectionPending = false;
    if (pendingCancelled) {
        pendingCancelled = false;
        collectionStopped = false;
        collecting = false;
        qDebug("Collection %s cancelled before it began", qPrintable(eventBatch));
        queueEvent(source, joined({QStringLiteral("90"), QStringLiteral("FINISHED"), eventBatch, CashMoney::centsToYuan(0)}));
        return;
    }
    collecting = true;
    currentBatch = fields.value(2);
    collectionStopped = false;
    bookMachine(); // what came before is not this collection's
    valueBaseline = CurrentValue();
    collection = Collection();
    collection->batch = eventBatch;
    collection->source = source;
    collection->requested = cents;
    collection->running = true;
    collection->accepting = true;
    openAcceptors();
    bool linked = deviceOpen;
    if (cents > 0) {
        while (linked && !quitRequested && !collectionStopped) {
            pauseWithEvents(50);
            linked = bookMachine(); // books what came in, with its event
            if (!linked)
                break;
            if (collection->total > 0 && !collection->notesCapped) {
                // From the first item on, notes of the whole amount and above are refused.
                inhibitNotesFrom(true, cents);
                collection->notesCapped = true;
            }
            if (collection->total >= cents)
                break;
        }
    }
    collection->accepting = false;
    setInhibit(true);
    // What lands while the acceptors close, or counts after the last read, is this
    // collection's: it is booked and told before FINISHED, the page's one answer to its
    // AMOUNT. A link that failed is opened again within the limit first; a machine that stays
    // away leaves it to the first read of the machine opened again, told as RECIVED alone.
    bool settled = linked && deviceOpen && settle();
    if (!settled && deviceOpen && !quitRequested)
        settled = reopenMachine(linkReturnMs) && settle();
    if (!settled && deviceOpen)
        linkLost();
    collection->settled = settled;
    collectionStopped = false;
    collection->running = false;
    const qint64 total = collection->total;
    if (collection->closed && collection->settled)
        collection.reset();
    queueEvent(source, joined({QStringLiteral("90"), QStringLiteral("FINISHED"), eventBatch, CashMoney::centsToYuan(total)}));
    collecting = false;
}

bool QPaylink::bookMachine(Write write)
{
    MachineCounters counters;
    const MachineCounters::ReadResult result = readMachine(&counters);
    if (result == MachineCounters::LinkDown)
        return false;
    if (result == MachineCounters::Read && !deferBooking && ledgerReady) {
        account(counters);
        // What moved while the link was down is accounted for now.
        unsettledPayout = Payout();
        if (collection && !collection->running && !collection->settled) {
            collection->settled = true;
            if (collection->closed)
                collection.reset();
        }
    }
    if (write != Write::Later)
        writeLedger(write == Write::Always);
    return true;
}

MachineCounters::ReadResult QPaylink::readMachine(MachineCounters *counters)
{
    if (!ledgerReady)
        prepareLedger();
    const MachineCounters::ReadResult result = MachineCounters::read(counters, seen);
    if (result != MachineCounters::Moving) {
        inconsistentSince.invalidate();
        return result;
    }
    // Counters that never agree (booked against counters written half by an older station,
    // or a machine that never rests) must not hold a collection for ever.
    if (!inconsistentSince.isValid()) {
        inconsistentSince.start();
    } else if (inconsistentSince.elapsed() >= InconsistentLimitMs) {
        qWarning("Machine counters inconsistent for %lld ms, taken as the units count them: %s", inconsistentSince.elapsed(),
                 qPrintable(counters->since(seen).mismatch));
        inconsistentSince.invalidate();
        return MachineCounters::Read;
    }
    return result;
}

bool QPaylink::settle()
{
    QElapsedTimer clock;
    clock.start();
    MachineCounters last;
    for (;;) {
        MachineCounters counters;
        const MachineCounters::ReadResult result = readMachine(&counters);
        if (result == MachineCounters::LinkDown)
            return false;
        if (result == MachineCounters::Read) {
            if (!deferBooking && ledgerReady) {
                account(counters);
                writeLedger(false);
            }
            if (!last.isEmpty() && counters.sameCounts(last))
                return true;
            last = counters;
        } else {
            last = MachineCounters();
        }
        if (clock.elapsed() >= SettleMaxMs)
            return true;
        pauseWithEvents(SettleGapMs);
    }
}

QString QPaylink::openBatch() const
{
    return currentBatch.isEmpty() ? PaylinkLedger::timestampBatch() : currentBatch;
}

bool QPaylink::prepareLedger()
{
    ledger->setBusyTimeout(ledgerDown ? RetryBusyMs : ledgerBusyMs);
    MachineCounters stored;
    if (!ledger->createTables() || !ledger->loadCounters(&stored)) {
        ledgerFailed(ledger->errorString());
        return false;
    }
    booked = seen = stored;
    unbooked.clear();
    ledgerReady = true;
    return true;
}

// One transaction: the rows that waited, in the order the money moved, and the counters that
// explain them. Until it commits the ledger keeps its last counters, so nothing is lost and
// nothing is booked twice.
bool QPaylink::writeLedger(bool always)
{
    if (!ledgerReady)
        return false;
    const bool countersMoved = !seen.isEmpty() && !seen.sameCounts(booked);
    if (!always && unbooked.isEmpty() && !seedDue && !countersMoved)
        return true;
    ledger->setBusyTimeout(ledgerDown ? RetryBusyMs : ledgerBusyMs);
    if (!ledger->book(unbooked, seen, seedDue ? &faces : nullptr)) {
        ledgerFailed(ledger->errorString());
        return false;
    }
    if (ledgerDown) {
        ledgerDown = false;
        ledger->setBusyTimeout(ledgerBusyMs);
        deviceErrorClocks.remove(ledgerErrorText());
        qWarning("The ledger can be written again: %d rows that waited are booked", int(unbooked.size()));
    }
    for (const PaylinkLedger::Flow &flow : qAsConst(unbooked)) {
        if (flow.debit > 0 && flow.byOperator == 0)
            qDebug("The user has just inserted %d pence of %s", flow.value, flow.coin == 0 ? "C" : "N");
        else if (flow.credit > 0 && flow.byOperator == 0)
            qDebug("Paid out %d pence of C", flow.value);
    }
    booked = seen;
    unbooked.clear();
    seedDue = false;
    return true;
}

void QPaylink::ledgerFailed(const QString &detail)
{
    if (!ledgerDown)
        qWarning("The ledger cannot be written (%s): what the machine moves is told and booked once it can be",
                 qPrintable(LogKit::excerpt(detail, 300)));
    ledgerDown = true;
    ledger->setBusyTimeout(RetryBusyMs);
    ledgerErrorPushed = reportDeviceError(ledgerErrorText());
}

bool QPaylink::ledgerWritable()
{
    ledgerErrorPushed = false;
    if (!bookMachine(Write::Always))
        writeLedger(true);
    return ledgerReady && !ledgerDown;
}

QString QPaylink::ledgerErrorText() const
{
    return tr("The cash ledger cannot be written.");
}

void QPaylink::refuseForLedger(QStringList &fields, QByteArray &reply)
{
    reply += "1|" + ledgerErrorText().toUtf8();
    fields.clear();
}

// Received money goes to the running collection, or to the last one while the page has not
// closed it or while its link has not been read since it dropped (reported again), else it is
// booked on its own. Paid money goes to the payout that runs, or to a PAYOUT that replied
// without its link, else it is booked on its own.
void QPaylink::account(const MachineCounters &counters)
{
    const MachineCounters::Moved moved = counters.since(seen);
    if (!moved.newBase.isEmpty()) {
        if (seen.isEmpty())
            qDebug("Machine counters: first booking against %s", qPrintable(counters.machine));
        else
            qWarning("Machine counters taken as they stand, nothing booked: %s", qPrintable(moved.newBase));
        seen = counters;
        return;
    }
    if (!moved.reset.isEmpty())
        qWarning("The machine was reset (%s): what it counted since is booked", qPrintable(moved.reset));
    seen = counters;
    if (moved.isEmpty())
        return;
    if (!moved.mismatch.isEmpty())
        qWarning("Machine counters disagree: %s", qPrintable(moved.mismatch));

    QList<PaylinkLedger::Flow> flows;
    Collection *receiving = collection ? &*collection : nullptr;
    const QString inBatch = receiving ? receiving->batch : openBatch();
    const QString inDigest = QStringLiteral("Accounts receivable %1").arg(receiving ? receiving->requested : 0);
    for (const MachineCounters::Items &items : moved.received)
        for (qint64 i = 0; i < items.count; ++i)
            flows.append({inBatch, items.value, items.kind, 0, 1, inDigest, 0});
    if (moved.receivedUnexplained > 0) // an increase that no counter shows: one item
        flows.append({inBatch, clamped(moved.receivedUnexplained), 1, 0, 1, inDigest, 0});

    Payout *paying = activePayout.kind != PayoutKind::None ? &activePayout
                     : unsettledPayout.kind != PayoutKind::None ? &unsettledPayout : nullptr;
    QList<MachineCounters::Items> paidItems = moved.paid;
    if (moved.paidUnexplained > 0)
        paidItems.append({clamped(moved.paidUnexplained), 0, 1});
    const PayoutKind kind = paying ? paying->kind : PayoutKind::Change;
    for (const MachineCounters::Items &items : paidItems) {
        if (kind == PayoutKind::TakeCoins) {
            flows.append(PaylinkLedger::takeCoinFlow(items.value, qint32(items.count), PaylinkLedger::timestampBatch()));
        } else if (kind == PayoutKind::ClearCoins) {
            paying->coins[items.value] += items.count; // the emptying books them
        } else {
            const QString batch = paying ? paying->batch : openBatch();
            const QString digest = QStringLiteral("Keep the change %1").arg(paying ? paying->requested : 0);
            for (qint64 i = 0; i < items.count; ++i)
                flows.append({batch, items.value, 0, 1, 0, digest, 0});
        }
    }

    unbooked += flows;

    const qint64 in = moved.receivedCents();
    const qint64 out = moved.paidCents();
    if (in > 0 && !receiving)
        qWarning("Money taken outside a collection: %lld cents, booked under %s", in, qPrintable(inBatch));
    if (out > 0 && !paying)
        qWarning("Money paid outside a payout: %lld cents", out);
    if (out > 0 && paying) {
        paying->paid += out;
        if (paying == &unsettledPayout)
            qWarning("Paid out after the reply to the payout of %lld: %lld cents", paying->requested, out);
    }
    if (in > 0 && receiving) {
        receiving->total += in;
        const QString total = CashMoney::centsToYuan(receiving->total);
        queueEvent(receiving->source, joined({QStringLiteral("90"), QStringLiteral("RECIVED"), receiving->batch, total}));
        if (!receiving->running) // its FINISHED has gone: a second one would close it twice
            qWarning("Money taken after the collection %s ended: %lld cents, reported under it", qPrintable(receiving->batch), in);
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
    if (fields.size() < 3 || fields.at(1) != QLatin1String("PAYOUT") || holdsAnotherRequest(fields, 3)
        || !CashMoney::yuanToCents(fields.at(2), &cents))
        return;
    // Books what moved before, which is not this payout's.
    if (cents > 0 && !ledgerWritable()) {
        reply += "1|" + tr("%1|").arg(CashMoney::centsToYuan(0)).toUtf8() + ' ' + ledgerErrorText().toUtf8();
        fields.clear();
        return;
    }
    valueBaseline = CurrentValue();
    if (currentBatch.isEmpty())
        currentBatch = PaylinkLedger::timestampBatch();
    int status = 1;
    qint64 paid = 0;
    if (cents > 0) {
        // The acceptors stay as they are: a coin taken outside a collection, during the
        // payout or after it, would be neither reported nor booked.
        activePayout = Payout();
        activePayout.kind = PayoutKind::Change;
        activePayout.batch = currentBatch;
        activePayout.requested = cents;
        ledger->open();
        PayOut(cents);
        status = waitForPayout(false);
        ledger->close();
        paid = activePayout.paid;
        if (!deviceOpen) // the rest is booked when the machine is back
            unsettledPayout = activePayout;
        activePayout = Payout();
        if (status != 1)
            qWarning("Error %d when paying %s coins", status, qPrintable(fields.at(2)));
    }
    QString text = payStatusText(status);
    if (text.isEmpty() && paid < cents) {
        qWarning("Short payout: %lld of %d cents", paid, cents);
        text = tr("The payout was short.");
    }
    if (!text.isEmpty())
        reply += "1|" + tr("%1|").arg(CashMoney::centsToYuan(paid)).toUtf8() + ' ' + text.toUtf8();
    else
        reply += "0";
    fields.clear();
}

// Waits until the payout has ended and the counters have settled, booking on the way. A link
// that drops is opened again within the limit: the reply tells what left the machine.
int QPaylink::waitForPayout(bool withEvents, bool *stalled)
{
    qint32 last = CurrentPaid();
    const qint32 start = last;
    QElapsedTimer sinceProgress;
    sinceProgress.start();
    for (;;) {
        const int status = LastPayStatus();
        const qint32 cur = CurrentPaid();
        if (cur != last) {
            last = cur;
            sinceProgress.restart();
            if (deferBooking)
                qDebug("Paid out %d of the payout", cur - start);
            else
                bookMachine();
            continue;
        }
        if (status == 0) {
            if (sinceProgress.elapsed() > payoutStallMs) {
                // A dispenser that never finishes must not hold the station, nor pay later
                // what nobody books.
                qWarning("Error %d when paying: the dispenser stopped paying", -3);
                setDispensersInhibit(true);
                if (stalled)
                    *stalled = true;
                settle();
                return -3;
            }
            if (withEvents)
                pauseWithEvents(10);
            else
                QThread::msleep(1);
            continue;
        }
        if (settle())
            return status;
        if (!reopenMachine(linkReturnMs)) {
            linkLost();
            return status;
        }
        last = start - 1; // read the machine again as it stands now
    }
}

int QPaylink::payOutCoins(qint32 value, qint32 cents)
{
    selectDispenser(value);
    PayOut(cents);
    bool stalled = false;
    const int status = waitForPayout(true, &stalled);
    if (status < 0)
        qWarning("Error %d when paying %d coins", status, cents);
    if (!stalled)
        releaseDispensers();
    return status;
}

void QPaylink::status(qint64, QStringList &fields, QByteArray &reply)
{
    if (fields.size() < 2 || fields.at(1) != QLatin1String("STATUS"))
        return;
    bookMachine(); // the balances as the machine stands now
    // Rows waiting for the ledger would be missing from its balances.
    QStringList rows;
    if (!ledgerReady || !unbooked.isEmpty() || seedDue || !ledger->status(&rows)) {
        refuseForLedger(fields, reply);
        return;
    }
    fields += rows;
    reply += joined(fields).toUtf8();
    fields.clear();
}

void QPaylink::putCoin(qint64 source, QStringList &fields, QByteArray &reply)
{
    qint32 value = 0, amount = 0;
    if (fields.size() != 4 || fields.at(1) != QLatin1String("PUT_COIN") || source != PanelSource
        || !wholeNumber(fields.at(2), &value) || !wholeNumber(fields.at(3), &amount) || value <= 0 || amount < 0)
        return;
    if (!ledgerWritable()) {
        refuseForLedger(fields, reply);
        return;
    }
    if (!ledger->putCoin(value, amount / value, PaylinkLedger::timestampBatch())) {
        ledgerFailed(ledger->errorString());
        refuseForLedger(fields, reply);
        return;
    }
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
        // Books what moved before, which is not the operator's.
        if (!ledgerWritable()) {
            refuseForLedger(fields, reply);
            return;
        }
        // Booked once the dispenser has settled: one row per face value paid.
        deferBooking = true;
        payOutCoins(value, amount);
        deferBooking = false;
        activePayout = Payout();
        activePayout.kind = PayoutKind::TakeCoins;
        activePayout.requested = amount;
        bookMachine();
        if (activePayout.paid != amount)
            qCritical("Not enough coins for pay out! Paid out %lld Need pay out %d", activePayout.paid, amount);
        activePayout = Payout();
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
    // Book, read, pay, then empty: the sum includes what the machine took before the request
    // was read.
    qint64 sum = 0;
    if (!ledgerWritable() || !ledger->coinSum(value, &sum)) {
        refuseForLedger(fields, reply);
        return;
    }
    qint64 cleared = 0;
    if (sum > 0) {
        deferBooking = true;
        payOutCoins(value, qint32(qMin<qint64>(sum, std::numeric_limits<qint32>::max())));
        deferBooking = false;
        activePayout = Payout();
        activePayout.kind = PayoutKind::ClearCoins;
        activePayout.requested = sum;
        bookMachine(Write::Later); // counts the coins paid per face value
        const qint64 coins = activePayout.coins.take(value);
        cleared = coins * value;
        if (cleared < sum)
            qCritical("Not enough coins for pay out! Paid out %lld Need pay out %lld", cleared, sum);
        // The emptying, what else was paid and the counters, in one booking.
        PaylinkLedger::Flow emptying = PaylinkLedger::takeCoinFlow(value, qint32(coins), PaylinkLedger::timestampBatch());
        emptying.emptying = true;
        unbooked.append(emptying);
        for (auto other = activePayout.coins.cbegin(); other != activePayout.coins.cend(); ++other)
            unbooked.append(PaylinkLedger::takeCoinFlow(other.key(), qint32(other.value()), PaylinkLedger::timestampBatch()));
        writeLedger(false);
        activePayout = Payout();
    }
    fields.append(CashMoney::centsToYuan(cleared));
    reply += joined(fields).toUtf8();
    fields.clear();
}

void QPaylink::clearNote(qint64 source, QStringList &fields, QByteArray &reply)
{
    if (fields.size() < 2 || fields.at(1) != QLatin1String("CLEAR_NOTE") || source != PanelSource)
        return;
    // The notes the operator takes out include the one that just came in.
    qint64 sum = 0;
    if (!ledgerWritable()) {
        refuseForLedger(fields, reply);
        return;
    }
    if (!ledger->clearNote(&sum)) {
        ledgerFailed(ledger->errorString());
        refuseForLedger(fields, reply);
        return;
    }
    fields.append(CashMoney::centsToYuan(sum));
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
