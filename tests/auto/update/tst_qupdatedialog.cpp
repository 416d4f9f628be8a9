/*
 * Drives an update from the first request to the started installer, with QCheckUpdate and
 * QUpdateDialog running inside the test process. A check asks /update at the address in
 * BRISKO_UPDATE_URL, a usable reply brings up the dialog, and a click on bt_ok fetches the
 * package, tests it and runs the script inside it. Results are read from the status in the ended
 * signal, the error text of the progress dialog, the requests the server counted, and the marker
 * file that the packaged script writes. init() builds a new install folder and server for each
 * data row, so makePackage() and marker() can be used only after it has run.
 */
#include "qcheckupdate.h"
#include "qdownloadfileprogressdialog.h"
#include "qupdatedialog.h"

#include "childprocess.h"
#include "httpstandin.h"
#include "loopbackaddress.h"
#include "modaldriver.h"
#include "peakmemory.h"
#include "picturebomb.h"
#include "rawhttppeer.h"
#include "tempinstall.h"

#include <QCryptographicHash>
#include <QDesktopServices>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTranslator>
#include <QtTest>

#include <limits>
#include <unistd.h>

// The update check and the download, test and hand-over, in-process against an HTTP stand-in.
class tst_QUpdateDialog : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls init() and cleanup() around every data row, but runs a _data function before
    // the first init(). The _data functions therefore must not touch m_install or m_http.
    void init();
    void cleanup();
    void sizeText_data();
    void sizeText();
    void saveName_data();
    void saveName();
    void fileSize_data();
    void fileSize();
    void request_data();
    void request();
    void reply_data();
    void reply();
    void checkEndsByItsDeadline_data();
    void checkEndsByItsDeadline();
    void cutRequestsEndTheirConnections_data();
    void cutRequestsEndTheirConnections();
    void emptyReplyShowsTheUrl();
    void forms();
    void offerTextsLoadNoPicture();
    void stagingFolderMustBeOurs();
    void chineseTexts();
    void translatorByLocale_data();
    void translatorByLocale();
    void flow_data();
    void flow();
    void slowAndStalledDownloads_data();
    void slowAndStalledDownloads();
    void digestOnlyFromATrustedReply_data();
    void digestOnlyFromATrustedReply();
    void downloadStopsAtItsSize();
    void downloadDeadline();
    void downloadEndsByItsDeadline_data();
    void downloadEndsByItsDeadline();
    void downloadsOnlyOverTheWeb();
    void links();

private:
    // Builds a real 7z archive around a small shell script and returns its bytes. An empty result
    // means that the script could not be written or that 7z failed, so callers check for it before
    // going on. With withInstaller false the archive is still valid but holds no file named
    // update.
    QByteArray makePackage(bool withInstaller = true);
    // The update service's offer of the package, with its digest, at <base>/files/pkg.7z.
    static QByteArray offer(const QByteArray &package, const QString &base);
    // The packaged script writes its arguments here. If the file exists the installer ran, and its
    // content tells which folder it was given.
    QString marker() const { return m_install->path(QStringLiteral("marker")); }

    // Created by init() and dropped by cleanup(), so nothing that one row leaves in the install
    // folder reaches the next.
    std::unique_ptr<TempInstall> m_install;
    // Also new for each row, which starts the request counts at zero; the tests compare them with
    // exact numbers.
    std::unique_ptr<HttpStandIn> m_http;
};

// A failed start of the server fails init(), and Qt Test then does not run the test function, so
// no test works against a server that is not there.
void tst_QUpdateDialog::init()
{
    m_install = std::make_unique<TempInstall>();
    m_http = std::make_unique<HttpStandIn>();
    QVERIFY(m_http->start());
    // Tests that need another peer overwrite this variable afterwards, before they call check().
    qputenv("BRISKO_UPDATE_URL", m_http->baseUrl().toUtf8());
}

// Clears the address whatever the test last put there, since some tests replace the one set by
// init().
void tst_QUpdateDialog::cleanup()
{
    qunsetenv("BRISKO_UPDATE_URL");
    m_http.reset();
    m_install.reset();
}

// The rows sit on both sides of each unit limit. A unit changes only above 1024 of the smaller
// one: 1024 is still shown in B, 1025 becomes 1.0 KB, and 1048576 is still 1024.0 KB.
void tst_QUpdateDialog::sizeText_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<QString>("text");
    QTest::newRow("1 B") << qint64(1) << "File Size: 1 B";
    QTest::newRow("1024") << qint64(1024) << "File Size: 1024 B";
    QTest::newRow("1025") << qint64(1025) << "File Size: 1.0 KB";
    QTest::newRow("1048576") << qint64(1048576) << "File Size: 1024.0 KB";
    QTest::newRow("1048577") << qint64(1048577) << "File Size: 1.0 MB";
    // 5000000 / 1048576 is about 4.77, and the expected text is 4.0: the number is cut to whole
    // units, not rounded.
    QTest::newRow("5000000") << qint64(5000000) << "File Size: 4.0 MB";
}

// Runs with no translator installed, so it compares the English texts; chineseTexts() covers the
// translated form.
void tst_QUpdateDialog::sizeText()
{
    QFETCH(qint64, size);
    QFETCH(QString, text);
    QCOMPARE(QUpdateDialog::sizeText(size), text);
}

// The name comes from the last part of the URL's path, without the query. Where that part is empty
// or would make a hidden file, update.7z is expected instead.
void tst_QUpdateDialog::saveName_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("name");
    QTest::newRow("plain") << "https://h/files/pkg.7z" << "pkg.7z";
    QTest::newRow("query") << "https://h/files/pkg.7z?x=1" << "pkg.7z";
    QTest::newRow("dot dot") << "https://h/files/../../etc/x.7z" << "x.7z";
    // Decoded, the last part reads ../../bin/sh, which would lead out of the folder the file is
    // saved in.
    QTest::newRow("encoded slash") << "https://h/files/..%2F..%2Fbin%2Fsh" << "update.7z";
    QTest::newRow("no name") << "https://h/files/" << "update.7z";
    QTest::newRow("hidden") << "https://h/.profile" << "update.7z";
}

void tst_QUpdateDialog::saveName()
{
    QFETCH(QString, url);
    QFETCH(QString, name);
    const QString saved = QUpdateDialog::saveName(url);
    // A row that expects update.7z also accepts another name, provided it has no slash and no
    // leading dot. For the encoded slash, sh would pass and ../sh would not. The other rows need
    // the exact name.
    if (name == QLatin1String("update.7z") && saved != name)
        QVERIFY2(!saved.contains(QLatin1Char('/')) && !saved.startsWith(QLatin1Char('.')), qPrintable(saved));
    else
        QCOMPARE(saved, name);
}

// The size arrives as a loosely typed JSON value. Numbers and numeric text count, the latter even
// with spaces around it; anything else gives 0, which reply_data() shows to be no offer.
void tst_QUpdateDialog::fileSize_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<qint64>("size");
    QTest::newRow("number") << QVariant(1234.0) << qint64(1234);
    QTest::newRow("numeric text") << QVariant(" 99 ") << qint64(99);
    QTest::newRow("text") << QVariant("big") << qint64(0);
    QTest::newRow("missing") << QVariant() << qint64(0);
    // QVariant itself would convert true to 1, so this row makes sure that a boolean is not taken
    // for a size of one byte.
    QTest::newRow("true") << QVariant(true) << qint64(0);
}

void tst_QUpdateDialog::fileSize()
{
    QFETCH(QVariant, value);
    QFETCH(qint64, size);
    QCOMPARE(QCheckUpdate::fileSizeOf(value), size);
}

// An install counts as a server only when all four folders exist; with one of them missing it asks
// as a client. Version and language come from the version file.
void tst_QUpdateDialog::request_data()
{
    QTest::addColumn<QStringList>("folders");
    QTest::addColumn<QByteArray>("versionFile");
    QTest::addColumn<QString>("query");
    const QStringList all{"data", "tomcat", "pgsql", "kvsoft"};
    QTest::newRow("server") << all << QByteArray("[briskohq]\nversion=5.0.0\nlanguage=en\n")
                            << "type=server&version=5.0.0&lang=en";
    // Makes one row for each folder, with that folder missing and the other three present, so each
    // of them is shown to matter. The language is zh here, to show that it follows the file.
    for (const QString &missing : all) {
        QStringList some = all;
        some.removeAll(missing);
        QTest::newRow(qPrintable("without " + missing)) << some << QByteArray("[briskohq]\nversion=5.0.0\nlanguage=zh\n")
                                                        << "type=client&version=5.0.0&lang=zh";
    }
    // The fr_CA in this row is not compared: without a version file, request() checks the query
    // only up to lang=.
    QTest::newRow("no version file") << QStringList() << QByteArray() << "type=client&version=&lang=fr_CA";
}

void tst_QUpdateDialog::request()
{
    QFETCH(QStringList, folders);
    QFETCH(QByteArray, versionFile);
    QFETCH(QString, query);
    // Removed first so that the row alone decides whether data exists; the loop below makes it
    // again when the row lists it.
    QDir(m_install->path(QStringLiteral("data"))).removeRecursively();
    for (const QString &folder : folders)
        QDir().mkpath(m_install->path(folder));
    // Likewise, a version file that is already there must not answer for the row that has none.
    QFile::remove(m_install->path(QStringLiteral("version")));
    if (!versionFile.isEmpty())
        QVERIFY(m_install->writeFile(QStringLiteral("version"), versionFile));
    QLocale::setDefault(QLocale(QStringLiteral("fr_CA")));
    // A reply with size 0 brings no offer, so the check ends by itself and leaves no dialog to
    // close.
    m_http->json("GET", QStringLiteral("/update"), "{\"version\":\"5.0.0\",\"fileSize\":0}");
    QCheckUpdate checker;
    // The spy is connected before check() starts, so an early signal is not lost.
    QSignalSpy ended(&checker, &QCheckUpdate::ended);
    checker.check();
    QVERIFY(ended.wait(10000));
    QCOMPARE(m_http->requests(QStringLiteral("/update")).size(), 1);
    const QString sent = m_http->requests(QStringLiteral("/update")).first().query;
    // The system locale is the process's, not QLocale's default: only check the other keys then.
    if (versionFile.isEmpty())
        QVERIFY2(sent.startsWith(QStringLiteral("type=client&version=&lang=")), qPrintable(sent));
    else
        QCOMPARE(sent, query);
}

// An offer needs a JSON object with a version, a size above 0 and an http or https link. Each
// refused row breaks at least one of these conditions.
void tst_QUpdateDialog::reply_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("offered");
    QTest::newRow("offer") << QByteArray("{\"version\":\"5.1\",\"fileSize\":2048,\"updateFile\":\"https://h/p.7z\",\"changeLog\":\"https://h/c\"}") << true;
    // Pairs a size given as text with a plain http link: both are still good enough for an offer
    // to be shown.
    QTest::newRow("size as text") << QByteArray("{\"version\":\"5.1\",\"fileSize\":\"2048\",\"updateFile\":\"http://h/p.7z\"}") << true;
    QTest::newRow("file link") << QByteArray("{\"version\":\"5.1\",\"fileSize\":2048,\"updateFile\":\"file:///dev/zero\"}") << false;
    QTest::newRow("ftp link") << QByteArray("{\"version\":\"5.1\",\"fileSize\":2048,\"updateFile\":\"ftp://h/p.7z\"}") << false;
    QTest::newRow("path without a scheme") << QByteArray("{\"version\":\"5.1\",\"fileSize\":2048,\"updateFile\":\"/dev/zero\"}") << false;
    QTest::newRow("no link") << QByteArray("{\"version\":\"5.1\",\"fileSize\":2048}") << false;
    QTest::newRow("size 0") << QByteArray("{\"version\":\"5.1\",\"fileSize\":0}") << false;
    QTest::newRow("no version") << QByteArray("{\"fileSize\":2048}") << false;
    QTest::newRow("array") << QByteArray("[{\"version\":\"5.1\",\"fileSize\":2048}]") << false;
    // Would give a version and a size if it were evaluated as script. It is not JSON, so it must
    // end like any other unreadable reply.
    QTest::newRow("script, never run") << QByteArray("(function(){ return {version:'5.1', fileSize:2048}; })()") << false;
    QTest::newRow("not json") << QByteArray("<html>busy</html>") << false;
}

// An offer and a refusal both end with status 0, so the status alone does not tell them apart. The
// test looks at the dialog: it becomes visible for an offer and is never created for a refusal.
void tst_QUpdateDialog::reply()
{
    QFETCH(QByteArray, body);
    QFETCH(bool, offered);
    m_http->json("GET", QStringLiteral("/update"), body);
    QCheckUpdate checker;
    QSignalSpy ended(&checker, &QCheckUpdate::ended);
    checker.check();
    if (offered) {
        // The dialog pointer is null until the reply has been handled in the event loop, hence the
        // null check inside the polled condition.
        QTRY_VERIFY_WITH_TIMEOUT(checker.dialog() && checker.dialog()->isVisible(), 10000);
        QCOMPARE(checker.dialog()->findChild<QLabel *>(QStringLiteral("label_version"))->text(), QStringLiteral("5.1"));
        // 2048 / 1024 gives 2.0 KB, for the row with a number and for the one with text alike.
        QCOMPARE(checker.dialog()->findChild<QLabel *>(QStringLiteral("label_size"))->text(), QStringLiteral("File Size: 2.0 KB"));
        // The check stays open while the offer is on screen; the click on bt_cancel is what ends
        // it, and it does so before mouseClick() returns.
        QCOMPARE(ended.count(), 0);
        QTest::mouseClick(checker.dialog()->findChild<QPushButton *>(QStringLiteral("bt_cancel")), Qt::LeftButton);
        QCOMPARE(ended.count(), 1);
        QCOMPARE(ended.first().first().toInt(), 0);
        // The test deletes the dialog itself while the checker still exists, as the other tests
        // that go through a checker do.
        delete checker.dialog();
    } else {
        QVERIFY(ended.wait(10000));
        QCOMPARE(ended.first().first().toInt(), 0);
        QVERIFY(!checker.dialog());
    }
}

void tst_QUpdateDialog::checkEndsByItsDeadline_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("accepts and never answers") << "silent";
    QTest::newRow("drips a byte every 300 ms") << "drip";
}

// A service that holds the check, silently or with a trickle of bytes, ends it at the
// deadline as a failed request does: no offer, status 0.
void tst_QUpdateDialog::checkEndsByItsDeadline()
{
    QFETCH(QString, kind);
    HttpStandIn::Response response;
    if (kind == QLatin1String("silent")) {
        // The request is accepted and no byte of a reply follows, so nothing but the deadline can
        // end this check.
        response.neverAnswer = true;
    } else {
        // An offer, were it read whole (a minute from now).
        response.body = R"({"version":"5.1","fileSize":2048,"updateFile":"https://h/p.7z","pad":")" + QByteArray(200, 'x') + "\"}";
        // One byte every 300 ms: the 200 padding bytes alone take 60 s, against a deadline of 2 s.
        // As bytes keep coming, a limit on silence alone would not end this check.
        response.chunkBytes = 1;
        response.chunkDelayMs = 300;
    }
    m_http->route("GET", QStringLiteral("/update"), response);
    QCheckUpdate checker;
    // Has to be set before check() so that it applies to the request started there.
    checker.setDeadline(2000);
    QSignalSpy ended(&checker, &QCheckUpdate::ended);
    checker.check();
    // 30 s is well above the 2 s deadline but below the 60 s of the drip, so a check that read the
    // reply to its end would fail here.
    QVERIFY(ended.wait(30000));
    QCOMPARE(ended.first().first().toInt(), 0);
    QVERIFY(!checker.dialog());
    // A check that ran into its deadline is not sent again.
    QCOMPARE(m_http->count(QStringLiteral("/update")), 1);
}

// start opens the reply and piece is what the peer goes on sending. Each row aims at a different
// limit. A check that is cut ends with 0, a download with 1.
void tst_QUpdateDialog::cutRequestsEndTheirConnections_data()
{
    QTest::addColumn<QString>("request");
    QTest::addColumn<QByteArray>("start");
    QTest::addColumn<QByteArray>("piece");
    QTest::addColumn<int>("status");
    const QByteArray ok = "HTTP/1.1 200 OK\r\n";
    // Neither start nor piece contains the end of the header line, so the line grows by 65536
    // bytes at a time.
    QTest::newRow("check, endless header line") << "check" << ok + "X-Endless: " << QByteArray(65536, 'a') << 0;
    // With both parts empty the peer sends nothing at all, which leaves the 2 s deadline to end
    // the check.
    QTest::newRow("check, silent past its deadline") << "check" << QByteArray() << QByteArray() << 0;
    // Every line is complete but the blank line that ends the headers never comes. One piece is
    // 6000 lines of 11 bytes, or 66000 bytes of headers.
    QTest::newRow("download, endless header lines") << "download" << ok << QByteArray("X-Many: b\r\n").repeated(6000) << 1;
    // Here the headers are complete, and the body passes the size named in the offer, which is
    // that of the small package from makePackage().
    QTest::newRow("download, past its size") << "download" << ok + "Content-Length: 900000000\r\n\r\n"
                                             << QByteArray(65536, 'p') << 1;
}

// Whatever ends the check or the download early (the header budget, the deadline, the
// package's size), its connection ends with it, and the updater is idle afterwards.
void tst_QUpdateDialog::cutRequestsEndTheirConnections()
{
    QFETCH(QString, request);
    QFETCH(QByteArray, start);
    QFETCH(QByteArray, piece);
    QFETCH(int, status);
    // The handler holds start and piece by reference. That works because both are declared before
    // the peer and so outlive it.
    RawHttpPeer peer([&](int, const QByteArray &) { return RawHttpPeer::endless(start, piece); });
    QVERIFY(peer.start());
    const QByteArray package = makePackage();
    QVERIFY(!package.isEmpty());
    // A check row points the updater itself at the peer. A download row keeps the ordinary server
    // for the offer and sends just the package request to the peer.
    if (request == QLatin1String("check"))
        qputenv("BRISKO_UPDATE_URL", peer.url(QString()).toUtf8());
    else
        m_http->json("GET", QStringLiteral("/update"), offer(package, peer.url(QString())));
    QCheckUpdate checker;
    checker.setDeadline(2000);
    QSignalSpy ended(&checker, &QCheckUpdate::ended);
    checker.check();
    if (request == QLatin1String("download")) {
        QTRY_VERIFY_WITH_TIMEOUT(checker.dialog() && checker.dialog()->isVisible(), 10000);
        checker.dialog()->setFailureDelay(100);
        QTest::mouseClick(checker.dialog()->findChild<QPushButton *>(QStringLiteral("bt_ok")), Qt::LeftButton);
    }
    QVERIFY(ended.wait(30000));
    QCOMPARE(ended.first().first().toInt(), status);
    // The updater, not the peer, has to close the connection; the peer would go on sending or
    // waiting.
    QVERIFY(peer.waitEndedByClient(1, 5000));
    // One request in all: an early end must not lead to a second try.
    QCOMPARE(peer.requests().size(), 1);
    // Returns a text that says what was still going on; an empty one means idle. Any other text
    // becomes the failure message.
    const QString quiet = peer.quietAfterwards();
    QVERIFY2(quiet.isEmpty(), qPrintable(quiet));
    // In the check rows no offer ever arrived. Deleting a null pointer does nothing, so the rows
    // need no separate ending.
    delete checker.dialog();
}

// An empty body is reported to the user, unlike the unreadable replies in reply_data(): a message
// box titled ERROR shows the address that was asked.
void tst_QUpdateDialog::emptyReplyShowsTheUrl()
{
    m_http->json("GET", QStringLiteral("/update"), QByteArray());
    ModalDriver driver;
    // Set up before check(), because the box waits for an answer and the test could not click it
    // from the code that follows.
    driver.answer([](QWidget *box) { qobject_cast<QMessageBox *>(box)->button(QMessageBox::Ok)->click(); });
    QCheckUpdate checker;
    QSignalSpy ended(&checker, &QCheckUpdate::ended);
    checker.check();
    QVERIFY(ended.wait(20000));
    QCOMPARE(driver.seen().size(), 1);
    QCOMPARE(driver.seen().first().title, QStringLiteral("ERROR"));
    // Compares just the beginning, up to the type; the version and language in the rest depend on
    // the install and the system.
    QVERIFY(driver.seen().first().text.startsWith(m_http->baseUrl() + QStringLiteral("/update?type=client")));
}

// Pins the parts of both dialogs that the program and the other tests rely on: window flags, link
// markup, widget names and the folder for the download.
void tst_QUpdateDialog::forms()
{
    QUpdateDialog dialog;
    QCOMPARE(int(dialog.windowFlags()), 0x4080F);
    QCOMPARE(dialog.windowModality(), Qt::ApplicationModal);
    QVERIFY(dialog.testAttribute(Qt::WA_TranslucentBackground));
    // The arguments are the version, the size in bytes, the package link and the change log link.
    // The save path checked below takes its file name from the package link.
    dialog.setUpdateInfo(QStringLiteral("5.1.0"), 5000000, QStringLiteral("https://h/p.7z"), QStringLiteral("https://h/log"));
    const QString changeLog = dialog.findChild<QLabel *>(QStringLiteral("label_changeLog"))->text();
    QCOMPARE(changeLog, QStringLiteral("<html><head/><body><p>View <a href=\"https://h/log\"><span style=\" text-decoration: underline; color:#0000ff;\">Change Log</span></a></p></body></html>"));
    QVERIFY(dialog.findChild<QLabel *>(QStringLiteral("label_download"))->text().contains(QStringLiteral("<a href=\"https://h/p.7z\">")));
    QCOMPARE(QFileInfo(dialog.savePath()).fileName(), QStringLiteral("p.7z"));
    QCOMPARE(QFileInfo(dialog.savePath()).absolutePath(), QDir::tempPath() + QStringLiteral("/briskohq-%1").arg(::getuid()));
    // In Qt's permission flags 0x0070 holds the group's bits and 0x0007 those of others. The
    // masked value must be empty, so the folder is open to its owner alone.
    QCOMPARE(QFile::permissions(QFileInfo(dialog.savePath()).absolutePath()) & 0x0077, QFileDevice::Permissions());
    // The other tests look these widgets up by name and use the result without a null check. A
    // renamed widget fails here with its name as the message.
    for (const char *name : {"widgetContent", "label", "label_version", "label_changeLog", "label_download", "label_size", "bt_ok", "bt_cancel"})
        QVERIFY2(dialog.findChild<QWidget *>(QLatin1String(name)), name);
    QDownloadFileProgressDialog progress;
    QCOMPARE(int(progress.windowFlags()), 0x4080F);
    // Read before setRange() and setValue(), so this is the value a new dialog starts with.
    QCOMPARE(progress.findChild<QProgressBar *>(QStringLiteral("progressBar"))->value(), 24);
    progress.setRange(0, 200);
    progress.setValue(50);
    progress.setErrorMessage(QStringLiteral("e"));
    QCOMPARE(progress.errorMessage(), QStringLiteral("e"));
}

// The version and both links come from the update service: shown, they never load a picture
// (256 MB decoded) that they name inline, and the links still lead where the service said.
void tst_QUpdateDialog::offerTextsLoadNoPicture()
{
    // Built before the peak is reset, so the memory needed to make the picture is not counted.
    // Decoded at four bytes a pixel, 8000 x 8000 pixels take 256,000,000 bytes.
    const QString picture = QString::fromLatin1(PictureBomb::inlineImage(PictureBomb::blackPng(8000, 8000)));
    // The text closes the href attribute and its tag, adds the picture, then opens another link so
    // that the markup around it would still be well formed. Put in unescaped, it would make the
    // label load the picture.
    const QString link = QStringLiteral("https://h/p.7z\">") + picture + QStringLiteral("<a href=\"x");
    // VmHWM is the highest resident size so far. Without a reset, a larger peak from an earlier
    // test would hide the growth measured here.
    QVERIFY(PeakMemory::reset());
    const qint64 before = PeakMemory::statusKb("VmRSS");
    {
        QUpdateDialog dialog;
        dialog.setUpdateInfo(picture, 5000000, link, link);
        dialog.show();
        // The labels have to be laid out for a picture in them to be loaded, so the test waits
        // until the window is really on screen.
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        // The label keeps the version exactly as it was given, markup included.
        QCOMPARE(dialog.findChild<QLabel *>(QStringLiteral("label_version"))->text(), picture);
        QCOMPARE(dialog.findChild<QLabel *>(QStringLiteral("label_download"))->text(),
                 QStringLiteral("<html><head/><body><p><a href=\"%1\"><span style=\" text-decoration: underline; "
                                "color:#0000ff;\">Manually download</span></a></p></body></html>")
                     .arg(link.toHtmlEscaped()));
    }
    // The dialog is already gone, but VmHWM keeps the peak reached while it was shown, so a
    // picture loaded for a moment would still count.
    const qint64 grown = PeakMemory::statusKb("VmHWM") - before;
    qInfo("peak grew by %lld kB", grown);
    // 131072 kB is about half of what the decoded picture would take: ordinary growth from showing
    // a dialog fits below it, the picture does not.
    QVERIFY2(grown < 128 * 1024, qPrintable(QString::number(grown)));
}

// Puts something unsuitable in the place of the staging folder twice, and each time expects an
// empty path. With the place free, the folder is made with access for its owner only.
void tst_QUpdateDialog::stagingFolderMustBeOurs()
{
    const QString folder = QDir::tempPath() + QStringLiteral("/briskohq-%1").arg(::getuid());
    QVERIFY(QDir().mkpath(folder));
    // The folder belongs to this user, but others may write to it; the permissions alone are
    // enough to refuse it.
    QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther
                                              | QFile::WriteOther | QFile::ExeOther));
    QCOMPARE(QUpdateDialog::stagingFolder(), QString());
    QVERIFY(QDir(folder).removeRecursively());
    QVERIFY(QDir().mkpath(m_install->path(QStringLiteral("elsewhere"))));
    // The link points to an ordinary folder of the same user, so it is refused for being a link,
    // not for where it leads.
    QVERIFY(QFile::link(m_install->path(QStringLiteral("elsewhere")), folder));
    QCOMPARE(QUpdateDialog::stagingFolder(), QString());
    // Removes the link itself and not the folder behind it. The call that follows then finds
    // nothing in its way and creates the folder.
    QVERIFY(QFile::remove(folder));
    QCOMPARE(QUpdateDialog::stagingFolder(), folder);
    QCOMPARE(QFile::permissions(folder) & 0x0077, QFileDevice::Permissions());
}

void tst_QUpdateDialog::chineseTexts()
{
    QTranslator zh;
    QVERIFY(zh.load(QStringLiteral(":/language/update_zh.qm")));
    QVERIFY(QFile::exists(QStringLiteral(":/language/update_en.qm")));
    // Installed before the dialogs are made, since their titles are read from dialogs built
    // afterwards.
    QCoreApplication::installTranslator(&zh);
    QCOMPARE(QUpdateDialog::sizeText(5000000), QStringLiteral("文件大小: 4.0M字节"));
    QUpdateDialog dialog;
    QCOMPARE(dialog.windowTitle(), QStringLiteral("自动更新"));
    QCOMPARE(QDownloadFileProgressDialog().windowTitle(), QStringLiteral("文件下载进度"));
    // Taken out again so that the tests that follow see the English texts.
    QCoreApplication::removeTranslator(&zh);
}

// own tells whether the locale has texts of its own. The title shows which texts were loaded, as
// the Chinese ones also serve locales that have none.
void tst_QUpdateDialog::translatorByLocale_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<bool>("own");
    QTest::addColumn<QString>("title");
    QTest::newRow("Chinese") << "zh_CN" << true << "自动更新";
    QTest::newRow("Chinese, Taiwan") << "zh_TW" << true << "自动更新";
    QTest::newRow("English") << "en_US" << true << "Form";
    QTest::newRow("French: the Chinese texts") << "fr_FR" << false << "自动更新";
    QTest::newRow("C") << "C" << false << "自动更新";
}

void tst_QUpdateDialog::translatorByLocale()
{
    QFETCH(QString, locale);
    QFETCH(bool, own);
    QFETCH(QString, title);
    QTranslator translator;
    // False does not mean that the translator stayed empty: for fr_FR it holds the Chinese texts,
    // and the title below proves it.
    QCOMPARE(QCheckUpdate::loadTranslator(translator, locale), own);
    QCoreApplication::installTranslator(&translator);
    QCOMPARE(QUpdateDialog().windowTitle(), title);
    QCoreApplication::removeTranslator(&translator);
}

QByteArray tst_QUpdateDialog::makePackage(bool withInstaller)
{
    const QString staging = m_install->path(QStringLiteral("package"));
    // Cleared first, so the archive holds nothing from an earlier call.
    QDir(staging).removeRecursively();
    QDir().mkpath(staging);
    QFile script(staging + QStringLiteral("/update"));
    if (!script.open(QIODevice::WriteOnly))
        return QByteArray();
    // Written without the executable bit: the updater sets it.
    script.write(QStringLiteral("#!/bin/sh\necho \"$@\" > '%1'\n").arg(marker()).toUtf8());
    // Closed before 7z starts, so that the whole script is on disk when it is packed.
    script.close();
    // The script stays in the package under another name. The archive passes its test and the
    // update fails only when the installer is to be started.
    if (!withInstaller)
        QFile::rename(script.fileName(), staging + QStringLiteral("/readme"));
    const QString archive = m_install->path(QStringLiteral("pkg.7z"));
    // 7z adds to an archive that already exists, so an old one would carry its files over into the
    // new package.
    QFile::remove(archive);
    ChildProcess::Options options;
    // Packing "." from inside the staging folder puts update at the top of the archive, with no
    // folder in front of it.
    options.workingDirectory = staging;
    if (!ChildProcess::run(QStringLiteral("7z"), {QStringLiteral("a"), archive, QStringLiteral(".")}, options).ok())
        return QByteArray();
    QFile file(archive);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray tst_QUpdateDialog::offer(const QByteArray &package, const QString &base)
{
    // Size and digest are those of the package as it is, so a test that uses this offer and still
    // sees a failure has caused it by how the package was sent or where it came from.
    const QJsonObject manifest{
        {"version", "5.1.0"},
        {"fileSize", package.size()},
        {"sha256", QString::fromLatin1(QCryptographicHash::hash(package, QCryptographicHash::Sha256).toHex())},
        {"updateFile", base + QStringLiteral("/files/pkg.7z")}};
    return QJsonDocument(manifest).toJson();
}

// kind picks the one thing flow() changes; status and error are what the user ends up with. The
// error column is compared in the rows that fail.
void tst_QUpdateDialog::flow_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("error");
    QTest::newRow("happy") << "happy" << 0 << QString();
    QTest::newRow("stale staging file is gone") << "stale" << 0 << QString();
    QTest::newRow("empty download") << "empty" << 1 << "Nothing be downloaded.";
    QTest::newRow("corrupt archive") << "corrupt" << 1 << "The update file failed its check.";
    QTest::newRow("truncated archive") << "truncated" << 1 << "The update file failed its check.";
    QTest::newRow("wrong digest") << "digest" << 1 << "The update file failed its check.";
    QTest::newRow("http without digest") << "nodigest" << 1 << "The update file failed its check.";
    QTest::newRow("no 7z") << "no7z" << 1 << "Test integrity of archive";
    QTest::newRow("no installer in the package") << "noinstaller" << 1 << "Start update program error!";
}

void tst_QUpdateDialog::flow()
{
    QFETCH(QString, kind);
    QFETCH(int, status);
    QFETCH(QString, error);

    // Built before PATH is changed below, because making the package needs 7z as well.
    QByteArray package = makePackage(kind != QLatin1String("noinstaller"));
    QVERIFY(!package.isEmpty());
    if (kind == QLatin1String("empty"))
        package.clear();
    else if (kind == QLatin1String("corrupt"))
        package = QByteArray(package.size(), 'x');
    else if (kind == QLatin1String("truncated"))
        package.chop(package.size() / 3);
    // Taken after the package was damaged, so the digest matches in the empty, corrupt and
    // truncated rows and it is not what makes them fail. In the digest row it is replaced by the
    // digest of other content.
    QByteArray digest = QCryptographicHash::hash(package, QCryptographicHash::Sha256).toHex();
    if (kind == QLatin1String("digest"))
        digest = QCryptographicHash::hash("other", QCryptographicHash::Sha256).toHex();
    // The size is a fixed 1000 in every row, unlike in offer(), which names the real one.
    QJsonObject manifest{{"version", "5.1.0"}, {"fileSize", 1000}, {"changeLog", "https://h/log"},
                         {"updateFile", m_http->baseUrl() + QStringLiteral("/files/pkg.7z")}};
    // The server speaks plain http, so without this key nothing vouches for the package, and the
    // row must fail.
    if (kind != QLatin1String("nodigest"))
        manifest.insert(QStringLiteral("sha256"), QString::fromLatin1(digest));
    m_http->json("GET", QStringLiteral("/update"), QJsonDocument(manifest).toJson());
    HttpStandIn::Response file;
    file.body = package;
    file.contentType = "application/octet-stream";
    m_http->route("GET", QStringLiteral("/files/pkg.7z"), file);

    const QString stage = QDir::tempPath() + QStringLiteral("/briskohq-%1/.briskohq.update").arg(::getuid());
    if (kind == QLatin1String("stale")) {
        // Called for its effect: it makes the staging folder, so that the old file can be put
        // below it.
        QVERIFY(!QUpdateDialog::stagingFolder().isEmpty());
        // writeFile() is given paths relative to the install folder, so the path of the old file
        // is turned into one.
        QVERIFY(m_install->writeFile(QDir(m_install->root()).relativeFilePath(stage + QStringLiteral("/old.txt")), "old"));
    }
    const QByteArray path = qgetenv("PATH");
    // Points PATH at a folder that this test never makes, so the updater finds no 7z when it wants
    // to test the archive.
    if (kind == QLatin1String("no7z"))
        qputenv("PATH", QFile::encodeName(m_install->path(QStringLiteral("empty"))));

    QCheckUpdate checker;
    QSignalSpy ended(&checker, &QCheckUpdate::ended);
    checker.check();
    QTRY_VERIFY_WITH_TIMEOUT(checker.dialog() && checker.dialog()->isVisible(), 10000);
    checker.dialog()->setFailureDelay(300);
    QTest::mouseClick(checker.dialog()->findChild<QPushButton *>(QStringLiteral("bt_ok")), Qt::LeftButton);
    // The offer disappears as soon as bt_ok is clicked; from then on the progress dialog reports.
    QVERIFY(!checker.dialog()->isVisible());
    QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, 60000);
    // Put back before the results are compared, so that a failed comparison does not leave later
    // tests without 7z.
    qputenv("PATH", path);
    QCOMPARE(ended.first().first().toInt(), status);
    if (status == 0) {
        // The updater may report its end before the script has written the file, so the test polls
        // for it.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(marker()), 10000);
        QFile written(marker());
        QVERIFY(written.open(QIODevice::ReadOnly));
        // The script wrote the arguments it was started with, which must be the path of the
        // install folder and nothing else.
        QCOMPARE(written.readAll().trimmed(), m_install->root().toUtf8());
        QVERIFY(!QFile::exists(stage + QStringLiteral("/old.txt")));
    } else {
        QCOMPARE(checker.dialog()->progressDialog()->errorMessage(), error);
        QVERIFY(!QFile::exists(marker()));
        // A package that failed its check, or could not be checked, leaves no update script in the
        // staging folder. The row without an installer is not held to this.
        if (kind != QLatin1String("noinstaller"))
            QVERIFY(!QFileInfo::exists(stage + QStringLiteral("/update")));
    }
    // Each row fetches the package exactly once: a package that fails its check is not downloaded
    // again.
    QCOMPARE(m_http->count(QStringLiteral("/files/pkg.7z")), 1);
    delete checker.dialog();
}

// requests is the number of times the package is asked for. Only a stall leads to a second
// request; a dropped connection ends the update with an error.
void tst_QUpdateDialog::slowAndStalledDownloads_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("requests");
    QTest::addColumn<int>("status");
    QTest::newRow("stalls after part of the body: restarted from 0") << "stall" << 2 << 0;
    QTest::newRow("slow data is never cut") << "slow" << 1 << 0;
    QTest::newRow("connection dropped after part of the body") << "cut" << 1 << 1;
}

void tst_QUpdateDialog::slowAndStalledDownloads()
{
    QFETCH(QString, kind);
    QFETCH(int, requests);
    QFETCH(int, status);
    const QByteArray package = makePackage();
    QVERIFY(!package.isEmpty());
    m_http->json("GET", QStringLiteral("/update"), offer(package, m_http->baseUrl()));
    // The handler runs for each request, so it can answer the first one differently. It holds its
    // own copies of package and kind.
    m_http->route("GET", QStringLiteral("/files/pkg.7z"), [this, package, kind](const HttpStandIn::Request &) {
        HttpStandIn::Response response;
        response.contentType = "application/octet-stream";
        response.body = package;
        // The request being answered is already counted, so the first one sees a count of 1.
        const bool first = m_http->count(QStringLiteral("/files/pkg.7z")) == 1;
        if (kind == QLatin1String("stall") && first) {
            // Sends half of the body and leaves the connection open, which looks like a stall. The
            // second request gets the whole package.
            response.partialBytes = package.size() / 2;
        } else if (kind == QLatin1String("cut")) {
            response.partialBytes = package.size() / 2;
            // The same half, but the connection is closed: the updater sees an end and not a
            // silence.
            response.closeAfterPartial = true;
        } else if (kind == QLatin1String("slow")) {
            // Longer in all than the stall time-out, never silent that long.
            response.chunkBytes = qMax(1, package.size() / 8);
            // About eight pieces 500 ms apart take some 4 s. That is twice the 2 s stall time-out
            // set below, while each gap is only a quarter of it.
            response.chunkDelayMs = 500;
        }
        return response;
    });
    QCheckUpdate checker;
    QSignalSpy ended(&checker, &QCheckUpdate::ended);
    checker.check();
    QTRY_VERIFY_WITH_TIMEOUT(checker.dialog() && checker.dialog()->isVisible(), 10000);
    // These settings belong to the dialog, so they can be made once the offer is there and must be
    // in place before the click.
    checker.dialog()->setStallTimeout(2000);
    checker.dialog()->setFailureDelay(100);
    QTest::mouseClick(checker.dialog()->findChild<QPushButton *>(QStringLiteral("bt_ok")), Qt::LeftButton);
    // A guarded pointer, because a restart may delete this dialog; it then turns null instead of
    // dangling.
    QPointer<QDownloadFileProgressDialog> first = checker.dialog()->progressDialog();
    QVERIFY(first);
    QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, 60000);
    QCOMPARE(ended.first().first().toInt(), status);
    QCOMPARE(m_http->count(QStringLiteral("/files/pkg.7z")), requests);
    // A restart brings a new progress dialog, so the dialog differs from the first one exactly
    // when there was more than one request.
    QCOMPARE(checker.dialog()->progressDialog() != first.data(), requests > 1);
    if (status == 0) {
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(marker()), 10000);
    } else {
        QCOMPARE(checker.dialog()->progressDialog()->errorMessage(), QStringLiteral("The update file failed its check."));
        QVERIFY(!QFile::exists(marker()));
    }
    delete checker.dialog();
}

// The same offer over plain http, once from this machine and once from an address that counts as
// another host. The digest in it is accepted only in the first case.
void tst_QUpdateDialog::digestOnlyFromATrustedReply_data()
{
    QTest::addColumn<QByteArray>("address");
    QTest::addColumn<int>("status");
    QTest::newRow("http from this machine") << QByteArray("127.0.0.1") << 0;
    QTest::newRow("http from another host") << QByteArray("198.51.100.10") << 1;
}

void tst_QUpdateDialog::digestOnlyFromATrustedReply()
{
    QFETCH(QByteArray, address);
    QFETCH(int, status);
    // The other host is an extra address on the loopback interface. Adding one can be refused, and
    // the test is then skipped instead of failed.
    if (!addLoopbackAddress(QString::fromLatin1(address)))
        QSKIP("cannot add an address to lo here");
    HttpStandIn service(address);
    QVERIFY(service.start());
    // Replaces the address set by init(), so offer and package both come from the server bound to
    // the row's address.
    qputenv("BRISKO_UPDATE_URL", service.baseUrl().toUtf8());
    const QByteArray package = makePackage();
    QVERIFY(!package.isEmpty());
    // Package and digest agree: only the way the offer came decides.
    service.json("GET", QStringLiteral("/update"), offer(package, service.baseUrl()));
    HttpStandIn::Response file;
    file.body = package;
    file.contentType = "application/octet-stream";
    service.route("GET", QStringLiteral("/files/pkg.7z"), file);

    QCheckUpdate checker;
    QSignalSpy ended(&checker, &QCheckUpdate::ended);
    checker.check();
    QTRY_VERIFY_WITH_TIMEOUT(checker.dialog() && checker.dialog()->isVisible(), 10000);
    checker.dialog()->setFailureDelay(100);
    QTest::mouseClick(checker.dialog()->findChild<QPushButton *>(QStringLiteral("bt_ok")), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, 60000);
    QCOMPARE(ended.first().first().toInt(), status);
    if (status == 0) {
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(marker()), 10000);
    } else {
        QCOMPARE(checker.dialog()->progressDialog()->errorMessage(), QStringLiteral("The update file failed its check."));
        // The dialog stays on screen after the end was reported, so the user can read the error.
        QVERIFY(checker.dialog()->progressDialog()->isVisible());
        QVERIFY(!QFile::exists(marker()));
        // The refusal comes before the package is requested. This differs from the nodigest row of
        // flow(), where the package is fetched once and then fails.
        QCOMPARE(service.count(QStringLiteral("/files/pkg.7z")), 0);
    }
    delete checker.dialog();
}

void tst_QUpdateDialog::downloadStopsAtItsSize()
{
    const QByteArray package = makePackage();
    QVERIFY(!package.isEmpty());
    // A 100-byte offer whose server sends 64 MB.
    QJsonObject manifest{{"version", "5.1.0"}, {"fileSize", 100},
                         {"updateFile", m_http->baseUrl() + QStringLiteral("/files/pkg.7z")}};
    m_http->json("GET", QStringLiteral("/update"), QJsonDocument(manifest).toJson());
    HttpStandIn::Response file;
    // Begins with the good package and is filled up to 64 MB, so the beginning of the data gives
    // no sign that something is wrong.
    file.body = package + QByteArray(64 * 1024 * 1024 - package.size(), 'x');
    file.contentType = "application/octet-stream";
    // Pieces of 1 MB, each far larger than the 100 bytes offered: the very first one already
    // passes the limit.
    file.chunkBytes = 1024 * 1024;
    file.chunkDelayMs = 2;
    m_http->route("GET", QStringLiteral("/files/pkg.7z"), file);

    QCheckUpdate checker;
    QSignalSpy ended(&checker, &QCheckUpdate::ended);
    checker.check();
    QTRY_VERIFY_WITH_TIMEOUT(checker.dialog() && checker.dialog()->isVisible(), 10000);
    checker.dialog()->setFailureDelay(100);
    // Read before the click, as the timer needs the path while the download runs.
    const QString saved = checker.dialog()->savePath();
    qint64 largest = 0;
    QTimer watch;
    // Looks at the file every millisecond while the event loop runs and keeps the largest size
    // seen. The file is gone at the end, so its size could not be read then.
    connect(&watch, &QTimer::timeout, [&] { largest = qMax(largest, QFileInfo(saved).size()); });
    watch.start(1);
    QTest::mouseClick(checker.dialog()->findChild<QPushButton *>(QStringLiteral("bt_ok")), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, 60000);
    watch.stop();
    QCOMPARE(ended.first().first().toInt(), 1);
    QCOMPARE(checker.dialog()->progressDialog()->errorMessage(), QStringLiteral("The update file failed its check."));
    // Cutting the file down afterwards would not be enough: no look at the disk may find more than
    // the 100 bytes of the offer.
    QVERIFY2(largest <= 100, qPrintable(QString::number(largest)));
    QVERIFY(!QFile::exists(saved));
    QVERIFY(!QFile::exists(marker()));
    delete checker.dialog();
}

void tst_QUpdateDialog::downloadDeadline()
{
    // With nothing to transfer, only the base of 60 s is left.
    QCOMPARE(QUpdateDialog::downloadDeadlineMs(0), qint64(60000));
    // 100 MiB at 32 KiB/s: 3200 s.
    QCOMPARE(QUpdateDialog::downloadDeadlineMs(100 * 1024 * 1024), qint64(60000 + 3200 * 1000));
    // The second argument replaces the base: 32 KiB at 32 KiB/s is 1000 ms, and with a base of
    // 1000 ms that makes 2000.
    QCOMPARE(QUpdateDialog::downloadDeadlineMs(32 * 1024, 1000), qint64(2000));
    // An announced size beyond any package counts as 4 GiB: the time still fits a timer.
    QCOMPARE(QUpdateDialog::downloadDeadlineMs(std::numeric_limits<qint64>::max()),
             QUpdateDialog::downloadDeadlineMs(qint64(4) << 30));
    // 4 GiB at 32 KiB/s are 131072 s; with the base that is 131,132,000 ms, well below the
    // 2,147,483,647 an int can hold.
    QVERIFY(QUpdateDialog::downloadDeadlineMs(std::numeric_limits<qint64>::max()) < std::numeric_limits<int>::max());
}

void tst_QUpdateDialog::downloadEndsByItsDeadline_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("drips a byte every 300 ms") << "drip";
    QTest::newRow("stalls on every try") << "stall";
}

// However the server holds it, a download ends at its deadline: the updater gives up with
// the network time-out text and keeps nothing of the file.
void tst_QUpdateDialog::downloadEndsByItsDeadline()
{
    QFETCH(QString, kind);
    const QByteArray package = makePackage();
    QVERIFY(!package.isEmpty());
    m_http->json("GET", QStringLiteral("/update"), offer(package, m_http->baseUrl()));
    HttpStandIn::Response file;
    file.contentType = "application/octet-stream";
    file.body = package;
    if (kind == QLatin1String("drip")) {
        // Never silent as long as the stall time-out, done only after a minute.
        file.chunkBytes = qMax(1, package.size() / 200);
        // About 200 pieces 300 ms apart take 60 s. No gap reaches the 1 s stall time-out set
        // below, so that time-out cannot end this download.
        file.chunkDelayMs = 300;
    } else {
        // The same half is sent on every request, so each restart stalls again and the download
        // never completes.
        file.partialBytes = package.size() / 2;
    }
    m_http->route("GET", QStringLiteral("/files/pkg.7z"), file);

    QCheckUpdate checker;
    QSignalSpy ended(&checker, &QCheckUpdate::ended);
    checker.check();
    QTRY_VERIFY_WITH_TIMEOUT(checker.dialog() && checker.dialog()->isVisible(), 10000);
    checker.dialog()->setStallTimeout(1000);
    checker.dialog()->setFailureDelay(100);
    // Four times the stall time-out: there is room for restarts before the deadline, and both
    // kinds would go on far longer without it.
    checker.dialog()->setDownloadBase(4000);
    QTest::mouseClick(checker.dialog()->findChild<QPushButton *>(QStringLiteral("bt_ok")), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, 30000);
    QCOMPARE(ended.first().first().toInt(), 1);
    // Not the text of a failed check, which shows that the deadline ended the download and not the
    // test of a partial file.
    QCOMPARE(checker.dialog()->progressDialog()->errorMessage(), QStringLiteral("Error:NetworkError code: 4"));
    QVERIFY(!QFile::exists(checker.dialog()->savePath()));
    QVERIFY(!QFile::exists(marker()));
    // Restarted after each stall, and still ended by the deadline.
    QVERIFY(m_http->count(QStringLiteral("/files/pkg.7z")) >= (kind == QLatin1String("stall") ? 2 : 1));
    delete checker.dialog();
}

// Whatever reaches the dialog, it downloads nothing but over http and https: not even a
// good package that a file link names.
void tst_QUpdateDialog::downloadsOnlyOverTheWeb()
{
    const QByteArray package = makePackage();
    QVERIFY(!package.isEmpty());
    QVERIFY(m_install->writeFile(QStringLiteral("local/pkg.7z"), package));
    // The dialog is used without QCheckUpdate, which already refuses a file link, so this
    // exercises the dialog's own check.
    QUpdateDialog dialog;
    QSignalSpy ended(&dialog, &QUpdateDialog::ended);
    // Digest, size and the mark for the manifest are all in order here, so the scheme of the link
    // is the one thing left to fail on.
    dialog.setManifestTrusted(true);
    dialog.setFailureDelay(100);
    dialog.setChecksum(QString::fromLatin1(QCryptographicHash::hash(package, QCryptographicHash::Sha256).toHex()));
    dialog.setUpdateInfo(QStringLiteral("5.1.0"), package.size(),
                         QUrl::fromLocalFile(m_install->path(QStringLiteral("local/pkg.7z"))).toString(), QString());
    // An earlier run may have left a file of that name, which would spoil the check that nothing
    // was saved.
    QFile::remove(dialog.savePath());
    dialog.show();
    QTest::mouseClick(dialog.findChild<QPushButton *>(QStringLiteral("bt_ok")), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, 30000);
    QCOMPARE(ended.first().first().toInt(), 1);
    QVERIFY(!QFile::exists(dialog.savePath()));
    // Gives an installer that was started after all the time to write its marker, so that the
    // check below means something.
    QTest::qWait(200);
    QVERIFY(!QFile::exists(marker()));
}

// Records the links the dialog hands to the desktop.
class LinkRecorder : public QObject
{
    Q_OBJECT
public:
    QStringList opened;
public slots:
    // QDesktopServices calls this by the name given to setUrlHandler(), so it must remain a slot
    // called open that takes a single QUrl.
    void open(const QUrl &url) { opened << url.toString(); }
};

void tst_QUpdateDialog::links()
{
    LinkRecorder recorder;
    // Takes over all four schemes, so the test opens nothing on the real desktop, and a file or
    // ftp link that was wrongly passed on would be recorded.
    for (const char *scheme : {"http", "https", "file", "ftp"})
        QDesktopServices::setUrlHandler(QLatin1String(scheme), &recorder, "open");
    QUpdateDialog dialog;
    QSignalSpy ended(&dialog, &QUpdateDialog::ended);
    QLabel *download = dialog.findChild<QLabel *>(QStringLiteral("label_download"));
    QLabel *changeLog = dialog.findChild<QLabel *>(QStringLiteral("label_changeLog"));
    // Emitting the label's signal does what a click on the link would do, without having to find
    // its place on screen.
    emit download->linkActivated(QStringLiteral("file:///etc/passwd"));
    emit download->linkActivated(QStringLiteral("ftp://h/p.7z"));
    emit changeLog->linkActivated(QStringLiteral("file:///tmp/x.html"));
    QCOMPARE(recorder.opened, QStringList());
    emit download->linkActivated(QStringLiteral("https://h/p.7z"));
    QCOMPARE(recorder.opened, QStringList({"https://h/p.7z"}));
    // The manual download leaves the updater running; the change log ends it a second later.
    QTest::qWait(1200);
    // The wait of 1200 ms is longer than the second after which the change log ends the updater,
    // so a wrongly started timer would show here.
    QCOMPARE(ended.count(), 0);
    emit changeLog->linkActivated(QStringLiteral("http://h/log"));
    QCOMPARE(recorder.opened.last(), QStringLiteral("http://h/log"));
    // Still 0 right after the link was opened: the end follows later, and the polling below waits
    // for it.
    QCOMPARE(ended.count(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, 5000);
    QCOMPARE(ended.first().first().toInt(), 0);
    // The recorder is a local object, so the schemes are released before it goes out of scope.
    for (const char *scheme : {"http", "https", "file", "ftp"})
        QDesktopServices::unsetUrlHandler(QLatin1String(scheme));
}

// Supplies main() with the application object that the dialogs need. The include after it brings
// in the generated code for the two Q_OBJECT classes, which are declared in a source file and not
// in a header.
QTEST_MAIN(tst_QUpdateDialog)
#include "tst_qupdatedialog.moc"
