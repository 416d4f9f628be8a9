#pragma once

#include "treewalker.h"

#include <QObject>
#include <QString>
#include <QStringList>

class QInstallService;
class ServerDataLock;

// Puts a backup back into the installed server: a .bko archive (7z) or a .bkx archive
// (qvr). The archive is unpacked into a staging folder and checked before anything changes
// (a plain SQL dump also for psql's own commands, and then run in psql's restricted mode);
// the current database stays as tabo4_<time>, the shop's files are swapped in whole once the
// database is restored. Another backup or restore of the server is waited for first. Runs on
// the calling (GUI) thread; each tool runs in a nested event loop.
class QRestore : public QObject
{
    Q_OBJECT
public:
    explicit QRestore(QObject *parent = nullptr);
    ~QRestore() override;

signals:
    void progress(int value, QString text);

public slots:
    void restore(QString file);

private slots:
    void ReadStandardOutput();

private:
    friend class tst_QRestore;

    QString installPath();
    bool checkFileExists(QStringList paths);
    bool isCloudArchive(QString archive);
    bool stopDatabase();
    bool startDatabase();
    bool renameDatabase(QString name);
    bool renameDatabaseBack();
    bool dropDatabase(QString name);
    bool createDatabase(QString name);
    bool runScript(QString psql, QString script);
    bool restoreDump(const QString &dump);
    bool checkPlainDump(const QString &dump);
    static QString restrictKey();
    bool replaceShopFiles(const TreeWalker::Folder &data, const TreeWalker::Folder &staging, bool keepEntries);
    bool checkUnpacked(const TreeWalker::Folder &staging);
    void abandon(QInstallService &service, ServerDataLock &lock, const QString &text);

    QString m_listing;        // the last archive listing
    bool m_listingEnded = false;  // the listing tool was ended at its deadline or budget
    QString m_renamed;        // the name the live database was given
    QByteArray m_toolOutput;  // the end of what the running tool wrote
    bool m_toolReportedError = false;
};
