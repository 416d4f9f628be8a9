/*
 * Builds a centred, frameless notice whose texts and button the caller sets. A click on the button
 * is passed on as buttonClicked(), and the panel itself stays open.
 */
#include "qtipmessage.h"
#include "ui_qtipmessage.h"

#include <QApplication>
#include <QDesktopWidget>

QTipMessage::QTipMessage(QWidget *parent)
    : QWidget(parent)
    , ui(new Ui::QTipMessage)
{
    // Registers the notice resources before setupUi() can use them.
    Q_INIT_RESOURCE(notice);
    ui->setupUi(this);

    setGeometry(0, 0, 390, 200);
    QWidget *reference = QApplication::activeWindow();
    if (!reference)
        reference = QApplication::desktop();
    const QPoint origin = reference->pos();
    // Over a window at x 100 and 1000 wide, the left edge is 100 + (1000 - 390) / 2 = 405.
    move(origin.x() + (reference->width() - 390) / 2, origin.y() + (reference->height() - 200) / 2);

    setWindowOpacity(1.0);
    setWindowFlags(Qt::SplashScreen | Qt::FramelessWindowHint);
    setWindowModality(Qt::ApplicationModal);
    setAttribute(Qt::WA_TranslucentBackground, true);
    // The panel must be made with new, and pointers to it dangle after a close.
    setAttribute(Qt::WA_DeleteOnClose, true);
    ui->bt_restart->hide();
}

QTipMessage::~QTipMessage()
{
    delete ui;
}

void QTipMessage::setTitle(const QString &title) { ui->label_tip_title->setText(title); }
void QTipMessage::setLabelText(const QString &text) { ui->label_tip_message->setText(text); }
void QTipMessage::setButtonText(const QString &text) { ui->bt_restart->setText(text); }
void QTipMessage::showRestartButton() { ui->bt_restart->show(); }
void QTipMessage::hideRestartButton() { ui->bt_restart->hide(); }

void QTipMessage::on_bt_restart_clicked()
{
    emit buttonClicked();
}
