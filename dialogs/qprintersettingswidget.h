#pragma once

#include "dialogs_export.h"

#include <QWidget>

namespace Ui { class QPrinterSettingsWidget; }

// Settings of the receipt printer on this PC (group "printer" of config.ini): loaded when
// built, saved on Ok. Deletes itself when closed.
class DIALOGS_EXPORT QPrinterSettingsWidget : public QWidget
{
    Q_OBJECT
public:
    explicit QPrinterSettingsWidget(QWidget *parent = nullptr);
    ~QPrinterSettingsWidget() override;

private slots:
    void on_pushButton_clicked();
    void on_checkBox_has_printer_stateChanged(int state);
    void on_checkBox_has_printer_clicked(bool checked);
    void on_comboBox_PrintMode_currentIndexChanged(int index);
    void on_pushButton_2_clicked();

private:
    struct Parts;
    Parts parts() const;

    Ui::QPrinterSettingsWidget *ui;
};
