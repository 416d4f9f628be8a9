#pragma once

#include <QString>

// The addresses a host window builds and logs.
class PageAddress
{
public:
    // The page address with the command port and the session id appended as query items.
    static QString withCommandPort(const QString &url, quint16 port, const QString &sessionId);
    // The address with only the command port appended (the Flash movie's address).
    static QString withLocalPort(const QString &url, quint16 port);
    // The address as it may be written to a log: query values and any password left out.
    static QString forLog(const QString &url);
    // A help link for the desktop browser: relative paths go below the LAN server root; only
    // http and https links are opened (empty result otherwise); the session id is appended
    // to "action" links of the LAN server itself, never to links of other hosts.
    static QString helpLink(const QString &link, const QString &serverRoot, const QString &sessionId);
};
