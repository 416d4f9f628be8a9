/*
 * Runs the console's main window, which follows the state of the server, opens the shop's
 * applications and edits the settings. From startMonitoring() on, a timer calls update() once a
 * second; it writes what it found into serverStatus, whose statusChanged signal is tied to the
 * choice of page, and then refreshes the shop. The buttons mostly act on what the last poll left
 * in serverStatus, currentHost, currentPort and shopLoggedIn. Some of the poll's questions go
 * through serverBackoff, and a time-out there leaves the earlier values standing. The settings
 * page stands apart: it is filled from the ini file when opened and written back on saving.
 */
#include "mainwindow.h"
#include "ui_mainwindow.h"

#include "briskopaths.h"
#include "configini.h"
#include "consolestartup.h"
#include "fileversion.h"
#include "outsidepicture.h"
#include "printeroptions.h"
#include "qaddlocaladmin.h"
#include "qbrowserview.h"
#include "qcloudlogin.h"
#include "qinstallservice.h"
#include "qlocalservice.h"
#include "qmultiserver.h"
#include "qnetworkdisk.h"
#include "qnetworkserver.h"
#include "qstatus.h"
#include "qunknownserver.h"
#include "qcommandlistwidget.h"
#include "qlabeledimagebutton.h"
#include "qmessagedialog.h"
#include "qprintthread.h"
#include "qremoteservice.h"
#include "serverbackoff.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDebug>
#include <QDesktopServices>
#include <QFileDialog>
#include <QScriptEngine>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QSettings>
#include <QTextCodec>
#include <QTimer>
#include <QWebPage>
#include <QWebSettings>

namespace {
constexpr int PollIntervalMs = 1000;
}

MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent)
    , ui(new Ui::MainWindow)
{
    // Made before setupUi(), which connects the on_... slots by name: a page change can lead to
    // loadSettings(), and that reads serverStatus.
    serverStatus = new QStatus(this);
    appIni = new QSettings(QStringLiteral(":/others/brisko.ini"), QSettings::IniFormat, this);
    // Without a codec Qt 5 does not read ini files as UTF-8; it has to be set before the first
    // value is read.
    appIni->setIniCodec(QTextCodec::codecForName("UTF-8"));

    ui->setupUi(this);
    ui->frame_context_stacked->setCurrentIndex(0);
    ui->stackedWidget->setCurrentIndex(0);

    for (QWidget *hidden : {static_cast<QWidget *>(ui->label_server_line), static_cast<QWidget *>(ui->label_38),
                            static_cast<QWidget *>(ui->label_39), static_cast<QWidget *>(ui->label_40),
                            static_cast<QWidget *>(ui->label_41), static_cast<QWidget *>(ui->label_info_01),
                            static_cast<QWidget *>(ui->label_info_02), static_cast<QWidget *>(ui->label_info_03),
                            static_cast<QWidget *>(ui->label_info_04)})
        hidden->hide();

    // The pages size themselves; they sit on the frame outside its layout.
    unknownServer = new QUnknownServer(ui->frame_server_status);
    localService = new QLocalService(ui->frame_server_status);
    networkServer = new QNetworkServer(ui->frame_server_status);
    multiServer = new QMultiServer(ui->frame_server_status);
    unknownServer->setLocalService(localService);
    connect(this, &MainWindow::updateServerAddress, multiServer, &QMultiServer::updateServerAddress);
    unknownServer->show();
    localService->hide();
    networkServer->hide();
    multiServer->hide();

    ui->frame_ic_card->hide();

    auto *navLayout = new QHBoxLayout(ui->frame_top_left);
    navLayout->setObjectName(QStringLiteral("frame_top_left_layout"));
    navLayout->setSpacing(0);
    navLayout->setContentsMargins(22, 8, 4, 0);
    // These buttons are made after setupUi(), whose connecting by name has already run, so their
    // on_..._clicked slots are connected by hand below. The object names are still needed, as
    // labelNavButtons() finds the buttons by them.
    QLabeledImageButton *bt100 = addNavButton(ui->frame_top_left, tr("Local Network Apps"), QStringLiteral("bt_100"));
    QLabeledImageButton *bt200 = addNavButton(ui->frame_top_left, tr("Network Disk Apps"), QStringLiteral("bt_200"));
    QLabeledImageButton *bt300 = addNavButton(ui->frame_top_left, tr("Mobile Apps"), QStringLiteral("bt_300"));
    QLabeledImageButton *bt400 = addNavButton(ui->frame_top_left, tr("Movies"), QStringLiteral("bt_400"));
    QLabeledImageButton *bt700 = addNavButton(ui->frame_top_left, tr("Settings"), QStringLiteral("bt_700"));
    bt100->setChecked(true);
    connect(bt100, &QLabeledImageButton::clicked, this, &MainWindow::on_bt_100_clicked);
    connect(bt200, &QLabeledImageButton::clicked, this, &MainWindow::on_bt_200_clicked);
    connect(bt300, &QLabeledImageButton::clicked, this, &MainWindow::on_bt_300_clicked);
    connect(bt400, &QLabeledImageButton::clicked, this, &MainWindow::on_bt_400_clicked);
    connect(bt700, &QLabeledImageButton::clicked, this, &MainWindow::on_bt_700_clicked);

    connect(serverStatus, &QStatus::statusChanged, this, &MainWindow::statusChanged);

    commandList = new QCommandListWidget(ui->centralWidget);
    commandList->hide();
    commandList->setGeometry(0, 0, 170, 170);

    remoteService = new QRemoteService(this);
    connect(remoteService, &QRemoteService::error, this, &MainWindow::error);
    // As a member it is destroyed before the base class deletes the child remoteService it was
    // given.
    serverBackoff = std::make_unique<ServerBackoff>(remoteService, QStringLiteral("Server poll"));

    printThread = new QPrintThread(this);
    printThread->start(QThread::InheritPriority);

    installService = new QInstallService(this);

    ui->label_version->setText(fileVersion(QCoreApplication::applicationFilePath()));

    ui->frame_touch->hide();

    shopLoggedIn = false;
    cloudLoginShown = false;
    canceled = false;
    dragging = false;

    pollTimer = new QTimer(this);
    // The timer ticks from here on but calls nothing until startMonitoring() connects it, so no
    // poll can run before networkDisk and the other members below exist.
    pollTimer->start(PollIntervalMs);

    QWebSettings *web = QWebSettings::globalSettings();
    for (QWebSettings::WebAttribute attribute :
         {QWebSettings::JavascriptEnabled, QWebSettings::PluginsEnabled,
          QWebSettings::LocalContentCanAccessRemoteUrls, QWebSettings::LocalContentCanAccessFileUrls,
          QWebSettings::WebGLEnabled, QWebSettings::SpatialNavigationEnabled,
          QWebSettings::AcceleratedCompositingEnabled, QWebSettings::JavascriptCanCloseWindows,
          QWebSettings::AutoLoadImages, QWebSettings::JavascriptCanOpenWindows,
          QWebSettings::FrameFlatteningEnabled})
        web->setAttribute(attribute, true);

    // Link clicks are handed to urlClick() instead of being followed inside the view, so web links
    // open in the desktop's browser and the movie page stays where it is.
    ui->video_webView->page()->setLinkDelegationPolicy(QWebPage::DelegateAllLinks);
    connect(ui->video_webView->page(), &QWebPage::linkClicked, this, &MainWindow::urlClick);

    // The backup block follows the state from the start: no local server is known yet.
    statusChanged();

    auto *diskLayout = new QHBoxLayout(ui->page_network_disk);
    diskLayout->setSpacing(0);
    diskLayout->setContentsMargins(0, 0, 0, 0);
    networkDisk = new QNetworkDisk(ui->page_network_disk);
    networkDisk->setStatus(serverStatus);
    diskLayout->addWidget(networkDisk);
}

// printThread is a child of the window, yet it is deleted by hand so that it has ended before ui
// goes. A deleted child leaves its parent's list, so the base class does not free it a second
// time.
MainWindow::~MainWindow()
{
    // The printing thread ends its current file and stops in its destructor.
    delete printThread;
    printThread = nullptr;
    delete ui;
}

// Prefers the application version, which runConsole() takes from the version file, and returns it
// unchanged. Without one the program file itself is read, and a product version of "2.1" becomes
// "v2.1". With neither the result is empty.
QString MainWindow::fileVersion(const QString &filePath)
{
    const QString applicationVersion = QCoreApplication::applicationVersion();
    if (!applicationVersion.isEmpty())
        return applicationVersion;
    const QString product = FileVersion::productVersion(filePath);
    if (!product.isEmpty())
        return QStringLiteral("v") + product;
    return applicationVersion;
}

QLabeledImageButton *MainWindow::addNavButton(QWidget *parent, const QString &label, const QString &objectName)
{
    auto *button = new QLabeledImageButton(parent);
    if (parent->layout())
        parent->layout()->addWidget(button);
    button->setObjectName(objectName);
    button->setLabel(label);
    return button;
}

// The captions are translated anew on each call, since strings kept from earlier would stay in the
// old language. They repeat those of the constructor, so a new button needs an entry in both
// places. A name that is not found is passed over.
void MainWindow::labelNavButtons()
{
    const QList<QPair<const char *, QString>> labels = {
        {"bt_100", tr("Local Network Apps")}, {"bt_200", tr("Network Disk Apps")}, {"bt_300", tr("Mobile Apps")},
        {"bt_400", tr("Movies")}, {"bt_700", tr("Settings")}};
    for (const auto &entry : labels) {
        if (auto *button = ui->frame_top_left->findChild<QLabeledImageButton *>(QLatin1String(entry.first)))
            button->setLabel(entry.second);
    }
}

// Worked out again on each click on Movies and not kept in the window. The url of the built-in ini
// is passed along with the lookup.
QString MainWindow::movieAddress()
{
    return remoteService->getConfigValue(QStringLiteral("video"),
                                         appIni->value(QStringLiteral("application.400/url")).toString(), false);
}

void MainWindow::activeWindow()
{
    raise();
    activateWindow();
}

void MainWindow::error(QString text)
{
    QMessageDialog::information(this, tr("Message"), text, QString(), QString(), false);
}

// Serves the links of the movie page as well as openUrlApplication(). QDesktopServices would hand
// other schemes to the desktop too, local files included, so only http and https pass. The warning
// names the scheme alone, not the whole address.
void MainWindow::urlClick(QUrl url)
{
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) {
        qWarning("link not opened, not a web address: %s", qPrintable(url.scheme()));
        return;
    }
    QDesktopServices::openUrl(url);
}

// The pages of frame_context_stacked are 0 for applications, 1 for the network disk, 2 for
// settings and 3 for movies. Page 0 goes together with stackedWidget, where 0 is the local network
// apps and 1 the mobile apps. Index 2 is also tested in on_frame_context_stacked_currentChanged(),
// so the numbers have to change together.
void MainWindow::on_bt_100_clicked()
{
    ui->frame_context_stacked->setCurrentIndex(0);
    ui->stackedWidget->setCurrentIndex(0);
}

void MainWindow::on_bt_200_clicked()
{
    ui->frame_context_stacked->setCurrentIndex(1);
}

void MainWindow::on_bt_300_clicked()
{
    ui->frame_context_stacked->setCurrentIndex(0);
    ui->stackedWidget->setCurrentIndex(1);
}

void MainWindow::on_bt_400_clicked()
{
    ui->frame_context_stacked->setCurrentIndex(3);
    ui->video_webView->load(QUrl(movieAddress()));
}

// Changing to page 2 raises currentChanged, which loads the settings. A click while the page is
// already shown changes nothing, so edits not yet saved survive it.
void MainWindow::on_bt_700_clicked()
{
    ui->frame_context_stacked->setCurrentIndex(2);
}

void MainWindow::on_bt_system_close_clicked()
{
    // close() stops the poll through closeEvent(). quit() is still needed, because another open
    // window, such as a browser view, would keep the event loop going.
    close();
    QCoreApplication::quit();
}

void MainWindow::on_bt_system_min_clicked()
{
    setWindowState(Qt::WindowMinimized);
}

// Moves the frameless window by hand; only a press within the height of frame_top starts a drag.
// The offset is the way from the window's corner to the pointer: a window at 100,50 pressed at
// 130,60 gives 30,10, and dragging to 230,110 puts the corner at 200,100.
void MainWindow::mousePressEvent(QMouseEvent *event)
{
    if (event->pos().y() < ui->frame_top->height())
        dragging = true;
    dragOffset = event->globalPos() - frameGeometry().topLeft();
    event->accept();
}

void MainWindow::mouseMoveEvent(QMouseEvent *event)
{
    if (dragging)
        move(event->globalPos() - dragOffset);
    event->accept();
}

void MainWindow::mouseReleaseEvent(QMouseEvent *event)
{
    dragging = false;
    dragOffset = event->globalPos() - frameGeometry().topLeft();
    // A release that reaches the window also puts the command list away, so a click beside the
    // list dismisses it.
    commandList->hide();
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    pollTimer->stop();
    QMainWindow::closeEvent(event);
}

void MainWindow::changeEvent(QEvent *event)
{
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) {
        // This puts the form's own texts back, so it has to run before the version label is
        // written. The navigation buttons are not part of the form and are labelled separately.
        ui->retranslateUi(this);
        // The form's text of the version label is a placeholder.
        ui->label_version->setText(fileVersion(QCoreApplication::applicationFilePath()));
        labelNavButtons();
    }
}

// ---- server state and polling

void MainWindow::startMonitoring()
{
    // This is the poll below, not QWidget's repaint. It runs directly, so its results are there
    // when startMonitoring() returns. Call startMonitoring() once: a second connection would poll
    // twice per tick.
    update();
    qDebug().noquote().nospace() << "Install Dir: " << installRoot();
    connect(pollTimer, &QTimer::timeout, this, &MainWindow::update);
}

void MainWindow::update()
{
    // A fresh object per poll: it reads the service manager anew.
    QInstallService service;
    const QStringList list = remoteService->searchServer();
    qDebug() << "Search Server result:" << list;

    const int state = service.serviceStatus();
    qDebug() << "Service status:" << state;
    serverStatus->setInstalled(state != 0);

    const bool installed = serverStatus->installed();
    const bool local = remoteService->findLocalServer(list);
    const bool lan = remoteService->findLanServer(list);
    // The later lines read flags set by the earlier ones, so the order is fixed. An installed
    // service with an empty search result counts as a local server, not as unknown. An installed
    // service with two servers found, none of them local, sets both localServer and multiServer;
    // statusChanged() settles which page is seen.
    serverStatus->setLocalServer((local && !lan) || installed);
    serverStatus->setUnknownServer(list.isEmpty() && !serverStatus->localServer() && !lan);
    serverStatus->setNetworkServer(!serverStatus->localServer() && lan && list.size() == 1);
    serverStatus->setMultiServer(!local && list.size() >= 2);
    serverStatus->setStarted(remoteService->checkAvailable());

    const QString address = remoteService->ip();
    qDebug() << "Service host:" << address;
    // A round without an address ends here, and the host, the port and the shop display stay as
    // the last round left them.
    if (address.isEmpty())
        return;

    // An address of "pc1:7070" gives the host pc1 and the port 7070. The port is kept as text for
    // the pages and the web addresses, and as a number in serverStatus.
    const QStringList parts = address.split(QLatin1Char(':'));
    currentHost = parts.first();
    currentPort = parts.last();
    serverStatus->setIp(currentHost);
    serverStatus->setPort(currentPort.toInt());

    if (serverStatus->started() && !serverStatus->multiServer()) {
        checkServerStatus();
        if (serverStatus->networkServer()) {
            networkServer->setHost(currentHost);
            networkServer->setPort(currentPort);
        }
    }

    updateShopUi();

    if (serverStatus->localServer()) {
        localService->setHost(currentHost);
        localService->setPort(currentPort);
        if (serverStatus->started() && !currentHost.isEmpty())
            localService->setStarted(true);
    }

    if (serverStatus->multiServer())
        emit updateServerAddress(list);
}

// update() calls this for a started server when there are not several. Both answers are collected
// before either is stored, so a time-out on the second question leaves the cloud and inited flags
// as an older but matching pair.
void MainWindow::checkServerStatus()
{
    bool inited = false;
    bool cloud = false;
    if (serverStatus->localServer() || serverStatus->networkServer()) {
        // A server that stops answering in time is asked only now and then, nothing more in a
        // round after a time-out, and the window keeps what it showed.
        if (!serverBackoff->due() || !serverBackoff->ask([&] { inited = remoteService->isInited(); })
            || !serverBackoff->ask([&] { cloud = remoteService->isCloud(); }))
            return;
        serverStatus->setCloud(cloud);
        serverStatus->setInited(inited);
        // Sent in each round that finds the server initialised, not just once, so receivers have
        // to bear repeats. It is what closes the browser view opened by cloud_login_finished().
        if (inited)
            emit initFinished();
        localService->setVip(cloud);
    }
    qDebug().nospace() << "System inited: " << inited;
    qDebug().nospace() << "System cloud: " << cloud;
}

// Several flags can be set at once, so the last word counts: the multiServer block comes after the
// localServer block and hides that page again. The constructor calls this before networkDisk
// exists, so it must not use that member.
void MainWindow::statusChanged()
{
    unknownServer->setVisible(serverStatus->unknownServer());
    if (serverStatus->localServer()) {
        localService->show();
        unknownServer->hide();
    } else {
        localService->hide();
    }
    networkServer->setVisible(serverStatus->networkServer());
    if (serverStatus->multiServer()) {
        multiServer->show();
        localService->hide();
    } else {
        multiServer->hide();
    }
    // The daily backup is set up whenever the server is on this PC, started or not.
    ui->widget_backup->setVisible(serverStatus->localServer());
}

// ---- applications and shop login

void MainWindow::message(const QString &text)
{
    QMessageDialog::information(this, tr("Message"), text, QString(), QString(), false);
}

// The tests go from the server to the shop to the staff, and the first one that fails tells the
// user and stops. They rely on the last poll, except for the staff count, which is asked for now.
void MainWindow::openApplication(const QString &key)
{
    if (serverStatus->multiServer()) {
        message(tr("LAN detects multiple service side, turn off or remove unnecessary services side, then try to "
                   "open the application."));
        return;
    }
    if (!serverStatus->started() || serverStatus->ip().isEmpty()) {
        message(tr("Service not started, please start it ."));
        return;
    }
    if (!shopLoggedIn) {
        message(tr("The stores not logged in, you can not use this feature."));
        return;
    }
    if (remoteService->user_count() <= 0) {
        const int answer = QMessageDialog::critical(this, tr("Message"),
                                                    tr("Have not yet been added staff, first add an administrator"),
                                                    tr("add an administrator"), tr("No"));
        // The application does not open by itself afterwards: the dialog is only shown, and the
        // user has to click again once there is an administrator.
        if (answer == 1) {
            auto *dialog = new QAddLocalAdmin(this);
            dialog->show();
        }
        return;
    }
    shell.findAndShowView(currentHost, currentPort.toInt(), key);
}

// A url_format that is not blank replaces the plain url. Its %1 is the host and its %2 the port of
// the last poll, so a format ending in "%1:%2/app" ends in "pc1:7070/app". With neither key set
// the address is empty and nothing opens.
void MainWindow::openUrlApplication(const QString &group)
{
    appIni->beginGroup(group);
    QUrl url(appIni->value(QStringLiteral("url")).toString());
    const QString format = appIni->value(QStringLiteral("url_format")).toString();
    // Without this, movieAddress() would look for its key inside the group left open.
    appIni->endGroup();
    if (!format.trimmed().isEmpty())
        url = QUrl(format.arg(currentHost, currentPort));
    qDebug().noquote().nospace() << "URL " << url.toString().toLocal8Bit();
    if (url.isEmpty())
        return;
    urlClick(url);
}

void MainWindow::updateShopUi()
{
    if (remoteService->ip().isEmpty())
        return;
    const bool single = serverStatus->started() && !serverStatus->multiServer();
    if (single) {
        // One engine serves all rounds instead of a new one each second. The object is new each
        // time, so no field of an earlier answer can linger.
        if (!shopEngine)
            shopEngine = new QScriptEngine(this);
        QScriptValue shop = shopEngine->newObject();
        bool found = false;
        // As in checkServerStatus(): while the server does not answer in time, the shop shown
        // stays as it was.
        if (serverBackoff->due() && serverBackoff->ask([&] { found = remoteService->getShop(&shop); })) {
            const QString name = found ? shop.property(QStringLiteral("name")).toString() : QString();
            // An answer without a usable name counts as not logged in. The test for undefined is
            // needed because a missing property turns into the text "undefined", which is not
            // empty.
            if (found && !name.isEmpty() && !shop.property(QStringLiteral("name")).isUndefined()) {
                ui->bt_shop_login->setText(name);
                ui->bt_shop_login->setToolTip(OutsidePicture::plainText(name));
                const QScriptValue code = shop.property(QStringLiteral("code"));
                // A null or undefined code would otherwise be shown as a word. A code of 1024
                // appears as "(1024)", a missing one as nothing.
                const QString codeText = code.isValid() && !code.isNull() && !code.isUndefined() ? code.toString()
                                                                                                 : QString();
                ui->label_shop_code->setText(codeText.isEmpty() ? QString() : QStringLiteral("(%1)").arg(codeText));
                QString cloudCode;
                // On a time-out shopCode keeps the last known code, which the automatic cloud
                // login below passes on.
                if (serverBackoff->ask([&] { cloudCode = remoteService->cloud_shop_code(); }))
                    shopCode = cloudCode;
                shopLoggedIn = true;
            } else {
                shopLoggedIn = false;
            }
        }
    }
    localService->shopLogin(shopLoggedIn);
    networkServer->shopLogin(shopLoggedIn);
    networkDisk->setShopLogin(shopLoggedIn);
    // The button, the code label and the two server pages go back to logged out; shopLoggedIn
    // itself keeps its last value, and networkDisk has been given that value.
    if (!single) {
        ui->bt_shop_login->setText(tr("Shop Login"));
        ui->label_shop_code->clear();
        localService->shopLogin(false);
        networkServer->shopLogin(false);
    }

    // Looked up in each round, so the setting is not tied to the start of the console.
    // cloudLoginShown keeps the automatic login to one showing per run, even though the condition
    // stays true in later rounds.
    const int requireLogin = ConfigIni::number(QStringLiteral("briskohq/require_login"));
    if (requireLogin == 1
        && (serverStatus->installed() || serverStatus->localServer() || serverStatus->networkServer())
        && !cloudLoginShown) {
        cloudLoginShown = true;
        showCloudLogin(shopCode, true);
    }
}

// Cancelling the automatic login ends the console through setCanceled(); a login opened with the
// button has no such connection and can be cancelled without that effect.
void MainWindow::showCloudLogin(const QString &code, bool automatic)
{
    auto *login = new QCloudLogin(ui->centralWidget);
    connect(login, &QCloudLogin::cloud_login_finished, this, &MainWindow::cloud_login_finished);
    if (automatic)
        connect(login, &QCloudLogin::canceled, this, &MainWindow::setCanceled);
    login->setShopCode(code);
    login->show();
}

void MainWindow::on_bt_shop_login_clicked()
{
    if (shopLoggedIn && serverStatus->inited())
        return;
    if (!serverStatus->started() || serverStatus->ip().isEmpty()) {
        message(tr("Service not started, please start it ."));
        return;
    }
    showCloudLogin(remoteService->cloud_shop_code(), false);
}

// Asks the server again, as the last poll's answer may be out of date. Both values go in through
// one arg() call: a "/" in the code is encoded as "%2F", and a second, separate arg() would take
// its "%2" for the place of the password.
void MainWindow::cloud_login_finished(QString code, QString password)
{
    serverStatus->setInited(remoteService->isInited());
    if (serverStatus->inited()) {
        emit initFinished();
        return;
    }
    // The address carries the shop password: it is never logged, and both values travel
    // percent-encoded so "&", "#", "+" or a blank reach the page as typed.
    const QString address = remoteService->getTabo4RootUrl()
                            + QStringLiteral("monitor.html?initType=1&code=%1&pass=%2")
                                  .arg(QString::fromLatin1(QUrl::toPercentEncoding(code)),
                                       QString::fromLatin1(QUrl::toPercentEncoding(password)));
    auto *view = new QBrowserView;
    view->setAttribute(Qt::WA_DeleteOnClose);
    view->setUrl(address);
    view->showFullScreen();
    view->showCommandButtons();
    view->setNoQuitConfirm(true);
    // The view has no parent and deletes itself on closing, which also ends this connection. The
    // next poll that finds the server initialised closes it.
    connect(this, &MainWindow::initFinished, view, &QWidget::close);
}

void MainWindow::on_bt_pop_clicked()
{
    if (shopLoggedIn) {
        commandList->move(700, 100);
        commandList->show();
        commandList->raise();
        return;
    }
    message(tr("The stores not logged in, you can not use this feature."));
}

// The flag is for runConsole(), which checks it after the first poll.
void MainWindow::setCanceled()
{
    canceled = true;
    QCoreApplication::quit();
}

bool MainWindow::isCanceled() const
{
    return canceled;
}

void MainWindow::on_bt_100_100_clicked() { openApplication(QStringLiteral("100_100")); }
void MainWindow::on_bt_100_200_clicked() { openApplication(QStringLiteral("100_200")); }
void MainWindow::on_bt_100_300_clicked() { openApplication(QStringLiteral("100_300")); }
void MainWindow::on_bt_100_400_clicked() { openApplication(QStringLiteral("100_400")); }
void MainWindow::on_bt_100_500_clicked() { openApplication(QStringLiteral("100_500")); }
// The buttons ending in 01 use the key of their neighbours ending in 00, so bt_100_101 makes the
// link for 100_100. The tests of openApplication() are not run here.
void MainWindow::on_bt_100_101_clicked() { shell.desktopLink(QStringLiteral("100_100")); }
void MainWindow::on_bt_100_201_clicked() { shell.desktopLink(QStringLiteral("100_200")); }
void MainWindow::on_bt_100_301_clicked() { shell.desktopLink(QStringLiteral("100_300")); }
void MainWindow::on_bt_100_401_clicked() { shell.desktopLink(QStringLiteral("100_400")); }
void MainWindow::on_bt_100_501_clicked() { shell.desktopLink(QStringLiteral("100_500")); }
// The two buttons of each pair open the same ini group.
void MainWindow::on_bt_300_100_clicked() { openUrlApplication(QStringLiteral("300_100")); }
void MainWindow::on_bt_300_101_clicked() { openUrlApplication(QStringLiteral("300_100")); }
void MainWindow::on_bt_300_200_clicked() { openUrlApplication(QStringLiteral("300_200")); }
void MainWindow::on_bt_300_201_clicked() { openUrlApplication(QStringLiteral("300_200")); }
void MainWindow::on_bt_300_300_clicked() { openUrlApplication(QStringLiteral("300_300")); }
void MainWindow::on_bt_300_301_clicked() { openUrlApplication(QStringLiteral("300_300")); }
void MainWindow::on_bt_300_400_clicked() { openUrlApplication(QStringLiteral("300_400")); }
void MainWindow::on_bt_300_401_clicked() { openUrlApplication(QStringLiteral("300_400")); }
void MainWindow::on_bt_300_500_clicked() { openUrlApplication(QStringLiteral("300_500")); }
void MainWindow::on_bt_300_501_clicked() { openUrlApplication(QStringLiteral("300_500")); }

// ---- settings page

namespace {

PrinterOptions::Widgets printerWidgets(Ui::MainWindow *ui)
{
    PrinterOptions::Widgets widgets;
    widgets.hasPrinter = ui->checkBox_has_printer;
    widgets.deleteFileOnStart = ui->checkBox_DeleteFileOnStart;
    widgets.model = ui->comboBox_PrintModel;
    widgets.mode = ui->comboBox_PrintMode;
    widgets.port = ui->comboBox_PrintPort;
    widgets.baudRate = ui->comboBox_PrintBaudrate;
    return widgets;
}

// Built on each call, so the captions follow a change of language. Naming MainWindow::tr keeps the
// texts in that class's translation context, which a free function does not have.
PrinterOptions::Captions printerCaptions()
{
    PrinterOptions::Captions captions;
    captions.connection = MainWindow::tr("Connection");
    captions.serial = MainWindow::tr("Serial port");
    captions.parallel = MainWindow::tr("Parallel port");
    captions.ethernet = MainWindow::tr("Ethernet port");
    captions.port = MainWindow::tr("Printer machine port");
    captions.baudRate = MainWindow::tr("Baud Rate");
    return captions;
}

// With data, each text is stored a second time as the item's data, so that the entry can be
// selected by its stored value.
void fillTexts(QComboBox *box, const QStringList &texts, bool withData)
{
    for (const QString &text : texts)
        box->addItem(text, withData ? QVariant(text) : QVariant());
}

} // namespace

void MainWindow::on_frame_context_stacked_currentChanged(int index)
{
    if (index == 2)
        loadSettings();
}

// Runs on each change to the settings page, so the boxes are cleared before they are filled;
// otherwise their entries would double. Refilling also brings the captions into the current
// language.
void MainWindow::loadSettings()
{
    ui->widget_backup->setVisible(serverStatus->localServer());
    auto settings = ConfigIni::open();

    settings->beginGroup(QStringLiteral("briskohq"));
    const QString host = settings->value(QStringLiteral("host")).toString();
    const QString port = settings->value(QStringLiteral("port")).toString();
    if (host.isEmpty())
        ui->radioButton_searchServer->setChecked(true);
    if (!port.isEmpty())
        ui->radioButton_config_server->setChecked(true);
    // The defaults only fill the two fields. The radio buttons above were set from the stored
    // values without defaults, so an untouched installation still shows the search option.
    ui->text_server_ip->setText(settings->value(QStringLiteral("host"), QStringLiteral("127.0.0.1")).toString());
    ui->text_server_port->setText(settings->value(QStringLiteral("port"), QStringLiteral("7070")).toString());
    ui->checkBox_hideCursor->setChecked(settings->value(QStringLiteral("hide_cursor")).toString() == QLatin1String("1"));
    ui->checkBox_closeSys->setChecked(settings->value(QStringLiteral("close_system")).toString() == QLatin1String("1"));
    ui->checkBox_quitConfirm->setChecked(settings->value(QStringLiteral("quit_confirm")).toString()
                                         == QLatin1String("1"));
    // Checking a radio button from code does not send clicked(), so the slots that show or hide
    // these fields do not run and it is done here.
    ui->widget_network_host_port->setVisible(!ui->radioButton_searchServer->isChecked());
    settings->endGroup();

    settings->beginGroup(QStringLiteral("Kavenu"));
    ui->line_edit_backup_dir->setText(settings->value(QStringLiteral("backupDir")).toString());
    ui->spinBox_h->setValue(settings->value(QStringLiteral("backupHour")).toInt());
    ui->spinBox_m->setValue(settings->value(QStringLiteral("backupMinute")).toInt());
    settings->endGroup();

    settings->beginGroup(QStringLiteral("ic"));
    ui->comboBox_devicetype->clear();
    ui->comboBox_devicetype->addItem(tr("Card Model"));
    ui->comboBox_devicetype->addItem(tr("Ming Wah"), QStringLiteral("MW"));
    ui->comboBox_devicetype->addItem(tr("Desheng"), QStringLiteral("DS"));
    ui->comboBox_devicetype->addItem(tr("Ming Wah RF"), QStringLiteral("MWRF"));
    PrinterOptions::selectData(ui->comboBox_devicetype, settings->value(QStringLiteral("deviceType")).toString());

    // The caption takes index 0, so COM1 to COM9 sit at the index of their own number.
    QStringList ports{tr("Card machine port")};
    for (int i = 1; i <= 9; ++i)
        ports << QStringLiteral("COM%1").arg(i);
    ui->comboBox_commport->clear();
    fillTexts(ui->comboBox_commport, ports, false);
    // This port is stored counting from zero: 2 selects index 3, which is COM3. A number past the
    // end, such as 9, falls back to the caption.
    const int portIndex = settings->value(QStringLiteral("comport")).toInt() + 1;
    ui->comboBox_commport->setCurrentIndex(portIndex > ui->comboBox_commport->count() - 1 ? 0 : portIndex);

    ui->comboBox_baudrate->clear();
    ui->comboBox_baudrate->addItem(tr("Baud Rate"));
    fillTexts(ui->comboBox_baudrate, PrinterOptions::baudRates(), true);
    PrinterOptions::selectData(ui->comboBox_baudrate, settings->value(QStringLiteral("baudrate")).toString());
    settings->endGroup();

    settings->beginGroup(QStringLiteral("customer_display"));
    ui->comboBox_customer_display_commport->clear();
    fillTexts(ui->comboBox_customer_display_commport, ports, false);
    // Here the port is stored by its name, "COM3", not by a number. A name that is not in the list
    // gives -1 and leaves the box without a selection.
    ui->comboBox_customer_display_commport->setCurrentIndex(
        ui->comboBox_customer_display_commport->findText(settings->value(QStringLiteral("comport")).toString(),
                                                         Qt::MatchFixedString | Qt::MatchCaseSensitive));
    ui->comboBox_customer_display_baudrate->clear();
    ui->comboBox_customer_display_baudrate->addItem(tr("Baud Rate"));
    fillTexts(ui->comboBox_customer_display_baudrate, QStringList{QStringLiteral("2400"), QStringLiteral("4800")}
                                                          + PrinterOptions::baudRates(),
              true);
    PrinterOptions::selectData(ui->comboBox_customer_display_baudrate,
                               settings->value(QStringLiteral("baudrate")).toString());
    settings->endGroup();

    // Read outside the groups, hence the full key. It is kept in a variable because the settings
    // object is released before the check box is set.
    const int requireLogin = settings->value(QStringLiteral("briskohq/require_login")).toInt();
    settings.reset();

    PrinterOptions::load(printerWidgets(ui), printerCaptions());
    ui->checkBox_need_login->setChecked(requireLogin == 1);
}

void MainWindow::on_comboBox_PrintMode_currentIndexChanged(int index)
{
    // currentIndexChanged is sent for changes made by code as well as by the user, so the port
    // list also follows a mode that is set while loading.
    PrinterOptions::rebuildPorts(printerWidgets(ui), printerCaptions(), index);
    // With the speed box four boxes share the row: there the model box keeps a bounded width (its
    // list still opens wide enough for long names), so the port and speed boxes keep their captions.
    ui->comboBox_PrintModel->setSizeAdjustPolicy(index == PrinterOptions::SerialMode
                                                     ? QComboBox::AdjustToMinimumContentsLengthWithIcon
                                                     : QComboBox::AdjustToContents);
}

// The counterpart of loadSettings(): both have to use the same groups, keys and forms of value.
// The boxes handled here that are left at their caption have their key removed rather than stored
// empty.
void MainWindow::on_save_settings_clicked()
{
    auto settings = ConfigIni::open();

    settings->beginGroup(QStringLiteral("briskohq"));
    if (ui->radioButton_config_server->isChecked()) {
        settings->setValue(QStringLiteral("host"), ui->text_server_ip->text());
        settings->setValue(QStringLiteral("port"), ui->text_server_port->text());
    } else {
        settings->remove(QStringLiteral("host"));
        settings->remove(QStringLiteral("port"));
    }
    settings->endGroup();

    settings->beginGroup(QStringLiteral("ic"));
    // Index 0 is the caption and -1 means no selection, so anything below 1 removes the key. The
    // item's data is stored, such as "MW", because its text changes with the language.
    if (ui->comboBox_devicetype->currentIndex() < 1)
        settings->remove(QStringLiteral("deviceType"));
    else
        settings->setValue(QStringLiteral("deviceType"), ui->comboBox_devicetype->currentData());
    // Stored counting from zero, as loadSettings() expects: COM3 at index 3 is saved as 2.
    if (ui->comboBox_commport->currentIndex() < 1)
        settings->remove(QStringLiteral("comport"));
    else
        settings->setValue(QStringLiteral("comport"), ui->comboBox_commport->currentIndex() - 1);
    if (ui->comboBox_baudrate->currentIndex() < 1)
        settings->remove(QStringLiteral("baudrate"));
    else
        settings->setValue(QStringLiteral("baudrate"), ui->comboBox_baudrate->currentText());
    settings->endGroup();

    settings->beginGroup(QStringLiteral("customer_display"));
    // Both boxes save the text they show, so this port is written as "COM3", unlike the card
    // reader's number above.
    for (const auto &entry : {qMakePair(QStringLiteral("comport"), ui->comboBox_customer_display_commport),
                              qMakePair(QStringLiteral("baudrate"), ui->comboBox_customer_display_baudrate)}) {
        if (entry.second->currentIndex() < 1)
            settings->remove(entry.first);
        else
            settings->setValue(entry.first, entry.second->currentText());
    }
    settings->endGroup();

    settings->beginGroup(QStringLiteral("Kavenu"));
    settings->setValue(QStringLiteral("backupDir"), ui->line_edit_backup_dir->text());
    settings->setValue(QStringLiteral("backupHour"), ui->spinBox_h->value());
    settings->setValue(QStringLiteral("backupMinute"), ui->spinBox_m->value());
    // Written with the same value on each save; no control of this page shows it.
    settings->setValue(QStringLiteral("initType"), QStringLiteral("0"));
    settings->endGroup();

    PrinterOptions::write(*settings, printerWidgets(ui));

    settings->beginGroup(QStringLiteral("briskohq"));
    settings->setValue(QStringLiteral("hide_cursor"), ui->checkBox_hideCursor->isChecked() ? 1 : 0);
    settings->setValue(QStringLiteral("close_system"), ui->checkBox_closeSys->isChecked() ? 1 : 0);
    settings->setValue(QStringLiteral("quit_confirm"), ui->checkBox_quitConfirm->isChecked() ? 1 : 0);
    // The login can be demanded only while a shop is logged in. Saving without one removes the key
    // even if the box is ticked.
    if (shopLoggedIn && ui->checkBox_need_login->isChecked())
        settings->setValue(QStringLiteral("require_login"), 1);
    else
        settings->remove(QStringLiteral("require_login"));
    settings->endGroup();

    // sync() makes the write happen now, so that status() can report its failure. The status has
    // to be read before the object is released, and the release comes before the message so that
    // the object is not held while the box is open.
    settings->sync();
    const bool saved = settings->status() == QSettings::NoError;
    settings.reset();
    message(saved ? tr("Save config data success.") : tr("Save config data failed."));
}

void MainWindow::on_radioButton_searchServer_clicked(bool checked)
{
    ui->widget_network_host_port->setVisible(!checked);
}

void MainWindow::on_radioButton_config_server_clicked(bool checked)
{
    ui->widget_network_host_port->setVisible(checked);
}

void MainWindow::on_checkBox_has_printer_clicked(bool checked)
{
    ui->widget_has_printer->setVisible(checked);
}

void MainWindow::on_checkBox_has_printer_stateChanged(int state)
{
    ui->widget_has_printer->setVisible(state != Qt::PartiallyChecked);
}

// This only tells the user: the tick stays, and on_save_settings_clicked() does not store it
// without a logged-in shop.
void MainWindow::on_checkBox_need_login_clicked(bool checked)
{
    if (checked && !shopLoggedIn)
        message(tr("You are not logged in, you can not use this feature."));
}

void MainWindow::on_bt_backup_dir_browse_clicked()
{
    const QString folder = QFileDialog::getExistingDirectory(
        this, tr("Select backup dir"), ui->line_edit_backup_dir->text(),
        QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks);
    // Cancelling the dialog gives an empty string, and the folder entered before stays. The tool
    // tip set below lets a path longer than the field be read in full.
    if (!folder.isEmpty())
        ui->line_edit_backup_dir->setText(folder);
    ui->line_edit_backup_dir->setToolTip(ui->line_edit_backup_dir->text());
}
