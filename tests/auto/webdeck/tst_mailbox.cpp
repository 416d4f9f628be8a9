/*
 * Checks the database mailbox between pages connected over TCP and another program using the same
 * file. What a page sends is stored in message_recived; rows in message_send are pushed to the
 * connection their target names and then deleted. Service, clients and checks share one thread and
 * one database connection, so stores and pushes happen only while a wait runs the event loop.
 * Later tests make the file or a peer unresponsive and require that the loop keeps turning and
 * that no row is lost or sent twice.
 */
#include "cfgcore.h"
#include "commandchannel.h"
#include "databasehold.h"
#include "logcapture.h"
#include "loopbackpeer.h"
#include "looplatency.h"
#include "mailbox.h"
#include "pageclient.h"
#include "privatemount.h"
#include "qsocketservice.h"
#include "qtcpconnectionhandler.h"
#include "tempinstall.h"

#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>
#include <QtTest>

#include <functional>
#include <memory>
#include <unistd.h>

class tst_Mailbox : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void tablesCreatedKeepingRows();
    void cashMessageStoredTrimmed();
    void panelRequestAnswers();
    void panelRequestAnswersFailure();
    void deliveredOnlyToItsConnection();
    void targetZeroGoesToExactlyOne();
    void negativeTargetsNeverPushed();
    void lineFeedNotDoubled();
    void orderOfRowsWithinOneSecond();
    void rowForClosedConnectionStays();
    void transactionOfAnotherUserWaits();
    void connectionIdsNeverReused();
    void idsAboveEveryAddressInUse();
    void heldFileHoldsNothing_data();
    void heldFileHoldsNothing();
    void pushToAPeerThatStopsReadingHoldsNothing();
    void pushPastTheBoundDropsThePeer();
    void unreadableMailboxLoggedOncePerConnection();
    void earlierRunNeverTaken_data();
    void earlierRunNeverTaken();

private:
    // The connection the host's own code uses, not a second one: a transaction begun here is also
    // open for the mailbox.
    QSqlDatabase db() { return _BriskoConfig::database(); }
    void insertSend(const QString &target, const QString &value);
    int count(const QString &table);
    QList<QStringList> rows(const QString &table);
    QTcpConnectionHandler *connectPage(PageClient &page);
    // A raw peer that never reads; its handler is the last one. -1 when it did not connect.
    int connectStuckPeer();

    std::unique_ptr<TempInstall> m_install;
    // Declared after m_install and so destroyed before it, in the same order as cleanup() does it.
    std::unique_ptr<QSocketService> m_service;
    // In order of connecting. Entries stay after their handler is freed, so use one only while its
    // page is connected, or through a QPointer taken in time.
    QList<QTcpConnectionHandler *> m_handlers;
};

// Runs before each test function. The database path is set before the service exists, and the
// signal is connected before listening starts, so that no handler is missed.
void tst_Mailbox::init()
{
    m_install = std::make_unique<TempInstall>();
    qputenv("BRISKO_DATABASE", QFile::encodeName(m_install->path("data/brisko.db")));
    m_service = std::make_unique<QSocketService>();
    m_handlers.clear();
    connect(m_service.get(), &QSocketService::socketConnected, this,
            [this](QTcpConnectionHandler *h) { m_handlers.append(h); });
    // Port 0 lets the system choose a free one; the clients ask serverPort() for it.
    m_service->setServerPort(0);
    QVERIFY(m_service->isListening());
}

// The order matters: the service goes first so that no handler still uses the database, then the
// connection, and the folder with the file last.
void tst_Mailbox::cleanup()
{
    m_service.reset();
    {
        // Passing false keeps this from opening a database only to close it. The block ends the
        // life of this copy, because removeDatabase() warns about a connection that is still
        // referenced.
        QSqlDatabase d = QSqlDatabase::database(_BriskoConfig::connectionName(), false);
        d.close();
    }
    QSqlDatabase::removeDatabase(_BriskoConfig::connectionName());
    qunsetenv("BRISKO_DATABASE");
    m_install.reset();
}

void tst_Mailbox::insertSend(const QString &target, const QString &value)
{
    QSqlQuery q(db());
    QVERIFY(q.prepare("insert into message_send(target, value) values(?, ?)"));
    q.addBindValue(target);
    q.addBindValue(value);
    QVERIFY2(q.exec(), qPrintable(q.lastError().text()));
}

// Gives -1 when the table is missing or cannot be read, so that a failure is not taken for an
// empty table. QTRY_COMPARE simply tries again then.
int tst_Mailbox::count(const QString &table)
{
    QSqlQuery q(db());
    if (!q.exec("select count(*) from " + table) || !q.next())
        return -1;
    return q.value(0).toInt();
}

// Lists address and value in order of id, which is the order of insertion. The address column is
// target in message_send and source in the other table; a failed query gives an empty list.
QList<QStringList> tst_Mailbox::rows(const QString &table)
{
    QList<QStringList> out;
    QSqlQuery q(db());
    q.exec(QString("select %1, value from %2 order by id").arg(table == "message_send" ? "target" : "source", table));
    while (q.next())
        out.append({q.value(0).toString(), q.value(1).toString()});
    return out;
}

// Waits until the service has announced one more handler and takes the newest, so pages must be
// connected one after the other. The wait also runs the loop in which the service accepts the
// connection. Returns null after five seconds without one.
QTcpConnectionHandler *tst_Mailbox::connectPage(PageClient &page)
{
    const int before = m_handlers.size();
    if (!page.open(m_service->serverPort()))
        return nullptr;
    if (!QTest::qWaitFor([&] { return m_handlers.size() > before; }, 5000))
        return nullptr;
    return m_handlers.last();
}

void tst_Mailbox::tablesCreatedKeepingRows()
{
    QSqlQuery q(db());
    QVERIFY(q.exec("CREATE TABLE message_send( id INTEGER NOT NULL PRIMARY KEY, target text, value text, "
                   "localtime DATETIME NOT NULL DEFAULT (datetime('now','localtime')));"));
    // A negative target is not pushed to a page, so the row must still be there after connecting.
    insertSend("-2", "kept");
    QVERIFY(!db().tables().contains("message_recived"));
    PageClient page;
    QVERIFY(connectPage(page));
    QVERIFY(db().tables().contains("message_recived"));
    QCOMPARE(rows("message_send"), (QList<QStringList>{{"-2", "kept"}}));
    // Created exactly as the station expects them.
    QVERIFY(q.exec("select sql from sqlite_master where name = 'message_recived'") && q.next());
    // SQLite keeps the text of the statement, so spacing and spelling are compared too, not only
    // the columns.
    QCOMPARE(q.value(0).toString(),
             QString("CREATE TABLE message_recived( id INTEGER NOT NULL PRIMARY KEY, source text, value text, "
                     "localtime DATETIME NOT NULL DEFAULT (datetime('now','localtime')))"));
}

void tst_Mailbox::cashMessageStoredTrimmed()
{
    PageClient page;
    QTcpConnectionHandler *handler = connectPage(page);
    QVERIFY(handler);
    // The last six bytes form two characters outside ASCII, so the conversion from UTF-8 is
    // checked along with the trimming.
    const QString text = QString::fromUtf8("90|pay|12.50|\xe7\x8e\xb0\xe9\x87\x91");
    QCOMPARE(page.drain(0), QByteArray());
    QVERIFY(page.send("  " + text.toUtf8() + " \n"));
    QTRY_COMPARE(count("message_recived"), 1);
    QCOMPARE(rows("message_recived"), (QList<QStringList>{{QString::number(handler->connectionId()), text}}));
    QCOMPARE(page.drain(700), QByteArray()); // no reply for 90
}

void tst_Mailbox::panelRequestAnswers()
{
    PageClient page;
    QVERIFY(connectPage(page));
    QVERIFY(page.send("91|show\n"));
    // Unlike 90, command 91 is answered, and its row carries the source -1 in place of the
    // connection's id.
    QCOMPARE(page.receive(2), QByteArray("0\n"));
    QCOMPARE(rows("message_recived"), (QList<QStringList>{{"-1", "91|show"}}));
}

void tst_Mailbox::panelRequestAnswersFailure()
{
    QSqlQuery q(db());
    // The table already exists, so connecting leaves it alone. Its check refuses only the source
    // -1, which makes storing a panel request fail for good; that is answered with 1 and not tried
    // again, unlike a file that is merely held.
    QVERIFY(q.exec("CREATE TABLE message_recived( id INTEGER NOT NULL PRIMARY KEY, source text CHECK (source <> '-1'), "
                   "value text, localtime DATETIME NOT NULL DEFAULT (datetime('now','localtime')));"));
    PageClient page;
    QVERIFY(connectPage(page));
    QVERIFY(page.send("91|show"));
    QCOMPARE(page.receive(2), QByteArray("1\n"));
    QCOMPARE(count("message_recived"), 0);
}

void tst_Mailbox::deliveredOnlyToItsConnection()
{
    PageClient a, b;
    QTcpConnectionHandler *ha = connectPage(a);
    QTcpConnectionHandler *hb = connectPage(b);
    QVERIFY(ha && hb);
    QVERIFY(ha->connectionId() != hb->connectionId());
    QVERIFY(a.send("90|collect|100"));
    QTRY_COMPARE(count("message_recived"), 1);
    QCOMPARE(rows("message_recived").first().first(), QString::number(ha->connectionId()));

    insertSend(QString::number(ha->connectionId()), "collected|100");
    // Thirteen characters were stored and fourteen bytes arrive: the push adds the closing line
    // feed.
    QCOMPARE(a.receive(14), QByteArray("collected|100\n"));
    QTRY_COMPARE(count("message_send"), 0);
    QCOMPARE(a.drain(500), QByteArray());
    // No further wait is needed: b had the same half second as a.
    QCOMPARE(b.drain(0), QByteArray());
}

void tst_Mailbox::targetZeroGoesToExactlyOne()
{
    PageClient a, b;
    QVERIFY(connectPage(a) && connectPage(b));
    insertSend("0", "to whoever polls");
    QTRY_COMPARE(count("message_send"), 0);
    // Either page may have polled first. The # keeps the two streams apart, so a row sent to both,
    // or twice to one, matches neither form.
    const QByteArray got = a.drain(500) + "#" + b.drain(300);
    QVERIFY2(got == "to whoever polls\n#" || got == "#to whoever polls\n", got.constData());
}

void tst_Mailbox::negativeTargetsNeverPushed()
{
    PageClient page;
    QVERIFY(connectPage(page));
    insertSend("-2", "panel");
    insertSend("-1", "show");
    QCOMPARE(page.drain(800), QByteArray());
    QCOMPARE(count("message_send"), 2);
}

void tst_Mailbox::lineFeedNotDoubled()
{
    PageClient page;
    QTcpConnectionHandler *h = connectPage(page);
    QVERIFY(h);
    // This value already ends in a line feed, so none is added: five bytes and then nothing.
    insertSend(QString::number(h->connectionId()), "done\n");
    QCOMPARE(page.receive(5), QByteArray("done\n"));
    QCOMPARE(page.drain(400), QByteArray());
}

void tst_Mailbox::orderOfRowsWithinOneSecond()
{
    PageClient page;
    QTcpConnectionHandler *h = connectPage(page);
    QVERIFY(h);
    const QString id = QString::number(h->connectionId());
    // The transaction makes all five rows appear together. Their localtime has a resolution of one
    // second and cannot order them, so the push has to go by id.
    QVERIFY(db().transaction());
    for (int i = 0; i < 5; ++i)
        insertSend(id, QString("m%1").arg(i));
    QVERIFY(db().commit());
    QCOMPARE(page.receive(15), QByteArray("m0\nm1\nm2\nm3\nm4\n"));
}

void tst_Mailbox::rowForClosedConnectionStays()
{
    auto page = std::make_unique<PageClient>();
    // A QPointer, because the handler is deleted while the test still watches it. The id is read
    // beforehand for the same reason.
    QPointer<QTcpConnectionHandler> h = connectPage(*page);
    QVERIFY(h);
    const quint64 id = h->connectionId();
    page.reset();
    // The connection, handler included, is freed once it has ended.
    QTRY_VERIFY(h.isNull());
    insertSend(QString::number(id), "too late");
    QTest::qWait(600);
    QCOMPARE(count("message_send"), 1);
}

void tst_Mailbox::transactionOfAnotherUserWaits()
{
    PageClient page;
    QTcpConnectionHandler *h = connectPage(page);
    QVERIFY(h);
    // Another user has a transaction open on the shared connection: the mailbox neither
    // joins it (what it took out would not be written until that user commits) nor ends it.
    QVERIFY(db().transaction());
    // Through the shared connection the mailbox could already see this row. It has to hold back on
    // its own account, not because the row is invisible.
    insertSend(QString::number(h->connectionId()), "inside");
    QVERIFY(page.send("90|paid"));
    QCOMPARE(page.drain(1500), QByteArray());
    QCOMPARE(count("message_recived"), 0);
    // Fails if the mailbox had committed or rolled back in the meantime, since no transaction
    // would be left to end.
    QVERIFY2(db().commit(), qPrintable(db().lastError().text()));
    QCOMPARE(page.receive(7), QByteArray("inside\n"));
    QTRY_COMPARE(count("message_recived"), 1);
    QCOMPARE(count("message_send"), 0);
}

void tst_Mailbox::connectionIdsNeverReused()
{
    QSet<quint64> seen;
    for (int i = 0; i < 5; ++i) {
        // The page is closed at the end of each round, so its socket or memory may be used again
        // by the next; the id may not.
        PageClient page;
        QTcpConnectionHandler *h = connectPage(page);
        QVERIFY(h);
        QVERIFY(h->connectionId() > 0);
        QVERIFY(!seen.contains(h->connectionId()));
        seen.insert(h->connectionId());
    }
    // A handler made without the service draws its id from the same sequence.
    QTcpConnectionHandler standalone;
    QVERIFY(!seen.contains(standalone.connectionId()));
}

void tst_Mailbox::idsAboveEveryAddressInUse()
{
    // Rows an older program left for its connections, and requests it stored.
    QVERIFY(Mailbox().createTables());
    QSqlQuery q(db());
    // Without the stored counter the next id has to be worked out from the rows. The highest
    // address is 9, found as a source and not as a target, so both tables must be looked at and
    // the first id must be at least 10.
    QVERIFY(q.exec("delete from message_connection_ids"));
    for (const char *target : {"1", "2", "7", "-2"})
        insertSend(target, QString("left for %1").arg(target));
    QVERIFY(q.exec("insert into message_recived(source, value) values('9', '90|STATUS')"));
    PageClient a, b;
    QTcpConnectionHandler *ha = connectPage(a);
    QTcpConnectionHandler *hb = connectPage(b);
    QVERIFY(ha && hb);
    QVERIFY2(ha->connectionId() > 9 && hb->connectionId() > 9,
             qPrintable(QString("%1 %2").arg(ha->connectionId()).arg(hb->connectionId())));
    QVERIFY(ha->connectionId() != hb->connectionId());
    QCOMPARE(a.drain(700) + b.drain(0), QByteArray());
    // All four old rows remain: none was mistaken for a row of the new connections.
    QCOMPARE(count("message_send"), 4);
    // The next program's ids follow these.
    QVERIFY(q.exec("select next from message_connection_ids") && q.next());
    QVERIFY(q.value(0).toULongLong() > qMax(ha->connectionId(), hb->connectionId()));
}

// In write-ahead mode a reader does not keep others from writing, so that is the one row where
// storing and pushing may go on. With a rollback journal a reader blocks the commit. Pushes wait
// as well when writing is barred, because a pushed row has to be deleted.
void tst_Mailbox::heldFileHoldsNothing_data()
{
    QTest::addColumn<QString>("journal");
    QTest::addColumn<int>("kind");
    QTest::addColumn<bool>("writesWait");
    QTest::newRow("writer, write-ahead log") << "wal" << int(DatabaseHold::Write) << true;
    QTest::newRow("reader, write-ahead log") << "wal" << int(DatabaseHold::Read) << false;
    QTest::newRow("reader, rollback journal") << "delete" << int(DatabaseHold::Read) << true;
    QTest::newRow("writer, rollback journal") << "delete" << int(DatabaseHold::Write) << true;
    QTest::newRow("exclusive, rollback journal") << "delete" << int(DatabaseHold::Exclusive) << true;
}

// Another program holds the file for a few seconds: the host's thread never waits for it,
// the page's messages are stored once each as they were sent, its panel request is answered
// once stored, and rows written before the hold are pushed once.
void tst_Mailbox::heldFileHoldsNothing()
{
    QFETCH(QString, journal);
    QFETCH(int, kind);
    QFETCH(bool, writesWait);
    QCOMPARE(DatabaseHold::setJournal(db(), journal), journal);
    PageClient a, b, c;
    QTcpConnectionHandler *ha = connectPage(a);
    QVERIFY(ha && connectPage(b) && connectPage(c));
    // The hold opens the file by its path, apart from the shared connection, and so acts like
    // another program.
    const QString path = db().databaseName();

    insertSend(QString::number(ha->connectionId()), "for a");
    insertSend("0", "for one");
    // At once, before any push has run.
    DatabaseHold hold(path, DatabaseHold::Kind(kind));
    QVERIFY2(hold.isHeld(), qPrintable(hold.errorString()));

    // Records the longest time the event loop stood still, which is how a blocking wait for the
    // file would show.
    LoopLatency latency;
    latency.start();
    QVERIFY(a.send("90|PAYOUT|3"));
    QVERIFY(b.send("91|show"));
    QByteArray pushed = a.drain(1000) + b.drain(0) + c.drain(0);
    // Another page is answered meanwhile.
    QVERIFY(c.send(QTcpConnectionHandler::PolicyRequest));
    // The policy answer does not depend on the mailbox, so it must come while the file is held.
    QCOMPARE(c.receive(142, 3000).size(), 142);
    QVERIFY(a.send("90|STATUS"));
    pushed += a.drain(1500) + c.drain(0);
    // Kept because the answer may already have come where writes do not wait; the check after the
    // release must not expect it twice.
    const QByteArray answeredWhileHeld = b.drain(0);
    if (writesWait) {
        QCOMPARE(answeredWhileHeld, QByteArray());
        QCOMPARE(pushed, QByteArray());
    }
    QVERIFY2(latency.worstMs() < 2000, qPrintable(QString::number(latency.worstMs())));
    hold.release();

    // If nothing came during the hold, two bytes are awaited now. If "0\n" came already, none are,
    // and the comparison is the same.
    QCOMPARE(answeredWhileHeld + b.receive(answeredWhileHeld.isEmpty() ? 2 : 0, 5000), QByteArray("0\n"));
    QTRY_COMPARE(count("message_send"), 0);
    // The row for "0" goes to whichever page polls first; then nothing more comes.
    const QByteArray expected = "for a\nfor one\n";
    // The expression is evaluated anew on each try, so += gathers the bytes over all tries until 6
    // + 8 = 14 are there.
    QTRY_VERIFY((pushed += a.drain(0) + b.drain(0) + c.drain(0)).size() >= expected.size());
    pushed += a.drain(700) + b.drain(0) + c.drain(0);
    // Counted one by one, because the rows may reach different pages and their order in the joined
    // bytes is not fixed.
    QCOMPARE(pushed.count("for a\n"), 1);
    QCOMPARE(pushed.count("for one\n"), 1);
    QCOMPARE(pushed.size(), expected.size());
    QTRY_COMPARE(count("message_recived"), 3);
    QList<QStringList> requests = rows("message_recived");
    QCOMPARE(requests.takeFirst(), (QStringList{QString::number(ha->connectionId()), "90|PAYOUT|3"}));
    QCOMPARE(requests.takeFirst(), (QStringList{"-1", "91|show"}));
    QCOMPARE(requests.takeFirst(), (QStringList{QString::number(ha->connectionId()), "90|STATUS"}));
    QVERIFY2(latency.worstMs() < 2000, qPrintable(QString::number(latency.worstMs())));
}

// On success the caller owns the descriptor and must close it; on failure it is closed here.
int tst_Mailbox::connectStuckPeer()
{
    // Small buffers at both ends: little of what is pushed fits in them.
    const int small = 4096;
    const int before = m_handlers.size();
    const int fd = LoopbackPeer::connect(m_service->serverPort(), small);
    if (fd < 0)
        return -1;
    if (!QTest::qWaitFor([&] { return m_handlers.size() > before; }, 5000)) {
        ::close(fd);
        return -1;
    }
    // The accepted socket exists only once the handler does, so the host's end is made small after
    // connecting.
    m_handlers.last()->tcpSocket()->setSocketOption(QAbstractSocket::SendBufferSizeSocketOption, small);
    return fd;
}

void tst_Mailbox::pushToAPeerThatStopsReadingHoldsNothing()
{
    const int stuck = connectStuckPeer();
    QVERIFY(stuck >= 0);
    // A failed check returns from the test function at once; the guard closes the descriptor then
    // too.
    const auto closeStuck = qScopeGuard([stuck] { ::close(stuck); });
    QPointer<QTcpConnectionHandler> h = m_handlers.last();
    PageClient other;
    QVERIFY(connectPage(other));
    // The warning is expected: the test fails if it does not come.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Send to client failed: .*connection closed$"));

    LoopLatency latency;
    latency.start();
    QElapsedTimer clock;
    clock.start();
    // Far more than the two ends can buffer.
    insertSend(QString::number(h->connectionId()), QString(2 * 1024 * 1024, QLatin1Char('c')));
    // Handed over once: the row is gone with the next push and never sent again.
    QTRY_COMPARE(count("message_send"), 0);

    // Meanwhile the host goes on: another page is answered at once.
    QVERIFY(other.send("91|show"));
    QElapsedTimer answer;
    answer.start();
    QCOMPARE(other.receive(2, 5000), QByteArray("0\n"));
    // The request was sent without a line feed, so the pause after which a message counts as
    // complete is allowed for, besides the longest permitted stall.
    QVERIFY2(answer.elapsed() < QTcpConnectionHandler::FramePauseMs + LoopLatency::HeldMs,
             qPrintable(QString::number(answer.elapsed())));
    QVERIFY2(latency.worstMs() < LoopLatency::HeldMs, qPrintable(QString::number(latency.worstMs())));

    // The peer that took nothing for the write time-out is dropped, its connection freed.
    QTRY_VERIFY_WITH_TIMEOUT(h.isNull(), QTcpConnectionHandler::WriteTimeoutMs + 10000);
    // The lower limit shows that the write time-out ended the connection and not the bound on
    // waiting bytes. A second is allowed for the clock starting at another moment.
    QVERIFY2(clock.elapsed() >= QTcpConnectionHandler::WriteTimeoutMs - 1000, qPrintable(QString::number(clock.elapsed())));
    QVERIFY2(latency.worstMs() < LoopLatency::HeldMs, qPrintable(QString::number(latency.worstMs())));
    QCOMPARE(count("message_send"), 0);
}

void tst_Mailbox::pushPastTheBoundDropsThePeer()
{
    const int stuck = connectStuckPeer();
    QVERIFY(stuck >= 0);
    const auto closeStuck = qScopeGuard([stuck] { ::close(stuck); });
    QPointer<QTcpConnectionHandler> h = m_handlers.last();
    const QString id = QString::number(h->connectionId());
    // Two warnings are expected: one for dropping the peer, one for the row that could no longer
    // be handed over and is therefore kept.
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression("^Send to client failed: \\d+ bytes not taken by the peer, connection closed$"));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Send to client failed, row \\d+ kept$"));

    constexpr int Rows = 6;
    const int rowBytes = 1024 * 1024;
    // The loop does not run between these inserts, so all six rows are waiting when the first push
    // comes.
    for (int i = 0; i < Rows; ++i)
        insertSend(id, QString(rowBytes, QLatin1Char('d')));

    LoopLatency latency;
    latency.start();
    // Dropped as soon as what waits for it passes the bound, long before the write time-out.
    QTRY_VERIFY_WITH_TIMEOUT(h.isNull(), 5000);
    QVERIFY2(latency.worstMs() < LoopLatency::HeldMs, qPrintable(QString::number(latency.worstMs())));
    // The rows it was handed stay within the bound and one more row; the rest stay, as rows
    // of any connection that has gone do.
    const int kept = count("message_send");
    // At least one row left over proves that the bound was reached before everything had been
    // handed over.
    QVERIFY2(kept >= 1, qPrintable(QString::number(kept)));
    // Each row counts with its line feed, 1048577 bytes. With two rows kept, four were handed
    // over, 4194308 bytes, and that may exceed the bound by one row at most, since a row is handed
    // over whole.
    QVERIFY2(qint64(Rows - kept) * (rowBytes + 1) <= CommandChannel::MaxPendingBytes + rowBytes + 1,
             qPrintable(QString::number(kept)));
}

void tst_Mailbox::unreadableMailboxLoggedOncePerConnection()
{
    LogCapture log;
    log.install();
    // Drops what init() may have logged, so that the count of warnings below is exact.
    log.clear();
    // The database cannot be opened: its folder is a file.
    QVERIFY(m_install->writeFile("blocked", "not a folder"));
    // A path below a plain file cannot be opened by anyone, root included, which taking away
    // permissions would not ensure.
    const QString path = m_install->path("blocked/brisko.db");
    qputenv("BRISKO_DATABASE", QFile::encodeName(path));
    PageClient a, b;
    QVERIFY(connectPage(a) && connectPage(b));
    QTRY_COMPARE(log.containing("mailbox not readable").size(), 2);
    // Further polls, five a second on each connection, add nothing: one line for the
    // database, one for each connection.
    QTest::qWait(1500);
    const QStringList warnings = log.lines(QtWarningMsg);
    // About 15 polls have run by now, five a second for 1.5 seconds on two connections, and still
    // there is 1 + 2 = 3 lines.
    QCOMPARE(warnings.size(), 3);
    QCOMPARE(warnings.filter(path).size(), 1);

    // Once it opens, the rows go out again.
    QVERIFY(QFile::remove(m_install->path("blocked")));
    // A folder takes the place of the file, so the very path that failed can now be opened.
    QVERIFY(QDir().mkpath(m_install->path("blocked")));
    // The tables could not be made when the pages connected, and the insert below needs them.
    QVERIFY(Mailbox().createTables());
    insertSend(QString::number(m_handlers.first()->connectionId()), "back");
    QCOMPARE(a.receive(5), QByteArray("back\n"));
    // Recovery is logged once for each connection, like the failure.
    QTRY_COMPARE(log.containing("mailbox readable again").size(), 2);
}

namespace {

// The ways in which the file cannot be written. They travel through the data table as int, so the
// enum needs no registration with Qt's meta types.
enum Unwritable { ReadOnlyFolder, FullDisk, ReadOnlyLog, NoTables };

bool copyFile(const QString &from, const QString &to)
{
    // QFile::copy() does not overwrite, so an older target is removed first; that there may be
    // none does not matter.
    QFile::remove(to);
    return QFile::copy(from, to);
}

} // namespace

void tst_Mailbox::earlierRunNeverTaken_data()
{
    QTest::addColumn<int>("way");
    QTest::newRow("read-only folder") << int(ReadOnlyFolder);
    QTest::newRow("full file system") << int(FullDisk);
    QTest::newRow("write-ahead log left without its index, read-only") << int(ReadOnlyLog);
    QTest::newRow("no tables, read-only folder") << int(NoTables);
}

// The station starts while the file cannot be written. A request of the earlier run is never
// taken, whatever the file does, and goes once the file can be written again; what is written
// after the start is taken. Only tables that are plainly not there mean that there is nothing
// of an earlier run.
void tst_Mailbox::earlierRunNeverTaken()
{
    QFETCH(int, way);
    if (::geteuid() != 0)
        QSKIP("private mounts need root (a user namespace's will do)");
    const QString folder = m_install->path("data");
    const QString path = folder + "/brisko.db";
    std::unique_ptr<PrivateMount> disk;
    if (way == FullDisk) {
        // Mounted before the database is created, because the mount covers whatever the folder
        // held.
        disk = std::make_unique<PrivateMount>(folder, 256 * 1024);
        QVERIFY2(disk->isValid(), qPrintable(disk->errorString()));
    }
    // The earlier run's file, as the programs left it.
    {
        // This copy and the query must be gone before removeDatabase("earlier"), hence the block
        // around them.
        QSqlDatabase earlier = QSqlDatabase::addDatabase("QSQLITE", "earlier");
        earlier.setDatabaseName(path);
        QVERIFY(earlier.open());
        QSqlQuery q(earlier);
        if (way == NoTables) {
            QVERIFY(q.exec("create table settings(name text)")); // its journal: readable in a read-only folder
        } else {
            QVERIFY(q.exec("PRAGMA journal_mode=WAL") && q.next());
            QVERIFY(q.exec("CREATE TABLE message_recived( id INTEGER NOT NULL PRIMARY KEY, source text, value text, "
                           "localtime DATETIME NOT NULL DEFAULT (datetime('now','localtime')))"));
            QVERIFY(q.exec("CREATE TABLE message_send( id INTEGER NOT NULL PRIMARY KEY, target text, value text, "
                           "localtime DATETIME NOT NULL DEFAULT (datetime('now','localtime')))"));
            // Moves the tables into the main file and empties the log. The copy taken next
            // therefore holds the tables but no request, and the request inserted after it is in
            // the log alone.
            QVERIFY(q.exec("PRAGMA wal_checkpoint(TRUNCATE)"));
            QVERIFY(copyFile(path, path + ".before"));
            QVERIFY(q.exec("insert into message_recived(source, value) values('3', '90|PAYOUT|2')"));
            // A program killed now leaves its log behind: the request is only there.
            QVERIFY(copyFile(path + "-wal", path + ".log"));
        }
        // An unfinished statement could keep the database from closing properly.
        q.finish();
        earlier.close();
    }
    QSqlDatabase::removeDatabase("earlier");
    if (way == ReadOnlyLog) {
        // Closing the last connection merged the log into the file and removed it. The two copies
        // bring back the state of a killed program: old main file, log beside it, no index.
        QVERIFY(copyFile(path + ".before", path));
        QVERIFY(copyFile(path + ".log", path + "-wal"));
        QVERIFY(!QFile::exists(path + "-shm"));
    }

    std::unique_ptr<ReadOnlyMount> readOnly;
    // A mount is used because root is not stopped by permission bits. For ReadOnlyLog only the log
    // is covered and its folder stays writable.
    if (way == ReadOnlyFolder || way == NoTables)
        readOnly = std::make_unique<ReadOnlyMount>(folder);
    else if (way == ReadOnlyLog)
        readOnly = std::make_unique<ReadOnlyMount>(path + "-wal");
    if (readOnly)
        QVERIFY2(readOnly->isValid(), qPrintable(readOnly->errorString()));
    if (way == FullDisk) {
        QFile fill(folder + "/filler");
        QVERIFY(fill.open(QIODevice::WriteOnly));
        // Large pieces first, then small ones for the space that is left. The flush is needed
        // because QFile buffers, and a full disk may show only when the buffer is written out.
        for (const int size : {1 << 16, 512})
            while (fill.write(QByteArray(size, 'x')) == size && fill.flush()) {
            }
    }

    LogCapture log;
    log.install();
    // Called once, as at a start, while the file cannot be written. The earlier rows have to be
    // remembered as pending and dealt with later.
    Mailbox::setAsideEarlierRun();
    // Looked for again and again while the file cannot be written: nothing is taken.
    Mailbox mailbox;
    Mailbox::Row row;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 2500) {
        // The result is ignored here, since failing is allowed. What counts is that no row is
        // handed over, which an id of 0 says. The condition leaves panel requests out.
        mailbox.takeRequest("source <> '-1'", &row);
        QCOMPARE(row.id, qint64(0));
        QTest::qWait(50);
    }

    // The file can be written again.
    readOnly.reset();
    // Frees the space in the full-disk case; in the others there is no such file and nothing
    // happens.
    QFile::remove(folder + "/filler");
    // Declared before check and therefore run after check is destroyed, because the connection may
    // not be referenced when it is removed.
    const auto dropCheck = qScopeGuard([] { QSqlDatabase::removeDatabase("check"); });
    QSqlDatabase check = QSqlDatabase::addDatabase("QSQLITE", "check");
    check.setDatabaseName(path);
    // Gives -1 when the query fails, so that a locked or missing table is not mistaken for a
    // request that has gone.
    const auto stored = [&check](const QString &value) {
        QSqlQuery q(check);
        q.prepare("select count(*) from message_recived where value = ?");
        q.addBindValue(value);
        return q.exec() && q.next() ? q.value(0).toInt() : -1;
    };
    QVERIFY(check.open());
    QStringList taken; // what the mailbox handed over
    // Each try first asks the mailbox for a request and then looks at the outcome, so waiting also
    // gives the mailbox its chance to work. Done alone does not mean a row was found, hence the
    // test of the id.
    const auto takeAndSee = [&](const std::function<bool()> &seen) {
        if (mailbox.takeRequest("source <> '-1'", &row) == Mailbox::Done && row.id != 0)
            taken << row.value;
        return seen();
    };
    if (way == NoTables) {
        // Nothing was set aside: a request carried over with an old time is taken.
        QTRY_VERIFY_WITH_TIMEOUT(takeAndSee([&check] { return check.tables().contains("message_recived"); }), 10000);
        QSqlQuery q(check);
        QVERIFY(q.exec("insert into message_recived(source, value, localtime) values('4', '90|PAYOUT|3', "
                       "'2000-01-01 00:00:00')"));
        QTRY_VERIFY_WITH_TIMEOUT(takeAndSee([&taken] { return !taken.isEmpty(); }), 10000);
        QCOMPARE(taken, QStringList{"90|PAYOUT|3"});
    } else {
        // The old request must vanish from the table without having been handed over: deleted, not
        // taken.
        QTRY_VERIFY_WITH_TIMEOUT(takeAndSee([&stored] { return stored("90|PAYOUT|2") == 0; }), 10000);
        QCOMPARE(taken, QStringList());
        // Stored after the start, so it is not of the earlier run and must come out, although it
        // looks much like the one just deleted.
        Mailbox::queueRequest("5", "90|PAYOUT|1");
        QTRY_VERIFY_WITH_TIMEOUT(takeAndSee([&taken] { return !taken.isEmpty(); }), 10000);
        QCOMPARE(taken, QStringList{"90|PAYOUT|1"});
        QVERIFY(!log.containing("Deleted 1 requests of an earlier run").isEmpty());
    }
    QCOMPARE(stored("90|PAYOUT|2"), 0);
    // At the end the table can be read and nothing is left to take, which is reported as Done with
    // an id of 0.
    QCOMPARE(mailbox.takeRequest("source <> '-1'", &row), Mailbox::Done);
    QCOMPARE(row.id, qint64(0));
    check.close();
}

QTEST_MAIN(tst_Mailbox)
#include "tst_mailbox.moc"
