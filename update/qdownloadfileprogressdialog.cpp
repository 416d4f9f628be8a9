/*
 * Fills a generated form with what its owner tells it: each setter writes straight into one
 * widget, and nothing is kept here, so errorMessage() reads its text back from the label itself.
 */
#include "qdownloadfileprogressdialog.h"
#include "ui_qdownloadfileprogressdialog.h"

QDownloadFileProgressDialog::QDownloadFileProgressDialog(QWidget *parent)
    : QWidget(parent)
    , ui(new Ui::QDownloadFileProgressDialog)
{
    ui->setupUi(this);
    setWindowOpacity(1.0);
    // Set before the window is shown, because setWindowFlags() hides a widget that is already
    // visible.
    setWindowFlags(Qt::WindowFlags(0x4080F));
    setWindowModality(Qt::ApplicationModal);
    setAttribute(Qt::WA_TranslucentBackground);
}

QDownloadFileProgressDialog::~QDownloadFileProgressDialog()
{
    delete ui;
}

QString QDownloadFileProgressDialog::errorMessage() const
{
    return ui->label_error_message->text();
}

void QDownloadFileProgressDialog::setRange(int minimum, int maximum)
{
    ui->progressBar->setRange(minimum, maximum);
}

void QDownloadFileProgressDialog::setValue(int value)
{
    ui->progressBar->setValue(value);
}

void QDownloadFileProgressDialog::setErrorMessage(QString text)
{
    ui->label_error_message->setText(text);
}

void QDownloadFileProgressDialog::setMessage(QString text)
{
    ui->label_2->setText(text);
}
