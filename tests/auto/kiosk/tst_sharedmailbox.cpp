// The mailbox as a shop's PC meets it: the cash station (kiosk, on the simulated machine) and
// the host windows of the cash and back-office launchers run from one program folder on one
// shared database, against the stand-in LAN server. The test plays their pages on the command
// ports, the operator through '-2' rows, and another program (dbholder) that holds the file
// for reading or writing while they work.
#include "cashsim.h"
#include "httpstandin.h"
#include "privatemount.h"
#include "standinlanserver.h"
#include "tempinstall.h"
#include "testseeds.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTcpSocket>
#include <QTimer>
#include <QUrlQuery>
#include <QtTest>

#include <cstdio>
#include <functional>
#include <memory>
#include <unistd.h>

namespace {

constexpr int PolicyBytes = 142;
// What stock() puts in the hoppers and books.
constexpr qint64 StockCents = 100 * 100 + 100 * 50;
// Two messages of one page need a pause of more than the host's framing pause (500 ms)
// between them; twice that, so a window kept from running a moment still frames them apart.
constexpr int MessageGapMs = 1000;

// One window's page: its command connection and every line the host sent it.
struct Page
{
    QString name;
    QString path; // its page on the LAN server, which names its command port
    quint16 port = 0;
    std::unique_ptr<QTcpSocket> socket;
    QByteArray partial;
    QStringList lines;
    QElapsedTimer lastSent;
};

struct Program
{
    QString name;
    QString pagePath;
};

const Program Kiosk{"kiosk", "/kvsoft/kiosk/main.html"};
const Program Cash{"cash", "/kvsoft/cash/main.html"};
const Program Tabo{"tabo", "/tabo4/main.html"};

bool isEvent(const QString &line)
{
    static const QRegularExpression events("^90\\|(RECIVED|FINISHED|AMOUNT|ALERT|ERROR)\\|");
    return events.match(line).hasMatch();
}

} // namespace

// The programs of one run, their pages, the machine and the other program that holds the file.
class Shop : public QObject
{
    Q_OBJECT
public:
    Shop(const StandInLanServer &server, const QList<Program> &programs)
        : m_server(server)
        , m_programs(programs)
    {
    }

    ~Shop() override
    {
        for (auto &process : m_processes)
            if (process->state() != QProcess::NotRunning) {
                process->kill();
                process->waitForFinished(5000);
            }
        if (m_holder) {
            m_holder->closeWriteChannel();
            if (!m_holder->waitForFinished(10000))
                m_holder->kill();
        }
        if (QSqlDatabase::contains(m_connection)) {
            QSqlDatabase::database(m_connection, false).close();
            QSqlDatabase::removeDatabase(m_connection);
        }
    }

    TempInstall root;
    std::unique_ptr<CashSim> sim;
    QList<Page *> pages;
    QStringList holderLines;
    QList<qint64> probeMs; // how long each probe waited for its answer (-1: none)

    Page *page(const QString &program) const
    {
        for (Page *p : pages)
            if (p->name == program)
                return p;
        return nullptr;
    }

    bool install()
    {
        const QDir bin = QFileInfo(QStringLiteral(KIOSK)).absoluteDir();
        for (const QString &file : bin.entryList({"kiosk", "cash", "tabo", "*.so", "*.so.*", "level1.wav", "level2.wav",
                                                  "alert.wav"},
                                                 QDir::Files))
            if (!QFile::copy(bin.filePath(file), root.bin() + "/" + file))
                return false;
        sim = std::make_unique<CashSim>(QStringLiteral(CASHSIM), CashSim::defaultConfig(20));
        if (!sim->isRunning())
            return false;
        return QDir().mkpath(root.path("data"));
    }

    QString database() const { return root.path("data/brisko.db"); }

    // The test's own connection, as the operator's tool: waits as long as it takes.
    QSqlDatabase db()
    {
        QSqlDatabase d = QSqlDatabase::contains(m_connection) ? QSqlDatabase::database(m_connection, false)
                                                              : QSqlDatabase::addDatabase("QSQLITE", m_connection);
        if (!d.isOpen()) {
            d.setDatabaseName(database());
            d.setConnectOptions("QSQLITE_BUSY_TIMEOUT=30000");
            d.open();
        }
        return d;
    }

    // Sends a command to the holder and waits for its answer line.
    QString holder(const QByteArray &command, const QString &answer = QStringLiteral("held"))
    {
        const int before = holderLines.size();
        m_holder->write(command + '\n');
        QString found;
        (void)QTest::qWaitFor([&] {
            for (int i = before; i < holderLines.size(); ++i)
                if (holderLines.at(i).startsWith(answer) || holderLines.at(i).startsWith("error")) {
                    found = holderLines.at(i);
                    return true;
                }
            return false;
        }, 40000);
        return found;
    }
    int releases() const { return holderLines.filter(QRegularExpression("^released$")).size(); }
    bool holderIdle() const { return holderLines.filter(QRegularExpression("^held ")).size() == releases(); }

    // Installs and starts the programs on a file with this journal ("wal" or "delete"), and
    // stocks the station's hoppers.
    bool open(const QString &journal)
    {
        if (!install() || !startHolder())
            return false;
        // The file was made by a tool that keeps a rollback journal, and holds it while the
        // programs start: they cannot change its journal.
        if (journal == QLatin1String("delete")
            && (holder("journal delete", "journal") != "journal delete" || holder("read") != "held read"))
            return false;
        if (!start())
            return false;
        if (journal == QLatin1String("delete") && holder("release", "released") != "released")
            return false;
        return stock();
    }

    // Starts every program and connects a page to each window; the station's machine is open.
    bool start()
    {
        m_relay.relayTo(QStringLiteral("127.0.0.1"), m_server.webPort());
        if (!m_relay.start())
            return false;
        for (const Program &program : m_programs) {
            auto process = std::make_unique<QProcess>();
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert("BRISKO_DISPLAY_MODE", "simulate:1280x1024");
            environment.insert("BRISKO_DISPLAY_RECORD", root.path(program.name + "-display.log"));
            environment.insert("BRISKO_SOUND_RECORD", root.path("sound.log"));
            if (program.name == Kiosk.name) {
                environment.insert("BRISKO_CASH_DRIVER", "sim");
                environment.insert("BRISKO_CASH_SIM", sim->socketPath());
            }
            process->setProcessEnvironment(environment);
            process->setWorkingDirectory(root.root());
            process->setProcessChannelMode(QProcess::MergedChannels);
            QProcess *raw = process.get();
            connect(raw, &QProcess::readyRead, this, [this, raw, program] {
                m_output[program.name] = (m_output.value(program.name) + raw->readAll()).right(40000);
            });
            process->start(root.bin() + "/" + program.name, {"-h", "127.0.0.1", "-p", QString::number(m_relay.port())});
            if (!process->waitForStarted(10000))
                return false;
            m_processes.push_back(std::move(process));
            auto *page = new Page;
            page->name = program.name;
            page->path = program.pagePath;
            pages << page;
            m_ownedPages.emplace_back(page);
        }
        const bool connected = QTest::qWaitFor([this] {
            bool all = true;
            for (Page *page : pages)
                all = connectPage(page) && all;
            return all;
        }, 60000);
        return connected && QTest::qWaitFor([this] { return sim->state().value("enabled").toBool(); }, 30000);
    }

    // The operator fills both hoppers and books the coins (StockCents); the panel is hidden, so
    // the test reads the replies itself.
    bool stock()
    {
        sim->control("fill 0 100");
        sim->control("fill 1 100");
        // Once a program has made the tables.
        if (!QTest::qWaitFor([this] { return count("select count(*) from sqlite_master where name = 'message_send'") == 1; },
                             30000))
            return false;
        QSqlQuery query(db());
        if (!query.exec("insert into message_recived(source, value) values('-2', '90|PUT_COIN|100|10000')")
            || !query.exec("insert into message_recived(source, value) values('-2', '90|PUT_COIN|50|5000')"))
            return false;
        const bool answered = QTest::qWaitFor([&] {
            return query.exec("select count(*) from message_send where target = '-2'") && query.next()
                   && query.value(0).toInt() == 2;
        }, 30000);
        query.finish();
        return answered && query.exec("delete from message_send where target = '-2'");
    }

    void send(Page *page, const QByteArray &message)
    {
        page->socket->write(message);
        page->socket->flush();
        page->lastSent.start();
    }

    // Another page asks the window for the policy file on a connection of its own; its answer
    // time is noted. It stays open: a row for "0" may come to it as to any page.
    void probe(Page *page)
    {
        auto *socket = new QTcpSocket(this);
        const int index = probeMs.size();
        probeMs << -1;
        auto clock = std::make_shared<QElapsedTimer>();
        auto received = std::make_shared<QByteArray>();
        connect(socket, &QTcpSocket::connected, socket, [socket, clock] {
            socket->write("<policy-file-request/>");
            socket->flush();
            clock->start();
        });
        // The answer (the policy file and a NUL) and pushed rows (lines), in any order.
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket, clock, received, index] {
            *received += socket->readAll();
            for (;;) {
                const bool answer = received->startsWith("<cross-domain-policy");
                const int end = received->indexOf(answer ? '\0' : '\n');
                if (end < 0)
                    return;
                if (!answer)
                    probeLines << QString::fromUtf8(received->left(end)).trimmed();
                else if (end + 1 == PolicyBytes && probeMs.at(index) < 0)
                    probeMs[index] = clock->elapsed();
                received->remove(0, end + 1);
            }
        });
        socket->connectToHost(QHostAddress::LocalHost, page->port);
    }
    QStringList probeLines; // what came to the probes' connections after their answers

    // Closes every window through its page and waits for the programs to end.
    bool stop()
    {
        for (Page *page : pages)
            send(page, "5|");
        bool ended = true;
        for (auto &process : m_processes)
            ended = QTest::qWaitFor([&] { return process->state() == QProcess::NotRunning; }, 60000) && ended;
        for (auto &process : m_processes)
            ended = process->exitStatus() == QProcess::NormalExit && process->exitCode() == 0 && ended;
        return ended;
    }

    // The outcome, with what the programs wrote when it failed (a test's message is cut short).
    bool told(bool ok) const
    {
        if (!ok)
            std::fprintf(stderr, "%s\n", output().toUtf8().constData());
        return ok;
    }

    QString output() const
    {
        QString text;
        for (auto it = m_output.cbegin(); it != m_output.cend(); ++it)
            text += "--- " + it.key() + "\n" + QString::fromUtf8(it.value()) + "\n";
        for (const QFileInfo &file : QDir(root.path("log")).entryInfoList({"*.log"}, QDir::Files)) {
            QFile log(file.filePath());
            if (log.open(QIODevice::ReadOnly))
                text += "--- " + file.fileName() + "\n" + QString::fromUtf8(log.readAll().right(40000)) + "\n";
        }
        return text + "--- holder\n" + holderLines.join('\n');
    }

    // How often the station found the file busy (for the record: the holds' moments are random).
    int stationWaits() const
    {
        int waits = 0;
        for (const QFileInfo &file : QDir(root.path("log")).entryInfoList({"kiosk_*.log"}, QDir::Files)) {
            QFile log(file.filePath());
            if (log.open(QIODevice::ReadOnly))
                waits += log.readAll().count("local database busy, the mailbox waits");
        }
        return waits;
    }

    // The requests the station read, as it logged them.
    QStringList stationRequests() const
    {
        QStringList requests;
        // "... Recived from client: <text> ( <file> ) : <line> \r"
        static const QRegularExpression read("Recived from client: (.*) \\( \\S+ \\) : \\d+ \r$");
        for (const QRegularExpressionMatch &match : stationLog(read))
            if (!match.captured(1).endsWith("(waits for the machine)"))
                requests << match.captured(1);
        return requests;
    }

    // The rows the station wrote for pages (connections and "0"), as it logged them; alerts
    // are not among them.
    QStringList stationReplies() const
    {
        QStringList replies;
        // "... [QPaylink] message_send <target>: <text> ( <file> ) : <line> \r"
        static const QRegularExpression written("\\[QPaylink\\] message_send (-?\\d+): (.*) \\( \\S+ \\) : \\d+ \r$");
        for (const QRegularExpressionMatch &match : stationLog(written))
            if (match.captured(1).toLongLong() >= 0)
                replies << match.captured(2);
        return replies;
    }

    // The lines of the station's logs that match.
    QList<QRegularExpressionMatch> stationLog(const QRegularExpression &pattern) const
    {
        QList<QRegularExpressionMatch> matches;
        for (const QFileInfo &file : QDir(root.path("log")).entryInfoList({"kiosk_*.log"}, QDir::Files)) {
            QFile log(file.filePath());
            if (!log.open(QIODevice::ReadOnly))
                continue;
            for (const QByteArray &line : log.readAll().split('\n')) {
                const QRegularExpressionMatch match = pattern.match(QString::fromUtf8(line));
                if (match.hasMatch())
                    matches << match;
            }
        }
        return matches;
    }

    // Whether the station's ledger equals the machine to the cent: booked in, the stock and
    // what the machine took; booked out, what it paid; each hopper's balance, its coins.
    bool ledgerMatches(QString *mismatch)
    {
        const QJsonObject machine = sim->state();
        QStringList found;
        {
            QSqlDatabase ledger = QSqlDatabase::addDatabase("QSQLITE", "ledger");
            ledger.setDatabaseName(root.bin() + "/paylink.db");
            QSqlQuery query(ledger);
            if (!ledger.open()
                || !query.exec("select coalesce(sum(value * debit), 0), coalesce(sum(value * credit), 0) from cash_flow")
                || !query.next()) {
                found << "cannot read the ledger: " + query.lastError().text() + ledger.lastError().text();
            } else {
                const qint64 in = query.value(0).toLongLong(), out = query.value(1).toLongLong();
                if (in != StockCents + machine.value("value").toInt() || out != machine.value("paid").toInt())
                    found << QString("booked in %1, out %2; the machine took %3 (and the stock %4), paid %5")
                                 .arg(in).arg(out).arg(machine.value("value").toInt()).arg(StockCents)
                                 .arg(machine.value("paid").toInt());
                for (const QJsonValue &hopper : machine.value("hoppers").toArray()) {
                    const int value = hopper.toObject().value("value").toInt();
                    const int coins = hopper.toObject().value("count").toInt();
                    query.prepare("select balance from balance where coin = 0 and value = ?");
                    query.addBindValue(value);
                    const int balance = query.exec() && query.next() ? query.value(0).toInt() : -1;
                    if (balance != coins)
                        found << QString("the hopper of %1 holds %2 coins, its balance is %3").arg(value).arg(coins).arg(balance);
                }
            }
            query.finish();
            ledger.close();
        }
        QSqlDatabase::removeDatabase("ledger");
        *mismatch = found.join('\n');
        return found.isEmpty();
    }

    int count(const QString &sql)
    {
        QSqlQuery query(db());
        return query.exec(sql) && query.next() ? query.value(0).toInt() : -1;
    }

    // The test's own connection lets go of the file.
    void closeDb()
    {
        if (QSqlDatabase::contains(m_connection))
            QSqlDatabase::database(m_connection, false).close();
    }

    // The holder ends as a killed program does, leaving what it had not written back.
    bool killHolder()
    {
        m_holder->kill();
        return m_holder->waitForFinished(10000);
    }

    bool startHolder()
    {
        m_holder = std::make_unique<QProcess>();
        connect(m_holder.get(), &QProcess::readyReadStandardOutput, this, [this] {
            while (m_holder->canReadLine())
                holderLines << QString::fromUtf8(m_holder->readLine()).trimmed();
        });
        m_holder->start(QStringLiteral(DBHOLDER), {database()});
        return m_holder->waitForStarted(10000);
    }

private:
    bool connectPage(Page *page)
    {
        if (page->socket && page->socket->state() == QAbstractSocket::ConnectedState)
            return true;
        const auto requests = m_relay.requests(page->path);
        if (requests.isEmpty())
            return false;
        page->port = QUrlQuery(requests.first().query).queryItemValue("localPort").toUShort();
        page->socket = std::make_unique<QTcpSocket>();
        QTcpSocket *socket = page->socket.get();
        connect(socket, &QTcpSocket::readyRead, this, [page, socket] {
            page->partial += socket->readAll();
            int end;
            while ((end = page->partial.indexOf('\n')) >= 0) {
                page->lines << QString::fromUtf8(page->partial.left(end)).trimmed();
                page->partial.remove(0, end + 1);
            }
        });
        socket->connectToHost(QHostAddress::LocalHost, page->port);
        return socket->waitForConnected(5000);
    }

    const StandInLanServer &m_server;
    const QList<Program> m_programs;
    HttpStandIn m_relay;
    std::vector<std::unique_ptr<QProcess>> m_processes;
    std::vector<std::unique_ptr<Page>> m_ownedPages;
    std::unique_ptr<QProcess> m_holder;
    QMap<QString, QByteArray> m_output;
    const QString m_connection = QStringLiteral("operator");
};

class tst_SharedMailbox : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void heldFile_data();
    void heldFile();
    void randomHolds_data();
    void randomHolds();
    void earlierRunWhileUnwritable_data();
    void earlierRunWhileUnwritable();

private:
    StandInLanServer m_server;
};

void tst_SharedMailbox::initTestCase()
{
    QVERIFY(m_server.start(QStringLiteral(LANSERVER)));
}

namespace {

enum Case {
    PayoutWhileWriterHolds,
    PayoutWhileReaderHolds,
    ShowHideWhileWriterHolds,
    RowsForZeroBeforeWriterHolds,
    RepliesToTwoWindows,
    CommandsApartWhileWriterHolds,
    EventsWhileWriterHolds,
};

} // namespace

void tst_SharedMailbox::heldFile_data()
{
    QTest::addColumn<int>("scenario");
    QTest::addColumn<QString>("journal");
    // Longer than the busy wait SQLite is given by default (5 s).
    QTest::newRow("payout while a writer holds") << int(PayoutWhileWriterHolds) << "wal";
    QTest::newRow("payout while a reader holds, rollback journal") << int(PayoutWhileReaderHolds) << "delete";
    QTest::newRow("show and hide while a writer holds") << int(ShowHideWhileWriterHolds) << "wal";
    QTest::newRow("rows for 0 just before a writer holds") << int(RowsForZeroBeforeWriterHolds) << "wal";
    QTest::newRow("replies to two windows") << int(RepliesToTwoWindows) << "wal";
    QTest::newRow("commands 2 s apart while a writer holds") << int(CommandsApartWhileWriterHolds) << "wal";
    QTest::newRow("events while a writer holds") << int(EventsWhileWriterHolds) << "wal";
}

// The cases of the fault, one each, with the station and the cash launcher's window on one
// file: each request is carried out once, each row pushed once and only to its page, each
// command stored as it was sent, no event lost, and the windows answer meanwhile.
void tst_SharedMailbox::heldFile()
{
    QFETCH(int, scenario);
    QFETCH(QString, journal);
    constexpr int HoldMs = 6000;
    Shop shop(m_server, {Kiosk, Cash});
    QVERIFY(shop.told(shop.open(journal)));
    Page *k = shop.page("kiosk");
    Page *c = shop.page("cash");
    const auto waitFor = [](const std::function<bool()> &done, int ms = 30000) { return QTest::qWaitFor(done, ms); };
    const auto hold = [&](const QByteArray &kind) {
        return shop.holder(kind + ' ' + QByteArray::number(HoldMs)) == "held " + QString(kind);
    };
    QStringList kSent, cSent; // what each page sent
    const auto send = [&](Page *page, const QByteArray &message) {
        QVERIFY(waitFor([page] { return page->lastSent.isValid() ? page->lastSent.elapsed() >= MessageGapMs : true; }));
        shop.send(page, message);
        (page == k ? kSent : cSent) << QString::fromUtf8(message);
    };
    const int releasedBefore = shop.releases();
    const auto released = [&] { return shop.releases() > releasedBefore; };
    qint64 paidCents = 0;
    int payouts = 0;

    switch (Case(scenario)) {
    case PayoutWhileWriterHolds:
    case PayoutWhileReaderHolds:
        // The request is stored, and the station reads it, just as the file is taken.
        send(k, "90|PAYOUT|1");
        QTest::qWait(550);
        QVERIFY(hold(scenario == PayoutWhileWriterHolds ? "write" : "read"));
        shop.probe(k);
        QVERIFY(waitFor(released, HoldMs + 30000));
        QVERIFY(waitFor([k] { return k->lines.contains("0"); }));
        paidCents = 100;
        payouts = 1;
        break;
    case ShowHideWhileWriterHolds:
        QVERIFY(hold("write"));
        send(c, "91|SHOW");
        send(c, "91|HIDE");
        shop.probe(c);
        QVERIFY(waitFor(released, HoldMs + 30000));
        QVERIFY(waitFor([c] { return c->lines.count("0") >= 2; }));
        QVERIFY(waitFor([&] { return shop.count("select count(*) from message_send where target = '-1'") >= 2; }));
        break;
    case RowsForZeroBeforeWriterHolds:
        QCOMPARE(shop.holder("rows0 3 " + QByteArray::number(HoldMs)), QString("held rows0"));
        shop.probe(k);
        shop.probe(c);
        QVERIFY(waitFor(released, HoldMs + 30000));
        QVERIFY(waitFor([&] {
            return (k->lines + c->lines + shop.probeLines).filter(QRegularExpression("^90\\|ERROR\\|row ")).size() >= 3;
        }));
        break;
    case RepliesToTwoWindows:
        // Both windows' requests wait for the station at once, but a page sends its next one
        // only once the last is answered: a window frames a message by the pause after it,
        // which it does not see when it is kept from running longer than the pause (a busy
        // machine), whatever time the page leaves between its messages.
        for (int i = 0; i < 5; ++i) {
            QVERIFY2(shop.told(waitFor([&] { return k->lines.size() >= i && c->lines.size() >= i; })),
                     qPrintable("kiosk heard: " + k->lines.join(", ") + "\ncash heard: " + c->lines.join(", ")));
            send(k, QString("90|STATUS|k%1").arg(i).toUtf8());
            send(c, QString("90|STATUS|c%1").arg(i).toUtf8());
        }
        QVERIFY2(shop.told(waitFor([&] { return k->lines.size() >= 5 && c->lines.size() >= 5; })),
                 qPrintable("kiosk heard: " + k->lines.join(", ") + "\ncash heard: " + c->lines.join(", ")));
        break;
    case CommandsApartWhileWriterHolds:
        QVERIFY(hold("write"));
        send(k, "90|PAYOUT|1");
        QTest::qWait(2000);
        send(k, "90|STATUS");
        shop.probe(k);
        QVERIFY(waitFor(released, HoldMs + 30000));
        QVERIFY(waitFor([k] { return k->lines.size() >= 2; }));
        paidCents = 100;
        payouts = 1;
        break;
    case EventsWhileWriterHolds: {
        send(k, "90|AMOUNT|b1|1.5");
        // Coins fed before the collection has opened the acceptors would be refused.
        QVERIFY(waitFor([&] { return k->lines.contains("0") && shop.sim->takesCoins(); }));
        QCOMPARE(shop.sim->control("feed c100@0 c50@2500"), QByteArray("ok"));
        QVERIFY(waitFor([k] { return k->lines.contains("90|RECIVED|b1|1"); }));
        // The second coin, its RECIVED and FINISHED come while the file is held.
        QVERIFY(hold("write"));
        send(c, "90|AMOUNT|z1|0");
        shop.probe(k);
        QVERIFY(waitFor(released, HoldMs + 30000));
        QVERIFY(waitFor([k] { return k->lines.contains("90|FINISHED|b1|1.5"); }));
        QVERIFY(waitFor([&] {
            return (k->lines + c->lines + shop.probeLines).contains("90|ERROR|Amounts receivable can not be zero");
        }));
        send(k, "90|FINISHED");
        QVERIFY(waitFor([k] { return k->lines.count("0") >= 2; }));
        break;
    }
    }
    QTest::qWait(1500); // anything pushed twice would come now
    QVERIFY(shop.told(shop.stop()));
    const QString context = QTest::currentDataTag();

    // What the pages were told.
    const QStringList kLines = k->lines.filter(QRegularExpression("^(?!90\\|ALERT\\|)"));
    const QStringList cLines = c->lines.filter(QRegularExpression("^(?!90\\|ALERT\\|)"));
    // Probes are pages too: a row for "0" may have gone to one of them, nothing else.
    const QStringList probeLines = shop.probeLines.filter(QRegularExpression("^(?!90\\|ALERT\\|)"));
    QCOMPARE(probeLines.filter(QRegularExpression("^(?!90\\|ERROR\\|)")), QStringList());
    switch (Case(scenario)) {
    case PayoutWhileWriterHolds:
    case PayoutWhileReaderHolds:
        QCOMPARE(kLines, QStringList{"0"});
        QCOMPARE(cLines, QStringList());
        break;
    case ShowHideWhileWriterHolds:
        QCOMPARE(cLines, (QStringList{"0", "0"}));
        QCOMPARE(kLines, QStringList());
        QCOMPARE(shop.count("select count(*) from message_send where target = '-1' and value = '0'"), 2);
        QCOMPARE(shop.count("select count(*) from message_recived where source = '-1'"), 0);
        break;
    case RowsForZeroBeforeWriterHolds: {
        QStringList all = kLines + cLines + probeLines;
        all.sort();
        QCOMPARE(all, (QStringList{"90|ERROR|row 1", "90|ERROR|row 2", "90|ERROR|row 3"}));
        break;
    }
    case RepliesToTwoWindows:
        for (int i = 0; i < 5; ++i) {
            QVERIFY2(kLines.value(i).startsWith(QString("90|STATUS|k%1|").arg(i)), qPrintable(kLines.join('\n')));
            QVERIFY2(cLines.value(i).startsWith(QString("90|STATUS|c%1|").arg(i)), qPrintable(cLines.join('\n')));
        }
        QCOMPARE(kLines.size(), 5);
        QCOMPARE(cLines.size(), 5);
        break;
    case CommandsApartWhileWriterHolds:
        QCOMPARE(kLines.size(), 2);
        QCOMPARE(kLines.at(0), QString("0"));
        QVERIFY2(kLines.at(1).startsWith("90|STATUS|N,"), qPrintable(kLines.at(1)));
        QCOMPARE(cLines, QStringList());
        break;
    case EventsWhileWriterHolds: {
        const QString zero = "90|ERROR|Amounts receivable can not be zero";
        QStringList own = kLines;
        own.removeAll(zero);
        QCOMPARE(own, (QStringList{"90|AMOUNT|b1|1.5", "0", "90|RECIVED|b1|1", "90|RECIVED|b1|1.5", "90|FINISHED|b1|1.5",
                                   "0"}));
        QCOMPARE((kLines + cLines + probeLines).count(zero), 1);
        QCOMPARE((kLines + cLines + probeLines).size(), own.size() + 1);
        QCOMPARE(shop.sim->state().value("value").toInt(), 150);
        break;
    }
    }

    // Every command was read by the station once, as it was sent.
    QStringList sent = (kSent + cSent).filter(QRegularExpression("^90\\|"));
    sent << "90|PUT_COIN|100|10000" << "90|PUT_COIN|50|5000";
    QStringList read = shop.stationRequests();
    sent.sort();
    read.sort();
    QVERIFY2(read == sent, qPrintable(read.join(", ") + "\nsent: " + sent.join(", ")));
    // Each payout was made once.
    const QJsonObject machine = shop.sim->state();
    QCOMPARE(machine.value("paid").toInt(), paidCents);
    QCOMPARE(machine.value("payOuts").toInt(), payouts);
    // Nothing waits in the file for the pages.
    QCOMPARE(shop.count("select count(*) from message_send where target >= 0 and value not like '90|ALERT|%'"), 0);
    QCOMPARE(shop.count("select count(*) from message_recived"), 0);
    // The windows answered another page while the file was held.
    for (qint64 ms : qAsConst(shop.probeMs))
        QVERIFY2(ms >= 0 && ms < 3000, qPrintable(QString("probe answered after %1 ms\n%2").arg(ms).arg(context)));
    QCOMPARE(shop.count("select count(*) from pragma_journal_mode"), 1);
    QSqlQuery mode(shop.db());
    QVERIFY(mode.exec("PRAGMA journal_mode") && mode.next());
    QCOMPARE(mode.value(0).toString(), journal);
}

void tst_SharedMailbox::randomHolds_data()
{
    QTest::addColumn<quint32>("seed");
    QTest::addColumn<QString>("journal");
    // BRISKO_MAILBOX_SEEDS ("1-20", "5,9") runs other seeds, each with both journals; the rows
    // share the function's time-out, so raise QTEST_FUNCTION_TIMEOUT (ms) for more than a few.
    for (const quint32 seed : testSeeds("BRISKO_MAILBOX_SEEDS", {1u})) {
        QTest::addRow("seed %u, write-ahead log", seed) << seed << "wal";
        QTest::addRow("seed %u, rollback journal", seed) << seed << "delete";
    }
}

// The station and two launchers' windows on one file, their pages sending at seeded random
// moments while another program holds the file for reading, writing or exclusively at seeded
// random moments: every command is stored once as it was sent, every request carried out
// once, every row pushed once and only to its page, no event lost, and every window answers
// another page meanwhile.
void tst_SharedMailbox::randomHolds()
{
    QFETCH(quint32, seed);
    QFETCH(QString, journal);
    QRandomGenerator random(seed);
    Shop shop(m_server, {Kiosk, Cash, Tabo});
    QVERIFY(shop.told(shop.open(journal)));
    Page *k = shop.page("kiosk");
    Page *c = shop.page("cash");
    Page *t = shop.page("tabo");
    QStringList plan;

    // Each page's requests, in order; the kiosk's page also pays and collects, one at a time.
    struct Request
    {
        Page *page;
        QByteArray text;
        QString reply; // expected reply (a prefix for STATUS), empty for none
    };
    QList<Request> sent;
    int zeroAmounts = 0;
    qint64 payoutCents = 0, fedCents = 0;
    int payouts = 0;
    QStringList batches;
    int tag = 0;
    const auto next = [&](Page *page) -> Request {
        const QString id = page->name.left(1) + QString::number(++tag);
        const int pick = int(random.bounded(100));
        if (page == t && pick < 30)
            return {page, (pick < 15 ? "91|SHOW|" : "91|HIDE|") + id.toUtf8(), "0"};
        if (pick < 50)
            return {page, "90|STATUS|" + id.toUtf8(), "90|STATUS|" + id + "|"};
        if (pick < 70)
            return {page, "90|FOO|" + id.toUtf8(), "1|COMMAND is invalid!"};
        return {page, "90|AMOUNT|z" + id.toUtf8() + "|0", QString()};
    };

    // The kiosk page's script, one step after the answer to the last: payouts and collections,
    // each batch closed by the page afterwards, and status.
    struct Step
    {
        QByteArray text;
        QByteArray feed; // a collection's coins
        qint64 cents = 0;
        QString batch; // a collection's: the step ends with its FINISHED
    };
    QList<Step> script;
    for (int i = 0; i < 6; ++i) {
        const int pick = int(random.bounded(3));
        const QByteArray id = "k" + QByteArray::number(i);
        if (pick == 0) {
            const qint64 cents = 50 * (1 + random.bounded(4));
            script << Step{"90|PAYOUT|" + QByteArray::number(cents / 100.0) + "|" + id, {}, cents, {}};
            script << Step{"90|FINISHED|" + id, {}, 0, {}};
            plan << QString("payout %1").arg(cents);
        } else if (pick == 1) {
            QByteArrayList feed;
            qint64 cents = 0;
            int at = 0;
            for (int coins = 1 + random.bounded(3); coins > 0; --coins) {
                const bool hundred = random.bounded(2);
                at += random.bounded(1500);
                feed << (hundred ? "c100@" : "c50@") + QByteArray::number(at);
                cents += hundred ? 100 : 50;
            }
            const QByteArray batch = "b" + QByteArray::number(i);
            script << Step{"90|AMOUNT|" + batch + "|" + QByteArray::number(cents / 100.0), feed.join(' '), cents, batch};
            script << Step{"90|FINISHED|" + id, {}, 0, {}};
            plan << QString("collect %1: %2").arg(cents).arg(QString(feed.join(' ')));
        } else {
            script << Step{"90|STATUS|" + id, {}, 0, {}};
            plan << "status";
        }
    }
    QList<QList<Request>> timelines{{}, {}};
    QList<QList<int>> times{{}, {}};
    for (int p = 0; p < 2; ++p) {
        int at = 0;
        for (int i = 0; i < 10; ++i) {
            at += MessageGapMs + int(random.bounded(1800));
            timelines[p] << next(p == 0 ? c : t);
            times[p] << at;
        }
    }
    QList<QPair<int, QByteArray>> holds; // pause before, command
    for (int i = 0; i < 6; ++i) {
        static const char *const kinds[] = {"read", "write", "write", "exclusive"};
        holds << qMakePair(int(300 + random.bounded(1700)),
                           QByteArray(kinds[random.bounded(4)]) + ' ' + QByteArray::number(300 + random.bounded(2700)));
    }
    plan << "holds: " + QString::number(holds.size());
    qInfo("schedule of seed %u: %s", seed, qPrintable(plan.join("; ")));

    QElapsedTimer clock;
    clock.start();
    int scriptAt = 0;
    bool stepOpen = false; // the kiosk page's step waits for its answer
    bool fed = false;
    int answersAwaited = 0;
    QList<int> nextOf{0, 0};
    int holdAt = 0;
    qint64 holdDue = holds.value(0).first;
    QElapsedTimer sinceProbe;
    sinceProbe.start();
    const QList<Page *> all{k, c, t};
    const auto replies = [](Page *page) {
        QStringList lines;
        for (const QString &line : page->lines)
            if (!isEvent(line))
                lines << line;
        return lines;
    };
    QTimer ticker;
    connect(&ticker, &QTimer::timeout, this, [&] {
        const qint64 now = clock.elapsed();
        // The other pages, at their moments, but never within the framing pause of their last
        // message (the ticker waits while the holder takes the file: two could be due at once).
        for (int p = 0; p < 2; ++p) {
            Page *page = p == 0 ? c : t;
            if (nextOf[p] < timelines[p].size() && now >= times[p][nextOf[p]]
                && (!page->lastSent.isValid() || page->lastSent.elapsed() > MessageGapMs)) {
                const Request request = timelines[p][nextOf[p]++];
                shop.send(request.page, request.text);
                sent << request;
                if (request.text.startsWith("90|AMOUNT|z"))
                    ++zeroAmounts;
            }
        }
        // The kiosk page, one step at a time; a collection's coins come once it has begun.
        if (stepOpen && replies(k).size() >= answersAwaited) {
            const Step &step = script.at(scriptAt - 1);
            // Not before the collection has opened the acceptors: they would refuse the coins.
            if (!step.feed.isEmpty() && !fed && shop.sim->takesCoins()) {
                shop.sim->control("feed " + step.feed);
                fed = true;
            }
            stepOpen = !step.batch.isEmpty()
                       && k->lines.filter(QRegularExpression("^90\\|FINISHED\\|" + step.batch + "\\|")).isEmpty();
        }
        if (!stepOpen && scriptAt < script.size() && (!k->lastSent.isValid() || k->lastSent.elapsed() > MessageGapMs)) {
            const Step &step = script.at(scriptAt++);
            QString reply = "0";
            if (!step.batch.isEmpty()) {
                batches << step.batch;
                fed = false;
                fedCents += step.cents;
            } else if (step.text.startsWith("90|PAYOUT|")) {
                payoutCents += step.cents;
                ++payouts;
            } else if (step.text.startsWith("90|STATUS|")) {
                reply = QString::fromUtf8(step.text) + "|";
            }
            sent << Request{k, step.text, reply};
            ++answersAwaited;
            shop.send(k, step.text);
            stepOpen = true;
        }
        // Another program takes the file at its moments.
        if (holdAt < holds.size() && shop.holderIdle() && now >= holdDue) {
            shop.holder(holds.at(holdAt).second);
            ++holdAt;
            holdDue = now + holds.value(holdAt).first;
        }
        if (sinceProbe.elapsed() > 1000) {
            shop.probe(all.at(int(random.bounded(3))));
            sinceProbe.restart();
        }
    });
    ticker.start(20);
    const bool done = QTest::qWaitFor([&] {
        return nextOf[0] == timelines[0].size() && nextOf[1] == timelines[1].size() && scriptAt == script.size()
               && !stepOpen && holdAt == holds.size() && shop.holderIdle();
    }, 150000);
    ticker.stop();
    QVERIFY2(shop.told(done), qPrintable(plan.join("; ") + QString(" (step %1 of %2, open %3, answers %4 of %5, "
                                                                  "holds %6, pages %7 %8, the machine refused %9)")
                                                              .arg(scriptAt).arg(script.size()).arg(stepOpen)
                                                              .arg(replies(k).size()).arg(answersAwaited).arg(holdAt)
                                                              .arg(nextOf[0]).arg(nextOf[1])
                                                              .arg(QString::fromUtf8(QJsonDocument(shop.sim->state()
                                                                  .value("rejects").toArray()).toJson(QJsonDocument::Compact)))));
    // Every answer (waits for the last holds to let go).
    const auto expected = [&](Page *page) {
        int n = 0;
        for (const Request &r : qAsConst(sent))
            if (r.page == page && !r.reply.isEmpty())
                ++n;
        return n;
    };
    const auto pagesSaid = [&] {
        QString said;
        for (Page *page : all) {
            said += page->name + " heard: " + page->lines.join(", ") + "\n" + page->name + " sent:";
            for (const Request &r : qAsConst(sent))
                if (r.page == page)
                    said += ' ' + QString::fromUtf8(r.text);
            said += '\n';
        }
        return said;
    };
    const bool answered = QTest::qWaitFor([&] {
        return replies(k).size() >= expected(k) && replies(c).size() >= expected(c) && replies(t).size() >= expected(t)
               && (k->lines + c->lines + t->lines + shop.probeLines).count("90|ERROR|Amounts receivable can not be zero")
                      >= zeroAmounts;
    }, 60000);
    if (!answered)
        std::fprintf(stderr, "%s\n", qPrintable(pagesSaid()));
    QVERIFY2(shop.told(answered), qPrintable(plan.join("; ")));
    QTest::qWait(1500); // anything pushed twice would come now
    QVERIFY(shop.told(shop.stop()));
    const QString context = plan.join("; ");
    qInfo("the station found the file busy %d times", shop.stationWaits());

    // Each page heard the answers to its own requests, once each, in order (a panel request is
    // answered by the window itself, as soon as it is stored).
    for (Page *page : all) {
        QStringList got = replies(page);
        QStringList want;
        for (const Request &r : qAsConst(sent))
            if (r.page == page && !r.reply.isEmpty() && !r.text.startsWith("91|"))
                want << r.reply;
        const int panel = int(std::count_if(sent.cbegin(), sent.cend(),
                                            [page](const Request &r) { return r.page == page && r.text.startsWith("91|"); }));
        if (panel > 0) {
            QCOMPARE(got.count("0"), panel);
            got.removeAll("0");
        }
        QVERIFY2(got.size() == want.size(), qPrintable(page->name + ": " + got.join(", ") + "\nwanted: " + want.join(", ")
                                                       + "\n" + context));
        for (int i = 0; i < want.size(); ++i)
            QVERIFY2(want.at(i).endsWith('|') ? got.at(i).startsWith(want.at(i)) : got.at(i) == want.at(i),
                     qPrintable(page->name + ": " + got.join(", ") + "\nwanted: " + want.join(", ") + "\n" + context));
    }
    // Every row the station wrote for a page reached one page, once: nothing pushed twice,
    // nothing lost (alerts are written only while the same one does not wait already; the
    // windows answer panel requests themselves).
    const QStringList everything = k->lines + c->lines + t->lines + shop.probeLines;
    QStringList heard = everything.filter(QRegularExpression("^(?!90\\|ALERT\\|)"));
    for (const Request &r : qAsConst(sent))
        if (r.text.startsWith("91|"))
            heard.removeOne("0");
    const QStringList written = shop.stationReplies();
    QStringList twice = heard, lost = written;
    for (const QString &line : written)
        twice.removeOne(line);
    for (const QString &line : qAsConst(heard))
        lost.removeOne(line);
    QVERIFY2(shop.told(twice.isEmpty() && lost.isEmpty()),
             qPrintable("heard but not written, or heard twice: " + twice.join(", ") + "\nwritten but not heard: "
                        + lost.join(", ") + "\n" + context));
    // Events: each error for "0" reached one page once; each collection's events its own page.
    // Nothing but rows for "0" reached the probes.
    QCOMPARE(shop.probeLines.filter(QRegularExpression("^(?!90\\|(ERROR|ALERT)\\|)")), QStringList());
    QCOMPARE(everything.count("90|ERROR|Amounts receivable can not be zero"), zeroAmounts);
    QCOMPARE(everything.filter(QRegularExpression("^90\\|ERROR\\|")).size(), zeroAmounts);
    qint64 toldCents = 0;
    for (const QString &batch : qAsConst(batches)) {
        const QStringList finished = everything.filter(QRegularExpression("^90\\|FINISHED\\|" + batch + "\\|"));
        QCOMPARE(finished.size(), 1);
        QVERIFY2(k->lines.contains(finished.first()), qPrintable(context));
        QCOMPARE(everything.filter(QRegularExpression("^90\\|AMOUNT\\|" + batch + "\\|")).size(), 1);
        toldCents += qRound64(finished.first().section('|', 3, 3).toDouble() * 100);
    }
    for (Page *page : {c, t})
        QCOMPARE(page->lines.filter(QRegularExpression("^90\\|(RECIVED|FINISHED|AMOUNT)\\|")), QStringList());

    // The machine: each payout once, each coin collected told.
    const QJsonObject machine = shop.sim->state();
    QCOMPARE(machine.value("payOuts").toInt(), payouts);
    QCOMPARE(machine.value("paid").toInt(), payoutCents);
    QCOMPARE(machine.value("value").toInt(), fedCents);
    QCOMPARE(toldCents, fedCents);
    // The ledger equals the machine to the cent: the stock booked, each coin collected and
    // each paid, and what each hopper holds.
    QString ledger;
    QVERIFY2(shop.told(shop.ledgerMatches(&ledger)), qPrintable(ledger + "\n" + context));

    // The station read every command once, as it was sent (the panel asks for the stock on
    // its own while it is shown).
    QStringList wanted;
    for (const Request &r : qAsConst(sent))
        if (r.text.startsWith("90|"))
            wanted << QString::fromUtf8(r.text);
    wanted << "90|PUT_COIN|100|10000" << "90|PUT_COIN|50|5000";
    QStringList read = shop.stationRequests();
    read.removeAll("90|STATUS");
    wanted.sort();
    read.sort();
    QVERIFY2(read == wanted, qPrintable("read: " + read.join(", ") + "\nsent: " + wanted.join(", ") + "\n" + context));
    // The panel's channel: every request answered once, none left.
    const int panelRequests = int(std::count_if(sent.cbegin(), sent.cend(), [](const Request &r) { return r.text.startsWith("91|"); }));
    QCOMPARE(shop.count("select count(*) from message_send where target = '-1' and value = '0'"), panelRequests);
    QCOMPARE(shop.count("select count(*) from message_recived where source = '-1'"), 0);
    QCOMPARE(shop.count("select count(*) from message_send where target >= 0 and value not like '90|ALERT|%'"), 0);
    // Every window answered another page meanwhile.
    QVERIFY(!shop.probeMs.isEmpty());
    for (qint64 ms : qAsConst(shop.probeMs))
        QVERIFY2(ms >= 0 && ms < 3000, qPrintable(QString("probe answered after %1 ms: %2").arg(ms).arg(context)));
    QSqlQuery mode(shop.db());
    QVERIFY(mode.exec("PRAGMA journal_mode") && mode.next());
    QCOMPARE(mode.value(0).toString(), journal);
}

namespace {

enum Unwritable { ReadOnlyFolder, ReadOnlyFolderAndFile, FullFileSystem, LeftOverLog };

} // namespace

void tst_SharedMailbox::earlierRunWhileUnwritable_data()
{
    QTest::addColumn<int>("way");
    // The folder without write access for the station's account: the file itself can be written.
    QTest::newRow("read-only folder") << int(ReadOnlyFolder);
    QTest::newRow("read-only folder and file") << int(ReadOnlyFolderAndFile);
    QTest::newRow("full small file system") << int(FullFileSystem);
    QTest::newRow("write-ahead log left without its index, read-only") << int(LeftOverLog);
}

// A page's PAYOUT of an earlier run is left in the file, and the station starts while the file
// cannot be written; then it can be again. The earlier PAYOUT is never carried out and goes
// from the file; a PAYOUT sent afterwards pays once and is answered.
void tst_SharedMailbox::earlierRunWhileUnwritable()
{
    QFETCH(int, way);
    if (::geteuid() != 0)
        QSKIP("private mounts need root (a user namespace's will do)");
    Shop shop(m_server, {Kiosk});
    QVERIFY(shop.install());
    const QString folder = shop.root.path("data");
    const QString path = shop.database();
    std::unique_ptr<PrivateMount> disk;
    if (way == FullFileSystem) {
        disk = std::make_unique<PrivateMount>(folder, 512 * 1024);
        QVERIFY2(disk->isValid(), qPrintable(disk->errorString()));
    }
    // The file as the earlier run left it: its tables, and a page's PAYOUT that was never taken.
    {
        QSqlQuery query(shop.db());
        QVERIFY(query.exec("PRAGMA journal_mode=WAL") && query.next());
        QVERIFY(query.exec("CREATE TABLE message_recived( id INTEGER NOT NULL PRIMARY KEY, source text, value text, "
                           "localtime DATETIME NOT NULL DEFAULT (datetime('now','localtime')))"));
        QVERIFY(query.exec("CREATE TABLE message_send( id INTEGER NOT NULL PRIMARY KEY, target text, value text, "
                           "localtime DATETIME NOT NULL DEFAULT (datetime('now','localtime')))"));
        if (way != LeftOverLog)
            QVERIFY(query.exec("insert into message_recived(source, value) values('3', '90|PAYOUT|2')"));
    }
    shop.closeDb();
    std::unique_ptr<ReadOnlyMount> readOnly;
    std::unique_ptr<BindMount> writableFile;
    switch (Unwritable(way)) {
    case ReadOnlyFolder:
        // The file under a second name, outside the folder, is the way to keep it writable.
        QVERIFY(::link(QFile::encodeName(path).constData(), QFile::encodeName(shop.root.path("brisko.db.link")).constData()) == 0);
        readOnly = std::make_unique<ReadOnlyMount>(folder);
        writableFile = std::make_unique<BindMount>(shop.root.path("brisko.db.link"), path);
        QVERIFY2(writableFile->isValid(), qPrintable(writableFile->errorString()));
        break;
    case ReadOnlyFolderAndFile:
        readOnly = std::make_unique<ReadOnlyMount>(folder);
        break;
    case FullFileSystem: {
        QFile fill(folder + "/filler");
        QVERIFY(fill.open(QIODevice::WriteOnly));
        for (const int size : {1 << 16, 512})
            while (fill.write(QByteArray(size, 'x')) == size && fill.flush()) {
            }
        break;
    }
    case LeftOverLog:
        // A program killed right after it stored the request: the request is only in its log.
        QVERIFY(shop.startHolder());
        QVERIFY(shop.holder("request 3 90|PAYOUT|2", "request").startsWith("request "));
        QVERIFY(shop.killHolder());
        QVERIFY(QFile::exists(path + "-wal"));
        QVERIFY(QFile::remove(path + "-shm"));
        readOnly = std::make_unique<ReadOnlyMount>(path + "-wal");
        break;
    }
    if (readOnly)
        QVERIFY2(readOnly->isValid(), qPrintable(readOnly->errorString()));

    QVERIFY(shop.told(shop.start()));
    Page *k = shop.page("kiosk");
    // The machine holds coins: a payout carried out now would pay.
    shop.sim->control("fill 0 100");
    shop.sim->control("fill 1 100");
    QTest::qWait(2500); // polls, and the earlier run's delete tried again

    // The file can be written again.
    writableFile.reset();
    readOnly.reset();
    QFile::remove(folder + "/filler");
    QVERIFY(shop.told(QTest::qWaitFor([&] {
        return shop.count("select count(*) from message_recived where value = '90|PAYOUT|2'") == 0;
    }, 30000)));
    QVERIFY(shop.told(shop.stock()));
    shop.send(k, "90|PAYOUT|1");
    QVERIFY(shop.told(QTest::qWaitFor([k] { return k->lines.contains("0"); }, 30000)));
    QTest::qWait(1500); // anything else would come now
    QVERIFY(shop.told(shop.stop()));

    QCOMPARE(k->lines.filter(QRegularExpression("^(?!90\\|(ALERT|ERROR)\\|)")), QStringList{"0"});
    const QJsonObject machine = shop.sim->state();
    QCOMPARE(machine.value("paid").toInt(), 100);
    QCOMPARE(machine.value("payOuts").toInt(), 1);
    QStringList read = shop.stationRequests();
    read.sort();
    QCOMPARE(read, (QStringList{"90|PAYOUT|1", "90|PUT_COIN|100|10000", "90|PUT_COIN|50|5000"}));
    QCOMPARE(shop.count("select count(*) from message_recived"), 0);
}

QTEST_MAIN(tst_SharedMailbox)
#include "tst_sharedmailbox.moc"
