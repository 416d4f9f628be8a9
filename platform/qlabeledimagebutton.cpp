/*
 * Wraps a push button and a label in one clickable tile. The inner button holds the checked state
 * and is the one source of clicked(): a release elsewhere on the tile is turned into a click on
 * it, and its signal is forwarded. Checkable tiles therefore toggle the same way wherever they are
 * hit.
 */
#include "qlabeledimagebutton.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QStyleOption>
#include <QVBoxLayout>

QLabeledImageButton::QLabeledImageButton(QWidget *parent)
    : QWidget(parent)
    , m_button(new QPushButton(this))
    , m_label(new QLabel(this))
{
    setAttribute(Qt::WA_StyledBackground, true);
    setCursor(Qt::PointingHandCursor);
    m_button->setObjectName(QStringLiteral("button"));
    m_label->setObjectName(QStringLiteral("label"));
    m_label->setAlignment(Qt::AlignCenter);
    m_label->setWordWrap(true);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_button, 0, Qt::AlignHCenter);
    layout->addWidget(m_label);

    connect(m_button, &QPushButton::clicked, this, &QLabeledImageButton::clicked);
}

void QLabeledImageButton::setLabel(const QString &text) { m_label->setText(text); }
QString QLabeledImageButton::label() const { return m_label->text(); }

void QLabeledImageButton::setCheckable(bool checkable) { m_button->setCheckable(checkable); }

void QLabeledImageButton::setChecked(bool checked)
{
    // Qt ignores setChecked(true) on a button that is not checkable.
    if (checked)
        m_button->setCheckable(true);
    m_button->setChecked(checked);
}

bool QLabeledImageButton::isChecked() const { return m_button->isChecked(); }

void QLabeledImageButton::mouseReleaseEvent(QMouseEvent *event)
{
    // A click on the label or the tile's margin counts as a click on the button.
    if (event->button() == Qt::LeftButton && rect().contains(event->pos()))
        m_button->click();
    QWidget::mouseReleaseEvent(event);
}

void QLabeledImageButton::paintEvent(QPaintEvent *)
{
    // A QWidget subclass with its own paintEvent() must draw PE_Widget itself, or style sheet
    // backgrounds and borders do not show.
    QStyleOption option;
    option.initFrom(this);
    QPainter painter(this);
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
}
