#pragma once

#include "briskoplatform_export.h"

#include <QWidget>

class QLabel;
class QPushButton;

// A tile of a picture button over a text label. Style sheets address the children
// "button" and "label" and the tile itself by its object name.
class PLATFORM_EXPORT QLabeledImageButton : public QWidget
{
    Q_OBJECT
public:
    explicit QLabeledImageButton(QWidget *parent = nullptr);

    void setLabel(const QString &text);
    QString label() const;
    void setCheckable(bool checkable);
    void setChecked(bool checked);
    bool isChecked() const;

signals:
    void clicked();

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    QPushButton *m_button;
    QLabel *m_label;
};
