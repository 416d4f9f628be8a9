#include "cloudserver.h"
#include "dataprotection.h"
#include "privatexserver.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSettings>
#include <QUrlQuery>
#include <QtTest>

#include <functional>

namespace {

// The session cookie a request carried.
QString sessionOf(const HttpStandIn::Request &request)
{
    for (const QByteArray &piece : request.headers.value("cookie").split(';')) {
        const QByteArray cookie = piece.trimmed();
        if (cookie.startsWith("JSESSIONID="))
            return QString::fromLatin1(cookie.mid(11));
    }
    return QString();
}

} // namespace

// The program itself, installed in a root of its own and run on a private X server with a
// remembered login against the stand-in LAN server behind a recording relay.
class tst_Cloud : public QObject
{
    Q_OBJECT
private slots:
    void rememberedLoginTileAndSessionDrop();
    void clicksActWhileChecksHang();

public slots:
    // Not a test: collects the client's output.
    void readOutput();

private:
    // The client in an install root on a private display, logged in from the remembered
    // login, against the stand-in server behind its relay; scenario runs beside it, then the
    // client is ended.
    void runClient(int sessionCheckMs, const std::function<void()> &scenario);
    void scenario();

    std::unique_ptr<TempInstall> m_install;
    std::unique_ptr<CloudServer> m_server;
    std::unique_ptr<PrivateXServer> m_x;
    QPointer<QProcess> m_client;
    QByteArray m_output;
};

void tst_Cloud::readOutput()
{
    if (auto *process = qobject_cast<QProcess *>(sender())) {
        m_client = process;
        m_output += process->readAllStandardOutput();
    }
}

void tst_Cloud::scenario()
{
    HttpStandIn &relay = m_server->relay;
    QTRY_COMPARE_WITH_TIMEOUT(relay.count("/tabo4/admin/login.action"), 1, 30000);
    QTRY_VERIFY_WITH_TIMEOUT(relay.count("/tabo4/session-valid") >= 1, 15000);
    const QString session = sessionOf(relay.requests("/tabo4/session-valid").first());
    QVERIFY(!session.isEmpty());

    // The admin tile, found by its picture's colour, clicked with the pointer.
    unsigned long window = 0;
    QTRY_VERIFY_WITH_TIMEOUT((window = m_x->findWindow("MainWindow")) != 0, 15000);
    QPoint tile;
    QTRY_VERIFY_WITH_TIMEOUT(!(tile = PrivateXServer::centreOf(m_x->image(window), qRgb(0xe0, 0x30, 0x1e))).isNull(), 15000);
    QVERIFY(m_x->click(window, tile));
    QTRY_COMPARE_WITH_TIMEOUT(relay.count("/tabo4/main.html"), 1, 30000);
    const QUrlQuery query(relay.requests("/tabo4/main.html").first().query);
    QCOMPARE(query.queryItemValue("appType"), QString("1"));
    QCOMPARE(query.queryItemValue("code"), QString(CloudServer::ShopCode));
    QVERIFY(query.queryItemValue("localPort").toInt() > 0);
    QCOMPARE(query.queryItemValue("sessionId"), session);

    // The server forgets the session: four failed checks in a row, then at once a new login.
    // Checks are counted by the answers they got, not by when they were sent: one may have
    // left before the sessions were dropped and come back refused.
    QCOMPARE(::kill(pid_t(m_server->pid), SIGUSR1), 0);
    QTRY_COMPARE_WITH_TIMEOUT(relay.count("/tabo4/admin/login.action"), 2, 30000);
    int refused = 0;
    int logins = 0;
    for (const HttpStandIn::Request &request : relay.requests()) {
        if (request.path == "/tabo4/admin/login.action" && ++logins == 2)
            break;
        if (request.path == "/tabo4/session-valid") {
            const QJsonValue success = QJsonDocument::fromJson(request.relayedAnswer).object().value("success");
            QVERIFY2(success.isBool(), request.relayedAnswer.constData());
            refused += success.toBool() ? 0 : 1;
        }
    }
    QCOMPARE(refused, 4);
    QVERIFY(m_server->log().contains("lanserver: every session dropped"));
}

void tst_Cloud::runClient(int sessionCheckMs, const std::function<void()> &scenario)
{
    m_output.clear();
    m_server.reset();
    m_x.reset();
    m_install.reset();
    m_install = std::make_unique<TempInstall>();
    QVERIFY(m_install->isValid());
    // Qt keeps the first user settings folder it saw: the store of this install.
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, m_install->home() + "/.config");
    m_x = std::make_unique<PrivateXServer>();
    QVERIFY(m_x->isValid());
    m_server = std::make_unique<CloudServer>(*m_install);
    QVERIFY(m_server->start());

    // The program in the install's program folder, beside its libraries.
    QVERIFY(QFile::copy(QStringLiteral(CLOUD), m_install->bin() + "/cloud"));
    for (const QFileInfo &library : QDir(QStringLiteral(BRISKO_BIN_DIR)).entryInfoList({"*.so*"}, QDir::Files))
        QVERIFY(QFile::link(library.absoluteFilePath(), m_install->bin() + "/" + library.fileName()));

    const QString password = QString::fromUtf8(CloudServer::Password);
    const QString protectedPassword = DataProtection::protect(password.toUtf8());
    QVERIFY(!protectedPassword.isEmpty());
    PerUserSettings::setValue("briskohq/selected", true);
    PerUserSettings::setValue("briskohq/entity.name", QString(CloudServer::ShopCode));
    PerUserSettings::setValue("briskohq/user.name", QString(CloudServer::User));
    PerUserSettings::setValue("briskohq/user.password", protectedPassword);

    ChildProcess::Options options;
    options.timeoutMs = 150000;
    options.environment << "DISPLAY=" + QString::fromLatin1(m_x->name()) << "QT_QPA_PLATFORM=xcb"
                        << "BRISKO_SESSION_CHECK_MS=" + QString::number(sessionCheckMs);
    options.outputReceiver = this;
    options.outputMember = SLOT(readOutput());
    QTimer::singleShot(0, this, [this, scenario] {
        scenario();
        if (m_client)
            m_client->terminate();
    });
    ChildProcess::run(m_install->bin() + "/cloud", {}, options);
}

void tst_Cloud::rememberedLoginTileAndSessionDrop()
{
    runClient(500, [this] { scenario(); });
    const QString password = QString::fromUtf8(CloudServer::Password);

    // The password stays protected in the store and never reaches the output.
    const QString stored = PerUserSettings::value("briskohq/user.password").toString();
    QVERIFY(!stored.isEmpty() && !stored.contains(password));
    QByteArray plain;
    QVERIFY(DataProtection::unprotect(stored, &plain));
    QCOMPARE(QString::fromUtf8(plain), password);
    QVERIFY(m_output.contains("[MAIN_WINDOW] src\\CloudMainWindow:"));
    QVERIFY(!m_output.contains(password.toUtf8()));
    QVERIFY(!m_output.contains(stored.toUtf8()));
}

// The cloud state is asked for and never answered: after the first time-out a click acts
// within a few seconds, and so does every later one, while the check is asked again only now
// and then, briefly.
void tst_Cloud::clicksActWhileChecksHang()
{
    QList<qint64> actedMs;
    int asked = 0;
    int askedSince = -1;
    runClient(3600000, [&] {
        HttpStandIn &relay = m_server->relay;
        QTRY_COMPARE_WITH_TIMEOUT(relay.count("/tabo4/admin/login.action"), 1, 30000);
        QTRY_VERIFY_WITH_TIMEOUT(relay.count("/cluster/cloud-status") >= 1, 30000);
        HttpStandIn::Response silent;
        silent.delayMs = 15000;
        relay.route("POST", "/cluster/cloud-status", silent);
        asked = relay.count("/cluster/cloud-status");
        QTRY_VERIFY_WITH_TIMEOUT(m_output.contains("/cluster/cloud-status timeout"), 40000);
        const unsigned long window = m_x->findWindow("MainWindow");
        QVERIFY(window);
        // The shop's menu button, a small blue triangle beside the shop's name.
        QPoint menu = PrivateXServer::centreOf(m_x->image(window).copy(0, 90, 200, 100), qRgb(47, 111, 184), 20);
        QVERIFY(!menu.isNull());
        menu += QPoint(0, 90);
        // Each click opens or closes the menu and logs where it is placed.
        for (int i = 0; i < 6; ++i) {
            const int placed = m_output.count("QRect(");
            QElapsedTimer clock;
            clock.start();
            QVERIFY(m_x->click(window, menu));
            if (!QTest::qWaitFor([&] { return m_output.count("QRect(") > placed; }, 30000))
                break;
            actedMs << clock.elapsed();
            QTest::qWait(2500);
        }
        askedSince = relay.count("/cluster/cloud-status") - asked;
    });
    qInfo() << "clicks acted after (ms):" << actedMs;
    QCOMPARE(actedMs.size(), 6);
    for (qint64 ms : qAsConst(actedMs))
        QVERIFY2(ms < 6000, qPrintable(QString::number(ms)));
    QVERIFY(m_output.contains("Cloud checks: no answer from the server in time; what is shown stays as it was, "
                              "the server is asked again in 5 s"));
    // Every 5 s before; now the first, and a few retries over the half minute of clicks.
    QVERIFY2(askedSince >= 1 && askedSince <= 5, qPrintable(QString::number(askedSince)));
}

QTEST_MAIN(tst_Cloud)
#include "tst_cloud.moc"
