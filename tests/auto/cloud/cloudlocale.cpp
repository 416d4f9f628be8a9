// Runs steps of the client in a process of their own (the system locale and the command line
// are read once per process) and prints what they did: "install" runs the start-up
// translations, "language <code>" builds the main window and hands it the code, "menu" shows
// the window's command menu and tells whether each caption fits its button. With
// CLOUD_WINDOW_ARGUMENTS set, the arguments are the window's command line instead.
#include "cloudmainwindow.h"
#include "installtranslations.h"
#include "perusersettings.h"

#include <QApplication>
#include <QCommandLinkButton>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>

#include <cstdio>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (qEnvironmentVariableIsSet("CLOUD_WINDOW_ARGUMENTS")) {
        CloudMainWindow window;
        auto *shop = window.findChild<QLineEdit *>("edit_shop_name");
        std::printf("shop=%s\nreadOnly=%d\n", shop->text().toUtf8().constData(), int(shop->isReadOnly()));
        return 0;
    }
    std::printf("locale=%s\n", qPrintable(QLocale::system().name()));
    if (arguments.value(1) == QLatin1String("install")) {
        installTranslations();
        std::printf("label=%s\n", qPrintable(QCoreApplication::translate("CloudMainWindow", "login")));
        return 0;
    }
    if (arguments.value(1) == QLatin1String("language")) {
        CloudMainWindow window;
        std::printf("start=%s\n", qPrintable(PerUserSettings::value(QStringLiteral("briskohq/lang")).toString()));
        window.languageChanged(arguments.value(2));
        std::printf("stored=%s\n", qPrintable(PerUserSettings::value(QStringLiteral("briskohq/lang")).toString()));
        std::printf("label_login=%s\n", window.findChild<QLabel *>("label_login")->text().toUtf8().constData());
        std::printf("label_capacity_status=%s\n",
                    window.findChild<QLabel *>("label_capacity_status")->text().toUtf8().constData());
        return 0;
    }
    if (arguments.value(1) == QLatin1String("menu")) {
        CloudMainWindow window;
        window.show();
        QWidget *menu = window.findChild<QWidget *>("frame_pop_menu");
        menu->show();
        QApplication::processEvents();
        for (const char *name : {"cmd_revoke_device_right", "cmd_clean_data"}) {
            auto *button = window.findChild<QCommandLinkButton *>(name);
            // The button keeps 7 + 6 pixels left of its caption (after the icon) and 4 right of it.
            const int room = button->width() - button->iconSize().width() - 17;
            const int needed = button->fontMetrics().horizontalAdvance(button->text());
            std::printf("%s=%s|%s\n", name, button->text().toUtf8().constData(), needed <= room ? "fits" : "cut");
        }
        return 0;
    }
    return 2;
}
