/*
 * Runs a real QBrowserView against live resources and checks what it shows, loads, saves and
 * frees. Ports 843 and 10000 upward are really bound, pages and downloads come from small local
 * servers, and modal dialogs are answered by a driver or timer that must be set up before the call
 * that opens them. The tests share one process and one installation folder, so class-level objects
 * such as the policy service and the card reader carry over from test to test. Tests with a _data
 * slot run once for each row of their table.
 */
#include "childprocess.h"
#include "cursorvisibility.h"
#include "freeport.h"
#include "httpstandin.h"
#include "modaldriver.h"
#include "pageclient.h"
#include "portowners.h"
#include "printspool.h"
#include "qbrowserview.h"
#include "qcc301.h"
#include "qsocketservice.h"
#include "tempinstall.h"

#include <QFileDialog>
#include <QFrame>
#include <QPrintPreviewDialog>
#include <QPrintPreviewWidget>
#include <QTimer>
#include <QWebFrame>
#include <QLineEdit>
#include <QPushButton>
#include <QWebSettings>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QSplashScreen>
#include <QTcpServer>
#include <QTextCodec>
#include <QWebPage>
#include <QWebView>
#include <QtTest>

#include <memory>

// Qt Test runs the private slots in the order they are declared, except for initTestCase, init and
// the _data slots, which it calls at fixed points. The order matters for state that belongs to the
// process: a test that starts the card reader, for example, must not be moved ahead of
// frontposStartsReaderOnce.
class tst_QBrowserView : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void formAndWindow();
    void policyServiceBoundOnce();
    void setUrlBuildsPageAddress_data();
    void setUrlBuildsPageAddress();
    void setUrlTwiceRebinds();
    void portScanFromBase();
    void frontposStartsReaderOnce();
    void closeWithoutQuestion();
    void closeQuestion_data();
    void closeQuestion();
    void modelMapParsing();
    void proposedFileName_data();
    void proposedFileName();
    void downloadIsSavedWhole();
    void downloadCancelledWritesNothing();
    void downloadCutOffLeavesNoFile();
    void downloadEndsWithItsWindow();
    void commandStripPlacement();
    void cursorRule_data();
    void cursorRule();
    void cursorFollowsWindowState();
    void freeingPort_data();
    void freeingPort();
    void splashFollowsLoads();
    void linkClickLoadsInSameView();
    void pagePrintOpensPreview();

private:
    // Created once in initTestCase and shared by all tests. Files written into it stay there for
    // later tests unless a test removes them; only the configuration is rewritten before each
    // test.
    std::unique_ptr<TempInstall> m_install;
};

namespace {

bool isListeningOn(quint16 port)
{
    return PortOwners::isListening(port);
}

// Serves a small HTML page on each path.
bool servePages(HttpStandIn &server, const QStringList &paths)
{
    // One response object is registered for each path, so the pages are identical and a test tells
    // them apart by address or request count. The result of start() is returned because QVERIFY
    // expands to a plain return, which does not compile in a function returning bool.
    HttpStandIn::Response page;
    page.body = "<html><head><title>pos</title></head><body><a href='/next'>next</a></body></html>";
    page.contentType = "text/html";
    for (const QString &path : paths)
        server.route("GET", path, page);
    return server.start();
}

} // namespace

void tst_QBrowserView::initTestCase()
{
    // If this fails, Qt Test skips the tests themselves, so they can use m_install without
    // checking it.
    m_install = std::make_unique<TempInstall>();
    QVERIFY(m_install->isValid());
}

void tst_QBrowserView::init()
{
    // Runs before each test and each data row, so that a setting written for one row, such as
    // quit_confirm, does not decide the outcome of the next.
    m_install->writeConfig({});
}

void tst_QBrowserView::formAndWindow()
{
    // Deleted by hand at the end, since this window is never closed and so never deletes itself.
    auto *view = new QBrowserView;
    QCOMPARE(view->objectName(), QString("QBrowserView"));
    QCOMPARE(view->size(), QSize(1015, 688));
    QVERIFY(view->windowFlags() & Qt::FramelessWindowHint);
    // With this attribute close() deletes the window. A view that a test means to close must
    // therefore come from new; the tests that keep their view on the stack never call close() on
    // it.
    QVERIFY(view->testAttribute(Qt::WA_DeleteOnClose));
    // The name doubles as the failure message, which tells which child widget is missing.
    for (const char *name : {"widget", "webView", "frame_system_command", "bt_refresh", "bt_system_min",
                             "bt_system_close"})
        QVERIFY2(view->findChild<QWidget *>(name), name);
    auto *strip = view->findChild<QFrame *>("frame_system_command");
    // This is the place from the form, before any resize. After a resize the strip sits at the top
    // right instead, as commandStripPlacement checks.
    QCOMPARE(strip->geometry(), QRect(886, 630, 121, 35));
    for (const char *name : {"bt_refresh", "bt_system_min", "bt_system_close"}) {
        auto *button = view->findChild<QPushButton *>(name);
        QVERIFY(button->isFlat());
        QVERIFY(button->text().isEmpty());
        QVERIFY(!button->icon().isNull());
    }
    // Creating the window is enough for the spool folder to exist; nothing has been printed at
    // this point.
    QVERIFY(QDir(PrintSpool::folder()).exists());
    QWebSettings *web = QWebSettings::globalSettings();
    QVERIFY(web->testAttribute(QWebSettings::JavascriptEnabled));
    QVERIFY(web->testAttribute(QWebSettings::JavascriptCanOpenWindows));
    QVERIFY(web->testAttribute(QWebSettings::LocalContentCanAccessRemoteUrls));
    // With this policy WebKit does not follow a clicked link but emits linkClicked, and the window
    // has to do the loading. linkClickLoadsInSameView relies on that.
    QCOMPARE(view->findChild<QWebView *>("webView")->page()->linkDelegationPolicy(), QWebPage::DelegateAllLinks);
    // Without forwarding, the page would not emit unsupportedContent for replies it cannot
    // display, and downloads would never reach the window.
    QVERIFY(view->findChild<QWebView *>("webView")->page()->forwardUnsupportedContent());
    delete view;
}

void tst_QBrowserView::policyServiceBoundOnce()
{
    auto *a = new QBrowserView;
    QVERIFY(QBrowserView::policySocketService);
    // Remembered in a local so that the second window can be shown to reuse the same object, and
    // so that it can still be queried after both windows are deleted.
    QSocketService *service = QBrowserView::policySocketService;
    QVERIFY(service->isListening());
    // Port 843 is fixed, so the test needs it free. On Unix systems a port below 1024 normally
    // also needs extra rights to bind.
    QCOMPARE(service->serverPort(), quint16(843));
    auto *b = new QBrowserView;
    QCOMPARE(QBrowserView::policySocketService, service);
    delete a;
    delete b;
    // The policy service outlives the windows.
    QVERIFY(service->isListening());
    PageClient flash;
    QVERIFY(flash.open(843));
    QVERIFY(flash.send("<policy-file-request/>"));
    // 142 bytes are the 141 bytes of the policy text plus one closing zero byte; policyAnswer in
    // the socket service tests compares the content.
    QCOMPARE(flash.receive(142).size(), 142);
}

void tst_QBrowserView::setUrlBuildsPageAddress_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("session");
    QTest::addColumn<QString>("expected");
    // An address without a query gets its parameters after "?", one that already has a query gets
    // them after "&". sessionId is appended even when it is empty. Port 10000 is the first one
    // tried, so both rows need it free.
    QTest::newRow("plain") << "http://127.0.0.1:9/pos/" << "" << "http://127.0.0.1:9/pos/?localPort=10000&sessionId=";
    QTest::newRow("with query and session") << "http://127.0.0.1:9/pos/?a=1" << "S9"
                                            << "http://127.0.0.1:9/pos/?a=1&localPort=10000&sessionId=S9";
}

void tst_QBrowserView::setUrlBuildsPageAddress()
{
    QFETCH(QString, url);
    QFETCH(QString, session);
    QFETCH(QString, expected);
    QBrowserView view;
    // Set before setUrl, because the session becomes part of the address built there. The row
    // without a session leaves the property untouched and so checks that it reads as empty by
    // default.
    if (!session.isEmpty())
        view.setProperty("sessionId", session);
    QCOMPARE(view.getSessionId(), session);
    view.setUrl(url);
    // Only the built address is compared; the test does not wait for the page, so no server has to
    // answer.
    QCOMPARE(view.pageUrl, expected);
    QVERIFY(view.commandService->isListening());
    PageClient page;
    // The port named in the address must be one that a page can really connect to.
    QVERIFY(page.open(10000));
}

void tst_QBrowserView::setUrlTwiceRebinds()
{
    QBrowserView view;
    view.setUrl("http://127.0.0.1:9/a");
    QCOMPARE(view.commandService->serverPort(), quint16(10000));
    PageClient page;
    QVERIFY(page.open(10000));
    // Gives the event loop time to accept the connection, so that the second setUrl has a live
    // socket to close.
    QTest::qWait(50);
    view.setUrl("http://127.0.0.1:9/b");
    // The port is 10000 again, which shows that the old listener lets go before the search
    // restarts; otherwise the result would be 10001.
    QCOMPARE(view.pageUrl, QString("http://127.0.0.1:9/b?localPort=10000&sessionId="));
    QTRY_COMPARE(page.state(), QAbstractSocket::UnconnectedState);
}

void tst_QBrowserView::portScanFromBase()
{
    // One port is taken on loopback and the next on all IPv4 addresses. Either kind blocks a bind
    // to loopback, so the search from 10000 passes 10000 and 10001 and ends at 10002.
    QTcpServer taken1, taken2;
    QVERIFY(taken1.listen(QHostAddress::LocalHost, 10000));
    QVERIFY(taken2.listen(QHostAddress::AnyIPv4, 10001));
    QBrowserView view;
    view.setUrl("http://127.0.0.1:9/a");
    QCOMPARE(view.pageUrl, QString("http://127.0.0.1:9/a?localPort=10002&sessionId="));
}

void tst_QBrowserView::frontposStartsReaderOnce()
{
    // The reader is shared by the whole process. The final count of 1 holds only if no earlier
    // test has loaded an address that starts it, and only if the spy is attached before the first
    // start.
    QCC301 *reader = QSocketService::cardReader();
    QSignalSpy started(reader, &QThread::started);
    {
        QBrowserView view;
        view.setUrl("frontpos/index.html"); // at the very start: not the front cashier
        QTest::qWait(50);
        QVERIFY(!reader->isRunning());
        // Here the word stands inside the address and in mixed case, so the match ignores case but
        // needs something in front of it. The relative address above has it at position 0 and does
        // not count.
        view.setUrl("http://127.0.0.1:9/kvsoft/FrontPOS/index.html");
        QTRY_VERIFY(reader->isRunning());
    }
    // A second window with a matching address must find the reader already started and leave it
    // alone, even though the window that started it is gone.
    QBrowserView second;
    second.setUrl("http://127.0.0.1:9/frontpos/");
    QTest::qWait(50);
    QCOMPARE(started.count(), 1);
}

void tst_QBrowserView::closeWithoutQuestion()
{
    ModalDriver driver;
    // QPointer turns null when the window is destroyed, which lets the test watch for the deletion
    // without touching a dangling pointer.
    QPointer<QBrowserView> view = new QBrowserView;
    QSignalSpy closed(view.data(), &QBrowserView::closed);
    view->show();
    QVERIFY(view->close());
    QCOMPARE(closed.count(), 1);
    // Deletion on close is deferred to the event loop, so it has to be waited for, while the
    // closed signal above has already arrived when close() returns.
    QTRY_VERIFY(view.isNull());
    QVERIFY(driver.seen().isEmpty());
}

void tst_QBrowserView::closeQuestion_data()
{
    QTest::addColumn<QVariant>("quitConfirm");
    QTest::addColumn<bool>("noQuitConfirm");
    // Name of the button to press in the question. It is empty in the rows where no question may
    // appear.
    QTest::addColumn<QString>("button");
    QTest::addColumn<bool>("asked");
    QTest::addColumn<bool>("closes");
    // The question appears only when the setting is 1 and the window has not been told to skip it.
    // A value that is not a number, such as "yes", acts like 0 and the window closes at once.
    QTest::newRow("confirmed") << QVariant(1) << false << "bt_yes" << true << true;
    QTest::newRow("declined") << QVariant(1) << false << "bt_no" << true << false;
    QTest::newRow("question switched off by the owner") << QVariant(1) << true << "" << false << true;
    QTest::newRow("setting not a number") << QVariant("yes") << false << "" << false << true;
    QTest::newRow("setting 0") << QVariant(0) << false << "" << false << true;
}

void tst_QBrowserView::closeQuestion()
{
    QFETCH(QVariant, quitConfirm);
    QFETCH(bool, noQuitConfirm);
    QFETCH(QString, button);
    QFETCH(bool, asked);
    QFETCH(bool, closes);
    // Written before the window is created, so the test does not depend on whether the setting is
    // read at creation or at closing.
    m_install->writeConfig({{"briskohq/quit_confirm", quitConfirm}});
    ModalDriver driver;
    // The press has to be arranged in advance: the question is modal, and close() does not return
    // until it is answered.
    if (!button.isEmpty())
        driver.press(button);
    QPointer<QBrowserView> view = new QBrowserView;
    view->setWindowTitle("Front cashier");
    view->setNoQuitConfirm(noQuitConfirm);
    QSignalSpy closed(view.data(), &QBrowserView::closed);
    view->show();
    view->close();
    QCOMPARE(closed.count(), closes ? 1 : 0);
    QCOMPARE(driver.seen().size(), asked ? 1 : 0);
    if (asked) {
        QCOMPARE(driver.seen().first().title, QString("Confirm"));
        // The window title set above ends the sentence, so a change of title changes the question
        // too.
        QCOMPARE(driver.seen().first().text, QString("You to confirm to exit the Front cashier?"));
    }
    if (closes) {
        QTRY_VERIFY(view.isNull());
    } else {
        // Leaves time for a deferred deletion to run, so a window that was wrongly marked for
        // deletion would be noticed. A declined window is still alive and has to be deleted by
        // hand.
        QTest::qWait(50);
        QVERIFY(!view.isNull());
        QVERIFY(view->isVisible());
        delete view;
    }
}

void tst_QBrowserView::modelMapParsing()
{
    QTextCodec *gbk = QTextCodec::codecForName("GBK");
    // Three UTF-8 bytes that form one character. The file below is encoded in GBK, so the
    // comparison fails if the map is read in any other encoding that treats these bytes
    // differently.
    const QString dish = QString::fromUtf8("\xe8\x8f\x9c");
    // Must be in place before the window is created, as the map is already filled after
    // construction.
    QVERIFY(m_install->writeFile("bin/config/model.txt",
                                 gbk->fromUnicode("10_$03=<b>$03</b>\r\n"
                                                  "a=b=c\n"
                                                  "  k = v  \n"
                                                  "noequals\n"
                                                  "x=\n"
                                                  "10_$03=later wins\n"
                                                  "13_$00=" + dish + "$00\n")));
    QBrowserView view;
    // "a=b=c" and "noequals" are missing because a line needs exactly one equals sign. "  k = v  "
    // is trimmed as a whole but not around the sign, giving key "k " and value " v". An empty
    // value is kept, and of two equal keys the later one wins. The carriage return on the first
    // line does no harm.
    QMap<QString, QString> expected;
    expected.insert("10_$03", "later wins");
    expected.insert("k ", " v");
    expected.insert("x", "");
    expected.insert("13_$00", dish + "$00");
    QCOMPARE(view.modelMap, expected);
    // Checks that a missing file gives an empty map and also keeps this file from reaching later
    // tests.
    QFile::remove(m_install->path("bin/config/model.txt"));
    QBrowserView empty;
    QVERIFY(empty.modelMap.isEmpty());
}

void tst_QBrowserView::proposedFileName_data()
{
    QTest::addColumn<QByteArray>("header");
    QTest::addColumn<QString>("name");
    // The name is what follows the equals sign, without its quotes. It is then cut to the last
    // path part, with both slash and backslash as separators. No usable name gives an empty
    // string.
    QTest::newRow("quoted") << QByteArray("attachment; filename=\"report.xls\"") << "report.xls";
    QTest::newRow("plain") << QByteArray("attachment; filename=data.tar.gz") << "data.tar.gz";
    QTest::newRow("no equals sign") << QByteArray("attachment") << "";
    QTest::newRow("empty") << QByteArray() << "";
    // An equals sign at position 0 has no parameter name before it, so nothing is proposed even
    // though text follows.
    QTest::newRow("equals sign first") << QByteArray("=x.txt") << "";
    // "../../.bashrc" loses its folders and becomes ".bashrc", so a header cannot steer the
    // proposal to another folder.
    QTest::newRow("path reduced to its base name") << QByteArray("attachment; filename=\"../../.bashrc\"") << ".bashrc";
    QTest::newRow("windows path") << QByteArray("attachment; filename=\"C:\\tmp\\y.txt\"") << "y.txt";
    // ".." has no folder part to cut off, yet it names a folder and not a file, so it has to be
    // ruled out separately.
    QTest::newRow("parent only") << QByteArray("attachment; filename=\"..\"") << "";
    QTest::newRow("utf-8 name") << QByteArray("attachment; filename=\"\xe8\x8f\x9c.csv\"")
                                << QString::fromUtf8("\xe8\x8f\x9c.csv");
}

void tst_QBrowserView::proposedFileName()
{
    QFETCH(QByteArray, header);
    QFETCH(QString, name);
    // Called on the class, so these rows need no window.
    QCOMPARE(QBrowserView::proposedFileName(header), name);
}

void tst_QBrowserView::downloadIsSavedWhole()
{
    HttpStandIn server;
    QByteArray body;
    // The numbers with their commas come to 108890 bytes. Since the content never repeats in a
    // regular pattern, a lost, doubled or swapped block shows up in the comparison, which a
    // uniform filler would hide.
    for (int i = 0; i < 20000; ++i)
        body += QByteArray::number(i) + ',';
    HttpStandIn::Response response;
    response.body = body;
    response.contentType = "application/octet-stream";
    response.headers.append(qMakePair(QByteArray("Content-Disposition"), QByteArray("attachment; filename=\"../report.tar.gz\"")));
    server.route("GET", "/export", response);
    QVERIFY(server.start());

    const QString target = m_install->path("home/saved.tar.gz");
    QString title;
    QStringList filters;
    QString proposed;
    ModalDriver driver;
    // Runs while unsupportedContent is waiting in its dialog, so the values are captured by
    // reference and compared afterwards. A QVERIFY in here leaves only the lambda, not the test.
    driver.answer([&](QWidget *box) {
        auto *dialog = qobject_cast<QFileDialog *>(box);
        QVERIFY(dialog);
        title = dialog->windowTitle();
        filters = dialog->nameFilters();
        proposed = dialog->selectedFiles().value(0);
        ModalDriver::acceptFile(dialog, target);
    });

    QBrowserView view;
    QNetworkAccessManager network;
    QNetworkReply *reply = network.get(QNetworkRequest(QUrl(server.baseUrl() + "/export")));
    // Waits for the headers only. The body may still be arriving when the window takes over, so it
    // has to save both what is already buffered and what comes later.
    QTRY_VERIFY(!reply->rawHeader("Content-Disposition").isEmpty());
    // Called directly, in place of the signal the page would emit for a reply it cannot display.
    view.unsupportedContent(reply);
    QCOMPARE(title, QString("Save File"));
    // The filter uses everything after the first dot: "report.tar.gz" gives "*.tar.gz" and not
    // "*.gz". The "../" of the header is gone from the proposed name below.
    QCOMPARE(filters, QStringList{"All Files(*.tar.gz)"});
    QCOMPARE(QFileInfo(proposed).fileName(), QString("report.tar.gz"));
    // Saving goes on after the dialog has closed, so the size is polled until the whole body has
    // arrived.
    QTRY_COMPARE_WITH_TIMEOUT(QFileInfo(target).size(), qint64(body.size()), 10000);
    QFile saved(target);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QCOMPARE(saved.readAll(), body);
}

void tst_QBrowserView::downloadCancelledWritesNothing()
{
    HttpStandIn server;
    HttpStandIn::Response response;
    response.body = "x";
    response.headers.append(qMakePair(QByteArray("Content-Disposition"), QByteArray("attachment; filename=\"x.txt\"")));
    server.route("GET", "/x", response);
    QVERIFY(server.start());
    ModalDriver driver;
    driver.cancelFile();
    QBrowserView view;
    QNetworkAccessManager network;
    QPointer<QNetworkReply> reply = network.get(QNetworkRequest(QUrl(server.baseUrl() + "/x")));
    // Unlike the other downloads, this transfer is complete before the window gets it, so
    // cancelling cannot count on a later finished signal to release the reply.
    QTRY_VERIFY(reply->isFinished());
    // Listing the folder before and after shows a stray file under whatever name it was written.
    const QStringList before = QDir(QDir::homePath()).entryList(QDir::Files);
    view.unsupportedContent(reply);
    QCOMPARE(driver.seen().size(), 1);
    QCOMPARE(QDir(QDir::homePath()).entryList(QDir::Files), before);
    // The window owns the reply it was handed: nobody else would free the transfer.
    QTRY_VERIFY(reply.isNull());
}

void tst_QBrowserView::downloadCutOffLeavesNoFile()
{
    // The server promises more than it sends, then hangs up.
    QTcpServer server;
    // Port 0 lets the system pick a free port; serverPort() then supplies it for the request.
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    QPointer<QTcpSocket> peer;
    connect(&server, &QTcpServer::newConnection, this, [&] {
        peer = server.nextPendingConnection();
        // Announces 100000 bytes but sends 1000, so the client can tell that the transfer was cut
        // short. A plain QTcpServer is used so the test decides when to hang up.
        peer->write("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: 100000\r\n"
                    "Content-Disposition: attachment; filename=\"cut.bin\"\r\n\r\n"
                    + QByteArray(1000, 'c'));
    });
    const QString target = m_install->path("home/cut.bin");
    ModalDriver driver;
    driver.answer([&](QWidget *box) { ModalDriver::acceptFile(qobject_cast<QFileDialog *>(box), target); });

    QBrowserView view;
    QNetworkAccessManager network;
    QNetworkReply *reply = network.get(QNetworkRequest(QUrl(QString("http://127.0.0.1:%1/cut").arg(server.serverPort()))));
    QSignalSpy finished(reply, &QNetworkReply::finished);
    QTRY_VERIFY(!reply->rawHeader("Content-Disposition").isEmpty());
    view.unsupportedContent(reply);
    QCOMPARE(driver.seen().size(), 1);
    QVERIFY(!QFileInfo::exists(target)); // being written, not yet under its name
    // The peer is set in the connection handler and becomes null if the socket is destroyed, so it
    // is checked before use.
    QVERIFY(peer);
    peer->disconnectFromHost();
    // The broken transfer must have been reported as finished first; only then does the missing
    // file show that the partial data was dropped.
    QTRY_COMPARE(finished.count(), 1);
    QTRY_VERIFY(!QFileInfo::exists(target));
}

void tst_QBrowserView::downloadEndsWithItsWindow()
{
    // The server sends a quarter of the file, then stalls; the user closes the window.
    HttpStandIn server;
    HttpStandIn::Response response;
    response.body = QByteArray(200000, 'd');
    response.contentType = "application/octet-stream";
    response.headers.append(qMakePair(QByteArray("Content-Disposition"), QByteArray("attachment; filename=\"half.bin\"")));
    // 50000 of 200000 bytes are sent, which keeps the reply unfinished for as long as the window
    // is open.
    response.partialBytes = 50000;
    server.route("GET", "/half", response);
    QVERIFY(server.start());
    // A folder of its own, so that the listing at the end shows anything left behind by this
    // download and nothing else.
    const QString folder = m_install->path("home/downloads");
    QVERIFY(QDir().mkpath(folder));
    const QString target = folder + "/half.bin";
    ModalDriver driver;
    driver.answer([&](QWidget *box) { ModalDriver::acceptFile(qobject_cast<QFileDialog *>(box), target); });

    QPointer<QBrowserView> view = new QBrowserView;
    view->show();
    QWebPage *page = view->findChild<QWebView *>("webView")->page();
    // Fetched through the page's own network manager, as a real download would be, so the reply is
    // tied to the page that closing destroys.
    QNetworkReply *reply = page->networkAccessManager()->get(QNetworkRequest(QUrl(server.baseUrl() + "/half")));
    QSignalSpy arrived(reply, &QNetworkReply::readyRead);
    QTRY_VERIFY(!reply->rawHeader("Content-Disposition").isEmpty());
    view->unsupportedContent(reply);
    QCOMPARE(driver.seen().size(), 1);
    // Data must have arrived and been read by the window before it closes; otherwise there would
    // be nothing on disk to clean up.
    QTRY_VERIFY(!arrived.isEmpty());
    QCOMPARE(reply->bytesAvailable(), qint64(0)); // taken by the window
    QVERIFY(!reply->isFinished());

    view->close();
    // Carries out pending deferred deletions at once, including the one that close() has
    // requested.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QTRY_VERIFY(view.isNull());
    // Hidden files are listed too, so a temporary file under another name would also be found.
    QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList());
}

void tst_QBrowserView::commandStripPlacement()
{
    QBrowserView view;
    view.show();
    QFrame *strip = view.findChild<QFrame *>("frame_system_command");
    view.resize(1024, 768);
    QTRY_COMPARE(view.size(), QSize(1024, 768));
    // A resize hides the strip and moves it to the top right, one pixel from both edges: x is 1024
    // - 121 - 1 = 902. The inner widget is stretched over the whole window.
    QVERIFY(strip->isHidden());
    QCOMPARE(view.findChild<QWidget *>("widget")->geometry(), QRect(0, 0, 1024, 768));
    QCOMPARE(strip->geometry(), QRect(1024 - 121 - 1, 1, 121, 35));
    view.showCommandButtons();
    QVERIFY(strip->isVisible());
    // raise() moves a widget to the end of its parent's child list, so the last child is the
    // topmost one.
    QCOMPARE(view.children().last(), strip); // raised above its siblings
    view.resize(800, 600);
    QTRY_COMPARE(view.size(), QSize(800, 600));
    // Hidden again although it was shown explicitly before; after each resize showCommandButtons()
    // is needed to bring it back. Its new x is 800 - 121 - 1 = 678.
    QVERIFY(strip->isHidden());
    QCOMPARE(strip->pos(), QPoint(800 - 121 - 1, 1));
}

void tst_QBrowserView::cursorRule_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QVariant>("hideCursor");
    QTest::addColumn<bool>("hidden");
    // The pointer is hidden only if the catalogue entry for the key says so and the setting is 1.
    // Each further row breaks one of these conditions; "on" is not a number and counts as off.
    QTest::newRow("catalogue and setting agree") << "hidekey" << QVariant(1) << true;
    QTest::newRow("setting off") << "hidekey" << QVariant(0) << false;
    QTest::newRow("setting not a number") << "hidekey" << QVariant("on") << false;
    QTest::newRow("catalogue lacks the key") << "shown" << QVariant(1) << false;
    QTest::newRow("key not in the catalogue") << "absent" << QVariant(1) << false;
}

void tst_QBrowserView::cursorRule()
{
    QFETCH(QString, key);
    QFETCH(QVariant, hideCursor);
    QFETCH(bool, hidden);
    m_install->writeConfig({{"briskohq/hide_cursor", hideCursor}});
    QBrowserView view;
    // The window's object name is the key looked up in the catalogue, so it has to be set before
    // updateCursor().
    view.setObjectName(key);
    view.updateCursor();
    QCOMPARE(view.cursorHidden, hidden);
    // The web view is checked as well as the window, since a child widget can have a cursor of its
    // own.
    QCOMPARE(view.findChild<QWebView *>("webView")->cursor().shape() == Qt::BlankCursor, hidden);
    QCOMPARE(view.cursor().shape() == Qt::BlankCursor, hidden);
}

void tst_QBrowserView::cursorFollowsWindowState()
{
    m_install->writeConfig({{"briskohq/hide_cursor", 1}});
    QBrowserView view;
    view.setObjectName("hidekey");
    view.show();
    view.updateCursor();
    view.setWindowState(Qt::WindowFullScreen);
    QTRY_VERIFY(CursorVisibility::isHidden());
    // Qt keeps override cursors on a stack. If a repeated full screen request pushed a second one,
    // the single restore on minimizing would leave the pointer hidden.
    view.setWindowState(Qt::WindowFullScreen); // idempotent
    QVERIFY(CursorVisibility::isHidden());
    view.setWindowState(Qt::WindowMinimized);
    QTRY_VERIFY(!CursorVisibility::isHidden());
    // A null override cursor shows that the stack is empty again, not merely that another shape is
    // on top.
    QVERIFY(!QApplication::overrideCursor());

    QBrowserView plain; // cursor not hidden: state changes leave the pointer alone
    plain.show();
    plain.setWindowState(Qt::WindowFullScreen);
    QTest::qWait(50);
    QVERIFY(!CursorVisibility::isHidden());
}

void tst_QBrowserView::freeingPort_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("ourProgram");
    QTest::addColumn<bool>("killed");
    // A foreign process is killed only if its address collides with the loopback bind: all
    // addresses or loopback itself. One on a different loopback address keeps running, and so does
    // a program from our own installation.
    QTest::newRow("foreign on any address") << "0.0.0.0" << false << true;
    QTest::newRow("foreign on loopback") << "127.0.0.1" << false << true;
    QTest::newRow("foreign elsewhere does not block the bind") << "127.0.0.2" << false << false;
    QTest::newRow("our own program") << "0.0.0.0" << true << false;
}

void tst_QBrowserView::freeingPort()
{
    QFETCH(QString, address);
    QFETCH(bool, ourProgram);
    QFETCH(bool, killed);
    // Below 32768, so the conversion to short in the call keeps the value.
    const quint16 port = 18850;
    QString program = PORTHOLDER;
    if (ourProgram) {
        // The same holder program counts as ours when it runs from the installation's bin folder,
        // so this row differs from the first only in where the executable lies.
        program = m_install->bin() + "/portholder";
        // QFile::copy does not overwrite, so a copy left by an earlier run would make it fail.
        QFile::remove(program);
        QVERIFY(QFile::copy(PORTHOLDER, program));
        QVERIFY(QFile::setPermissions(program, QFile::permissions(PORTHOLDER)));
    }
    qint64 pid = 0;
    QVERIFY(ChildProcess::startDetached(program, {address, QString::number(port)}, QString(), &pid));
    // The holder starts on its own time; without this wait the window might look for a listener
    // before there is one.
    QTRY_VERIFY_WITH_TIMEOUT(isListeningOn(port), 5000);

    QBrowserView view;
    view.killprocessListenerOnPort(short(port));
    if (killed) {
        QTRY_VERIFY_WITH_TIMEOUT(!isListeningOn(port), 5000);
    } else {
        QTest::qWait(300);
        QVERIFY(isListeningOn(port));
        // The survivor has to be ended here, because it runs detached and would keep the port
        // taken for the next row.
        QVERIFY(PortOwners::kill(pid));
        QTRY_VERIFY_WITH_TIMEOUT(!isListeningOn(port), 5000);
    }
}

void tst_QBrowserView::splashFollowsLoads()
{
    HttpStandIn server;
    QVERIFY(servePages(server, {"/pos", "/next"}));

    QBrowserView view;
    // The splash is found by the name "100_200_100_200", which is this name twice with an
    // underscore between, so it must be set before the first load.
    view.setObjectName("100_200");
    view.show();
    // A failed load keeps its splash.
    const quint16 deadPort = FreePort::tcp();
    // With nobody listening on this port the connection is refused and the load fails.
    QVERIFY(deadPort > 0);
    auto *webView = view.findChild<QWebView *>("webView");
    QSignalSpy finished(webView, &QWebView::loadFinished);
    view.setUrl(QString("http://127.0.0.1:%1/dead").arg(deadPort));
    QTRY_VERIFY_WITH_TIMEOUT(!finished.isEmpty(), 15000);
    // A QPointer, so that the checks after the next load notice if this splash has been deleted.
    QPointer<QSplashScreen> failedSplash = view.findChild<QSplashScreen *>("100_200_100_200");
    QVERIFY(failedSplash);
    QVERIFY(failedSplash->isVisible());
    QVERIFY(failedSplash->testAttribute(Qt::WA_DeleteOnClose));

    finished.clear();
    view.setUrl(server.baseUrl() + "/pos");
    // Looks for a successful finish anywhere in the list, since a load that gets interrupted may
    // add a failed one.
    QTRY_VERIFY_WITH_TIMEOUT(finished.contains(QVariantList{true}), 15000);
    // The splash of the successful load is gone; the earlier one stays until the window closes.
    QTRY_COMPARE(view.findChildren<QSplashScreen *>("100_200_100_200").size(), 1);
    QVERIFY(failedSplash);
    QCOMPARE(view.findChild<QSplashScreen *>("100_200_100_200"), failedSplash.data());

    // Later loads show no splash.
    view.setUrl(server.baseUrl() + "/pos");
    // A second request proves that the load really happened, so the unchanged splash count below
    // means something. The wait that follows gives an unwanted splash time to appear.
    QTRY_COMPARE_WITH_TIMEOUT(server.count("/pos"), 2, 10000);
    QTest::qWait(200);
    QCOMPARE(view.findChildren<QSplashScreen *>("100_200_100_200").size(), 1);
}

void tst_QBrowserView::linkClickLoadsInSameView()
{
    HttpStandIn server;
    QVERIFY(servePages(server, {"/next"}));
    QBrowserView view;
    auto *webView = view.findChild<QWebView *>("webView");
    const int windows = QApplication::topLevelWidgets().size();
    // Emitted by hand in place of a mouse click; with all links delegated this signal is what the
    // window gets from a click.
    emit webView->linkClicked(QUrl(server.baseUrl() + "/next"));
    QTRY_COMPARE_WITH_TIMEOUT(server.count("/next"), 1, 10000);
    QTRY_COMPARE(webView->url(), QUrl(server.baseUrl() + "/next"));
    // The link must not have opened another window: the number of top-level widgets is the same as
    // before the click.
    QCOMPARE(QApplication::topLevelWidgets().size(), windows);
}

void tst_QBrowserView::pagePrintOpensPreview()
{
    QBrowserView view;
    auto *webView = view.findChild<QWebView *>("webView");
    QSignalSpy loaded(webView, &QWebView::loadFinished);
    webView->setHtml("<html><head><title>Menu</title></head><body><p>one page</p></body></html>");
    // The preview title is taken from the page title, so the page has to be loaded before printing
    // is requested.
    QTRY_VERIFY(!loaded.isEmpty());

    QString title;
    QSize size;
    // Starts at -1 because both expected enum values are 0; a start value of 0 would pass even if
    // no preview had ever been seen.
    int viewMode = -1;
    int zoomMode = -1;
    bool modal = false;
    QTimer poll;
    // printRequested blocks in the preview's own event loop, where this timer still fires. Each
    // tick looks for a visible preview, notes its state and rejects it, which lets the blocked
    // call return.
    connect(&poll, &QTimer::timeout, this, [&] {
        for (QWidget *w : QApplication::topLevelWidgets()) {
            auto *dialog = qobject_cast<QPrintPreviewDialog *>(w);
            if (!dialog || !dialog->isVisible())
                continue;
            title = dialog->windowTitle();
            size = dialog->size();
            modal = dialog->isModal();
            if (auto *preview = dialog->findChild<QPrintPreviewWidget *>()) {
                viewMode = preview->viewMode();
                zoomMode = preview->zoomMode();
            }
            dialog->reject();
        }
    });
    // Has to run before the request below, as nothing after that call executes until the dialog is
    // closed.
    poll.start(50);
    view.printRequested(webView->page()->mainFrame());
    // The page title "Menu" is placed directly in front of "Print Preview", with no space between
    // them.
    QCOMPARE(title, QString("MenuPrint Preview"));
    QCOMPARE(size, QSize(800, 600));
    QVERIFY(modal);
    QCOMPARE(viewMode, int(QPrintPreviewWidget::SinglePageView));
    QCOMPARE(zoomMode, int(QPrintPreviewWidget::CustomZoom));
}

// Creates a QApplication, which the widgets need, and runs the tests. The moc file is included
// because the Q_OBJECT class is declared in this source file and not in a header.
QTEST_MAIN(tst_QBrowserView)
#include "tst_qbrowserview.moc"
