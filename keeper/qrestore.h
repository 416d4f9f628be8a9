#pragma once

#include "treewalker.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <sys/stat.h>

class QInstallService;
class ServerDataLock;

// Puts a backup back into the installed server: a .bko archive (7z) or a .bkx archive
// (qvr). The archive is unpacked into a staging folder and checked before anything changes
// (a plain SQL dump also for psql's own commands, and then run in psql's restricted mode),
// and the new set of shop files is built there. The dump is loaded into a database of its own;
// only then does it take the name tabo4 (the current database staying as tabo4_<time>), and
// the shop files are swapped in whole after it. A record of the restore (RestoreRecord) is on
// the disk from the first change to the last, so a restore cut off anywhere is settled to one
// whole set by whoever takes the server data lock next. Another backup or restore of the
// server is waited for first. Runs on the calling (GUI) thread; each tool runs in a nested
// event loop.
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
    bool renameDatabase(QString kept);
    bool dropDatabase(QString name);
    bool createDatabase(QString name);
    bool runScript(QString psql, QString script);
    bool restoreDump(const QString &dump);
    bool checkPlainDump(const QString &dump);
    static QString restrictKey();
    bool buildShopFiles(const TreeWalker::Folder &data, const TreeWalker::Folder &staging,
                        const TreeWalker::Folder &archive, bool keepEntries, struct stat *built);
    bool swapShopFiles(const TreeWalker::Folder &data, const TreeWalker::Folder &staging);
    bool checkUnpacked(const TreeWalker::Folder &staging);
    void refuse(QInstallService &service, ServerDataLock &lock, const QString &text);
    void putBack(QInstallService &service, ServerDataLock &lock, TreeWalker::TemporaryFolder &staging);
    void removeDump();

    QString m_listing;        // the last archive listing
    bool m_listingEnded = false;  // the listing tool was ended at its deadline or budget
    QString m_loading;        // the database the dump is loaded into
    QString m_renamed;        // the name the live database was given
    bool m_renameTried = false; // the live database was to take another name
    QString m_dump;           // the restored dump of a backup archive, removed when the restore ends
    QByteArray m_toolOutput;  // the end of what the running tool wrote
    bool m_toolReportedError = false;
};
