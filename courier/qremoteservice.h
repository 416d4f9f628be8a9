#pragma once

#include "courier_export.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QNetworkAddressEntry>
#include <QNetworkReply>
#include <QObject>
#include <QScriptValue>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QUrl>

class QEventLoop;
class QNetworkAccessManager;

// The one client of the LAN server's HTTP interface and of the maker's cloud services.
//
// Every operation is synchronous: it sends a form request and waits for the reply (at most
// 10 s) in a nested event loop that processes everything but user input, so timers, network
// and paint events of the whole program keep running meanwhile.
//
// All instances of a process share one network manager (and its cookie jar), the list of
// known server addresses and the last session id.
//
// Out-parameters: callers create the QScriptValue objects with their own QScriptEngine
// (engine.newObject()). The operations only set engine-free values on them: texts, and
// numbers where an operation says so. A field the server did not send reads as an empty text.
//
// Failures are returned as false, 0 or an empty text; texts meant for the user go out
// through error(QString).
class COURIER_EXPORT QRemoteService : public QObject
{
    Q_OBJECT

public:
    explicit QRemoteService(QObject *parent = nullptr);
    virtual ~QRemoteService();

    QString shopCode;                 // shop code of the last login()
    QString sessionId;
    QString serverRoot;               // root URL of the shop's server as login() looked it up
    QMap<QString, QString> shopDetail;
    bool addressGiven;                // the last searchServer() took a fixed address
    // getShop() answers by shop code: id, name, code and customer kind, kept apart so that a
    // name holding any separator survives.
    QMap<QString, QStringList> shopCache;
    QTimer cacheTimer;                // empties shopCache every 10 s
    // Guards sessionId and the address choice. Recursive: a call into this object from an
    // event processed during the discovery wait of ip() must not block.
    QRecursiveMutex lock;

    static QNetworkAccessManager *netwokAccessManager;
    static QStringList *hosts;        // known server addresses, host:port
    static QStringList *sessions;     // at most one entry: the last session id of the process

    // How long a GET or POST of this object waits for its reply: 10000 ms unless set.
    int requestLimit() const { return m_requestLimitMs; }
    void setRequestLimit(int ms);
    // How many requests of this object have run out of their time so far.
    int timeouts() const { return m_timeouts; }

    // This object's session id or, when it has none yet, the last one of the process.
    QString getSessionId();
    void connectNetworkReplaySignal(QNetworkReply *reply, QEventLoop *loop);

    // Finding the server: config.ini, then -h/-p on the command line, then UDP discovery.
    QStringList searchServer();
    // The address to use, host:port; the ip=<address> argument overrides. Empty when none.
    QString ip();
    // The value of the first name=value argument with that name and a non-empty value.
    QString getArgument(QString name);
    bool isMultiServer();
    bool findLocalServer(QStringList list);
    bool findLanServer(QStringList list);
    // Both web roots of the server answer an empty POST with 2xx within 1 s each.
    bool checkAvailable();

    // The per-user settings store (group briskohq): the stored value of key, or the default
    // (written) when it is empty or force is set. A result without a URL host is removed.
    QString getConfigValue(QString key, QString defaultValue, bool force);
    QString getBriskoRootUrl();
    QString getRegisterUrl();
    QString getKvServerUrl();
    QString getClusterUrl();
    QString getServerUrl();
    QString getTabo4RootUrl();
    QString getLocalRootUrl();
    QString getKvsoftRootUrl();
    // The route lookup: the root the routing service at base assigns to the shop code.
    // Empty when the service gave no usable root (then nothing is stored).
    QString getServerUrl(QString code, QString base);

    QString routeRootUrl();           // the route root of the last login(); empty before
    QString shopDetailValue(QString key);

    bool login(QString shopCode, QString userName, QString password, QScriptValue *user,
               QScriptValue *shop);
    bool updateShopDetail(QMap<QString, QString> detail, QString shopPassword);
    bool updateLanguage(QString itemId, QString value, QString shopPassword);
    bool getShop(QScriptValue *out, QString base, QString code);
    bool getShop(QScriptValue *out);
    bool getShop(QString code, QScriptValue *out);
    int user_count();
    bool change_password(QString oldPassword, QString newPassword);
    bool isInited();
    bool isCloud();
    QString cloud_shop_code();
    int cloud_shop_login(QString code, QString shopPassword);
    QByteArray load_image();
    bool getWaitSendRecordCount(QScriptValue *out);
    bool addLocalAdminUser(QString username, QString pwd, QString rePwd, QString shopPwd,
                           QString realName, QString kaptcha);
    bool getShopDetail(QScriptValue *out);
    bool checkShopPassword(QString shopPassword);
    bool language(QScriptValue *out);
    bool clean_data(QString fromDate, QString toDate, QString shopPassword);
    bool change_entity_password(QString entityId, QString oldPassword, QString newPassword,
                                QString shopPassword);
    bool cancel_equipment_authorization(QString shopPassword);
    bool getCloudStatus(QScriptValue *out, QString code);
    bool getCloudStatus(QScriptValue *out);
    bool sessionValid();
    // Asks the watchdog on the server's host (TCP 17170) to restart the web server.
    bool restartRemoteService();

signals:
    void error(QString text);

private slots:
    void readSessionId(QNetworkReply *reply);
    void internal_error(QString text);
    void timeout();
    void networkError(QNetworkReply::NetworkError code);

private:
    QByteArray getContent(QUrl url);
    QByteArray postContent(QUrl url, QByteArray body);
    // Logs the URL (never the body: bodies carry passwords) and posts the form.
    QByteArray postForm(const QUrl &url, const QByteArray &body);
    // postForm; an empty reply fails silently, anything else goes to checkSuccess.
    bool postChecked(const QUrl &url, const QByteArray &body);
    bool checkHttpStatus(QString url);
    // The success test of a reply: true when its success says yes, or when it is an object
    // with neither success nor the key. Every failure but an empty key without success emits
    // a text: the key's, the parser's, or ours for a refusal without a reason and for a reply
    // that is not an object.
    bool checkSuccess(QScriptValue reply, QString key);

    QList<QNetworkAddressEntry> initLocalAddress();
    void searchServer(QStringList *list);
    void searchServer(QStringList *list, QNetworkAddressEntry entry);
    void searchLocalServer(QStringList *list);

    QString lanShopCode();
    bool readShopObject(const QString &path, const QString &object, const QStringList &fields,
                        QScriptValue *out);

    int m_requestLimitMs;
    int m_timeouts = 0;
};
