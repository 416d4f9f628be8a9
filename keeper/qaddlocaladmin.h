#pragma once

#include "keeper_export.h"

#include <QWidget>

namespace Ui { class QAddLocalAdmin; }
class QRemoteService;

// The panel that creates the shop's first administrator on the LAN server, with the
// server's verification picture. Drawn inside its parent (centred on the screen without
// one); deletes itself when closed.
class KEEPER_EXPORT QAddLocalAdmin : public QWidget
{
    Q_OBJECT
public:
    explicit QAddLocalAdmin(QWidget *parent);
    ~QAddLocalAdmin() override;

private slots:
    void on_bt_dialog_close_clicked();
    void on_bt_refresh_image_clicked();
    void refresh_image();
    void error(QString message);
    void on_bt_dialog_cancel_clicked();
    void on_bt_dialog_save_clicked();
    void on_lineedit_username_textChanged(const QString &text);

private:
    Ui::QAddLocalAdmin *ui;
    QRemoteService *remote;
    bool name_error_shown;
    bool image_loaded;
};
