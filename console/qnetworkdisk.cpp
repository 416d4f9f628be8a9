/*
 * A timer drives refresh(), which first looks at the status object handed in from outside and then
 * either queries the service or blanks the page. The cloud figures, the shop and the upload counts
 * are asked for in that order through one shared backoff, and the first request it reports as
 * failed ends the pass, leaving later fields as they were. The button's handler makes its own
 * checks on the same status and login flag before it opens the application.
 */
#include "qnetworkdisk.h"
#include "ui_qnetworkdisk.h"

#include "qmessagedialog.h"
#include "qremoteservice.h"
#include "qstatus.h"
#include "serverbackoff.h"

#include <QScriptEngine>
#include <QTimer>

namespace {
constexpr int RefreshIntervalMs = 5000;

// Gives an empty string for a missing, undefined or null property; toString() alone would put the
// word "undefined" or "null" on the page.
QString textOf(const QScriptValue &object, const char *name)
{
    const QScriptValue value = object.property(QLatin1String(name));
    return value.isValid() && !value.isUndefined() && !value.isNull() ? value.toString() : QString();
}
} // namespace

QNetworkDisk::QNetworkDisk(QWidget *parent)
    : QWidget(parent)
    , ui(new Ui::QNetworkDisk)
{
    ui->setupUi(this);
    service = new QRemoteService(this);
    // The backoff works on the service, which is a child of this widget. Members are destroyed
    // before the QObject base deletes its children, so the backoff goes first.
    backoff = std::make_unique<ServerBackoff>(service, QStringLiteral("Network disk"));
    ui->widget_network_disk_status_detail->hide();
    clearValues();
    shopLoggedIn = false;
    refreshTimer = new QTimer(this);
    connect(refreshTimer, &QTimer::timeout, this, &QNetworkDisk::refresh);
    refreshTimer->start(RefreshIntervalMs);
}

QNetworkDisk::~QNetworkDisk()
{
    refreshTimer->stop();
    delete ui;
}

// The pointer is kept but not owned: later timer ticks and button clicks read it, so it must stay
// valid until it is replaced. Null counts as not connected.
void QNetworkDisk::setStatus(QStatus *value)
{
    status = value;
}

void QNetworkDisk::setShopLogin(bool loggedIn)
{
    shopLoggedIn = loggedIn;
}

// Leaves the shop line and the headings alone; refresh() blanks those itself when the cloud is not
// connected.
void QNetworkDisk::clearValues()
{
    for (QLabel *label : {ui->label_capacity_status, ui->label_set_data, ui->label_member_data, ui->label_raw_data,
                          ui->label_operating_data, ui->network_disk_message, ui->network_disk_file_message})
        label->clear();
}

void QNetworkDisk::refresh()
{
    if (status && status->cloud()) {
        ui->frame_network_disk_status_image->setStyleSheet(QStringLiteral("image:url(:/images/ico_big_cloud_ok.png);"));
        ui->label_network_disk_connected->setText(tr("connected"));
        ui->label_2->setText(tr("Network disk usage"));
        ui->label_5->setText(tr("Setting Data"));
        ui->label_6->setText(tr("Member Data"));
        ui->label_7->setText(tr("Raw Data"));
        ui->label_8->setText(tr("Operating Data"));
        ui->label_9->setText(tr("Capacity Status"));

        // While the server does not answer in time it is asked only now and then, nothing more
        // in a refresh after a time-out, and the page keeps what it showed.
        if (!backoff->due())
            return;
        // Created after the backoff check, so a skipped pass does not pay for an engine. The
        // script values below belong to it and must not outlive this call.
        QScriptEngine engine;
        QScriptValue cloudStatus = engine.newObject();
        bool haveStatus = false;
        if (!backoff->ask([&] { haveStatus = service->getCloudStatus(&cloudStatus); }))
            return;
        const QList<QPair<QLabel *, const char *>> values = {
            {ui->label_capacity_status, "capacityStatus"}, {ui->label_set_data, "setData"},
            {ui->label_member_data, "memberData"}, {ui->label_raw_data, "rawData"},
            {ui->label_operating_data, "operatingData"}};
        // An answer without success blanks the five figures, whereas a failed ask() has already
        // returned and left them standing.
        for (const auto &value : values)
            value.first->setText(haveStatus ? textOf(cloudStatus, value.second) : QString());

        QScriptValue shop = engine.newObject();
        bool haveShop = false;
        if (!backoff->ask([&] { haveShop = service->getShop(&shop); }))
            return;
        // Without success the previous shop text stays; a shop without a code clears it. Name
        // "North" with code "12" shows as "North(12)". Both arguments go into one arg() call, so a
        // "%2" inside the name is not replaced.
        if (haveShop) {
            const QString code = textOf(shop, "code");
            ui->network_disk_shop_info->setText(
                code.isEmpty() ? QString() : QStringLiteral("%1(%2)").arg(textOf(shop, "name"), code));
        }

        int count = 0;
        int attachmentCount = 0;
        QScriptValue waiting = engine.newObject();
        bool haveCount = false;
        if (!backoff->ask([&] { haveCount = service->getWaitSendRecordCount(&waiting); }))
            return;
        if (haveCount) {
            count = waiting.property(QStringLiteral("count")).toInt32();
            attachmentCount = waiting.property(QStringLiteral("attachmentCount")).toInt32();
        }
        ui->network_disk_message->setText(tr("Data backup,%1 did not upload").arg(count));
        ui->network_disk_file_message->setText(tr("File backup,%1 did not upload").arg(attachmentCount));
        return;
    }

    ui->frame_network_disk_status_image->setStyleSheet(QStringLiteral("image:url(:/images/ico_big_cloud_error.png);"));
    clearValues();
    ui->network_disk_shop_info->clear();
    ui->label_network_disk_connected->setText(tr("not connected"));
    for (QLabel *heading : {ui->label_2, ui->label_5, ui->label_6, ui->label_7, ui->label_8, ui->label_9})
        heading->clear();
}

void QNetworkDisk::on_bt_open_network_disk_clicked()
{
    // The first condition that fails picks the message. The staff count comes last because it asks
    // the service, which makes sense only once the server is started, has an address and the shop
    // is logged in.
    QString refusal;
    if (!status || !status->started() || status->ip().isEmpty())
        refusal = tr("Service not started, please start it .");
    else if (!shopLoggedIn)
        refusal = tr("The stores not logged in, you can not use this feature.");
    else if (service->user_count() <= 0)
        refusal = tr("Have not yet been added staff, first add an administrator");
    if (!refusal.isEmpty()) {
        QMessageDialog::information(this, tr("Message"), refusal, QString(), QString(), false);
        return;
    }
    shell.desktopLink(QStringLiteral("application.cloud"));
}

void QNetworkDisk::changeEvent(QEvent *event)
{
    // Restores the form's own texts in the new language; the headings and connection text set by
    // refresh() follow on its next run.
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange)
        ui->retranslateUi(this);
}
