/*
 * Answers modal boxes from inside their own event loops: a 20 ms timer goes on firing while exec()
 * blocks the caller, and poll() hands each new box the oldest queued answer. The queueing calls
 * only store a function, so they belong before the code that opens the box. Boxes are told apart
 * by address in two sets, one for those sighted and one for those answered. What a box showed is
 * recorded just before its answer runs, since the answer may close it.
 */
#include "modaldriver.h"

#include <QMessageBox>

#include <QApplication>
#include <QCloseEvent>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

ModalDriver::ModalDriver(QObject *parent)
    : QObject(parent)
{
    m_timer.setInterval(20);
    connect(&m_timer, &QTimer::timeout, this, &ModalDriver::poll);
    m_timer.start();
}

void ModalDriver::press(const QString &buttonName)
{
    answer([buttonName](QWidget *box) {
        // A name that matches no button does nothing, yet the answer is spent and the box will not
        // get another.
        if (auto *button = box->findChild<QPushButton *>(buttonName))
            button->click();
    });
}

void ModalDriver::pressKey(int key)
{
    answer([key](QWidget *box) {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        // Sent straight to the box, not to its focused child, and handled before the call returns,
        // so the event can live on the stack.
        QApplication::sendEvent(box, &press);
    });
}

void ModalDriver::closeBox()
{
    answer([](QWidget *box) { box->close(); });
}

void ModalDriver::chooseFile(const QString &path)
{
    answer([path](QWidget *box) {
        if (auto *dialog = qobject_cast<QFileDialog *>(box))
            acceptFile(dialog, path);
    });
}

void ModalDriver::acceptFile(QFileDialog *dialog, const QString &path)
{
    dialog->selectFile(path);
    // selectFile() leaves a focused name field alone, and accept() reads that field.
    if (auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit")))
        name->setText(path);
    // QFileDialog makes accept() protected; calling it by name reaches the slot declared in
    // QDialog.
    QMetaObject::invokeMethod(dialog, "accept");
}

void ModalDriver::cancelFile()
{
    answer([](QWidget *box) {
        if (auto *dialog = qobject_cast<QFileDialog *>(box))
            dialog->reject();
    });
}

void ModalDriver::answer(const Answer &answer)
{
    m_answers.append(answer);
}

bool ModalDriver::isBox(const QWidget *w)
{
    const QString name = QString::fromLatin1(w->metaObject()->className());
    // The names must match exactly, whereas the casts also take subclasses.
    return name == QLatin1String("QMessageDialog") || name == QLatin1String("QTipMessage")
           || qobject_cast<const QFileDialog *>(w) != nullptr || qobject_cast<const QMessageBox *>(w) != nullptr;
}

static QString labelText(const QWidget *box, const char *a, const char *b)
{
    if (auto *l = box->findChild<QLabel *>(QLatin1String(a)))
        return l->text();
    if (auto *l = box->findChild<QLabel *>(QLatin1String(b)))
        return l->text();
    return QString();
}

QString ModalDriver::titleOf(const QWidget *box)
{
    if (auto *messageBox = qobject_cast<const QMessageBox *>(box))
        return messageBox->windowTitle();
    return labelText(box, "label_title", "label_tip_title");
}

QString ModalDriver::textOf(const QWidget *box)
{
    if (auto *messageBox = qobject_cast<const QMessageBox *>(box))
        return messageBox->text();
    return labelText(box, "label_message", "label_tip_message");
}

QList<QWidget *> ModalDriver::openBoxes()
{
    QList<QWidget *> boxes;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->isVisible() && isBox(w))
            boxes.append(w);
    return boxes;
}

void ModalDriver::poll()
{
    if (m_answers.isEmpty())
        return;
    const QList<QWidget *> boxes = openBoxes();
    for (QWidget *box : boxes) {
        // The queue is checked again for each box: with two boxes and one answer, the second box
        // waits for a later answer.
        if (m_handled.contains(box) || m_answers.isEmpty())
            continue;
        // Answer a box only on the second poll that sees it: the first may run inside
        // show(), before the box's own loop exists, and ending it there would leave
        // exec() waiting for ever.
        if (!m_sighted.contains(box)) {
            m_sighted.insert(box);
            // Forgets the address with the box, because a later box may be allocated at the same
            // one.
            connect(box, &QObject::destroyed, this, [this, box] { m_sighted.remove(box); });
            continue;
        }
        // Stays marked until destroyed, so a box that is hidden and shown again is not answered
        // twice.
        m_handled.insert(box);
        connect(box, &QObject::destroyed, this, [this, box] { m_handled.remove(box); });
        Seen seen;
        seen.className = QString::fromLatin1(box->metaObject()->className());
        seen.title = titleOf(box);
        seen.text = textOf(box);
        for (QPushButton *b : box->findChildren<QPushButton *>())
            if (b->isVisibleTo(box))
                seen.visibleButtons.append(b->objectName());
        m_seen.append(seen);
        // Taken off the queue before it runs, so pending() no longer counts it.
        const Answer next = m_answers.takeFirst();
        next(box);
    }
}
