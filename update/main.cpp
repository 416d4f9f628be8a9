#include "qcheckupdate.h"

#include <QApplication>
#include <QDebug>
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

    const QString locale = QLocale::system().name();
    QTranslator translator;
    if (translator.load(QStringLiteral(":/language/update_%1.qm").arg(locale.section(QLatin1Char('_'), 0, 0)))) {
        qDebug().noquote() << "loaded translator: " + locale;
    } else {
        translator.load(QStringLiteral(":/language/update_zh.qm"));
    }
    app.installTranslator(&translator);
    return app.exec();
}
