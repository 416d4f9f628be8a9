// restorehelper <archive> <text> <stop|mark>: restores the archive into the installed server
// the environment names, writing each log line to stderr. At the first log line that holds
// <text> it writes "HOOK <line>"; with "stop" it then waits there to be killed. It leads its
// own process group, so a test can kill it together with the tools it runs.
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
    if (argc != 4) {
        std::fprintf(stderr, "usage: restorehelper <archive> <text> <stop|mark>\n");
        return 1;
    }
    hookText = argv[2];
    stopAtHook = std::strcmp(argv[3], "stop") == 0;
    QApplication app(argc, argv);
    qInstallMessageHandler(writeLog);
    QRestore restore;
    restore.restore(QString::fromLocal8Bit(argv[1]));
    return 0;
}
