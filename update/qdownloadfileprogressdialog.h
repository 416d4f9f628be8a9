/*
 * Declares a passive window: its owner pushes range, value and texts through the slots, and the
 * form it points to is created and deleted with the window.
 */
#pragma once

#include <QWidget>

namespace Ui { class QDownloadFileProgressDialog; }

// The progress window of one download attempt.
class QDownloadFileProgressDialog : public QWidget
{
    Q_OBJECT

public:
    explicit QDownloadFileProgressDialog(QWidget *parent = nullptr);
    ~QDownloadFileProgressDialog() override;

    QString errorMessage() const;

public slots:
    void setRange(int minimum, int maximum);
    void setValue(int value);
    void setErrorMessage(QString text);
    void setMessage(QString text);

private:
    Ui::QDownloadFileProgressDialog *ui;
};
