/*
 * Collects an administrator's name, passwords and verification code, checks them locally and
 * submits them through one remote service object. A timer starts the picture loading after
 * construction and repeats it until a first picture has been shown. Saving goes on to the service
 * only when the local checks pass; success closes the panel, failure fetches a new picture and
 * then reports. Closing deletes the panel, so code that continues after a service call first
 * checks a guarded pointer to it.
 */
#include "qaddlocaladmin.h"
#include "ui_qaddlocaladmin.h"

#include "outsidepicture.h"
#include "outsidetext.h"
#include "qmessagedialog.h"
#include "qremoteservice.h"

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QPointer>
#include <QRegExp>
#include <QRegExpValidator>
#include <QScreen>
#include <QTimer>

namespace {

const char NamePattern[] = "^[A-Za-z0-9_]{1,20}$";

// An empty name is merely Intermediate to the validator, so it fails here just as a bad character
// or a 21st character does: "shop_1" passes, "shop-1" does not.
bool validName(const QString &text)
{
    QRegExpValidator validator(QRegExp(QLatin1String(NamePattern), Qt::CaseSensitive, QRegExp::RegExp));
    QString copy = text;
    int pos = 0;
    return validator.validate(copy, pos) == QValidator::Acceptable;
}

} // namespace

QAddLocalAdmin::QAddLocalAdmin(QWidget *parent)
    : QWidget(parent)
    , ui(new Ui::QAddLocalAdmin)
{
    ui->setupUi(this);
    name_error_shown = false;
    image_loaded = false;

    remote = new QRemoteService(this);
    connect(remote, &QRemoteService::error, this, &QAddLocalAdmin::error);
    error(QString());

    // Without a parent the panel is a window of its own: centred on the screen.
    const QRect area = parent ? parent->rect() : QGuiApplication::primaryScreen()->availableGeometry();
    // For a 400x300 panel in a 1920x1080 area at 0,0 this gives 760,390.
    move(area.x() + (area.width() - width()) / 2, area.y() + (area.height() - height()) / 2);

    QTimer::singleShot(500, this, &QAddLocalAdmin::refresh_image);

    setWindowModality(Qt::ApplicationModal);
    setAttribute(Qt::WA_TranslucentBackground, true);
    setAttribute(Qt::WA_DeleteOnClose, true);
}

QAddLocalAdmin::~QAddLocalAdmin()
{
    // Frees only the struct of pointers; the widgets and the remote service are children, which
    // QWidget's destructor deletes.
    delete ui;
}

void QAddLocalAdmin::error(QString message)
{
    ui->widget_message->setVisible(!message.isEmpty());
    OutsideText::showIn(ui->label_message, message, 3);
    ui->label_message->setToolTip(OutsidePicture::plainText(message));
}

void QAddLocalAdmin::refresh_image()
{
    // The request waits in a nested loop; the panel may be closed meanwhile.
    QPointer<QAddLocalAdmin> self(this);
    const QByteArray bytes = remote->load_image();
    if (!self)
        return;
    // The server's bytes: a picture of more pixels than the budget is not decoded.
    const QImage image = OutsidePicture::decode(bytes, "verification picture");
    if (!image.isNull()) {
        ui->label_valid_image->setPixmap(QPixmap::fromImage(
            image.scaled(ui->label_valid_image->size(), Qt::IgnoreAspectRatio, Qt::FastTransformation)));
        // Stays true from here on: a later failed refresh keeps the old picture and is not
        // retried.
        image_loaded = true;
    }
    if (!image_loaded)
        QTimer::singleShot(500, this, &QAddLocalAdmin::refresh_image);
}

void QAddLocalAdmin::on_bt_refresh_image_clicked()
{
    ui->bt_refresh_image->hide();
    QPointer<QAddLocalAdmin> self(this);
    refresh_image();
    // The three seconds count from the end of the request. The button is the timer's context, so
    // closing the panel cancels the call.
    if (self)
        QTimer::singleShot(3000, ui->bt_refresh_image, &QWidget::show);
}

void QAddLocalAdmin::on_lineedit_username_textChanged(const QString &text)
{
    // The hint appears once per panel, so typing does not raise it again; saving still checks the
    // name.
    if (name_error_shown)
        return;
    if (!validName(text)) {
        error(tr("Administrator user name can not lose Chinese, can only use numbers, letters, underscores!"));
        name_error_shown = true;
    }
}

void QAddLocalAdmin::on_bt_dialog_save_clicked()
{
    const QString name = ui->lineedit_username->text();
    const QString pwd = ui->lineedit_pwd->text();
    const QString rePwd = ui->lineedit_repwd->text();
    const QString shopPwd = ui->lineedit_shop_pwd->text();
    const QString kaptcha = ui->lineedit_kaptcha->text();

    // Tested before validName, which would also refuse an empty name but with the message about
    // characters.
    if (name.isEmpty()) {
        error(tr("The administrator's login name can not be empty!"));
        return;
    }
    if (!validName(name)) {
        error(tr("Administrator user name can not lose Chinese, can only use numbers, letters, underscores!"));
        return;
    }
    if (kaptcha.isEmpty()) {
        error(tr("Please enter the verification code!"));
        return;
    }
    if (pwd.isEmpty()) {
        error(tr("Please enter your login password!"));
        return;
    }
    if (rePwd != pwd) {
        error(tr("The two entered passwords do not match, please check!"));
        return;
    }
    if (shopPwd.isEmpty()) {
        error(tr("Please enter the store login password!"));
        return;
    }

    QPointer<QAddLocalAdmin> self(this);
    if (remote->addLocalAdminUser(name, pwd, rePwd, shopPwd, name, kaptcha)) {
        if (self)
            close();
        return;
    }
    if (!self)
        return;
    refresh_image();
    // Checked again because the refresh waits in an event loop too, and the dialog needs a living
    // parent.
    if (!self)
        return;
    QMessageDialog::information(this, tr("Message"), tr("Failed to add a local administrator account!"));
}

void QAddLocalAdmin::on_bt_dialog_close_clicked()
{
    close();
}

void QAddLocalAdmin::on_bt_dialog_cancel_clicked()
{
    close();
}
