/*
 * A single-line, plain-text label that draws its text cut with a trailing ellipsis when it does
 * not fit, and reports whether it is elided to showWholeTextTip so a tooltip can show the whole
 * text.
 */
#include "QuendKivoApp/kit/ElidedLabel.h"

#include "QuendKivoApp/kit/LineLimitedLabel.h"

#include <QEvent>
#include <QPainter>
#include <QStyle>

namespace kivo {

ElidedLabel::ElidedLabel(QWidget *parent) : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
}

QRect ElidedLabel::textRect() const
{
    // The margin is taken off every side, matching where QLabel places its text.
    return contentsRect().adjusted(margin(), margin(), -margin(), -margin());
}

QString ElidedLabel::shownText() const
{
    return fontMetrics().elidedText(text(), Qt::ElideRight, textRect().width());
}

QSize ElidedLabel::minimumSizeHint() const
{
    const QSize hint = QLabel::minimumSizeHint();
    // Layouts may squeeze the label down to just the ellipsis and margins, but never below
    // QLabel's own minimum when that is smaller.
    const int ellipsis = fontMetrics().horizontalAdvance(QChar(0x2026)) + 2 * margin();
    return {std::min(hint.width(), ellipsis), hint.height()};
}

bool ElidedLabel::event(QEvent *event)
{
    // Eliding is measured for a tooltip only.
    return (event->type() == QEvent::ToolTip && showWholeTextTip(this, event, isElided(), text()))
           || QLabel::event(event);
}

void ElidedLabel::paintEvent(QPaintEvent *event)
{
    const QString shown = shownText();
    // Text that fits keeps QLabel's own painting. Only cut text is drawn by hand, in textRect,
    // following the alignment and the layout direction.
    if (shown == text()) {
        QLabel::paintEvent(event);
        return;
    }
    QPainter painter(this);
    const auto align = QStyle::visualAlignment(layoutDirection(), alignment());
    style()->drawItemText(&painter, textRect(), int(align), palette(), isEnabled(), shown, foregroundRole());
}

} // namespace kivo
