/*
 * Settles a restore that was cut off and tells the user which set of data the server now has. The
 * start-up path takes the server data lock without waiting and then runs the same settling step,
 * whose result says whether the data is in order.
 */
#include "serverdatarepair.h"

#include "qmessagedialog.h"
#include "serverdatalock.h"
#include "unfinishedrestore.h"

#include <QCoreApplication>
#include <QDebug>

namespace {

// These are free functions without a QObject's tr(), so the context is given by hand; translations
// are looked up under this exact name.
QString tr(const char *text)
{
    return QCoreApplication::translate("ServerDataRepair", text);
}

} // namespace

namespace ServerDataRepair {

// Call with the server data lock held, as atStart() does: a restore still running in another
// holder must not be taken for one that was cut off. True means the data is one whole set, old or
// new; false means a backup or restore must not go on.
bool settle()
{
    const UnfinishedRestore::Result settled = UnfinishedRestore::settle(UnfinishedRestore::RestartServices);
    switch (settled.outcome) {
    case UnfinishedRestore::Outcome::NoneFound:
        break;
    case UnfinishedRestore::Outcome::OldSetBack:
        QMessageDialog::information(nullptr, tr("Message"),
                                    tr("The last restore of the server did not complete. The server's data is as it "
                                       "was before that restore."));
        break;
    case UnfinishedRestore::Outcome::NewSetKept:
        QMessageDialog::information(nullptr, tr("Message"),
                                    settled.upgradeFailed
                                        ? tr("The last restore of the server was cut off at its end. The backup's data "
                                             "and shop files are restored, but the database could not be upgraded, see "
                                             "the log; the previous data is kept in the database %1.")
                                              .arg(settled.kept)
                                        : tr("The last restore of the server was cut off at its end. The backup's data "
                                             "and shop files are restored; the previous data is kept in the database %1.")
                                              .arg(settled.kept));
        break;
    case UnfinishedRestore::Outcome::Unsettled:
        QMessageDialog::information(nullptr, tr("Error"),
                                    tr("The last restore of the server did not complete, and the server's data could "
                                       "not be put in order, see the log. No backup or restore is made until it is; it "
                                       "is tried again at the next start, backup or restore."));
        // Leaves before removeLeftovers(), so nothing is cleared away while the data is still
        // unsettled and a later try may need it.
        return false;
    }
    UnfinishedRestore::removeLeftovers();
    return true;
}

void atStart()
{
    ServerDataLock lock;
    // Does not wait, so a backup or restore in progress cannot hold up the start.
    if (!lock.tryNow()) {
        qDebug().noquote() << (lock.wasBusy() ? "The server's data lock " + ServerDataLock::path()
                                                    + " is held: its holder settles what was left unfinished"
                                              : "Cannot take the lock " + ServerDataLock::path() + ": " + lock.errorString());
        return;
    }
    // The result can be dropped because settle() has already told the user of a failure. The lock
    // is a local declared above, so it outlives this call.
    settle();
}

} // namespace ServerDataRepair
