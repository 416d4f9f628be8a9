#pragma once

#include "dialogs_export.h"

#include <QWidget>

namespace Ui { class QChangeShopInfo; }
class QRemoteService;

// Edits the shop's details and interface language on the server. Loads them when built,
// saves both with one press of Save. Deletes itself when closed.
class DIALOGS_EXPORT QChangeShopInfo : public QWidget
{
    Q_OBJECT
public:
    explicit QChangeShopInfo(QWidget *parent = nullptr);
    ~QChangeShopInfo() override;

    // The shop password sent with the changes; empty sends the plain requests.
    void setPassword(QString password);

signals:
    void shopNameChanged();
    void languageChanged(QString language);   // "zh_CN" or "en_US"

public slots:
    void error(QString text);

private slots:
    void on_bt_dialog_close_clicked();
    void on_bt_dialog_save_clicked();
    void on_bt_dialog_cancel_clicked();
    void on_lineEdit_name_editingFinished();

protected:
    void changeEvent(QEvent *event) override;

private:
    Ui::QChangeShopInfo *ui;
    QRemoteService *service;
    QString shopPassword;
    QString languageItemId;
};
