#pragma once

#include "briskoplatform_export.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <sys/types.h>

// The record of a restore under way, <root>/data/restore.record: what the restore moves where.
// It is on the disk before the restore's first change to the server (the web server's stop)
// and goes after its last, so whoever takes the server data lock next finds a restore that was cut off and can put
// the server back to one whole set (UnfinishedRestore). Each write replaces the whole record
// in one step, flushed to the disk with its folder.
struct PLATFORM_EXPORT RestoreRecord
{
    // The restore's staging folder in <root>/data (".restore-XXXXXXXX"); the new set of shop
    // files is built as its entry "files", where the old set lies once the two are swapped.
    QByteArray staging;
    // The new set of shop files, by its folder's identity (0 until it is built): data/files is
    // that folder once the sets are swapped.
    dev_t filesDevice = 0;
    ino_t filesInode = 0;
    // The database the dump is loaded into (tabo4_restoring_<time>); it takes the name tabo4
    // when the load succeeded.
    QString loading;
    // The name the live database takes in that same step (tabo4_<time>); empty until the step
    // is due.
    QString kept;
    // The package's upgrade scripts failed on the restored database.
    bool upgradeFailed = false;

    enum class Found { None, Read, Damaged };

    static QString path();
    // Damaged also for a record that names what no restore writes (errorString says what).
    static Found read(RestoreRecord *record, QString *errorString);
    bool write(QString *errorString) const;
    static bool remove(QString *errorString);

    static QString loadingName(const QDateTime &when);  // tabo4_restoring_<yyyyMMddHHmmss>
    static QString keptName(const QDateTime &when);     // tabo4_<yyyyMMddHHmmss>
    static constexpr const char *StagingPrefix = ".restore-";
    // What a write leaves behind when it is cut off before it replaces the record.
    static constexpr const char *PartialName = "restore.record.new";
};
