/*
 * Builds the text of a desktop launcher and writes it to a new file. The program path goes through
 * two layers of escaping, first the quoting of an Exec argument and then that of a string value;
 * the name and the working folder need only the second. The execute bits come last, once the text
 * has been written and the file closed without an error.
 */
#include "shelllink.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

QString ShellLink::desktopFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
}

QString ShellLink::entryValue(const QString &value)
{
    QString out;
    out.reserve(value.size());
    for (const QChar c : value) {
        switch (c.unicode()) {
        case '\\': out += QLatin1String("\\\\"); break;
        case '\n': out += QLatin1String("\\n"); break;
        case '\t': out += QLatin1String("\\t"); break;
        case '\r': out += QLatin1String("\\r"); break;
        default: out += c;
        }
    }
    // Spaces after the equals sign are ignored by readers of a desktop entry, so a leading one is
    // written as \s. Only the first needs it: two spaces and "a" become "\s a".
    if (out.startsWith(QLatin1Char(' ')))
        out.replace(0, 1, QLatin1String("\\s"));
    return out;
}

QString ShellLink::execArgument(const QString &argument)
{
    QString quoted = QStringLiteral("\"");
    for (const QChar c : argument) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$')
            || c == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        // A field code would be expanded by the desktop.
        if (c == QLatin1Char('%'))
            quoted += QLatin1Char('%');
        quoted += c;
    }
    quoted += QLatin1Char('"');
    // Doubles the backslashes added above: a$b is first quoted as "a\$b" and then stored as
    // "a\\$b".
    return entryValue(quoted);
}

bool ShellLink::create(const QString &program, const QString &linkPath, const QString &name)
{
    if (program.isEmpty() || linkPath.isEmpty())
        return false;
    // The arg() call with three values fills all places in one pass, so a "%2" inside a name or a
    // path stays plain text.
    const QString text = QStringLiteral("[Desktop Entry]\n"
                                        "Type=Application\n"
                                        "Version=1.0\n"
                                        "Name=%1\n"
                                        "Exec=%2\n"
                                        "Path=%3\n"
                                        "Terminal=false\n")
                             .arg(entryValue(name), execArgument(program),
                                  entryValue(QDir::toNativeSeparators(QFileInfo(program).absolutePath())));
    QFile file(linkPath);
    // NewOnly: fails when the file exists, without a window between the test and the create.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return false;
    const QByteArray bytes = text.toUtf8();
    const bool written = file.write(bytes) == bytes.size() && file.flush();
    file.close();
    if (!written || file.error() != QFileDevice::NoError) {
        file.remove();
        return false;
    }
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                        | QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther
                        | QFileDevice::ExeOther);
    return true;
}
