#pragma once

#include "childprocess.h"
#include "tempinstall.h"

#include <QByteArrayList>
#include <QRegularExpression>
#include <QStringList>

// Runs the helper confinedhost (a host window in private namespaces under a memory limit)
// on the messages, within the install's environment.
struct ConfinedRun
{
    static constexpr int TimeoutMs = 60000;

    ChildProcess::Result result;
    QByteArrayList replies;     // per message, as the page received it
    QList<qint64> milliseconds; // per message, the time its dispatch took
    QStringList created;        // names that appeared in the private /dev

    ConfinedRun(const TempInstall &install, const QByteArrayList &messages, bool privateDev = false)
    {
        QStringList arguments;
        if (privateDev)
            arguments << QStringLiteral("--private-dev");
        for (int i = 0; i < messages.size(); ++i) {
            const QString name = QStringLiteral("messages/%1").arg(i);
            if (install.writeFile(name, messages.at(i)))
                arguments << install.path(name);
        }
        ChildProcess::Options options;
        options.timeoutMs = TimeoutMs;
        // Information lines would carry whole payloads; warnings stay.
        options.environment << QStringLiteral("QT_LOGGING_RULES=*.info=false");
        result = ChildProcess::run(QStringLiteral(CONFINEDHOST), arguments, options);
        static const QRegularExpression line(QStringLiteral("^message \\d+ ms=(\\d+) reply=([0-9a-f]*)$"));
        for (const QByteArray &text : result.output.split('\n')) {
            const auto m = line.match(QString::fromLatin1(text));
            if (m.hasMatch()) {
                milliseconds << m.captured(1).toLongLong();
                replies << QByteArray::fromHex(m.captured(2).toLatin1());
            } else if (text.startsWith("created: ")) {
                created << QString::fromLocal8Bit(text.mid(9));
            }
        }
    }

    bool cannotIsolate() const { return result.started && !result.timedOut && result.exitCode == 77; }
    // Ended by itself, not by the time-out, a signal or the memory limit.
    bool endedNormally() const { return result.ok(); }
    // The lines of its output (stdout and stderr) that contain the text.
    QByteArrayList linesWith(const QByteArray &text) const
    {
        QByteArrayList lines;
        for (const QByteArray &l : result.output.split('\n')) {
            if (l.contains(text))
                lines << l;
        }
        return lines;
    }
};
