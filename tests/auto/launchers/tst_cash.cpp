// The cash program as a user starts it: copied into an install root, run with -h/-p against
// the stand-in LAN server, ended by its page's close command.
#include "childprocess.h"
#include "freeport.h"
#include "httpstandin.h"
#include "printspool.h"
#include "standinlanserver.h"
#include "tempinstall.h"
#include "testhost.h"

#include <httplib.h>

#include <QDir>
#include <QScopeGuard>
#include <QFile>
#include <QTcpSocket>
#include <QTimer>
#include <QUrlQuery>
#include <QtTest>

#include <csignal>

class tst_Cash : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void opensCashierAndClosesOnCommand();
    void runningCashiersTicketsSurviveAnotherStart();

public slots:
    // Not a test: collects the output of the program that runs in the nested wait.
    void readOutput();

private:
    static bool installCash(const TempInstall &install);
    static QStringList spoolJobs();
    // The command port the host window gave its page, from the page's request.
    static quint16 commandPort(const HttpStandIn::Request &pageRequest);
    // The page's close command "5|" on that port.
    static void closeByPage(QTcpSocket &socket, const HttpStandIn::Request &pageRequest);
    // Runs a further cash program until its printing thread logged `line` (or the spool
    // changed) and its page was asked for (the page-th request of the relay), then closes it
    // by its page's command.
    ChildProcess::Result runUntilLogged(const TempInstall &install, HttpStandIn &relay, int page,
                                        const QByteArray &line);

    StandInLanServer m_server;
    QByteArray m_output;
};

void tst_Cash::initTestCase()
{
    QVERIFY(m_server.start(QStringLiteral(LANSERVER)));
}

bool tst_Cash::installCash(const TempInstall &install)
{
    const QDir bin = QFileInfo(QStringLiteral(CASH)).absoluteDir();
    if (!QFile::copy(bin.filePath("cash"), install.bin() + "/cash"))
        return false;
    for (const QString &library : bin.entryList({"*.so", "*.so.*"}, QDir::Files)) {
        if (!QFile::copy(bin.filePath(library), install.bin() + "/" + library))
            return false;
    }
    return true;
}

quint16 tst_Cash::commandPort(const HttpStandIn::Request &pageRequest)
{
    return QUrlQuery(pageRequest.query).queryItemValue("localPort").toUShort();
}

void tst_Cash::closeByPage(QTcpSocket &socket, const HttpStandIn::Request &pageRequest)
{
    socket.connectToHost(QHostAddress::LocalHost, commandPort(pageRequest));
    if (socket.waitForConnected(5000)) {
        socket.write("5|");
        socket.flush();
    }
}

QStringList tst_Cash::spoolJobs()
{
    return QDir(PrintSpool::folder()).entryList({"*.pdt"}, QDir::Files, QDir::Name);
}

void tst_Cash::readOutput()
{
    if (auto *process = qobject_cast<QProcess *>(sender()))
        m_output += process->readAll();
}

ChildProcess::Result tst_Cash::runUntilLogged(const TempInstall &install, HttpStandIn &relay, int page,
                                              const QByteArray &line)
{
    m_output.clear();
    const QStringList before = spoolJobs();
    QTcpSocket socket;
    QTimer watcher;
    connect(&watcher, &QTimer::timeout, this, [&] {
        // Its start is decided once the line is logged, or once the spool changed.
        const auto requests = relay.requests("/kvsoft/cash/main.html");
        if ((!m_output.contains(line) && spoolJobs() == before) || requests.size() < page)
            return;
        watcher.stop();
        closeByPage(socket, requests.at(page - 1));
    });
    watcher.start(50);
    ChildProcess::Options options;
    options.timeoutMs = 60000;
    options.outputReceiver = this;
    options.outputMember = SLOT(readOutput());
    return ChildProcess::run(install.bin() + "/cash", {"-h", "127.0.0.1", "-p", QString::number(relay.port())},
                             options);
}

void tst_Cash::opensCashierAndClosesOnCommand()
{
    TempInstall install;
    QVERIFY(installCash(install));

    // lanserver logs paths only (a query may carry a password), so the page request passes
    // through a relay that records it on its way to the server.
    HttpStandIn relay;
    const quint16 webPort = m_server.webPort();
    relay.route("GET", "/kvsoft/cash/main.html", [webPort](const HttpStandIn::Request &request) {
        httplib::Client server("127.0.0.1", webPort);
        const auto answer = server.Get((request.path + "?" + request.query).toStdString().c_str());
        HttpStandIn::Response response;
        response.status = answer ? answer->status : 502;
        response.body = answer ? QByteArray::fromStdString(answer->body) : QByteArray();
        response.contentType = "text/html;charset=UTF-8";
        return response;
    });
    QVERIFY(relay.start());

    // Once the page asks for its command port, the page's close command "5|".
    QTcpSocket page;
    QTimer watcher;
    connect(&watcher, &QTimer::timeout, this, [&] {
        const auto requests = relay.requests("/kvsoft/cash/main.html");
        if (requests.isEmpty())
            return;
        watcher.stop();
        closeByPage(page, requests.first());
    });
    watcher.start(50);

    ChildProcess::Options options;
    options.timeoutMs = 60000;
    options.environment << "BRISKO_DISPLAY_RECORD=" + install.path("display.log")
                        << "BRISKO_DISPLAY_MODE=simulate:1280x1024";
    const auto result = ChildProcess::run(install.bin() + "/cash",
                                          {"-h", "127.0.0.1", "-p", QString::number(relay.port())}, options);
    QVERIFY2(result.started, qPrintable(result.errorString));
    QVERIFY2(!result.timedOut, result.output.right(3000).constData());
    QCOMPARE(result.exitStatus, QProcess::NormalExit);
    QCOMPARE(result.exitCode, 0);

    const auto requests = relay.requests("/kvsoft/cash/main.html");
    QCOMPARE(requests.size(), 1);
    const QUrlQuery query(requests.first().query);
    QVERIFY(query.queryItemValue("localPort").toInt() >= 10000);
    QVERIFY(query.hasQueryItem("sessionId"));

    QFile serverLog(m_server.logPath());
    QVERIFY(serverLog.open(QIODevice::ReadOnly));
    QVERIFY(serverLog.readAll().contains("GET /kvsoft/cash/main.html 200"));

    // The cashier wants 1024 x 768: changed on opening, restored when its window closed.
    QFile display(install.path("display.log"));
    QVERIFY(display.open(QIODevice::ReadOnly));
    QCOMPARE(display.readAll(), QByteArray("change 1024x768 DISP_CHANGE_SUCCESSFUL\n"
                                           "restore 1280x1024 DISP_CHANGE_SUCCESSFUL\n"));
}

// A cashier holds 20 kitchen tickets while its printer is off; with "clear unprinted data at
// start-up" on, a second program of the user starts and ends: the tickets stay. Once the
// cashier has crashed, the next start drops what it left.
void tst_Cash::runningCashiersTicketsSurviveAnotherStart()
{
    TempInstall install;
    QVERIFY(installCash(install));
    install.writeConfig({{"printer/isPrint", 1},
                         {"printer/mode", "Ethernet"},
                         {"printer/port", QString("127.0.0.1:%1").arg(FreePort::tcp())},
                         {"printer/delete_file_on_start", 1}});
    QVERIFY(install.writeFile("bin/config/10_COMMON.dat", "K $00 $01;\n\n"));
    QDir().mkpath(PrintSpool::folder());
    QFile stale(PrintSpool::folder() + "/{stale}.pdt");
    QVERIFY(stale.open(QIODevice::WriteOnly));
    stale.close();

    HttpStandIn relay;
    relay.relayTo("127.0.0.1", m_server.webPort());
    QVERIFY(relay.start());
    // The programs of this test inherit the environment.
    qputenv("BRISKO_DISPLAY_RECORD", install.path("display.log").toLocal8Bit());
    qputenv("BRISKO_DISPLAY_MODE", "simulate:1280x1024");
    const auto unset = qScopeGuard([] {
        qunsetenv("BRISKO_DISPLAY_RECORD");
        qunsetenv("BRISKO_DISPLAY_MODE");
    });

    qint64 cashier = 0;
    QVERIFY(ChildProcess::startDetached(install.bin() + "/cash",
                                        {"-h", "127.0.0.1", "-p", QString::number(relay.port())}, QString(),
                                        &cashier));
    const auto killCashier = qScopeGuard([cashier] {
        if (TestHost::isRunning(cashier))
            ::kill(pid_t(cashier), SIGKILL);
    });
    QTRY_COMPARE_WITH_TIMEOUT(relay.requests("/kvsoft/cash/main.html").size(), 1, 30000);
    // Alone at its start, the cashier dropped what an earlier run left.
    QTRY_VERIFY_WITH_TIMEOUT(spoolJobs().isEmpty(), 10000);

    QTcpSocket page;
    page.connectToHost(QHostAddress::LocalHost, commandPort(relay.requests("/kvsoft/cash/main.html").first()));
    QVERIFY(page.waitForConnected(5000));
    for (int i = 1; i <= 20; ++i) {
        page.write("10|table " + QByteArray::number(i) + "|noodles");
        QVERIFY(page.waitForBytesWritten(5000));
        QTRY_COMPARE_WITH_TIMEOUT(spoolJobs().size(), i, 5000);
    }
    const QStringList tickets = spoolJobs();

    const ChildProcess::Result second =
        runUntilLogged(install, relay, 2, "another printing thread is running: unprinted jobs kept");
    QVERIFY2(second.started && !second.timedOut, m_output.right(3000).constData());
    QCOMPARE(spoolJobs(), tickets);
    QVERIFY(m_output.contains("another printing thread is running: unprinted jobs kept"));
    QCOMPARE(second.exitCode, 0);

    ::kill(pid_t(cashier), SIGKILL);
    QTRY_VERIFY(TestHost::hasEnded(cashier));
    QCOMPARE(spoolJobs(), tickets);
    const ChildProcess::Result third =
        runUntilLogged(install, relay, 3, "no other printing thread is running: 20 unprinted jobs dropped");
    QVERIFY2(third.started && !third.timedOut, m_output.right(3000).constData());
    QVERIFY(spoolJobs().isEmpty());
    QVERIFY(m_output.contains("no other printing thread is running: 20 unprinted jobs dropped"));
    QCOMPARE(third.exitCode, 0);
}

QTEST_MAIN(tst_Cash)
#include "tst_cash.moc"
