#pragma once

#include "keeper_export.h"

// What the console does first when it holds the server data lock, for its backups and
// restores and when it starts: a restore of the server that did not end is settled
// (UnfinishedRestore), the user told in a box, and what earlier backups and restores left
// behind is removed.
namespace ServerDataRepair {

// The caller holds the lock. False when an unfinished restore could not be settled: the box has
// said so, and no backup or restore is to be made.
KEEPER_EXPORT bool settle();
// The console at start: the same when the lock is free now (a backup or restore that holds it
// settles by itself).
KEEPER_EXPORT void atStart();

} // namespace ServerDataRepair
