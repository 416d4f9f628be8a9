/*
 * Runs ActiveXContainer with the Flash class id against servers inside the test and checks what it
 * reports and paints. A test calls LoadMovie through dynamicCall, waits for movieFetched, then
 * reads the status, byte count or outcome text. HttpStandIn gives regular answers, while
 * RawHttpPeer sends streams that break a limit or a deadline. Signal spies and memory readings are
 * set up before the call, because they are the baseline for what follows. The last tests cover
 * class ids that give no control and a method the control lacks.
 */
#include "activexcontainer.h"
#include "httpstandin.h"
#include "peakmemory.h"
#include "rawhttppeer.h"

#include <QSignalSpy>
#include <QtTest>

// QtTest runs the private slots as tests. A slot ending in _data is not a test: it fills the rows
// for the slot of the same name, which then runs once per row.
class tst_ActiveXContainer : public QObject
{
    Q_OBJECT
private slots:
    void flashControlShowsTheMovieAddress();
    void largeMovieCountedNotKept();
    void movieFailureShown_data();
    void movieFailureShown();
    void classIdForms_data();
    void classIdForms();
    void unknownControlStaysEmpty();
    void unknownMethodOfFlash();
};

namespace {

// Whether the widget's picture holds anything but black.
bool showsSomething(QWidget &widget)
{
    // grab() renders the widget without showing it. Every second pixel in both directions is
    // enough for text or a picture, at most 400 x 300 samples for 800 x 600, but a one-pixel line
    // on an odd row would be missed. The comparison includes alpha, so a transparent pixel counts
    // as something.
    const QImage picture = widget.grab().toImage();
    for (int y = 0; y < picture.height(); y += 2)
        for (int x = 0; x < picture.width(); x += 2)
            if (picture.pixel(x, y) != qRgb(0, 0, 0))
                return true;
    return false;
}

} // namespace

void tst_ActiveXContainer::flashControlShowsTheMovieAddress()
{
    HttpStandIn server;
    HttpStandIn::Response movie;
    movie.body = QByteArray(1234, 'F');
    movie.contentType = "application/x-shockwave-flash";
    server.route("GET", "/kvsoft/pc/FerrowPC.swf", movie);
    QVERIFY(server.start());

    ActiveXContainer container(QString::fromLatin1(ActiveXContainer::FlashClassId));
    QCOMPARE(container.control(), QString("{d27cdb6e-ae6d-11cf-96b8-444553540000}"));
    container.resize(800, 600);
    // The empty control must paint pure black, or the same check after the load would prove
    // nothing.
    QVERIFY(!showsSomething(container));

    QSignalSpy fetched(&container, &ActiveXContainer::movieFetched);
    const QString url = server.baseUrl() + "/kvsoft/pc/FerrowPC.swf?localPort=10000";
    // The signature picks the method and the values follow in its order: 0 becomes movieLayer and
    // url becomes movieUrl. Both are checked before the wait, so they must be set during the call
    // itself, while status and size come with the reply.
    const QVariant result = container.dynamicCall("LoadMovie(long,string)", 0, url);
    QVERIFY(!result.isValid()); // the method returns nothing
    QCOMPARE(container.movieUrl(), url);
    QCOMPARE(container.movieLayer(), 0);
    QVERIFY(fetched.wait(10000));
    QCOMPARE(container.movieStatus(), 200);
    QCOMPARE(container.movieBytes(), qint64(1234));
    QVERIFY(showsSomething(container));

    const auto requests = server.requests();
    QCOMPARE(requests.size(), 1);
    QCOMPARE(requests.first().method, QByteArray("GET"));
    QCOMPARE(requests.first().path, QString("/kvsoft/pc/FerrowPC.swf"));
    QCOMPARE(requests.first().query, QString("localPort=10000"));
}

// A movie up to the budget is counted as it arrives: the host's memory stays where it was.
void tst_ActiveXContainer::largeMovieCountedNotKept()
{
    HttpStandIn server;
    HttpStandIn::Response movie;
    // 60,000,000 bytes stay below the 64 MB budget, so this load has to succeed.
    movie.padTo = qint64(60) * 1000 * 1000;
    movie.contentType = "application/x-shockwave-flash";
    server.route("GET", "/kvsoft/pc/FerrowPC.swf", movie);
    QVERIFY(server.start());

    ActiveXContainer container(QString::fromLatin1(ActiveXContainer::FlashClassId));
    QSignalSpy fetched(&container, &ActiveXContainer::movieFetched);
    const qint64 residentKb = PeakMemory::statusKb("VmRSS");
    // Resetting the peak just before the load makes VmHWM cover this load and not earlier tests.
    // Unlike VmRSS read afterwards, the peak also catches memory that was taken and given back.
    QVERIFY(PeakMemory::reset());
    container.dynamicCall("LoadMovie(long,string)", 0, server.baseUrl() + "/kvsoft/pc/FerrowPC.swf");
    QVERIFY(fetched.wait(60000));
    const qint64 grownKb = PeakMemory::statusKb("VmHWM") - residentKb;
    QCOMPARE(container.movieStatus(), 200);
    QCOMPARE(container.movieBytes(), movie.padTo);
    QVERIFY2(grownKb < 64 * 1024, qPrintable(QString::number(grownKb)));
}

void tst_ActiveXContainer::movieFailureShown_data()
{
    QTest::addColumn<QByteArray>("start");
    QTest::addColumn<QByteArray>("piece");
    QTest::addColumn<int>("pieceDelayMs");
    QTest::addColumn<int>("deadlineMs");
    QTest::addColumn<QString>("outcome");
    const QString header = QStringLiteral("The reply's header passes 65536 bytes");
    const QString budget = QStringLiteral("The movie is larger than 64 MB: it is not loaded.");
    const QString late = QStringLiteral("No complete answer from the server within 2.5 s.");
    const QByteArray ok = "HTTP/1.1 200 OK\r\n";
    // One piece is enough to pass the limit: 17 bytes of status line, 11 of header name and 65536
    // of value make 65564. The next row sends 6000 lines of 11 bytes, 66000 in all.
    QTest::newRow("endless header line") << ok + "X-Endless: " << QByteArray(65536, 'a') << 0 << 60000 << header;
    QTest::newRow("endless header lines") << ok << QByteArray("X-Many: b\r\n").repeated(6000) << 0 << 60000 << header;
    QTest::newRow("endless status line") << QByteArray("HTTP/1.1 200 ") << QByteArray(65536, 'O') << 0 << 60000 << header;
    QTest::newRow("announced past the budget") << ok + "Content-Length: 400000000\r\n\r\n" << QByteArray(65536, 'F')
                                               << 0 << 60000 << budget;
    // With no length announced, the excess can be found only by counting the bytes as they arrive.
    QTest::newRow("unannounced past the budget") << ok + "Connection: close\r\n\r\n" << QByteArray(65536, 'F') << 0
                                                 << 60000 << budget;
    // Dripping 11 bytes every 100 ms gives about 275 bytes in 2.5 s, far from the header limit.
    // The deadline therefore has to cover the whole exchange, and arriving bytes must not extend
    // it.
    QTest::newRow("header dripping past the deadline") << ok << QByteArray("X-Slow: 1\r\n") << 100 << 2500 << late;
    QTest::newRow("body dripping past the deadline") << ok + "Content-Length: 1000000\r\n\r\n" << QByteArray(100, 'F')
                                                     << 100 << 2500 << late;
    QTest::newRow("silent past the deadline") << QByteArray() << QByteArray() << 0 << 2500 << late;
}

// A movie request the server never ends, or ends past the budget, fails as an HTTP error does:
// the window shows why, the connection is closed, and the program is idle and no larger.
void tst_ActiveXContainer::movieFailureShown()
{
    QFETCH(QByteArray, start);
    QFETCH(QByteArray, piece);
    QFETCH(int, pieceDelayMs);
    QFETCH(int, deadlineMs);
    QFETCH(QString, outcome);
    RawHttpPeer peer([&](int, const QByteArray &) { return RawHttpPeer::endless(start, piece, pieceDelayMs); });
    QVERIFY(peer.start());
    // Set before the container exists and kept until the fetch has ended. The rows with 60000 put
    // the deadline far away, so that a header or budget failure has to come from its own limit.
    qputenv("BRISKO_MOVIE_DEADLINE_MS", QByteArray::number(deadlineMs));
    ActiveXContainer container(QString::fromLatin1(ActiveXContainer::FlashClassId));
    container.resize(800, 600);
    QSignalSpy fetched(&container, &ActiveXContainer::movieFetched);
    const qint64 residentKb = PeakMemory::statusKb("VmRSS");
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^LoadMovie failed: "));
    container.dynamicCall("LoadMovie(long,string)", 0, peer.url("/kvsoft/pc/FerrowPC.swf?localPort=10000"));
    // The call returns before the load is decided; the outcome changes once the event loop runs in
    // the wait below.
    QCOMPARE(container.outcome(), QString::fromUtf8("Loading…"));
    QVERIFY(fetched.wait(deadlineMs + 20000));
    qunsetenv("BRISKO_MOVIE_DEADLINE_MS");
    QCOMPARE(container.outcome(), outcome);
    // Several rows begin with a 200 status line, yet a failed load must report 0.
    QCOMPARE(container.movieStatus(), 0);
    QVERIFY(showsSomething(container));
    QVERIFY(peer.waitEndedByClient(1, 5000));
    const QString quiet = peer.quietAfterwards();
    QVERIFY2(quiet.isEmpty(), qPrintable(quiet));
    // Counted after the quiet period, so a second signal caused by closing the connection would
    // show here.
    QCOMPARE(fetched.count(), 1);
    const qint64 grownKb = PeakMemory::statusKb("VmRSS") - residentKb;
    QVERIFY2(grownKb < 32 * 1024, qPrintable(QString::number(grownKb)));
}

void tst_ActiveXContainer::classIdForms_data()
{
    QTest::addColumn<QString>("classId");
    QTest::addColumn<bool>("created");
    QTest::newRow("braced") << "{d27cdb6e-ae6d-11cf-96b8-444553540000}" << true;
    QTest::newRow("upper case") << "{D27CDB6E-AE6D-11CF-96B8-444553540000}" << true;
    QTest::newRow("without braces") << "d27cdb6e-ae6d-11cf-96b8-444553540000" << true;
    QTest::newRow("other control") << "{8856f961-340a-11d0-a96b-00c04fd705a2}" << false;
    // The text must be a class id; a program id is refused like an unknown control.
    QTest::newRow("program id") << "ShockwaveFlash.ShockwaveFlash" << false;
    QTest::newRow("empty") << "" << false;
}

void tst_ActiveXContainer::classIdForms()
{
    QFETCH(QString, classId);
    QFETCH(bool, created);
    ActiveXContainer container;
    QCOMPARE(container.setControl(classId), created);
    // control() is empty exactly when setControl returned false.
    QCOMPARE(container.control().isEmpty(), !created);
}

void tst_ActiveXContainer::unknownControlStaysEmpty()
{
    HttpStandIn server;
    QVERIFY(server.start());
    // The constructor itself warns, so the expectation has to be registered before it.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("cannot create control"));
    ActiveXContainer container("{8856f961-340a-11d0-a96b-00c04fd705a2}");
    container.resize(800, 600);
    QVERIFY(container.control().isEmpty());

    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("LoadMovie\\(long,string\\): no control"));
    QVERIFY(!container.dynamicCall("LoadMovie(long,string)", 0, server.baseUrl() + "/movie.swf").isValid());
    QVERIFY(container.movieUrl().isEmpty());
    // A request that must not happen cannot be waited for, so 300 ms give a stray one time to
    // arrive.
    QTest::qWait(300);
    QCOMPARE(server.requests().size(), 0);
    QVERIFY(!showsSomething(container));
}

void tst_ActiveXContainer::unknownMethodOfFlash()
{
    ActiveXContainer container(QString::fromLatin1(ActiveXContainer::FlashClassId));
    // Here a control exists, so the warning names the method and not a missing control.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Play\\(\\): no such method"));
    QVERIFY(!container.dynamicCall("Play()").isValid());
    QVERIFY(container.movieUrl().isEmpty());
}

QTEST_MAIN(tst_ActiveXContainer)
#include "tst_activexcontainer.moc"
