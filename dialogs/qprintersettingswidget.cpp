/*
 * Lets the user edit the printer options in a form, while PrinterOptions does the loading, the
 * saving and the rebuilding of the port choices. Each of these uses a fresh Parts from parts(),
 * which holds pointers to the form's controls and the translated captions. The slots are connected
 * by name in setupUi(), so they are live before load() fills the controls.
 */
#include "qprintersettingswidget.h"
#include "ui_qprintersettingswidget.h"

#include "popup.h"
#include "printeroptions.h"

// Defined here so that the header needs no printeroptions.h.
struct QPrinterSettingsWidget::Parts
{
    PrinterOptions::Widgets widgets;
    PrinterOptions::Captions captions;
};

QPrinterSettingsWidget::QPrinterSettingsWidget(QWidget *parent)
    : QWidget(parent)
    , ui(new Ui::QPrinterSettingsWidget)
{
    ui->setupUi(this);
    Popup::setUp(this);
    setAttribute(Qt::WA_DeleteOnClose, true);

    const Parts p = parts();
    PrinterOptions::load(p.widgets, p.captions);
}

QPrinterSettingsWidget::~QPrinterSettingsWidget()
{
    delete ui;
}

QPrinterSettingsWidget::Parts QPrinterSettingsWidget::parts() const
{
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

void QPrinterSettingsWidget::on_pushButton_clicked()
{
    // Closes without a save, so the edits are lost with the widget.
    close();
}

void QPrinterSettingsWidget::on_checkBox_has_printer_stateChanged(int state)
{
    // The box has two states, so loading never hides the printer area; only clicks do.
    ui->widget_has_printer->setVisible(state != Qt::PartiallyChecked);
}

void QPrinterSettingsWidget::on_checkBox_has_printer_clicked(bool checked)
{
    ui->widget_has_printer->setVisible(checked);
}

void QPrinterSettingsWidget::on_comboBox_PrintMode_currentIndexChanged(int index)
{
    const Parts p = parts();
    // The index is -1 when the box has no current entry, and it is passed on as it is.
    PrinterOptions::rebuildPorts(p.widgets, p.captions, index);
}

void QPrinterSettingsWidget::on_pushButton_2_clicked()
{
    // Saved first, because the values are read from controls that close() sends to deletion.
    PrinterOptions::save(parts().widgets);
    close();
}
