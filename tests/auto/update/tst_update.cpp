/*
 * Runs the updater as a separate process and judges it from outside: by its exit code, its
 * diagnostics, the marker its package leaves and the requests a service counted. initTestCase
 * builds one install and one X server, which the tests share. Two tests start the LAN server
 * program and let the updater use the X server; the others run it off screen against an
 * HttpStandIn whose replies can be huge, malformed or held back. Qt Test runs the slots in
 * declared order, and nothing removes the marker, so the test that expects no marker has to stay
 * ahead of the one that installs.
 */
#include "childprocess.h"
#include "freeport.h"
#include "httpstandin.h"
#include "privatexserver.h"
#include "tempinstall.h"

#include <QProcess>
#include <QTcpSocket>
#include <QtTest>

#include <X11/Xlib.h>

#include <memory>
#include <unistd.h>

// The updater program in a server root, on a private X server, against the stand-in LAN
// server's update mode.
class tst_Update : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void noOfferEndsAtOnce();
    void offerInstallsThePackage();
    void oversizedReplyRefused_data();
    void oversizedReplyRefused();
    void replyLoggedBounded_data();
    void replyLoggedBounded();
    void heldCheckEndsByItsDeadline_data();
    void heldCheckEndsByItsDeadline();
    void fileLinkOfferRefused();

private:
    bool startService(const QString &version);
    void stopService();
    QProcessEnvironment environment() const;
    QString screenshot(const QString &name);
    // The updater asking a stand-in update service, off screen.
    QProcessEnvironment standInEnvironment(const HttpStandIn &service) const;
    // Runs the updater until it ends by itself: its exit status, -1 when it did not end in
    // time (it is killed then); *log gets its diagnostics.
    int runToItsEnd(const QProcessEnvironment &env, int timeoutMs, QByteArray *log);

    std::unique_ptr<TempInstall> m_install;
    std::unique_ptr<PrivateXServer> m_xserver;
    QProcess m_service;
    QString m_display;
    // Set anew by each startService() and read by environment(), so an environment built before
    // the service starts carries a stale port, or 0.
    quint16 m_port = 0;
};

void tst_Update::initTestCase()
{
    m_install = std::make_unique<TempInstall>();
    for (const char *folder : {"data", "tomcat", "pgsql", "kvsoft"})
        QVERIFY(QDir().mkpath(m_install->path(QLatin1String(folder))));
    // The version and language here come back in the updater's request as version=5.0.0&lang=en,
    // which several tests look for; a service offering 5.0.0 therefore has nothing newer.
    QVERIFY(m_install->writeFile(QStringLiteral("version"), "[briskohq]\nversion=5.0.0\nlanguage=en\n"));
    // A link inside the install lets the tests start the built program by a path under this root.
    QVERIFY(QFile::link(QStringLiteral(UPDATE), m_install->bin() + QStringLiteral("/update")));
    // The package: an installer that writes its arguments to a marker.
    QVERIFY(m_install->writeFile(QStringLiteral("package/update"),
                                 QStringLiteral("#!/bin/sh\necho \"$@\" > '%1'\n").arg(m_install->path(QStringLiteral("marker"))).toUtf8()));
    ChildProcess::Options options;
    // Packing from inside the folder stores the script under the bare name "update", with no
    // leading directories in the archive.
    options.workingDirectory = m_install->path(QStringLiteral("package"));
    QVERIFY(ChildProcess::run(QStringLiteral("7z"), {QStringLiteral("a"), m_install->path(QStringLiteral("pkg.7z")), QStringLiteral("update")}, options).ok());

    m_xserver.reset(new PrivateXServer);
    QVERIFY(m_xserver->isValid());
    m_display = QString::fromLatin1(m_xserver->name());
}

void tst_Update::cleanupTestCase()
{
    // The service goes first and the install last, because the running service was given the path
    // of a package inside the install.
    stopService();
    m_xserver.reset();
    m_install.reset();
}

bool tst_Update::startService(const QString &version)
{
    // One QProcess serves all the tests and cannot start a second program while the first still
    // runs.
    stopService();
    m_port = FreePort::tcp();
    m_service.start(QStringLiteral(LANSERVER),
                    {QStringLiteral("--web-port"), QString::number(m_port), QStringLiteral("--discovery-port"),
                     QString::number(FreePort::udp()), QStringLiteral("--update-package"),
                     m_install->path(QStringLiteral("pkg.7z")), QStringLiteral("--update-version"), version});
    // Started means only that the process exists, not that it listens yet; the loop below finds
    // that out by connecting.
    if (!m_service.waitForStarted())
        return false;
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 20000) {
        // A fresh socket for each try, so a refused or half-open attempt leaves no state behind;
        // leaving the scope also closes the connection that succeeded.
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, m_port);
        if (probe.waitForConnected(500))
            return true;
        QTest::qWait(100);
    }
    return false;
}

void tst_Update::stopService()
{
    // Does nothing when no service runs, so it can be called before the first start and again at
    // clean-up.
    if (m_service.state() != QProcess::NotRunning) {
        m_service.terminate();
        m_service.waitForFinished(10000);
    }
}

QProcessEnvironment tst_Update::environment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("BRISKO_UPDATE_URL"), QStringLiteral("http://127.0.0.1:%1").arg(m_port));
    env.insert(QStringLiteral("DISPLAY"), m_display);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("LANG"), QStringLiteral("en_US.UTF-8"));
    // LC_ALL would override LANG, and the developer's own locale would then reach the updater.
    env.remove(QStringLiteral("LC_ALL"));
    return env;
}

QProcessEnvironment tst_Update::standInEnvironment(const HttpStandIn &service) const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("BRISKO_UPDATE_URL"), service.baseUrl());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("LANG"), QStringLiteral("en_US.UTF-8"));
    env.remove(QStringLiteral("LC_ALL"));
    return env;
}

// A result of -1 covers a failed start, a time-out and a crash alike. When the start fails, *log
// is left as it was.
int tst_Update::runToItsEnd(const QProcessEnvironment &env, int timeoutMs, QByteArray *log)
{
    QProcess update;
    update.setProcessEnvironment(env);
    update.start(m_install->bin() + QStringLiteral("/update"), QStringList());
    if (!update.waitForStarted())
        return -1;
    // This wait does not run the test's event loop, so a service used with this method has to
    // answer without relying on that loop.
    const bool ended = update.waitForFinished(timeoutMs);
    *log = update.readAllStandardError();
    if (!ended) {
        update.kill();
        update.waitForFinished(10000);
        qWarning("%s", log->right(2000).constData());
        return -1;
    }
    // The exit code means something only after a normal exit; a crash must not pass for a 0.
    return update.exitStatus() == QProcess::NormalExit ? update.exitCode() : -1;
}

// Returns the path whether or not saving worked; the caller finds a failure by the file's size,
// which is 0 for a missing file.
QString tst_Update::screenshot(const QString &name)
{
    const QString dir = QStringLiteral(BRISKO_SCREENS_DIR);
    QDir().mkpath(dir);
    const QString file = dir + QLatin1Char('/') + name;
    m_xserver->image(DefaultRootWindow(m_xserver->display())).save(file);
    return file;
}

void tst_Update::noOfferEndsAtOnce()
{
    QVERIFY(startService(QStringLiteral("5.0.0")));
    QProcess update;
    update.setProcessEnvironment(environment());
    update.start(m_install->bin() + QStringLiteral("/update"), QStringList());
    QVERIFY(update.waitForFinished(30000));
    QCOMPARE(update.exitStatus(), QProcess::NormalExit);
    QCOMPARE(update.exitCode(), 0);
    // Shows that the updater really asked, since an exit code of 0 alone also follows a failed
    // check.
    QVERIFY(update.readAllStandardError().contains("/update?type=server&version=5.0.0&lang=en"));
    QVERIFY(!QFile::exists(m_install->path(QStringLiteral("marker"))));
}

void tst_Update::offerInstallsThePackage()
{
    QVERIFY(startService(QStringLiteral("5.1.0")));
    QProcess update;
    update.setProcessEnvironment(environment());
    // Both channels are merged so that one readAll() sees the offer's text whichever of them
    // carries it.
    update.setProcessChannelMode(QProcess::MergedChannels);
    update.start(m_install->bin() + QStringLiteral("/update"), QStringList());
    QVERIFY(update.waitForStarted());
    QByteArray output;
    // The output is accumulated across polls, because one read may end in the middle of "FileName:
    // ".
    QTRY_VERIFY_WITH_TIMEOUT((output += update.readAll()).contains("FileName: "), 30000);
    // The window is mapped after the offer is made, later on a busy machine.
    QTRY_VERIFY_WITH_TIMEOUT(!m_xserver->image(m_xserver->findWindow(QStringLiteral("Form"))).isNull(), 30000);
    QVERIFY(QFileInfo(screenshot(QStringLiteral("update-offer.png"))).size() > 0);

    // One copy per PC.
    QProcess second;
    second.setProcessEnvironment(environment());
    second.start(m_install->bin() + QStringLiteral("/update"), QStringList());
    QVERIFY(second.waitForFinished(20000));
    // A check that ends without an offer gives 0, so 1 tells a refused second copy from one that
    // ran and found nothing.
    QCOMPARE(second.exitCode(), 1);

    // bt_ok of the 390 x 200 offer, centred on the 1280 x 1024 screen.
    const unsigned long root = DefaultRootWindow(m_xserver->display());
    // The window's corner is at (445, 412), so the click lands at (650, 574) in root coordinates.
    QVERIFY(m_xserver->click(root, QPoint((1280 - 390) / 2 + 205, (1024 - 200) / 2 + 162)));
    QVERIFY(update.waitForFinished(60000));
    QCOMPARE(update.exitCode(), 0);
    // The marker may appear only after the updater has ended, so its existence is polled.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(m_install->path(QStringLiteral("marker"))), 10000);
    QFile marker(m_install->path(QStringLiteral("marker")));
    QVERIFY(marker.open(QIODevice::ReadOnly));
    // The script echoes its arguments, so this checks that the installer was given the server root
    // and nothing else.
    QCOMPARE(marker.readAll().trimmed(), m_install->root().toUtf8());
}

void tst_Update::oversizedReplyRefused_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<bool>("unannounced");
    // The cast comes first so that the product is computed in 64 bits, whatever size is put here
    // later.
    QTest::newRow("1.2 GB announced") << qint64(1200) * 1000 * 1000 << false;
    QTest::newRow("300 MB in chunks without a length") << qint64(300) * 1000 * 1000 << true;
}

// A reply past the cap is cut off as it arrives: the updater ends as after any failed request,
// without holding or logging the body.
void tst_Update::oversizedReplyRefused()
{
    QFETCH(qint64, size);
    QFETCH(bool, unannounced);
    HttpStandIn service;
    QVERIFY(service.start());
    // Read whole, it would offer an update.
    HttpStandIn::Response response;
    response.body = R"({"version":"5.1.0","fileSize":1000,"updateFile":"https://example.invalid/u.7z","pad":")";
    response.padEnd = "\"}";
    response.padTo = size;
    response.unannounced = unannounced;
    response.contentType = "application/octet-stream";
    service.route("GET", QStringLiteral("/update"), response);

    const QString report = m_install->path(QStringLiteral("peak"));
    const QString diagnostics = m_install->path(QStringLiteral("diagnostics"));
    QProcess update;
    update.setProcessEnvironment(standInEnvironment(service));
    // A file takes any amount of diagnostics without the test having to read along, and it is
    // truncated at each start, so rows do not mix.
    update.setStandardErrorFile(diagnostics);
    update.setStandardOutputFile(QProcess::nullDevice());
    update.start(QStringLiteral(PEAKRSS), {report, m_install->bin() + QStringLiteral("/update")});
    QVERIFY(update.waitForFinished(60000));
    QCOMPARE(update.exitStatus(), QProcess::NormalExit);
    QCOMPARE(update.exitCode(), 0);
    QCOMPARE(service.count(QStringLiteral("/update")), 1);

    QFile peak(report);
    QVERIFY(peak.open(QIODevice::ReadOnly));
    const qint64 peakKb = peak.readAll().trimmed().toLongLong();
    qInfo("peak resident size of the updater: %lld kB", peakKb);
    // toLongLong() gives 0 for text that is no number, so an empty or garbled report fails here
    // instead of passing the upper limit.
    QVERIFY(peakKb > 0);
    // The limit of 196608 kB lies well above the 64 MiB cap on a reply, yet below the 300 MB of
    // the smaller row, so holding either body whole would fail.
    QVERIFY2(peakKb < 192 * 1024, qPrintable(QString::number(peakKb)));
    QFile log(diagnostics);
    QVERIFY(log.open(QIODevice::ReadOnly));
    // The size is checked before the file is read, so a log holding the whole body is never loaded
    // into the test.
    QVERIFY2(log.size() < 64 * 1024, qPrintable(QString::number(log.size())));
    const QByteArray text = log.readAll();
    QVERIFY2(text.contains("/update?type=server&version=5.0.0&lang=en refused: the reply passes 67108864 bytes"), text.constData());
    QVERIFY(!text.contains("FileName: "));
}

void tst_Update::replyLoggedBounded_data()
{
    QTest::addColumn<QByteArray>("body");
    // True where the updater stays open with an offer and the test has to end it; false where it
    // must end by itself.
    QTest::addColumn<bool>("offer");
    // Mixes a line feed, a carriage return, an escape sequence, a bell and the UTF-8 bytes of
    // U+2028, each of which could break or disturb a line of the log.
    const QByteArray forged = "\n[SERVICE] qcheckupdate:1 forged\r\n\x1b[2J\x07\xe2\x80\xa8[SERVICE] forged too";
    QTest::newRow("line breaks and control characters in a field")
        << QByteArray(R"({"version":"5.1.0)" + forged + R"(","fileSize":0})") << false;
    QTest::newRow("not an object") << QByteArray(forged + "\n") << false;
    QTest::newRow("2 MB manifest")
        << QByteArray(R"({"version":"5.1.0","fileSize":0,"pad":")" + QByteArray(2 * 1024 * 1024, 'x') + forged + R"("})") << false;
    // Percent-decoded, the name holds a line feed followed by "[SERVICE] forged.7z", so the break
    // appears only once the link has been decoded.
    QTest::newRow("line break in the package's file name")
        << QByteArray(R"({"version":"5.1.0","fileSize":1000,"updateFile":"https://example.invalid/u%0A%5BSERVICE%5D%20forged.7z"})")
        << true;
}

// What the update service answers reaches the diagnostics as single, bounded lines.
void tst_Update::replyLoggedBounded()
{
    QFETCH(QByteArray, body);
    QFETCH(bool, offer);
    HttpStandIn service;
    QVERIFY(service.start());
    HttpStandIn::Response response;
    response.body = body;
    response.contentType = "application/octet-stream";
    service.route("GET", QStringLiteral("/update"), response);

    const QString diagnostics = m_install->path(QStringLiteral("diagnostics"));
    QProcess update;
    update.setProcessEnvironment(standInEnvironment(service));
    update.setStandardErrorFile(diagnostics);
    update.setStandardOutputFile(QProcess::nullDevice());
    update.start(m_install->bin() + QStringLiteral("/update"), QStringList());
    QVERIFY(update.waitForStarted());
    QFile log(diagnostics);
    QVERIFY(log.open(QIODevice::ReadOnly));
    QByteArray text;
    if (offer) {
        // The offer stays open for the user.
        QTRY_VERIFY_WITH_TIMEOUT((text += log.readAll()).contains("FileName: "), 30000);
        // Gives the lines that follow "FileName: " time to be written before the updater is ended.
        QTest::qWait(200);
        update.terminate();
    }
    QVERIFY(update.waitForFinished(30000));
    // The handle keeps its position, so this adds only what was written since the last poll, or
    // the whole log when there was no offer. The exit status goes unchecked, as a terminated
    // updater need not exit normally.
    text += log.readAll();
    QCOMPARE(service.count(QStringLiteral("/update")), 1);
    QVERIFY2(text.contains("[SERVICE] qcheckupdate:"), text.constData());
    QVERIFY2(text.size() < 32 * 1024, qPrintable(QString::number(text.size())));
    for (const QByteArray &line : text.split('\n')) {
        // Text after a line break of the reply would begin a line of its own.
        QVERIFY2(!line.startsWith("[SERVICE] qcheckupdate:1 forged") && !line.startsWith("[SERVICE] forged"),
                 line.left(300).constData());
        QVERIFY2(!line.contains('\r') && !line.contains('\x1b') && !line.contains('\x07') && !line.contains("\xe2\x80\xa8"),
                 line.left(300).constData());
        // Bounds each line as well as the total, so the 2 MB manifest cannot show up as one long
        // line.
        QVERIFY2(line.size() < 2300, qPrintable(QString::number(line.size())));
    }
}

void tst_Update::heldCheckEndsByItsDeadline_data()
{
    QTest::addColumn<bool>("drip");
    QTest::newRow("accepts and never answers") << false;
    QTest::newRow("drips a byte every 3 s") << true;
}

// A service that holds the check ends it at the deadline as when no answer came, and the
// single-copy port goes with the program: the next start asks again.
void tst_Update::heldCheckEndsByItsDeadline()
{
    QFETCH(bool, drip);
    HttpStandIn service;
    QVERIFY(service.start());
    HttpStandIn::Response held;
    if (drip) {
        held.body = R"({"version":"5.1.0","fileSize":1000,"updateFile":"https://example.invalid/u.7z","pad":")"
                    + QByteArray(1000, 'x') + "\"}";
        held.chunkBytes = 1;
        // The 3 s gap is shorter than the 4 s deadline set below, so a limit on silence alone
        // would never fire; over 1000 bytes at this pace take more than 50 minutes.
        held.chunkDelayMs = 3000;
    } else {
        held.neverAnswer = true;
    }
    service.route("GET", QStringLiteral("/update"), held);

    QProcessEnvironment env = standInEnvironment(service);
    env.insert(QStringLiteral("BRISKO_UPDATE_DEADLINE_MS"), QStringLiteral("4000"));
    QByteArray log;
    QCOMPARE(runToItsEnd(env, 60000, &log), 0);
    QVERIFY2(log.contains("no complete answer within 4000 ms: the check ends"), log.right(2000).constData());
    QVERIFY(!log.contains("FileName: "));

    // The next start (as the console's or a shell's) runs and asks.
    service.json("GET", QStringLiteral("/update"), R"({"version":"5.0.0","fileSize":0})");
    QProcess next;
    next.setProcessEnvironment(standInEnvironment(service));
    next.start(m_install->bin() + QStringLiteral("/update"), QStringList());
    QVERIFY(next.waitForFinished(30000));
    QCOMPARE(next.exitCode(), 0);
    // The count runs over both starts: one request from the held check and one from this one.
    QCOMPARE(service.count(QStringLiteral("/update")), 2);
}

// An offer whose package is a file: link is a failed check: the program ends, nothing read.
void tst_Update::fileLinkOfferRefused()
{
    HttpStandIn service;
    QVERIFY(service.start());
    service.json("GET", QStringLiteral("/update"),
                 R"({"version":"5.1.0","fileSize":1000,"updateFile":"file:///dev/zero","changeLog":"https://h/log"})");
    // The name is the last part of the link's path; for user 1000 with /tmp as the temporary
    // folder this is /tmp/briskohq-1000/zero.
    const QString staged = QDir::tempPath() + QStringLiteral("/briskohq-%1/zero").arg(::getuid());
    // A leftover from an earlier run would fail the last check. The result is ignored because
    // usually there is nothing to remove.
    QFile::remove(staged);
    QByteArray log;
    // /dev/zero has no end, so an updater that tried to read it all would run into the 30 s
    // time-out and give -1.
    QCOMPARE(runToItsEnd(standInEnvironment(service), 30000, &log), 0);
    QVERIFY2(log.contains("update file refused, not http or https: file:///dev/zero"), log.right(2000).constData());
    QVERIFY(!log.contains("FileName: "));
    QVERIFY(!QFileInfo::exists(staged));
}

// The test shows no window itself, so it needs only a core application and can start without a
// display.
QTEST_GUILESS_MAIN(tst_Update)
#include "tst_update.moc"
