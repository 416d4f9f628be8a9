/*
 * Plays a cash machine behind a local socket: each text line received gets one answer line. Driver
 * commands come from the station, the connection that last sent "open"; all other commands steer
 * the simulation by inserting money, arming faults or cutting the link. Money enters through
 * offer(), which raises the total and the counters and may refill a hopper. A payout runs coin by
 * coin, moved on by a timer and before each driver command. The configuration is loaded before
 * listening, and everything runs on one event loop without locks.
 */
#include "cashmachine.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QSettings>
#include <QTimer>

#include <cstring>

namespace {

// Compared with the top byte of a unit type: 0x02000001 >> 24 is 2, a coin acceptor.
const qint32 CoinFamily = 0x02;

QList<qint32> intList(const QVariant &value)
{
    QList<qint32> result;
    // QSettings gives a list for an unquoted "1,2" and a single string for a quoted one; joining
    // and splitting again treats both alike.
    const QStringList items = value.toStringList().join(QLatin1Char(',')).split(QLatin1Char(','), Qt::SkipEmptyParts);
    // Base 0 takes "0x10" as 16, but also "010" as 8. What is not a number becomes 0.
    for (const QString &item : items)
        result.append(item.trimmed().toInt(nullptr, 0));
    return result;
}

} // namespace

CashMachine::CashMachine(QObject *parent)
    : QObject(parent)
    , m_server(new QLocalServer(this))
    , m_clock(new QTimer(this))
    , m_relink(new QTimer(this))
{
    m_uptime.start();
    // Only how often the payout is looked at; when a coin is due is measured by m_payClock.
    m_clock->setInterval(5);
    connect(m_clock, &QTimer::timeout, this, &CashMachine::advancePayout);
    m_relink->setSingleShot(true);
    connect(m_relink, &QTimer::timeout, this, [this] { m_refuseLinks = false; });
    connect(m_server, &QLocalServer::newConnection, this, &CashMachine::onConnection);
}

bool CashMachine::loadConfig(const QString &iniPath, QString *error)
{
    // QSettings would take a missing file for an empty one, and the machine would start with no
    // units.
    if (!QFile::exists(iniPath)) {
        *error = QStringLiteral("no configuration %1").arg(iniPath);
        return false;
    }
    QSettings ini(iniPath, QSettings::IniFormat);
    ini.beginGroup(QStringLiteral("machine"));
    m_value = ini.value(QStringLiteral("value"), 0).toInt();
    m_paid = ini.value(QStringLiteral("paid"), 0).toInt();
    // At least 1 ms, so that each coin paid moves the next due time forward.
    m_coinIntervalMs = qMax(1, ini.value(QStringLiteral("coinInterval"), 100).toInt());
    m_openResults = intList(ini.value(QStringLiteral("openResults")));
    ini.endGroup();
    // Sections are numbered from 0 without gaps: with acceptor0 and acceptor2 only the first is
    // loaded. The group is closed in each round because childGroups() looks below the current
    // group.
    for (int i = 0; ini.childGroups().contains(QStringLiteral("acceptor%1").arg(i)); ++i) {
        ini.beginGroup(QStringLiteral("acceptor%1").arg(i));
        Acceptor acceptor;
        // Read as unsigned, as a value such as 0x80000000 does not fit a signed number and would
        // be read as 0.
        acceptor.unitType = qint32(ini.value(QStringLiteral("unitType")).toString().toUInt(nullptr, 0));
        acceptor.serial = ini.value(QStringLiteral("serial"), 0).toInt();
        for (qint32 value : intList(ini.value(QStringLiteral("values")))) {
            Denomination denomination;
            denomination.value = value;
            acceptor.denominations.append(denomination);
        }
        m_acceptors.append(acceptor);
        ini.endGroup();
    }
    for (int i = 0; ini.childGroups().contains(QStringLiteral("hopper%1").arg(i)); ++i) {
        ini.beginGroup(QStringLiteral("hopper%1").arg(i));
        Hopper hopper;
        hopper.value = ini.value(QStringLiteral("value")).toInt();
        hopper.serial = ini.value(QStringLiteral("serial"), 0).toInt();
        hopper.count = ini.value(QStringLiteral("count"), 0).toInt();
        hopper.capacity = ini.value(QStringLiteral("capacity"), 1000).toInt();
        // Without a setting of its own the high mark equals the capacity, and the hopper goes
        // straight from normal to full.
        hopper.high = ini.value(QStringLiteral("high"), hopper.capacity).toInt();
        m_hoppers.append(hopper);
        ini.endGroup();
    }
    return true;
}

bool CashMachine::listen(const QString &socketPath, QString *error)
{
    // A socket file left by a process that died would make listen() fail.
    QLocalServer::removeServer(socketPath);
    if (m_server->listen(socketPath))
        return true;
    *error = m_server->errorString();
    return false;
}

void CashMachine::onConnection()
{
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        connect(socket, &QLocalSocket::disconnected, this, [this, socket] { onDisconnected(socket); });
    }
}

void CashMachine::onReadyRead(QLocalSocket *socket)
{
    // Creates the entry for a new socket. An entry also means that the socket is still connected,
    // as onDisconnected() removes it.
    QList<QByteArray> &lines = m_lines[socket];
    while (socket->canReadLine())
        lines.append(socket->readLine().simplified());
    process(socket);
}

void CashMachine::process(QLocalSocket *socket)
{
    // Looked up anew in each round, because handling a line can abort this very socket and so
    // remove its entry.
    while (m_lines.contains(socket) && !m_lines.value(socket).isEmpty()) {
        // Only looked at, not yet removed: when the link stalls, the line has to be first again
        // once process() is called later.
        const QByteArray line = m_lines.value(socket).first();
        if (isDriverLine(line)) {
            advancePayout(); // a payout's armed fault may drop or stall the link here
            if (socket->state() != QLocalSocket::ConnectedState)
                return;
            // Only driver lines wait out a stall, so control lines on another connection are still
            // answered. On the same connection a line behind a waiting one waits too, which keeps
            // the answers in order.
            const qint64 wait = m_stallUntil - m_uptime.elapsed();
            if (wait > 0) {
                // The socket may be deleted before the time is up.
                QPointer<QLocalSocket> later(socket);
                QTimer::singleShot(int(wait), this, [this, later] {
                    if (later)
                        process(later);
                });
                return;
            }
        }
        m_lines[socket].removeFirst();
        // A line with a ';' holds control commands only; a driver command in it is answered as
        // unknown.
        const QByteArray answer = line.contains(';') ? handleLine(line) : handle(socket, line.split(' '));
        if (answer.isNull()) { // the link is refused: the station sees it drop
            socket->abort();
            return;
        }
        socket->write(answer + '\n');
        socket->flush();
    }
}

bool CashMachine::isDriverLine(const QByteArray &line)
{
    static const QList<QByteArray> driverCommands = {"open", "enable", "disable", "value", "paid", "payout",
        "status", "readacceptor", "writeacceptor", "readdispenser", "writedispenser"};
    return driverCommands.contains(line.split(' ').first());
}

void CashMachine::onDisconnected(QLocalSocket *socket)
{
    m_lines.remove(socket);
    // Other connections may come and go without effect; losing the station stops the machine.
    if (socket == m_station) {
        m_station = nullptr;
        stopMachine();
    }
    // Not deleted at once, as this runs inside a signal of the socket.
    socket->deleteLater();
}

QByteArray CashMachine::handleLine(const QByteArray &line)
{
    QList<QByteArray> answers;
    // The answers keep the order of the commands: "fill 0 5;state" gives "ok;" and then the state.
    for (const QByteArray &command : line.split(';'))
        answers.append(handleControl(command.simplified().split(' ')));
    return answers.join(';');
}

QByteArray CashMachine::handle(QLocalSocket *socket, const QList<QByteArray> &words)
{
    const QByteArray command = words.value(0);
    if (!isDriverLine(command))
        return handleControl(words);
    // A null answer makes process() drop the connection. Control commands were handled above, so
    // "reconnect" still gets through.
    if (m_refuseLinks)
        return QByteArray();
    const int index = words.value(1).toInt();
    if (command == "open") {
        ++m_opens;
        // The newest "open" takes over the link. Aborting the old station runs onDisconnected() at
        // once, which stops the machine while m_station still names the old socket; so the new one
        // is stored afterwards.
        if (m_station && m_station != socket)
            m_station->abort();
        m_station = socket;
        // Answered without using up a planned open result. The socket stays the station all the
        // same.
        if (words.value(1).toInt() != CashDriverVersion)
            return "13";
        return QByteArray::number(m_openResults.isEmpty() ? 0 : m_openResults.takeFirst());
    }
    if (command == "enable") {
        m_enabled = true;
    } else if (command == "disable") {
        stopMachine();
    } else if (command == "value") {
        // Each read of the value lets in at most one queued group, and only when an acceptor is
        // open for its first item. The other items are offered unchecked and may be rejected.
        // After "queue c100 n500+c50", with all of them accepted, the first read returns 100 more
        // and the second another 550.
        if (!m_queue.isEmpty() && acceptorOpenFor(m_queue.first().first())) {
            for (const Item &queued : m_queue.takeFirst())
                offer(queued);
            // Late items wait for the acceptor read that follows, so they show in its counters but
            // not in the value just answered.
            m_lateDue = true;
        }
        return QByteArray::number(m_value);
    } else if (command == "paid") {
        return QByteArray::number(m_paid);
    } else if (command == "payout") {
        // Only starts the payout and answers at once; the station learns the outcome from
        // "status".
        startPayout(words.value(1).toInt());
    } else if (command == "status") {
        return QByteArray::number(m_status);
    } else if (command == "readacceptor") {
        while (m_lateDue && !m_late.isEmpty()) // a machine takes items between any two reads
            offer(m_late.takeFirst());
        m_lateDue = false;
        return index >= 0 && index < m_acceptors.size() ? acceptorBytes(index).toBase64() : QByteArray("0");
    } else if (command == "readdispenser") {
        return index >= 0 && index < m_hoppers.size() ? dispenserBytes(index).toBase64() : QByteArray("0");
    } else if (command == "writeacceptor") {
        const QByteArray bytes = QByteArray::fromBase64(words.value(2));
        // A block of another size or an unknown index changes nothing, and the answer is still
        // "ok".
        if (index >= 0 && index < m_acceptors.size() && bytes.size() == int(sizeof(AcceptorBlock))) {
            AcceptorBlock block;
            std::memcpy(&block, bytes.constData(), sizeof block);
            writeAcceptor(index, block);
        }
    } else if (command == "writedispenser") {
        const QByteArray bytes = QByteArray::fromBase64(words.value(2));
        if (index >= 0 && index < m_hoppers.size() && bytes.size() == int(sizeof(DispenserBlock))) {
            DispenserBlock block;
            std::memcpy(&block, bytes.constData(), sizeof block);
            // The only element taken over; any value but zero closes the hopper.
            m_hoppers[index].inhibit = block.element[DispenserBlock::Inhibit] ? 1 : 0;
        }
    }
    return "ok";
}

QByteArray CashMachine::handleControl(const QList<QByteArray> &words)
{
    const QByteArray command = words.value(0);
    // Missing or unreadable numbers are 0, so a command without an index means the first unit.
    const int a = words.value(1).toInt();
    const int b = words.value(2).toInt();
    if (command == "insert") {
        return offer(item(words.value(1))) ? "accepted" : "rejected";
    } else if (command == "queue") {
        for (int i = 1; i < words.size(); ++i) {
            QList<Item> together;
            // Items joined by '+' enter together: "c100+c50" is one group, "c100 c50" are two.
            for (const QByteArray &word : words.at(i).split('+'))
                together.append(item(word));
            m_queue.append(together);
        }
    } else if (command == "late") {
        m_late += items(words, 1);
    } else if (command == "onopen") {
        m_onOpen += items(words, 1);
    } else if (command == "onclose") {
        m_onClose += items(words, 1);
    } else if (command == "feed") {
        // feed c100@0 n500+c50@150: items land at their time (ms from now), whoever reads
        for (int i = 1; i < words.size(); ++i) {
            const QList<QByteArray> parts = words.at(i).split('@');
            QList<Item> together;
            for (const QByteArray &word : parts.value(0).split('+'))
                together.append(item(word));
            // The group is copied into the timer's function. Without an '@' the delay is 0, and
            // the items land when the event loop next runs.
            QTimer::singleShot(qMax(0, parts.value(1).toInt()), this, [this, together] {
                for (const Item &landing : together)
                    offer(landing);
            });
        }
    } else if (command == "stall") {
        m_stallUntil = m_uptime.elapsed() + qMax(0, a);
    } else if (command == "closing") {
        m_closingCommand = words.mid(1).join(' ');
    } else if (command == "onpaid") {
        // Runs the command once, when a payout reaches this number of coins; 0 disarms it.
        m_onPaidCoins = a;
        m_onPaidCommand = words.mid(2).join(' ');
    } else if (command == "reset") {
        // Clears totals and counters only. Coins in the hoppers, queued items, armed faults and
        // the list of rejects stay.
        m_value = m_paid = 0;
        for (Acceptor &acceptor : m_acceptors)
            for (Denomination &d : acceptor.denominations)
                d.counter = 0;
        for (Hopper &hopper : m_hoppers)
            hopper.paid = 0;
    } else if (command == "fill") {
        if (a < 0 || a >= m_hoppers.size())
            return "error no such hopper";
        m_hoppers[a].count = b;
    } else if (command == "payfault") {
        // One fault can be armed at a time, and a later one replaces it. "payfault -5 2" ends the
        // next payout with status -5 once two coins are out.
        m_fault = PayFault;
        m_faultStatus = a;
        m_faultAfter = b;
    } else if (command == "shortpay") {
        m_fault = ShortPay;
    } else if (command == "lag") {
        m_fault = Lag;
        m_lagMs = a;
    } else if (command == "hang") {
        m_fault = Hang;
    } else if (command == "openfail") {
        // Put in front of the configured results: after "openfail 7 2" the next two opens answer
        // 7. Without a count it is one.
        for (int i = 0; i < qMax(1, b); ++i)
            m_openResults.prepend(a);
    } else if (command == "countstatus") {
        if (a < 0 || a >= m_hoppers.size())
            return "error no such hopper";
        // With a status the hopper reports it whatever it holds; without one it reports its real
        // state again.
        m_hoppers[a].forced = words.size() > 2;
        m_hoppers[a].forcedStatus = b;
    } else if (command == "badcount") {
        if (a < 0 || a >= m_acceptors.size())
            return "error no such acceptor";
        // Falsifies only the number of entries reported; the entries themselves stay as they are.
        m_acceptors[a].countForced = true;
        m_acceptors[a].reportedCount = b;
    } else if (command == "disconnect") { // with a time: links are taken again after it
        m_refuseLinks = true;
        if (words.size() > 1)
            m_relink->start(qMax(0, a));
        else
            m_relink->stop();
        if (m_station)
            m_station->abort();
    } else if (command == "reconnect") {
        m_refuseLinks = false;
        m_relink->stop();
    } else if (command == "state") {
        // Pays the coins already due first, so that the report does not lag behind the clock.
        advancePayout();
        return state();
    } else {
        return "error unknown command";
    }
    return "ok";
}

CashMachine::Item CashMachine::item(const QByteArray &word)
{
    Item result;
    // The letter is cut off before the number is read: "c100" is kind 'c' with value 100. A bare
    // "100" fits both kinds of acceptor.
    if (word.startsWith('c') || word.startsWith('n'))
        result.kind = word.at(0);
    result.value = word.mid(result.kind ? 1 : 0).toInt();
    return result;
}

QList<CashMachine::Item> CashMachine::items(const QList<QByteArray> &words, int from)
{
    QList<Item> result;
    for (int i = from; i < words.size(); ++i)
        result.append(item(words.at(i)));
    return result;
}

bool CashMachine::matches(const Item &item, qint32 unitType) const
{
    // Made unsigned before the shift, so that no sign bits come in from the left.
    const bool coin = ((quint32(unitType) >> 24) & 0xff) == CoinFamily;
    return item.kind == 0 || (item.kind == 'c') == coin;
}

bool CashMachine::acceptorOpenFor(const Item &item) const
{
    if (!m_enabled)
        return false;
    for (const Acceptor &acceptor : m_acceptors) {
        if (!matches(item, acceptor.unitType))
            continue;
        bool has = false, open = false;
        for (const Denomination &d : acceptor.denominations) {
            // The two conditions may be met by different entries. With 100 closed and 200 open, an
            // item of 100 passes here and offer() then rejects it, as a real coin would be at an
            // open slot.
            has = has || d.value == item.value;
            open = open || (d.value != 0 && !d.inhibit);
        }
        if (has && open)
            return true;
    }
    return false;
}

void CashMachine::writeAcceptor(int index, const AcceptorBlock &block)
{
    QVector<Denomination> &denominations = m_acceptors[index].denominations;
    const int n = qMin(denominations.size(), int(AcceptorBlock::MaxDenominations));
    bool closes = false;
    // Only a change from open to closed counts; closing what is closed already triggers nothing.
    for (int j = 0; j < n; ++j)
        closes = closes || (block.denomination[j].inhibit && !denominations.at(j).inhibit);
    if (closes) { // they were still open a moment ago
        // Offered before the new inhibits are stored, or they would all be rejected. The list is
        // cleared first, so each item lands once.
        const QList<Item> landing = m_onClose;
        m_onClose.clear();
        for (const Item &late : landing)
            offer(late);
        const QByteArray closing = m_closingCommand;
        // Cleared before it runs, so that a command which sets a new closing command is not
        // undone.
        m_closingCommand.clear();
        if (!closing.isEmpty())
            handleControl(closing.split(' '));
    }
    for (int j = 0; j < n; ++j)
        denominations[j].inhibit = block.denomination[j].inhibit ? 1 : 0;
    // An item taken leaves the list, and the index then already points at the next one. The others
    // wait for a later write. Asking first keeps items for a closed acceptor out of the rejects.
    for (int i = 0; i < m_onOpen.size();) {
        if (acceptorOpenFor(m_onOpen.at(i)) && offer(m_onOpen.at(i)))
            m_onOpen.removeAt(i);
        else
            ++i;
    }
}

bool CashMachine::offer(const Item &item)
{
    const qint32 value = item.value;
    if (m_enabled && value > 0) {
        for (Acceptor &acceptor : m_acceptors) {
            if (!matches(item, acceptor.unitType))
                continue;
            for (Denomination &d : acceptor.denominations) {
                if (d.value != value || d.inhibit)
                    continue;
                m_value += value;
                ++d.counter;
                if (((quint32(acceptor.unitType) >> 24) & 0xff) == CoinFamily) {
                    // The first hopper of this value with room takes the coin, even if it is
                    // inhibited. Notes never refill a hopper.
                    for (Hopper &hopper : m_hoppers) {
                        if (hopper.value == value && hopper.count < hopper.capacity) {
                            ++hopper.count; // else it drops into the cash box
                            break;
                        }
                    }
                }
                return true;
            }
        }
    }
    // Also reached when the machine is disabled or the value is not above zero.
    m_rejects.append(value);
    return false;
}

void CashMachine::startPayout(qint32 cents)
{
    ++m_payOuts;
    m_status = 0;
    m_remaining = cents;
    m_coinsPaid = 0;
    m_lagCoin = 0;
    // The armed fault moves to this payout and is disarmed, so the one after it runs normally.
    m_activeFault = m_fault;
    m_fault = NoFault;
    m_paying = true;
    m_payClock.start();
    // The first coin falls after one full interval, not at once.
    m_nextCoinAt = m_coinIntervalMs;
    if (cents <= 0)
        return endPayout(1);
    bool anyOpen = false, anyPayable = false;
    for (const Hopper &hopper : m_hoppers) {
        anyOpen = anyOpen || !hopper.inhibit;
        // The number of coins is left out here: an empty hopper of a fitting value counts as
        // payable, and the payout fails later in advancePayout(). A payout of 50 from open hoppers
        // of 100 ends here with -6.
        anyPayable = anyPayable || (!hopper.inhibit && hopper.value > 0 && hopper.value <= cents);
    }
    if (!anyOpen && !m_hoppers.isEmpty())
        return endPayout(-7);
    if (!anyPayable)
        return endPayout(-6);
    m_clock->start();
}

int CashMachine::nextHopper(qint32 remaining) const
{
    int best = -1;
    for (int i = 0; i < m_hoppers.size(); ++i) {
        const Hopper &h = m_hoppers.at(i);
        if (h.inhibit || h.count <= 0 || h.value <= 0 || h.value > remaining)
            continue;
        // The largest value that fits wins, and the lower index among equals. For 280 from stocked
        // hoppers of 200, 50 and 20 it picks 200, 50, 20 and leaves 10. It never goes back to try
        // another mix.
        if (best < 0 || h.value > m_hoppers.at(best).value)
            best = i;
    }
    return best;
}

void CashMachine::advancePayout()
{
    // Pays every coin whose time has passed, so a late call catches up: at 350 ms with an interval
    // of 100 it pays those of 100, 200 and 300.
    while (m_paying && m_payClock.isValid() && m_payClock.elapsed() >= m_nextCoinAt) {
        if (m_lagCoin) { // the lagging last coin, after the final status
            m_lagCoin = 0;
            m_paying = false;
            coinPaid(m_lagHopper);
            break;
        }
        // The status stays 0 until the machine is disabled or loses its station.
        if (m_activeFault == Hang)
            return;
        if (m_activeFault == PayFault && m_coinsPaid >= m_faultAfter)
            return endPayout(m_faultStatus);
        const int h = nextHopper(m_remaining);
        if (h < 0) {
            // -1 when an open hopper of a fitting value exists but is empty, -10 when no value
            // fits the rest, such as 10 left with hoppers from 20 up.
            bool emptyHopper = false;
            for (const Hopper &hopper : m_hoppers)
                emptyHopper = emptyHopper || (!hopper.inhibit && hopper.value > 0 && hopper.value <= m_remaining);
            return endPayout(emptyHopper ? -1 : -10);
        }
        Hopper &hopper = m_hoppers[h];
        const bool last = m_remaining == hopper.value;
        // Reports success with the last coin held back: of 250 as 200 + 50, only 200 is paid.
        if (last && m_activeFault == ShortPay)
            return endPayout(1);
        if (last && m_activeFault == Lag) {
            // Success is reported before the last coin falls. The payout stays active until then,
            // so a "disable" in between cancels that coin and turns the status into -3.
            m_status = 1;
            m_lagCoin = hopper.value;
            m_lagHopper = h;
            m_nextCoinAt = m_payClock.elapsed() + m_lagMs;
            continue;
        }
        m_remaining -= hopper.value;
        m_nextCoinAt += m_coinIntervalMs;
        // Ended before the last coin is booked, because coinPaid() may run a command that drops
        // the link. stopMachine() would then take the finished payout for a running one and set
        // -3.
        if (m_remaining == 0)
            endPayout(1);
        coinPaid(h);
        if (m_remaining == 0)
            return;
    }
    // Reached when a lagging coin has fallen or a command run by coinPaid() has stopped the
    // payout.
    if (!m_paying)
        m_clock->stop();
}

void CashMachine::coinPaid(int h)
{
    Hopper &hopper = m_hoppers[h];
    --hopper.count;
    ++hopper.paid;
    m_paid += hopper.value;
    ++m_coinsPaid;
    if (m_onPaidCoins > 0 && m_coinsPaid == m_onPaidCoins) {
        // Disarmed before the command runs, which may itself arm a new one.
        m_onPaidCoins = 0;
        handleLine(m_onPaidCommand);
    }
}

void CashMachine::endPayout(qint32 status)
{
    m_status = status;
    m_paying = false;
    m_clock->stop();
}

void CashMachine::stopMachine()
{
    // Enabling again is not enough to take money: all denominations are closed below, and the
    // station has to write the acceptors anew. The inhibits are set directly, so items waiting for
    // a close do not land. The hoppers keep theirs.
    m_enabled = false;
    if (m_paying)
        endPayout(-3);
    for (Acceptor &acceptor : m_acceptors)
        for (Denomination &d : acceptor.denominations)
            d.inhibit = 1;
}

qint32 CashMachine::coinCountStatus(const Hopper &hopper) const
{
    // The order matters, as a full hopper is also above its high mark. With capacity 1000 and high
    // 800, a count of 799 gives 0, 800 gives 3 and 1000 gives -2.
    if (hopper.forced)
        return hopper.forcedStatus;
    if (hopper.count >= hopper.capacity)
        return -2;
    if (hopper.count >= hopper.high)
        return 3;
    return 0;
}

QByteArray CashMachine::acceptorBytes(int index) const
{
    AcceptorBlock block;
    // Zeroes the unused entries and any padding, as the whole block is sent.
    std::memset(&block, 0, sizeof block);
    const Acceptor &acceptor = m_acceptors.at(index);
    block.unitType = acceptor.unitType;
    block.serialNumber = acceptor.serial;
    const int n = qMin(acceptor.denominations.size(), int(AcceptorBlock::MaxDenominations));
    block.entryCount = acceptor.countForced ? acceptor.reportedCount : n;
    for (int j = 0; j < n; ++j) {
        block.denomination[j].value = acceptor.denominations.at(j).value;
        block.denomination[j].inhibit = acceptor.denominations.at(j).inhibit;
        block.denomination[j].counter = acceptor.denominations.at(j).counter;
    }
    // The raw memory of the struct is sent, so both ends need the same layout and byte order.
    return QByteArray(reinterpret_cast<const char *>(&block), int(sizeof block));
}

QByteArray CashMachine::dispenserBytes(int index) const
{
    DispenserBlock block;
    std::memset(&block, 0, sizeof block);
    const Hopper &hopper = m_hoppers.at(index);
    block.element[DispenserBlock::SerialNumber] = hopper.serial;
    block.element[DispenserBlock::Value] = hopper.value;
    // Coins paid out, not coins left; how full the hopper is shows only in the status below.
    block.element[DispenserBlock::Count] = hopper.paid;
    block.element[DispenserBlock::Inhibit] = hopper.inhibit;
    block.element[DispenserBlock::CoinCountStatus] = coinCountStatus(hopper);
    return QByteArray(reinterpret_cast<const char *>(&block), int(sizeof block));
}

QByteArray CashMachine::state() const
{
    QJsonObject o;
    o[QStringLiteral("enabled")] = m_enabled;
    o[QStringLiteral("linked")] = m_station != nullptr;
    o[QStringLiteral("value")] = m_value;
    o[QStringLiteral("paid")] = m_paid;
    o[QStringLiteral("status")] = m_status;
    o[QStringLiteral("payOuts")] = m_payOuts;
    o[QStringLiteral("opens")] = m_opens;
    // Counts groups, not single items.
    o[QStringLiteral("queued")] = m_queue.size();
    QJsonArray rejects;
    for (qint32 r : m_rejects)
        rejects.append(r);
    o[QStringLiteral("rejects")] = rejects;
    QJsonArray hoppers;
    for (const Hopper &h : m_hoppers)
        hoppers.append(QJsonObject{{QStringLiteral("value"), h.value}, {QStringLiteral("count"), h.count},
                                   {QStringLiteral("inhibit"), h.inhibit}, {QStringLiteral("paid"), h.paid}});
    o[QStringLiteral("hoppers")] = hoppers;
    QJsonArray acceptors;
    for (const Acceptor &a : m_acceptors) {
        QJsonArray inhibits, values, counters;
        for (const Denomination &d : a.denominations) {
            inhibits.append(d.inhibit);
            values.append(d.value);
            counters.append(d.counter);
        }
        acceptors.append(QJsonObject{{QStringLiteral("inhibit"), inhibits}, {QStringLiteral("values"), values},
                                     {QStringLiteral("counters"), counters},
                                     {QStringLiteral("coins"), ((quint32(a.unitType) >> 24) & 0xff) == CoinFamily}});
    }
    o[QStringLiteral("acceptors")] = acceptors;
    // Compact, because an answer has to fit on one line.
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}
