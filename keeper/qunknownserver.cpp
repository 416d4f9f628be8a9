/*
 * Shows the installation page and runs the installer from its button. The installer's progress
 * signal moves the page from its first view to the progress view, and a reset brings back the
 * first view with its original text. Tomcat is stopped and started through the local service page
 * when one has been set.
 */
#include "qunknownserver.h"
#include "ui_qunknownserver.h"

#include "briskopaths.h"
#include "qinstallservice.h"
#include "qlocalservice.h"
#include "qmessagedialog.h"
#include "serverpages.h"

#include <QDebug>
#include <QDir>
#include <QEvent>

QUnknownServer::QUnknownServer(QWidget *parent)
    : QWidget(parent, Qt::WindowFlags())
    , ui(new Ui::QUnknownServer)
{
    ui->setupUi(this);
    // Taken before any progress text overwrites the label, since reset() puts this copy back.
    statusText = ui->label_status_unknown->text();
    reset();
}

QUnknownServer::~QUnknownServer()
{
    delete ui;
}

void QUnknownServer::setLocalService(QLocalService *service)
{
    localService = service;
}

void QUnknownServer::reset()
{
    ui->label_status_unknown->setText(statusText);
    ui->server_install_stacked->setCurrentIndex(0);
}

void QUnknownServer::progress(int value, QString text)
{
    // Only the first report has to switch the view; later ones just update the bar and the text.
    if (ui->server_install_stacked->currentIndex() == 0)
        ui->server_install_stacked->setCurrentIndex(1);
    ui->download_file_progressBar->setValue(value);
    ui->label_status_unknown->setText(
        QStringLiteral("<html><head/><body><p><span style=\"color:#55FF00;\">%1</span></p></body></html>").arg(text));
}

void QUnknownServer::on_bt_install_server_clicked()
{
    const QString pgsql = QDir::toNativeSeparators(BriskoPaths::root() + QStringLiteral("/pgsql"));
    qDebug().noquote() << "pgsql dir: " + pgsql;
    if (QInstallService::isInstalled()) {
        QMessageDialog::information(nullptr, tr("Message"),
                                    tr("You have already installed, and if you want to reinstall, please uninstall and try again!"));
        return;
    }

    // Lives on the stack, so its connections end with it and a second click starts with a new
    // installer.
    QInstallService installer;
    connect(&installer, qOverload<int, QString>(&QInstallService::progress), this, &QUnknownServer::progress);
    // Without the local page the installation runs without stopping and starting Tomcat.
    if (localService) {
        // The QPointer turns null if the local page is destroyed first, so no dead object is
        // connected.
        connect(&installer, &QInstallService::stopTomcatService, localService.data(), &QLocalService::stopTomcatService);
        connect(&installer, &QInstallService::startTomcatService, localService.data(), &QLocalService::startTomcatService);
    }
    installer.install(QInstallService::ServerInstall);
    // Runs after the installation whatever its outcome, so the button's view is there for another
    // try.
    reset();
}

void QUnknownServer::paintEvent(QPaintEvent *)
{
    ServerPages::paintStyledBackground(this);
}

void QUnknownServer::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange)
        ui->retranslateUi(this);
}
