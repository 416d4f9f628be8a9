/*
 * Turns a shop server's HTTP interface into waiting calls: a method joins a root and a path, posts
 * a form through the shared network manager, waits under a deadline and reads the reply into a
 * bool, a text or a script object. Roots come from an ini file, the command line or probing, and
 * pass through a per-user settings store. All instances share the manager, the host list, the
 * session list and the tabo4 root written last; the route root, known only after login, stays with
 * the instance, and getShop with a code depends on it.
 */
#include "qremoteservice.h"

#include "boundedaccessmanager.h"
#include "boundedreply.h"
#include "briskopaths.h"
#include "configini.h"
#include "perusersettings.h"
#include "replyreading_p.h"
#include "serverdiscovery_p.h"

#include <QCoreApplication>
#include <QDebug>
#include <QEventLoop>
#include <QFile>
#include <QHostAddress>
#include <QMutex>
#include <QMutexLocker>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QScriptEngine>
#include <QSettings>
#include <QTcpSocket>

#include <memory>

using namespace CourierInternal;

QNetworkAccessManager *QRemoteService::netwokAccessManager = nullptr;
// Addresses as "host:port" from the last search, or the single server of the last successful route
// lookup. ip() reads them, so replacing this list redirects the roots built from ip().
QStringList *QRemoteService::hosts = new QStringList;
// Holds one id at most, as readSessionId clears it before appending. It lets an instance that
// never saw the cookie pick up the id another one received.
QStringList *QRemoteService::sessions = new QStringList;

namespace {

// Default for ordinary requests, which setRequestLimit can change for an instance. The
// reachability check keeps the shorter limit below, whatever was set.
const int RequestLimitMs = 10000;
const int ProbeLimitMs = 1000;
const quint16 RestartPort = 17170;

// The tabo4 root this process wrote last: other programs of the user rewrite the shared
// store (the console every second), and this process must keep talking to its own server.
QString &ownTabo4()
{
    // The returned reference has no protection of its own: getConfigValue, which writes it, and
    // getServerUrl, which reads it, both hold PerUserSettings::mutex() while they use it.
    static QString value;
    return value;
}

QByteArray enc(const QString &value)
{
    // Form fields are joined with & and =, so a value has to be encoded before it goes into a
    // body: "a&b=c" becomes "a%26b%3Dc" and stays one field, and a plus sign becomes %2B rather
    // than being read as a space.
    return QUrl::toPercentEncoding(value);
}

// Requests are built as root + path: a root read without its trailing slash (getLocalRootUrl
// stores one so) gets it back. A text without a host is no root and stays as it is.
QString requestRoot(QString root)
{
    // Without the slash, a root that ends in the host "srv" followed by "setting/x" would be read
    // as the host "srvsetting". An empty root fails the host test and stays empty, which callers
    // can then detect.
    if (!root.endsWith(QLatin1Char('/')) && !QUrl(root).host().isEmpty())
        root.append(QLatin1Char('/'));
    return root;
}

} // namespace

QRemoteService::QRemoteService(QObject *parent)
    : QObject(parent)
    , addressGiven(false)
    , m_requestLimitMs(RequestLimitMs)
{
    // Created on first use rather than at load time: a network manager wants the
    // application object to exist. It lives until the process ends. Its requests that a
    // deadline or the size budget cuts end their connections then.
    if (!netwokAccessManager)
        netwokAccessManager = new BoundedAccessManager;
    // Connects the object to its own signal, so an error text reaches the log even when nobody
    // else listens.
    connect(this, &QRemoteService::error, this, &QRemoteService::internal_error);
    // The timer clears the whole shop cache at each tick instead of ageing entries: a shop stored
    // 9 seconds after a tick is forgotten 1 second later. Ticks need a running event loop in this
    // object's thread.
    cacheTimer.setInterval(10000);
    connect(&cacheTimer, &QTimer::timeout, this, &QRemoteService::timeout);
    cacheTimer.start();
}

QRemoteService::~QRemoteService()
{
    cacheTimer.stop();
}

void QRemoteService::setRequestLimit(int ms)
{
    // Zero or a negative value brings the default back, so a request can't be left without a
    // deadline through this call.
    m_requestLimitMs = ms > 0 ? ms : RequestLimitMs;
}

QString QRemoteService::getSessionId()
{
    // The shared id is copied once, while this instance has none. After that the instance keeps
    // its copy, even if another one replaces the shared id, until its own POST brings a new
    // cookie.
    QMutexLocker locker(&lock);
    if (sessionId.isEmpty() && !sessions->isEmpty())
        sessionId = sessions->first();
    return sessionId;
}

void QRemoteService::connectNetworkReplaySignal(QNetworkReply *reply, QEventLoop *loop)
{
    // A failed reply emits finished as well, after its error signal, so this one connection ends
    // the loop in both cases and the error handler runs before the loop quits.
    connect(reply, &QNetworkReply::finished, loop, &QEventLoop::quit);
    connect(reply, &QNetworkReply::errorOccurred, this, &QRemoteService::networkError);
}

void QRemoteService::internal_error(QString text)
{
    qCritical().noquote() << " [ERROR] " + logExcerpt(text.toUtf8());
}

void QRemoteService::timeout()
{
    // Replaces the map as a whole, so the next getShop for any code goes to the server again.
    shopCache = QMap<QString, QStringList>();
}

void QRemoteService::networkError(QNetworkReply::NetworkError code)
{
    // A code without a text is passed over in silence; networkErrorText thus decides which
    // failures are logged.
    const char *text = networkErrorText(code);
    if (!text)
        return;
    QString url;
    // sender() gives the reply only while the slot runs through a signal. Called directly, it is
    // null and the log line simply has no address.
    if (auto *reply = qobject_cast<QNetworkReply *>(sender()))
        url = reply->url().toString();
    qCritical().noquote() << logPrefix(__LINE__) << QString::fromLatin1(text) + QStringLiteral("\nRequest:") << url;
}

QByteArray QRemoteService::getContent(QUrl url)
{
    QNetworkRequest request(url);
    // prepare works on the request and so must come before the send; watch needs the reply and so
    // comes right after it, before the wait begins. The same order holds for the POST requests
    // below.
    BoundedReply::prepare(request);
    QNetworkReply *reply = netwokAccessManager->get(request);
    BoundedReply::watch(reply);
    const bool finished = waitForReply(reply, m_requestLimitMs);
    // Counts expired deadlines, while the caller gets only the bytes that finishReply returns.
    // Unlike postContent, this path takes no session id from the reply.
    m_timeouts += finished ? 0 : 1;
    return finishReply(reply, finished);
}

QByteArray QRemoteService::postContent(QUrl url, QByteArray body)
{
    QNetworkRequest request(url);
    request.setRawHeader("Content-Type", "application/x-www-form-urlencoded");
    BoundedReply::prepare(request);
    QNetworkReply *reply = netwokAccessManager->post(request, body);
    BoundedReply::watch(reply);
    const bool finished = waitForReply(reply, m_requestLimitMs);
    m_timeouts += finished ? 0 : 1;
    // The cookie has to be read here, while the reply is still in hand: finishReply takes the
    // reply last and returns only the body.
    readSessionId(reply);
    return finishReply(reply, finished);
}

QByteArray QRemoteService::postForm(const QUrl &url, const QByteArray &body)
{
    // Logs the address without the body, because login and the password calls pass passwords in
    // it.
    qDebug().noquote() << logPrefix(__LINE__) << url.toString();
    return postContent(url, body);
}

bool QRemoteService::postChecked(const QUrl &url, const QByteArray &body)
{
    std::unique_ptr<ParsedReply> reply;
    // For calls whose reply carries nothing but success or failure. False covers both a reply that
    // readReply gave up on and one that checkSuccess turned down, and the caller can't tell which.
    if (!readReply(this, postForm(url, body), EmptyRule::Silent, ParseRule::Test, reply))
        return false;
    return checkSuccess(reply->value, QStringLiteral("message"));
}

void QRemoteService::readSessionId(QNetworkReply *reply)
{
    QMutexLocker locker(&lock);
    // A reply without a cookie leaves the known id in force; most of the work below runs just when
    // the server hands out a new one.
    if (!reply->hasRawHeader("Set-Cookie"))
        return;
    // Several Set-Cookie headers arrive joined by line feeds.
    const QString value = QString::fromLatin1(reply->rawHeader("Set-Cookie"));
    QStringList names;
    const QStringList lines = value.split(QLatin1Char('\n'));
    for (const QString &line : lines) {
        // A line such as "JSESSIONID=AB12; Path=/" splits into "JSESSIONID=AB12" and " Path=/",
        // and the first piece then gives the name and "AB12". Upper-casing the name lets any
        // spelling of it match.
        const QStringList pieces = line.split(QLatin1Char(';'));
        for (const QString &piece : pieces) {
            const QStringList fields = piece.split(QLatin1Char('='));
            names.append(fields.first());
            if (fields.first().toUpper() == QLatin1String("JSESSIONID") && fields.size() > 1) {
                // Stored in the instance and in the shared list together, so getSessionId of an
                // instance without an id finds it. If several lines carry the cookie, the last one
                // wins.
                sessionId = fields.at(1);
                sessions->clear();
                sessions->append(sessionId);
            }
        }
    }
    // Only names are collected for the log; the values, session id included, stay out of it.
    qDebug().noquote() << logPrefix(__LINE__) << "cookies:" << names.join(QLatin1Char(','));
}

bool QRemoteService::checkHttpStatus(QString url)
{
    qDebug().noquote() << "\tPost *********** " + url;
    QNetworkRequest request{QUrl(url)};
    request.setRawHeader("Content-Type", "application/x-www-form-urlencoded");
    BoundedReply::prepare(request);
    QNetworkReply *reply = netwokAccessManager->post(request, QByteArray());
    BoundedReply::watch(reply);
    // Uses the fixed probe limit, so a silent server holds the caller for about one second instead
    // of the ordinary request limit.
    const bool finished = waitForReply(reply, ProbeLimitMs);
    m_timeouts += finished ? 0 : 1;
    // A 2xx whose body runs past the cap is no server of ours.
    const bool refused = BoundedReply::refused(reply);
    // Without an HTTP answer the attribute is empty and becomes 0, which fails the test at the
    // end: 204 / 100 is 2 and passes, while 302 gives 3 and 0 gives 0.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    QStringList headerNames;
    const QList<QByteArray> raw = reply->rawHeaderList();
    for (const QByteArray &name : raw)
        headerNames.append(QString::fromLatin1(name));
    qDebug().noquote() << "Check HttpStatus url: " + url;
    qDebug().noquote() << "Check HttpStatus result header: " + headerNames.join(QStringLiteral(", "));
    qDebug().noquote() << "\t" << status;
    qDebug().noquote() << "\t" << (finished ? logExcerpt(BoundedReply::readAll(reply)) : QString());
    reply->deleteLater();
    qDebug().noquote() << "\tEnd Check HttpStatus ***********";
    return !refused && status / 100 == 2;
}

bool QRemoteService::checkSuccess(QScriptValue reply, QString key)
{
    // Only an object says how a request went: null, a list, a number or a text is no
    // answer. (A reply that did not parse is the parser's error object, with its text.)
    if (!reply.isObject() || reply.isArray()) {
        qWarning().noquote() << logPrefix(__LINE__) << "the reply is not an object";
        emit error(tr("The server's reply is invalid."));
        return false;
    }
    // Three outcomes follow. A true success wins, whatever the message says. A success that is
    // present but not true fails, with the server's text or a general one. Without success the
    // message decides: {message:"no stock"} fails with that text, and {} passes.
    const QScriptValue success = reply.property(QStringLiteral("success"));
    if (isTrue(success))
        return true;
    const QScriptValue message = reply.property(key);
    const QString text = fieldText(message);
    if (success.isValid() && !success.isUndefined()) {
        // The server said no: its reason, or ours when it gave none.
        if (text.isEmpty()) {
            qWarning().noquote() << logPrefix(__LINE__) << "the reply says failure without a reason";
            emit error(tr("The server refused the request."));
        } else {
            emit error(text);
        }
        return false;
    }
    // No success at all: a message means failure; neither of them is how some servers
    // answer a change that went through.
    if (message.isValid()) {
        if (!text.isEmpty())
            emit error(text);
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------------------
// Finding the server

QStringList QRemoteService::searchServer()
{
    QStringList list;
    // Reset at the start so that it describes this search alone; it turns true only when the
    // address comes from the ini file or the command line.
    addressGiven = false;

    {
        auto settings = ConfigIni::open();
        settings->beginGroup(QStringLiteral("briskohq"));
        const QString host = settings->value(QStringLiteral("host")).toString().trimmed();
        const QString port = settings->value(QStringLiteral("port")).toString().trimmed();
        settings->endGroup();
        bool ok = false;
        const int number = port.toInt(&ok, 10);
        // Host and port count only as a pair: "srv" with "8080" gives "srv:8080", while a missing
        // host or a port that is no positive number drops both and moves on to the command line.
        // The port goes in as written, not as the parsed number.
        if (ok && number > 0 && !host.isEmpty()) {
            list.append(host + QLatin1Char(':') + port);
            addressGiven = true;
        }
    }

    if (list.isEmpty()) {
        const QStringList args = QCoreApplication::arguments();
        QString host;
        QString port;
        // Scans to the end without stopping, so the last mention wins: "-h a --host=b" gives b.
        // The two-word forms look one argument ahead and are ignored when nothing follows them.
        for (int i = 0; i < args.size(); ++i) {
            const QString &arg = args.at(i);
            if (arg == QLatin1String("-h") || arg == QLatin1String("--host")) {
                if (i + 1 < args.size())
                    host = args.at(i + 1);
            } else if (arg.startsWith(QLatin1String("--host="))) {
                // Takes the part between the first and second equals sign, so "--host=srv" gives
                // "srv".
                host = arg.section(QLatin1Char('='), 1, 1);
            } else if (arg == QLatin1String("-p") || arg == QLatin1String("--port")) {
                if (i + 1 < args.size())
                    port = args.at(i + 1);
            } else if (arg.startsWith(QLatin1String("--port="))) {
                port = arg.section(QLatin1Char('='), 1, 1);
            }
        }
        bool ok = false;
        port.toInt(&ok, 10);
        if (ok && !host.isEmpty() && !port.isEmpty()) {
            list.append(host + QLatin1Char(':') + port);
            addressGiven = true;
        }
    }

    // Probing is the last resort, since it goes out to the network. Whatever results, even an
    // empty list, replaces the shared hosts, so a failed search also forgets servers found before.
    if (list.isEmpty())
        searchServer(&list);

    *hosts = list;
    return list;
}

QString QRemoteService::ip()
{
    // Held through the search as well, so another thread asking this object for its address or
    // session id waits until the probing ends.
    QMutexLocker locker(&lock);
    // An "ip=..." argument beats everything found or routed and is returned as given. After it
    // come the remembered hosts, and a new search runs only when there are none. An empty result
    // means no server is known.
    const QString given = getArgument(QStringLiteral("ip"));
    if (!given.isEmpty())
        return given;
    QStringList list = *hosts;
    if (list.isEmpty())
        list = searchServer();
    if (list.isEmpty())
        return QString();
    // Prefers an address that other machines can reach. The probed list is sorted, so when
    // loopback comes first, the last entry is a LAN address if there is one. A LAN address that
    // sorts before loopback is already first and is returned below.
    if (list.size() > 1 && list.first().startsWith(QHostAddress(QHostAddress::LocalHost).toString()))
        return list.last();
    return list.first();
}

QString QRemoteService::getArgument(QString name)
{
    const QStringList args = QCoreApplication::arguments();
    for (const QString &arg : args) {
        const QStringList pieces = arg.split(QLatin1Char('='));
        // Matches the bare form "ip=srv", not "--ip=srv". The first match with a value wins,
        // unlike the host and port options, and "ip=" with nothing behind it is skipped.
        if (pieces.size() >= 2 && pieces.at(0) == name && !pieces.at(1).isEmpty())
            return pieces.at(1);
    }
    return QString();
}

QList<QNetworkAddressEntry> QRemoteService::initLocalAddress()
{
    return localAddressEntries();
}

void QRemoteService::searchServer(QStringList *list)
{
    // No usable network entry means no probe at all, not even of loopback, because the loop below
    // does both.
    const QList<QNetworkAddressEntry> entries = initLocalAddress();
    for (const QNetworkAddressEntry &entry : entries) {
        searchServer(list, entry);
        // Runs once per network entry, so a local server may be listed several times until the
        // duplicates are removed below.
        searchLocalServer(list);
    }
    list->removeDuplicates();
    // ip() depends on this order when it chooses between loopback and a LAN address.
    list->sort();
}

void QRemoteService::searchServer(QStringList *list, QNetworkAddressEntry entry)
{
    probe(list, entry.ip(), entry.broadcast());
}

void QRemoteService::searchLocalServer(QStringList *list)
{
    probe(list, QHostAddress(QHostAddress::LocalHost), QHostAddress(QHostAddress::LocalHost));
}

bool QRemoteService::findLocalServer(QStringList list)
{
    // The loop alone would call an empty list local; this makes "no server" a no. For a list with
    // entries the result is the exact opposite of findLanServer.
    if (list.isEmpty())
        return false;
    const QStringList local = localHosts(initLocalAddress());
    for (const QString &address : list) {
        if (!local.contains(hostOf(address)))
            return false;
    }
    return true;
}

bool QRemoteService::findLanServer(QStringList list)
{
    const QStringList local = localHosts(initLocalAddress());
    for (const QString &address : list) {
        // One address that isn't this machine's is enough; an empty list gives false.
        if (!local.contains(hostOf(address)))
            return true;
    }
    return false;
}

bool QRemoteService::isMultiServer()
{
    // Always searches anew, which also replaces the shared hosts and addressGiven. Loopback and
    // this machine's own LAN address are two entries but one server, so the count alone isn't
    // enough and a foreign address is required.
    const QStringList list = searchServer();
    return list.size() > 1 && findLanServer(list);
}

bool QRemoteService::checkAvailable()
{
    qDebug().noquote() << "\tStart checkAvailable ***********";
    // Must come before the roots: they are built around ip(), and an empty address would make
    // hostless ones, which getConfigValue takes out of the store.
    if (ip().isEmpty()) {
        qDebug().noquote() << "\tEnd checkAvailable *********** ip isEmpty";
        return false;
    }
    const QString kvsoft = getKvsoftRootUrl();
    const QString tabo4 = getTabo4RootUrl();
    // Both roots have to answer, and the second is asked only after the first passed. Building
    // them above has already written both to the settings store.
    return checkHttpStatus(kvsoft) && checkHttpStatus(tabo4);
}

// ---------------------------------------------------------------------------------------
// Base URLs and the per-user settings store

QString QRemoteService::getConfigValue(QString key, QString defaultValue, bool force)
{
    // Covers the read, the comparison and the write as one step among this process's threads. It
    // also guards ownTabo4() further down.
    QMutexLocker locker(&PerUserSettings::mutex());
    const auto store = PerUserSettings::open();
    QSettings &settings = *store;
    settings.beginGroup(QStringLiteral("briskohq"));
    // With force off, a stored text wins and defaultValue only fills a gap. With force on,
    // defaultValue wins: stored root A and default B leave B in the store and return B.
    QString result = settings.value(key).toString();
    bool written = false;
    if (result.isEmpty() || force) {
        // The console forces its roots every second: a value already stored is not saved
        // again (each save is a synced rewrite of the whole file).
        if (result != defaultValue || !settings.contains(key))
            settings.setValue(key, defaultValue);
        result = defaultValue;
        written = true;
    }
    // A value without a host is taken out of the store again, so it can't shadow a usable default
    // later. The caller still gets it back and must check it where that matters.
    const bool hasHost = !QUrl(result).host().isEmpty();
    if (!hasHost)
        settings.remove(key);
    settings.sync();
    settings.endGroup();
    // Follows what this process wrote, not what it merely read, so a root stored by another
    // program doesn't become its own. A hostless write clears it, and getServerUrl() falls back to
    // the store.
    if (key == QLatin1String("tabo4") && written)
        ownTabo4() = hasHost ? result : QString();
    return result;
}

QString QRemoteService::getBriskoRootUrl()
{
    // With force off, an address already stored replaces the built-in one, and the built-in one is
    // stored on first use. The next three getters work the same way.
    return getConfigValue(QStringLiteral("brisko"), QStringLiteral("https://www.brisko.example/"), false);
}

QString QRemoteService::getRegisterUrl()
{
    return getConfigValue(QStringLiteral("register"),
                          QStringLiteral("https://www.brisko.example/regist-shop/regist-shop!input.action"), false);
}

QString QRemoteService::getKvServerUrl()
{
    // The stored text may lack its trailing slash, and callers append the path directly.
    return requestRoot(getConfigValue(QStringLiteral("kv"), QStringLiteral("https://kv.brisko.example/kv4/"), false));
}

QString QRemoteService::getClusterUrl()
{
    return requestRoot(getConfigValue(QStringLiteral("cluster"), QStringLiteral(BRISKO_CLUSTER_ROOT), false));
}

QString QRemoteService::getServerUrl()
{
    {
        // The inner scope releases the mutex before the fallback below, where getConfigValue locks
        // it for itself.
        QMutexLocker locker(&PerUserSettings::mutex());
        if (!ownTabo4().isEmpty())
            return requestRoot(ownTabo4());
    }
    // Reached only while this process has written no usable root. Before login serverRoot is empty
    // too, so with nothing stored the result is an empty text.
    return requestRoot(getConfigValue(QStringLiteral("tabo4"), serverRoot, false));
}

QString QRemoteService::getTabo4RootUrl()
{
    // More than a getter: it may start a network search, and it then forces the result into the
    // store. That also sets the root that getServerUrl() returns from now on.
    const QString address = ip();
    return getConfigValue(QStringLiteral("tabo4"), QStringLiteral("http://%1/tabo4/").arg(address), true);
}

QString QRemoteService::getLocalRootUrl()
{
    const QString address = ip();
    // Writes the same key as getTabo4RootUrl but without the path, so whichever of the two ran
    // last decides the result of getServerUrl().
    return getConfigValue(QStringLiteral("tabo4"), QStringLiteral("http://%1").arg(address), true);
}

QString QRemoteService::getKvsoftRootUrl()
{
    const QString address = ip();
    // Has a key of its own, so it leaves the root used by getServerUrl() alone.
    return getConfigValue(QStringLiteral("kvsoft"), QStringLiteral("http://%1/kvsoft/").arg(address), true);
}

QString QRemoteService::getServerUrl(QString code, QString base)
{
    // Asks the server at base which root serves this shop code. Failures return an empty text
    // before anything is stored, so the earlier root and host list stay in use.
    const QUrl url(requestRoot(base) + QStringLiteral("entity-route"));
    const QByteArray body = "code=" + enc(code);
    qDebug().noquote() << logPrefix(__LINE__) << url.toString() << QString::fromLatin1(body);
    const QByteArray content = postContent(url, body);
    if (content.isEmpty()) {
        qWarning().noquote() << logPrefix(__LINE__) << "empty route reply";
        return QString();
    }
    qDebug().noquote() << logPrefix(__LINE__) << logExcerpt(content);
    ParsedReply reply(content);
    QString root = fieldText(reply.value.property(QStringLiteral("root")));
    // A "root=..." argument replaces the server's answer, but only once a non-empty reply has
    // arrived; it doesn't spare the request.
    const QString given = getArgument(QStringLiteral("root"));
    if (!given.isEmpty())
        root = given;
    root = requestRoot(root);
    const QUrl rootUrl(root);
    // A reply without a usable root must not turn the process's server into a hostless one.
    if (root.isEmpty() || rootUrl.host().isEmpty()) {
        qWarning().noquote() << logPrefix(__LINE__) << "no route root in the reply";
        return QString();
    }
    const QString result = getConfigValue(QStringLiteral("tabo4"), root, true);
    // Makes the routed server the only known host, so ip() and the roots built from it lead there
    // without a search. A root on "srv" without a port is listed as "srv:80".
    const QUrl stored(result);
    *hosts = QStringList(stored.host() + QLatin1Char(':') + QString::number(stored.port(80)));
    return result;
}

QString QRemoteService::routeRootUrl()
{
    // Empty before login, and again after a login whose route lookup failed, since login assigns
    // the result either way.
    return serverRoot;
}

QString QRemoteService::shopDetailValue(QString key)
{
    // Answers from the details passed to updateShopDetail, without asking the server; an unknown
    // key gives an empty text.
    return shopDetail.value(key);
}

// ---------------------------------------------------------------------------------------
// Shop and account operations

bool QRemoteService::login(QString shopCode, QString userName, QString password,
                           QScriptValue *user, QScriptValue *shop)
{
    this->shopCode = shopCode;
    // Has to come first, because the login address is built on the shop's own root. The assignment
    // also drops the root of an earlier login when the lookup fails.
    serverRoot = getServerUrl(shopCode, getClusterUrl());
    qDebug().noquote() << logPrefix(__LINE__) << "route root:" << logExcerpt(serverRoot.toUtf8());
    // Gives up without emitting error() here, so the caller learns of a failed route only from the
    // return value.
    if (serverRoot.isEmpty() || serverRoot.size() <= 10)
        return false;
    // The lookup has just stored this root, so normally nothing is written and the same text comes
    // back. If another program changed the key in between, this puts it back.
    const QString root = getConfigValue(QStringLiteral("tabo4"), serverRoot, true);
    const QString url = root + QStringLiteral("admin/login.action");
    const QByteArray body = "shopcode=" + enc(shopCode) + "&username=" + enc(userName)
                            + "&password=" + enc(password);
    const QByteArray content = postForm(url, body);
    ParsedReply reply(content);
    qDebug().noquote() << logPrefix(__LINE__) << logExcerpt(content);
    if (!checkSuccess(reply.value, QStringLiteral("message")))
        return false;
    const QScriptValue replyUser = reply.value.property(QStringLiteral("user"));
    const QScriptValue replyShop = reply.value.property(QStringLiteral("shop"));
    // user and shop are dereferenced unchecked, and setProperty works only on script objects, so
    // the caller must pass both as such. They stay untouched when the login fails.
    user->setProperty(QStringLiteral("username"), fieldText(replyUser.property(QStringLiteral("username"))));
    shop->setProperty(QStringLiteral("name"), fieldText(replyShop.property(QStringLiteral("name"))));
    // The code is the one the caller logged in with; the other shop fields come from the reply.
    shop->setProperty(QStringLiteral("code"), shopCode);
    shop->setProperty(QStringLiteral("entityId"), fieldText(replyShop.property(QStringLiteral("entityId"))));
    qDebug().noquote() << logPrefix(__LINE__) << user->toString() << shop->toString();
    return true;
}

QString QRemoteService::lanShopCode()
{
    // Exists only to hold the temporary object. It is declared before shop so that it is destroyed
    // after it.
    QScriptEngine engine;
    QScriptValue shop = engine.newObject();
    // The result isn't tested: after a failure the code was never set, and fieldText below gets an
    // invalid value. An answer may come from the shop cache.
    getShop(&shop, getTabo4RootUrl(), QString());
    return fieldText(shop.property(QStringLiteral("code")));
}

bool QRemoteService::updateShopDetail(QMap<QString, QString> detail, QString shopPassword)
{
    // New values are merged into those of earlier calls, and the whole set is sent each time: a
    // name first and phone1 later means the second request carries both. The merge happens before
    // the request, so values remain after a failed update.
    for (auto it = detail.cbegin(); it != detail.cend(); ++it)
        shopDetail.insert(it.key(), it.value());
    QByteArray body;
    for (auto it = shopDetail.cbegin(); it != shopDetail.cend(); ++it)
        body += "shopDetail." + it.key().toUtf8() + '=' + enc(it.value()) + '&';
    QUrl url(getServerUrl() + QStringLiteral("setting/shop-info!update.action"));
    // Logged before the shop password is appended, which keeps it out of the log.
    qDebug().noquote() << logPrefix(__LINE__) << url.toString() << QString::fromLatin1(body);
    // A shop password switches to the productcenter address and goes along in the body; without
    // one the request goes to the current server root. The other methods that take shopPassword
    // choose in the same way.
    if (!shopPassword.isEmpty()) {
        // getTabo4RootUrl() also resets the process's own root, so later calls of getServerUrl()
        // follow this address.
        url = QUrl(getTabo4RootUrl() + QStringLiteral("productcenter/pdt-shop-update.action"));
        body += "&shopPwd=" + enc(shopPassword);
    }
    std::unique_ptr<ParsedReply> reply;
    if (!readReply(this, postForm(url, body), EmptyRule::Parse, ParseRule::Test, reply))
        return false;
    return checkSuccess(reply->value, QStringLiteral("message"));
}

bool QRemoteService::updateLanguage(QString itemId, QString value, QString shopPassword)
{
    // Item "12" with value "en" becomes "12|en", encoded as "12%7Cen" in the body. The plain form
    // is kept because the reply is searched for it below.
    const QString pair = QStringLiteral("%1|%2").arg(itemId, value);
    QByteArray body = "arr=" + enc(pair);
    QUrl url(getServerUrl() + QStringLiteral("setting/config-set!save.action"));
    if (!shopPassword.isEmpty()) {
        url = QUrl(getTabo4RootUrl() + QStringLiteral("productcenter/pdt-config-set.action"));
        body += "&shopPwd=" + enc(shopPassword);
    }
    std::unique_ptr<ParsedReply> reply;
    if (!readReply(this, postForm(url, body), EmptyRule::Parse, ParseRule::Emit, reply))
        return false;
    if (checkSuccess(reply->value, QStringLiteral("message")))
        return true;
    // A reply that repeats the saved pair also counts as success. checkSuccess may have emitted
    // error() by then, so a listener can see an error although the call returns true.
    return reply->text.contains(pair);
}

bool QRemoteService::getShop(QScriptValue *out, QString base, QString code)
{
    // Comes before the cache, so without a known server even a cached shop isn't returned.
    if (ip().isEmpty())
        return false;
    // The key is the code alone and base plays no part in it; an empty code is a key like any
    // other. The stored order is id, name, code, customerKind, which must match the list built
    // below.
    const auto cached = shopCache.constFind(code);
    if (cached != shopCache.constEnd() && !cached->isEmpty()) {
        const QStringList &fields = *cached;
        out->setProperty(QStringLiteral("id"), fields.value(0));
        out->setProperty(QStringLiteral("name"), fields.value(1));
        out->setProperty(QStringLiteral("code"), fields.value(2));
        out->setProperty(QStringLiteral("customerKind"), fields.value(3));
        return true;
    }
    const QUrl url(base + QStringLiteral("admin/login!queryShop.action"));
    // Without a code the body stays empty and the server decides which shop it reports.
    const QByteArray body = code.isEmpty() ? QByteArray() : "shopcode=" + enc(code);
    qDebug().noquote() << logPrefix(__LINE__) << url.toString() << QString::fromLatin1(body);
    std::unique_ptr<ParsedReply> reply;
    if (!readReply(this, postContent(url, body), EmptyRule::Silent, ParseRule::Log, reply))
        return false;
    // Leaving here stores nothing, so the next call asks again instead of repeating a failure from
    // the cache.
    if (replyNull(*reply))
        return false;
    const QScriptValue shop = reply->value.property(QStringLiteral("shop"));
    const QStringList fields = {fieldText(shop.property(QStringLiteral("id"))),
                                fieldText(shop.property(QStringLiteral("name"))),
                                fieldText(shop.property(QStringLiteral("code"))),
                                fieldText(shop.property(QStringLiteral("customerKind")))};
    out->setProperty(QStringLiteral("id"), fields.at(0));
    out->setProperty(QStringLiteral("name"), fields.at(1));
    out->setProperty(QStringLiteral("code"), fields.at(2));
    out->setProperty(QStringLiteral("customerKind"), fields.at(3));
    shopCache.insert(code, fields);
    qDebug().noquote() << logPrefix(__LINE__) << "shop cached:" << logExcerpt(fields.join(QStringLiteral(";;")).toUtf8());
    return true;
}

bool QRemoteService::getShop(QScriptValue *out)
{
    // The argument is worked out first, so the root is written to the store even when the cache
    // then answers.
    return getShop(out, getTabo4RootUrl(), QString());
}

bool QRemoteService::getShop(QString code, QScriptValue *out)
{
    // Needs a login before it, as serverRoot is what the route lookup gave.
    return getShop(out, serverRoot, code);
}

int QRemoteService::user_count()
{
    const QString url = getTabo4RootUrl() + QStringLiteral("productcenter/user-count.action");
    std::unique_ptr<ParsedReply> reply;
    if (!readReply(this, postForm(url, QByteArray()), EmptyRule::Silent, ParseRule::Log, reply))
        return 0;
    const QScriptValue count = reply->value.property(QStringLiteral("count"));
    // Zero stands for no users as well as for a failed request. A count sent as text, such as "5",
    // isn't a number here and gives 0 too.
    return count.isNumber() ? count.toInt32() : 0;
}

bool QRemoteService::change_password(QString oldPassword, QString newPassword)
{
    const QString url = getServerUrl() + QStringLiteral("admin/edit-password.action");
    // Both passwords are encoded, so characters such as & or + in them arrive unchanged.
    const QByteArray body = "oldPassword=" + enc(oldPassword) + "&newPassword=" + enc(newPassword);
    return postChecked(url, body);
}

bool QRemoteService::isInited()
{
    // Saves a request to a hostless address: without a server the answer is simply no.
    if (ip().isEmpty())
        return false;
    const QString url = getTabo4RootUrl() + QStringLiteral("shop/shop-init!checkInit.action");
    std::unique_ptr<ParsedReply> reply;
    if (!readReply(this, postForm(url, QByteArray()), EmptyRule::Silent, ParseRule::Log, reply))
        return false;
    if (replyNull(*reply))
        return false;
    // A missing isInit converts to 0 and means no, while the text "1" converts to 1 and counts
    // like the number.
    return reply->value.property(QStringLiteral("isInit")).toInt32() == 1;
}

bool QRemoteService::isCloud()
{
    // The marker file settles the question without any network traffic, so this branch works with
    // no server known.
    if (QFile::exists(BriskoPaths::filesDir() + QStringLiteral("/.md5")))
        return true;
    if (ip().isEmpty())
        return false;
    const QString url = getTabo4RootUrl() + QStringLiteral("admin/login!queryShop.action");
    std::unique_ptr<ParsedReply> reply;
    if (!readReply(this, postForm(url, QByteArray()), EmptyRule::Silent, ParseRule::Ignore, reply))
        return false;
    // Reads the shop afresh instead of through getShop, so the cache can't delay a change. Missing
    // fields convert to 0, which isn't the kind tested for.
    const int kind = reply->value.property(QStringLiteral("shop")).property(QStringLiteral("customerKind")).toInt32();
    qDebug().noquote() << QStringLiteral("customer kind: %1").arg(kind);
    return kind == 2;
}

QString QRemoteService::cloud_shop_code()
{
    const QString url = getTabo4RootUrl() + QStringLiteral("productcenter/shop-login!findShopCode.action");
    std::unique_ptr<ParsedReply> reply;
    if (!readReply(this, postForm(url, QByteArray()), EmptyRule::Silent, ParseRule::Log, reply))
        return QString();
    // Goes without checkSuccess, so a refusal yields an empty code and no error() from here.
    // Callers must expect the empty text.
    if (!isTrue(reply->value.property(QStringLiteral("success"))))
        return QString();
    return fieldText(reply->value.property(QStringLiteral("code")));
}

int QRemoteService::cloud_shop_login(QString code, QString shopPassword)
{
    const QString url = getTabo4RootUrl() + QStringLiteral("productcenter/shop-login.action");
    const QByteArray body = "shopPwd=" + enc(shopPassword) + "&code=" + enc(code);
    std::unique_ptr<ParsedReply> reply;
    if (!readReply(this, postForm(url, body), EmptyRule::Silent, ParseRule::Emit, reply))
        return 0;
    if (!succeededOrEmit(this, *reply))
        return 0;
    // The return value is the shop's customerKind, and 0 also stands for a failed login or a reply
    // without that field.
    return reply->value.property(QStringLiteral("shop")).property(QStringLiteral("customerKind")).toInt32();
}

QByteArray QRemoteService::load_image()
{
    const QUrl url(getTabo4RootUrl() + QStringLiteral("captcha"));
    qDebug().noquote() << logPrefix(__LINE__) << url.toString();
    // The body is binary and is handed on unparsed; the log gets only its size.
    const QByteArray picture = getContent(url);
    qDebug().noquote() << logPrefix(__LINE__) << "picture bytes:" << picture.size();
    return picture;
}

bool QRemoteService::getWaitSendRecordCount(QScriptValue *out)
{
    const QString url = getTabo4RootUrl() + QStringLiteral("productcenter/server-status!waitSendRecordCount.action");
    std::unique_ptr<ParsedReply> reply;
    if (!readReply(this, postForm(url, QByteArray()), EmptyRule::Silent, ParseRule::Log, reply))
        return false;
    if (replyNull(*reply))
        return false;
    // out is written only once the reply has proved usable, so after false it keeps its old
    // values. A count missing from the reply becomes 0.
    out->setProperty(QStringLiteral("count"), reply->value.property(QStringLiteral("count")).toInt32());
    out->setProperty(QStringLiteral("attachmentCount"),
                     reply->value.property(QStringLiteral("attachmentCount")).toInt32());
    return true;
}

bool QRemoteService::addLocalAdminUser(QString username, QString pwd, QString rePwd, QString shopPwd,
                                       QString realName, QString kaptcha)
{
    const QString url = getTabo4RootUrl() + QStringLiteral("productcenter/manager-add.action");
    // Both spellings of the password are sent as given; nothing here compares them.
    const QByteArray body = "username=" + enc(username) + "&pwd=" + enc(pwd) + "&rePwd=" + enc(rePwd)
                            + "&shopPwd=" + enc(shopPwd) + "&realName=" + enc(realName)
                            + "&kaptcha=" + enc(kaptcha);
    std::unique_ptr<ParsedReply> reply;
    if (!readReply(this, postForm(url, body), EmptyRule::Silent, ParseRule::Emit, reply))
        return false;
    return succeededOrEmit(this, *reply);
}

// Posts the LAN shop's code to path and copies fields of the reply's object into out.
bool QRemoteService::readShopObject(const QString &path, const QString &object, const QStringList &fields,
                                    QScriptValue *out)
{
    // A request of its own that comes first, so a call can wait for two deadlines. The code is
    // sent on even when it is empty.
    const QString code = cloud_shop_code();
    const QString url = getTabo4RootUrl() + path;
    std::unique_ptr<ParsedReply> reply;
    if (!readReply(this, postForm(url, "code=" + enc(code)), EmptyRule::Silent, ParseRule::Log, reply))
        return false;
    if (!checkSuccess(reply->value, QStringLiteral("message")))
        return false;
    const QScriptValue source = reply->value.property(object);
    // The names serve twice, as keys in the reply and as properties of out. A field the reply
    // lacks doesn't turn the result into a failure.
    for (const QString &field : fields)
        out->setProperty(field, fieldText(source.property(field)));
    return true;
}

bool QRemoteService::getShopDetail(QScriptValue *out)
{
    // The list decides what is copied; to pass on another field of shopDetail, add its name here.
    return readShopObject(QStringLiteral("productcenter/pdt-shop-update!find.action"), QStringLiteral("shopDetail"),
                          {QStringLiteral("name"), QStringLiteral("zipCode"), QStringLiteral("address"),
                           QStringLiteral("linkman"), QStringLiteral("phone1")},
                          out);
}

bool QRemoteService::checkShopPassword(QString shopPassword)
{
    const QString code = cloud_shop_code();
    const QString url = getTabo4RootUrl() + QStringLiteral("productcenter/check-shop-password.action");
    const QByteArray body = "code=" + enc(code) + "&shopPwd=" + enc(shopPassword);
    std::unique_ptr<ParsedReply> reply;
    if (!readReply(this, postForm(url, body), EmptyRule::Silent, ParseRule::Log, reply))
        return false;
    // A wrong password shows up as a refusal in the reply, so the server's reason is also emitted
    // through error().
    return checkSuccess(reply->value, QStringLiteral("message"));
}

bool QRemoteService::language(QScriptValue *out)
{
    return readShopObject(QStringLiteral("productcenter/pdt-config-set!language.action"), QStringLiteral("config"),
                          {QStringLiteral("configItemId"), QStringLiteral("value")}, out);
}

bool QRemoteService::clean_data(QString fromDate, QString toDate, QString shopPassword)
{
    // These fields go to either address; only the shop code and password are added for the second
    // one.
    QByteArray body = "fromDate=" + enc(fromDate) + "&toDate=" + enc(toDate) + "&status=1";
    QUrl url(getServerUrl() + QStringLiteral("operations/data-clear!clear.action"));
    if (!shopPassword.isEmpty()) {
        // Takes the code through getShop, so it can be one cached up to 10 seconds ago.
        const QString code = lanShopCode();
        url = QUrl(getTabo4RootUrl() + QStringLiteral("productcenter/pdt-data-clear.action"));
        body += "&code=" + enc(code) + "&shopPwd=" + enc(shopPassword);
    }
    return postChecked(url, body);
}

bool QRemoteService::change_entity_password(QString entityId, QString oldPassword, QString newPassword,
                                            QString shopPassword)
{
    QByteArray body = "entityId=" + enc(entityId) + "&oldPassword=" + enc(oldPassword)
                      + "&newPassword=" + enc(newPassword);
    // Without a shop password this goes to the kv root, not to the shop's server root as in
    // clean_data.
    QUrl url(getKvServerUrl() + QStringLiteral("entity/edit-entity-password.action"));
    if (!shopPassword.isEmpty()) {
        const QString code = lanShopCode();
        url = QUrl(getTabo4RootUrl() + QStringLiteral("productcenter/pdt-edit-entity-password.action"));
        body += "&code=" + enc(code) + "&shopPwd=" + enc(shopPassword);
    }
    return postChecked(url, body);
}

bool QRemoteService::cancel_equipment_authorization(QString shopPassword)
{
    QByteArray body;
    QUrl url(getServerUrl() + QStringLiteral("platform/cancel-shop-bind!cancel.action"));
    if (!shopPassword.isEmpty()) {
        const QString code = cloud_shop_code();
        // Stops before anything is posted, so the unbinding is never requested with an empty shop
        // code.
        if (code.isEmpty())
            return false;
        url = QUrl(getTabo4RootUrl() + QStringLiteral("productcenter/pdt-cancel-shop-bind.action"));
        body = "&shopPwd=" + enc(shopPassword) + "&code=" + enc(code);
    }
    return postChecked(url, body);
}

bool QRemoteService::getCloudStatus(QScriptValue *out, QString code)
{
    // The shop goes into a new object of the caller's engine: an engine of its own costs more
    // than the query, and the network-disk page asks every 5 seconds.
    std::unique_ptr<QScriptEngine> own;
    // Null when out isn't tied to an engine; only then is a temporary one made. own is declared
    // before shop so that the engine outlives the object created in it.
    QScriptEngine *engine = out->engine();
    if (!engine) {
        own = std::make_unique<QScriptEngine>();
        engine = own.get();
    }
    QScriptValue shop = engine->newObject();
    // An empty code asks the LAN server for its own shop; a given one goes to the route root,
    // which needs a login before it.
    const bool found = code.isEmpty() ? getShop(&shop) : getShop(code, &shop);
    if (!found)
        return false;
    const QString url = getClusterUrl() + QStringLiteral("cloud-status");
    // The cluster knows the shop by its id, not its code, which is why the shop has to be read
    // first.
    const QByteArray body = "shopId=" + enc(fieldText(shop.property(QStringLiteral("id"))));
    std::unique_ptr<ParsedReply> reply;
    if (!readReply(this, postForm(url, body), EmptyRule::Silent, ParseRule::Log, reply))
        return false;
    if (replyNull(*reply) || !isTrue(reply->value.property(QStringLiteral("success"))))
        return false;
    for (const char *field : {"name", "code", "capacityStatus", "validUntil", "setData", "memberData",
                              "operatingData"}) {
        const QString name = QString::fromLatin1(field);
        // Reached only after a successful reply, so a failed query leaves the caller's last status
        // in place.
        out->setProperty(name, fieldText(reply->value.property(name)));
    }
    const QScriptValue raw = reply->value.property(QStringLiteral("rawData"));
    // Copied only when the reply has it, so an rawData already in out is otherwise kept rather
    // than blanked.
    if (raw.isValid() && !raw.isUndefined())
        out->setProperty(QStringLiteral("rawData"), fieldText(raw));
    return true;
}

bool QRemoteService::getCloudStatus(QScriptValue *out)
{
    return getCloudStatus(out, QString());
}

bool QRemoteService::sessionValid()
{
    const QUrl url(getServerUrl() + QStringLiteral("session-valid"));
    qDebug().noquote() << logPrefix(__LINE__) << url.toString();
    std::unique_ptr<ParsedReply> reply;
    // A GET, so the check doesn't replace the stored session id. A failed request counts as an
    // invalid session.
    if (!readReply(this, getContent(url), EmptyRule::Silent, ParseRule::Ignore, reply))
        return false;
    return isTrue(reply->value.property(QStringLiteral("success")));
}

bool QRemoteService::restartRemoteService()
{
    const QString address = ip();
    if (address.isEmpty())
        return false;
    QTcpSocket socket;
    // Only the host of the known address is used, as the restart listener has a port of its own.
    socket.connectToHost(hostOf(address), RestartPort, QIODevice::ReadWrite);
    // connectToHost merely starts connecting, so this waits up to 3 seconds for the outcome.
    bool connected = socket.state() == QAbstractSocket::ConnectedState || socket.waitForConnected(3000);
    if (!connected || !socket.isValid()) {
        qCritical().noquote() << logPrefix(__LINE__) << socket.errorString();
        socket.close();
        return false;
    }
    const qint64 written = socket.write("RESTART", 7);
    // True means that all 7 bytes were passed on for sending, not that the service has restarted.
    const bool result = written == 7 && (socket.bytesToWrite() == 0 || socket.waitForBytesWritten(1000));
    qDebug().noquote() << QStringLiteral("socket write: %1").arg(written);
    if (socket.state() == QAbstractSocket::ConnectedState) {
        socket.disconnectFromHost();
        // Waits only if the socket is neither closed nor already closing. The wait can block up to
        // 30 seconds, and how it ends doesn't change the result.
        if (socket.state() != QAbstractSocket::UnconnectedState
            && socket.state() != QAbstractSocket::ClosingState) {
            if (socket.waitForDisconnected(30000))
                qDebug().noquote() << "Disconnected!";
        }
    }
    socket.close();
    return result;
}
