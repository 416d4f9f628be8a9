// The cash program as a user starts it: copied into an install root, run with -h/-p against
// the stand-in LAN server, ended by its page's close command.
#include "childprocess.h"
#include "httpstandin.h"
#include "lanserverprocess.h"
#include "tempinstall.h"

#include <QDir>
#include <QFile>
#include <QTcpSocket>
#include <QTimer>
#include <QUrlQuery>
#include <QtTest>

#include <memory>

class tst_Cash : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void opensCashierAndClosesOnCommand();

private:
    std::unique_ptr<LanServerProcess> m_server;
};

void tst_Cash::initTestCase()
{
    m_server.reset(new LanServerProcess(QStringLiteral(LANSERVER)));
    QVERIFY(m_server->isRunning());
}

void tst_Cash::opensCashierAndClosesOnCommand()
{
    TempInstall install;
    const QDir bin = QFileInfo(QStringLiteral(CASH)).absoluteDir();
    QVERIFY(QFile::copy(bin.filePath("cash"), install.bin() + "/cash"));
    for (const QString &library : bin.entryList({"*.so", "*.so.*"}, QDir::Files))
        QVERIFY(QFile::copy(bin.filePath(library), install.bin() + "/" + library));

    // lanserver logs paths only (a query may carry a password), so the page request passes
    // through a relay that records it on its way to the server.
    HttpStandIn relay;
    m_server->relay(relay, "/kvsoft/cash/main.html");
    QVERIFY(relay.start());

    // Once the page asks for its command port, the page's close command "5|".
    QTcpSocket page;
    QTimer watcher;
    connect(&watcher, &QTimer::timeout, this, [&] {
        const auto requests = relay.requests("/kvsoft/cash/main.html");
        if (requests.isEmpty())
            return;
        watcher.stop();
        page.connectToHost(QHostAddress::LocalHost, QUrlQuery(requests.first().query).queryItemValue("localPort").toUShort());
        if (page.waitForConnected(5000)) {
            page.write("5|");
            page.flush();
        }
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

    QFile serverLog(m_server->logPath());
    QVERIFY(serverLog.open(QIODevice::ReadOnly));
    QVERIFY(serverLog.readAll().contains("GET /kvsoft/cash/main.html 200"));

    // The cashier wants 1024 x 768: changed on opening, restored when its window closed.
    QFile display(install.path("display.log"));
    QVERIFY(display.open(QIODevice::ReadOnly));
    QCOMPARE(display.readAll(), QByteArray("change 1024x768 DISP_CHANGE_SUCCESSFUL\n"
                                           "restore 1280x1024 DISP_CHANGE_SUCCESSFUL\n"));
}

QTEST_MAIN(tst_Cash)
#include "tst_cash.moc"
