#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

// The station's message handler: every diagnostic of the process becomes one entry of the
// logging kit's main logger.
void logMessageHandler(QtMsgType type, const QMessageLogContext &context, const QString &text);

namespace StationLog {

enum { BufferSize = 2048 };

// The entry text: the message, " ( ", the source file of the call that logged it, " ) : " and
// its line; each piece only while room is left, at most BufferSize - 1 bytes, never ending
// inside a UTF-8 sequence. A message without a call site (the toolkit's own) names "unknown".
QByteArray entryText(const QByteArray &message, const char *file, int line);

// The kit level of a message type; -1 for types that are not logged.
int levelFor(QtMsgType type);

} // namespace StationLog
