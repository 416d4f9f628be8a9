// The kiosk program as a station runs it: copied into an install root, against the stand-in
// LAN server and the simulated machine. The test is the page on the command port and the
// operator through '-2' rows of the mailbox file.
#include "cashsim.h"
#include "childprocess.h"
#include "httpstandin.h"
#include "standinlanserver.h"
#include "tempinstall.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTcpSocket>
#include <QTimer>
#include <QUrlQuery>
#include <QtTest>

#include <csignal>
#include <functional>
#include <memory>
#include <sys/types.h>

class tst_Kiosk : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cashierSession();
    void noDriverNeverPays();
    void machineReconnects();
    void killedDuringPayout();

private:
    struct Step
    {
        std::function<bool()> ready; // the step runs once this holds
        std::function<void()> action;
    };
    // Runs the station until the page's close command; the steps run in order from a timer
    // while it runs, messages to the page at least 600 ms apart.
    ChildProcess::Result runStation(TempInstall &install, const QStringList &environment, QList<Step> steps);
    void install(TempInstall &install);
    QSqlDatabase mailbox(TempInstall &install);
    static QSqlDatabase ledger(TempInstall &install, const QString &connection);
    void operatorRequest(TempInstall &install, const QString &text);
    QStringList operatorReplies(TempInstall &install);

    StandInLanServer m_server;
    QTcpSocket *m_page = nullptr;
    QStringList m_pushed;
};

void tst_Kiosk::initTestCase()
{
    QVERIFY(m_server.start(QStringLiteral(LANSERVER)));
}

void tst_Kiosk::install(TempInstall &install)
{
    const QDir bin = QFileInfo(QStringLiteral(KIOSK)).absoluteDir();
    QVERIFY(QFile::copy(bin.filePath("kiosk"), install.bin() + "/kiosk"));
    // The libraries and the alert sounds the build ships beside the program.
    for (const QString &file : bin.entryList({"*.so", "*.so.*", "level1.wav", "level2.wav", "alert.wav"}, QDir::Files))
        QVERIFY(QFile::copy(bin.filePath(file), install.bin() + "/" + file));
}

QSqlDatabase tst_Kiosk::mailbox(TempInstall &install)
{
    QSqlDatabase db = QSqlDatabase::contains("station") ? QSqlDatabase::database("station", false)
                                                        : QSqlDatabase::addDatabase("QSQLITE", "station");
    if (db.databaseName() != install.path("data/brisko.db")) {
        db.close();
        db.setDatabaseName(install.path("data/brisko.db"));
    }
    if (!db.isOpen())
        db.open();
    return db;
}

QSqlDatabase tst_Kiosk::ledger(TempInstall &install, const QString &connection)
{
    QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", connection);
    db.setDatabaseName(install.bin() + "/paylink.db");
    db.open();
    return db;
}

void tst_Kiosk::operatorRequest(TempInstall &install, const QString &text)
{
    QSqlQuery query(mailbox(install));
    query.prepare("insert into message_recived(source, value) values('-2', ?)");
    query.addBindValue(text);
    QVERIFY2(query.exec(), qPrintable(text));
}

QStringList tst_Kiosk::operatorReplies(TempInstall &install)
{
    QStringList rows;
    QSqlQuery query(mailbox(install));
    if (query.exec("select value from message_send where target = '-2' order by id"))
        while (query.next())
            rows << query.value(0).toString();
    return rows;
}

ChildProcess::Result tst_Kiosk::runStation(TempInstall &install, const QStringList &environment, QList<Step> steps)
{
    HttpStandIn relay;
    relay.relayTo(QStringLiteral("127.0.0.1"), m_server.webPort());
    if (!relay.start())
        return {};

    QTcpSocket page;
    m_page = &page;
    m_pushed.clear();
    connect(&page, &QTcpSocket::readyRead, this, [&] {
        while (page.canReadLine())
            m_pushed << QString::fromUtf8(page.readLine()).trimmed();
    });
    QElapsedTimer sinceMessage;
    sinceMessage.start();
    QTimer script;
    connect(&script, &QTimer::timeout, this, [&] {
        if (page.state() != QAbstractSocket::ConnectedState) {
            const auto requests = relay.requests("/kvsoft/kiosk/main.html");
            if (requests.isEmpty())
                return;
            page.connectToHost(QHostAddress::LocalHost,
                               QUrlQuery(requests.first().query).queryItemValue("localPort").toUShort());
            page.waitForConnected(5000);
            return;
        }
        if (steps.isEmpty() || sinceMessage.elapsed() < 600 || !steps.first().ready())
            return;
        steps.takeFirst().action();
        sinceMessage.restart();
    });
    script.start(50);

    ChildProcess::Options options;
    options.timeoutMs = 150000;
    options.workingDirectory = install.root();
    options.environment << environment << "BRISKO_DISPLAY_RECORD=" + install.path("display.log")
                        << "BRISKO_DISPLAY_MODE=simulate:1280x1024"
                        << "BRISKO_SOUND_RECORD=" + install.path("sound.log");
    const auto result = ChildProcess::run(install.bin() + "/kiosk", {"-h", "127.0.0.1", "-p", QString::number(relay.port())},
                                          options);
    m_page = nullptr;
    return result;
}

static QStringList withoutEvents(const QStringList &lines)
{
    QStringList kept;
    for (const QString &line : lines)
        if (!line.startsWith("90|ALERT|") && !line.startsWith("90|ERROR|"))
            kept << line;
    return kept;
}

void tst_Kiosk::cashierSession()
{
    TempInstall root;
    install(root);
    CashSim sim(QStringLiteral(CASHSIM), CashSim::defaultConfig(50));
    QVERIFY(sim.isRunning());
    const auto send = [this](const QByteArray &message) {
        return [this, message] { m_page->write(message); m_page->flush(); };
    };
    const auto pushed = [this](int count) { return [this, count] { return withoutEvents(m_pushed).size() >= count; }; };
    const auto always = [] { return true; };
    QList<Step> steps;
    // The operator fills the hoppers and books them.
    steps << Step{[&] { return QFile::exists(root.path("data/brisko.db")); }, [&] {
        sim.control("fill 0 20");
        sim.control("fill 1 20");
        operatorRequest(root, "90|PUT_COIN|100|2000");
        operatorRequest(root, "90|PUT_COIN|50|1000");
    }};
    steps << Step{[&] { return operatorReplies(root).size() >= 2; }, [&] { sim.control("queue c100 n500 c100 c100 c100 c100"); }};
    steps << Step{always, send("90|AMOUNT|b|10")};
    steps << Step{pushed(9), send("90|PAYOUT|3.5")};
    steps << Step{pushed(10), send("90|FOO")};
    steps << Step{pushed(11), send("90|FINISHED")};
    steps << Step{pushed(12), send("90|PUT_COIN|100|500")};
    steps << Step{pushed(13), [&] {
        operatorRequest(root, "90|TAKE_COIN|100|200");
        operatorRequest(root, "90|CLEAR_COIN|50");
    }};
    steps << Step{[&] { return operatorReplies(root).size() >= 4; }, send("5|")};
    const auto result = runStation(root, {"BRISKO_CASH_DRIVER=sim", "BRISKO_CASH_SIM=" + sim.socketPath()}, steps);
    QVERIFY2(result.started, qPrintable(result.errorString));
    QVERIFY2(!result.timedOut, result.output.right(3000).constData());
    QCOMPARE(result.exitCode, 0);

    QCOMPARE(withoutEvents(m_pushed), (QStringList{"90|AMOUNT|b|10", "0", "90|RECIVED|b|1", "90|RECIVED|b|6",
        "90|RECIVED|b|7", "90|RECIVED|b|8", "90|RECIVED|b|9", "90|RECIVED|b|10", "90|FINISHED|b|10", "0",
        "1|COMMAND is invalid!", "0", "1|COMMAND is invalid!"}));
    QCOMPARE(operatorReplies(root), (QStringList{"90|PUT_COIN|100|2000", "90|PUT_COIN|50|1000", "90|TAKE_COIN|100|200",
                                                 "90|CLEAR_COIN|50|9.5"}));

    const QJsonObject state = sim.state();
    QVERIFY(!state.value("enabled").toBool()); // the interface is off after close
    QCOMPARE(state.value("paid").toInt(), 350 + 200 + 950);
    QSqlDatabase ledger = tst_Kiosk::ledger(root, "ledger");
    QVERIFY(ledger.isOpen());
    QSqlQuery query(ledger);
    for (const QJsonValue &hopper : state.value("hoppers").toArray()) {
        const int value = hopper.toObject().value("value").toInt();
        QVERIFY(query.exec(QString("select balance from balance where coin=0 and value=%1").arg(value)) && query.next());
        QCOMPARE(query.value(0).toInt(), hopper.toObject().value("count").toInt()); // filled from 0
    }
    QVERIFY(query.exec("select count(*) from cash_flow where coin=1") && query.next());
    QCOMPARE(query.value(0).toInt(), 1);
    query.finish();
    ledger.close();

    // The low hoppers raised an alert (level 2 while empty, level 1 once the operator's coins
    // are booked), which plays the stock sound of its level.
    QFile sound(root.path("sound.log"));
    QVERIFY(sound.open(QIODevice::ReadOnly));
    const QString played = QString::fromUtf8(sound.readLine());
    QVERIFY2(QRegularExpression("^play " + QRegularExpression::escape(QDir::toNativeSeparators(root.bin()))
                                + "/level[12]\\.wav\n$").match(played).hasMatch(), qPrintable(played));

    // Entries name the call that logged them.
    QByteArray log;
    for (const QFileInfo &file : QDir(root.path("log")).entryInfoList({"kiosk_*.log"}, QDir::Files)) {
        QFile part(file.filePath());
        QVERIFY(part.open(QIODevice::ReadOnly));
        log += part.readAll();
    }
    const QRegularExpression size(" LOG_DEBUG Width: \\d+ Height: \\d+ \\( (\\S+) \\) : (\\d+) \r\n");
    const QRegularExpressionMatch match = size.match(QString::fromUtf8(log));
    QVERIFY2(match.hasMatch(), log.left(3000).constData());
    // As the compiler recorded it: relative paths start at the build folder.
    QFile source(QDir(QFileInfo(QStringLiteral(KIOSK)).absolutePath() + "/..").filePath(match.captured(1)));
    QVERIFY2(source.open(QIODevice::ReadOnly), qPrintable(match.captured(1)));
    const QList<QByteArray> lines = source.readAll().split('\n');
    QVERIFY(lines.value(match.captured(2).toInt() - 1).contains("\"Width: \""));
}

// No driver: a request waits for the machine; the page is told once and the log does not grow
// with every poll that finds the request again.
void tst_Kiosk::noDriverNeverPays()
{
    TempInstall root;
    install(root);
    const QString notFound = "90|ERROR|The system cannot find the device specified.";
    const QString notLoaded = "90|ERROR|The device could not be loaded. Verify that the driver is installed correctly.";
    QElapsedTimer sinceTold;
    QList<Step> steps;
    steps << Step{[this, notFound] { return m_pushed.contains(notFound); }, [this] {
        m_page->write("90|PAYOUT|1");
        m_page->flush();
    }};
    steps << Step{[this, notLoaded] { return m_pushed.contains(notLoaded); }, [&] { sinceTold.start(); }};
    // Some twenty polls later.
    steps << Step{[&] { return sinceTold.isValid() && sinceTold.elapsed() > 2000; }, [this] {
        m_page->write("5|");
        m_page->flush();
    }};
    const auto result = runStation(root, {}, steps);
    QVERIFY2(!result.timedOut, result.output.right(3000).constData());
    QCOMPARE(result.exitCode, 0);
    QCOMPARE(m_pushed.count(notLoaded), 1);
    QVERIFY(!m_pushed.contains("0"));
    QCOMPARE(withoutEvents(m_pushed), QStringList());

    QByteArray log;
    for (const QFileInfo &file : QDir(root.path("log")).entryInfoList({"kiosk_*.log"}, QDir::Files)) {
        QFile part(file.filePath());
        QVERIFY(part.open(QIODevice::ReadOnly));
        log += part.readAll();
    }
    QCOMPARE(log.count("Recived from client: 90|PAYOUT|1"), 1);
    QCOMPARE(log.count("LOG_WARN The device could not be loaded."), 1);
}

// The machine's link drops in the middle of a collection and comes back: the station reports
// it, ends the collection with what it saw and takes money again without a restart.
void tst_Kiosk::machineReconnects()
{
    TempInstall root;
    install(root);
    CashSim sim(QStringLiteral(CASHSIM), CashSim::defaultConfig(50));
    QVERIFY(sim.isRunning());
    const QString notConnected = "90|ERROR|The device is not connected.";
    const QString notLoaded = "90|ERROR|The device could not be loaded. Verify that the driver is installed correctly.";
    const auto send = [this](const QByteArray &message) {
        return [this, message] { m_page->write(message); m_page->flush(); };
    };
    const auto pushed = [this](const QString &line) { return [this, line] { return m_pushed.contains(line); }; };
    QList<Step> steps;
    steps << Step{[] { return true; }, [&] {
        sim.control("queue n500");
        m_page->write("90|AMOUNT|b|10");
        m_page->flush();
    }};
    steps << Step{pushed("90|RECIVED|b|5"), [&] { sim.control("disconnect"); }};
    steps << Step{pushed("90|FINISHED|b|5"), send("90|FINISHED")};
    steps << Step{pushed(notLoaded), [&] { sim.control("reconnect"); }};
    steps << Step{[this] { return withoutEvents(m_pushed).size() >= 5; }, [&] {
        sim.control("queue c100");
        m_page->write("90|AMOUNT|c|1");
        m_page->flush();
    }};
    steps << Step{pushed("90|FINISHED|c|1"), send("5|")};
    const auto result = runStation(root, {"BRISKO_CASH_DRIVER=sim", "BRISKO_CASH_SIM=" + sim.socketPath()}, steps);
    QVERIFY2(!result.timedOut, result.output.right(3000).constData());
    QCOMPARE(result.exitCode, 0);
    QCOMPARE(withoutEvents(m_pushed), (QStringList{"90|AMOUNT|b|10", "0", "90|RECIVED|b|5", "90|FINISHED|b|5", "0",
                                                   "90|AMOUNT|c|1", "0", "90|RECIVED|c|1", "90|FINISHED|c|1"}));
    QCOMPARE(m_pushed.count(notConnected), 1);

    QSqlDatabase ledger = tst_Kiosk::ledger(root, "reconnected");
    QVERIFY(ledger.isOpen());
    QSqlQuery query(ledger);
    QVERIFY(query.exec("select group_concat(batch || ':' || coin || ':' || value) from cash_flow") && query.next());
    QCOMPARE(query.value(0).toString(), QString("b:1:500,c:0:100"));
    query.finish();
    ledger.close();
}

// A station killed in the middle of a payout: the ledger keeps every coin it saw paid, and
// the restarted station does not pay the request again.
void tst_Kiosk::killedDuringPayout()
{
    TempInstall root;
    install(root);
    CashSim sim(QStringLiteral(CASHSIM), CashSim::defaultConfig(1000));
    QVERIFY(sim.isRunning());
    const QStringList environment{"BRISKO_CASH_DRIVER=sim", "BRISKO_CASH_SIM=" + sim.socketPath()};
    const auto paidOutLines = [&root] {
        int lines = 0;
        for (const QFileInfo &file : QDir(root.path("log")).entryInfoList({"kiosk_*.log"}, QDir::Files)) {
            QFile log(file.filePath());
            if (log.open(QIODevice::ReadOnly))
                lines += log.readAll().count("Paid out ");
        }
        return lines;
    };
    QList<Step> steps;
    steps << Step{[&] { return QFile::exists(root.path("data/brisko.db")); }, [&] {
        sim.control("fill 0 10");
        operatorRequest(root, "90|PUT_COIN|100|1000");
    }};
    steps << Step{[&] { return operatorReplies(root).size() >= 1; }, [this] {
        m_page->write("90|PAYOUT|5");
        m_page->flush();
    }};
    steps << Step{[&] { return paidOutLines() >= 2; }, [&] {
        const QStringList logs = QDir(root.path("log")).entryList({"kiosk_*.log"}, QDir::Files);
        const qint64 pid = logs.value(0).section('_', -1).section('.', 0, 0).toLongLong();
        if (pid > 0)
            ::kill(pid_t(pid), SIGKILL);
    }};
    auto result = runStation(root, environment, steps);
    QVERIFY2(!result.timedOut, result.output.right(3000).constData());
    QCOMPARE(result.exitStatus, QProcess::CrashExit);
    QTRY_VERIFY_WITH_TIMEOUT(!sim.state().value("linked").toBool(), 10000);
    const int hopperAfterKill = sim.state().value("hoppers").toArray().at(0).toObject().value("count").toInt();

    {
        QSqlQuery query(mailbox(root));
        QVERIFY(query.exec("delete from message_send where target = '-2'"));
    }
    steps.clear();
    steps << Step{[] { return true; }, [&] { operatorRequest(root, "90|STATUS"); }};
    steps << Step{[&] { return operatorReplies(root).size() >= 1; }, [this] {
        m_page->write("5|");
        m_page->flush();
    }};
    result = runStation(root, environment, steps);
    QVERIFY2(!result.timedOut, result.output.right(3000).constData());
    QCOMPARE(result.exitCode, 0);
    mailbox(root).close();

    const QJsonObject state = sim.state();
    QCOMPARE(state.value("payOuts").toInt(), 1);
    const int hopper = state.value("hoppers").toArray().at(0).toObject().value("count").toInt();
    QCOMPARE(hopper, hopperAfterKill);
    QCOMPARE(hopper, 8);
    QCOMPARE(operatorReplies(root), QStringList{"90|STATUS|N,2000,0|N,1000,0|N,500,0|C,100,800|C,50,0"});

    QSqlDatabase ledger = tst_Kiosk::ledger(root, "killed");
    QVERIFY(ledger.isOpen());
    QSqlQuery query(ledger);
    QVERIFY(query.exec("pragma integrity_check") && query.next());
    QCOMPARE(query.value(0).toString(), QString("ok"));
    QVERIFY(query.exec("select count(*) from cash_flow where digest = 'Keep the change 500' and credit = 1 and value = 100")
            && query.next());
    QCOMPARE(query.value(0).toInt(), 2);
    QVERIFY(query.exec("select b.value, b.balance, (select coalesce(sum(debit) - sum(credit), 0) from cash_flow f "
                       "where f.value = b.value and f.coin = b.coin) from balance b where b.coin = 0"));
    int rows = 0;
    while (query.next()) {
        ++rows;
        QCOMPARE(query.value(1).toInt(), query.value(2).toInt());
        if (query.value(0).toInt() == 100)
            QCOMPARE(query.value(1).toInt(), hopper);
    }
    QCOMPARE(rows, 2);
    query.finish();
    ledger.close();
}

QTEST_MAIN(tst_Kiosk)
#include "tst_kiosk.moc"
