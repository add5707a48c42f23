/*
 * Lays out child widgets in a row, or stacks them in a column when the row's width is less than
 * the children's combined minimum widths plus spacing. Each resize calls arrange with the new
 * width, which flips the box layout's direction and the children's alignment only when the
 * direction actually changes. Only widgets added through addWidget are counted in these
 * measurements.
 */
#include "QuendKivoApp/kit/AdaptiveRow.h"

#include <QBoxLayout>
#include <QResizeEvent>

namespace kivo {

AdaptiveRow::AdaptiveRow(int spacing, QWidget *parent)
    : QWidget(parent), m_layout(new QBoxLayout(QBoxLayout::LeftToRight, this))
{
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(spacing);
    // With no size constraint, the layout does not impose its own minimum on the widget, and the
    // overridden minimumSizeHint decides instead.
    m_layout->setSizeConstraint(QLayout::SetNoConstraint);
}

void AdaptiveRow::addWidget(QWidget *widget)
{
    m_children.append(widget);
    // A stretch of 1 gives every child an equal share. Top alignment applies only when the row is
    // horizontal, so boxes of different heights line up at their tops.
    m_layout->addWidget(widget, 1, isHorizontal() ? Qt::AlignTop : Qt::Alignment());
}

bool AdaptiveRow::isHorizontal() const
{
    return m_layout->direction() == QBoxLayout::LeftToRight;
}

int AdaptiveRow::horizontalWidth() const
{
    int width = 0;
    for (const QWidget *child : m_children)
        width += std::max(child->minimumSizeHint().width(), child->minimumWidth());
    return width + m_layout->spacing() * std::max<qsizetype>(0, m_children.size() - 1);
}

QSize AdaptiveRow::minimumSizeHint() const
{
    // The stacked arrangement's minimum, so the row never holds the window wide.
    int width = 0;
    int height = 0;
    for (const QWidget *child : m_children) {
        const QSize hint = child->minimumSizeHint();
        width = std::max(width, hint.width());
        // When stacked, heights of 100 and 120 plus a spacing of 16 give 236. When side by side,
        // the taller child's height is used.
        height = isHorizontal() ? std::max(height, hint.height()) : height + hint.height();
    }
    if (!isHorizontal())
        height += m_layout->spacing() * std::max<qsizetype>(0, m_children.size() - 1);
    return {width, height};
}

QSize AdaptiveRow::sizeHint() const
{
    return m_layout->sizeHint();
}

void AdaptiveRow::arrange(int width)
{
    // At exactly the needed width the row stays horizontal. The early return skips relayout when
    // nothing changes.
    const auto direction = width >= horizontalWidth() ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom;
    if (direction == m_layout->direction())
        return;
    m_layout->setDirection(direction);
    // Each child's alignment is reset here, because addWidget set it for the direction in effect
    // at the time the child was added.
    for (QWidget *child : m_children)
        m_layout->setAlignment(child, direction == QBoxLayout::LeftToRight ? Qt::AlignTop : Qt::Alignment());
    // Tells the parent layout to query the changed size hints again.
    updateGeometry();
}

void AdaptiveRow::resizeEvent(QResizeEvent *event)
{
    arrange(event->size().width());
    QWidget::resizeEvent(event);
}

} // namespace kivo
