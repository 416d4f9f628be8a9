/*
 * Keeps typed values in a text file and, in memory, as an ordered list of groups. The setters and
 * removeGroup() change the memory through apply() and queue the same change in m_changes. sync()
 * locks, reads the file anew, replays the queue over it and writes the whole file back. Lookups
 * use the memory, so they show this object's unsaved changes at once, but those of other writers
 * just as of the last read.
 */
#include "registryvalues.h"

#include "filelock.h"
#include "folderfile_p.h"
#include "servicemanager.h"

#include <QBuffer>
#include <QDir>

namespace {

// "A/B/C" splits into group "A/B" and name "C". Without a slash lastIndexOf gives -1, so the group
// is empty and the name is the whole key.
void splitKey(const QString &key, QString *group, QString *name)
{
    const int slash = key.lastIndexOf(QLatin1Char('/'));
    *group = slash < 0 ? QString() : key.left(slash);
    *name = key.mid(slash + 1);
}

// Line breaks must be escaped because read() takes the file line by line. Going through the UTF-8
// bytes one at a time works since no byte of a multi-byte character equals a quote, backslash or
// line break.
QByteArray quote(const QString &text)
{
    QByteArray out = "\"";
    for (const char c : text.toUtf8()) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        default: out += c;
        }
    }
    return out + '"';
}

// Reads a quoted text at line[*pos]; moves *pos past it.
bool unquote(const QByteArray &line, int *pos, QString *text)
{
    // Works on a copy of the position: without a closing quote the call fails and leaves *pos and
    // *text as they were.
    int i = *pos;
    if (i >= line.size() || line.at(i) != '"')
        return false;
    QByteArray out;
    for (++i; i < line.size(); ++i) {
        const char c = line.at(i);
        if (c == '"') {
            *pos = i + 1;
            *text = QString::fromUtf8(out);
            return true;
        }
        if (c == '\\' && i + 1 < line.size()) {
            const char e = line.at(++i);
            // Undoes quote(): n and r become line breaks, and any other escaped character stands
            // for itself, as the quote and the backslash do.
            out += e == 'n' ? '\n' : e == 'r' ? '\r' : e;
        } else {
            out += c;
        }
    }
    return false;
}

bool parseValue(const QByteArray &text, QVariant *value)
{
    int pos = 0;
    if (text.startsWith('"')) {
        QString s;
        if (!unquote(text, &pos, &s))
            return false;
        *value = s;
        return true;
    }
    if (text.startsWith("dword:")) {
        bool ok = false;
        // Fails on text that is no number, on a negative one and on one above 4294967295. Stored
        // as uint, the value has the type by which formatValue() finds the "dword:" form again.
        const uint n = text.mid(6).trimmed().toUInt(&ok);
        if (ok)
            *value = n;
        return ok;
    }
    if (text.startsWith("multi:")) {
        QStringList list;
        pos = 6;
        // A bare "multi:" skips the loop and gives an empty list, which is also how formatValue()
        // writes one. The loop ends because unquote() either moves pos forward or fails.
        while (pos < text.size()) {
            QString s;
            if (!unquote(text, &pos, &s))
                return false;
            list.append(s);
            if (pos < text.size() && text.at(pos) == ',')
                ++pos;
        }
        *value = list;
        return true;
    }
    return false;
}

// The variant's type picks the form, which parseValue() recognises by its beginning; whatever is
// neither list nor uint is written as text.
QByteArray formatValue(const QVariant &value)
{
    if (value.type() == QVariant::StringList) {
        QByteArray out = "multi:";
        const QStringList list = value.toStringList();
        for (int i = 0; i < list.size(); ++i)
            out += (i ? "," : "") + quote(list.at(i));
        return out;
    }
    if (value.type() == QVariant::UInt)
        return "dword:" + QByteArray::number(value.toUInt());
    return quote(value.toString());
}

} // namespace

QString RegistryValues::filePath()
{
    return ServiceManager::directory() + QStringLiteral("/registry.ini");
}

RegistryValues::RegistryValues()
    : m_groups(read())
{
}

// The result is lost here; a caller that must know whether the values were saved calls sync()
// first.
RegistryValues::~RegistryValues()
{
    sync();
}

QList<RegistryValues::Group> RegistryValues::read()
{
    QList<Group> groups;
    QByteArray content = FolderFile::read(filePath());
    QBuffer file(&content);
    if (!file.open(QIODevice::ReadOnly))
        return groups;
    Group *current = nullptr;
    while (!file.atEnd()) {
        const QByteArray line = file.readLine().trimmed();
        if (line.isEmpty() || line.startsWith(';'))
            continue;
        if (line.startsWith('[') && line.endsWith(']')) {
            // Appending may move the groups in memory, so current is taken anew after each append.
            groups.append(Group{QString::fromUtf8(line.mid(1, line.size() - 2)), {}});
            current = &groups.last();
            continue;
        }
        int pos = 0;
        QString name;
        QVariant value;
        // The order of the tests matters: unquote() sets pos for the tests after it. A value ahead
        // of the first group header, or one that does not parse, is skipped and the reading goes
        // on.
        if (!current || !unquote(line, &pos, &name) || pos >= line.size() || line.at(pos) != '='
            || !parseValue(line.mid(pos + 1), &value))
            continue;
        current->values.append(qMakePair(name, value));
    }
    return groups;
}

void RegistryValues::apply(const Change &change)
{
    if (!change.value.isValid()) {
        // The slash keeps groups with a similar name: removing "Tomcat7" takes
        // "Tomcat7/Parameters" along but not "Tomcat70/Parameters".
        const QString prefix = change.key + QLatin1Char('/');
        // Runs backwards so that a removal does not shift the entries still to be looked at.
        for (int i = m_groups.size() - 1; i >= 0; --i) {
            if (m_groups.at(i).path == change.key || m_groups.at(i).path.startsWith(prefix))
                m_groups.removeAt(i);
        }
        return;
    }
    QString group, name;
    splitKey(change.key, &group, &name);
    auto g = std::find_if(m_groups.begin(), m_groups.end(), [&](const Group &x) { return x.path == group; });
    if (g == m_groups.end()) {
        m_groups.append(Group{group, {}});
        g = m_groups.end() - 1;
    }
    // A known name is overwritten in place, which keeps the order of the values.
    for (auto &entry : g->values) {
        if (entry.first == name) {
            entry.second = change.value;
            return;
        }
    }
    g->values.append(qMakePair(name, change.value));
}

// Changes are queued in call order and replayed that way, so a value set after removeGroup() on
// its group survives the sync.
void RegistryValues::setString(const QString &key, const QString &value)
{
    const Change c{key, QVariant(value)};
    apply(c);
    m_changes.append(c);
}

void RegistryValues::setDword(const QString &key, quint32 value)
{
    const Change c{key, QVariant(uint(value))};
    apply(c);
    m_changes.append(c);
}

void RegistryValues::setMultiString(const QString &key, const QStringList &value)
{
    const Change c{key, QVariant(value)};
    apply(c);
    m_changes.append(c);
}

QVariant RegistryValues::value(const QString &key) const
{
    QString group, name;
    splitKey(key, &group, &name);
    for (const Group &g : m_groups) {
        if (g.path != group)
            continue;
        for (const auto &entry : g.values) {
            if (entry.first == name)
                return entry.second;
        }
    }
    return QVariant();
}

// Gives the names of the values directly in the group, without its path; subgroups are not listed.
QStringList RegistryValues::childKeys(const QString &group) const
{
    QStringList keys;
    for (const Group &g : m_groups) {
        if (g.path != group)
            continue;
        for (const auto &entry : g.values)
            keys.append(entry.first);
    }
    return keys;
}

void RegistryValues::removeGroup(const QString &group)
{
    if (group.isEmpty())
        return;
    const Change c{group, QVariant()};
    apply(c);
    m_changes.append(c);
}

// After a false the changes stay queued, so a later call or the destructor tries them again.
bool RegistryValues::sync()
{
    if (m_changes.isEmpty())
        return true;
    if (!QDir().mkpath(ServiceManager::directory()))
        return false;
    // The folder has to exist before its lock file can be made. The lock is held until the return
    // and so covers both the reading and the writing; otherwise another writer's change in between
    // would be lost.
    const FileLock lock(ServiceManager::directory() + QStringLiteral("/registry.lock"));
    if (!lock.isLocked())
        return false;
    // Others may have written since this object read the file: apply our changes to theirs.
    m_groups = read();
    for (const Change &c : qAsConst(m_changes))
        apply(c);

    // read() skips this line for its leading semicolon. The file is rebuilt from the groups alone,
    // so comments added by hand do not survive a sync.
    QByteArray out = "; Registry values of services: \"name\"=\"text\", \"name\"=dword:<number>, "
                     "\"name\"=multi:\"text\",\"text\"\n";
    for (const Group &g : qAsConst(m_groups)) {
        out += "\n[" + g.path.toUtf8() + "]\n";
        for (const auto &entry : g.values)
            out += quote(entry.first) + '=' + formatValue(entry.second) + '\n';
    }
    if (!FolderFile::write(filePath(), out))
        return false;
    m_changes.clear();
    return true;
}
