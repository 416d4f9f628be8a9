/*
 * Fetches the shop's details and language while the dialog is being built, so the constructor
 * returns only after both requests have ended, and sends them back in two steps on Save. The
 * details go first, and the language follows only if they were accepted; each success has its own
 * signal. Errors of the service appear in the message row through error(), while a failed save
 * also opens a box. The password is used by saving alone, so it can be set after construction.
 */
#include "qchangeshopinfo.h"
#include "ui_qchangeshopinfo.h"

#include "popup.h"
#include "qmessagedialog.h"
#include "qremoteservice.h"

#include <QEvent>
#include <QPointer>
#include <QScriptEngine>

namespace {
const char kChinese[] = "zh_CN";
const char kEnglish[] = "en_US";
}

QChangeShopInfo::QChangeShopInfo(QWidget *parent)
    : QWidget(parent)
    , ui(new Ui::QChangeShopInfo)
{
    ui->setupUi(this);
    error(QString());
    service = new QRemoteService(this);
    // Connected before the requests below, so that an error they raise already reaches the message
    // row.
    connect(service, &QRemoteService::error, this, &QChangeShopInfo::error);

    // Script values depend on their engine, so both stay local and only plain texts are kept.
    QScriptEngine engine;
    QScriptValue detail = engine.newObject();
    if (service->getShopDetail(&detail)) {
        ui->lineEdit_name->setText(detail.property(QStringLiteral("name")).toString());
        ui->lineEdit_zip_code->setText(detail.property(QStringLiteral("zipCode")).toString());
        ui->lineEdit_address->setText(detail.property(QStringLiteral("address")).toString());
        ui->lineEdit_linkman->setText(detail.property(QStringLiteral("linkman")).toString());
        ui->lineEdit_tel->setText(detail.property(QStringLiteral("phone1")).toString());
    }

    QScriptValue config = engine.newObject();
    if (service->language(&config)) {
        // Kept for Save, where it tells updateLanguage() which item to change.
        languageItemId = config.property(QStringLiteral("configItemId")).toString();
        const QScriptValue value = config.property(QStringLiteral("value"));
        if (value.toString() == QLatin1String(kEnglish)) {
            ui->bt_lang_en->setChecked(true);
        } else if (value.isNull() || value.toString() == QLatin1String(kChinese)) {
            // A null value counts as Chinese; an unknown language leaves the buttons as the form
            // set them.
            ui->bt_lang_cn->setChecked(true);
        }
    }

    Popup::setUp(this);
    setAttribute(Qt::WA_DeleteOnClose, true);
}

QChangeShopInfo::~QChangeShopInfo()
{
    // The form object is a plain class outside Qt's parent chain, so it needs its own delete.
    delete ui;
}

void QChangeShopInfo::setPassword(QString password)
{
    shopPassword = password;
}

void QChangeShopInfo::error(QString text)
{
    Popup::showMessage(ui->widget_message, ui->label_message, text);
}

void QChangeShopInfo::on_bt_dialog_close_clicked()
{
    close();
}

void QChangeShopInfo::on_bt_dialog_cancel_clicked()
{
    close();
}

void QChangeShopInfo::on_lineEdit_name_editingFinished()
{
    // Only a reminder, as the focus may still leave the field; Save repeats the test and stops
    // there.
    if (ui->lineEdit_name->text().isEmpty())
        error(tr("Please input shop name."));
}

void QChangeShopInfo::on_bt_dialog_save_clicked()
{
    if (ui->lineEdit_name->text().isEmpty()) {
        error(tr("Please input shop name."));
        return;
    }
    // Blocks a second press while the requests run. It is not enabled again, since the dialog
    // closes after success and failure alike.
    ui->bt_dialog_save->setEnabled(false);

    QMap<QString, QString> detail;
    detail.insert(QStringLiteral("name"), ui->lineEdit_name->text());
    detail.insert(QStringLiteral("zipCode"), ui->lineEdit_zip_code->text());
    detail.insert(QStringLiteral("address"), ui->lineEdit_address->text());
    detail.insert(QStringLiteral("linkman"), ui->lineEdit_linkman->text());
    detail.insert(QStringLiteral("phone1"), ui->lineEdit_tel->text());
    const QString language = QLatin1String(ui->bt_lang_cn->isChecked() ? kChinese : kEnglish);

    // The boxes wait in nested loops; the dialog may be gone when they return.
    QPointer<QChangeShopInfo> self(this);
    if (service->updateShopDetail(detail, shopPassword)) {
        emit shopNameChanged();
        // The two requests are not one transaction: if this one fails, the new details stay saved
        // and shopNameChanged() has already been sent.
        if (service->updateLanguage(languageItemId, language, shopPassword))
            emit languageChanged(language);
        else
            QMessageDialog::information(this, tr("Error"), tr("Update language failure."));
    } else {
        QMessageDialog::information(this, tr("Error"), tr("Update shop detail failure."));
    }
    if (self)
        close();
}

void QChangeShopInfo::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange)
        ui->retranslateUi(this);
}
