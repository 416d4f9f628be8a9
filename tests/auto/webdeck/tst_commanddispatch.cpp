/*
 * Sends numbered text commands to the command port and checks which action each one starts and
 * what the page hears back. The table tests call a bare QTcpConnectionHandler directly and read
 * its signals through SignalLog. The others go over a real loopback connection, mostly to a
 * HostFixture window, so framing, queueing and window lifetime take part. Links meant for the
 * desktop browser end in one BrowserRecorder shared by the whole run, so the tests that read it
 * clear it first. Modal questions block the command that opened them, so a ModalDriver has to be
 * armed before that command is sent.
 */
#include "dripprobe.h"
#include "hostfixture.h"
#include "httpstandin.h"
#include "modaldriver.h"
#include "perusersettings.h"
#include "pseudoterminal.h"
#include "cfgcore.h"
#include "qremoteservice.h"

#include <QDesktopServices>
#include <QDialog>
#include <QEventLoop>
#include <QMetaMethod>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QTimer>
#include <QSignalSpy>
#include <QWebView>
#include <QtTest>

#include <memory>

// Lets a QVariant hold the socket pointer, so QSignalSpy can record signals that carry it and
// SignalLog can recognise the type by its id.
Q_DECLARE_METATYPE(QTcpSocket *)

namespace {

// Records what the desktop browser was asked to open.
class BrowserRecorder : public QObject
{
    Q_OBJECT
public:
    // Kept in call order and across tests; a test that compares it has to clear it before sending
    // its command.
    QList<QUrl> opened;
public slots:
    // QDesktopServices finds this by the name "open" through the meta-object, so it must stay a
    // slot that takes one QUrl.
    void open(const QUrl &url) { opened.append(url); }
};

// Which of the handler's signals fired, with their arguments in text form.
class SignalLog
{
public:
    // Attaches one spy to each signal, so it must be built before the command is processed;
    // whatever fired earlier is not seen.
    explicit SignalLog(QObject *object)
    {
        const QMetaObject *mo = object->metaObject();
        // Starting at methodOffset() leaves out the signals inherited from QObject, such as
        // destroyed(), so the log holds just what the handler's own class declares.
        for (int i = mo->methodOffset(); i < mo->methodCount(); ++i) {
            const QMetaMethod m = mo->method(i);
            if (m.methodType() != QMetaMethod::Signal)
                continue;
            // The leading "2" is the mark the SIGNAL() macro puts before a signature; QSignalSpy
            // expects it when given a string. The spies sit in shared pointers because a
            // QSignalSpy cannot be copied into the list.
            m_spies.append({QString::fromLatin1(m.methodSignature()),
                            std::make_shared<QSignalSpy>(object, ("2" + m.methodSignature()).constData())});
        }
    }
    // Gives one text per emission, such as "kitchenPrint(10,a|b)": the name up to the first
    // bracket, then the arguments joined by commas. The order is that of declaration in the class,
    // not of emission, which matters once a command fires two different signals.
    QStringList fired() const
    {
        QStringList out;
        for (const auto &s : m_spies) {
            for (const QList<QVariant> &args : *s.second) {
                QStringList texts;
                // A socket's address differs from run to run, so it is written as a fixed word
                // that the expected rows can name.
                for (const QVariant &a : args)
                    texts.append(a.canConvert<QTcpSocket *>() && a.userType() == qMetaTypeId<QTcpSocket *>()
                                     ? QStringLiteral("<socket>")
                                     : a.toString());
                out.append(s.first.section('(', 0, 0) + '(' + texts.join(',') + ')');
            }
        }
        return out;
    }

private:
    QList<QPair<QString, std::shared_ptr<QSignalSpy>>> m_spies;
};

} // namespace

class tst_CommandDispatch : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void dispatchTable_data();
    void dispatchTable();
    void unknownCodeLoggedShort_data();
    void unknownCodeLoggedShort();
    void commandSentWhileACommandWaits();
    void drippingPeersHoldNothing_data();
    void drippingPeersHoldNothing();
    void replyLatin1();
    void windowControl();
    void closeFromAnotherPageDuringNestedLoop();
    void closeByPageWhileSaveDialogOpen();
    void perUserSettings_data();
    void perUserSettings();
    void printerSettingsDialog();
    void helpLink_data();
    void helpLink();
    void policyPortCarriesOutHandlerCommands();

private:
    BrowserRecorder m_browser;
};

// Runs once before the tests. The pointer type is registered at run time for the spies, and http
// and https addresses given to QDesktopServices go to the recorder instead of starting a browser.
void tst_CommandDispatch::initTestCase()
{
    qRegisterMetaType<QTcpSocket *>();
    QDesktopServices::setUrlHandler("http", &m_browser, "open");
    QDesktopServices::setUrlHandler("https", &m_browser, "open");
}

// Each row gives the raw message, the printer/isPrint setting and the signals expected. The code
// is the text before the first bar and the rest is passed on whole, so "4|card|data" yields the
// single argument "card|data". An empty list means that the command is dropped without a signal.
void tst_CommandDispatch::dispatchTable_data()
{
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<int>("isPrint");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("0") << QByteArray("0|") << 0 << QStringList{"changeIme()"};
    QTest::newRow("1") << QByteArray("1") << 0 << QStringList{"executeProgram()"};
    QTest::newRow("2") << QByteArray("2|x") << 0 << QStringList{"killProgram()"};
    QTest::newRow("3") << QByteArray("3|") << 0 << QStringList{"readIntegratedCircuitCard(<socket>)"};
    QTest::newRow("4") << QByteArray("4|card|data") << 0 << QStringList{"writeIntegratedCircuitCard(<socket>,card|data)"};
    QTest::newRow("5") << QByteArray("5|") << 0 << QStringList{"closeWindow()"};
    QTest::newRow("6") << QByteArray("6|") << 0 << QStringList{"minimizedWindow()"};
    QTest::newRow("7 without bar") << QByteArray("7") << 0 << QStringList{"refresh()"};
    QTest::newRow("7 with blanks") << QByteArray(" 7 |x") << 0 << QStringList{"refresh()"};
    // White space around the code is ignored when it is matched, line feeds included.
    QTest::newRow("7 with a line feed") << QByteArray("7\n") << 0 << QStringList{"refresh()"};
    QTest::newRow("8") << QByteArray("8|url=a|code=b") << 0 << QStringList{"saveConfig(8,url=a|code=b)"};
    // The code is trimmed for matching but handed on untrimmed, so printData receives " 9 " with
    // its blanks.
    QTest::newRow("9 keeps the raw code field") << QByteArray(" 9 |COM1|x") << 0
                                                << QStringList{"printData(<socket>, 9 ,COM1|x)"};
    // Codes 10, 12 and 13 depend on printer/isPrint, so each has a row for 1 and one for 0; code 9
    // above goes through with the setting at 0.
    QTest::newRow("10 printing on") << QByteArray("10|a|b") << 1 << QStringList{"kitchenPrint(10,a|b)"};
    QTest::newRow("10 printing off") << QByteArray("10|a|b") << 0 << QStringList{};
    QTest::newRow("11") << QByteArray("11|") << 0 << QStringList{"playSound()"};
    QTest::newRow("12 printing on") << QByteArray("12|2|x") << 1 << QStringList{"barcodePrint(12,2|x)"};
    QTest::newRow("12 printing off") << QByteArray("12|2|x") << 0 << QStringList{};
    QTest::newRow("13 printing on") << QByteArray("13|1|x") << 1 << QStringList{"cardPrint(13,1|x)"};
    QTest::newRow("13 printing off") << QByteArray("13|1|x") << 0 << QStringList{};
    QTest::newRow("20") << QByteArray("20|") << 0 << QStringList{"settingsPrinter()"};
    QTest::newRow("21") << QByteArray("21|") << 0 << QStringList{"openCashDrawer()"};
    // The page sends just the text; the port and the baud rate in the signal come from the
    // customer_display settings that dispatchTable() writes.
    QTest::newRow("98 with display settings") << QByteArray("98|Total 12.50") << 0
                                              << QStringList{"sendCustomerDisplay(Total 12.50,COM3,9600)"};
    QTest::newRow("unknown code") << QByteArray("42|x") << 1 << QStringList{};
    // Codes are matched as text, not as numbers: "07" does not act as 7.
    QTest::newRow("leading zero is another code") << QByteArray("07|") << 0 << QStringList{};
    QTest::newRow("empty message") << QByteArray() << 0 << QStringList{};
    QTest::newRow("text code") << QByteArray("print|x") << 0 << QStringList{};
}

void tst_CommandDispatch::dispatchTable()
{
    QFETCH(QByteArray, message);
    QFETCH(int, isPrint);
    QFETCH(QStringList, expected);
    TempInstall install;
    // Written before the handler exists, so the settings are in place whenever it reads them.
    install.writeConfig({{"printer/isPrint", isPrint},
                         {"customer_display/comport", "COM3"},
                         {"customer_display/baudrate", 9600}});
    QTcpConnectionHandler handler;
    QTcpSocket socket;
    SignalLog log(&handler);
    // Called directly on a socket that was never connected: no framing is involved, and with no
    // window attached the signals have no effect beyond the spies.
    handler.processCommand(&socket, message);
    QCOMPARE(log.fired(), expected);
}

void tst_CommandDispatch::unknownCodeLoggedShort_data()
{
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<QString>("logged");
    // Of the 5000 characters 16 are kept, then the full length is given, so a huge message cannot
    // flood the log. The anchors make the whole line count.
    QTest::newRow("long code") << QByteArray(5000, 'x') + "|y" << "^Unknown command : x{16}\\.\\.\\. \\(5000 chars\\)$";
    // The line feed has to appear as a backslash and an "n", which keeps the entry on one line.
    QTest::newRow("code with a line break") << QByteArray("4\n2|x") << "^Unknown command : 4\\\\n2$";
}

void tst_CommandDispatch::unknownCodeLoggedShort()
{
    QFETCH(QByteArray, message);
    QFETCH(QString, logged);
    QTcpConnectionHandler handler;
    QTcpSocket socket;
    // Must come before the call. Besides hiding the message, it makes the test fail if no matching
    // line is logged.
    QTest::ignoreMessage(QtInfoMsg, QRegularExpression(logged));
    handler.processCommand(&socket, message);
}

// Commands of one connection are carried out in order, even when a later one arrives while an
// earlier one sits in a nested event loop.
void tst_CommandDispatch::commandSentWhileACommandWaits()
{
    HostFixture host;
    // Makes command 5 ask first, which gives the test an open question to send the print behind.
    host.install->writeConfig({{"briskohq/quit_confirm", 1}});
    PseudoTerminal pty;
    QVERIFY(pty.isValid());
    QVERIFY(host.install->writeFile("bin/config/ports.ini", "[ports]\nCOM1=" + pty.slave().toLocal8Bit() + "\n"));
    host.view->show();
    QVERIFY(host.connectPage());
    QTcpSocket *socket = host.handlers.first()->tcpSocket();

    // While the quit question of command 5 is open, the page sends a print, then nothing: it
    // is framed meanwhile, as its bytes come, and printed only after command 5.
    const QByteArray print("9|COM1|ticket");
    bool heldBack = false;
    ModalDriver driver;
    // Runs while the question is open, inside command 5. Three frame pauses are enough for the
    // print to count as a complete message, so if it is still unprinted it was held back on
    // purpose and not for want of framing.
    driver.answer([&](QWidget *box) {
        host.page.send(print);
        QTest::qWait(3 * QTcpConnectionHandler::FramePauseMs);
        // No bytes left on the socket shows that the host has already read the print; an empty
        // terminal shows that it has not carried it out.
        heldBack = socket->bytesAvailable() == 0 && pty.drain().isEmpty();
        if (auto *no = box->findChild<QPushButton *>("bt_no"))
            no->click();
    });
    host.page.send("5|");
    // Command 5 sends no reply when declined, so this "0" belongs to the print.
    QCOMPARE(host.page.receive(1, 10000), QByteArray("0"));
    QVERIFY(heldBack);
    QCOMPARE(pty.read(6, 5000), QByteArray("ticket"));
    // Neither a second reply nor a second copy of the ticket may follow, as would happen if the
    // held message were run twice.
    QCOMPARE(host.page.drain(700), QByteArray());
    QCOMPARE(pty.drain(), QByteArray());
    QVERIFY(host.view);
}

void tst_CommandDispatch::drippingPeersHoldNothing_data()
{
    DripProbe::addRateRows(QTcpConnectionHandler::FramePauseMs);
}

void tst_CommandDispatch::drippingPeersHoldNothing()
{
    QFETCH(int, everyMs);
    HostFixture host;
    // Counts the handlers not yet destroyed; the fixture's QPointers turn null on destruction, so
    // the probe can see whether the peers' handlers are freed.
    const auto live = [&] {
        return int(std::count_if(host.handlers.begin(), host.handlers.end(),
                                 [](const QPointer<QTcpConnectionHandler> &h) { return !h.isNull(); }));
    };
    // Another page's direct print without an address, answered by the window.
    DripProbe drip;
    drip.run(host.service.serverPort(), everyMs, "9|", 2, QTcpConnectionHandler::MaxFramingMs, live);
    qInfo("%s", qPrintable(drip.summary()));
    QVERIFY(drip.connected);
    for (int i = 0; i < DripProbe::Probes; ++i) {
        QVERIFY2(drip.received.at(i).startsWith("1|"), drip.received.at(i).constData());
        // Within its own framing time, never behind the dripping peers' messages.
        QVERIFY2(drip.answers.at(i) >= 0 && drip.answers.at(i) < QTcpConnectionHandler::FramePauseMs + LoopLatency::HeldMs,
                 qPrintable(drip.summary()));
    }
    // The window was never held by the dripping peers.
    QVERIFY2(drip.held < LoopLatency::HeldMs, qPrintable(drip.summary()));
    // Guards against an empty pass: the figures above mean little unless the peers kept sending.
    QVERIFY(drip.sent > DripProbe::Peers);
    QCOMPARE(drip.closedByHost, 0);
    // Once they hang up, nothing of them stays.
    QVERIFY(drip.peersFreed);
}

void tst_CommandDispatch::replyLatin1()
{
    HostFixture host;
    QVERIFY(host.connectPage());
    QTcpSocket *socket = host.handlers.first()->tcpSocket();
    // Replies go out as Latin-1: the accented letter becomes the single byte E9 and the two
    // Chinese characters become "?" each. With "1|", "caf" and the blank that makes 9 bytes, the
    // number read next.
    host.view->sendResponse(socket, 1, QString::fromUtf8("caf\xc3\xa9 \xe6\x89\x93\xe5\x8d\xb0"));
    QCOMPARE(host.page.receive(9), QByteArray("1|caf\xe9 ??"));
    host.view->sendResponse(socket, 0, QString());
    QCOMPARE(host.page.receive(1), QByteArray("0"));
    // Nothing to compare here: the call has to survive a null socket.
    host.view->sendResponse(nullptr, 0, "ignored");
}

void tst_CommandDispatch::windowControl()
{
    HostFixture host;
    host.install->writeConfig({{"briskohq/quit_confirm", 1}});
    host.view->show();
    QVERIFY(host.connectPage());

    QCOMPARE(host.command("6|", 0, 700), QByteArray());
    QTRY_VERIFY(host.view->isMinimized());

    HttpStandIn server;
    HttpStandIn::Response page;
    page.body = "<html><body>pos</body></html>";
    page.contentType = "text/html";
    server.route("GET", "/pos", page);
    QVERIFY(server.start());
    host.view->findChild<QWebView *>("webView")->load(QUrl(server.baseUrl() + "/pos"));
    // The first load has to reach the server before the refresh is sent; then a count of 2 can be
    // put down to command 7.
    QTRY_COMPARE_WITH_TIMEOUT(server.count("/pos"), 1, 10000);
    QCOMPARE(host.command("7", 0, 700), QByteArray());
    QTRY_COMPARE_WITH_TIMEOUT(server.count("/pos"), 2, 10000);

    // Close with the question: declined, the window stays; the page hears nothing either way.
    ModalDriver driver;
    // Armed before the command, because the question's own loop runs inside it and the test could
    // not answer it afterwards.
    driver.press("bt_no");
    QSignalSpy closed(host.view.data(), &QBrowserView::closed);
    QCOMPARE(host.command("5|", 0, 1000), QByteArray());
    QCOMPARE(driver.seen().size(), 1);
    QCOMPARE(closed.count(), 0);
    QVERIFY(host.view);
    driver.press("bt_yes");
    QCOMPARE(host.command("5|", 0, 1000), QByteArray());
    QCOMPARE(closed.count(), 1);
    // The window is destroyed some time after closed() was emitted, hence the wait.
    QTRY_VERIFY(host.view.isNull());
}

void tst_CommandDispatch::closeFromAnotherPageDuringNestedLoop()
{
    HostFixture host;
    host.view->show();
    QVERIFY(host.connectPage());
    PageClient second;
    QVERIFY(second.open(host.service.serverPort()));
    // Both connections must have been accepted first, so that handlers.first() is surely the first
    // page's.
    QTRY_COMPARE(host.handlers.size(), 2);
    QSignalSpy closed(host.view.data(), &QBrowserView::closed);

    // A command of the first page runs a nested event loop (as the sound does); meanwhile the
    // second page closes the window, which must outlive the first command.
    bool stillThere = false;
    QPointer<QTcpConnectionHandler> first = host.handlers.first();
    // A direct connection, so the lambda runs inside the handling of command 2 and its loop keeps
    // that command unfinished for 1.5 s. This leaves time for the second page's close to be framed
    // and carried out meanwhile.
    connect(first.data(), &QTcpConnectionHandler::killProgram, this, [&] {
        second.send("5|");
        QEventLoop loop;
        QTimer::singleShot(1500, &loop, &QEventLoop::quit);
        loop.exec();
        // Read as the nested loop ends, when control is about to return into the window's and the
        // handler's code; deleting either earlier would leave that code on freed objects.
        stillThere = !host.view.isNull() && !first.isNull() && first->tcpSocket() != nullptr;
    });
    host.page.send("2|");
    QTRY_COMPARE_WITH_TIMEOUT(closed.count(), 1, 5000);
    QTRY_VERIFY_WITH_TIMEOUT(host.view.isNull(), 10000);
    QVERIFY(stillThere);
}

void tst_CommandDispatch::closeByPageWhileSaveDialogOpen()
{
    HttpStandIn server;
    HttpStandIn::Response response;
    response.body = "x";
    // Names the content as an attachment with a file name, so the window treats it as a download
    // to save.
    response.headers.append(qMakePair(QByteArray("Content-Disposition"), QByteArray("attachment; filename=\"x.txt\"")));
    server.route("GET", "/x", response);
    QVERIFY(server.start());

    HostFixture host;
    host.view->show();
    QVERIFY(host.connectPage());
    QSignalSpy closed(host.view.data(), &QBrowserView::closed);

    // While the save dialog of a download is open, the page closes the window. The window
    // (and the dialog it owns) must outlive the dialog's loop.
    bool aliveWhenAnswered = false;
    ModalDriver driver;
    driver.answer([&](QWidget *box) {
        host.page.send("5|");
        QPointer<QWidget> dialog(box);
        // The timer belongs to the service, not to the dialog or the window, so it still fires if
        // either is wrongly deleted. The dialog pointer is captured by value because this lambda
        // has returned by then.
        QTimer::singleShot(1500, &host.service, [&, dialog] {
            aliveWhenAnswered = !host.view.isNull();
            if (auto *d = qobject_cast<QDialog *>(dialog.data()))
                d->reject();
        });
    });
    QNetworkAccessManager network;
    QNetworkReply *reply = network.get(QNetworkRequest(QUrl(server.baseUrl() + "/x")));
    QTRY_VERIFY(reply->isFinished());
    // Returns once the dialog has been rejected, so both checks below see what happened while it
    // was open.
    host.view->unsupportedContent(reply);
    QVERIFY(aliveWhenAnswered);
    QCOMPARE(closed.count(), 1);
    QTRY_VERIFY_WITH_TIMEOUT(host.view.isNull(), 5000);
}

void tst_CommandDispatch::perUserSettings_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<bool>("stored");
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("code");
    QTest::newRow("url and code") << QByteArray("url=http://h/chain|code=S001") << true << "http://h/chain" << "S001";
    QTest::newRow("query in the url keeps the text after the last =")
        << QByteArray("url=http://h/c?a=1|code=7") << true << "1" << "7";
    QTest::newRow("url only") << QByteArray("url=http://h/c") << true << "http://h/c" << "";
    // A second field without "=" is taken whole as the code.
    QTest::newRow("last field without =") << QByteArray("url=x|S9") << true << "x" << "S9";
    QTest::newRow("names not checked") << QByteArray("a=x|b=y") << true << "x" << "y";
    // A first field without "=" stops the saving altogether; the valid code after it is not stored
    // either.
    QTest::newRow("first field without =") << QByteArray("http://h/c|code=1") << false << "" << "";
    QTest::newRow("utf-8") << QByteArray("url=\xe5\xba\x97|code=1") << true << QString::fromUtf8("\xe5\xba\x97") << "1";
}

void tst_CommandDispatch::perUserSettings()
{
    QFETCH(QByteArray, payload);
    QFETCH(bool, stored);
    QFETCH(QString, url);
    QFETCH(QString, code);
    HostFixture host;
    // The window's object name is the settings group that command 8 writes to.
    host.view->setObjectName("chain.report");
    // Qt keeps the first user folder of the process: start from an empty group.
    const auto store = PerUserSettings::open();
    store->remove("chain.report");
    store->sync();
    QVERIFY(host.connectPage());
    QCOMPARE(host.command("8|" + payload, 0, 700), QByteArray());
    // sync() also reads in what other QSettings objects have written, here the window's.
    store->sync();
    QCOMPARE(store->childGroups().contains("chain.report"), stored);
    QCOMPARE(store->value("chain.report/url").toString(), url);
    QCOMPARE(store->value("chain.report/code").toString(), code);
}

void tst_CommandDispatch::printerSettingsDialog()
{
    HostFixture host;
    QVERIFY(host.connectPage());
    QCOMPARE(host.command("20|", 0, 700), QByteArray());
    QWidget *dialog = host.view->findChild<QWidget *>("QPrinterSettingsWidget");
    QVERIFY(dialog);
    QVERIFY(dialog->isVisible());
    // Each use of command 20 may create a dialog, so a closed one has to delete itself or they
    // would pile up under the window.
    QVERIFY(dialog->testAttribute(Qt::WA_DeleteOnClose));
    dialog->close();
}

// An absolute web address is opened as given; a relative one is put behind the configured host and
// port. The session is added to an .action address on that host alone, so "/kvsoft/a.action" ends
// in "?sessionId=S1" while the foreign one goes out unchanged.
void tst_CommandDispatch::helpLink_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QString>("opened"); // empty: nothing opened
    QTest::newRow("absolute") << QByteArray("http://video.example/help.mp4") << "http://video.example/help.mp4";
    QTest::newRow("relative below the root") << QByteArray("/kvsoft/help.html") << "http://10.0.0.5:8080/kvsoft/help.html";
    QTest::newRow("slash inserted") << QByteArray("kvsoft/help.html") << "http://10.0.0.5:8080/kvsoft/help.html";
    QTest::newRow("action gets the session") << QByteArray("/kvsoft/a.action") << "http://10.0.0.5:8080/kvsoft/a.action?sessionId=S1";
    QTest::newRow("foreign action does not") << QByteArray("https://x.example/a.action") << "https://x.example/a.action";
    QTest::newRow("other schemes refused") << QByteArray("file:///etc/passwd") << "";
}

void tst_CommandDispatch::helpLink()
{
    QFETCH(QByteArray, payload);
    QFETCH(QString, opened);
    HostFixture host;
    host.install->writeConfig({{"briskohq/host", "10.0.0.5"}, {"briskohq/port", "8080"}});
    // These lists are static and outlive a test, so they are set afresh; an entry left by an
    // earlier test could change the address or the session.
    QRemoteService::hosts->clear();
    *QRemoteService::sessions = QStringList{"S1"};
    QVERIFY(host.connectPage());
    m_browser.opened.clear();
    QCOMPARE(host.command("99|" + payload, 0, 700), QByteArray());
    QCOMPARE(m_browser.opened, opened.isEmpty() ? QList<QUrl>{} : QList<QUrl>{QUrl(opened)});
}

void tst_CommandDispatch::policyPortCarriesOutHandlerCommands()
{
    // A connection whose handler reaches no window: only the handler's own commands act.
    TempInstall install;
    install.writeConfig({{"briskohq/host", "10.0.0.5"}, {"briskohq/port", "8080"}});
    QRemoteService::hosts->clear();
    // The shared database follows this install, not an earlier one.
    QSqlDatabase::database(_BriskoConfig::connectionName(), false).close();
    // The handle from the line above is a temporary and already gone, as Qt requires before a
    // connection is removed; its "false" keeps the lookup from opening the database.
    QSqlDatabase::removeDatabase(_BriskoConfig::connectionName());
    QSocketService service;
    service.setServerPort(0);
    PageClient page;
    QVERIFY(page.open(service.serverPort()));
    m_browser.opened.clear();
    // The handler builds the address and opens it itself, so this works without a window.
    page.send("99|/help.html");
    QCOMPARE(page.drain(700), QByteArray());
    QCOMPARE(m_browser.opened, QList<QUrl>{QUrl("http://10.0.0.5:8080/help.html")});
    page.send("91|hide");
    // The handler's own reply ends in a line feed, unlike the window's bare "0".
    QCOMPARE(page.receive(2), QByteArray("0\n"));
    page.send("9|");
    QCOMPARE(page.drain(700), QByteArray()); // no window: no print reply
}

// Supplies main() with a QApplication, which the widgets need. The moc file is included below
// because the Q_OBJECT classes are declared in this source file and not in a header.
QTEST_MAIN(tst_CommandDispatch)
#include "tst_commanddispatch.moc"
