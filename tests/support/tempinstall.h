#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QTemporaryDir>
#include <QVariant>

// A throw-away install root (bin/, config/, data/files, logs, i18n, version, config.ini)
// with the process environment pointed at it: BRISKO_APP_DIR=<root>/bin, HOME,
// XDG_CONFIG_HOME and TMPDIR inside it, every other BRISKO_* variable cleared.
// The environment is restored when the object dies.
class TempInstall
{
public:
    TempInstall();
    ~TempInstall();

    bool isValid() const { return m_dir.isValid(); }
    QString root() const { return m_dir.path(); }
    QString bin() const { return root() + QStringLiteral("/bin"); }
    QString home() const { return root() + QStringLiteral("/home"); }
    QString path(const QString &relative) const { return root() + QLatin1Char('/') + relative; }
    QString configIni() const { return bin() + QStringLiteral("/config.ini"); }

    // Writes config.ini (GBK) with the given "group/key" values, replacing the file.
    void writeConfig(const QMap<QString, QVariant> &values) const;
    void writeVersion(const QString &language, const QString &version = QStringLiteral("1.0.0")) const;
    bool writeFile(const QString &relative, const QByteArray &content) const;

private:
    QTemporaryDir m_dir;
    QMap<QByteArray, QByteArray> m_savedEnv;
    QList<QByteArray> m_unsetEnv;
};
