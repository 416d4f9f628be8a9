/*
 * Builds a folder tree for one test and points the process environment into it. The constructor
 * makes the folders, swaps the variables and writes a default version file and an empty
 * config.ini; the destructor removes the tree and puts the variables back. The environment belongs
 * to the whole process, so two objects alive at once must die in reverse order.
 */
#include "tempinstall.h"

#include "nativefiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QSettings>
#include <QTextCodec>

TempInstall::TempInstall()
{
    if (!m_dir.isValid())
        return;
    for (const char *sub : {"bin", "bin/config", "config", "data/files", "logs", "i18n", "plugins",
                            "home", "home/.config", "tmp"})
        QDir(root()).mkpath(QString::fromLatin1(sub));

    QMap<QByteArray, QByteArray> env;
    env["BRISKO_APP_DIR"] = QFile::encodeName(bin());
    env["HOME"] = QFile::encodeName(home());
    env["XDG_CONFIG_HOME"] = QFile::encodeName(home() + QStringLiteral("/.config"));
    env["TMPDIR"] = QFile::encodeName(path(QStringLiteral("tmp")));

    const QStringList keys = QProcessEnvironment::systemEnvironment().keys();
    for (const QString &key : keys) {
        const QByteArray k = key.toLatin1();
        // The variables set below are skipped here, as the next loop saves them itself.
        if (k.startsWith("BRISKO_") && !env.contains(k)) {
            m_savedEnv.insert(k, qgetenv(k.constData()));
            qunsetenv(k.constData());
        }
    }
    for (auto it = env.cbegin(); it != env.cend(); ++it) {
        // A variable is either saved with its value or listed as unset, so that the destructor can
        // tell an empty value from none.
        if (qEnvironmentVariableIsSet(it.key().constData()))
            m_savedEnv.insert(it.key(), qgetenv(it.key().constData()));
        else
            m_unsetEnv.append(it.key());
        qputenv(it.key().constData(), it.value());
    }
    writeVersion(QStringLiteral("en_US"));
    writeConfig({});
}

TempInstall::~TempInstall()
{
    // Tests leave names that are not UTF-8 and folders of mode 0, which QTemporaryDir cannot remove.
    if (m_dir.isValid())
        removeNativeTree(QFile::encodeName(m_dir.path()));
    for (auto it = m_savedEnv.cbegin(); it != m_savedEnv.cend(); ++it)
        qputenv(it.key().constData(), it.value());
    for (const QByteArray &k : m_unsetEnv)
        qunsetenv(k.constData());
}

void TempInstall::writeConfig(const QMap<QString, QVariant> &values) const
{
    // QSettings merges into an existing file, so old keys would survive without this.
    QFile::remove(configIni());
    QSettings settings(configIni(), QSettings::IniFormat);
    settings.setIniCodec(QTextCodec::codecForName("GBK"));
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        settings.setValue(it.key(), it.value());
    settings.sync();
    // With no value set QSettings has nothing to write, so the empty file is made here.
    if (values.isEmpty()) {
        QFile f(configIni());
        f.open(QIODevice::WriteOnly);
    }
}

void TempInstall::writeVersion(const QString &language, const QString &version) const
{
    QSettings settings(path(QStringLiteral("version")), QSettings::IniFormat);
    settings.setValue(QStringLiteral("briskohq/language"), language);
    settings.setValue(QStringLiteral("briskohq/version"), version);
    settings.sync();
}

bool TempInstall::writeFile(const QString &relative, const QByteArray &content) const
{
    const QString file = path(relative);
    QDir().mkpath(QFileInfo(file).absolutePath());
    QFile f(file);
    // A short write also counts as failure.
    return f.open(QIODevice::WriteOnly) && f.write(content) == content.size();
}
