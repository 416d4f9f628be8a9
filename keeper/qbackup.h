#pragma once

#include "keeper_export.h"

#include <QObject>
#include <QString>
#include <QStringList>

// Writes a backup archive (.bko) of the installed server: a dump of the database tabo4 and
// the shop's files folder, packed by 7z into the file the caller names. Runs on the calling
// (GUI) thread; each tool runs in a nested event loop.
class KEEPER_EXPORT QBackup : public QObject
{
    Q_OBJECT
public:
    explicit QBackup(QObject *parent = nullptr);
    ~QBackup() override;

signals:
    void progress(int value, QString text);
    void progress(int value);
    void message(QString text);

public slots:
    // Returns when 7z has finished, or at once after the missing-tools box. Another backup or
    // restore of the server is waited for first (progress 0 says so). Shop files a restore
    // could not give back (links, special files, unreadable entries, paths too long) fail the
    // backup. A failing step ends with progress(100, "Backup failed.") and leaves whatever was
    // at target as it was; a new archive takes its place only whole and on the disk.
    void backup(QString target);

private slots:
    void ReadStandardOutput();
    void sendProgress(int value, QString text);

private:
    QString installPath();
    bool checkFileExists(QStringList paths);
    void fail(const QString &step);
};
