#pragma once

#include "notice_export.h"

#include <QWidget>

namespace Ui { class QTipMessage; }

// The busy notice: an application-modal panel with a title, a message and an optional
// restart button. The caller shows and hides it; closing it deletes it.
class NOTICE_EXPORT QTipMessage : public QWidget
{
    Q_OBJECT
public:
    explicit QTipMessage(QWidget *parent = nullptr);
    ~QTipMessage() override;

    void setTitle(const QString &title);
    void setLabelText(const QString &text);
    void setButtonText(const QString &text);
    void showRestartButton();
    void hideRestartButton();

signals:
    void buttonClicked();

private slots:
    void on_bt_restart_clicked();

private:
    Ui::QTipMessage *ui;
};
