/*
 * Takes the server off this PC once its data has had a chance to be saved. runMaintenance() asks
 * first: about records still waiting for upload when the shop is a cloud one, about a backup
 * otherwise. A refusal or a failed backup ends it there, before any program is killed or the
 * server is uninstalled. After that it kills the programs of the server's folders, has the service
 * object uninstall the server, and turns to the console's own folder last.
 */
#include "consolemaintenance.h"

#include "briskopaths.h"
#include "processlist.h"
#include "programnames.h"
#include "qbackup.h"
#include "qinstallservice.h"
#include "qmessagedialog.h"
#include "qremoteservice.h"
#include "servicemanager.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QProgressBar>
#include <QProgressDialog>
#include <QScriptEngine>

#include <csignal>
#include <sys/types.h>
#include <unistd.h>

namespace {

// Free functions have no class to translate for, so the context is named here; it has to match the
// one in the translation files, or the English text is shown.
QString tr(const char *text)
{
    return QCoreApplication::translate("ConsoleMaintenance", text);
}

// The first process (lowest pid) whose program is exactly this file: the Linux names of the
// server's programs (postgres, java) are shared with programs outside the installation.
bool terminateFirstRunning(const QString &program)
{
    const qint64 self = QCoreApplication::applicationPid();
    for (const ProcessList::Process &process : ProcessList::processes()) {
        // kill() takes pid 0 and negative pids for whole groups of processes, and pid 1 is the
        // system's first process, so none of these may reach the call below.
        if (process.pid <= 1 || process.pid == self)
            continue;
        const QString exe = QFileInfo(QStringLiteral("/proc/%1/exe").arg(process.pid)).symLinkTarget();
        // The kernel's link names the resolved file, so the caller has to pass a canonical path.
        // An unreadable link gives an empty target; without the first test it would match the
        // empty path that canonicalFilePath() returns for a file that is gone.
        if (!exe.isEmpty() && exe == program)
            return ::kill(pid_t(process.pid), SIGKILL) == 0;
    }
    return false;
}

// A backup before the uninstall, with a progress box; true when the archive was written.
bool backupBeforeUninstall(QInstallService &service, const QStringList &arguments)
{
    service.stopTomcat();
    const QString path = QStringLiteral("%1/Brisko-%2.bko")
                             .arg(QDir::homePath(), QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddHHmmss")));
    if (path.isEmpty())
        return true;
    QProgressDialog dialog;
    dialog.setRange(0, arguments.indexOf(QStringLiteral("backup"), 1) > 0 ? 160 : 100);
    dialog.setModal(true);
    dialog.setCancelButton(nullptr);
    dialog.setWindowFlags(Qt::SplashScreen | Qt::FramelessWindowHint);
    // For a modal dialog setValue() also processes events, which lets the bar repaint during the
    // backup although no event loop runs here.
    dialog.setWindowModality(Qt::ApplicationModal);
    // Left-aligned, the style sheet draws the percentage over the bar's edge.
    dialog.findChild<QProgressBar *>()->setAlignment(Qt::AlignCenter);
    dialog.show();
    {
        // The inner block destroys the backup object before the file is looked for below.
        QBackup backup;
        QObject::connect(&backup, QOverload<int>::of(&QBackup::progress), &dialog, &QProgressDialog::setValue);
        backup.backup(path);
        dialog.setValue(dialog.maximum());
    }
    return QFileInfo(path).isFile();
}

} // namespace

int killProcessByName(const QString &exeName)
{
    if (exeName.isEmpty())
        return 0;
    return ProcessList::terminateFirst(ProgramNames::linuxName(exeName)) ? 1 : 0;
}

// Looks at the folder itself, not at its subfolders; a missing folder gives an empty list and
// nothing happens.
void killProcessesInDir(const QString &folder)
{
    const QString ownName = QFileInfo(QCoreApplication::arguments().value(0)).fileName();
    const QDir dir(folder);
    const QFileInfoList entries = dir.entryInfoList(QDir::Files | QDir::Executable, QDir::Name);
    for (const QFileInfo &entry : entries) {
        if (entry.fileName() == ownName || entry.fileName() == ProgramNames::linuxName(ownName))
            continue;
        terminateFirstRunning(entry.canonicalFilePath());
    }
}

int runMaintenance(const QStringList &arguments)
{
    QInstallService service;
    if (!arguments.contains(QStringLiteral("uninstall")) || service.serviceStatus() < 1)
        return 0;

    QRemoteService remote;
    if (remote.isCloud()) {
        QScriptEngine engine;
        QScriptValue object = engine.newObject();
        QString question;
        // With 12 records and 3 attachments waiting the user is asked about 15; with none of
        // either, question stays empty and the uninstall goes on without asking.
        if (remote.getWaitSendRecordCount(&object)) {
            // Whole numbers up to 2^53 each: their sum fits.
            const qint64 sum = qint64(object.property(QStringLiteral("count")).toNumber())
                               + qint64(object.property(QStringLiteral("attachmentCount")).toNumber());
            if (sum >= 1)
                question = tr("You have not uploaded %1 of data network disk, the data will be lost after uninstalling, "
                              "whether to continue unloading?")
                               .arg(sum);
        } else {
            // Data may be waiting: the uninstall never goes on without asking.
            question = tr("The amount of data not yet uploaded to the network disk could not be read; data not "
                          "uploaded will be lost after uninstalling, whether to continue unloading?");
        }
        if (!question.isEmpty()
            && QMessageDialog::critical(nullptr, tr("Question"), question, tr("Proceed with uninstall"),
                                        tr("Do not uninstall"))
                   == 0)
            return 1;
    } else {
        const int answer = QMessageDialog::critical(nullptr, tr("Question"),
                                                    tr("Do you want backup data before uninstall?"));
        // A web server still starting was meant to run as much as a running one.
        const int webServerState = service.serviceStatus();
        const bool webServerRan =
            webServerState == ServiceManager::Running || webServerState == ServiceManager::StartPending;
        if (answer == 1 && !backupBeforeUninstall(service, arguments)) {
            // Removing the server after a failed backup would lose the shop's data.
            QMessageDialog::information(nullptr, tr("Message"),
                                        tr("Backup failed, the server is not uninstalled."));
            if (webServerRan)
                service.startTomcat();
            return 1;
        }
    }

    // No question and no early return follows from here on. The console survives the last call, on
    // its own folder, because its file name and its pid are both skipped.
    const QString root = BriskoPaths::root();
    killProcessByName(QStringLiteral("ping.exe"));
    killProcessesInDir(QStringLiteral("%1/tomcat/bin").arg(root));
    killProcessesInDir(QStringLiteral("%1/pgsql/bin").arg(root));
    service.uninstallServer();
    killProcessesInDir(BriskoPaths::appDir());
    return 0;
}
