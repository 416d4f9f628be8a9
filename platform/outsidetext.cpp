#include "outsidetext.h"

#include <QEvent>
#include <QFontMetrics>
#include <QLabel>
#include <QRect>

namespace {

// Keeps a label's outside text fitted to the room the label shows, fitted again from the whole
// text whenever the label is laid out anew.
class LabelFitter : public QObject
{
public:
    static LabelFitter *of(QLabel *label)
    {
        if (auto *existing = label->findChild<LabelFitter *>(QString(), Qt::FindDirectChildrenOnly))
            return existing;
        return new LabelFitter(label);
    }

    void setText(const QString &text, int lines)
    {
        m_text = OutsideText::shown(text);
        m_active = true;
        if (m_label->wordWrap() && lines != m_lines) {
            m_lines = lines;
            const QMargins margins = m_label->contentsMargins();
            m_label->setMaximumHeight(lines * m_label->fontMetrics().lineSpacing() + margins.top()
                                      + margins.bottom() + 2 * m_label->frameWidth());
        }
        fit();
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_label && (event->type() == QEvent::Resize || event->type() == QEvent::Show)) {
            // A text set on the label directly since (one of the program's own, or a clear) is
            // left as it is: fitting again would bring back the outside text it replaced.
            m_active = m_active && m_label->text() == m_shown;
            if (m_active)
                fit();
        }
        return QObject::eventFilter(watched, event);
    }

private:
    explicit LabelFitter(QLabel *label)
        : QObject(label)
        , m_label(label)
    {
        label->installEventFilter(this);
    }

    void fit()
    {
        QString text = m_text;
        // Until the label is laid out its size means nothing: the bounded text waits.
        if (m_label->isVisible()) {
            // What shows of the label: a text too long for one line pushes it past its parent.
            QRect visible = m_label->contentsRect();
            if (QWidget *parent = m_label->parentWidget())
                visible &= QRect(m_label->mapFrom(parent, parent->contentsRect().topLeft()), parent->contentsRect().size());
            const QSize room(visible.width(), m_lines * m_label->fontMetrics().lineSpacing());
            text = OutsideText::fitted(m_text, m_label->font(), room, m_label->wordWrap());
        }
        m_shown = text;
        if (m_label->text() != text)
            m_label->setText(text);
    }

    QLabel *m_label;
    QString m_text;
    QString m_shown;   // what fit() set last
    bool m_active = false;   // m_text is the label's until a text is set on it directly
    int m_lines = 1;
};

} // namespace

void OutsideText::showIn(QLabel *label, const QString &text, int lines)
{
    LabelFitter::of(label)->setText(text, qMax(lines, 1));
}

QString OutsideText::shown(const QString &text)
{
    if (text.size() <= MaxChars)
        return text;
    const QString marker = QString::fromUtf8(Marker);
    int head = MaxChars - marker.size();
    // Never half of a character that takes two UTF-16 units.
    if (text.at(head - 1).isHighSurrogate())
        --head;
    return text.left(head) + marker;
}

QString OutsideText::fitted(const QString &text, const QFont &font, const QSize &room, bool wordWrap)
{
    const QString bounded = shown(text);
    if (room.isEmpty())
        return bounded;
    const QFontMetrics metrics(font);
    const auto fits = [&](const QString &candidate) {
        if (!wordWrap)
            return metrics.horizontalAdvance(candidate) <= room.width();
        const QRect needed = metrics.boundingRect(QRect(0, 0, room.width(), 1 << 20),
                                                  Qt::TextWordWrap | Qt::AlignCenter, candidate);
        // A word longer than the room is not broken: it runs out at the side.
        return needed.height() <= room.height() && needed.width() <= room.width();
    };
    if (fits(bounded))
        return bounded;
    const QString marker = QString::fromUtf8(Marker);
    int low = 0;
    int high = bounded.size();
    while (low < high) {
        const int middle = (low + high + 1) / 2;
        if (fits(bounded.left(middle) + marker))
            low = middle;
        else
            high = middle - 1;
    }
    if (low > 0 && bounded.at(low - 1).isHighSurrogate())
        --low;
    QString head = bounded.left(low);
    while (!head.isEmpty() && head.back().isSpace())
        head.chop(1);
    return head + marker;
}
