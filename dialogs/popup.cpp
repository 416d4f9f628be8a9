/*
 * Gives pop-ups their common window settings and passes the texts of message rows and the reasons
 * of failures through OutsideText.
 */
#include "popup.h"

#include "outsidetext.h"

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
    // A row holds a few lines.
    OutsideText::showIn(label, text, 3);
    row->setVisible(!text.isEmpty());
}

QString Popup::failureText(const QString &what, const QString &reason)
{
    // Without a reason no empty second line is left; what itself is used as given.
    return reason.isEmpty() ? what : what + QLatin1Char('\n') + OutsideText::shown(reason);
}
