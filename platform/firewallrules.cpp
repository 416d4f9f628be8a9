/*
 * Stores firewall openings as an array in an ini file inside the service manager's folder. add()
 * validates a rule, takes a file lock, reads the whole list, replaces or appends the rule and
 * writes the list back. rules() reads the same file without the lock.
 */
#include "firewallrules.h"

#include "filelock.h"
#include "servicemanager.h"

#include <QDir>
#include <QSettings>

namespace {

QString filePath()
{
    return ServiceManager::directory() + QStringLiteral("/firewall.ini");
}

QList<FirewallRules::Rule> readRules(QSettings &settings)
{
    QList<FirewallRules::Rule> out;
    // The count is 0 when the array or the file is missing, which gives an empty list.
    const int n = settings.beginReadArray(QStringLiteral("rules"));
    for (int i = 0; i < n; ++i) {
        settings.setArrayIndex(i);
        FirewallRules::Rule r;
        r.name = settings.value(QStringLiteral("name")).toString();
        r.protocol = settings.value(QStringLiteral("protocol")).toString();
        r.port = quint16(settings.value(QStringLiteral("port")).toUInt());
        out.append(r);
    }
    settings.endArray();
    return out;
}

} // namespace

bool FirewallRules::add(const Rule &rule)
{
    const QString protocol = rule.protocol.toUpper();
    if ((protocol != QLatin1String("TCP") && protocol != QLatin1String("UDP")) || rule.port == 0
        || rule.name.isEmpty())
        return false;
    // Must come before the lock: FileLock creates its file but not the folder around it.
    if (!QDir().mkpath(ServiceManager::directory()))
        return false;

    // Read, change and write as one step against other processes.
    // Not "firewall.ini.lock": QSettings takes that name for its own lock.
    const FileLock lock(ServiceManager::directory() + QStringLiteral("/firewall.lock"));
    if (!lock.isLocked())
        return false;
    // Created after the lock is held, so it reads what the previous holder wrote. The codec has to
    // be set before the first access to a key.
    QSettings settings(filePath(), QSettings::IniFormat);
    settings.setIniCodec("UTF-8");
    QList<Rule> list = readRules(settings);
    Rule added = rule;
    added.protocol = protocol;
    bool replaced = false;
    for (Rule &r : list) {
        if (r.name == rule.name) {
            r = added;
            replaced = true;
        }
    }
    if (!replaced)
        list.append(added);
    // Drops the old array first, so no key of an earlier entry survives beside the ones written
    // below.
    settings.remove(QStringLiteral("rules"));
    settings.beginWriteArray(QStringLiteral("rules"), list.size());
    for (int i = 0; i < list.size(); ++i) {
        settings.setArrayIndex(i);
        settings.setValue(QStringLiteral("name"), list.at(i).name);
        settings.setValue(QStringLiteral("protocol"), list.at(i).protocol);
        settings.setValue(QStringLiteral("port"), list.at(i).port);
    }
    settings.endArray();
    // Writes to disk while the lock is still held, and makes status() report the outcome of that
    // write.
    settings.sync();
    return settings.status() == QSettings::NoError;
}

QList<FirewallRules::Rule> FirewallRules::rules()
{
    QSettings settings(filePath(), QSettings::IniFormat);
    settings.setIniCodec("UTF-8");
    return readRules(settings);
}
