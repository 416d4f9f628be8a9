#include "popup.h"

#include <QLabel>
#include <QString>
#include <QWidget>

void Popup::setUp(QWidget *popup)
{
    popup->setWindowFlags(Qt::SplashScreen | Qt::FramelessWindowHint);
    popup->setWindowModality(Qt::ApplicationModal);
    popup->setAttribute(Qt::WA_TranslucentBackground, true);
}

void Popup::showMessage(QWidget *row, QLabel *label, const QString &text)
{
    label->setText(text);
    row->setVisible(!text.isEmpty());
}
