#include "cashdriver.h"
#include "cashsim.h"
#include "cfgcore.h"
#include "databasehold.h"
#include "loopingsound.h"
#include "mailbox.h"
#include "paylinkledger.h"
#include "privatemount.h"
#include "qpaylink.h"
#include "tempinstall.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocalSocket>
#include <QSqlError>
#include <QProcess>
#include <QSqlQuery>
#include <QtTest>

#include <functional>
#include <memory>
#include <thread>
#include <unistd.h>

// The cash controller in-process: the mailbox requests and replies, the ledger, the machine
// loop's steps, collections and payouts, against the simulated machine.
class tst_QPaylink : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void requestReply_data();
    void requestReply();
    void repliesInRequestOrder();
    void driverNotOpen();
    void alertsMergedErrorsNot();
    void earlierRunRowsDeleted();
    void requestBeforeControllerAnswered();
    void openErrorsBounded_data();
    void openErrorsBounded();
    void ledgerOperations();
    void fileWithoutTables();
    void seedingTwice();
    void cancelWhileHandlerWaits_data();
    void cancelWhileHandlerWaits();
    void openScript();
    void quitBeforeRun();
    void levelThresholds_data();
    void levelThresholds();
    void dispenserAlertsAndSound();
    void collection();
    void cancel();
    void busyRuleOnFreshMachine();
    void negativeAmount();
    void severalItemsInOneRead_data();
    void severalItemsInOneRead();
    void linkLostDuringCollection_data();
    void linkLostDuringCollection();
    void payout_data();
    void payout();
    void coinsAfterPayout_data();
    void coinsAfterPayout();
    void clearCoinPaysShort_data();
    void clearCoinPaysShort();
    void itemBeforeLinkTrouble_data();
    void itemBeforeLinkTrouble();
    void payoutLinkTrouble_data();
    void payoutLinkTrouble();
    void restartBooksWhatMovedUnread();
    void countersGoBack_data();
    void countersGoBack();
    void settleBeforeFinished_data();
    void settleBeforeFinished();
    void operatorPayoutLag_data();
    void operatorPayoutLag();
    void cancelBeforeCollectionBegins_data();
    void cancelBeforeCollectionBegins();
    void operatorDuringCollection_data();
    void operatorDuringCollection();
    void operatorPayoutLinkTrouble_data();
    void operatorPayoutLinkTrouble();
    void heldFileRunsNothingTwice_data();
    void heldFileRunsNothingTwice();
    void eventsWaitForAHeldFile();
    void resetThenItemBeforeTheRead();
    void ledgerCannotBeWritten_data();
    void ledgerCannotBeWritten();
    void ledgerHeldForAMoment_data();
    void ledgerHeldForAMoment();
    void restartAfterHalfBooking();

private:
    struct Sent { QString target; QString value; };
    void startStation(const QByteArray &config = CashSim::defaultConfig(20));
    void request(qint64 source, const QString &text);
    QStringList takeSent(); // "target:value", oldest first, removed
    QStringList sentRows(); // the same, left in place
    QStringList alertsAndErrors();
    QVariant ledgerValue(const QString &sql);
    // Every coin balance row against its hopper, every balance row against its flows.
    void verifyBalancesFollowHoppers();
    // Those, and the customers' money against the machine's totals.
    void verifyLedgerFollowsMachine();
    // The next customer's collection of 1 is told and booked.
    void nextCollectionBooked();
    // Another program holds the ledger ("read" or "write") for `ms`.
    void holdLedger(QProcess &holder, const QString &mode, int ms);
    // Warnings logged while the station runs `work`.
    QStringList warningsDuring(const std::function<void()> &work);
    // Starts a collection of `amount` for page 7, with a coin of 100 queued for its first read.
    void collectFirstItem(const QString &amount);
    // The operator fills the hopper of 100 with `coins` and books them.
    void stockCoins(int coins);
    // Collects message_send rows while events run (a collection runs inside them), calling
    // step with the rows so far whenever more arrive.
    QStringList watchSent(int count, const std::function<void(const QStringList &)> &step = {});

    std::unique_ptr<TempInstall> m_install;
    std::unique_ptr<CashSim> m_sim;
    std::unique_ptr<QPaylink> m_paylink;
};

void tst_QPaylink::initTestCase()
{
    m_install.reset(new TempInstall);
    QVERIFY(m_install->isValid());
    qputenv("BRISKO_DATABASE", m_install->path(QStringLiteral("data/brisko.db")).toLocal8Bit());
    qputenv("BRISKO_SOUND_RECORD", m_install->path(QStringLiteral("sound.log")).toLocal8Bit());
    QVERIFY(Mailbox().createTables());
}

void tst_QPaylink::init()
{
    QSqlQuery query(_BriskoConfig::database());
    QVERIFY(query.exec("delete from message_recived"));
    QVERIFY(query.exec("delete from message_send"));
    QFile::remove(m_install->bin() + "/paylink.db");
    LoopingSound::stop();
    QFile::remove(m_install->path("sound.log"));
    // A readable alert sound: an alert that cannot play makes the monitor wait a minute.
    QVERIFY(m_install->writeFile("bin/alert.wav", QByteArray("RIFF\x24\0\0\0WAVEfmt ", 16)));
}

void tst_QPaylink::cleanup()
{
    m_paylink.reset();
    m_sim.reset();
    qunsetenv("BRISKO_CASH_DRIVER");
    resetCashDriver();
}

void tst_QPaylink::startStation(const QByteArray &config)
{
    m_sim.reset(new CashSim(QStringLiteral(CASHSIM), config));
    QVERIFY(m_sim->isRunning());
    m_sim->useInThisProcess();
    m_paylink.reset(new QPaylink);
    m_paylink->openLedger();
    QVERIFY(m_paylink->openInterface());
    m_paylink->enableMachine();
    QVERIFY(m_paylink->deviceOpen);
}

void tst_QPaylink::request(qint64 source, const QString &text)
{
    QSqlQuery query(_BriskoConfig::database());
    QVERIFY(query.prepare("insert into message_recived(source, value) values(?, ?)"));
    query.addBindValue(QString::number(source));
    query.addBindValue(text);
    QVERIFY2(query.exec(), qPrintable(query.lastError().text()));
}

QStringList tst_QPaylink::takeSent()
{
    const QStringList rows = sentRows();
    QSqlQuery(_BriskoConfig::database()).exec("delete from message_send");
    return rows;
}

QStringList tst_QPaylink::sentRows()
{
    QStringList rows;
    QSqlQuery query(_BriskoConfig::database());
    query.exec("select target, value from message_send order by id");
    while (query.next())
        rows.append(query.value(0).toString() + ':' + query.value(1).toString());
    return rows;
}

QStringList tst_QPaylink::watchSent(int count, const std::function<void(const QStringList &)> &step)
{
    QStringList rows;
    QTimer timer;
    timer.setInterval(10);
    connect(&timer, &QTimer::timeout, this, [&] {
        const QStringList more = takeSent();
        if (more.isEmpty())
            return;
        rows += more;
        if (step)
            step(rows);
    });
    timer.start();
    QDeadlineTimer deadline(30000);
    while (rows.size() < count && !deadline.hasExpired())
        QTest::qWait(20);
    return rows;
}

QVariant tst_QPaylink::ledgerValue(const QString &sql)
{
    QSqlDatabase db = m_paylink->ledger->database();
    const bool wasOpen = db.isOpen();
    if (!wasOpen)
        db.open();
    QSqlQuery query(db);
    QVariant value;
    if (query.exec(sql) && query.next())
        value = query.value(0);
    query.finish();
    if (!wasOpen)
        db.close();
    return value;
}

void tst_QPaylink::verifyBalancesFollowHoppers()
{
    for (const QJsonValue &hopper : m_sim->state().value("hoppers").toArray())
        QCOMPARE(ledgerValue(QString("select balance from balance where coin=0 and value=%1")
                                 .arg(hopper.toObject().value("value").toInt())).toInt(),
                 hopper.toObject().value("count").toInt());
    QCOMPARE(ledgerValue("select count(*) from balance b where balance <> (select coalesce(sum(debit) - sum(credit), 0) "
                         "from cash_flow f where f.value = b.value and f.coin = b.coin)").toInt(), 0);
}

void tst_QPaylink::verifyLedgerFollowsMachine()
{
    verifyBalancesFollowHoppers();
    if (QTest::currentTestFailed())
        return;
    const QJsonObject state = m_sim->state();
    QCOMPARE(ledgerValue("select coalesce(sum(value * debit), 0) from cash_flow where operator = 0").toInt(),
             state.value("value").toInt());
    QCOMPARE(ledgerValue("select coalesce(sum(value * credit), 0) from cash_flow").toInt(), state.value("paid").toInt());
    for (const QJsonValue &acceptor : state.value("acceptors").toArray()) {
        const QJsonArray values = acceptor.toObject().value("values").toArray();
        const QJsonArray counters = acceptor.toObject().value("counters").toArray();
        for (int j = 0; j < values.size(); ++j)
            if (values.at(j).toInt() > 0)
                QCOMPARE(ledgerValue(QString("select coalesce(sum(debit), 0) from cash_flow where operator = 0 and value = %1 "
                                             "and coin = %2").arg(values.at(j).toInt())
                                         .arg(acceptor.toObject().value("coins").toBool() ? 0 : 1)).toInt(),
                         counters.at(j).toInt());
    }
}

void tst_QPaylink::nextCollectionBooked()
{
    QCOMPARE(m_sim->control("queue c100"), QByteArray("ok"));
    request(7, "90|AMOUNT|c|1");
    m_paylink->readMessageRecived();
    QCOMPARE(watchSent(4), (QStringList{"7:90|AMOUNT|c|1", "7:0", "7:90|RECIVED|c|1", "7:90|FINISHED|c|1"}));
    verifyLedgerFollowsMachine();
}

void tst_QPaylink::holdLedger(QProcess &holder, const QString &mode, int ms)
{
    // A program that writes holds the file whole, readers included.
    const QString kind = mode == "write" ? QStringLiteral("exclusive") : mode;
    holder.start(QStringLiteral(DBHOLDER), {m_install->bin() + "/paylink.db", kind, QString::number(ms)});
    QVERIFY(holder.waitForReadyRead(10000));
    QCOMPARE(holder.readLine(), ("held " + kind + "\n").toUtf8());
}

QStringList tst_QPaylink::warningsDuring(const std::function<void()> &work)
{
    static QStringList warnings;
    static QtMessageHandler previous = nullptr;
    warnings.clear();
    previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &context, const QString &text) {
        if (type == QtWarningMsg)
            warnings << text;
        previous(type, context, text);
    });
    work();
    qInstallMessageHandler(previous);
    return warnings;
}

void tst_QPaylink::collectFirstItem(const QString &amount)
{
    QCOMPARE(m_sim->control("queue c100"), QByteArray("ok"));
    request(7, "90|AMOUNT|b|" + amount);
    m_paylink->readMessageRecived();
    QCOMPARE(takeSent(), (QStringList{"7:90|AMOUNT|b|" + amount, "7:0"}));
}

void tst_QPaylink::stockCoins(int coins)
{
    QCOMPARE(m_sim->control("fill 0 " + QByteArray::number(coins)), QByteArray("ok"));
    m_paylink->ledger->putCoin(100, coins, PaylinkLedger::timestampBatch());
}

void tst_QPaylink::requestReply_data()
{
    QTest::addColumn<qint64>("source");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QStringList>("sent");
    const QString invalid = QStringLiteral("1|COMMAND is invalid!");
    const auto page = [&](const QString &value) { return QStringList{"7:" + value}; };
    const auto panel = [&](const QString &value) { return QStringList{"-2:" + value}; };

    QTest::newRow("unknown word") << qint64(7) << "90|FOO" << page(invalid);
    QTest::newRow("lone channel") << qint64(7) << "90" << page(invalid);
    QTest::newRow("words are case-sensitive") << qint64(7) << "90|status" << page(invalid);
    QTest::newRow("other channel: no reply") << qint64(7) << "91|SHOW" << QStringList();
    QTest::newRow("reply trimmed") << qint64(7) << "90|STATUS|x " << page("90|STATUS|x |N,2000,0|N,1000,0|N,500,0|C,100,0|C,50,0");
    QTest::newRow("status with extra field") << qint64(7) << "90|STATUS|x"
                                           << page("90|STATUS|x|N,2000,0|N,1000,0|N,500,0|C,100,0|C,50,0");
    QTest::newRow("alert without stop") << qint64(7) << "90|ALERT" << page(invalid);
    QTest::newRow("alert go") << qint64(7) << "90|ALERT|GO" << page(invalid);
    QTest::newRow("alert stop, more fields") << qint64(7) << "90|ALERT|STOP|x" << page("0");
    QTest::newRow("finished without collection") << qint64(7) << "90|FINISHED" << page("0");
    QTest::newRow("amount without fields") << qint64(7) << "90|AMOUNT" << page(invalid);
    QTest::newRow("amount without amount") << qint64(7) << "90|AMOUNT|b" << page(invalid);
    QTest::newRow("amount, empty batch") << qint64(7) << "90|AMOUNT||5" << page(invalid);
    QTest::newRow("amount not a number") << qint64(7) << "90|AMOUNT|b|five" << page(invalid);
    QTest::newRow("amount beyond 32 bits") << qint64(7) << "90|AMOUNT|b|99999999999" << page(invalid);
    QTest::newRow("amount zero") << qint64(7) << "90|AMOUNT|b|0"
                                 << QStringList{"0:90|ERROR|Amounts receivable can not be zero"};
    QTest::newRow("payout without amount") << qint64(7) << "90|PAYOUT" << page(invalid);
    QTest::newRow("payout not finite") << qint64(7) << "90|PAYOUT|inf" << page(invalid);
    QTest::newRow("payout zero") << qint64(7) << "90|PAYOUT|0" << page("0");
    // Two requests of a page read as one: no money moves for either.
    QTest::newRow("two payouts as one") << qint64(7) << "90|PAYOUT|190|PAYOUT|1" << page(invalid);
    QTest::newRow("payout, then amount as one") << qint64(7) << "90|PAYOUT|0.590|AMOUNT|b|1" << page(invalid);
    QTest::newRow("amount, then payout as one") << qint64(7) << "90|AMOUNT|b|1.590|PAYOUT|1" << page(invalid);
    QTest::newRow("amount, then status as one") << qint64(7) << "90|AMOUNT|b|590|STATUS" << page(invalid);
    QTest::newRow("payout, then a show as one") << qint64(7) << "90|PAYOUT|191|SHOW" << page(invalid);
    QTest::newRow("payout with a page's tag") << qint64(7) << "90|PAYOUT|0|t1" << page("0");
    QTest::newRow("put coin, three fields") << qint64(-2) << "90|PUT_COIN|100" << panel(invalid);
    QTest::newRow("put coin, not whole") << qint64(-2) << "90|PUT_COIN|100|x" << panel(invalid);
    QTest::newRow("put coin") << qint64(-2) << "90|PUT_COIN|100|500" << panel("90|PUT_COIN|100|500");
    QTest::newRow("put coin, face 0") << qint64(-2) << "90|PUT_COIN|0|500" << panel(invalid);
    QTest::newRow("put coin, negative") << qint64(-2) << "90|PUT_COIN|100|-500" << panel(invalid);
    QTest::newRow("put coin from a page") << qint64(7) << "90|PUT_COIN|100|500" << page(invalid);
    QTest::newRow("take coin nothing") << qint64(-2) << "90|TAKE_COIN|100|0" << panel("90|TAKE_COIN|100|0");
    QTest::newRow("take coin from a page") << qint64(7) << "90|TAKE_COIN|100|100" << page(invalid);
    QTest::newRow("clear coin of nothing") << qint64(-2) << "90|CLEAR_COIN|100" << panel("90|CLEAR_COIN|100|0");
    QTest::newRow("clear coin from a page") << qint64(7) << "90|CLEAR_COIN|100" << page(invalid);
    QTest::newRow("clear note") << qint64(-2) << "90|CLEAR_NOTE|500" << panel("90|CLEAR_NOTE|500|0");
    QTest::newRow("clear note from a page") << qint64(7) << "90|CLEAR_NOTE" << page(invalid);
}

void tst_QPaylink::requestReply()
{
    QFETCH(qint64, source);
    QFETCH(QString, message);
    QFETCH(QStringList, sent);
    startStation();
    request(source, message);
    m_paylink->readMessageRecived();
    QCOMPARE(takeSent(), sent);
    QCOMPARE(ledgerValue("select count(*) from cash_flow").toInt(), message.contains("PUT_COIN|100|500") && source == -2 ? 1 : 0);
    QSqlQuery left(_BriskoConfig::database());
    QVERIFY(left.exec("select count(*) from message_recived") && left.next());
    QCOMPARE(left.value(0).toInt(), 0);
}

void tst_QPaylink::repliesInRequestOrder()
{
    startStation();
    request(-2, "90|PUT_COIN|100|300");
    request(7, "90|FOO");
    request(-2, "90|STATUS");
    request(7, "90|PAYOUT|0");
    m_paylink->readMessageRecived();
    QCOMPARE(takeSent(), (QStringList{"-2:90|PUT_COIN|100|300", "7:1|COMMAND is invalid!",
                                      "-2:90|STATUS|N,2000,0|N,1000,0|N,500,0|C,100,300|C,50,0", "7:0"}));
}

void tst_QPaylink::driverNotOpen()
{
    m_sim.reset(new CashSim(QStringLiteral(CASHSIM)));
    m_sim->useInThisProcess();
    m_paylink.reset(new QPaylink);
    m_paylink->mailboxTimer->stop();
    m_paylink->openLedger();
    request(7, "90|PAYOUT|0");
    const QString error = "0:90|ERROR|The device could not be loaded. Verify that the driver is installed correctly.";
    m_paylink->readMessageRecived();
    m_paylink->readMessageRecived(); // finds the same request waiting: told once
    QCOMPARE(takeSent(), (QStringList{error}));
    QVERIFY(m_paylink->openInterface()); // its pauses may run more polls: more of the same error
    m_paylink->enableMachine();
    for (const QString &row : takeSent())
        QCOMPARE(row, error);
    m_paylink->readMessageRecived();
    QCOMPARE(takeSent(), QStringList{"7:0"});
}

void tst_QPaylink::alertsMergedErrorsNot()
{
    startStation();
    m_paylink->sendAlert("1", "low");
    m_paylink->sendAlert("1", "low");
    m_paylink->sendAlert("1", QString());
    m_paylink->sendError("bad");
    m_paylink->sendError("bad");
    m_paylink->sendError(QString());
    QCOMPARE(takeSent(), (QStringList{"0:90|ALERT|1|low", "0:90|ERROR|bad", "0:90|ERROR|bad"}));
}

void tst_QPaylink::earlierRunRowsDeleted()
{
    request(5, "90|PAYOUT|5");
    request(-2, "90|TAKE_COIN|100|500");
    request(-1, "91|SHOW");
    QSqlQuery query(_BriskoConfig::database());
    for (const char *target : {"3", "0", "-2"})
        QVERIFY(query.exec(QString("insert into message_send(target, value) values('%1', 'x')").arg(target)));
    Mailbox::setAsideEarlierRun();
    QVERIFY(query.exec("select source from message_recived"));
    QStringList sources;
    while (query.next())
        sources << query.value(0).toString();
    // The panel's show and hide of that run as well.
    QCOMPARE(sources, QStringList());
    QCOMPARE(takeSent(), (QStringList{"0:x", "-2:x"}));
}

// The page's command port is up before the controller exists: what it sends then is answered.
void tst_QPaylink::requestBeforeControllerAnswered()
{
    Mailbox::setAsideEarlierRun();
    request(7, "90|PAYOUT|0");
    startStation();
    m_paylink->readMessageRecived();
    QCOMPARE(takeSent().filter(QRegularExpression("^7:")), QStringList{"7:0"});
}

void tst_QPaylink::openErrorsBounded_data()
{
    QTest::addColumn<int>("interval");
    QTest::addColumn<int>("runMs");
    QTest::addColumn<bool>("requestWaits");
    QTest::newRow("once a minute") << 60000 << 1500 << false;
    QTest::newRow("short interval") << 400 << 1500 << false;
    // Every poll finds the page's request again while the open keeps failing.
    QTest::newRow("once a minute, a request waiting") << 60000 << 1500 << true;
    QTest::newRow("short interval, a request waiting") << 400 << 1500 << true;
}

// No device: the open is retried every 100 ms and the poll every 100 ms, but an unchanged
// error is logged and pushed once an interval, whatever waits; a waiting request is logged once.
void tst_QPaylink::openErrorsBounded()
{
    QFETCH(int, interval);
    QFETCH(int, runMs);
    QFETCH(bool, requestWaits);
    static QStringList logged;
    logged.clear();
    const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &text) {
        if (type == QtWarningMsg || text.startsWith("Recived from client"))
            logged << text;
    });
    m_paylink.reset(new QPaylink);
    if (!requestWaits)
        m_paylink->mailboxTimer->stop();
    m_paylink->setOpenErrorInterval(interval);
    m_paylink->openLedger();
    if (requestWaits)
        request(7, "90|PAYOUT|1");
    QTimer::singleShot(runMs, m_paylink.get(), &QPaylink::aboutToQuit);
    QElapsedTimer clock;
    clock.start();
    QVERIFY(!m_paylink->openInterface());
    const qint64 elapsed = clock.elapsed();
    qInstallMessageHandler(previous);
    const QStringList sent = takeSent();
    const QString notFound = "The system cannot find the device specified.";
    const QString notLoaded = "The device could not be loaded. Verify that the driver is installed correctly.";
    QCOMPARE(sent.count("0:90|ERROR|" + notFound) + sent.count("0:90|ERROR|" + notLoaded), sent.size());
    for (const QString &text : {notFound, notLoaded}) {
        const int pushed = sent.count("0:90|ERROR|" + text);
        if (text == notLoaded && !requestWaits) {
            QCOMPARE(pushed, 0);
            continue;
        }
        QVERIFY2(pushed >= 1 && pushed <= 1 + elapsed / interval, qPrintable(text + ": " + QString::number(pushed)));
        QVERIFY(elapsed < interval + 200 || pushed >= 2);
        QCOMPARE(logged.count(text), pushed);
    }
    QCOMPARE(logged.filter("Recived from client").size(), requestWaits ? 1 : 0);
    QSqlQuery left(_BriskoConfig::database());
    QVERIFY(left.exec("select count(*) from message_recived") && left.next());
    QCOMPARE(left.value(0).toInt(), requestWaits ? 1 : 0); // the request waits for the machine
}

void tst_QPaylink::ledgerOperations()
{
    startStation();
    QCOMPARE(m_sim->control("fill 0 10"), QByteArray("ok"));
    request(-2, "90|PUT_COIN|100|550");
    request(-2, "90|PUT_COIN|50|500");
    request(-2, "90|TAKE_COIN|100|200");
    m_paylink->readMessageRecived();
    QCOMPARE(takeSent(), (QStringList{"-2:90|PUT_COIN|100|550", "-2:90|PUT_COIN|50|500", "-2:90|TAKE_COIN|100|200"}));
    QCOMPARE(ledgerValue("select debit || ',' || digest || ',' || operator from cash_flow where value=100 and debit > 0").toString(),
             QString("5,Put coin 5,1"));
    QCOMPARE(ledgerValue("select credit || ',' || digest from cash_flow where credit > 0").toString(), QString("2,Take coin 2"));
    QCOMPARE(ledgerValue("select balance from balance where value=100 and coin=0").toInt(), 3);
    QCOMPARE(m_sim->state().value("paid").toInt(), 200);
    // Only the 100 dispenser paid, and the dispensers are released again.
    const QJsonArray hoppers = m_sim->state().value("hoppers").toArray();
    QCOMPARE(hoppers.at(0).toObject().value("count").toInt(), 8);
    QCOMPARE(hoppers.at(1).toObject().value("inhibit").toInt(), 0);

    // CLEAR_COIN 100: pays its sum, zeroes it, and moves every coin movement to clear_log.
    request(-2, "90|CLEAR_COIN|100");
    m_paylink->readMessageRecived();
    QCOMPARE(takeSent(), QStringList{"-2:90|CLEAR_COIN|100|3"});
    QCOMPARE(m_sim->state().value("paid").toInt(), 500);
    QCOMPARE(ledgerValue("select balance from balance where value=100 and coin=0").toInt(), 0);
    QCOMPARE(ledgerValue("select balance from balance where value=50 and coin=0").toInt(), 10);
    QCOMPARE(ledgerValue("select count(*) from cash_flow where coin=0").toInt(), 0);
    QCOMPARE(ledgerValue("select group_concat(value || ':' || debit || ':' || credit) from clear_log").toString(),
             QString("50:10:0,100:5:2"));

    // CLEAR_NOTE of notes booked by a collection.
    m_paylink->ledger->bookReceived("b", 1000, 1, 1000);
    m_paylink->ledger->bookReceived("b", 500, 1, 1000);
    m_paylink->ledger->open();
    QCOMPARE(m_paylink->ledger->noteCount(), 2);
    m_paylink->ledger->close();
    request(-2, "90|CLEAR_NOTE");
    m_paylink->readMessageRecived();
    QCOMPARE(takeSent(), QStringList{"-2:90|CLEAR_NOTE|15"});
    m_paylink->ledger->open();
    QCOMPARE(m_paylink->ledger->noteCount(), 0);
    m_paylink->ledger->close();
}

void tst_QPaylink::fileWithoutTables()
{
    {
        QFile empty(m_install->bin() + "/paylink.db");
        QVERIFY(empty.open(QIODevice::WriteOnly)); // a first start killed before its tables
    }
    m_paylink.reset(new QPaylink);
    m_paylink->openLedger();
    QCOMPARE(ledgerValue("select group_concat(name) from (select name from sqlite_master where type='table' order by name)")
                 .toString(), QString("balance,cash_flow,clear_log,machine_counter"));
    m_paylink->ledger->bookReceived("b", 500, 1, 500);
    QCOMPARE(ledgerValue("select count(*) from cash_flow").toInt(), 1);
}

void tst_QPaylink::seedingTwice()
{
    startStation();
    m_paylink->seedBalances();
    QCOMPARE(ledgerValue("select group_concat(coin || ':' || value) from (select * from balance order by coin, value)").toString(),
             QString("0:50,0:100,1:500,1:1000,1:2000"));
}

void tst_QPaylink::cancelWhileHandlerWaits_data()
{
    QTest::addColumn<qint64>("source");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("reply");
    QTest::newRow("take coin") << qint64(-2) << "90|TAKE_COIN|100|300" << "-2:90|TAKE_COIN|100|300";
    QTest::newRow("clear coin") << qint64(-2) << "90|CLEAR_COIN|100" << "-2:90|CLEAR_COIN|100|3";
    QTest::newRow("payout") << qint64(7) << "90|PAYOUT|3" << "7:0";
}

// A request that waits for the dispensers in the same poll as AMOUNT: the collection starts
// after the poll, so a partly paid collection still ends on CANCEL.
void tst_QPaylink::cancelWhileHandlerWaits()
{
    QFETCH(qint64, source);
    QFETCH(QString, message);
    QFETCH(QString, reply);
    startStation(CashSim::defaultConfig(100));
    stockCoins(3);
    QCOMPARE(m_sim->control("queue n500"), QByteArray("ok"));
    request(7, "90|AMOUNT|b|15");
    request(source, message);
    QTimer unblock; // without CANCEL read, only the whole amount ends the collection
    unblock.setSingleShot(true);
    connect(&unblock, &QTimer::timeout, this, [this] { m_sim->control("queue n1000"); });
    const QStringList sent = watchSent(6, [&](const QStringList &rows) {
        if (rows.contains("7:90|RECIVED|b|5") && !unblock.isActive() && !rows.contains("7:90|FINISHED|b|5")) {
            request(7, "90|CANCEL");
            unblock.start(3000);
        }
    });
    QCOMPARE(sent, (QStringList{"7:90|AMOUNT|b|15", "7:0", reply, "7:90|RECIVED|b|5", "7:0", "7:90|FINISHED|b|5"}));
    QCOMPARE(m_sim->state().value("paid").toInt(), 300);
    QCOMPARE(ledgerValue("select balance from balance where value=100 and coin=0").toInt(), 0);
    QCOMPARE(ledgerValue("select sum(balance * value) from balance where coin=1").toInt(), 500);
    QCOMPARE(m_sim->control("insert n500"), QByteArray("rejected"));
}

void tst_QPaylink::openScript()
{
    m_sim.reset(new CashSim(QStringLiteral(CASHSIM), CashSim::defaultConfig().replace("value=0", "value=0\nopenResults=170,20,99")));
    m_sim->useInThisProcess();
    m_paylink.reset(new QPaylink);
    m_paylink->openLedger();
    QVERIFY(m_paylink->openInterface());
    QCOMPARE(takeSent(), (QStringList{"0:90|ERROR|The device is not ready.",
                                      "0:90|ERROR|The system cannot find the device specified."}));
}

void tst_QPaylink::quitBeforeRun()
{
    m_sim.reset(new CashSim(QStringLiteral(CASHSIM)));
    m_sim->useInThisProcess();
    m_paylink.reset(new QPaylink);
    m_paylink->start();
    QVERIFY(m_paylink->isRunning());
    m_paylink->aboutToQuit();
    QVERIFY(!m_paylink->isRunning()); // the quit wait has nothing to wait for
    m_paylink->run();
    QVERIFY(!m_paylink->isRunning());
    QVERIFY(!m_sim->state().value("linked").toBool()); // no driver call was made
    QVERIFY(QFile::exists(m_install->bin() + "/paylink.db"));
}

void tst_QPaylink::levelThresholds_data()
{
    QTest::addColumn<int>("coins");
    QTest::addColumn<int>("notes");
    QTest::addColumn<QString>("alert");
    QTest::newRow("coins 19") << 19 << 0 << "2|The coin has a face value of %1 is less than 20...";
    QTest::newRow("coins 20") << 20 << 0 << "1|The coin has a face value of %1 is less than 50...";
    QTest::newRow("coins 49") << 49 << 0 << "1|The coin has a face value of %1 is less than 50...";
    QTest::newRow("coins 50") << 50 << 0 << QString();
    QTest::newRow("notes 499") << 50 << 499 << QString();
    QTest::newRow("notes 500") << 50 << 500 << "1|The note acceptors is almost full!";
    QTest::newRow("notes 599") << 50 << 599 << "1|The note acceptors is almost full!";
    QTest::newRow("notes 600") << 50 << 600 << "2|The note acceptors is full!";
}

void tst_QPaylink::levelThresholds()
{
    QFETCH(int, coins);
    QFETCH(int, notes);
    QFETCH(QString, alert);
    startStation(CashSim::defaultConfig().replace("[hopper1]\nvalue=50\ncount=0\ncapacity=200\nhigh=150\n", ""));
    m_paylink->ledger->putCoin(100, coins, "t");
    QSqlDatabase db = m_paylink->ledger->database();
    db.open();
    QSqlQuery query(db);
    QVERIFY(query.exec(QString("with recursive n(i) as (select 1 union all select i+1 from n where i < %1) "
                               "insert into cash_flow(batch, value, coin, credit, debit, digest, operator) "
                               "select 'b', 500, 1, 0, 1, 'Accounts receivable 500', 0 from n where %1 > 0").arg(notes)));
    db.close();
    takeSent();
    m_paylink->monitorLevels();
    const QStringList sent = takeSent();
    if (alert.isEmpty()) {
        QCOMPARE(sent, QStringList());
        QVERIFY(!m_paylink->alertSoundPlaying);
    } else {
        QCOMPARE(sent, QStringList{"0:90|ALERT|" + alert.arg(QLocale().toCurrencyString(1.0))});
    }
}

void tst_QPaylink::dispenserAlertsAndSound()
{
    startStation();
    m_paylink->ledger->putCoin(100, 60, "t");
    m_paylink->ledger->putCoin(50, 60, "t");
    QCOMPARE(m_sim->control("countstatus 0 -2"), QByteArray("ok"));
    QCOMPARE(m_sim->control("countstatus 1 -2"), QByteArray("ok"));
    // No level-2 file: the alert file plays.
    m_paylink->monitorLevels();
    QCOMPARE(takeSent(), QStringList{"0:90|ALERT|2|The coin dispenser has a face value of "
                                     + QLocale().toCurrencyString(1.0) + " is full!"});
    QVERIFY(m_paylink->alertSoundPlaying);
    QFile log(m_install->path("sound.log"));
    QVERIFY(log.open(QIODevice::ReadOnly));
    QCOMPARE(log.readAll(), "play " + QDir::toNativeSeparators(m_install->bin() + "/alert.wav").toUtf8() + "\n");
    log.close();
    // While it plays nothing more is queued, until ALERT|STOP.
    m_paylink->monitorLevels();
    QCOMPARE(takeSent(), QStringList());
    request(7, "90|ALERT|STOP");
    m_paylink->readMessageRecived();
    QCOMPARE(takeSent(), QStringList{"7:0"});
    QVERIFY(!m_paylink->alertSoundPlaying);
    QVERIFY(log.open(QIODevice::ReadOnly));
    QVERIFY(log.readAll().endsWith("stop\n"));
    QCOMPARE(m_sim->control("countstatus 0 3"), QByteArray("ok"));
    m_paylink->monitorLevels();
    QCOMPARE(takeSent(), QStringList{"0:90|ALERT|1|The coin dispenser has a face value of "
                                     + QLocale().toCurrencyString(1.0) + " is almost full!"});
}

void tst_QPaylink::collection()
{
    startStation(CashSim::defaultConfig(20).replace("values=50,100,0", "values=50,100,500,0")
                     .replace("[machine]\nvalue=0", "[machine]\nvalue=5000"));
    QCOMPARE(m_sim->control("queue c500"), QByteArray("ok"));
    request(7, "90|AMOUNT|b|10");
    m_paylink->readMessageRecived();
    QCOMPARE(takeSent(), (QStringList{"7:90|AMOUNT|b|10", "7:0"}));
    QJsonArray notesAfterFirst;
    const QStringList sent = watchSent(3, [&](const QStringList &rows) {
        if (rows.size() == 1) {
            // After the first item, notes of the whole amount and above are refused.
            notesAfterFirst = m_sim->state().value("acceptors").toArray().at(1).toObject().value("inhibit").toArray();
            QCOMPARE(m_sim->control("queue n1000 n500"), QByteArray("ok"));
        }
    });
    QCOMPARE(sent, (QStringList{"7:90|RECIVED|b|5", "7:90|RECIVED|b|10", "7:90|FINISHED|b|10"}));
    QCOMPARE(notesAfterFirst, (QJsonArray{0, 1, 1}));
    QCOMPARE(m_sim->state().value("rejects").toArray(), QJsonArray{1000});
    QCOMPARE(ledgerValue("select group_concat(coin || ':' || value || ':' || debit || ':' || digest || ':' || batch) "
                         "from cash_flow").toString(),
             QString("0:500:1:Accounts receivable 1000:b,1:500:1:Accounts receivable 1000:b"));
    // The collection ended but is not closed: another AMOUNT is refused.
    request(7, "90|AMOUNT|c|3");
    m_paylink->readMessageRecived();
    QCOMPARE(takeSent(), QStringList{"0:90|ERROR|Collection process did not end normally!"});
    request(7, "90|FINISHED");
    m_paylink->readMessageRecived();
    QCOMPARE(takeSent(), QStringList{"7:0"});
    for (const QJsonValue &acceptor : m_sim->state().value("acceptors").toArray())
        for (const QJsonValue &inhibit : acceptor.toObject().value("inhibit").toArray())
            QCOMPARE(inhibit.toInt(), 1);
    request(7, "90|AMOUNT|c|3");
    m_paylink->readMessageRecived();
    QCOMPARE(takeSent(), (QStringList{"7:90|AMOUNT|c|3", "7:0"}));
    request(7, "90|CANCEL");
    QCOMPARE(watchSent(2), (QStringList{"7:0", "7:90|FINISHED|c|0"}));
}

void tst_QPaylink::cancel()
{
    startStation();
    QCOMPARE(m_sim->control("queue n500"), QByteArray("ok"));
    request(7, "90|AMOUNT|c|10");
    m_paylink->readMessageRecived();
    QCOMPARE(takeSent(), (QStringList{"7:90|AMOUNT|c|10", "7:0"}));
    const QStringList sent = watchSent(3, [&](const QStringList &rows) {
        if (rows.size() == 1)
            request(7, "90|CANCEL");
    });
    QCOMPARE(sent, (QStringList{"7:90|RECIVED|c|5", "7:0", "7:90|FINISHED|c|5"}));
    QCOMPARE(m_sim->control("insert 500"), QByteArray("rejected"));
}

void tst_QPaylink::busyRuleOnFreshMachine()
{
    startStation();
    QCOMPARE(m_paylink->valueBaseline, 0);
    request(7, "90|AMOUNT|b1|10");
    m_paylink->readMessageRecived();
    QCOMPARE(takeSent(), (QStringList{"7:90|AMOUNT|b1|10", "7:0"}));
    request(7, "90|AMOUNT|b2|10");
    request(7, "90|AMOUNT|b1|10");
    m_paylink->readMessageRecived();
    QCOMPARE(takeSent(), (QStringList{"0:90|ERROR|Collection process did not end normally!", "7:90|AMOUNT|b1|10"}));
    QCOMPARE(m_sim->control("queue n1000"), QByteArray("ok"));
    QCOMPARE(watchSent(2), (QStringList{"7:90|RECIVED|b1|10", "7:90|FINISHED|b1|10"}));
    QCOMPARE(ledgerValue("select count(*) from cash_flow").toInt(), 1);
}

void tst_QPaylink::negativeAmount()
{
    startStation();
    request(7, "90|AMOUNT|n|-5");
    m_paylink->readMessageRecived();
    QCOMPARE(takeSent(), (QStringList{"7:90|AMOUNT|n|-5", "7:0"}));
    QCOMPARE(watchSent(1), QStringList{"7:90|FINISHED|n|0"});
}

void tst_QPaylink::severalItemsInOneRead_data()
{
    QTest::addColumn<QByteArray>("items");
    QTest::addColumn<QByteArray>("landing");
    QTest::addColumn<QStringList>("received");
    QTest::addColumn<QString>("rows");
    QTest::newRow("coin, other coin, note") << QByteArray("c100+c50+n500") << QByteArray() << QStringList{"6.5"}
                                            << "0:50,0:100,1:500";
    QTest::newRow("note before coin") << QByteArray("n1000+c50") << QByteArray() << QStringList{"10.5"} << "0:50,1:1000";
    QTest::newRow("two of one coin") << QByteArray("c100+c100") << QByteArray() << QStringList{"2"} << "0:100,0:100";
    // The coin lands after the value was read, before the counters are: the read is taken
    // again, and both are told at once.
    QTest::newRow("coin between value and counters") << QByteArray("n500") << QByteArray("late c100") << QStringList{"6"}
                                                     << "0:100,1:500";
    // The coin lands while the acceptors open, before the first read.
    QTest::newRow("coin while the acceptors open") << QByteArray("n500") << QByteArray("onopen c100")
                                                   << QStringList{"6"} << "0:100,1:500";
}

// Items that land between two reads are booked one row each at their own value.
void tst_QPaylink::severalItemsInOneRead()
{
    QFETCH(QByteArray, items);
    QFETCH(QByteArray, landing);
    QFETCH(QStringList, received);
    QFETCH(QString, rows);
    startStation();
    QCOMPARE(m_sim->control("queue " + items), QByteArray("ok"));
    if (!landing.isEmpty())
        QCOMPARE(m_sim->control(landing), QByteArray("ok"));
    request(7, "90|AMOUNT|b|20");
    m_paylink->readMessageRecived();
    QCOMPARE(takeSent(), (QStringList{"7:90|AMOUNT|b|20", "7:0"}));
    QStringList events;
    for (const QString &total : received)
        events << "7:90|RECIVED|b|" + total;
    const QStringList sent = watchSent(events.size() + 2, [&](const QStringList &rows) {
        if (rows.size() == events.size())
            request(7, "90|CANCEL");
    });
    QCOMPARE(sent, events + QStringList({"7:0", "7:90|FINISHED|b|" + received.last()}));
    QCOMPARE(ledgerValue("select group_concat(coin || ':' || value) from (select * from cash_flow order by coin, value)")
                 .toString(), rows);
    QCOMPARE(ledgerValue("select count(*) from cash_flow where debit <> 1").toInt(), 0);
    verifyLedgerFollowsMachine();
}

void tst_QPaylink::linkLostDuringCollection_data()
{
    QTest::addColumn<bool>("backAtOnce");
    QTest::newRow("stays away") << false;
    // The machine stopped when its link dropped, even if the link is back before the next
    // read: the collection ends, and the machine opened again is read before its FINISHED.
    QTest::newRow("back before the next read") << true;
}

// The machine's link drops during a collection: it ends with what was seen; when the machine
// stays away, the page learns of it once, requests wait for the machine, and the reopened
// machine answers them.
void tst_QPaylink::linkLostDuringCollection()
{
    QFETCH(bool, backAtOnce);
    startStation();
    m_paylink->linkReturnMs = 1000;
    QCOMPARE(m_sim->control("queue n500"), QByteArray("ok"));
    request(7, "90|AMOUNT|b|10");
    m_paylink->readMessageRecived();
    QCOMPARE(takeSent(), (QStringList{"7:90|AMOUNT|b|10", "7:0"}));
    QTimer unblock; // a collection that misses the drop waits for the page
    unblock.setSingleShot(true);
    connect(&unblock, &QTimer::timeout, this, [this] { request(7, "90|CANCEL"); });
    const QStringList sent = watchSent(backAtOnce ? 2 : 3, [&](const QStringList &rows) {
        if (rows.size() != 1)
            return;
        QCOMPARE(m_sim->control("disconnect"), QByteArray("ok"));
        if (backAtOnce) {
            QTest::qWait(50); // the station's events see its link closed
            QCOMPARE(m_sim->control("reconnect"), QByteArray("ok"));
        }
        unblock.start(3000);
    });
    unblock.stop();
    QCOMPARE(ledgerValue("select group_concat(value) from cash_flow").toString(), QString("500"));
    request(7, "90|FINISHED");
    if (backAtOnce) {
        QCOMPARE(sent, (QStringList{"7:90|RECIVED|b|5", "7:90|FINISHED|b|5"}));
        QVERIFY(m_paylink->deviceOpen);
    } else {
        QCOMPARE(sent, (QStringList{"7:90|RECIVED|b|5", "0:90|ERROR|The device is not connected.", "7:90|FINISHED|b|5"}));
        QVERIFY(!m_paylink->deviceOpen);
        m_paylink->readMessageRecived();
        QCOMPARE(takeSent(), QStringList{"0:90|ERROR|The device could not be loaded. Verify that the driver is installed correctly."});
        QCOMPARE(m_sim->control("reconnect"), QByteArray("ok"));
        QVERIFY(m_paylink->openInterface());
        m_paylink->enableMachine();
        QVERIFY(m_paylink->machineLinked());
        takeSent();
    }
    m_paylink->readMessageRecived();
    QCOMPARE(takeSent(), QStringList{"7:0"});
    QCOMPARE(m_sim->control("queue c100"), QByteArray("ok"));
    request(7, "90|AMOUNT|c|1");
    m_paylink->readMessageRecived();
    QCOMPARE(watchSent(4), (QStringList{"7:90|AMOUNT|c|1", "7:0", "7:90|RECIVED|c|1", "7:90|FINISHED|c|1"}));
}

void tst_QPaylink::payout_data()
{
    QTest::addColumn<QByteArray>("fault");
    QTest::addColumn<int>("hundreds");
    QTest::addColumn<QString>("amount");
    QTest::addColumn<QString>("reply");
    QTest::addColumn<int>("paid");
    QTest::addColumn<bool>("stalled");

    QTest::newRow("zero") << QByteArray() << 10 << "0" << "0" << 0 << false;
    QTest::newRow("full") << QByteArray() << 10 << "3.5" << "0" << 350 << false;
    QTest::newRow("empty") << QByteArray() << 2 << "3.5" << "1|2.5| The dispenser is empty." << 250 << false;
    QTest::newRow("jam") << QByteArray("payfault -2 2") << 10 << "3.5" << "1|2| The dispenser is jammed." << 200 << false;
    QTest::newRow("lag") << QByteArray("lag 5") << 10 << "3.5" << "0" << 350 << false;
    // The last coin counts after the final status: still paid, still booked.
    QTest::newRow("lag 20") << QByteArray("lag 20") << 10 << "3.5" << "0" << 350 << false;
    QTest::newRow("lag 60") << QByteArray("lag 60") << 10 << "3.5" << "0" << 350 << false;
    QTest::newRow("short") << QByteArray("shortpay") << 10 << "3.5" << "1|3| The payout was short." << 300 << false;
    QTest::newRow("hang") << QByteArray("hang") << 10 << "3.5" << "1|0| Dispenser non functional." << 0 << true;
}

void tst_QPaylink::payout()
{
    QFETCH(QByteArray, fault);
    QFETCH(int, hundreds);
    QFETCH(QString, amount);
    QFETCH(QString, reply);
    QFETCH(int, paid);
    QFETCH(bool, stalled);
    startStation();
    m_paylink->setPayoutStallLimit(500);
    QCOMPARE(m_sim->control("fill 0 " + QByteArray::number(hundreds)), QByteArray("ok"));
    QCOMPARE(m_sim->control("fill 1 1"), QByteArray("ok"));
    if (!fault.isEmpty())
        QCOMPARE(m_sim->control(fault), QByteArray("ok"));
    request(7, "90|PAYOUT|" + amount);
    m_paylink->mailboxTimer->stop();
    m_paylink->readMessageRecived();
    QCOMPARE(takeSent(), QStringList{"7:" + reply});
    QCOMPARE(m_sim->state().value("paid").toInt(), paid);
    QCOMPARE(ledgerValue("select coalesce(sum(value), 0) from cash_flow where credit = 1").toInt(), paid);
    if (paid > 0)
        QCOMPARE(ledgerValue("select group_concat(distinct digest) from cash_flow").toString(),
                 "Keep the change " + QString::number(qRound(amount.toDouble() * 100)));
    QVERIFY(!m_paylink->currentBatch.isEmpty()); // the payout's batch stays open
    QCOMPARE(ledgerValue("select count(distinct batch) from cash_flow").toInt(), paid > 0 ? 1 : 0);
    for (const QJsonValue &hopper : m_sim->state().value("hoppers").toArray())
        QCOMPARE(hopper.toObject().value("inhibit").toInt(), stalled ? 1 : 0);
}

void tst_QPaylink::coinsAfterPayout_data()
{
    QTest::addColumn<int>("hundreds");
    QTest::addColumn<QString>("reply");
    QTest::addColumn<bool>("whilePaying");
    QTest::newRow("paid") << 5 << "7:0" << false;
    QTest::newRow("dispenser empty") << 0 << "7:1|0| The dispenser is empty." << false;
    QTest::newRow("coin while paying") << 5 << "7:0" << true;
}

// A coin offered during or after a payout, before the page closes its batch, is refused:
// nobody would report or book it.
void tst_QPaylink::coinsAfterPayout()
{
    QFETCH(int, hundreds);
    QFETCH(QString, reply);
    QFETCH(bool, whilePaying);
    startStation(CashSim::defaultConfig(100));
    stockCoins(hundreds);
    request(7, "90|PAYOUT|2");
    // The payout holds the station's thread: the customer acts from another one.
    const QString machine = m_sim->socketPath();
    QByteArray offered;
    std::thread customer;
    if (whilePaying) {
        customer = std::thread([machine, &offered] {
            QLocalSocket link;
            link.connectToServer(machine);
            const auto line = [&link](const QByteArray &text) {
                link.write(text + '\n');
                link.waitForBytesWritten(5000);
                while (!link.canReadLine() && link.waitForReadyRead(5000)) {
                }
                return link.readLine().trimmed();
            };
            for (QDeadlineTimer deadline(10000); link.waitForConnected(5000) && !deadline.hasExpired();) {
                const QJsonObject state = QJsonDocument::fromJson(line("state")).object();
                if (state.value("payOuts").toInt() > 0 && state.value("status").toInt() == 0) {
                    offered = line("insert c100");
                    return;
                }
            }
        });
    }
    m_paylink->readMessageRecived();
    if (customer.joinable())
        customer.join();
    QCOMPARE(offered, whilePaying ? QByteArray("rejected") : QByteArray());
    QCOMPARE(takeSent(), QStringList{reply});
    QCOMPARE(m_sim->control("insert c100"), QByteArray("rejected"));
    QCOMPARE(m_sim->control("insert c50"), QByteArray("rejected"));
    QCOMPARE(m_sim->state().value("value").toInt(), 0);
    verifyLedgerFollowsMachine();
    // The next collection counts from where the machine stands and takes coins again.
    request(7, "90|FINISHED");
    request(7, "90|AMOUNT|c|1");
    m_paylink->readMessageRecived();
    QCOMPARE(takeSent(), (QStringList{"7:0", "7:90|AMOUNT|c|1", "7:0"}));
    QCOMPARE(m_sim->control("queue c100"), QByteArray("ok"));
    QCOMPARE(watchSent(2), (QStringList{"7:90|RECIVED|c|1", "7:90|FINISHED|c|1"}));
    verifyLedgerFollowsMachine();
}

void tst_QPaylink::clearCoinPaysShort_data()
{
    QTest::addColumn<int>("inHopper");
    QTest::addColumn<QByteArray>("fault");
    QTest::addColumn<QString>("reply");
    QTest::addColumn<int>("left");
    QTest::addColumn<int>("dispenserInhibit");
    QTest::newRow("all paid") << 5 << QByteArray() << "5" << 0 << 0;
    QTest::newRow("short") << 5 << QByteArray("shortpay") << "4" << 1 << 0;
    QTest::newRow("fewer in the hopper") << 3 << QByteArray() << "3" << 2 << 0;
    QTest::newRow("stalled") << 5 << QByteArray("hang") << "0" << 5 << 1;
}

// CLEAR_COIN empties from the ledger only what the dispenser paid.
void tst_QPaylink::clearCoinPaysShort()
{
    QFETCH(int, inHopper);
    QFETCH(QByteArray, fault);
    QFETCH(QString, reply);
    QFETCH(int, left);
    QFETCH(int, dispenserInhibit);
    startStation();
    m_paylink->setPayoutStallLimit(500);
    QCOMPARE(m_sim->control("fill 0 " + QByteArray::number(inHopper)), QByteArray("ok"));
    m_paylink->ledger->putCoin(100, 5, PaylinkLedger::timestampBatch());
    if (!fault.isEmpty())
        QCOMPARE(m_sim->control(fault), QByteArray("ok"));
    request(-2, "90|CLEAR_COIN|100");
    m_paylink->readMessageRecived();
    QCOMPARE(takeSent(), QStringList{"-2:90|CLEAR_COIN|100|" + reply});
    QCOMPARE(ledgerValue("select balance from balance where value=100 and coin=0").toInt(), left);
    QCOMPARE(m_sim->state().value("paid").toInt(), (5 - left) * 100);
    for (const QJsonValue &hopper : m_sim->state().value("hoppers").toArray())
        QCOMPARE(hopper.toObject().value("inhibit").toInt(), dispenserInhibit);
}

void tst_QPaylink::itemBeforeLinkTrouble_data()
{
    QTest::addColumn<QByteArray>("fault");
    QTest::addColumn<bool>("cancel");
    QTest::addColumn<QStringList>("sent"); // CANCEL's reply left out
    QTest::addColumn<QByteArray>("recover"); // when the machine stays away
    QTest::addColumn<QStringList>("later");
    const QString notConnected = "0:90|ERROR|The device is not connected.";
    // The machine is opened again before FINISHED, which tells the item.
    QTest::newRow("link drops briefly right after an item") << QByteArray("insert c100; disconnect 300") << false
        << QStringList{"7:90|RECIVED|b|1", "7:90|RECIVED|b|2", "7:90|FINISHED|b|2"} << QByteArray() << QStringList();
    // The driver gives up after 2 s; the machine answers again after 2.5.
    QTest::newRow("link stalls right after an item") << QByteArray("insert c100; stall 2500") << false
        << QStringList{"7:90|RECIVED|b|1", "7:90|RECIVED|b|2", "7:90|FINISHED|b|2"} << QByteArray() << QStringList();
    // The page closes the collection before the station has read the machine again.
    QTest::newRow("page cancels before the next read") << QByteArray("insert c100; stall 2500") << true
        << QStringList{"7:90|RECIVED|b|1", "7:90|RECIVED|b|2", "7:90|FINISHED|b|2"} << QByteArray() << QStringList();
    // The machine stays away: FINISHED tells what was seen; the first read of the machine opened
    // again tells the item under the collection, without a second FINISHED.
    QTest::newRow("link drops right after an item") << QByteArray("insert c100; disconnect") << false
        << QStringList{"7:90|RECIVED|b|1", notConnected, "7:90|FINISHED|b|1"} << QByteArray("reconnect")
        << QStringList{"7:90|RECIVED|b|2"};
}

// An item lands and the link fails before the station reads it: the machine is opened again
// and read before FINISHED, or, when it stays away, the item is booked under the collection
// by the first read of the machine opened again and the page is told of it.
void tst_QPaylink::itemBeforeLinkTrouble()
{
    QFETCH(QByteArray, fault);
    QFETCH(bool, cancel);
    QFETCH(QStringList, sent);
    QFETCH(QByteArray, recover);
    QFETCH(QStringList, later);
    startStation();
    m_paylink->linkReturnMs = 3000;
    collectFirstItem("2");
    QStringList rows = watchSent(sent.size() + (cancel ? 1 : 0), [&](const QStringList &rows) {
        if (rows.size() != 1)
            return;
        QCOMPARE(m_sim->control(fault), QByteArray("accepted;ok"));
        if (cancel)
            request(7, "90|CANCEL");
    });
    QCOMPARE(rows.removeAll("7:0"), cancel ? 1 : 0);
    QCOMPARE(rows, sent);
    QCOMPARE(m_paylink->deviceOpen, recover.isEmpty());
    if (!recover.isEmpty()) {
        QCOMPARE(m_sim->control(recover), QByteArray("ok"));
        QVERIFY(m_paylink->openInterface());
        m_paylink->enableMachine();
    }
    QCOMPARE(takeSent(), later);
    QCOMPARE(ledgerValue("select group_concat(batch || ':' || coin || ':' || value || ':' || digest) from cash_flow").toString(),
             QString("b:0:100:Accounts receivable 200,b:0:100:Accounts receivable 200"));
    verifyLedgerFollowsMachine();
    // The page closes the collection as usual.
    request(7, "90|FINISHED");
    m_paylink->readMessageRecived();
    QCOMPARE(takeSent(), QStringList{"7:0"});
}

void tst_QPaylink::payoutLinkTrouble_data()
{
    QTest::addColumn<QByteArray>("fault");
    QTest::addColumn<QString>("reply");
    QTest::addColumn<int>("paid");
    // The machine pays on while its link does not answer; the driver gives up after 2 s.
    QTest::newRow("link stalls 3 s") << QByteArray("onpaid 1 stall 3000") << "0" << 500;
    // A dropped link stops the machine; it takes links again half a second later.
    QTest::newRow("link drops") << QByteArray("onpaid 2 disconnect 500") << "1|2| Dispenser non functional." << 200;
}

// The link fails during a payout: the station opens the machine again before it replies, and
// the reply and the ledger tell what left it.
void tst_QPaylink::payoutLinkTrouble()
{
    QFETCH(QByteArray, fault);
    QFETCH(QString, reply);
    QFETCH(int, paid);
    startStation();
    stockCoins(10);
    QCOMPARE(m_sim->control(fault), QByteArray("ok"));
    request(7, "90|PAYOUT|5");
    m_paylink->mailboxTimer->stop();
    m_paylink->readMessageRecived();
    QCOMPARE(takeSent(), QStringList{"7:" + reply});
    QCOMPARE(m_sim->state().value("paid").toInt(), paid);
    QCOMPARE(ledgerValue("select count(*) from cash_flow where credit = 1 and digest = 'Keep the change 500'").toInt(), paid / 100);
    QVERIFY(m_paylink->deviceOpen);
    QVERIFY(m_paylink->machineLinked());
    verifyLedgerFollowsMachine();
}

// Money the machine took while nobody read it (the station was down) is booked by the next
// station from the counters the ledger keeps, as its own rows.
void tst_QPaylink::restartBooksWhatMovedUnread()
{
    startStation();
    m_paylink->setInhibit(false);
    QCOMPARE(m_sim->control("insert c100; insert n500"), QByteArray("accepted;accepted"));
    m_paylink->setInhibit(true);
    m_paylink.reset(); // killed before its next read
    m_paylink.reset(new QPaylink);
    m_paylink->openLedger();
    QVERIFY(m_paylink->openInterface());
    m_paylink->enableMachine();
    QCOMPARE(ledgerValue("select group_concat(coin || ':' || value || ':' || debit || ':' || digest) from "
                         "(select * from cash_flow order by coin)").toString(),
             QString("0:100:1:Accounts receivable 0,1:500:1:Accounts receivable 0"));
    QCOMPARE(ledgerValue("select count(distinct machine) from machine_counter").toInt(), 1);
    QCOMPARE(ledgerValue("select value from machine_counter where name = 'value'").toInt(), 600);
    QCOMPARE(takeSent().filter(QRegularExpression("^7:")), QStringList()); // no page to tell
    verifyLedgerFollowsMachine();
}

void tst_QPaylink::countersGoBack_data()
{
    QTest::addColumn<bool>("otherMachine");
    QTest::addColumn<QString>("warning");
    // Nothing counted since the reset: nothing to book.
    QTest::newRow("machine reset") << false << "The machine was reset (";
    QTest::newRow("another machine") << true << "Machine counters taken as they stand";
}

// Counters of the same machine that went backwards count again from zero; counters of another
// machine become the new base. Nothing is booked twice, and the next item is booked as usual.
void tst_QPaylink::countersGoBack()
{
    QFETCH(bool, otherMachine);
    QFETCH(QString, warning);
    startStation();
    collectFirstItem("1");
    QCOMPARE(watchSent(2), (QStringList{"7:90|RECIVED|b|1", "7:90|FINISHED|b|1"}));
    request(7, "90|FINISHED");
    m_paylink->readMessageRecived();
    takeSent();
    static QStringList warnings;
    warnings.clear();
    const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &text) {
        if (type == QtWarningMsg)
            warnings << text;
    });
    if (otherMachine) {
        m_sim.reset(new CashSim(QStringLiteral(CASHSIM), CashSim::defaultConfig(20).replace("value=0", "value=70")
                                                             .replace("[hopper0]\n", "[hopper0]\nserial=4711\n")));
        QVERIFY(m_sim->isRunning());
        m_sim->useInThisProcess();
        QVERIFY(m_paylink->openInterface());
        m_paylink->enableMachine();
    } else {
        QCOMPARE(m_sim->control("reset"), QByteArray("ok"));
        QVERIFY(m_paylink->machineLinked());
    }
    qInstallMessageHandler(previous);
    QCOMPARE(warnings.filter(warning).size(), 1);
    QCOMPARE(ledgerValue("select count(*) from cash_flow").toInt(), 1);
    QCOMPARE(ledgerValue("select value from machine_counter where name = 'value'").toInt(), otherMachine ? 70 : 0);
    QCOMPARE(m_sim->control("queue n500"), QByteArray("ok"));
    request(7, "90|AMOUNT|c|5");
    m_paylink->readMessageRecived();
    QCOMPARE(watchSent(4), (QStringList{"7:90|AMOUNT|c|5", "7:0", "7:90|RECIVED|c|5", "7:90|FINISHED|c|5"}));
    QCOMPARE(ledgerValue("select group_concat(batch || ':' || value) from cash_flow").toString(), QString("b:100,c:500"));
}

void tst_QPaylink::settleBeforeFinished_data()
{
    QTest::addColumn<QByteArray>("landing");
    QTest::addColumn<bool>("cancel");
    QTest::addColumn<QStringList>("sent");
    // The amount is reached; an item lands while the acceptors close.
    QTest::newRow("item while the acceptors close") << QByteArray("onclose c50") << false
        << QStringList{"7:90|RECIVED|b|1", "7:90|RECIVED|b|1.5", "7:90|FINISHED|b|1.5"};
    // The read that reaches the amount: an item counts after the value was read.
    QTest::newRow("item counted after the last value") << QByteArray("late c50") << false
        << QStringList{"7:90|RECIVED|b|1.5", "7:90|FINISHED|b|1.5"};
    QTest::newRow("item while CANCEL closes the acceptors") << QByteArray("onclose c50") << true
        << QStringList{"7:90|RECIVED|b|1", "7:0", "7:90|RECIVED|b|1.5", "7:90|FINISHED|b|1.5"};
    // The link fails as the acceptors close: the machine is opened again and read before
    // FINISHED, which is sent once.
    QTest::newRow("link stalls while the acceptors close") << QByteArray("onclose c50; closing stall 2500") << false
        << QStringList{"7:90|RECIVED|b|1", "7:90|RECIVED|b|1.5", "7:90|FINISHED|b|1.5"};
    QTest::newRow("link drops while the acceptors close") << QByteArray("onclose c50; closing disconnect 300") << false
        << QStringList{"7:90|RECIVED|b|1", "7:90|RECIVED|b|1.5", "7:90|FINISHED|b|1.5"};
}

// A collection ends only when the machine's counters stand still: FINISHED carries everything
// taken, and every item is booked.
void tst_QPaylink::settleBeforeFinished()
{
    QFETCH(QByteArray, landing);
    QFETCH(bool, cancel);
    QFETCH(QStringList, sent);
    startStation();
    const QByteArray armed = QByteArray("ok;").repeated(landing.count(';') + 1).chopped(1);
    if (!cancel)
        QCOMPARE(m_sim->control(landing), armed);
    collectFirstItem(cancel ? "10" : "1");
    QCOMPARE(watchSent(sent.size(), [&](const QStringList &rows) {
        if (cancel && rows.size() == 1) {
            QCOMPARE(m_sim->control(landing), armed);
            request(7, "90|CANCEL");
        }
    }), sent);
    QCOMPARE(m_sim->control("insert c50"), QByteArray("rejected"));
    QCOMPARE(ledgerValue("select group_concat(value) from (select value from cash_flow order by value)").toString(),
             QString("50,100"));
    verifyLedgerFollowsMachine();
}

void tst_QPaylink::operatorPayoutLag_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("lag");
    QTest::addColumn<QString>("reply");
    QTest::addColumn<int>("left");
    QTest::newRow("take coin, lag 8") << "90|TAKE_COIN|100|300" << 8 << "90|TAKE_COIN|100|300" << 2;
    QTest::newRow("take coin, lag 60") << "90|TAKE_COIN|100|300" << 60 << "90|TAKE_COIN|100|300" << 2;
    QTest::newRow("clear coin, lag 30") << "90|CLEAR_COIN|100" << 30 << "90|CLEAR_COIN|100|5" << 0;
}

// The operator's payouts settle too: the last coin, counted after the final status, is booked.
void tst_QPaylink::operatorPayoutLag()
{
    QFETCH(QString, message);
    QFETCH(int, lag);
    QFETCH(QString, reply);
    QFETCH(int, left);
    startStation();
    stockCoins(5);
    QCOMPARE(m_sim->control("lag " + QByteArray::number(lag)), QByteArray("ok"));
    request(-2, message);
    m_paylink->mailboxTimer->stop();
    m_paylink->readMessageRecived();
    QCOMPARE(takeSent(), QStringList{"-2:" + reply});
    QCOMPARE(m_sim->state().value("hoppers").toArray().at(0).toObject().value("count").toInt(), left);
    QCOMPARE(ledgerValue("select balance from balance where value=100 and coin=0").toInt(), left);
    if (message.contains("TAKE_COIN"))
        QCOMPARE(ledgerValue("select group_concat(credit || ',' || digest) from cash_flow where credit > 0").toString(),
                 QString("3,Take coin 3"));
}

void tst_QPaylink::cancelBeforeCollectionBegins_data()
{
    QTest::addColumn<QStringList>("requests"); // "source:message", one poll
    QTest::addColumn<QStringList>("sent");
    QTest::newRow("cancel in the same poll") << QStringList{"7:90|AMOUNT|b|5", "7:90|CANCEL"}
        << QStringList{"7:90|AMOUNT|b|5", "7:0", "7:0", "7:90|FINISHED|b|0"};
    QTest::newRow("finished in the same poll") << QStringList{"7:90|AMOUNT|b|5", "7:90|FINISHED"}
        << QStringList{"7:90|AMOUNT|b|5", "7:0", "7:0", "7:90|FINISHED|b|0"};
    // The operator's payout holds the poll while the page sends both.
    QTest::newRow("an operator command holds the poll")
        << QStringList{"7:90|AMOUNT|b|5", "-2:90|TAKE_COIN|100|200", "7:90|CANCEL"}
        << QStringList{"7:90|AMOUNT|b|5", "7:0", "-2:90|TAKE_COIN|100|200", "7:0", "7:90|FINISHED|b|0"};
}

// A CANCEL that comes before its collection began cancels it: the acceptors never open, and
// the next customer's AMOUNT is taken.
void tst_QPaylink::cancelBeforeCollectionBegins()
{
    QFETCH(QStringList, requests);
    QFETCH(QStringList, sent);
    startStation(CashSim::defaultConfig(100));
    stockCoins(2);
    for (const QString &r : requests)
        request(r.section(':', 0, 0).toLongLong(), r.section(':', 1));
    QCOMPARE(watchSent(sent.size()), sent);
    QTest::qWait(200); // a collection that began anyway would have opened its acceptors by now
    QCOMPARE(m_sim->control("insert c100"), QByteArray("rejected"));
    QCOMPARE(m_sim->control("insert n500"), QByteArray("rejected"));
    QCOMPARE(m_sim->control("queue n500"), QByteArray("ok"));
    request(7, "90|AMOUNT|c|5");
    QCOMPARE(watchSent(4), (QStringList{"7:90|AMOUNT|c|5", "7:0", "7:90|RECIVED|c|5", "7:90|FINISHED|c|5"}));
    verifyLedgerFollowsMachine();
}

void tst_QPaylink::operatorDuringCollection_data()
{
    QTest::addColumn<QByteArray>("landing"); // run as the operator's request is read
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("reply");
    QTest::addColumn<QString>("finished");
    // The hopper of 100 holds the 5 coins the operator booked and the collection's first item.
    QTest::newRow("clear coin, a coin landed just before") << QByteArray("insert c100") << "90|CLEAR_COIN|100"
                                                           << "90|CLEAR_COIN|100|7" << "2";
    QTest::newRow("clear coin, a coin lands while it pays") << QByteArray("onpaid 2 insert c100") << "90|CLEAR_COIN|100"
                                                            << "90|CLEAR_COIN|100|6" << "2";
    QTest::newRow("take coin, a coin lands while it pays") << QByteArray("onpaid 2 insert c100") << "90|TAKE_COIN|100|300"
                                                           << "90|TAKE_COIN|100|300" << "2";
    QTest::newRow("clear note, a note landed just before") << QByteArray("insert n500") << "90|CLEAR_NOTE"
                                                           << "90|CLEAR_NOTE|5" << "6";
    QTest::newRow("status, a coin landed just before") << QByteArray("insert c50") << "90|STATUS"
                                                       << "90|STATUS|N,2000,0|N,1000,0|N,500,0|C,100,600|C,50,50" << "1.5";
}

// The operator's commands during a customer's collection: the figures they read, pay and
// empty include what the machine took just before or takes meanwhile.
void tst_QPaylink::operatorDuringCollection()
{
    QFETCH(QByteArray, landing);
    QFETCH(QString, message);
    QFETCH(QString, reply);
    QFETCH(QString, finished);
    startStation();
    stockCoins(5);
    collectFirstItem("20");
    // The first item, the operator's reply, the item that landed, CANCEL's reply, FINISHED.
    bool asked = false;
    const QStringList all = watchSent(5, [&](const QStringList &rows) {
        if (asked || rows.value(0) != "7:90|RECIVED|b|1")
            return;
        asked = true;
        QVERIFY(m_sim->control(landing) != "rejected");
        request(-2, message);
        m_paylink->readMessageRecived(); // before the collection reads the machine again
        request(7, "90|CANCEL");
    });
    QVERIFY2(all.contains("-2:" + reply), qPrintable(all.join(' ')));
    QCOMPARE(all.filter("FINISHED"), QStringList{"7:90|FINISHED|b|" + finished});
    QCOMPARE(m_sim->state().value("value").toInt(), qRound(finished.toDouble() * 100));
    verifyBalancesFollowHoppers();
    if (message == "90|CLEAR_NOTE") // the operator took every note out
        QCOMPARE(ledgerValue("select sum(balance) from balance where coin=1").toInt(), 0);
}

void tst_QPaylink::operatorPayoutLinkTrouble_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QByteArray>("fault");
    QTest::addColumn<QString>("reply");
    QTest::addColumn<int>("left");
    // The machine pays on while its link does not answer; the driver gives up after 2 s.
    QTest::newRow("take coin, link stalls") << "90|TAKE_COIN|100|400" << QByteArray("onpaid 1 stall 2500")
                                            << "90|TAKE_COIN|100|400" << 1;
    // A dropped link stops the machine: TAKE_COIN echoes the request, the ledger books the two.
    QTest::newRow("take coin, link drops") << "90|TAKE_COIN|100|400" << QByteArray("onpaid 2 disconnect 400")
                                           << "90|TAKE_COIN|100|400" << 3;
    QTest::newRow("clear coin, link stalls") << "90|CLEAR_COIN|100" << QByteArray("onpaid 1 stall 2500")
                                             << "90|CLEAR_COIN|100|5" << 0;
    QTest::newRow("clear coin, link drops") << "90|CLEAR_COIN|100" << QByteArray("onpaid 2 disconnect 400")
                                            << "90|CLEAR_COIN|100|2" << 3;
}

// The link fails during the operator's payouts: the machine is opened again, and the ledger
// and CLEAR_COIN's reply hold what left the dispenser.
void tst_QPaylink::operatorPayoutLinkTrouble()
{
    QFETCH(QString, message);
    QFETCH(QByteArray, fault);
    QFETCH(QString, reply);
    QFETCH(int, left);
    startStation();
    stockCoins(5);
    QCOMPARE(m_sim->control(fault), QByteArray("ok"));
    request(-2, message);
    m_paylink->mailboxTimer->stop();
    m_paylink->readMessageRecived();
    QCOMPARE(takeSent(), QStringList{"-2:" + reply});
    QVERIFY(m_paylink->deviceOpen);
    QVERIFY(m_paylink->machineLinked());
    QCOMPARE(m_sim->state().value("hoppers").toArray().at(0).toObject().value("count").toInt(), left);
    verifyBalancesFollowHoppers();
    if (message.contains("TAKE_COIN"))
        QCOMPARE(ledgerValue("select coalesce(sum(value * credit), 0) from cash_flow").toInt(), (5 - left) * 100);
}

void tst_QPaylink::heldFileRunsNothingTwice_data()
{
    QTest::addColumn<QString>("journal");
    QTest::addColumn<int>("kind");
    QTest::newRow("writer, write-ahead log") << "wal" << int(DatabaseHold::Write);
    QTest::newRow("reader, rollback journal") << "delete" << int(DatabaseHold::Read);
    QTest::newRow("writer, rollback journal") << "delete" << int(DatabaseHold::Write);
    QTest::newRow("exclusive, rollback journal") << "delete" << int(DatabaseHold::Exclusive);
}

// Another program holds the shared file: a request is not carried out until it could be taken
// out of the mailbox, then once; a reply that cannot be written meanwhile waits and is written
// once, after the earlier ones.
void tst_QPaylink::heldFileRunsNothingTwice()
{
    QFETCH(QString, journal);
    QFETCH(int, kind);
    startStation();
    m_paylink->mailboxTimer->stop();
    QSqlDatabase db = _BriskoConfig::database();
    QCOMPARE(DatabaseHold::setJournal(db, journal), journal);
    const auto restore = qScopeGuard([db] { DatabaseHold::setJournal(db, "wal"); });
    const QString path = db.databaseName();
    stockCoins(10);
    const auto paid = [this] { return m_sim->state().value("paid").toInt(); };
    const auto requestsLeft = [db] {
        QSqlQuery query(db);
        return query.exec("select count(*) from message_recived") && query.next() ? query.value(0).toInt() : -1;
    };

    // Held before the poll: nothing is taken out, nothing paid.
    request(7, "90|PAYOUT|1");
    {
        DatabaseHold hold(path, DatabaseHold::Kind(kind));
        QVERIFY2(hold.isHeld(), qPrintable(hold.errorString()));
        m_paylink->readMessageRecived();
        m_paylink->readMessageRecived();
        QCOMPARE(paid(), 0);
    }
    QTRY_COMPARE((m_paylink->readMessageRecived(), requestsLeft()), 0);
    QCOMPARE(paid(), 100);

    // Held while the operator's payout runs (it processes events): the request was taken out
    // first, so the polls meanwhile do not pay again, and its reply waits for the file.
    request(-2, "90|TAKE_COIN|100|200");
    std::unique_ptr<DatabaseHold> hold;
    QTimer::singleShot(0, this, [&] { hold.reset(new DatabaseHold(path, DatabaseHold::Kind(kind))); });
    m_paylink->readMessageRecived();
    QVERIFY(hold);
    QVERIFY2(hold->isHeld(), qPrintable(hold->errorString()));
    m_paylink->readMessageRecived();
    QTest::qWait(300);
    m_paylink->readMessageRecived();
    QCOMPARE(paid(), 300);
    hold.reset();
    QTRY_COMPARE(sentRows(), (QStringList{"7:0", "-2:90|TAKE_COIN|100|200"}));
    m_paylink->readMessageRecived();
    QCOMPARE(paid(), 300);
    QCOMPARE(requestsLeft(), 0);
    QCOMPARE(takeSent().size(), 2);
}

// Events raised while another program holds the file wait in order and are written once.
void tst_QPaylink::eventsWaitForAHeldFile()
{
    startStation();
    m_paylink->mailboxTimer->stop();
    {
        DatabaseHold hold(_BriskoConfig::database().databaseName(), DatabaseHold::Write);
        QVERIFY2(hold.isHeld(), qPrintable(hold.errorString()));
        m_paylink->sendError("bad");
        m_paylink->sendAlert("1", "low");
        m_paylink->sendAlert("1", "low");
        m_paylink->sendError("bad");
        QTest::qWait(500);
    }
    const QStringList expected{"0:90|ERROR|bad", "0:90|ALERT|1|low", "0:90|ERROR|bad"};
    QTRY_COMPARE(sentRows(), expected);
    QTest::qWait(500);
    QCOMPARE(takeSent(), expected);
}

// A reset of the machine during a collection, and a coin before the station reads again: the
// counters of the same machine went backwards, so what they show is booked from zero, told,
// and the collection ends. (A reset whose new counts reach the old ones before the next read
// cannot be told from no reset at all.)
void tst_QPaylink::resetThenItemBeforeTheRead()
{
    startStation();
    stockCoins(5);
    QCOMPARE(m_sim->control("queue n500"), QByteArray("ok"));
    request(7, "90|AMOUNT|b|6");
    m_paylink->readMessageRecived();
    QCOMPARE(takeSent(), (QStringList{"7:90|AMOUNT|b|6", "7:0"}));
    QTimer unblock; // a collection that misses the coin waits for the page
    unblock.setSingleShot(true);
    connect(&unblock, &QTimer::timeout, this, [this] { request(7, "90|CANCEL"); });
    QStringList sent;
    const QStringList warnings = warningsDuring([&] {
        sent = watchSent(3, [&](const QStringList &rows) {
            if (rows.size() == 1) {
                QCOMPARE(m_sim->control("reset; insert c100"), QByteArray("ok;accepted"));
                unblock.start(10000);
            }
        });
    });
    unblock.stop();
    QCOMPARE(sent, (QStringList{"7:90|RECIVED|b|5", "7:90|RECIVED|b|6", "7:90|FINISHED|b|6"}));
    QCOMPARE(warnings.filter("The machine was reset (").size(), 1);
    QCOMPARE(ledgerValue("select group_concat(batch || ':' || value) from cash_flow where operator = 0").toString(),
             QString("b:500,b:100"));
    QCOMPARE(ledgerValue("select value from machine_counter where name = 'value'").toInt(), 100);
    QCOMPARE(ledgerValue("select count(distinct machine) from machine_counter").toInt(), 1);
    verifyBalancesFollowHoppers();
}

void tst_QPaylink::ledgerCannotBeWritten_data()
{
    QTest::addColumn<QString>("fault");
    for (const char *fault : {"read-only file", "read-only folder", "full disk", "held for reading", "held for writing",
                              "write fails half way"})
        QTest::newRow(fault) << QString::fromLatin1(fault);
}

// The ledger cannot be written while a collection runs: the page is still told what comes
// in, the page and the log learn of the trouble once, no new collection or payout starts, and
// the money is booked once when the ledger can be written again, never half of a booking.
void tst_QPaylink::ledgerCannotBeWritten()
{
    QFETCH(QString, fault);
    const bool mounts = fault.startsWith("read-only") || fault == "full disk";
    if (mounts && ::geteuid() != 0)
        QSKIP("mounts need root");
    const QString file = m_install->bin() + "/paylink.db";
    std::unique_ptr<PrivateMount> disk;
    if (fault == "full disk") {
        disk.reset(new PrivateMount(m_install->bin(), 256 * 1024));
        QVERIFY2(disk->isValid(), qPrintable(disk->errorString()));
    }
    startStation();
    // A hold past this fails the write; the test need not wait the whole time-out.
    m_paylink->setLedgerBusyTimeout(500);
    collectFirstItem("10");

    std::unique_ptr<ReadOnlyMount> readOnly;
    QProcess holder;
    const QString filler = m_install->bin() + "/filler";
    const auto faultOn = [&] {
        if (fault == "read-only file" || fault == "read-only folder") {
            readOnly.reset(new ReadOnlyMount(fault == "read-only file" ? file : m_install->bin()));
            QVERIFY2(readOnly->isValid(), qPrintable(readOnly->errorString()));
        } else if (fault == "full disk") {
            QFile fill(filler);
            QVERIFY(fill.open(QIODevice::WriteOnly));
            const QByteArray block(4096, 'x');
            while (fill.write(block) == block.size() && fill.flush()) {
            }
        } else if (fault.startsWith("held")) {
            holdLedger(holder, fault.endsWith("reading") ? "read" : "write", 600000);
        } else { // the file system gives up as the counters are written
            QSqlDatabase db = m_paylink->ledger->database();
            db.open();
            QVERIFY(QSqlQuery(db).exec("create trigger half before insert on machine_counter when new.name = 'acceptor1.0' "
                                       "begin select raise(abort, 'disk I/O error'); end;"));
            db.close();
        }
    };

    const QString cannot = "The cash ledger cannot be written.";
    QString counters;
    QStringList sent;
    const QStringList warnings = warningsDuring([&] {
        bool faulty = false, cancelled = false;
        QTimer unblock; // the page gives up on a collection that is never told of the trouble
        unblock.setSingleShot(true);
        connect(&unblock, &QTimer::timeout, this, [&] {
            cancelled = true;
            request(7, "90|CANCEL");
        });
        sent = watchSent(5, [&](const QStringList &rows) {
            if (!faulty) {
                faulty = true;
                counters = ledgerValue("select group_concat(name || '=' || value) from machine_counter").toString();
                faultOn();
                QCOMPARE(m_sim->control("insert n500"), QByteArray("accepted"));
                unblock.start(10000);
            } else if (rows.size() >= 3 && !cancelled) {
                cancelled = true;
                unblock.stop();
                request(7, "90|CANCEL");
            }
        });
        unblock.stop();
        // No collection, no payout, no float command while the ledger cannot follow.
        request(7, "90|AMOUNT|c|3");
        request(7, "90|PAYOUT|1");
        request(-2, "90|PUT_COIN|100|500");
        request(-2, "90|TAKE_COIN|100|100");
        request(-2, "90|CLEAR_COIN|100");
        request(-2, "90|CLEAR_NOTE");
        request(-2, "90|STATUS");
        m_paylink->readMessageRecived();
        sent += takeSent();
        m_paylink->machineLinked(); // the level monitor's read tries again
    });
    QCOMPARE(sent, (QStringList{"7:90|RECIVED|b|1", "7:90|RECIVED|b|6", "0:90|ERROR|" + cannot, "7:0", "7:90|FINISHED|b|6",
                                "0:90|ERROR|" + cannot, "7:1|0| " + cannot, "-2:1|" + cannot, "-2:1|" + cannot,
                                "-2:1|" + cannot, "-2:1|" + cannot, "-2:1|" + cannot}));
    QCOMPARE(warnings.count(cannot), 1);
    QCOMPARE(m_sim->state().value("paid").toInt(), 0);

    readOnly.reset();
    QFile::remove(filler);
    holder.kill();
    holder.waitForFinished();
    if (fault == "write fails half way") {
        QSqlDatabase db = m_paylink->ledger->database();
        db.open();
        QVERIFY(QSqlQuery(db).exec("drop trigger half"));
        db.close();
    }
    // Nothing of the bookings that failed is in the file.
    QCOMPARE(ledgerValue("select group_concat(value) from cash_flow where operator = 0").toString(), QString("100"));
    QCOMPARE(ledgerValue("select group_concat(name || '=' || value) from machine_counter").toString(), counters);
    // The next read books it.
    QVERIFY(m_paylink->machineLinked());
    QCOMPARE(ledgerValue("select group_concat(batch || ':' || value || ':' || digest) from cash_flow where operator = 0")
                 .toString(), QString("b:100:Accounts receivable 1000,b:500:Accounts receivable 1000"));
    verifyLedgerFollowsMachine();
    nextCollectionBooked();
}

void tst_QPaylink::ledgerHeldForAMoment_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<int>("holdMs");
    QTest::addColumn<int>("busyTimeoutMs"); // 0: the station's own
    QTest::newRow("a report reads it") << "read" << 1000 << 0;
    QTest::newRow("a program writes it") << "write" << 1000 << 0;
    // The write gives up at its start; the statements after it would find the file free.
    QTest::newRow("a program writes a little past the time-out") << "write" << 700 << 500;
}

// Another program holds the ledger for a moment: shorter than the busy time-out, the booking
// waits for it and nobody is told of trouble; a little longer, the booking fails whole and the
// next read books it, once.
void tst_QPaylink::ledgerHeldForAMoment()
{
    QFETCH(QString, mode);
    QFETCH(int, holdMs);
    QFETCH(int, busyTimeoutMs);
    startStation();
    if (busyTimeoutMs > 0)
        m_paylink->setLedgerBusyTimeout(busyTimeoutMs);
    collectFirstItem("10");
    QProcess holder;
    QString booked;
    QStringList sent = watchSent(4, [&](const QStringList &rows) {
        if (rows.size() == 1) {
            holdLedger(holder, mode, holdMs);
            QCOMPARE(m_sim->control("insert n500"), QByteArray("accepted"));
        } else if (rows.filter("RECIVED").size() == 2 && booked.isEmpty()) { // told once it was written, or failed
            booked = ledgerValue("select group_concat(value) from cash_flow").toString();
            request(7, "90|CANCEL");
        }
    });
    if (busyTimeoutMs > 0) {
        sent.removeAll("0:90|ERROR|The cash ledger cannot be written.");
        sent += watchSent(sent.size() < 4 ? 4 - sent.size() : 0);
    } else {
        QCOMPARE(booked, QString("100,500"));
    }
    QCOMPARE(sent, (QStringList{"7:90|RECIVED|b|1", "7:90|RECIVED|b|6", "7:0", "7:90|FINISHED|b|6"}));
    QVERIFY(holder.state() == QProcess::NotRunning || holder.waitForFinished(10000));
    QCOMPARE(holder.readAll(), QByteArray("released\n"));
    QVERIFY(m_paylink->machineLinked());
    QCOMPARE(ledgerValue("select group_concat(value) from cash_flow").toString(), QString("100,500"));
    verifyLedgerFollowsMachine();
}

// The counters an older station left half written (the total of its last booking, two unit
// counters from before it) never agree with the machine: after the bound the station books
// what the units counted, and the next collection is told and ends.
void tst_QPaylink::restartAfterHalfBooking()
{
    startStation();
    m_paylink->setInhibit(false);
    QCOMPARE(m_sim->control("insert c100; insert c100"), QByteArray("accepted;accepted"));
    QVERIFY(m_paylink->machineLinked());
    QCOMPARE(m_sim->control("insert n500; insert c50; insert c50; insert c50; insert c50; insert c50"),
             QByteArray("accepted;accepted;accepted;accepted;accepted;accepted"));
    m_paylink->setInhibit(true);
    m_paylink.reset(); // the booking of those failed half way
    {
        QSqlDatabase db = QSqlDatabase::database();
        db.open();
        QVERIFY(QSqlQuery(db).exec("update machine_counter set value = 950 where name = 'value'"));
        db.close();
    }
    QStringList warnings = warningsDuring([&] {
        m_paylink.reset(new QPaylink);
        m_paylink->openLedger();
        QVERIFY(m_paylink->openInterface());
        m_paylink->enableMachine();
        QDeadlineTimer deadline(20000);
        while (ledgerValue("select coalesce(sum(value * debit), 0) from cash_flow").toInt() < 950 && !deadline.hasExpired()) {
            QVERIFY(m_paylink->machineLinked()); // as the level monitor does, every 100 ms
            QTest::qWait(100);
        }
    });
    QCOMPARE(warnings.filter("Machine counters inconsistent for").size(), 1);
    verifyLedgerFollowsMachine();
    nextCollectionBooked();
}

QTEST_GUILESS_MAIN(tst_QPaylink)
#include "tst_qpaylink.moc"
