/*
 * Brings up a full-screen Flash movie served by the LAN server, with two local listeners beside
 * it. open() goes in a fixed order: controls are registered, the server is found, the listeners
 * are set up, and then the movie's address is built from server, settings and command port. The
 * listeners are members, so they outlive open() and serve the movie while exec() runs the event
 * loop. Destroying the window ends that loop.
 */
#include "padhost.h"

#include "activexcontainer.h"
#include "briskopaths.h"
#include "cfgcore.h"
#include "childprocess.h"
#include "launchersplash.h"
#include "pageaddress.h"
#include "printspool.h"
#include "programnames.h"
#include "qremoteservice.h"
#include "qsocketservice.h"
#include "qtcpconnectionhandlerthread.h"
#include "serverwait.h"

#include <QApplication>
#include <QDebug>
#include <QDir>
#include <QIcon>
#include <QPointer>
#include <QScreen>
#include <QSettings>
#include <QTcpSocket>

// Both are defaulted here, where QSocketService is a complete type, as the unique_ptr members
// require.
PadHost::PadHost() = default;
PadHost::~PadHost() = default;

std::unique_ptr<QSocketService> PadHost::makeListener()
{
    auto service = std::make_unique<QSocketService>();
    // A listener that cannot bind stays unbound here.
    service->setRetryEnabled(false);
    // Dies with its socket, which goes once the peer has hung up and its last message was handled.
    service->setHandlerMaker([](QTcpSocket *socket) { new QTcpConnectionHandlerThread(socket); });
    return service;
}

QStringList PadHost::controlFiles(const QString &appDir)
{
    QDir dir(appDir);
    if (dir.exists(QStringLiteral("plugins")))
        dir.cd(QStringLiteral("plugins"));
    QStringList files;
    // A folder that cannot be read gives an empty list, and then nothing is registered.
    const QFileInfoList entries = dir.entryInfoList({QStringLiteral("*.ocx")}, QDir::Files,
                                                    QDir::Name | QDir::IgnoreCase);
    for (const QFileInfo &entry : entries)
        files << entry.absoluteFilePath();
    return files;
}

void PadHost::registerControls(const QString &appDir)
{
    const QString registrar = ProgramNames::resolve(QStringLiteral("regsvr32.exe"));
    ChildProcess::Options options;
    options.timeoutMs = RegisterTimeoutMs;
    for (const QString &file : controlFiles(appDir)) {
        const auto result = ChildProcess::run(registrar, {QStringLiteral("/s"), file}, options);
        // A file whose registrar does not start is logged and the loop goes on to the next.
        if (!result.started)
            qWarning().noquote() << "regsvr32 not started:" << result.errorString;
    }
}

QString PadHost::movieUrl(const QString &format, const QString &host, const QString &port, quint16 localPort)
{
    // The two-argument arg() fills both places in one pass, so a "%2" inside the host is not
    // replaced: "%1:%2/x" with "pos" and "8080" gives "pos:8080/x".
    return PageAddress::withLocalPort(format.arg(host, port), localPort);
}

ActiveXContainer *PadHost::open()
{
    loadTranslator();
    // Done before the window is made, because the control is created from its class id and must be
    // registered by then.
    registerControls(BriskoPaths::appDir());

    auto splash = std::make_unique<LauncherSplash>();

    QRemoteService service;
    const QString address = ServerWait::address(service);
    if (ServerWait::refuseSeveral(service, *splash))
        return nullptr;

    // Flash Player asks port 843 for a socket policy before it lets a movie connect, so this
    // listener is set up before the movie loads.
    m_policy = makeListener();
    if (!m_policy->isListening())
        m_policy->setServerPort(PolicyPort);

    PrintSpool::makeFolder();

    // The port stays text, as it only goes into the address. Without a colon, host and port are
    // the same text.
    const QStringList parts = address.split(QLatin1Char(':'));
    const QString host = parts.first();
    const QString port = parts.last();

    QSettings list(QStringLiteral(":/others/qshell.ini"), QSettings::IniFormat);
    // The codec has to be set before the first value is read, or non-ASCII titles would be decoded
    // wrongly.
    list.setIniCodec("UTF-8");
    list.beginGroup(QStringLiteral("100_600"));
    const QString format = list.value(QStringLiteral("url_format")).toString();
    const QString title = list.value(QStringLiteral("title")).toString();
    const QString icon = list.value(QStringLiteral("icon")).toString();
    list.endGroup();

    m_command = makeListener();
    // The port is settled before the address is built: the movie gets the port the listener
    // reports, not the constant.
    m_command->setStartServerPort(FirstCommandPort);
    const QString url = movieUrl(format, host, port, m_command->serverPort());

    QPointer<ActiveXContainer> window = new ActiveXContainer(QLatin1String(ActiveXContainer::FlashClassId));
    // A quit() before the loop runs has no effect, which is why exec() tests the result of open()
    // as well.
    QObject::connect(window, &QObject::destroyed, qApp, &QCoreApplication::quit);
    if (!icon.isEmpty())
        window->setWindowIcon(QIcon(icon));
    window->setWindowTitle(title);
    window->setWindowFlags(Qt::SplashScreen | Qt::FramelessWindowHint); // 0x80F
    window->setAttribute(Qt::WA_DeleteOnClose);
    // The screen's size first: without a window manager nobody else makes it full screen.
    if (QScreen *screen = QGuiApplication::primaryScreen())
        window->setGeometry(screen->geometry());
    window->showFullScreen();

    window->dynamicCall("LoadMovie(long,string)", 0, url);
    qDebug().noquote() << "LoadMovie(long,string)" << url;

    // Events run in here, so the window can be closed and deleted; the QPointer then turns null.
    splash->finish(window);
    splash.reset();
    return window; // null when it was closed meanwhile
}

int PadHost::exec()
{
    // No window: several servers, or it was closed before the loop could hear of it.
    if (!open())
        return 0;
    return QApplication::exec();
}
