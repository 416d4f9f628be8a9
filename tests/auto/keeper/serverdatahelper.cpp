// serverdatahelper <restore|backup|pass> <file> <text> <stop|mark>: restores the archive <file>,
// backs up into <file> (the console's backup) or runs the watchdog's backup pass at its set time
// (<file> unused), on the installed server the environment names, writing each log line to
// stderr. At the first log line that holds <text> it writes "HOOK <line>"; with "stop" it then
// waits there to be killed. It leads its own process group, so a test can kill it together
// with the tools it runs.
#include "backupdatathread.h"
#include "qbackup.h"
#include "qrestore.h"

#include <QApplication>

#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {

QByteArray hookText;
bool stopAtHook = false;
bool hooked = false;

void writeLog(QtMsgType, const QMessageLogContext &, const QString &message)
{
    const QByteArray line = message.toLocal8Bit();
    std::fprintf(stderr, "%s\n", line.constData());
    if (!hooked && line.contains(hookText)) {
        hooked = true;
        std::fprintf(stderr, "HOOK %s\n", line.constData());
        std::fflush(stderr);
        while (stopAtHook)
            ::pause();
    }
    std::fflush(stderr);
}

} // namespace

int main(int argc, char **argv)
{
    ::setpgid(0, 0);
    if (argc != 5) {
        std::fprintf(stderr, "usage: serverdatahelper <restore|backup|pass> <file> <text> <stop|mark>\n");
        return 1;
    }
    hookText = argv[3];
    stopAtHook = std::strcmp(argv[4], "stop") == 0;
    QApplication app(argc, argv);
    qInstallMessageHandler(writeLog);
    const QString file = QString::fromLocal8Bit(argv[2]);
    if (std::strcmp(argv[1], "restore") == 0) {
        QRestore().restore(file);
    } else if (std::strcmp(argv[1], "backup") == 0) {
        QBackup().backup(file);
    } else {
        const QTime at = QTime::fromString(TBackupDataThread::BackupTime(), QStringLiteral("hh:mm"));
        TBackupDataThread pass;
        pass.setPauseMs(0);
        pass.Pass(QDateTime(QDate::currentDate(), at));
    }
    return 0;
}
