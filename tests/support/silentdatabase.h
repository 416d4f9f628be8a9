#pragma once

#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>

#include "loopbackpeer.h"

// A database server that has stopped answering: a loopback port that takes every connection
// and never sends a byte. PGPORT points the PostgreSQL client programs at it while the object
// lives. Header only.
class SilentDatabase
{
public:
    SilentDatabase()
        : m_fd(LoopbackPeer::listen(128, &m_port))
    {
        if (m_fd < 0)
            return;
        m_savedPort = qgetenv("PGPORT");
        qputenv("PGPORT", QByteArray::number(m_port));
    }
    ~SilentDatabase()
    {
        if (m_fd >= 0) {
            if (m_savedPort.isEmpty())
                qunsetenv("PGPORT");
            else
                qputenv("PGPORT", m_savedPort);
        }
        if (m_fd >= 0)
            ::close(m_fd);
    }
    SilentDatabase(const SilentDatabase &) = delete;
    SilentDatabase &operator=(const SilentDatabase &) = delete;

    quint16 port() const { return m_port; }

    // The folder of the newest PostgreSQL client programs on this machine.
    static QString clientPrograms()
    {
        QString best;
        int bestVersion = -1;
        for (const QString &version : QDir(QStringLiteral("/usr/lib/postgresql")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            const QString bin = QStringLiteral("/usr/lib/postgresql/%1/bin").arg(version);
            if (version.toInt() > bestVersion && QFile::exists(bin + QStringLiteral("/psql"))) {
                best = bin;
                bestVersion = version.toInt();
            }
        }
        return best;
    }

    // Puts links to the real client programs (psql, pg_dump, ...) into folder.
    static bool linkClientPrograms(const QString &folder, const QStringList &names)
    {
        const QString bin = clientPrograms();
        if (bin.isEmpty() || !QDir().mkpath(folder))
            return false;
        for (const QString &name : names) {
            QFile::remove(folder + QLatin1Char('/') + name);
            if (!QFile::link(bin + QLatin1Char('/') + name, folder + QLatin1Char('/') + name))
                return false;
        }
        return true;
    }

private:
    quint16 m_port = 0;
    int m_fd = -1;
    QByteArray m_savedPort;
};
