#pragma once

#include "briskoplatform_export.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVariant>

// Registry values of services (Procrun parameters), kept in
// <ServiceManager::directory()>/registry.ini. Keys are paths like
// "Tomcat7/Parameters/Java/JvmMs": the group is everything before the last '/'.
// Values keep their type: text (REG_SZ), 32-bit integer (REG_DWORD) and text list
// (REG_MULTI_SZ, also with one entry), in a readable form:
//   [Tomcat7/Parameters/Java]
//   "Jvm"="auto"
//   "JvmMs"=dword:128
//   "Options"=multi:"-Dcatalina.home=/srv","-Xss256k"
// Values keep the order they were first written in.
// The file and its lock are never used through a symbolic link: a link reads as no values
// and is never written.
class PLATFORM_EXPORT RegistryValues
{
public:
    // Reads the file afresh. Changes are written by sync() and by the destructor; sync()
    // re-reads the file under a file lock and applies only this object's changes, so
    // writers in other processes are not overwritten.
    RegistryValues();
    ~RegistryValues();

    void setString(const QString &key, const QString &value);
    void setDword(const QString &key, quint32 value);
    void setMultiString(const QString &key, const QStringList &value);
    QVariant value(const QString &key) const;  // QString, uint or QStringList; invalid when absent
    QStringList childKeys(const QString &group) const;
    void removeGroup(const QString &group);    // the group and its subgroups, nothing else
    bool sync();

    static QString filePath();

private:
    struct Group
    {
        QString path;
        QList<QPair<QString, QVariant>> values;
    };
    struct Change
    {
        QString key;      // the group for removeGroup
        QVariant value;   // invalid: removeGroup
    };

    void apply(const Change &change);
    static QList<Group> read();

    QList<Group> m_groups;
    QList<Change> m_changes;
};
