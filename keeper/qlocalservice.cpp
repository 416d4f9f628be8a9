/*
 * Turns the monitor's service events into what the page shows, and runs the user's actions against
 * the local server. An application-wide event filter records the web server's state and opens a
 * wait box for pending starts and stops. The started view also needs setStarted(true), so a
 * Running event has to come before that call. The signals started() and stopped() then close the
 * box and end its timer. Start and Stop go to the installer member, while backup and restore
 * borrow the status area for their progress and give it back afterwards.
 */
#include "qlocalservice.h"
#include "ui_qlocalservice.h"

#include "qaddlocaladmin.h"
#include "qbackup.h"
#include "qlabeledimagebutton.h"
#include "qmessagedialog.h"
#include "qremoteservice.h"
#include "qrestore.h"
#include "qtipmessage.h"
#include "serverpages.h"

#include <QApplication>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QSpacerItem>

namespace {

// Service-state events: 2000 plus the service-notify bit of the web server's state.
enum ServiceEvent {
    // Qt leaves event numbers from 1000 to 65535 to applications, so these do not clash with its
    // own. For a service state n from 1 to 7 the number is 2000 + (1 << (n - 1)): stopped, 1,
    // gives 2001 and running, 4, gives 2008.
    Stopped = 2001,
    StartPending = 2002,
    StopPending = 2004,
    Running = 2008,
    ContinuePending = 2016,
    PausePending = 2032,
    Paused = 2064,
    // Stands outside that pattern, as 2000 + 512; the log writes it as DELETE_PENDING.
    Unreadable = 2512,
};

// Three minutes, counted from the moment the wait box appears.
const int WaitLimitMs = 180000;

// Doubles as the filter's test for a service event: nullptr means it is none, so a number added to
// the enum has no effect until it has a format here. Each format takes exactly one int.
const char *eventLogFormat(int type)
{
    switch (type) {
    case Stopped: return "TOMCAT_SERVICE_NOTIFY_STOPPED: %d";
    case StartPending: return "TOMCAT_SERVICE_NOTIFY_START_PENDING: %d";
    case StopPending: return "TOMCAT_SERVICE_NOTIFY_STOP_PENDING: %d";
    case Running: return "TOMCAT_SERVICE_NOTIFY_RUNNING: %d";
    case ContinuePending: return "TOMCAT_SERVICE_NOTIFY_CONTINUE_PENDING: %d";
    case PausePending: return "TOMCAT_SERVICE_NOTIFY_PAUSE_PENDING: %d";
    case Paused: return "TOMCAT_SERVICE_NOTIFY_PAUSED: %d";
    case Unreadable: return "TOMCAT_SERVICE_NOTIFY_DELETE_PENDING: %d";
    default: return nullptr;
    }
}

} // namespace

QLocalService::QLocalService(QWidget *parent)
    : QWidget(parent)
    , ui(new Ui::QLocalService)
{
    waitTimer.setObjectName(QStringLiteral("waitTimer"));
    ui->setupUi(this);

    // A layout built on the frame becomes the frame's own, and createToolButton fetches it through
    // parent->layout(), so it must exist before the first button.
    auto *row = new QHBoxLayout(ui->frame_local_server_started_buttons);
    row->setSpacing(0);
    row->setContentsMargins(0, 0, 0, 0);
    row->addItem(new QSpacerItem(20, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    QWidget *buttons = ui->frame_local_server_started_buttons;
    // setupUi connects slots by name only for widgets that exist at that time; these buttons come
    // later and need their connections made by hand.
    connect(createToolButton(buttons, tr("Register"), QStringLiteral("bt_server_100")),
            &QLabeledImageButton::clicked, this, &QLocalService::on_bt_server_100_clicked);
    connect(createToolButton(buttons, tr("Backup"), QStringLiteral("bt_server_200")),
            &QLabeledImageButton::clicked, this, &QLocalService::on_bt_server_200_clicked);
    connect(createToolButton(buttons, tr("Restore"), QStringLiteral("bt_server_300")),
            &QLabeledImageButton::clicked, this, &QLocalService::on_bt_server_300_clicked);
    connect(createToolButton(buttons, tr("Add user"), QStringLiteral("bt_server_400")),
            &QLabeledImageButton::clicked, this, &QLocalService::on_bt_server_400_clicked);
    row->addItem(new QSpacerItem(20, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));

    // In both stacks 0 is the stopped view and 1 the started one; the status stack also has page 2
    // for the progress of a job.
    ui->frame_server_status_layout_stacked->setCurrentIndex(0);
    ui->local_server_status_stacked->setCurrentIndex(0);
    ui->label_server_stopped->show();
    ui->label_server_started->hide();
    setStarted(false);

    remote = new QRemoteService(this);
    vip = false;
    loggedIn = false;

    // On the application object the filter sees the events of every object in the main thread, so
    // eventFilter has to pass on whatever is not a service event.
    qApp->installEventFilter(this);

    waitBox();
}

QLocalService::~QLocalService()
{
    delete ui;
}

QLabeledImageButton *QLocalService::createToolButton(QWidget *parent, QString label, QString objectName)
{
    auto *button = new QLabeledImageButton(parent);
    parent->layout()->addWidget(button);
    button->setObjectName(objectName);
    button->setLabel(label);
    return button;
}

// tipBox turns null when the box is deleted, so ask here each time instead of keeping the pointer.
QTipMessage *QLocalService::waitBox()
{
    if (!tipBox) {
        tipBox = new QTipMessage(this);
        tipBox->hide();
    }
    return tipBox;
}

void QLocalService::setHost(QString host)
{
    ui->label_address_2->setText(host);
}

void QLocalService::setPort(QString port)
{
    ui->label_port_2->setText(port);
}

void QLocalService::setVip(bool value)
{
    vip = value;
}

void QLocalService::shopLogin(bool value)
{
    loggedIn = value;
    // The button has no member; it is found by the object name given in the constructor, and the
    // two must match.
    if (auto *reg = findChild<QLabeledImageButton *>(QStringLiteral("bt_server_100")))
        reg->setVisible(!value);
}

// The view is chosen from serviceState, so the event must be recorded first: setStarted(true)
// changes nothing during StartPending and shows the stopped view during Stopped.
void QLocalService::setStarted(bool started)
{
    if (started && serviceState == Running) {
        ui->frame_server_status_layout_stacked->setCurrentIndex(1);
        ui->local_server_status_stacked->setCurrentIndex(1);
        ui->label_server_stopped->hide();
        ui->label_server_started->show();
        // The parameter hides the signal of the same name, hence this->.
        emit this->started();
        waitTimer.stop();
    }
    if (serviceState == Stopped || serviceState == StopPending) {
        ui->frame_server_status_layout_stacked->setCurrentIndex(0);
        ui->local_server_status_stacked->setCurrentIndex(0);
        ui->label_server_stopped->show();
        ui->label_server_started->hide();
        // The address belongs to the run that ended; setHost and setPort have to be called again
        // after the next start.
        ui->label_address_2->clear();
        ui->label_port_2->clear();
        emit stopped();
    }
}

// The receiver is not checked: a service event is handled and consumed whichever object it was
// sent to.
bool QLocalService::eventFilter(QObject *watched, QEvent *event)
{
    const int type = event->type();
    const char *format = eventLogFormat(type);
    if (!format)
        return QObject::eventFilter(watched, event);

    // A repeated state is logged once but acted on each time: three StartPending events in a row
    // give one log line and three calls of beforeServiceStart.
    if (type != lastLoggedEvent) {
        lastLoggedEvent = type;
        qDebug(format, type);
    }
    switch (type) {
    case Stopped:
        // Set before setStarted, which reads it. That call emits stopped() too, so one event emits
        // it twice.
        serviceState = Stopped;
        emit stopped();
        setStarted(false);
        break;
    case StartPending:
        serviceState = StartPending;
        beforeServiceStart();
        break;
    case StopPending:
        serviceState = StopPending;
        beforeServiceStop();
        break;
    case Running:
        // Only recorded; the view changes and the wait box closes at the next setStarted(true).
        serviceState = Running;
        break;
    default:
        break;
    }
    return true;
}

void QLocalService::paintEvent(QPaintEvent *)
{
    ServerPages::paintStyledBackground(this);
}

QTipMessage *QLocalService::openWait(const QString &title)
{
    QTipMessage *box = waitBox();
    // The timer starts only with a hidden box: repeated pending events, or a stop following a
    // start in the same box, change the title without granting another three minutes.
    if (!box->isVisible()) {
        box->show();
        box->hideRestartButton();
        waitTimer.start(WaitLimitMs);
    }
    box->setTitle(title);
    box->setLabelText(tr("it may take a few minutes."));
    return box;
}

void QLocalService::beforeServiceStart()
{
    QTipMessage *box = openWait(tr("Server is starting, please wait ......"));
    // UniqueConnection keeps repeated StartPending events from stacking connections; a newly made
    // box is a new receiver and gets its own.
    connect(this, &QLocalService::started, box, &QWidget::hide, Qt::UniqueConnection);
    connect(this, &QLocalService::started, &waitTimer, &QTimer::stop, Qt::UniqueConnection);
    // A start that outlasts the limit is turned into a stop; its StopPending event then ties the
    // box to stopped().
    connect(&waitTimer, &QTimer::timeout, this, &QLocalService::stopTomcatService, Qt::UniqueConnection);
}

void QLocalService::beforeServiceStop()
{
    QTipMessage *box = openWait(tr("Server is stopping, please wait ......"));
    connect(this, &QLocalService::stopped, box, &QWidget::hide, Qt::UniqueConnection);
    connect(this, &QLocalService::stopped, &waitTimer, &QTimer::stop, Qt::UniqueConnection);
}

void QLocalService::startTomcatService()
{
    installer.startTomcat();
}

void QLocalService::stopTomcatService()
{
    installer.stopTomcat();
}

// Connected by setupUi through its name, on_ plus object plus signal; renaming the slot or the
// button breaks the link without a compile error.
void QLocalService::on_bt_start_server_clicked()
{
    installer.startTomcat();
}

void QLocalService::on_bt_stop_server_clicked()
{
    installer.stopTomcat();
}

void QLocalService::progress(int value, QString text)
{
    // A service event during the job can switch the stack back to the stopped view, so the page is
    // checked at each step.
    if (ui->local_server_status_stacked->currentIndex() != 2)
        ui->local_server_status_stacked->setCurrentIndex(2);
    ui->backup_restore_progress->setValue(value);
    ui->label_bakup_restore_message->setText(
        tr("<html><head/><body><p><span style=\"color:#FFFFFF;\">%1</span></p></body></html>").arg(text));
}

void QLocalService::on_bt_server_100_clicked()
{
    ServerPages::openRegisterPage(remote);
}

// Takes the button's path, so the VIP refusal and the file dialog apply here too.
void QLocalService::backup()
{
    on_bt_server_200_clicked();
}

void QLocalService::on_bt_server_200_clicked()
{
    if (vip) {
        QMessageDialog::information(this, tr("Message"),
                                    tr("This store is backed up to the network disk automatically; backup to a file is not available."));
        return;
    }
    // progress() moves the stack to page 2; the page shown now is put back at the end.
    const int page = ui->local_server_status_stacked->currentIndex();
    const QString suggested = QStringLiteral("%1/Brisko-%2.bko")
                                  .arg(QDir::homePath(), QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddHHmmss")));
    const QString file = QFileDialog::getSaveFileName(this, tr("Save File"), suggested, tr("Brisko backup file (*.bko)"));
    if (!file.isEmpty()) {
        QBackup job;
        QString outcome;
        connect(&job, qOverload<int, QString>(&QBackup::progress), this, &QLocalService::progress);
        // Keeps the last text that is not empty, so a closing step with an empty text does not
        // wipe the result.
        connect(&job, qOverload<int, QString>(&QBackup::progress), this, [&outcome](int, const QString &text) {
            if (!text.isEmpty())
                outcome = text;
        });
        job.backup(file);
        // The buttons take the progress area back next: the outcome stays until it is read.
        if (!outcome.isEmpty())
            QMessageDialog::information(this, tr("Message"), outcome);
    }
    ui->local_server_status_stacked->setCurrentIndex(page);
}

void QLocalService::on_bt_server_300_clicked()
{
    if (vip) {
        QMessageDialog::information(this, tr("Message"),
                                    tr("This store restores from the network disk; restore from a file is not available."));
        return;
    }
    // Zero means the user declined; any other answer goes on.
    if (QMessageDialog::critical(this, tr("Confirm"),
                                 tr("Recover data from your file, the existing data will be overwritten, and is determined to do so? "
                                    "If you are a network disk VIP users, please log in directly to the network drive and automatic "
                                    "recovery, do not recover from a file, it will lead to data errors."))
        == 0)
        return;
    const int page = ui->local_server_status_stacked->currentIndex();
    const QString file = QFileDialog::getOpenFileName(this, tr("Save File"), QDir::homePath(),
                                                      tr("Brisko backup file (*.bko *.bkx)"));
    if (!file.isEmpty()) {
        // No text is collected here as for a backup: QRestore reports its result in message boxes
        // of its own and ends with an empty progress text.
        QRestore job(nullptr);
        connect(&job, &QRestore::progress, this, &QLocalService::progress);
        job.restore(file);
    }
    ui->local_server_status_stacked->setCurrentIndex(page);
}

void QLocalService::on_bt_server_400_clicked()
{
    if (!loggedIn) {
        QMessageDialog::information(this, tr("Message"), tr("The stores not logged in, you can not use this feature."));
        return;
    }
    // activeWindow() is null while another application has the focus; the page's own window then
    // becomes the dialog's parent.
    QWidget *parent = QApplication::activeWindow();
    if (!parent)
        parent = window();
    (new QAddLocalAdmin(parent))->show();
}
