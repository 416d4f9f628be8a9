/*
 * Starts the client in a fixed order (plugin path, application object, translators, window, event
 * loop) and then frees the window and the application.
 */
#include "cloudlog.h"
#include "cloudmainwindow.h"
#include "installtranslations.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <QLocale>

namespace {
// <appDir>/plugins, known before the application object exists (not the working folder's).
QString pluginsFolder()
{
    // QCoreApplication::applicationDirPath() needs the application object, so the folder comes
    // from the environment or else from the link to the running executable.
    QString appDir = qEnvironmentVariable("BRISKO_APP_DIR");
    if (appDir.isEmpty())
        appDir = QFileInfo(QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget()).absolutePath();
    return QDir::cleanPath(appDir + QStringLiteral("/plugins"));
}
}

int main(int argc, char *argv[])
{
    // The QApplication constructor already loads the platform plugin, so the path has to be set
    // before it.
    QCoreApplication::addLibraryPath(pluginsFolder());
    auto *app = new QApplication(argc, argv);
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/images/brisko.ico")));
    qDebug().noquote() << CLOUD_MAIN_PREFIX << QLocale::system().name() << (QCoreApplication::instance() == app);
    installTranslations();

    auto *window = new CloudMainWindow(nullptr);
    window->setWindowOpacity(1.0);
    window->setWindowFlags(Qt::FramelessWindowHint);
    window->setAttribute(Qt::WA_TranslucentBackground, true);
    window->show();

    const int result = app->exec();
    // Widgets must be gone before the QApplication is.
    delete window;
    delete app;
    return result;
}
