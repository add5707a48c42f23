/*
 * A line edit holding an integer within a range, shown in the current locale. Text is parsed on
 * editingFinished, and also on every edit with CommitRule::OnEveryChange. A valid number updates
 * m_value and emits valueCommitted. An unparsable or out-of-range entry marks the field invalid,
 * with a red frame and a tooltip, and keeps the old value. invalidNumberProblem finds the first
 * such field under a form.
 */
#include "QuendKivoApp/kit/NumberField.h"

#include "QuendKivoApp/kit/Palette.h"

#include <QLocale>
#include <QPainter>

#include <algorithm>

namespace kivo {

NumberField::NumberField(NumberFieldRange range, CommitRule rule, QWidget *parent)
    : EntryField(parent), m_minimum(range.minimum), m_maximum(range.maximum), m_value(range.minimum)
{
    // The field starts at the range minimum, shown before any value is set.
    showValue();
    connect(this, &QLineEdit::editingFinished, this, &NumberField::commit);
    if (rule == CommitRule::OnEveryChange) {
        connect(this, &QLineEdit::textEdited, this, [this](const QString &text) {
            const auto parsed = parse(text, m_minimum, m_maximum, m_clamping);
            // While typing, a valid parse clears the invalid mark but a bad one does not set it,
            // so a half-typed number is flagged only on commit.
            if (parsed)
                setInvalid(false);
            if (parsed && *parsed != m_value) {
                m_value = *parsed;
                emit valueCommitted(m_value);
            }
        });
    }
}

std::optional<qint64> NumberField::parse(const QString &text, qint64 minimum, qint64 maximum, bool clamping)
{
    bool ok = false;
    // Parsing follows the current locale, the same locale showValue formats with.
    const qint64 number = QLocale().toLongLong(text.trimmed(), &ok);
    if (!ok)
        return std::nullopt;
    // Clamping pulls out-of-range input to the nearest bound, so 150 in 0..100 commits 100.
    // Without clamping, that input is rejected.
    if (clamping)
        return std::clamp(number, minimum, maximum);
    if (number < minimum || number > maximum)
        return std::nullopt;
    return number;
}

void NumberField::setIdentifier(bool identifier)
{
    m_identifier = identifier;
    if (!m_invalid)
        showValue();
}

void NumberField::setValue(qint64 value)
{
    m_value = value;
    // A focused or invalid field keeps its text, so neither the user's typing nor a flagged entry
    // is overwritten.
    if (!hasFocus() && !m_invalid)
        showValue();
}

QString NumberField::problem() const
{
    if (!m_invalid)
        return {};
    // The message names the field by its accessible name, or by its placeholder when the field has
    // none.
    const QString title = accessibleName().isEmpty() ? placeholderText() : accessibleName();
    return title + QStringLiteral(" must be a number from ") + QString::number(m_minimum) + QStringLiteral(" to ")
           + QString::number(m_maximum) + QLatin1Char('.');
}

void NumberField::showValue()
{
    QLocale locale;
    if (m_identifier)
        locale.setNumberOptions(locale.numberOptions() | QLocale::OmitGroupSeparator);
    const QString shown = locale.toString(m_value);
    if (text() != shown)
        setText(shown);
}

void NumberField::setInvalid(bool invalid)
{
    if (invalid == m_invalid)
        return;
    m_invalid = invalid;
    setToolTip(problem());
    setAccessibleDescription(problem());
    update();
}

void NumberField::commit()
{
    const auto parsed = parse(text(), m_minimum, m_maximum, m_clamping);
    // Only a failed parse marks the field invalid, and a later valid commit clears the mark.
    setInvalid(!parsed);
    if (!parsed)
        return;
    // m_commitsUnchanged makes every valid commit emit, even when the number is the same.
    const bool changed = *parsed != m_value || m_commitsUnchanged;
    m_value = *parsed;
    // Rewriting the text normalises it. For example, " 0042" becomes 42.
    showValue();
    if (changed)
        emit valueCommitted(m_value);
}

void NumberField::paintEvent(QPaintEvent *event)
{
    EntryField::paintEvent(event);
    if (!m_invalid)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(textColor(PlatformColor::Red, palette()), 2));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 3, 3);
}

QString invalidNumberProblem(const QWidget *root)
{
    // Returns the first invalid field in findChildren order, or an empty string when none is
    // invalid.
    for (const NumberField *field : root->findChildren<NumberField *>())
        if (field->isInvalid())
            return field->problem();
    return {};
}

} // namespace kivo
