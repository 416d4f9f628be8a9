// Pictures of the console's windows for people to look at: each page of the main window, the
// language chooser and the longest message box. Run under a display (scripts/screens).
#include "consolestartup.h"
#include "mainwindow.h"
#include "qlabeledimagebutton.h"
#include "qlanguangeselectwidget.h"
#include "tempinstall.h"

#include <QApplication>
#include <QDir>
#include <QPushButton>
#include <QTimer>
#include <QTranslator>

static void settle(int ms = 400)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("screens");
    const QString language = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QStringLiteral("en_US");
    QDir().mkpath(out);
    TempInstall install;
    install.writeFile("i18n/language", "[briskohq]\nen_US=English\nzh_CN=\\x7b80\\x4f53\\x4e2d\\x6587\n");
    QTranslator translator;
    if (translator.load(QStringLiteral(BRISKO_BIN_DIR "/../i18n/%1/console_%1.qm").arg(language)))
        app.installTranslator(&translator);
    loadStyleSheet(QStringLiteral(":/qss/default.qss"));
    QCoreApplication::setApplicationVersion(QStringLiteral("2.1.0"));

    MainWindow window;
    window.setWindowFlags(Qt::FramelessWindowHint);
    window.setAttribute(Qt::WA_TranslucentBackground);
    window.move(0, 0);
    window.show();
    settle();
    for (const char *page : {"bt_100", "bt_200", "bt_300", "bt_700", "bt_400"}) {
        window.findChild<QLabeledImageButton *>(QLatin1String(page))->findChild<QPushButton *>("button")->click();
        settle();
        window.grab().save(QStringLiteral("%1/%2-%3.png").arg(out, language, QLatin1String(page)));
    }

    auto *chooser = new QLanguangeSelectWidget;
    chooser->show();
    settle();
    chooser->grab().save(QStringLiteral("%1/%2-chooser.png").arg(out, language));
    chooser->close();

    QTimer::singleShot(600, [&] {
        for (QWidget *top : QApplication::topLevelWidgets()) {
            if (top->isVisible() && top->inherits("QMessageDialog")) {
                top->grab().save(QStringLiteral("%1/%2-message.png").arg(out, language));
                top->close();
            }
        }
    });
    window.error(QObject::tr("LAN detects multiple service side, turn off or remove unnecessary services side, "
                             "then try to open the application."));
    return 0;
}
