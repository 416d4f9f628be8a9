// The kiosk program as a station runs it: copied into an install root, against the stand-in
// LAN server and the simulated machine. The test is the page on the command port and the
// operator through '-2' rows of the mailbox file.
#include "cashsim.h"
#include "childprocess.h"
#include "httpstandin.h"
#include "privatemount.h"
#include "privatexserver.h"
#include "standinlanserver.h"
#include "tempinstall.h"
#include "testseeds.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QRandomGenerator>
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
#include <unistd.h>

class tst_Kiosk : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cashierSession();
    void noDriverNeverPays();
    void machineReconnects();
    void killedDuringPayout();
    void secondStation_data();
    void secondStation();
    void randomSchedules_data();
    void randomSchedules();

private:
    struct Step
    {
        std::function<bool()> ready; // the step runs once this holds
        std::function<void()> action;
        bool message = true; // writes to the page: kept apart from the page's last message
        bool endsRun = false; // closes or kills the station: the steps after it wait for the next run
        bool offline = false; // runs between two runs of the station
    };
    // Runs the station until it ends (the page's close command, a kill); the steps run in
    // order from a timer while it runs, messages to the page at least 600 ms apart, and are
    // taken from the list as they run. What the page was told is added to m_pushed.
    ChildProcess::Result runStation(TempInstall &install, const QStringList &environment, QList<Step> &steps);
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

void tst_Kiosk::init()
{
    m_pushed.clear();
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

ChildProcess::Result tst_Kiosk::runStation(TempInstall &install, const QStringList &environment, QList<Step> &steps)
{
    HttpStandIn relay;
    relay.relayTo(QStringLiteral("127.0.0.1"), m_server.webPort());
    if (!relay.start())
        return {};

    QTcpSocket page;
    m_page = &page;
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
        if (steps.isEmpty() || (steps.first().message && sinceMessage.elapsed() < 600) || !steps.first().ready())
            return;
        const Step step = steps.takeFirst();
        step.action();
        if (step.message)
            sinceMessage.restart();
        if (step.endsRun)
            script.stop();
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

// What the station's runs wrote to their log files (these are written as they go, its output
// is not when it is killed).
static QByteArray stationLogs(TempInstall &install)
{
    QByteArray logs;
    for (const QFileInfo &file : QDir(install.path("log")).entryInfoList({"kiosk_*.log"}, QDir::Files)) {
        QFile log(file.filePath());
        if (log.open(QIODevice::ReadOnly))
            logs += log.readAll();
    }
    return logs;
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

void tst_Kiosk::secondStation_data()
{
    QTest::addColumn<bool>("ownMachine");
    QTest::addColumn<bool>("throughLink");
    QTest::newRow("same machine") << false << false;
    QTest::newRow("machine of its own") << true << false;
    QTest::newRow("same machine, program folder reached through a link") << false << true;
}

// A second start of the station from the same program folder (a second click on its icon)
// while the first is in the middle of a collection: the second says so in its log and in a
// message box and ends once the box is closed, having touched neither machine; the first
// takes the rest of the collection undisturbed, and its ledger equals its machine to the cent.
void tst_Kiosk::secondStation()
{
    QFETCH(bool, ownMachine);
    QFETCH(bool, throughLink);
    PrivateXServer x;
    QVERIFY(x.isValid());
    TempInstall root;
    install(root);
    CashSim sim(QStringLiteral(CASHSIM), CashSim::defaultConfig(20));
    CashSim other(QStringLiteral(CASHSIM), CashSim::defaultConfig(20));
    QVERIFY(sim.isRunning() && other.isRunning());
    QString program = root.bin() + "/kiosk";
    QStringList environment{"BRISKO_CASH_DRIVER=sim", "BRISKO_CASH_SIM=" + (ownMachine ? other : sim).socketPath(),
                            "DISPLAY=" + QString::fromLatin1(x.name()), "QT_QPA_PLATFORM=xcb",
                            "BRISKO_DISPLAY_MODE=simulate:1280x1024", "BRISKO_DISPLAY_RECORD=" + root.path("display2.log"),
                            "BRISKO_SOUND_RECORD=" + root.path("sound2.log")};
    if (throughLink) {
        QVERIFY(QFile::link(root.bin(), root.path("station")));
        program = root.path("station/kiosk");
        environment << "BRISKO_APP_DIR=" + root.path("station");
    }

    QProcess second;
    second.setWorkingDirectory(root.root());
    QProcessEnvironment secondEnvironment = QProcessEnvironment::systemEnvironment();
    for (const QString &entry : environment)
        secondEnvironment.insert(entry.section('=', 0, 0), entry.section('=', 1));
    second.setProcessEnvironment(secondEnvironment);
    second.setProcessChannelMode(QProcess::MergedChannels);
    const auto killSecond = qScopeGuard([&second] {
        if (second.state() != QProcess::NotRunning) {
            second.kill();
            second.waitForFinished(5000);
        }
    });
    unsigned long box = 0;
    QImage boxPicture;
    qint64 secondPid = 0;
    QElapsedTimer secondRan;
    const auto send = [this](const QByteArray &message) {
        return [this, message] { m_page->write(message); m_page->flush(); };
    };
    const auto pushed = [this](const QString &line) { return [this, line] { return m_pushed.contains(line); }; };
    QList<Step> steps;
    steps << Step{[] { return true; }, send("90|AMOUNT|b|5")};
    // Coins fed before the collection has opened the acceptors would be refused.
    steps << Step{[&] { return m_pushed.contains("0") && sim.takesCoins(); }, [&sim] { sim.control("feed c100@0"); }, false};
    steps << Step{pushed("90|RECIVED|b|1"), [&] {
        secondRan.start();
        second.start(program, {"-h", "127.0.0.1", "-p", QString::number(m_server.webPort())});
    }, false};
    // Its box is up; the first takes a coin meanwhile.
    // On screen (its picture can be read once it is mapped).
    steps << Step{[&] { return (box = x.findWindow("Dialog")) != 0 && !(boxPicture = x.image(box)).isNull(); }, [&] {
        secondPid = second.processId();
        sim.control("feed c100@0");
    }, false};
    steps << Step{pushed("90|RECIVED|b|2"), [&] { QVERIFY(x.close(box)); }, false};
    steps << Step{[&] { return second.state() == QProcess::NotRunning; }, [&sim] { sim.control("feed c100@0 c100@100 c100@200"); }, false};
    steps << Step{pushed("90|FINISHED|b|5"), send("90|FINISHED")};
    steps << Step{[this] { return withoutEvents(m_pushed).count("0") >= 2; }, send("5|")};
    const auto result = runStation(root, {"BRISKO_CASH_DRIVER=sim", "BRISKO_CASH_SIM=" + sim.socketPath()}, steps);
    QVERIFY2(!result.timedOut,
             qPrintable(QString("%1 steps left; the machine refused %2; the page was told: %3\n%4")
                            .arg(steps.size())
                            .arg(QString::fromUtf8(QJsonDocument(sim.state().value("rejects").toArray()).toJson(QJsonDocument::Compact)))
                            .arg(m_pushed.join(", "))
                            .arg(QString::fromUtf8(stationLogs(root).right(3000)))));
    QCOMPARE(result.exitCode, 0);
    QVERIFY2(steps.isEmpty(), qPrintable(QString("%1 steps left; the second station said:\n%2")
                                             .arg(steps.size()).arg(QString::fromUtf8(second.readAll()))));

    // The second ended by itself once its box was closed, and said why.
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), 0);
    QVERIFY(!boxPicture.isNull());
    QByteArray secondLog;
    const QString secondName = QString("kiosk_*_%1.log").arg(secondPid, 6, 10, QChar('0'));
    for (const QFileInfo &file : QDir(root.path("log")).entryInfoList({secondName}, QDir::Files)) {
        QFile log(file.filePath());
        QVERIFY(log.open(QIODevice::ReadOnly));
        secondLog += log.readAll();
    }
    QVERIFY2(secondLog.contains(" LOG_ERROR the cash station is already running from " + QFile::encodeName(root.bin())
                                + ": this start ends"),
             secondLog.constData());
    QVERIFY(!secondLog.contains("Recived from client"));

    // The first took the whole collection from its machine; the second touched neither. The
    // last three coins come 100 ms apart: one read of the machine may see more than one of
    // them, so the totals only grow, to the whole amount.
    const QStringList told = withoutEvents(m_pushed);
    QVERIFY2(told.size() >= 7, qPrintable(told.join('\n')));
    QCOMPARE(told.mid(0, 4), (QStringList{"90|AMOUNT|b|5", "0", "90|RECIVED|b|1", "90|RECIVED|b|2"}));
    QCOMPARE(told.mid(told.size() - 3), (QStringList{"90|RECIVED|b|5", "90|FINISHED|b|5", "0"}));
    int lastTotal = 2;
    for (const QString &line : told.mid(4, told.size() - 6)) {
        QVERIFY2(line.startsWith("90|RECIVED|b|"), qPrintable(told.join('\n')));
        const int total = line.section('|', 3).toInt();
        QVERIFY2(total > lastTotal && total <= 5, qPrintable(told.join('\n')));
        lastTotal = total;
    }
    const QJsonObject machine = sim.state();
    QCOMPARE(machine.value("value").toInt(), 500);
    QCOMPARE(machine.value("opens").toInt(), 1);
    const QJsonObject own = other.state();
    QCOMPARE(own.value("opens").toInt(), 0);
    QCOMPARE(own.value("value").toInt(), 0);

    QSqlDatabase ledger = tst_Kiosk::ledger(root, "second");
    QVERIFY(ledger.isOpen());
    QSqlQuery query(ledger);
    QVERIFY(query.exec("select coalesce(sum(value * debit), 0), coalesce(sum(value * credit), 0) from cash_flow")
            && query.next());
    QCOMPARE(query.value(0).toLongLong(), qint64(500));
    QCOMPARE(query.value(1).toLongLong(), qint64(0));
    QVERIFY(query.exec("select count(distinct machine) from machine_counter") && query.next());
    QCOMPARE(query.value(0).toInt(), 1);
    query.finish();
    ledger.close();
    const QByteArray logs = stationLogs(root);
    QVERIFY(!logs.contains("The machine was reset"));
    QVERIFY(!logs.contains("Money taken outside a collection"));
}

void tst_Kiosk::randomSchedules_data()
{
    QTest::addColumn<quint32>("seed");
    // Between them the seeds' schedules hold every fault below, each kind of ledger fault both
    // before a request and while money comes in. BRISKO_KIOSK_SEEDS ("1-300", "5,9") runs
    // other seeds instead, to search for schedules that fail; the rows share the function's
    // time-out, so raise QTEST_FUNCTION_TIMEOUT (ms) for more than four.
    for (const quint32 seed : testSeeds("BRISKO_KIOSK_SEEDS", {182u, 395u, 16u, 63u}))
        QTest::newRow(qPrintable(QString("seed %1").arg(seed))) << seed;
}

namespace {

// The station this test started last, found by the process id in its log's name.
qint64 stationPid(TempInstall &root)
{
    for (const QFileInfo &file : QDir(root.path("log")).entryInfoList({"kiosk_*.log"}, QDir::Files)) {
        const qint64 pid = file.completeBaseName().section('_', -1).toLongLong();
        if (pid > 0 && QFileInfo(QString("/proc/%1/exe").arg(pid)).symLinkTarget() == root.bin() + "/kiosk")
            return pid;
    }
    return 0;
}

// The ledger file as a shop meets it: another program holds it for reading ("read") or for
// writing ("write") a while, the file or its folder is made read-only, or its disk is full.
class LedgerFault
{
public:
    explicit LedgerFault(const QString &folder)
        : m_folder(folder)
    {
    }

    QString kind() const { return m_kind; }

    void start(const QString &kind, int ms)
    {
        m_kind = kind;
        m_ms = ms;
        m_clock.start();
        if (kind == "read" || kind == "write") {
            // A program that writes holds the file whole, readers included.
            const QString hold = kind == "write" ? QStringLiteral("exclusive") : kind;
            m_holder.reset(new QProcess);
            m_holder->start(QStringLiteral(DBHOLDER), {m_folder + "/paylink.db", hold, QString::number(ms)});
            QVERIFY(m_holder->waitForReadyRead(15000));
            QCOMPARE(m_holder->readLine(), ("held " + hold + "\n").toUtf8());
        } else if (kind == "read-only file" || kind == "read-only folder") {
            m_readOnly.reset(new ReadOnlyMount(kind == "read-only file" ? m_folder + "/paylink.db" : m_folder));
            QVERIFY2(m_readOnly->isValid(), qPrintable(m_readOnly->errorString()));
        } else if (kind == "full disk") {
            QFile fill(m_folder + "/filler");
            QVERIFY(fill.open(QIODevice::WriteOnly));
            for (const int size : {1 << 20, 4096}) {
                const QByteArray block(size, 'x');
                while (fill.write(block) == size && fill.flush()) {
                }
            }
        }
    }

    // The hold has ended, or the time of the other faults has passed.
    bool over() const
    {
        return m_holder ? m_holder->state() == QProcess::NotRunning : !m_clock.isValid() || m_clock.elapsed() >= m_ms;
    }

    // The ledger can be written again.
    void end()
    {
        if (m_holder && m_holder->state() != QProcess::NotRunning)
            QVERIFY(m_holder->waitForFinished(30000));
        m_holder.reset();
        m_readOnly.reset();
        QFile::remove(m_folder + "/filler");
        m_kind.clear();
        m_clock.invalidate();
    }

private:
    QString m_folder;
    QString m_kind;
    int m_ms = 0;
    QElapsedTimer m_clock;
    std::unique_ptr<QProcess> m_holder;
    std::unique_ptr<ReadOnlyMount> m_readOnly;
};

} // namespace

// The station as a cashier and an operator use it, with the machine's faults and the ledger
// file's, from a seeded schedule: collections of items 0 to 200 ms apart and several at once,
// change and other payouts, the operator's TAKE_COIN and CLEAR_COIN, hopper lags of 0 to 60
// ms, link drops and stalls right after an item and during payouts, reopenings; another
// program holding the ledger for reading or writing 0.5 to 4.5 s, the ledger file or its folder
// read-only and its disk full, before a request or while money comes in; restarts of the
// station (closed, or killed, also while its ledger cannot be written) and resets of the
// machine. Afterwards the machine, the ledger (flows and balance rows, per denomination) and
// what the page and the operator were told agree to the cent.
void tst_Kiosk::randomSchedules()
{
    QFETCH(quint32, seed);
    TempInstall root;
    // The program's folder, which holds the ledger, is a small file system of its own that a
    // schedule can fill and make read-only. Without root the ledger is only held.
    std::unique_ptr<PrivateMount> disk;
    if (::geteuid() == 0) {
        disk.reset(new PrivateMount(root.bin(), 96 * 1024 * 1024));
        QVERIFY2(disk->isValid(), qPrintable(disk->errorString()));
        QVERIFY(QDir().mkpath(root.bin() + "/config"));
        root.writeConfig({});
    }
    install(root);
    CashSim sim(QStringLiteral(CASHSIM), CashSim::defaultConfig(20).replace("capacity=200", "capacity=1000"));
    QVERIFY(sim.isRunning());
    QRandomGenerator random(seed);
    QStringList plan; // the schedule in words, for a failure's message

    const auto toCents = [](const QString &yuan) { return qRound64(yuan.toDouble() * 100); };
    const auto yuan = [](qint64 cents) { return QString::number(cents / 100.0, 'g', 12).toUtf8(); };
    const auto replies = [this] { // the page's replies, events left out
        QStringList lines;
        for (const QString &line : m_pushed)
            if (!line.startsWith("90|"))
                lines << line;
        return lines;
    };
    const auto told = [this, toCents](const QString &batch) { // the last total told for a batch, -1 for none
        qint64 cents = -1;
        for (const QString &line : m_pushed) {
            const QStringList fields = line.split('|');
            if (fields.size() == 4 && (fields.at(1) == "RECIVED" || fields.at(1) == "FINISHED") && fields.at(2) == batch)
                cents = toCents(fields.at(3));
        }
        return cents;
    };
    const auto finished = [this](const QString &batch) {
        return !m_pushed.filter(QRegularExpression("^90\\|FINISHED\\|" + QRegularExpression::escape(batch) + "\\|")).isEmpty();
    };
    const QString cannot = "90|ERROR|The cash ledger cannot be written.";
    const auto hopper = [&sim](int index) {
        return sim.state().value("hoppers").toArray().at(index).toObject();
    };
    const int faces[] = {100, 50};

    QList<QByteArray> requests; // what the page asked, one per reply
    int operatorAwaited = 0;
    qint64 putCents = 0, takeCents = 0;
    QMap<int, qint64> clearedCoins; // face value -> coins emptied by CLEAR_COIN
    // The machine's counts before each reset: value, paid, "N,<face>" -> notes taken.
    qint64 valueBeforeResets = 0, paidBeforeResets = 0;
    QMap<QString, qint64> notesBeforeResets;
    LedgerFault ledgerFault(root.bin());
    const QStringList ledgerFaults = disk ? QStringList{"read", "write", "read-only file", "read-only folder", "full disk"}
                                          : QStringList{"read", "write"};
    bool killed = false; // the last run ended by a kill
    QList<Step> steps;
    const auto idle = [&] { return replies().size() >= requests.size() && operatorReplies(root).size() >= operatorAwaited; };
    const auto page = [&](std::function<QByteArray()> message, std::function<bool()> also = [] { return true; }) {
        steps << Step{[=] { return idle() && also(); }, [=, &requests] {
            const QByteArray text = message();
            if (text.isEmpty())
                return;
            requests << text;
            m_page->write(text);
            m_page->flush();
        }};
    };
    const auto machine = [&](std::function<void()> action, std::function<bool()> also = [] { return true; }) {
        steps << Step{[=] { return idle() && also(); }, action, false};
    };
    const auto operatorAsk = [&](std::function<QString()> message) {
        steps << Step{idle, [=, &operatorAwaited, &root] {
            const QString text = message();
            if (text.isEmpty())
                return;
            ++operatorAwaited;
            operatorRequest(root, text);
        }, false};
    };
    // The operator puts coins in by hand and books them.
    const auto refill = [&](int h, int coins) {
        operatorAsk([=, &sim, &putCents] {
            const int count = hopper(h).value("count").toInt();
            sim.control("fill " + QByteArray::number(h) + ' ' + QByteArray::number(count + coins));
            putCents += qint64(coins) * faces[h];
            return QString("90|PUT_COIN|%1|%2").arg(faces[h]).arg(coins * faces[h]);
        });
    };
    const auto payoutFault = [&random] {
        switch (random.bounded(5)) {
        case 2: return "lag " + QByteArray::number(random.bounded(61));
        case 3: return "onpaid " + QByteArray::number(1 + random.bounded(3)) + " stall 2500";
        case 4: return "onpaid " + QByteArray::number(1 + random.bounded(3)) + " disconnect 400";
        default: return QByteArray();
        }
    };
    const auto startLedgerFault = [&](const QString &kind, int ms) {
        return [=, &ledgerFault] { ledgerFault.start(kind, ms); };
    };
    const auto endLedgerFault = [&] {
        machine([&ledgerFault] { ledgerFault.end(); }, [&ledgerFault] { return ledgerFault.over(); });
    };
    const auto killStation = [&] {
        steps << Step{idle, [&root, &killed] {
            const qint64 pid = stationPid(root);
            QVERIFY(pid > 0);
            killed = true;
            ::kill(pid_t(pid), SIGKILL);
        }, false, true};
    };

    machine([&] {}, [&] { return QFile::exists(root.path("data/brisko.db")); });
    refill(0, 40);
    refill(1, 40);
    const int operations = 7;
    for (int op = 0; op < operations; ++op) {
        const QString batch = QString("b%1").arg(op);
        switch (random.bounded(11)) {
        case 0:
        case 1:
        case 2:
        case 3:
        case 4: { // a customer pays, with change
            const qint64 amount = (1 + random.bounded(40)) * 50;
            static const char *const kinds[] = {"c50", "c100", "c100", "n500", "n1000", "n2000"};
            QByteArrayList feed;
            int at = 0;
            for (int i = 1 + random.bounded(5); i > 0; --i) {
                const QByteArray item = kinds[random.bounded(6)];
                if (!feed.isEmpty() && random.bounded(4) == 0) {
                    feed.last().replace('@', "+" + item + '@'); // several at once
                } else {
                    at += random.bounded(201);
                    feed << item + '@' + QByteArray::number(at);
                }
            }
            // 2: the link drops, 3: it stalls, right after an item; 4: the ledger fails while
            // money comes in; 5: it fails before the AMOUNT
            const int fault = random.bounded(6);
            const int faultAt = random.bounded(at + 1);
            const QString ledgerKind = ledgerFaults.at(random.bounded(ledgerFaults.size()));
            const int ledgerMs = 500 + random.bounded(4001);
            const bool killWhileFailing = fault == 4 && random.bounded(3) == 0;
            const QByteArray changeFault = payoutFault();
            QString faultText;
            if (fault == 2 || fault == 3)
                faultText = fault == 2 ? ", drop after an item" : ", stall after an item";
            else if (fault >= 4)
                faultText = QString(", ledger %1 for %2 ms %3%4").arg(ledgerKind).arg(ledgerMs)
                                .arg(fault == 4 ? "while money comes in" : "before the AMOUNT")
                                .arg(killWhileFailing ? ", station killed meanwhile" : "");
            plan << QString("collect %1 of %2: %3%4, change: %5").arg(batch).arg(amount).arg(QString(feed.join(' ')))
                        .arg(faultText).arg(changeFault.isEmpty() ? QString("no fault") : QString(changeFault));
            auto fed = std::make_shared<QElapsedTimer>();
            auto cancelled = std::make_shared<bool>(false);
            auto accepted = std::make_shared<bool>(true);
            const QByteArray amountMessage = "90|AMOUNT|" + batch.toUtf8() + '|' + yuan(amount);
            if (fault == 5) {
                // The page's AMOUNT is refused with the error unless the ledger can be written
                // within the busy time-out.
                machine(startLedgerFault(ledgerKind, ledgerMs));
                auto sent = std::make_shared<QElapsedTimer>();
                auto errorsBefore = std::make_shared<int>(0);
                steps << Step{idle, [=] {
                    *errorsBefore = m_pushed.count(cannot);
                    sent->start();
                    m_page->write(amountMessage);
                    m_page->flush();
                }};
                steps << Step{[=] {
                    return m_pushed.contains(QString(amountMessage)) || (m_pushed.count(cannot) > *errorsBefore && sent->elapsed() > 1000);
                }, [=, &requests] {
                    *accepted = m_pushed.contains(QString(amountMessage));
                    if (*accepted)
                        requests << amountMessage;
                }, false};
            } else {
                page([=] { return amountMessage; });
            }
            machine([=, &sim] {
                if (!*accepted)
                    return;
                QCOMPARE(sim.control("feed " + feed.join(' ')), QByteArray("ok"));
                fed->start();
            });
            if (fault == 2 || fault == 3) {
                machine([=, &sim] {
                    sim.control(fault == 2 ? "insert c100; disconnect 300" : "insert c50; stall 2500");
                }, [=] { return !*accepted || fed->elapsed() >= faultAt; });
            } else if (fault == 4) {
                machine(startLedgerFault(ledgerKind, ledgerMs), [=] { return fed->elapsed() >= faultAt; });
            }
            // The page gives up on a collection that is not paid in full.
            page([=] {
                if (!*accepted || finished(batch))
                    return QByteArray();
                *cancelled = true;
                return QByteArray("90|CANCEL");
            }, [=] { return !*accepted || finished(batch) || fed->elapsed() > at + 1500; });
            page([=, &sim] {
                const qint64 change = *cancelled ? told(batch) : told(batch) - amount;
                if (!*accepted || change <= 0)
                    return QByteArray();
                if (!changeFault.isEmpty())
                    sim.control(changeFault);
                return "90|PAYOUT|" + yuan(change);
            }, [=] { return !*accepted || finished(batch); });
            page([=, &sim] {
                sim.control("onpaid 0");
                return *accepted ? QByteArray("90|FINISHED") : QByteArray();
            });
            if (killWhileFailing) {
                killStation();
                steps << Step{[] { return true; }, [&ledgerFault] { ledgerFault.end(); }, false, false, true};
            } else if (fault >= 4) {
                endLedgerFault();
            }
            break;
        }
        case 5: { // a payout of its own
            const qint64 amount = (1 + random.bounded(8)) * 50;
            const QByteArray faultLine = payoutFault();
            const bool ledgerFails = random.bounded(3) == 0;
            const QString ledgerKind = ledgerFaults.at(random.bounded(ledgerFaults.size()));
            const int ledgerMs = 500 + random.bounded(4001);
            plan << QString("payout %1%2%3").arg(amount).arg(faultLine.isEmpty() ? QString() : ", " + QString(faultLine))
                        .arg(ledgerFails ? QString(", ledger %1 for %2 ms before it").arg(ledgerKind).arg(ledgerMs) : QString());
            if (ledgerFails)
                machine(startLedgerFault(ledgerKind, ledgerMs));
            page([=, &sim] {
                if (!faultLine.isEmpty())
                    sim.control(faultLine);
                return "90|PAYOUT|" + yuan(amount);
            });
            page([&sim] {
                sim.control("onpaid 0");
                return QByteArray("90|FINISHED");
            });
            if (ledgerFails)
                endLedgerFault();
            break;
        }
        case 6:
        case 7: { // the operator takes coins out or empties a hopper
            const int h = random.bounded(2);
            const int lag = random.bounded(61);
            const bool clear = random.bounded(2) == 0;
            const int coins = 1 + random.bounded(5);
            plan << QString("%1 %2, lag %3").arg(clear ? "clear coin" : "take coin").arg(faces[h]).arg(lag);
            operatorAsk([=, &sim, &takeCents] {
                sim.control("lag " + QByteArray::number(lag));
                if (clear)
                    return QString("90|CLEAR_COIN|%1").arg(faces[h]);
                const int take = qMin(coins, hopper(h).value("count").toInt());
                takeCents += qint64(take) * faces[h];
                return QString("90|TAKE_COIN|%1|%2").arg(faces[h]).arg(take * faces[h]);
            });
            if (clear)
                refill(h, 40);
            break;
        }
        case 8: // the link drops while nothing happens, and the station opens the machine again
            plan << "drop while idle";
            machine([&sim] { sim.control("disconnect 300"); });
            machine([] {}, [&sim] { return sim.state().value("enabled").toBool(); });
            break;
        case 9: // the station is closed or killed, and started again
            if (random.bounded(2) == 0) {
                plan << "restart";
                steps << Step{idle, [this] {
                    m_page->write("5|");
                    m_page->flush();
                }, true, true};
            } else {
                plan << "kill and start again";
                killStation();
            }
            break;
        case 10: // the machine is reset while nothing happens
            plan << "machine reset";
            machine([&] {
                const QByteArray answer = sim.control("state; reset");
                QVERIFY2(answer.endsWith(";ok"), answer.constData());
                const QJsonObject before = QJsonDocument::fromJson(answer.chopped(3)).object();
                valueBeforeResets += before.value("value").toInt();
                paidBeforeResets += before.value("paid").toInt();
                for (const QJsonValue &a : before.value("acceptors").toArray()) {
                    const QJsonArray values = a.toObject().value("values").toArray();
                    for (int j = 0; j < values.size() && !a.toObject().value("coins").toBool(); ++j)
                        if (values.at(j).toInt() > 0)
                            notesBeforeResets["N," + QString::number(values.at(j).toInt())]
                                += a.toObject().value("counters").toArray().at(j).toInt();
                }
            });
            break;
        }
    }
    operatorAsk([] { return QString("90|STATUS"); });
    steps << Step{idle, [this] { // closes the window
        m_page->write("5|");
        m_page->flush();
    }, true, true};
    qInfo("schedule of seed %u: %s", seed, qPrintable(plan.join("; ")));

    const QStringList environment{"BRISKO_CASH_DRIVER=sim", "BRISKO_CASH_SIM=" + sim.socketPath()};
    while (!steps.isEmpty()) {
        while (!steps.isEmpty() && steps.first().offline)
            steps.takeFirst().action();
        if (steps.isEmpty())
            break;
        killed = false;
        const auto result = runStation(root, environment, steps);
        QVERIFY2(result.started && !result.timedOut,
                 qPrintable(plan.join("; ") + "\n" + QString::fromUtf8(result.output.right(3000))));
        if (!killed)
            QCOMPARE(result.exitCode, 0);
    }

    // What the page and the operator were told.
    const QStringList answers = replies();
    QCOMPARE(answers.size(), requests.size());
    qint64 toldIn = 0, toldOut = takeCents;
    QSet<QString> batches;
    for (const QString &line : m_pushed)
        if (line.startsWith("90|RECIVED|") || line.startsWith("90|FINISHED|"))
            batches << line.section('|', 2, 2);
    for (const QString &batch : batches)
        toldIn += told(batch);
    for (int i = 0; i < requests.size(); ++i) {
        if (requests.at(i).startsWith("90|PAYOUT|")) {
            const QStringList fields = answers.at(i).split('|');
            toldOut += answers.at(i) == "0" ? toCents(requests.at(i).split('|').at(2)) : toCents(fields.value(1));
            QVERIFY2(answers.at(i) == "0" || (fields.size() == 3 && fields.at(0) == "1" && fields.at(2).startsWith(' ')),
                     qPrintable(answers.at(i)));
        } else {
            QCOMPARE(answers.at(i), QString("0"));
        }
    }
    const QStringList operatorAnswers = operatorReplies(root);
    QCOMPARE(operatorAnswers.size(), operatorAwaited);
    QMap<QString, qint64> statusRows;
    for (const QString &answer : operatorAnswers) {
        const QStringList fields = answer.split('|');
        QVERIFY2(fields.value(0) == "90", qPrintable(answer)); // nothing the operator asked was refused
        if (fields.value(1) == "CLEAR_COIN") {
            toldOut += toCents(fields.value(3));
            clearedCoins[fields.value(2).toInt()] += toCents(fields.value(3)) / fields.value(2).toInt();
        } else if (fields.value(1) == "STATUS") {
            for (const QString &row : fields.mid(2))
                statusRows[row.section(',', 0, 1)] = row.section(',', 2, 2).toLongLong();
        }
    }

    // The machine, over all its resets.
    const QJsonObject state = sim.state();
    const qint64 value = valueBeforeResets + state.value("value").toInt();
    const qint64 paid = paidBeforeResets + state.value("paid").toInt();
    QMap<QString, qint64> machineCount = notesBeforeResets; // "C,100" / "N,500" -> items in the machine
    for (const QJsonValue &h : state.value("hoppers").toArray())
        machineCount["C," + QString::number(h.toObject().value("value").toInt())] = h.toObject().value("count").toInt();
    for (const QJsonValue &a : state.value("acceptors").toArray()) {
        if (a.toObject().value("coins").toBool())
            continue;
        const QJsonArray values = a.toObject().value("values").toArray();
        for (int j = 0; j < values.size(); ++j)
            if (values.at(j).toInt() > 0)
                machineCount["N," + QString::number(values.at(j).toInt())] += a.toObject().value("counters").toArray().at(j).toInt();
    }

    // The ledger.
    QSqlDatabase ledger = tst_Kiosk::ledger(root, "schedules");
    QVERIFY(ledger.isOpen());
    QSqlQuery query(ledger);
    const auto number = [&query](const QString &sql) {
        return query.exec(sql) && query.next() ? query.value(0).toLongLong() : -1;
    };
    const QString flows = "(select value, coin, debit, credit from cash_flow union all "
                          "select value, coin, debit, credit from clear_log)";
    const QString context = plan.join("; ");
    QVERIFY2(toldIn == value, qPrintable(QString("page told %1 in, machine took %2: %3").arg(toldIn).arg(value).arg(context)));
    QVERIFY2(toldOut == paid, qPrintable(QString("told %1 out, machine paid %2: %3").arg(toldOut).arg(paid).arg(context)));
    QCOMPARE(number("select coalesce(sum(value * debit), 0) from " + flows) - putCents, value);
    qint64 clearedCents = 0;
    for (auto c = clearedCoins.cbegin(); c != clearedCoins.cend(); ++c)
        clearedCents += c.key() * c.value();
    QCOMPARE(number("select coalesce(sum(value * credit), 0) from " + flows) + clearedCents, paid);
    QCOMPARE(number("select count(*) from cash_flow where value not in (select value from balance)"), 0);
    QCOMPARE(number("select count(distinct machine) from machine_counter"), 1);
    QVERIFY(query.exec("select coin, value, balance from balance"));
    QMap<QString, qint64> balances;
    while (query.next())
        balances[QString(query.value(0).toInt() ? "N," : "C,") + query.value(1).toString()] = query.value(2).toLongLong();
    QCOMPARE(balances.keys(), machineCount.keys());
    for (auto row = balances.cbegin(); row != balances.cend(); ++row) {
        const int face = row.key().section(',', 1).toInt();
        const int coin = row.key().startsWith('N') ? 1 : 0;
        const qint64 net = number(QString("select coalesce(sum(debit) - sum(credit), 0) from %1 where value = %2 and coin = %3")
                                      .arg(flows).arg(face).arg(coin)) - (coin ? 0 : clearedCoins.value(face));
        QVERIFY2(row.value() == machineCount.value(row.key()) && net == row.value() && statusRows.value(row.key()) == row.value() * face,
                 qPrintable(QString("%1: machine %2, balance %3, flows %4, told %5: %6").arg(row.key()).arg(machineCount.value(row.key()))
                                .arg(row.value()).arg(net).arg(statusRows.value(row.key())).arg(context)));
    }
    query.finish();
    ledger.close();
}

QTEST_MAIN(tst_Kiosk)
#include "tst_kiosk.moc"
