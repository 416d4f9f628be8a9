#include "plaindump.h"

#include "logkit.h"

#include <QFile>

#include <algorithm>
#include <cctype>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Keeper {

namespace {

bool isIdentifierByte(uchar c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c >= 0x80;
}

bool isIdentifierPart(uchar c)
{
    return isIdentifierByte(c) || (c >= '0' && c <= '9') || c == '$';
}

bool isNewline(uchar c)
{
    return c == '\n' || c == '\r';
}

// Reads the script as psql's lexer does with standard_conforming_strings on (what every
// server starts a session with and pg_dump sets): where a backslash starts a command of
// psql's own, and which statements hand psql COPY data.
class Scanner
{
public:
    Scanner(const uchar *text, qint64 size)
        : p(text)
        , n(size)
    {
    }

    QList<PlainDump::Command> commands;

    void run()
    {
        qint64 i = 0;
        while (i < n) {
            const uchar c = p[i];
            if (c == '-' && at(i + 1) == '-') {
                i = lineEnd(i);
            } else if (c == '/' && at(i + 1) == '*') {
                i = afterBlockComment(i);
            } else if (c == '\'') {
                i = afterString(i + 1, false);
            } else if (c == '"') {
                i = afterQuotedIdentifier(i + 1);
            } else if (c == '$') {
                i = afterDollar(i);
            } else if (c == '\\') {
                i = command(i);
            } else if (isIdentifierByte(c)) {
                i = afterWord(i);
            } else {
                if (c == '(')
                    ++m_depth;
                else if (c == ')' && m_depth > 0)
                    --m_depth;
                else if (c == ';' && m_depth == 0)
                    endStatement();
                else if (c == '\n' && m_copyData)
                    i = afterCopyData(i + 1) - 1;
                ++i;
            }
        }
    }

private:
    int at(qint64 i) const { return i < n ? p[i] : -1; }

    qint64 lineEnd(qint64 i) const
    {
        while (i < n && p[i] != '\n')
            ++i;
        return i;
    }

    // Block comments nest.
    qint64 afterBlockComment(qint64 i) const
    {
        int depth = 0;
        while (i < n) {
            if (p[i] == '/' && at(i + 1) == '*') {
                ++depth;
                i += 2;
            } else if (p[i] == '*' && at(i + 1) == '/') {
                i += 2;
                if (--depth == 0)
                    return i;
            } else {
                ++i;
            }
        }
        return n;
    }

    // From just after the opening quote: '' is a quote, and in an escape string (E'...') a
    // backslash takes the next byte. An escape string goes on in a string that follows it
    // after a line end (whitespace and comments between).
    qint64 afterString(qint64 i, bool escapes)
    {
        for (;;) {
            while (i < n) {
                const uchar c = p[i];
                if (escapes && c == '\\') {
                    i += 2;
                } else if (c == '\'') {
                    if (at(i + 1) != '\'')
                        break;
                    i += 2;
                } else {
                    ++i;
                }
            }
            if (i >= n)
                return n;
            ++i;
            const qint64 next = continuedString(i);
            if (next < 0)
                return i;
            i = next;
        }
    }

    // Where the string closed just before `i` continues: after whitespace and comments that
    // hold a line end, a quote. -1 when it does not.
    qint64 continuedString(qint64 i) const
    {
        bool newline = false;
        while (i < n) {
            const uchar c = p[i];
            if (c == ' ' || c == '\t' || c == '\f' || c == '\v') {
                ++i;
            } else if (isNewline(c)) {
                newline = true;
                ++i;
            } else if (c == '-' && at(i + 1) == '-') {
                i = lineEnd(i);
            } else {
                break;
            }
        }
        return newline && at(i) == '\'' ? i + 1 : -1;
    }

    qint64 afterQuotedIdentifier(qint64 i) const
    {
        while (i < n) {
            if (p[i] == '"') {
                if (at(i + 1) != '"')
                    return i + 1;
                i += 2;
            } else {
                ++i;
            }
        }
        return n;
    }

    // A word is an identifier or keyword; E, U&, B, X before a quote start a string of their
    // kind, a word only where no word goes on before them.
    qint64 afterWord(qint64 i)
    {
        const qint64 start = i;
        while (i < n && isIdentifierPart(p[i]))
            ++i;
        const QByteArray word = QByteArray(reinterpret_cast<const char *>(p + start), int(qMin<qint64>(i - start, 64)));
        if (i - start == 1 && at(i) == '\'')
            return afterString(i + 1, word == "E" || word == "e");
        if (i - start == 1 && (word == "U" || word == "u") && at(i) == '&' && at(i + 1) == '\'')
            return afterString(i + 2, false);
        if (m_depth == 0 && m_words.size() < 64)
            m_words << word.toUpper();
        return i;
    }

    // $tag$ ... $tag$ (a word's own $ never comes here); a parameter ($1) or a lone $
    // otherwise.
    qint64 afterDollar(qint64 i) const
    {
        qint64 j = i + 1;
        if (j < n && isIdentifierByte(p[j])) {
            while (j < n && (isIdentifierByte(p[j]) || (p[j] >= '0' && p[j] <= '9')))
                ++j;
        }
        if (at(j) != '$')
            return i + 1;
        const QByteArray tag(reinterpret_cast<const char *>(p + i), int(j + 1 - i));
        const void *end = memmem(p + j + 1, size_t(n - j - 1), tag.constData(), size_t(tag.size()));
        return end ? static_cast<const uchar *>(end) - p + tag.size() : n;
    }

    // A command of psql's own: its name, and its arguments to the line's end.
    qint64 command(qint64 i)
    {
        PlainDump::Command found;
        found.offset = i;
        qint64 j = i + 1;
        while (j < n && (isIdentifierByte(p[j]) || (p[j] >= '0' && p[j] <= '9')))
            ++j;
        if (j == i + 1 && j < n && !isNewline(p[j]))
            ++j;
        found.name = QByteArray(reinterpret_cast<const char *>(p + i + 1), int(qMin<qint64>(j - i - 1, 64)));
        const qint64 end = lineEnd(j);
        found.argument = QByteArray(reinterpret_cast<const char *>(p + j), int(qMin<qint64>(end - j, 256))).trimmed();
        found.line = 1 + int(std::count(p, p + i, '\n'));
        commands << found;
        return end;
    }

    // psql sends a statement at a semicolon outside parentheses; COPY ... FROM STDIN then
    // reads data lines from the script up to a line "\.".
    void endStatement()
    {
        const int from = m_words.indexOf("FROM");
        m_copyData = !m_words.isEmpty() && m_words.first() == "COPY" && from > 0 && m_words.value(from + 1) == "STDIN";
        m_words.clear();
    }

    qint64 afterCopyData(qint64 i)
    {
        m_copyData = false;
        while (i < n) {
            const qint64 end = lineEnd(i);
            const qint64 length = end - i;
            if ((length == 2 || (length == 3 && p[i + 2] == '\r')) && p[i] == '\\' && p[i + 1] == '.' && end < n)
                return end + 1;
            i = end + 1;
        }
        return n;
    }

    const uchar *p;
    qint64 n;
    int m_depth = 0;
    QList<QByteArray> m_words;
    bool m_copyData = false;
};

} // namespace

PlainDump::PlainDump(const QString &path)
    : m_path(path)
{
}

bool PlainDump::read()
{
    m_commands.clear();
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly)) {
        m_error = file.errorString();
        return false;
    }
    const qint64 size = file.size();
    if (size == 0)
        return true;
    const uchar *text = file.map(0, size);
    if (!text) {
        m_error = file.errorString();
        return false;
    }
    Scanner scanner(text, size);
    scanner.run();
    m_commands = scanner.commands;
    file.unmap(const_cast<uchar *>(text));
    return true;
}

bool PlainDump::onlyDumpRestriction() const
{
    if (m_commands.size() != 2)
        return false;
    const Command &on = m_commands.first();
    const Command &off = m_commands.last();
    const QByteArray key = on.argument;
    return on.name == "restrict" && off.name == "unrestrict" && !key.isEmpty() && off.argument == key
           && std::all_of(key.cbegin(), key.cend(), [](char c) { return std::isalnum(uchar(c)); });
}

bool PlainDump::commentOutRestriction()
{
    const int fd = ::open(QFile::encodeName(m_path).constData(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    struct stat info;
    bool ok = fd >= 0 && ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    for (const Command &command : qAsConst(m_commands)) {
        // "\restrict" becomes "--estrict": a comment to the line's end.
        ok = ok && ::pwrite(fd, "--", 2, command.offset) == 2;
    }
    if (!ok)
        m_error = QString::fromLocal8Bit(std::strerror(errno));
    if (fd >= 0)
        ok = ::close(fd) == 0 && ok;
    return ok;
}

QString PlainDump::firstCommand() const
{
    if (m_commands.isEmpty())
        return QString();
    const Command &first = m_commands.first();
    return QStringLiteral("\\%1 on line %2").arg(LogKit::excerpt(first.name, 64)).arg(first.line);
}

} // namespace Keeper
