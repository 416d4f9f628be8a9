#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

namespace Keeper {

// A plain SQL dump as psql reads it: the script's own psql commands (a backslash outside
// quotes, comments and COPY data) are found before psql ever runs it. The script is read as
// psql reads it when it starts, so pg_dump's scripts are read exactly; psql's restricted mode
// keeps whatever a crafted script could still hide from this reading from running.
class PlainDump
{
public:
    struct Command
    {
        qint64 offset = 0;  // of the backslash
        int line = 0;       // counted from 1
        QByteArray name;    // "!", "o", "restrict", ...
        QByteArray argument; // the rest of its line, trimmed
    };

    explicit PlainDump(const QString &path);

    // Reads the script; false (with errorString()) when it cannot be read.
    bool read();
    QList<Command> commands() const { return m_commands; }
    QString errorString() const { return m_error; }

    // pg_dump's own pair, "\restrict <key>" then "\unrestrict <key>", and nothing else.
    bool onlyDumpRestriction() const;
    // Turns pg_dump's pair into comments in the file, so the script runs under a restriction
    // of the caller's own. False when the file could not be changed.
    bool commentOutRestriction();

    // "\! on line 3": the first command, for a log line.
    QString firstCommand() const;

private:
    QString m_path;
    QList<Command> m_commands;
    QString m_error;
};

} // namespace Keeper
