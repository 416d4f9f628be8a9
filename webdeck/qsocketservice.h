#pragma once

#include <QHostAddress>
#include <QObject>
#include <QTimer>

#include <functional>

class QCC301;
class QTcpConnectionHandler;
class QTcpServer;
class QTcpSocket;

// The local TCP command service of a host window: accepts the page's connections, gives
// each its handler and registers its socket with the card reader. The same class serves
// the socket-policy port of Flash clients. A connection that has ended is freed, socket and
// handler, once its last message has been handled.
//
// It listens on loopback only and turns away peers that are not local, unless config.ini's
// briskohq/command_listen_any is 1 (then all IPv4 interfaces, for sites that need it).
class QSocketService : public QObject
{
    Q_OBJECT
public:
    explicit QSocketService(QObject *parent = nullptr);
    ~QSocketService() override;

    bool isListening() const { return listenPort != 0; }
    quint16 serverPort() const { return listenPort; }

    // The address the services bind, from the setting above.
    static QHostAddress listenAddress();
    // The process-wide card-reader link, made at first use.
    static QCC301 *cardReader();
    // The socket-policy file followed by one NUL byte, as every service answers the Flash
    // policy request; empty when the resource is missing.
    static QByteArray policyAnswer();

    // Makes the per-connection handler instead of a QTcpConnectionHandler (no
    // socketConnected then). The socket is already registered with the card reader.
    using HandlerMaker = std::function<void(QTcpSocket *socket)>;
    void setHandlerMaker(HandlerMaker maker) { makeHandler = std::move(maker); }
    // Whether a failed listen is tried again every RetryIntervalMs (the default).
    void setRetryEnabled(bool enabled);

    static constexpr quint16 LastPort = 32767;
    static constexpr int RetryIntervalMs = 1000;

signals:
    void socketConnected(QTcpConnectionHandler *handler);

public slots:
    void setServerPort(quint16 port);
    void setStartServerPort(quint16 start);
    void startQCC301();

private slots:
    void newTcpSocketConnection();
    void close();
    void disconnected();
    void timeout();

private:
    void dropServer();

    QTcpServer *server = nullptr;
    quint16 listenPort = 0;
    quint16 requestedPort = 0;
    quint16 lastLoggedFailure = 0;
    bool scanning = false;
    bool retryEnabled = true;
    HandlerMaker makeHandler;
    QTimer retryTimer;
};
