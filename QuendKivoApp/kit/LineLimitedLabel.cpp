/*
 * Shows plain text wrapped to the label's width and cut to a maximum number of lines, offering the
 * whole text as a tooltip when anything was cut. wrapped breaks each newline-separated paragraph
 * into lines, and cutLines keeps either the first lines ending in an ellipsis or the last lines.
 * relayout runs both whenever the full text, the size or the font changes, then stores the result
 * as the QLabel text. m_fullText holds the whole text, and the QLabel text holds only what is
 * shown.
 */
#include "QuendKivoApp/kit/LineLimitedLabel.h"

#include <QEvent>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QTextLayout>
#include <QToolTip>

namespace kivo {

namespace {

// Lines break at word boundaries, or inside a word too long for the width. An empty paragraph
// still adds one empty line, so blank lines are kept.
QStringList wrapped(const QString &text, const QFont &font, int width)
{
    QStringList lines;
    for (const QString &paragraph : text.split(QLatin1Char('\n'))) {
        QTextLayout layout(paragraph, font);
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        bool any = false;
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            // The width is floored at 1, so a zero or negative contents width still gives valid
            // lines.
            line.setLineWidth(std::max(1, width));
            // Trimming drops the space a wrap leaves at the break.
            lines.append(paragraph.mid(line.textStart(), line.textLength()).trimmed());
            any = true;
        }
        layout.endLayout();
        if (!any)
            lines.append(QString());
    }
    return lines;
}

QStringList cutLines(QStringList lines, const QFont &font, int width, int maxLines, LineCut cut)
{
    if (lines.size() <= maxLines)
        return lines;
    if (cut == LineCut::KeepEnd)
        return lines.mid(lines.size() - maxLines);
    lines = lines.mid(0, maxLines);
    const QFontMetrics metrics(font);
    const QString last = lines.last() + QChar(0x2026);
    // The ellipsis goes after the last kept line. If that no longer fits, the whole line is elided
    // to the width, which still ends in an ellipsis.
    lines.last() = metrics.horizontalAdvance(last) <= width ? last : metrics.elidedText(last, Qt::ElideRight, width);
    return lines;
}

} // namespace

QStringList visibleLines(const QString &text, const QFont &font, int width, int maxLines, LineCut cut)
{
    return cutLines(wrapped(text, font, width), font, width, maxLines, cut);
}

LineLimitedLabel::LineLimitedLabel(int maxLines, LineCut cut, QWidget *parent)
    : QLabel(parent), m_maxLines(maxLines), m_cut(cut)
{
    setWordWrap(false);
    setTextFormat(Qt::PlainText);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

void LineLimitedLabel::setFullText(const QString &text)
{
    if (text == m_fullText)
        return;
    m_fullText = text;
    relayout();
}

QSize LineLimitedLabel::minimumSizeHint() const
{
    // As tall as the shown lines are drawn: a line takes more than the line
    // spacing, which would leave the last line's descenders out.
    const QString shown = text().isEmpty() ? QStringLiteral(" ") : text();
    const QRect drawn =
        fontMetrics().boundingRect(QRect(0, 0, QWIDGETSIZE_MAX, QWIDGETSIZE_MAX), int(alignment()), shown);
    // A width of 0 lets layouts shrink the label freely, since relayout rewraps to any width.
    // Empty text is measured as a blank so the label keeps one line's height.
    return {0, drawn.height() + 2 * margin()};
}

QSize LineLimitedLabel::sizeHint() const
{
    // The preferred width is the first paragraph unwrapped, asking for room to show it on one
    // line.
    return {fontMetrics().horizontalAdvance(m_fullText.section(QLatin1Char('\n'), 0, 0)), minimumSizeHint().height()};
}

void LineLimitedLabel::resizeEvent(QResizeEvent *event)
{
    QLabel::resizeEvent(event);
    relayout();
}

void LineLimitedLabel::changeEvent(QEvent *event)
{
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        relayout();
}

bool showWholeTextTip(QLabel *label, QEvent *event, bool isCut, const QString &wholeText)
{
    // Returns false for other events, and when the label has a tooltip of its own, so QLabel's
    // normal handling shows that one instead.
    if (event->type() != QEvent::ToolTip || !label->toolTip().isEmpty())
        return false;
    if (isCut)
        QToolTip::showText(static_cast<QHelpEvent *>(event)->globalPos(), wholeText, label);
    else
        QToolTip::hideText();
    // The tooltip event is consumed either way, and any tooltip still showing is hidden when
    // nothing is cut.
    return true;
}

bool LineLimitedLabel::event(QEvent *event)
{
    return showWholeTextTip(this, event, m_isCut, m_fullText) || QLabel::event(event);
}

void LineLimitedLabel::relayout()
{
    // The wrap width leaves out the margin on both sides.
    const int width = contentsRect().width() - 2 * margin();
    const QStringList lines = wrapped(m_fullText, font(), width);
    // m_isCut compares the wrapped lines with the limit before cutting. For example, 3 lines with
    // a limit of 2 marks the label cut for the tooltip.
    m_isCut = lines.size() > m_maxLines;
    const QString shown = cutLines(lines, font(), width, m_maxLines, m_cut).join(QLatin1Char('\n'));
    // Text and geometry are updated only when the shown lines differ, so a resize that keeps the
    // same lines does not set text or request a new layout.
    if (shown != text()) {
        setText(shown);
        updateGeometry();
    }
}

} // namespace kivo
