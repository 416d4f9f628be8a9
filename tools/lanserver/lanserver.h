#pragma once

#include "shopdata.h"

#include <QByteArray>
#include <QMap>
#include <QString>

#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

namespace httplib {
class Server;
struct Request;
struct Response;
}

// The HTTP side of the stand-in LAN server: the back-office root /tabo4/, the web root
// /kvsoft/, the maker's routing service /cluster/ and cloud application server /kv4/, each
// answering the form requests the desktop programs send, plus simple pages for the web
// applications. Runs on its own thread.
class LanServer
{
public:
    explicit LanServer(ShopData *data);
    ~LanServer();

    // The update service: GET /update offers this package to a request whose version differs,
    // GET /update/files/<its name> serves it.
    void setUpdatePackage(const QString &path, const QString &version);
    bool start(const QString &address, quint16 port);
    void stop();
    // Forgets every login session.
    void dropSessions();

private:
    using Params = QMap<QString, QString>;
    using Reply = std::function<QByteArray(const httplib::Request &, httplib::Response &, const Params &)>;

    void routes();
    void post(const char *path, Reply reply);
    void get(const char *path, Reply reply);

    QString sessionUser(const httplib::Request &request) const;
    QString newSession(const QString &user);
    QByteArray page(const httplib::Request &request) const;
    QByteArray checkShopPassword(const Params &params, bool needCode) const;

    ShopData *m_data;
    std::unique_ptr<httplib::Server> m_server;
    std::thread m_thread;
    mutable std::mutex m_mutex;
    QMap<QString, QString> m_sessions; // session id -> user
    QString m_captcha;
    QString m_updatePackage;
    QString m_updateVersion;
};
