#pragma once

#include <QWidget>

namespace Ui { class QApplicationSettings; }

// The receipt printer of this PC (group "printer" of config.ini): loaded when built, saved
// by Save, which announces the change. Closing hides it; its creator frees it.
class QApplicationSettings : public QWidget
{
    Q_OBJECT
public:
    explicit QApplicationSettings(QWidget *parent = nullptr);
    ~QApplicationSettings() override;

signals:
    void configChanged();

private slots:
    void on_bt_dialog_close_clicked();
    void on_comboBox_PrintMode_currentIndexChanged(int index);
    void on_bt_dialog_save_clicked();
    void on_bt_dialog_cancel_clicked();

protected:
    void changeEvent(QEvent *event) override;

private:
    struct Parts;
    Parts parts() const;

    Ui::QApplicationSettings *ui;
};
