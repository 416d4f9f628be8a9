/*
 * Ties the printer form to PrinterOptions, which does the loading, the port list and the saving,
 * while this class hands over its widgets and translated captions. The constructor loads once, a
 * change of mode rebuilds the ports, and Save writes before it signals. Close and Cancel write
 * nothing.
 */
#include "qapplicationsettings.h"
#include "ui_qapplicationsettings.h"

#include "printeroptions.h"

#include <QEvent>

struct QApplicationSettings::Parts
{
    PrinterOptions::Widgets widgets;
    PrinterOptions::Captions captions;
};

QApplicationSettings::QApplicationSettings(QWidget *parent)
    : QWidget(parent)
    , ui(new Ui::QApplicationSettings)
{
    ui->setupUi(this);
    setAttribute(Qt::WA_TranslucentBackground, true);
    const Parts p = parts();
    PrinterOptions::load(p.widgets, p.captions);
}

QApplicationSettings::~QApplicationSettings()
{
    delete ui;
}

QApplicationSettings::Parts QApplicationSettings::parts() const
{
    // Filled anew on each call, so the captions come in the language installed at that moment.
    Parts p;
    p.widgets.hasPrinter = ui->checkBox_has_printer;
    p.widgets.deleteFileOnStart = ui->checkBox_DeleteFileOnStart;
    p.widgets.model = ui->comboBox_PrintModel;
    p.widgets.mode = ui->comboBox_PrintMode;
    p.widgets.port = ui->comboBox_PrintPort;
    p.widgets.baudRate = ui->comboBox_PrintBaudrate;
    p.captions.connection = tr("Connection");
    p.captions.serial = tr("Serial port");
    p.captions.parallel = tr("Parallel port");
    p.captions.ethernet = tr("Ethernet port");
    p.captions.port = tr("Printer machine port");
    p.captions.baudRate = tr("Baud Rate");
    return p;
}

void QApplicationSettings::on_bt_dialog_close_clicked()
{
    close();
}

void QApplicationSettings::on_comboBox_PrintMode_currentIndexChanged(int index)
{
    const Parts p = parts();
    PrinterOptions::rebuildPorts(p.widgets, p.captions, index);
}

void QApplicationSettings::on_bt_dialog_save_clicked()
{
    // Saving comes first so that a slot on configChanged that reads the settings again finds the
    // new values.
    PrinterOptions::save(parts().widgets);
    emit configChanged();
    close();
}

void QApplicationSettings::on_bt_dialog_cancel_clicked()
{
    // Changed entries stay in the widgets, as only the constructor loads them.
    close();
}

void QApplicationSettings::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange)
        ui->retranslateUi(this);
}
