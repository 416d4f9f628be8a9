/*
 * Queues log entries and writes them in order from one background thread to a file and to stdout.
 * push() appends under the mutex and wakes the thread, which releases the mutex while it writes,
 * so callers do not wait for the disk. flush() waits until the queue is empty and no entry is half
 * done; stop() lets the thread drain the queue before joining it. The escaping functions are
 * separate from the queue and turn outside text or bytes into one log line.
 */
#include "logkit.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>

#include <unistd.h>

namespace {

struct Entry
{
    int level;
    QDateTime time;
    QByteArray text;
};

class Writer
{
public:
    bool start()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_running)
            return true;
        m_running = true;
        // Clears the request left by an earlier stop(); otherwise the new thread would end as soon
        // as the queue was empty.
        m_stop = false;
        m_thread = std::thread([this] { loop(); });
        return true;
    }

    // Copies the text into the queue, so the caller may free it after the call. Refusing levels
    // outside Debug to Fatal happens here, before anything is queued.
    bool push(int level, const char *text, const QDateTime &when)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_running || level < LogKit::Debug || level > LogKit::Fatal)
            return false;
        // Taken under the lock, so the queue stays in time order across threads.
        m_queue.push_back({level, when.isValid() ? when : QDateTime::currentDateTime(), QByteArray(text)});
        m_wake.notify_all();
        return true;
    }

    void flush()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // m_writing covers the entry that has left the queue but is not yet in the file. Testing
        // m_running keeps a caller from waiting forever once the writer has stopped.
        m_idle.wait(lock, [this] { return !m_running || (m_queue.empty() && !m_writing); });
    }

    void stop()
    {
        {
            // The lock ends with this block, before the join: loop() needs the mutex to finish, so
            // joining while holding it would deadlock.
            std::lock_guard<std::mutex> lock(m_mutex);
            if (!m_running)
                return;
            m_stop = true;
            m_wake.notify_all();
        }
        m_thread.join();
        std::lock_guard<std::mutex> lock(m_mutex);
        m_running = false;
        // Wakes flush() callers, whose condition also depends on m_running.
        m_idle.notify_all();
    }

    // Destroying a std::thread that is still joinable ends the process, so the thread is joined
    // first.
    ~Writer() { stop(); }

private:
    void loop()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [this] { return m_stop || !m_queue.empty(); });
            // Ends only on an empty queue: a stop with three entries waiting still writes all
            // three.
            if (m_queue.empty() && m_stop)
                break;
            Entry entry = std::move(m_queue.front());
            m_queue.pop_front();
            m_writing = true;
            lock.unlock();
            write(entry);
            lock.lock();
            m_writing = false;
            if (m_queue.empty())
                m_idle.notify_all();
        }
        if (m_file)
            std::fclose(m_file);
        m_file = nullptr;
    }

    void write(const Entry &entry)
    {
        const QDate date = entry.time.date();
        // The entry's own date picks the file, not the clock, so an entry dated to another day
        // closes the current file and opens one named after its own time. After a failed open
        // m_file stays null, and the next entry tries again.
        if (!m_file || date.year() != m_fileDate.year() || date.dayOfYear() != m_fileDate.dayOfYear()) {
            if (m_file)
                std::fclose(m_file);
            QDir().mkpath(LogKit::folder());
            QString program = QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName();
            if (program.isEmpty())
                program = QStringLiteral("log");
            const QTime time = entry.time.time();
            const QByteArray name = QString::asprintf("%s_%04d%02d%02d_%02d%02d_%06d.log", program.toLocal8Bit().constData(),
                                                      date.year(), date.month(), date.day(), time.hour(), time.minute(),
                                                      int(::getpid())).toLocal8Bit();
            // folder() ends in a slash, so the name is joined directly. Append mode keeps what a
            // file of the same name already holds.
            m_file = std::fopen((LogKit::folder().toLocal8Bit() + name).constData(), "ab");
            m_fileDate = date;
        }
        const QTime time = entry.time.time();
        // Only the ASCII prefix goes through Latin-1; the entry's bytes are added unchanged, so
        // UTF-8 text stays UTF-8.
        const QByteArray line = QByteArray("") + QString::asprintf("%d-%02d-%02d %02d:%02d:%02d %s ", date.year(), date.month(),
                                                      date.day(), time.hour(), time.minute(), time.second(),
                                                      LogKit::levelName(entry.level)).toLatin1()
                                + entry.text + " \r\n";
        if (m_file) {
            std::fwrite(line.constData(), 1, size_t(line.size()), m_file);
            // Empties the stdio buffer after each line, so once flush() returns the file's lines
            // have been handed to the system.
            std::fflush(m_file);
        }
        std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    std::deque<Entry> m_queue;
    std::thread m_thread;
    bool m_running = false;
    bool m_stop = false;
    bool m_writing = false;
    // Used by the writer thread alone, hence without the mutex. loop() resets it at its end, so a
    // restarted writer opens its file again.
    std::FILE *m_file = nullptr;
    QDate m_fileDate;
};

Writer &writer()
{
    static Writer instance;
    return instance;
}

} // namespace

bool LogKit::start()
{
    return writer().start();
}

bool LogKit::push(int level, const char *text)
{
    return writer().push(level, text, QDateTime());
}

bool LogKit::push(int level, const char *text, const QDateTime &when)
{
    return writer().push(level, text, when);
}

void LogKit::flush()
{
    writer().flush();
}

void LogKit::stop()
{
    writer().stop();
}

const char *LogKit::levelName(int level)
{
    // Indexed by the Level values, so the order must match the enum.
    static const char *const names[] = {"LOG_DEBUG", "LOG_INFO", "LOG_WARN", "LOG_ERROR", "LOG_ALARM", "LOG_FATAL"};
    return level >= Debug && level <= Fatal ? names[level] : "LOG_UNKNOWN";
}

namespace {

QString escapedHead(const QString &text, int shown)
{
    QString out;
    out.reserve(shown + 16);
    for (int i = 0; i < shown; ++i) {
        const QChar c = text.at(i);
        switch (c.unicode()) {
        case '\\': out += QLatin1String("\\\\"); break;
        case '\n': out += QLatin1String("\\n"); break;
        case '\r': out += QLatin1String("\\r"); break;
        case '\t': out += QLatin1String("\\t"); break;
        default:
            // Line and paragraph separators end a line for some readers too.
            if (c.category() == QChar::Other_Control || c.unicode() == 0x2028 || c.unicode() == 0x2029)
                out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
            else
                out += c;
        }
    }
    return out;
}

} // namespace

QString LogKit::excerpt(const QString &text, int maxChars)
{
    // Counts characters before escaping, so the result can be longer than maxChars; a negative
    // limit shows none. "abcdef" with a limit of 4 gives "abcd... (6 chars)".
    const int shown = qMin(text.size(), qMax(maxChars, 0));
    QString out = escapedHead(text, shown);
    if (shown < text.size())
        out += QStringLiteral("... (%1 chars)").arg(text.size());
    return out;
}

QString LogKit::escaped(const QByteArray &bytes)
{
    const QString text = QString::fromUtf8(bytes);
    // Invalid bytes decode to a replacement character that encodes back differently, so a round
    // trip that matches proves the text shows the bytes exactly.
    if (text.toUtf8() == bytes)
        return escapedHead(text, text.size());
    QString out;
    out.reserve(bytes.size() + 16);
    for (const char c : bytes) {
        const uchar byte = uchar(c);
        // The bytes 61 ff 0a come out as a\xff\x0a; a line break is shown in hex here, not as \n.
        if (byte == '\\')
            out += QLatin1String("\\\\");
        else if (byte < 0x20 || byte >= 0x7f)
            out += QStringLiteral("\\x%1").arg(uint(byte), 2, 16, QLatin1Char('0'));
        else
            out += QLatin1Char(c);
    }
    return out;
}

QString LogKit::excerpt(const QByteArray &bytes, int maxChars)
{
    const int limit = qMax(maxChars, 0);
    // The limit counts bytes here: three two-byte letters with a limit of 4 show two letters and
    // "... (6 bytes)".
    const QString head = QString::fromUtf8(bytes.left(limit));
    QString out = escapedHead(head, qMin(head.size(), limit));
    if (bytes.size() > limit)
        out += QStringLiteral("... (%1 bytes)").arg(bytes.size());
    return out;
}
