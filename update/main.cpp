#include "qcheckupdate.h"

#include <QApplication>
#include <QLocale>
#include <QTcpServer>
#include <QTimer>
#include <QTranslator>

int main(int argc, char *argv[])
{
    // One copy per PC: the listener is held for the life of the process and serves nothing.
    QTcpServer guard;
    if (!guard.listen(QHostAddress(QStringLiteral("127.0.1.2")), 1900))
        return 1;

    QApplication app(argc, argv);
    QCheckUpdate checker;
    QObject::connect(&checker, &QCheckUpdate::ended, &app, [](int status) { QCoreApplication::exit(status); },
                     Qt::QueuedConnection);
    QTimer::singleShot(1000, &checker, &QCheckUpdate::check);

    QTranslator translator;
    QCheckUpdate::loadTranslator(translator, QLocale::system().name());
    app.installTranslator(&translator);
    return app.exec();
}
