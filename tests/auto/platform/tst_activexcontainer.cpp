#include "activexcontainer.h"
#include "httpstandin.h"
#include "peakmemory.h"

#include <QSignalSpy>
#include <QtTest>

class tst_ActiveXContainer : public QObject
{
    Q_OBJECT
private slots:
    void flashControlShowsTheMovieAddress();
    void largeMovieCountedNotKept();
    void classIdForms_data();
    void classIdForms();
    void unknownControlStaysEmpty();
    void unknownMethodOfFlash();
};

namespace {

// Whether the widget's picture holds anything but black.
bool showsSomething(QWidget &widget)
{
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
    QVERIFY(!showsSomething(container));

    QSignalSpy fetched(&container, &ActiveXContainer::movieFetched);
    const QString url = server.baseUrl() + "/kvsoft/pc/FerrowPC.swf?localPort=10000";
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

// A movie of any size is counted as it arrives: the host's memory stays where it was.
void tst_ActiveXContainer::largeMovieCountedNotKept()
{
    HttpStandIn server;
    HttpStandIn::Response movie;
    movie.padTo = qint64(400) * 1000 * 1000;
    movie.contentType = "application/x-shockwave-flash";
    server.route("GET", "/kvsoft/pc/FerrowPC.swf", movie);
    QVERIFY(server.start());

    ActiveXContainer container(QString::fromLatin1(ActiveXContainer::FlashClassId));
    QSignalSpy fetched(&container, &ActiveXContainer::movieFetched);
    const qint64 residentKb = PeakMemory::statusKb("VmRSS");
    QVERIFY(PeakMemory::reset());
    container.dynamicCall("LoadMovie(long,string)", 0, server.baseUrl() + "/kvsoft/pc/FerrowPC.swf");
    QVERIFY(fetched.wait(60000));
    const qint64 grownKb = PeakMemory::statusKb("VmHWM") - residentKb;
    QCOMPARE(container.movieStatus(), 200);
    QCOMPARE(container.movieBytes(), movie.padTo);
    QVERIFY2(grownKb < 64 * 1024, qPrintable(QString::number(grownKb)));
}

void tst_ActiveXContainer::classIdForms_data()
{
    QTest::addColumn<QString>("classId");
    QTest::addColumn<bool>("created");
    QTest::newRow("braced") << "{d27cdb6e-ae6d-11cf-96b8-444553540000}" << true;
    QTest::newRow("upper case") << "{D27CDB6E-AE6D-11CF-96B8-444553540000}" << true;
    QTest::newRow("without braces") << "d27cdb6e-ae6d-11cf-96b8-444553540000" << true;
    QTest::newRow("other control") << "{8856f961-340a-11d0-a96b-00c04fd705a2}" << false;
    QTest::newRow("program id") << "ShockwaveFlash.ShockwaveFlash" << false;
    QTest::newRow("empty") << "" << false;
}

void tst_ActiveXContainer::classIdForms()
{
    QFETCH(QString, classId);
    QFETCH(bool, created);
    ActiveXContainer container;
    QCOMPARE(container.setControl(classId), created);
    QCOMPARE(container.control().isEmpty(), !created);
}

void tst_ActiveXContainer::unknownControlStaysEmpty()
{
    HttpStandIn server;
    QVERIFY(server.start());
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("cannot create control"));
    ActiveXContainer container("{8856f961-340a-11d0-a96b-00c04fd705a2}");
    container.resize(800, 600);
    QVERIFY(container.control().isEmpty());

    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("LoadMovie\\(long,string\\): no control"));
    QVERIFY(!container.dynamicCall("LoadMovie(long,string)", 0, server.baseUrl() + "/movie.swf").isValid());
    QVERIFY(container.movieUrl().isEmpty());
    QTest::qWait(300);
    QCOMPARE(server.requests().size(), 0);
    QVERIFY(!showsSomething(container));
}

void tst_ActiveXContainer::unknownMethodOfFlash()
{
    ActiveXContainer container(QString::fromLatin1(ActiveXContainer::FlashClassId));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Play\\(\\): no such method"));
    QVERIFY(!container.dynamicCall("Play()").isValid());
    QVERIFY(container.movieUrl().isEmpty());
}

QTEST_MAIN(tst_ActiveXContainer)
#include "tst_activexcontainer.moc"
