#pragma once

#include "briskoplatform_export.h"

#include <QString>

// A restore of the server that was cut off (a power cut, a crash, a killed program) leaves its
// record (RestoreRecord). Whoever takes the server data lock next settles it before anything
// else: the restored set stays when both its parts are in place (the restored database is
// tabo4 and its shop files are data/files), otherwise the set of before is put back whole
// (the previous database named tabo4 again, the previous shop files at data/files, the
// partly restored database removed). Nothing is backed up or restored while a record stays.
class PLATFORM_EXPORT UnfinishedRestore
{
public:
    enum class Outcome {
        NoneFound,   // no record: nothing to settle
        OldSetBack,  // the data of before the restore is in place again
        NewSetKept,  // the restored data stays
        Unsettled,   // the record stays: see problem
    };

    struct Result
    {
        Outcome outcome = Outcome::NoneFound;
        QString kept;               // NewSetKept: the database that holds the previous data
        bool upgradeFailed = false; // NewSetKept: the upgrade scripts had failed on it
        QString problem;            // Unsettled: why
    };

    enum Services {
        LeaveServices,   // the caller runs the database server on its own (a restore under way)
        RestartServices, // as a restore ends: the database as its service, the web server started
    };

    // The caller holds the ServerDataLock. Each step is logged ("[RESTORE] ...").
    static Result settle(Services services);

    // The caller holds the ServerDataLock and no record is left: removes what backups and
    // restores that did not end left in <root>/data (snapshots, staging folders, the restored
    // dump), each logged ("[DATA] ...").
    static void removeLeftovers();
};
