// A program of ours that runs one printing thread, as every shell does: spoolholder <log>
// <quit file>. Its messages go to <log>, one a line; it ends cleanly once <quit file> exists,
// or when it is killed.
#include "qprintthread.h"

#include <QCoreApplication>
#include <QFile>
#include <QMutex>
#include <QTimer>

namespace {

QFile *logFile = nullptr;
QMutex logMutex;

void writeLine(QtMsgType, const QMessageLogContext &, const QString &text)
{
    QMutexLocker lock(&logMutex);
    logFile->write(text.toUtf8() + '\n');
    logFile->flush();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 3)
        return 2;
    QFile log(QString::fromLocal8Bit(argv[1]));
    if (!log.open(QIODevice::WriteOnly | QIODevice::Append))
        return 2;
    logFile = &log;
    qInstallMessageHandler(writeLine);
    const QString quitFile = QString::fromLocal8Bit(argv[2]);

    QPrintThread thread;
    thread.start(QThread::InheritPriority);
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &app, [&] {
        if (QFile::exists(quitFile))
            app.quit();
    });
    poll.start(20);
    const int code = app.exec();
    thread.quit();
    thread.wait();
    qInfo("closed");
    return code;
}
