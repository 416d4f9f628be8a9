#pragma once

#include "courier_export.h"

#include <QHostAddress>
#include <QList>
#include <QNetworkAddressEntry>
#include <QString>
#include <QStringList>

// The UDP discovery of LAN servers and the local addresses it starts from.
namespace CourierInternal {

// Replaces the interface scan of the discovery (tests only); nullptr restores the real scan.
// Exported so that tests of the programs built on the library reach it too.
COURIER_EXPORT void setLocalAddressEntries(const QList<QNetworkAddressEntry> *entries);

// The IPv4 entries with a broadcast address of the interfaces that can multicast; a
// loopback entry with the limited broadcast address when there is none.
QList<QNetworkAddressEntry> localAddressEntries();

// The addresses that count as this PC: the entries' own addresses and 127.0.0.1.
QStringList localHosts(const QList<QNetworkAddressEntry> &entries);

// One discovery probe: sends 01 02 03 04 from bindAddress to target:15810, waits 500 ms and
// appends the answers 01 0F 0F 01 [port] as sender:port.
void probe(QStringList *list, const QHostAddress &bindAddress, const QHostAddress &target);

// The host of a host:port text.
QString hostOf(const QString &address);

} // namespace CourierInternal
