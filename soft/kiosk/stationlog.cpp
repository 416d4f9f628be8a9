/*
 * Turns each Qt message into one bounded log line and pushes it to LogKit. The handler picks the
 * level first and drops types without one, then builds the text piece by piece in a fixed buffer,
 * so an overlong message can crowd out its file and line.
 */
#include "stationlog.h"

#include "logkit.h"

#include <cstring>

namespace StationLog {

namespace {

// Appends as much of piece as fits, keeping whole UTF-8 sequences.
void append(char *buffer, int &used, const char *piece, int length)
{
    const int room = BufferSize - 1 - used;
    if (room <= 0)
        return;
    // A cut backs up to a character's start: with room for 7 bytes, "abcdef" plus a two-byte
    // character keeps 6.
    int take = qMin(room, length);
    if (take < length) {
        // Step back over continuation bytes to the start of the cut sequence.
        while (take > 0 && (uchar(piece[take]) & 0xC0) == 0x80)
            --take;
    }
    std::memcpy(buffer + used, piece, size_t(take));
    used += take;
    buffer[used] = '\0';
}

} // namespace

QByteArray entryText(const QByteArray &message, const char *file, int line)
{
    if (!file)
        file = "unknown";
    // One buffer per thread, so messages logged at the same time do not mix.
    thread_local char buffer[BufferSize];
    int used = 0;
    buffer[0] = '\0';
    const QByteArray lineText = QByteArray::number(line);
    append(buffer, used, message.constData(), message.size());
    append(buffer, used, " ( ", 3);
    append(buffer, used, file, int(std::strlen(file)));
    append(buffer, used, " ) : ", 5);
    append(buffer, used, lineText.constData(), lineText.size());
    return QByteArray(buffer, used);
}

int levelFor(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
    case QtInfoMsg:
        return LogKit::Debug;
    case QtWarningMsg:
        return LogKit::Warn;
    case QtCriticalMsg:
    case QtFatalMsg:
        return LogKit::Error;
    }
    return -1;
}

} // namespace StationLog

void logMessageHandler(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    const int level = StationLog::levelFor(type);
    if (level < 0)
        return;
    LogKit::push(level, StationLog::entryText(text.toUtf8(), context.file, context.line).constData());
    if (type == QtFatalMsg)
        LogKit::flush(); // the process ends after the handler returns
}
