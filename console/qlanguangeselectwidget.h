#pragma once

#include <QWidget>

namespace Ui {
class QLanguangeSelectWidget;
}

// First-run pop-up: the languages of <root>/i18n/language; OK stores the chosen code as
// "language" of the version file. Application-modal; deletes itself when it closes.
class QLanguangeSelectWidget : public QWidget
{
    Q_OBJECT
public:
    explicit QLanguangeSelectWidget(QWidget *parent = nullptr);
    ~QLanguangeSelectWidget() override;

private slots:
    void on_bt_ok_clicked();

private:
    Ui::QLanguangeSelectWidget *ui;
};
