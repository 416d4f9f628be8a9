#include "qmessagedialog.h"
#include "ui_qmessagedialog.h"

#include "outsidetext.h"

#include <QApplication>
#include <QCoreApplication>
#include <QCloseEvent>
#include <QDesktopWidget>
#include <QLabel>
#include <QPointer>

namespace {
const QSize kPanelSize(390, 270);
const int LongText = 500;
}

QMessageDialog::QMessageDialog(QWidget *parent)
    : QDialog(parent)
    , ui(new Ui::QMessageDialog)
{
    ui->setupUi(this);
    setWindowFlags(Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    setWindowModality(Qt::ApplicationModal);
    setAttribute(Qt::WA_TranslucentBackground, true);
}

QMessageDialog::~QMessageDialog()
{
    delete ui;
}

int QMessageDialog::information(QWidget *parent, const QString &title, const QString &text,
                                QString yesText, QString noText, bool showNo)
{
    // On the heap: the parent may die while the box runs (the caller's slots run inside
    // exec()) and would then delete the box itself.
    QPointer<QMessageDialog> box = new QMessageDialog(parent);

    QWidget *reference = QApplication::activeWindow();
    if (!reference)
        reference = QApplication::desktop();
    const QPoint origin = reference->pos();
    box->move(origin.x() + (reference->width() - kPanelSize.width()) / 2,
              origin.y() + (reference->height() - kPanelSize.height()) / 2);
    box->setWindowOpacity(1.0);

    box->setTitle(title);
    box->setText(text);
    if (!yesText.isEmpty())
        box->setYesButtonText(yesText);
    if (!noText.isEmpty())
        box->setNoButtonText(noText);
    box->setButtonVisible(showNo);
    box->show();
    box->fitText();
    const int result = box->exec();
    if (!box)
        return 0;
    delete box.data();
    return result;
}

int QMessageDialog::critical(QWidget *parent, const QString &title, const QString &text,
                             QString yesText, QString noText)
{
    return information(parent, title, text, yesText, noText, true);
}

// Texts may come from a server: a box shows a bounded part of them.
void QMessageDialog::setTitle(const QString &title) { ui->label_title->setText(OutsideText::shown(title)); }
void QMessageDialog::setText(const QString &text) { ui->label_message->setText(OutsideText::shown(text)); }

void QMessageDialog::fitText()
{
    // The panel does not grow: a long text (longer than any the system writes itself, so a
    // server's) taller than the room the label has is cut where it stops fitting, and the cut
    // is marked where it shows. The room is what the layout gives the label when it holds no
    // text; a cut text keeps the label at that height.
    QLabel *label = ui->label_message;
    const QString text = label->text();
    if (text.size() <= LongText)
        return;
    label->setText(QString());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    const QString fitted = OutsideText::fitted(text, label->font(), label->contentsRect().size(), true);
    if (fitted != text)
        label->setFixedHeight(label->height());
    label->setText(fitted);
}

void QMessageDialog::setYesButtonText(const QString &text) { ui->bt_yes->setText(text); }
void QMessageDialog::setNoButtonText(const QString &text) { ui->bt_no->setText(text); }
void QMessageDialog::setButtonVisible(bool visible) { ui->bt_no->setVisible(visible); }

void QMessageDialog::closeEvent(QCloseEvent *event)
{
    // A closed box counts as Yes.
    setResult(1);
    event->accept();
}

void QMessageDialog::changeEvent(QEvent *event)
{
    QDialog::changeEvent(event);
    if (event->type() == QEvent::LanguageChange)
        ui->retranslateUi(this);
}

void QMessageDialog::on_bt_yes_clicked()
{
    done(1);
}

void QMessageDialog::on_bt_no_clicked()
{
    done(0);
}
