/*
 * Finds servers on the local network by sending a four-byte datagram from a given local address
 * and collecting the valid replies as host:port texts. localAddressEntries() supplies addresses
 * and broadcast targets of the kind probe() takes, while localHosts() and hostOf() give the two
 * sides of a test whether an answer came from this PC. The override pointer is shared by the whole
 * process and is not locked.
 */
#include "serverdiscovery_p.h"

#include <QEventLoop>
#include <QNetworkInterface>
#include <QTimer>
#include <QUdpSocket>
#include <QtEndian>

namespace CourierInternal {

namespace {

const int DiscoveryWaitMs = 500;
const quint16 DiscoveryPort = 15810;
const int DefaultWebPort = 7070;

const QList<QNetworkAddressEntry> *addressEntriesOverride = nullptr;

} // namespace

void setLocalAddressEntries(const QList<QNetworkAddressEntry> *entries)
{
    // Keeps the pointer, not a copy, so the list must live as long as it is the override.
    addressEntriesOverride = entries;
}

QList<QNetworkAddressEntry> localAddressEntries()
{
    if (addressEntriesOverride)
        return *addressEntriesOverride;
    QList<QNetworkAddressEntry> entries;
    const QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface &iface : interfaces) {
        if (!(iface.flags() & QNetworkInterface::CanMulticast))
            continue;
        const QList<QNetworkAddressEntry> addresses = iface.addressEntries();
        for (const QNetworkAddressEntry &entry : addresses) {
            if (entry.broadcast().isNull())
                continue;
            if (entry.ip().protocol() != QAbstractSocket::IPv4Protocol || entry.ip().isNull())
                continue;
            entries.append(entry);
        }
    }
    if (entries.isEmpty()) {
        QNetworkAddressEntry fallback;
        fallback.setBroadcast(QHostAddress(QHostAddress::Broadcast));
        fallback.setIp(QHostAddress(QHostAddress::LocalHost));
        fallback.setNetmask(QHostAddress(QStringLiteral("255.255.255.0")));
        fallback.setPrefixLength(24);
        entries.append(fallback);
    }
    return entries;
}

QStringList localHosts(const QList<QNetworkAddressEntry> &entries)
{
    QStringList set;
    for (const QNetworkAddressEntry &entry : entries)
        set.append(entry.ip().toString());
    set.append(QStringLiteral("127.0.0.1"));
    return set;
}

void probe(QStringList *list, const QHostAddress &bindAddress, const QHostAddress &target)
{
    QUdpSocket socket;
    // Exclusive: two programs searching at once must not share the port and split answers.
    for (quint16 port = 10000; port <= 20000; ++port) {
        if (socket.bind(bindAddress, port, QAbstractSocket::DontShareAddress))
            break;
    }
    QEventLoop loop;
    // The timer is what ends the loop below. Replies queue up in the socket meanwhile and are read
    // afterwards, so a probe takes the full wait even when an answer comes at once.
    QTimer::singleShot(DiscoveryWaitMs, &loop, &QEventLoop::quit);
    static const char request[4] = {0x01, 0x02, 0x03, 0x04};
    socket.writeDatagram(request, sizeof request, target, DiscoveryPort);
    socket.flush();
    loop.exec();

    while (socket.hasPendingDatagrams()) {
        char buffer[1024];
        QHostAddress sender;
        const qint64 size = socket.readDatagram(buffer, sizeof buffer, &sender);
        // The size test comes first, so that the four bytes compared are ones the datagram has
        // filled.
        if (size < 4 || buffer[0] != 0x01 || buffer[1] != 0x0F || buffer[2] != 0x0F || buffer[3] != 0x01)
            continue;
        qint64 port = DefaultWebPort;
        // The bytes 00 00 1F 90 give port 8080. A reply of another length keeps the default, and a
        // negative or too large number is dropped by the range test below.
        if (size == 8)
            port = qFromBigEndian<qint32>(reinterpret_cast<const uchar *>(buffer + 4));
        if (port < 1 || port > 65535)
            continue;
        bool isV4 = false;
        const quint32 v4 = sender.toIPv4Address(&isV4);
        const QString host = isV4 ? QHostAddress(v4).toString() : sender.toString();
        list->append(host + QLatin1Char(':') + QString::number(port));
    }
}

QString hostOf(const QString &address)
{
    return address.section(QLatin1Char(':'), 0, 0);
}

} // namespace CourierInternal
