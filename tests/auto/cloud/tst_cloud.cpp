#include "cloudserver.h"
#include "dataprotection.h"
#include "privatexserver.h"

#include <QDir>
#include <QProcess>
#include <QUrlQuery>
#include <QtTest>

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

// The middle of the area painted in the colour; a null point when there is none.
QPoint centreOf(const QImage &image, QRgb colour)
{
    qint64 sumX = 0;
    qint64 sumY = 0;
    qint64 count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if ((image.pixel(x, y) & 0xffffff) == (colour & 0xffffff)) {
                sumX += x;
                sumY += y;
                ++count;
            }
        }
    }
    return count < 100 ? QPoint() : QPoint(int(sumX / count), int(sumY / count));
}

} // namespace

// The program itself, installed in a root of its own and run on a private X server with a
// remembered login against the stand-in LAN server behind a recording relay.
class tst_Cloud : public QObject
{
    Q_OBJECT
private slots:
    void rememberedLoginTileAndSessionDrop();

public slots:
    // Not a test: collects the client's output.
    void readOutput();

private:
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
    QTRY_VERIFY_WITH_TIMEOUT(!(tile = centreOf(m_x->image(window), qRgb(0xe0, 0x30, 0x1e))).isNull(), 15000);
    QVERIFY(m_x->click(window, tile));
    QTRY_COMPARE_WITH_TIMEOUT(relay.count("/tabo4/main.html"), 1, 30000);
    const QUrlQuery query(relay.requests("/tabo4/main.html").first().query);
    QCOMPARE(query.queryItemValue("appType"), QString("1"));
    QCOMPARE(query.queryItemValue("code"), QString(CloudServer::ShopCode));
    QVERIFY(query.queryItemValue("localPort").toInt() > 0);
    QCOMPARE(query.queryItemValue("sessionId"), session);

    // The server forgets the session: four failed checks, then at once a new login.
    const int before = relay.requests().size();
    QCOMPARE(::kill(pid_t(m_server->pid), SIGUSR1), 0);
    QTRY_COMPARE_WITH_TIMEOUT(relay.count("/tabo4/admin/login.action"), 2, 30000);
    int checks = 0;
    const QList<HttpStandIn::Request> all = relay.requests();
    for (int i = before; i < all.size() && all.at(i).path != "/tabo4/admin/login.action"; ++i) {
        if (all.at(i).path == "/tabo4/session-valid")
            ++checks;
    }
    // One check may have been answered just before the server dropped the sessions.
    QVERIFY2(checks == 4 || checks == 5, qPrintable(QString::number(checks)));
    QVERIFY(m_server->log().contains("lanserver: every session dropped"));
}

void tst_Cloud::rememberedLoginTileAndSessionDrop()
{
    m_install = std::make_unique<TempInstall>();
    QVERIFY(m_install->isValid());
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
                        << "BRISKO_SESSION_CHECK_MS=500";
    options.outputReceiver = this;
    options.outputMember = SLOT(readOutput());
    QTimer::singleShot(0, this, [this] {
        scenario();
        if (m_client)
            m_client->terminate();
    });
    ChildProcess::run(m_install->bin() + "/cloud", {}, options);

    // The password stays protected in the store and never reaches the output.
    const QString stored = PerUserSettings::value("briskohq/user.password").toString();
    QVERIFY(!stored.isEmpty() && !stored.contains(password));
    QByteArray plain;
    QVERIFY(DataProtection::unprotect(stored, &plain));
    QCOMPARE(QString::fromUtf8(plain), password);
    QVERIFY(m_output.contains("[MAIN_WINDOW] src\\CloudMainWindow:"));
    QVERIFY(!m_output.contains(password.toUtf8()));
    QVERIFY(!m_output.contains(protectedPassword.toUtf8()));
    QVERIFY(!m_output.contains(stored.toUtf8()));
}

QTEST_MAIN(tst_Cloud)
#include "tst_cloud.moc"
