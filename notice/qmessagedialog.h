#pragma once

#include "notice_export.h"

#include <QDialog>

namespace Ui { class QMessageDialog; }

// The system's modal message box: a frameless, translucent, always-on-top panel with a
// title, a word-wrapped message and one or two buttons. Results: 1 for Yes or a closed
// box, 0 for No or Escape.
class NOTICE_EXPORT QMessageDialog : public QDialog
{
    Q_OBJECT
public:
    explicit QMessageDialog(QWidget *parent = nullptr);
    ~QMessageDialog() override;

    // Shows a box and returns 1 or 0. Empty button texts keep "Yes" and "No"; the
    // second button shows only when showNo is true. The box is centred on the active
    // window, or on the desktop when there is none. Runs a nested event loop: the
    // caller's slots may run before it returns. Returns 0 when the parent is destroyed
    // while the box is open.
    static int information(QWidget *parent, const QString &title, const QString &text,
                           QString yesText = QString(), QString noText = QString(),
                           bool showNo = false);
    // information() with both buttons.
    static int critical(QWidget *parent, const QString &title, const QString &text,
                        QString yesText = QString(), QString noText = QString());

    void setTitle(const QString &title);
    void setText(const QString &text);
    void setYesButtonText(const QString &text);
    void setNoButtonText(const QString &text);
    void setButtonVisible(bool visible);   // shows or hides bt_no

protected:
    void closeEvent(QCloseEvent *event) override;
    void changeEvent(QEvent *event) override;

private slots:
    void on_bt_yes_clicked();
    void on_bt_no_clicked();

private:
    // Once shown: a long message taller than its room ends where it stops fitting, marked as cut.
    void fitText();

    Ui::QMessageDialog *ui;
};
