/*
 * Answers HTTP requests from the ShopData it is given, through handlers registered on an httplib
 * server. Form requests pass through post() and get(), which turn the parameters into a map, call
 * a Reply and send the returned bytes as JSON unless the reply has set its own content. Handlers
 * run on httplib's worker threads, so the session map and the pending captcha are touched only
 * under m_mutex. A login stores a random id there and hands it out as a cookie; some requests are
 * admitted by that cookie, others by the shop password. Routes and the update package must be in
 * place before start() launches the listening thread.
 */
#include "lanserver.h"

#include "captchapicture.h"

#include <httplib.h>

#include <QCryptographicHash>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QUrlQuery>

namespace {

QByteArray json(const QJsonObject &object)
{
    // Compact form has no indentation or line breaks, so a reply is one line such as {"count":3}.
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// A refusal is an ordinary body with success false; the HTTP status is left alone, so a client has
// to read the body to tell it from a success.
QByteArray failure(const QString &message)
{
    return json({{QStringLiteral("success"), false}, {QStringLiteral("message"), message}});
}

// The object is taken by value, so adding the flag does not touch the caller's copy. A success
// member that is already there is overwritten.
QByteArray success(QJsonObject object = {})
{
    object.insert(QStringLiteral("success"), true);
    return json(object);
}

// Text that comes from the request or the shop goes into a page through this, so that an angle
// bracket in it is shown instead of being read as HTML.
QString escaped(const QString &text)
{
    return text.toHtmlEscaped();
}

// Titles by exact path. page() supplies a general title for a path that has no entry here.
const QMap<QString, QString> &applications()
{
    // Built on the first call, which C++ guarantees to happen once even when several workers
    // arrive together. Being const, the map can then be read by them without a lock.
    static const QMap<QString, QString> names{
        {QStringLiteral("/kvsoft/cash/main.html"), QStringLiteral("Touch-screen cashier")},
        {QStringLiteral("/kvsoft/frontpos/main.html"), QStringLiteral("Front cashier")},
        {QStringLiteral("/kvsoft/touch/main.html"), QStringLiteral("Touch ordering")},
        {QStringLiteral("/kvsoft/kiosk/main.html"), QStringLiteral("Self-service cashier")},
        {QStringLiteral("/kvsoft/pc/FerrowPC.swf"), QStringLiteral("Remote-screen ordering (movie)")},
        {QStringLiteral("/tabo4/main.html"), QStringLiteral("Back office")},
        {QStringLiteral("/tabo4/report/main.html"), QStringLiteral("Business reports")},
        {QStringLiteral("/tabo4/monitor.html"), QStringLiteral("Server monitor")},
        {QStringLiteral("/cluster/entityRoute.jsp"), QStringLiteral("Chain management")}};
    return names;
}

} // namespace

// Keeps the pointer without owning it. The handlers use it for every request that needs shop data,
// so the ShopData has to outlive this object.
LanServer::LanServer(ShopData *data)
    : m_data(data)
    , m_server(std::make_unique<httplib::Server>())
{
    // Small replies must not wait for the client's delayed acknowledgement.
    m_server->set_tcp_nodelay(true);
    m_server->set_logger([](const httplib::Request &request, const httplib::Response &response) {
        // Path and status only: queries and bodies may carry passwords.
        qInfo().noquote() << QString::fromStdString(request.method) << QString::fromStdString(request.path)
                          << response.status;
    });
    // The handler lists are read by the worker threads without a lock, so they are filled here,
    // before start() can be called.
    routes();
}

LanServer::~LanServer()
{
    // Destroying a std::thread that is still joinable ends the program, so the thread has to be
    // joined before the members go.
    stop();
}

// Call this before start(): it adds routes and sets members that the handlers read without a lock.
// The package is not opened here but afresh for each request, so a missing file shows up only as
// an answer that offers nothing.
void LanServer::setUpdatePackage(const QString &path, const QString &version)
{
    m_updatePackage = path;
    m_updateVersion = version;
    // Only the last part of the path is published: a package at /srv/new.7z is served as
    // /update/files/new.7z.
    const QString name = QFileInfo(path).fileName();
    m_server->Get("/update", [this, name](const httplib::Request &request, httplib::Response &response) {
        QFile file(m_updatePackage);
        const bool same = QString::fromStdString(request.get_param_value("version")) == m_updateVersion;
        // Starts as the answer for nothing to offer, with size 0 and no links. It stays that way
        // when the client has this version already or the package cannot be opened.
        QJsonObject answer{{QStringLiteral("version"), m_updateVersion}, {QStringLiteral("fileSize"), 0}};
        if (!same && file.open(QIODevice::ReadOnly)) {
            const QByteArray content = file.readAll();
            const QString host = QString::fromStdString(request.get_header_value("Host"));
            answer.insert(QStringLiteral("fileSize"), content.size());
            answer.insert(QStringLiteral("updateFile"), QStringLiteral("http://%1/update/files/%2").arg(host, name));
            answer.insert(QStringLiteral("changeLog"), QStringLiteral("http://%1/update/changelog.html").arg(host));
            // Size and digest are taken from the same read, so they agree with each other even if
            // the file is replaced between two requests.
            answer.insert(QStringLiteral("sha256"),
                          QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex()));
        }
        response.set_content(QJsonDocument(answer).toJson(QJsonDocument::Compact).toStdString(),
                             "application/json;charset=UTF-8");
    });
    // Only the package itself: the name is compared, never used as a path.
    m_server->Get("/update/files/(.+)", [this, name](const httplib::Request &request, httplib::Response &response) {
        QFile file(m_updatePackage);
        // A wrong name and an unreadable package both end in 404. For a wrong name the file is not
        // even opened, because the comparison comes first.
        if (QString::fromStdString(request.matches[1]) != name || !file.open(QIODevice::ReadOnly)) {
            response.status = 404;
            return;
        }
        response.set_content(file.readAll().toStdString(), "application/octet-stream");
    });
}

bool LanServer::start(const QString &address, quint16 port)
{
    // Binding happens in the caller's thread, so a port that is taken is reported as false before
    // any thread exists.
    if (!m_server->bind_to_port(address.toStdString(), port))
        return false;
    // listen_after_bind() blocks until the server is stopped, so it gets a thread of its own.
    m_thread = std::thread([this] { m_server->listen_after_bind(); });
    return true;
}

void LanServer::stop()
{
    m_server->stop();
    // Makes a second stop() harmless, and one after a failed start(): there is no thread to join
    // then. main() relies on this, as it stops the server itself before the destructor does so
    // again.
    if (m_thread.joinable())
        m_thread.join();
}

void LanServer::dropSessions()
{
    // Clients keep their cookies, but the ids in them no longer lead to a user, so sessionUser()
    // treats them as not logged in.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_sessions.clear();
}

// The reply is copied into the handler, which lives as long as the server and may run on several
// workers at once. A Reply must therefore guard any state it shares.
void LanServer::post(const char *path, Reply reply)
{
    m_server->Post(path, [reply](const httplib::Request &request, httplib::Response &response) {
        Params params;
        // The map holds one value per name; when a field is repeated, the value visited last
        // replaces the earlier ones.
        for (const auto &p : request.params)
            params.insert(QString::fromStdString(p.first), QString::fromStdString(p.second));
        const QByteArray body = reply(request, response, params);
        // A reply that calls set_content() has a Content-Type by now and its return value is
        // ignored. Other headers, such as the login's Set-Cookie, do not keep the JSON body from
        // being sent.
        if (!response.has_header("Content-Type"))
            response.set_content(body.toStdString(), "application/json;charset=UTF-8");
    });
}

void LanServer::get(const char *path, Reply reply)
{
    m_server->Get(path, [reply](const httplib::Request &request, httplib::Response &response) {
        Params params;
        for (const auto &p : request.params)
            params.insert(QString::fromStdString(p.first), QString::fromStdString(p.second));
        const QByteArray body = reply(request, response, params);
        // Here a reply's own answer is recognised by its body. The pages and the captcha picture
        // set one and return an empty array, which is dropped.
        if (response.body.empty())
            response.set_content(body.toStdString(), "application/json;charset=UTF-8");
    });
}

// Returns the user of the first session cookie that is still known, or an empty string, which the
// callers take to mean not logged in.
QString LanServer::sessionUser(const httplib::Request &request) const
{
    const QString cookies = QString::fromStdString(request.get_header_value("Cookie"));
    // The header packs all cookies into one line, as in a=1; JSESSIONID=AB12. Splitting at the
    // semicolons leaves a leading space, which trimmed() removes.
    for (const QString &piece : cookies.split(QLatin1Char(';'))) {
        const QString trimmed = piece.trimmed();
        if (trimmed.startsWith(QLatin1String("JSESSIONID="))) {
            // Held for the lookup only. The user is copied out, so it stays valid if
            // dropSessions() empties the map right afterwards.
            std::lock_guard<std::mutex> lock(m_mutex);
            // Skips the 11 characters of the cookie's name and equals sign. An unknown id gives an
            // empty string and the loop goes on, so a stale cookie does not hide a good one behind
            // it.
            const QString user = m_sessions.value(trimmed.mid(11));
            if (!user.isEmpty())
                return user;
        }
    }
    return QString();
}

QString LanServer::newSession(const QString &user)
{
    QString id;
    // Each round adds 32 random bits as eight hex digits, which makes 128 bits and 32 characters.
    // The padding keeps that length: 1a2b becomes 00001a2b.
    for (int i = 0; i < 4; ++i)
        id += QString::number(QRandomGenerator::system()->generate(), 16).rightJustified(8, QLatin1Char('0'));
    // The map compares ids with regard to case, so the same upper-case form has to be stored and
    // returned for the cookie.
    id = id.toUpper();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_sessions.insert(id, user);
    return id;
}

// Returns an empty array when the request may go on, otherwise the finished refusal for the caller
// to send. With needCode false the code field is not looked at, not even when it is wrong.
QByteArray LanServer::checkShopPassword(const Params &params, bool needCode) const
{
    const ShopData::Shop shop = m_data->shop();
    if (needCode && params.value(QStringLiteral("code")) != shop.code)
        return failure(QStringLiteral("Unknown shop code"));
    if (!m_data->checkShopPassword(params.value(QStringLiteral("shopPwd"))))
        return failure(QStringLiteral("Wrong shop password"));
    return QByteArray();
}

QByteArray LanServer::page(const httplib::Request &request) const
{
    const QString path = QString::fromStdString(request.path);
    const QString name = applications().value(path, QStringLiteral("Web application"));
    // Both values go into one arg() call, which replaces them in a single pass. With two chained
    // calls, a %2 inside the first value would be taken for a placeholder.
    QString html = QStringLiteral("<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>%1</title></head>"
                                  "<body><h1 id=\"application\">%1</h1><p id=\"path\">%2</p>")
                       .arg(escaped(name), escaped(path));
    if (request.has_param("localPort"))
        html += QStringLiteral("<p id=\"localPort\">command port %1</p>")
                    .arg(escaped(QString::fromStdString(request.get_param_value("localPort"))));
    html += QStringLiteral("<p>%1</p></body></html>").arg(escaped(m_data->shop().name));
    return html.toUtf8();
}

// A handler is chosen only when its pattern matches the whole path. So /tabo4/ answers just the
// root, and the pages below it need the pattern route.
void LanServer::routes()
{
    ShopData *data = m_data;
    // Reads the shop anew on each call, so a reply shows changes made since the routes were set
    // up. The fields come from one copy and belong together.
    const auto shopObject = [data] {
        const ShopData::Shop shop = data->shop();
        return QJsonObject{{QStringLiteral("id"), shop.id}, {QStringLiteral("name"), shop.name},
                           {QStringLiteral("code"), shop.code}, {QStringLiteral("customerKind"), shop.customerKind},
                           {QStringLiteral("entityId"), shop.entityId}};
    };

    // The roots answer the availability probe and show a start page.
    for (const char *root : {"/tabo4/", "/kvsoft/"}) {
        // One reply serves both methods. It sets the page with its own content type, and the empty
        // array it returns is ignored by either wrapper.
        const Reply start = [this](const httplib::Request &request, httplib::Response &response, const Params &) {
            response.set_content(page(request).toStdString(), "text/html;charset=UTF-8");
            return QByteArray();
        };
        post(root, start);
        get(root, start);
    }
    get(R"(/(kvsoft|tabo4)/.*\.(html|swf))", [this, data](const httplib::Request &request, httplib::Response &response,
                                                          const Params &params) {
        // Opening the monitor page with initType=1 and the right code and password also marks the
        // shop as set up, which checkInit then reports as isInit 1. Otherwise the same page is
        // sent and nothing changes.
        if (request.path == "/tabo4/monitor.html" && params.value(QStringLiteral("initType")) == QLatin1String("1")) {
            ShopData::Shop shop = data->shop();
            if (params.value(QStringLiteral("code")) == shop.code && data->checkShopPassword(params.value(QStringLiteral("pass")))) {
                shop.inited = true;
                data->setShop(shop);
            }
        }
        response.set_content(page(request).toStdString(), "text/html;charset=UTF-8");
        return QByteArray();
    });
    get("/cluster/entityRoute.jsp", [this](const httplib::Request &request, httplib::Response &response, const Params &) {
        response.set_content(page(request).toStdString(), "text/html;charset=UTF-8");
        return QByteArray();
    });

    // The LAN server's back-office interface.
    post("/tabo4/productcenter/user-count.action", [data](auto &, auto &, const Params &) {
        return json({{QStringLiteral("count"), data->staffCount()}});
    });
    post("/tabo4/shop/shop-init!checkInit.action", [data](auto &, auto &, const Params &) {
        return json({{QStringLiteral("isInit"), data->shop().inited ? 1 : 0}});
    });
    post("/tabo4/productcenter/shop-login!findShopCode.action", [data](auto &, auto &, const Params &) {
        return success({{QStringLiteral("code"), data->shop().code}});
    });
    post("/tabo4/productcenter/server-status!waitSendRecordCount.action", [data](auto &, auto &, const Params &) {
        return json({{QStringLiteral("count"), data->waitCount()},
                     {QStringLiteral("attachmentCount"), data->waitAttachmentCount()}});
    });
    post("/tabo4/productcenter/pdt-shop-update!find.action", [data](auto &, auto &, const Params &params) {
        const ShopData::Shop shop = data->shop();
        if (params.value(QStringLiteral("code")) != shop.code)
            return failure(QStringLiteral("Unknown shop code"));
        QJsonObject detail;
        // The keys go out bare, as name for instance, while updateDetail expects them back with
        // the prefix shopDetail. in front.
        for (auto it = shop.detail.cbegin(); it != shop.detail.cend(); ++it)
            detail.insert(it.key(), it.value());
        return success({{QStringLiteral("shopDetail"), detail}});
    });
    post("/tabo4/productcenter/check-shop-password.action", [this](auto &, auto &, const Params &params) {
        const QByteArray refused = checkShopPassword(params, true);
        return refused.isEmpty() ? success() : refused;
    });
    post("/tabo4/productcenter/pdt-config-set!language.action", [data](auto &, auto &, const Params &params) {
        const ShopData::Shop shop = data->shop();
        if (params.value(QStringLiteral("code")) != shop.code)
            return failure(QStringLiteral("Unknown shop code"));
        // These are the two halves that saveLanguage stored: the part before the bar and the part
        // after it.
        return success({{QStringLiteral("config"), QJsonObject{{QStringLiteral("configItemId"), shop.languageItem},
                                                               {QStringLiteral("value"), shop.language}}}});
    });
    post("/tabo4/productcenter/shop-login.action", [this, shopObject](auto &, auto &, const Params &params) {
        const QByteArray refused = checkShopPassword(params, true);
        return refused.isEmpty() ? success({{QStringLiteral("shop"), shopObject()}}) : refused;
    });
    get("/tabo4/captcha", [this](auto &, httplib::Response &response, const Params &) {
        // A fixed captcha in the shop data takes precedence; random digits are drawn only when
        // there is none.
        QString digits = m_data->fixedCaptcha();
        if (digits.isEmpty())
            digits = CaptchaPicture::randomDigits();
        {
            // There is one pending captcha for the whole server, so each new picture replaces the
            // digits of the one before. The lock covers only the store; the picture is drawn
            // outside it.
            std::lock_guard<std::mutex> lock(m_mutex);
            m_captcha = digits;
        }
        const QByteArray picture = CaptchaPicture::bmp(digits);
        // toStdString() copies by length, so zero bytes within the picture do not cut it short.
        response.set_content(picture.toStdString(), "image/bmp");
        return QByteArray();
    });
    post("/tabo4/productcenter/manager-add.action", [this, data](auto &, auto &, const Params &params) {
        QString expected;
        {
            // Reading and clearing under one lock keeps two simultaneous requests from using the
            // same picture. The digits are gone before they are compared, so a wrong answer uses
            // them up too.
            std::lock_guard<std::mutex> lock(m_mutex);
            expected = m_captcha;
            m_captcha.clear(); // one try per picture
        }
        // Empty means that no picture is pending. Without this test a request lacking the kaptcha
        // field would pass, because value() gives an empty string for it as well.
        if (expected.isEmpty() || params.value(QStringLiteral("kaptcha")) != expected)
            return failure(QStringLiteral("Wrong verification code"));
        const QByteArray refused = checkShopPassword(params, false);
        if (!refused.isEmpty())
            return refused;
        // Spaces around the name are removed before the tests below, so a name of blanks only
        // counts as empty. The password is taken exactly as typed.
        const QString user = params.value(QStringLiteral("username")).trimmed();
        const QString pwd = params.value(QStringLiteral("pwd"));
        if (user.isEmpty() || pwd.isEmpty())
            return failure(QStringLiteral("User name and password are required"));
        if (pwd != params.value(QStringLiteral("rePwd")))
            return failure(QStringLiteral("The passwords do not match"));
        if (data->hasStaff(user))
            return failure(QStringLiteral("The user exists already"));
        if (!data->addStaff(user, pwd, params.value(QStringLiteral("realName"))))
            return failure(QStringLiteral("The user could not be saved"));
        return success();
    });
    post("/tabo4/admin/login!queryShop.action", [data, shopObject](auto &, auto &, const Params &params) {
        const QString code = params.value(QStringLiteral("shopcode"));
        // An empty or missing code asks for the one shop there is. Another code gets the JSON
        // literal null instead of a failure object.
        if (!code.isEmpty() && code != data->shop().code)
            return QByteArray("null");
        return json({{QStringLiteral("shop"), shopObject()}});
    });
    post("/tabo4/admin/login.action", [this, data, shopObject](auto &, httplib::Response &response, const Params &params) {
        const QString user = params.value(QStringLiteral("username"));
        if (params.value(QStringLiteral("shopcode")) != data->shop().code)
            return failure(QStringLiteral("Unknown shop code"));
        if (!data->checkStaff(user, params.value(QStringLiteral("password"))))
            return failure(QStringLiteral("Wrong user name or password"));
        // Created only after shop code and password have passed, so a refused login leaves no
        // entry in the map.
        const QString session = newSession(user);
        // Path=/ makes the client send the cookie to every route, and HttpOnly hides it from page
        // scripts. The name has to match the one sessionUser() looks for.
        response.set_header("Set-Cookie", QStringLiteral("JSESSIONID=%1; Path=/; HttpOnly").arg(session).toStdString());
        return success({{QStringLiteral("user"), QJsonObject{{QStringLiteral("username"), user}}},
                        {QStringLiteral("shop"), shopObject()}});
    });
    get("/tabo4/session-valid", [this](const httplib::Request &request, auto &, const Params &) {
        return json({{QStringLiteral("success"), !sessionUser(request).isEmpty()}});
    });

    // Requests of a logged-in session, and their shop-password variants.
    const auto loggedIn = [this](const httplib::Request &request) { return !sessionUser(request).isEmpty(); };
    // Built once and captured by value. The handlers run long after routes() has returned, so none
    // of them may hold a reference to a local of this function.
    const QByteArray notLoggedIn = failure(QStringLiteral("Please log in first"));
    post("/tabo4/admin/edit-password.action", [this, data, notLoggedIn](const httplib::Request &request, auto &, const Params &params) {
        // The name itself is needed here, not just the fact of a login: the password changed is
        // that of the session's user, and a user name in the form has no effect.
        const QString user = sessionUser(request);
        if (user.isEmpty())
            return notLoggedIn;
        if (!data->changeStaffPassword(user, params.value(QStringLiteral("oldPassword")), params.value(QStringLiteral("newPassword"))))
            return failure(QStringLiteral("Wrong old password"));
        return success();
    });
    // Starts from the stored details, so keys the form leaves out keep their values.
    const auto updateDetail = [data](const Params &params) {
        ShopData::Shop shop = data->shop();
        for (auto it = params.cbegin(); it != params.cend(); ++it) {
            // Strips the 11 characters of the prefix: shopDetail.phone is stored as phone. Other
            // fields, such as shopPwd, are passed over and do not end up in the details.
            if (it.key().startsWith(QLatin1String("shopDetail.")))
                shop.detail[it.key().mid(11)] = it.value();
        }
        // Keeps the shop's own name in step with the detail called name. Without such a detail the
        // old name stays.
        shop.name = shop.detail.value(QStringLiteral("name"), shop.name);
        return data->setShop(shop) ? success() : failure(QStringLiteral("The shop could not be saved"));
    };
    post("/tabo4/setting/shop-info!update.action", [loggedIn, notLoggedIn, updateDetail](const httplib::Request &request, auto &, const Params &params) {
        return loggedIn(request) ? updateDetail(params) : notLoggedIn;
    });
    post("/tabo4/productcenter/pdt-shop-update.action", [this, updateDetail](auto &, auto &, const Params &params) {
        const QByteArray refused = checkShopPassword(params, false);
        // Makes the same change as the route above, but admitted by the shop password instead of a
        // session.
        return refused.isEmpty() ? updateDetail(params) : refused;
    });
    const auto saveLanguage = [data](const Params &params) {
        const QString arr = params.value(QStringLiteral("arr"));
        // The field joins item and value with a bar: for 12|en the bar is at 2, which gives item
        // 12 and value en. Only the first bar splits, so the value may contain more.
        const int bar = arr.indexOf(QLatin1Char('|'));
        // Has to come before the split: with -1, left() and mid() would each return the whole
        // text.
        if (bar < 0)
            return failure(QStringLiteral("Malformed setting"));
        ShopData::Shop shop = data->shop();
        shop.languageItem = arr.left(bar);
        shop.language = arr.mid(bar + 1);
        return data->setShop(shop) ? success() : failure(QStringLiteral("The setting could not be saved"));
    };
    post("/tabo4/setting/config-set!save.action", [loggedIn, notLoggedIn, saveLanguage](const httplib::Request &request, auto &, const Params &params) {
        return loggedIn(request) ? saveLanguage(params) : notLoggedIn;
    });
    post("/tabo4/productcenter/pdt-config-set.action", [this, saveLanguage](auto &, auto &, const Params &params) {
        const QByteArray refused = checkShopPassword(params, false);
        return refused.isEmpty() ? saveLanguage(params) : refused;
    });
    const auto cleanData = [](const Params &params) {
        const QDate from = QDate::fromString(params.value(QStringLiteral("fromDate")), Qt::ISODate);
        const QDate to = QDate::fromString(params.value(QStringLiteral("toDate")), Qt::ISODate);
        // A missing or malformed date is invalid and is refused here. Equal dates pass and mean a
        // single day.
        if (!from.isValid() || !to.isValid() || from > to)
            return failure(QStringLiteral("Invalid date range"));
        return success();
    };
    post("/tabo4/operations/data-clear!clear.action", [loggedIn, notLoggedIn, cleanData](const httplib::Request &request, auto &, const Params &params) {
        return loggedIn(request) ? cleanData(params) : notLoggedIn;
    });
    post("/tabo4/productcenter/pdt-data-clear.action", [this, cleanData](auto &, auto &, const Params &params) {
        const QByteArray refused = checkShopPassword(params, true);
        return refused.isEmpty() ? cleanData(params) : refused;
    });
    // The entity password and the shop password are one and the same: after a change, the shopPwd
    // checks of the other routes expect the new one.
    const auto changeEntityPassword = [data](const Params &params) {
        if (params.value(QStringLiteral("entityId")) != data->shop().entityId)
            return failure(QStringLiteral("Unknown shop"));
        if (!data->checkShopPassword(params.value(QStringLiteral("oldPassword"))))
            return failure(QStringLiteral("Wrong old password"));
        const QString newPassword = params.value(QStringLiteral("newPassword"));
        if (newPassword.isEmpty())
            return failure(QStringLiteral("The new password is empty"));
        return data->setShopPassword(newPassword) ? success() : failure(QStringLiteral("The password could not be saved"));
    };
    post("/kv4/entity/edit-entity-password.action", [changeEntityPassword](auto &, auto &, const Params &params) {
        return changeEntityPassword(params);
    });
    post("/tabo4/productcenter/pdt-edit-entity-password.action", [this, changeEntityPassword](auto &, auto &, const Params &params) {
        const QByteArray refused = checkShopPassword(params, true);
        // Two checks in a row: shopPwd has to be right here, and then oldPassword inside
        // changeEntityPassword.
        return refused.isEmpty() ? changeEntityPassword(params) : refused;
    });
    post("/tabo4/platform/cancel-shop-bind!cancel.action", [loggedIn, notLoggedIn](const httplib::Request &request, auto &, const Params &) {
        return loggedIn(request) ? success() : notLoggedIn;
    });
    post("/tabo4/productcenter/pdt-cancel-shop-bind.action", [this](auto &, auto &, const Params &params) {
        const QByteArray refused = checkShopPassword(params, true);
        return refused.isEmpty() ? success() : refused;
    });

    // The maker's routing service: every shop is routed to this server.
    post("/cluster/entity-route", [data](const httplib::Request &request, auto &, const Params &params) {
        if (params.value(QStringLiteral("code")) != data->shop().code)
            return failure(QStringLiteral("Unknown shop code"));
        // The root is built from the Host header, so the client is sent back to the name and port
        // it has just used.
        const QString host = QString::fromStdString(request.get_header_value("Host"));
        return json({{QStringLiteral("root"), QStringLiteral("http://%1/tabo4/").arg(host)}});
    });
    post("/cluster/cloud-status", [data](auto &, auto &, const Params &params) {
        const ShopData::Shop shop = data->shop();
        if (params.value(QStringLiteral("shopId")) != shop.id)
            return failure(QStringLiteral("Unknown shop"));
        // The end date is worked out for each request as a year from today, so it stays in the
        // future however long the server runs. The amounts are sent as strings, not as numbers.
        return success({{QStringLiteral("name"), shop.name},
                        {QStringLiteral("code"), shop.code},
                        {QStringLiteral("capacityStatus"), QStringLiteral("normal")},
                        {QStringLiteral("validUntil"), QDate::currentDate().addYears(1).toString(Qt::ISODate)},
                        {QStringLiteral("setData"), QStringLiteral("0")},
                        {QStringLiteral("memberData"), QStringLiteral("0")},
                        {QStringLiteral("operatingData"), QStringLiteral("0")},
                        {QStringLiteral("rawData"), QStringLiteral("0")}});
    });
}
