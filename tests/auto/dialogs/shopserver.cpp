#include "shopserver.h"

#include "perusersettings.h"

ShopServer::ShopServer()
{
    m_started = m_http.start();
    m_install.writeConfig({{"briskohq/host", "127.0.0.1"}, {"briskohq/port", m_http.port()}});
    // The shop's server root and the cloud root point at the stand-in as well, so that no
    // request leaves loopback.
    PerUserSettings::setValue("briskohq/tabo4", m_http.baseUrl() + "/tabo4/");
    PerUserSettings::setValue("briskohq/kv", m_http.baseUrl() + "/kv4/");
    reset();
}

// Sets five default routes and no others, so a test that saves something must supply the answer
// for that path itself.
void ShopServer::reset()
{
    shopCode = QStringLiteral("S001");
    shopPassword = QStringLiteral("secret");
    m_http.clearRequests();
    reply(QStringLiteral("admin/login!queryShop.action"),
          R"({"shop":{"id":"7","name":"Tea House","code":"S001","customerKind":2}})");
    reply(QStringLiteral("productcenter/shop-login!findShopCode.action"),
          R"({"success":true,"code":"S001"})");
    // The null phone1 has to arrive as an empty phone field, which the load test checks.
    reply(QStringLiteral("productcenter/pdt-shop-update!find.action"),
          R"({"success":true,"shopDetail":{"name":"Tea House","zipCode":"200000",
              "address":"1 Bund Road","linkman":"Li","phone1":null}})");
    reply(QStringLiteral("productcenter/pdt-config-set!language.action"),
          R"({"success":true,"config":{"configItemId":"42","value":"en_US"}})");
    // The password is compared when a request arrives, so a test may change shopPassword after
    // reset() without a new route. A missing shopPwd reads as an empty string and is refused by
    // default.
    m_http.route("POST", url("productcenter/check-shop-password.action"),
                 [this](const HttpStandIn::Request &r) {
                     HttpStandIn::Response out;
                     out.body = form(r.body).value("shopPwd") == shopPassword
                                    ? R"({"success":true})"
                                    : R"({"success":false,"message":"Wrong shop password"})";
                     return out;
                 });
}

void ShopServer::reply(const QString &path, const QByteArray &json)
{
    m_http.json("POST", url(path), json);
}

// Splits first and decodes after, so encoded separators survive: "shopPwd=p%26w%3D1&x" gives
// ("shopPwd", "p&w=1") and ("x", ""). A plus sign stays a plus sign.
QList<QPair<QString, QString>> ShopServer::fields(const QByteArray &body)
{
    QList<QPair<QString, QString>> out;
    for (const QByteArray &piece : body.split('&')) {
        if (piece.isEmpty())
            continue;
        const int eq = piece.indexOf('=');
        const QByteArray name = eq < 0 ? piece : piece.left(eq);
        const QByteArray value = eq < 0 ? QByteArray() : piece.mid(eq + 1);
        out.append({QString::fromUtf8(QByteArray::fromPercentEncoding(name)),
                    QString::fromUtf8(QByteArray::fromPercentEncoding(value))});
    }
    return out;
}

// Order is lost and a repeated name keeps its last value; use fields() where either matters.
QMap<QString, QString> ShopServer::form(const QByteArray &body)
{
    QMap<QString, QString> out;
    for (const auto &field : fields(body))
        out.insert(field.first, field.second);
    return out;
}

QList<QMap<QString, QString>> ShopServer::forms(const QString &path) const
{
    QList<QMap<QString, QString>> out;
    for (const HttpStandIn::Request &r : m_http.requests(url(path)))
        out << form(r.body);
    return out;
}
