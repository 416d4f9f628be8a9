/*
 * Brings the console up, from the bare application object to the running event loop. runConsole()
 * sets up plugins and logging, stops when another instance is running, reads language and version,
 * and loads the translation and the style sheet. Then the road splits: a maintenance command line
 * goes to runMaintenance() and ends the process with its result, otherwise the main window is
 * built, polled once and left to the event loop. The argument tests are functions of their own
 * without side effects.
 */
#include "consolestartup.h"

#include "briskopaths.h"
#include "cfgcore.h"
#include "childprocess.h"
#include "consolelog.h"
#include "consolemaintenance.h"
#include "mainwindow.h"
#include "programnames.h"
#include "qlanguangeselectwidget.h"
#include "qservicemonitor.h"
#include "qsingleapplication.h"
#include "serverdatarepair.h"

#include <QApplication>
#include <QDebug>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QSettings>
#include <QSplashScreen>
#include <QTextCodec>
#include <QTextStream>

QString installRoot()
{
    return QDir(BriskoPaths::root()).absolutePath();
}

void loadStyleSheet(const QString &path)
{
    // The new text goes behind the sheet already set, so its rules win over earlier ones of equal
    // weight. A file that cannot be opened leaves the sheet as it was.
    QString sheet = qApp->styleSheet();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        qDebug().noquote().nospace() << "loadStyleSheet error: " << path;
        return;
    }
    qDebug().noquote().nospace() << "loadStyleSheet " << path;
    QTextStream stream(&file);
    sheet += stream.readAll();
    file.close();
    qApp->setStyleSheet(sheet);
}

// The search starts at index 1, so a program file named "backup" does not count. With "backup" but
// no "uninstall" runMaintenance() returns 0 at once, and the console ends without opening its
// window.
bool isMaintenanceRoad(const QStringList &arguments)
{
    return arguments.size() >= 2
           && (arguments.indexOf(QStringLiteral("backup"), 1) > 0
               || arguments.indexOf(QStringLiteral("uninstall"), 1) > 0);
}

bool needsLanguageChoice(const QStringList &arguments, const QString &language)
{
    return language.isEmpty() && arguments.indexOf(QStringLiteral("uninstall"), 1) < 0;
}

int runConsole()
{
    QTextCodec::setCodecForLocale(QTextCodec::codecForLocale());

    const QString appDir = BriskoPaths::appDir();
    const QString plugins = QDir::toNativeSeparators(QStringLiteral("%1/plugins").arg(appDir));
    qDebug().noquote() << plugins;
    QCoreApplication::addLibraryPath(plugins);
    qDebug().noquote() << appDir;

    const QString root = installRoot();
    ConsoleLog::prune(root + QStringLiteral("/logs"));
    ConsoleLog::install(root);

    // Declared before the window, so it is destroyed after it.
    QSingleApplication guard;
    if (guard.isRunning()) {
        qCritical("an other application is running!");
        return 0;
    }

    QString language;
    {
        const QSettings version(QDir::toNativeSeparators(BriskoPaths::versionFile()), QSettings::IniFormat);
        language = version.value(QStringLiteral("briskohq/language")).toString();
        const QString text = version.value(QStringLiteral("briskohq/version")).toString();
        if (!text.isEmpty())
            QCoreApplication::setApplicationVersion(text);
    }

    const QStringList arguments = QCoreApplication::arguments();
    if (needsLanguageChoice(arguments, language)) {
        // The loop ends when the chooser is destroyed, not when it is merely hidden. The QPointer
        // is null by then and the delete below does nothing; it frees the chooser only when the
        // loop was ended some other way.
        QPointer<QLanguangeSelectWidget> chooser = new QLanguangeSelectWidget;
        QEventLoop loop;
        QObject::connect(chooser, &QObject::destroyed, &loop, &QEventLoop::quit);
        chooser->show();
        loop.exec();
        // An uninstaller's knock ends every running loop, the chooser's too.
        delete chooser.data();
    }

    loadTranslator();

    // loadStyleSheet() appends, so the sheet is emptied first. This stands before the maintenance
    // branch because the dialogs there take their looks from the sheet too.
    qApp->setStyleSheet(QString());
    loadStyleSheet(QStringLiteral(":/qss/default.qss"));

    if (isMaintenanceRoad(arguments))
        return runMaintenance(arguments);

    // A restore of the server that was cut off is settled before the server is shown or used.
    ServerDataRepair::atStart();

    QServiceMonitor::ServiceMonitor(QStringLiteral("Tomcat7"))->start(QThread::InheritPriority);

    QFile::remove(BriskoPaths::filesDir() + QStringLiteral("/.md5"));

    auto *splash = new QSplashScreen(QPixmap(QStringLiteral(":/images/img_start.png")));
    splash->setAttribute(Qt::WA_TranslucentBackground);
    splash->show();

    MainWindow window;
    QObject::connect(&guard, &QSingleApplication::activeWindow, &window, &MainWindow::activeWindow);
    window.setWindowOpacity(1.0);
    window.setWindowFlags(Qt::FramelessWindowHint);
    window.setAttribute(Qt::WA_TranslucentBackground);
    window.show();

    // The first poll runs inside this call, with the window already shown and the splash still up.
    // The isVisible() test below depends on show() having come first.
    window.startMonitoring();

    splash->finish(&window);
    delete splash;

    // A quit asked for before the event loop runs is lost: the cloud login was cancelled, an
    // uninstaller knocked, or the window was closed during the first poll.
    if (window.isCanceled() || guard.uninstallRequested() || !window.isVisible())
        return 0;

    const QString updater =
        QDir::toNativeSeparators(appDir + QLatin1Char('/') + ProgramNames::linuxName(QStringLiteral("update.exe")));
    qDebug().noquote().nospace() << "At : " << QCoreApplication::applicationFilePath();
    qDebug().noquote().nospace() << "Start update.exe: " << updater;
    ChildProcess::startDetached(updater, QStringList());

    return QCoreApplication::exec();
}
