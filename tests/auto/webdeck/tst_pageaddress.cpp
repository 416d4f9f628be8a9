/*
 * Checks three PageAddress functions on plain strings: one adds the command port and session id to
 * a page address, one strips an address down for the log, and one turns a help link into a full
 * address or refuses it with an empty string. Each test slot runs once for every row of its _data
 * partner and reads the columns back by name and type with QFETCH. Rows share no state, so they
 * can be added or reordered freely.
 */
#include "pageaddress.h"

#include <QtTest>

class tst_PageAddress : public QObject
{
    Q_OBJECT
private slots:
    void withCommandPort_data();
    void withCommandPort();
    void forLog_data();
    void forLog();
    void helpLink_data();
    void helpLink();
};

void tst_PageAddress::withCommandPort_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("session");
    QTest::addColumn<QString>("expected");
    QTest::newRow("no query") << "http://10.0.0.5:8080/pos/index.html" << 10000 << "S1"
                              << "http://10.0.0.5:8080/pos/index.html?localPort=10000&sessionId=S1";
    // The joining character depends on the URL: '?' when it has no query yet, '&' when it has one.
    QTest::newRow("query") << "http://h/app?lang=zh" << 10002 << "S1"
                           << "http://h/app?lang=zh&localPort=10002&sessionId=S1";
    // An '&' without any '?' also counts as a started query, so the parameters follow with another
    // '&'.
    QTest::newRow("ampersand only") << "http://h/app&x" << 10000 << ""
                                    << "http://h/app&x&localPort=10000&sessionId=";
    // A '?' at index 0 does not count as the start of a query, so a second '?' is inserted before
    // localPort.
    QTest::newRow("question mark first is not a query") << "?x" << 10000 << ""
                                                        << "?x?localPort=10000&sessionId=";
    // Both parameter names stay in the result even when the session is empty or the port is 0.
    QTest::newRow("no session id") << "http://h/" << 10000 << "" << "http://h/?localPort=10000&sessionId=";
    QTest::newRow("no port bound") << "http://h/" << 0 << "S" << "http://h/?localPort=0&sessionId=S";
    // Text such as %20 or %1 must come through literally. Chained QString::arg() calls would take
    // it for a place marker and replace it.
    QTest::newRow("percent signs kept") << "http://h/a%20b" << 10000 << "%1"
                                        << "http://h/a%20b?localPort=10000&sessionId=%1";
}

void tst_PageAddress::withCommandPort()
{
    QFETCH(QString, url);
    QFETCH(int, port);
    QFETCH(QString, session);
    QFETCH(QString, expected);
    // The column is an int but the function takes a quint16, so a row's port must lie in 0 to
    // 65535; a larger one would wrap silently.
    QCOMPARE(PageAddress::withCommandPort(url, quint16(port), session), expected);
}

void tst_PageAddress::forLog_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("expected");
    // Names and their '=' stay, so the log still shows which parameters were sent, but no value
    // does.
    QTest::newRow("values left out") << "http://h:8080/pos?localPort=10000&sessionId=ABC"
                                     << "http://h:8080/pos?localPort=&sessionId=";
    QTest::newRow("password in the query") << "http://h/monitor.html?initType=1&code=7&pass=secret"
                                           << "http://h/monitor.html?initType=&code=&pass=";
    // An item without '=' has no value to hide and is kept whole.
    QTest::newRow("item without value") << "http://h/p?flag&a=1" << "http://h/p?flag&a=";
    QTest::newRow("no query") << "http://h/p" << "http://h/p";
    // The fragment goes completely, '#' included, since it can carry a token just as a query can.
    QTest::newRow("fragment dropped") << "http://h/p?a=1#token=x" << "http://h/p?a=";
    // Of the credentials only the password is removed; the user name stays in the log.
    QTest::newRow("credentials") << "http://user:pw@h/p?a=1" << "http://user@h/p?a=";
}

void tst_PageAddress::forLog()
{
    QFETCH(QString, url);
    QFETCH(QString, expected);
    const QString logged = PageAddress::forLog(url);
    QCOMPARE(logged, expected);
    // Bites only for rows whose input holds this word, so a new row with a sensitive value should
    // use it too.
    QVERIFY(!logged.contains("secret"));
}

void tst_PageAddress::helpLink_data()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("root");
    QTest::addColumn<QString>("session");
    QTest::addColumn<QString>("expected");
    const QString root = "http://10.0.0.5:8080";
    QTest::newRow("absolute link unchanged") << "http://video.example/help.mp4" << root << "S"
                                             << "http://video.example/help.mp4";
    // Joined to the root, but without the session: only addresses ending in .action before their
    // query receive it.
    QTest::newRow("relative path below the root") << "/kvsoft/help.html" << root << "S"
                                                  << "http://10.0.0.5:8080/kvsoft/help.html";
    QTest::newRow("missing slash inserted") << "kvsoft/help.html" << root << "S"
                                            << "http://10.0.0.5:8080/kvsoft/help.html";
    QTest::newRow("action on our server gets the session")
        << "/kvsoft/report.action" << root << "S1" << "http://10.0.0.5:8080/kvsoft/report.action?sessionId=S1";
    QTest::newRow("action with a query") << "/kvsoft/report.action?id=3" << root << "S1"
                                         << "http://10.0.0.5:8080/kvsoft/report.action?id=3&sessionId=S1";
    // The session id must not leave for a foreign host, even when the path ends in .action.
    QTest::newRow("action elsewhere keeps the session to itself")
        << "http://evil.example/steal.action" << root << "S1" << "http://evil.example/steal.action";
    // The port is part of the comparison with the root, so the same host on port 9090 gets no
    // session.
    QTest::newRow("other port is another server")
        << "http://10.0.0.5:9090/x.action" << root << "S1" << "http://10.0.0.5:9090/x.action";
    // The scheme is matched without regard to case, and https still counts as our server although
    // the root says http. The link's own spelling is kept.
    QTest::newRow("https on our host") << "HTTPS://10.0.0.5:8080/x.action" << root << "S1"
                                       << "HTTPS://10.0.0.5:8080/x.action?sessionId=S1";
    // Unlike withCommandPort(), an empty session adds no "sessionId=" at all.
    QTest::newRow("no session: nothing appended") << "/x.action" << root << "" << "http://10.0.0.5:8080/x.action";
    QTest::newRow("file scheme refused") << "file:///etc/passwd" << root << "S" << "";
    QTest::newRow("script scheme refused") << "javascript:alert(1)" << root << "S" << "";
    // The scheme has to match as a whole; beginning with "http" is not enough.
    QTest::newRow("http-looking word refused") << "httpx://h/" << root << "S" << "";
    // A relative link cannot be completed without a root, so the result is empty rather than a
    // bare path.
    QTest::newRow("no server known") << "/help.html" << "" << "S" << "";
}

void tst_PageAddress::helpLink()
{
    QFETCH(QString, link);
    QFETCH(QString, root);
    QFETCH(QString, session);
    QFETCH(QString, expected);
    QCOMPARE(PageAddress::helpLink(link, root, session), expected);
}

QTEST_APPLESS_MAIN(tst_PageAddress)
#include "tst_pageaddress.moc"
