#include "mainwindow.h"
#include "ui_mainwindow.h"

#include "fileversion.h"
#include "qcommandlistwidget.h"
#include "qlabeledimagebutton.h"
#include "qmessagedialog.h"
#include "qprintthread.h"
#include "qremoteservice.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDesktopServices>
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
    appIni = new QSettings(QStringLiteral(":/others/brisko.ini"), QSettings::IniFormat, this);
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

    ui->frame_ic_card->hide();

    auto *navLayout = new QHBoxLayout(ui->frame_top_left);
    navLayout->setObjectName(QStringLiteral("frame_top_left_layout"));
    navLayout->setSpacing(0);
    navLayout->setContentsMargins(22, 8, 4, 0);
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

    commandList = new QCommandListWidget(ui->centralWidget);
    commandList->hide();
    commandList->setGeometry(0, 0, 170, 170);

    remoteService = new QRemoteService(this);
    connect(remoteService, &QRemoteService::error, this, &MainWindow::error);

    printThread = new QPrintThread(this);
    printThread->start(QThread::InheritPriority);

    ui->label_version->setText(fileVersion(QCoreApplication::applicationFilePath()));

    ui->frame_touch->hide();

    shopLoggedIn = false;
    cloudLoginShown = false;
    canceled = false;
    dragging = false;

    pollTimer = new QTimer(this);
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

    ui->video_webView->page()->setLinkDelegationPolicy(QWebPage::DelegateAllLinks);
    connect(ui->video_webView->page(), &QWebPage::linkClicked, this, &MainWindow::urlClick);
}

MainWindow::~MainWindow()
{
    // The printing thread ends its current file and stops in its destructor.
    delete printThread;
    printThread = nullptr;
    delete ui;
}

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

void MainWindow::urlClick(QUrl url)
{
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) {
        qWarning("link not opened, not a web address: %s", qPrintable(url.scheme()));
        return;
    }
    QDesktopServices::openUrl(url);
}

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

void MainWindow::on_bt_700_clicked()
{
    ui->frame_context_stacked->setCurrentIndex(2);
}

void MainWindow::on_bt_system_close_clicked()
{
    close();
    QCoreApplication::quit();
}

void MainWindow::on_bt_system_min_clicked()
{
    setWindowState(Qt::WindowMinimized);
}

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
        ui->retranslateUi(this);
        // The form's text of the version label is a placeholder.
        ui->label_version->setText(fileVersion(QCoreApplication::applicationFilePath()));
        labelNavButtons();
    }
}
