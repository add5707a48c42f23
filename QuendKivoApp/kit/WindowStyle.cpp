#include "QuendKivoApp/kit/WindowStyle.h"

#include <QPainter>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QStyleOption>

namespace kivo {

namespace {

constexpr qreal ringWidth = 2;
// What a button, choice box or text field grows by on each side, and a
// check box's label moves by, so that the ring keeps off the title, the
// text and the caret, and off the box.
constexpr int ringRoom = 2;

// As Fusion shows the focus: on an enabled control, once the keyboard moved it.
bool showsFocus(const QStyleOption *option)
{
    const QStyle::State state = option->state;
    return (state & QStyle::State_HasFocus) && (state & QStyle::State_KeyboardFocusChange)
           && (state & QStyle::State_Enabled);
}

// A text field shows it whenever it takes the typing, clicked or not, as
// Fusion's own outline did: an empty field's caret alone is easily missed.
bool showsFieldFocus(const QStyleOption *option)
{
    return (option->state & QStyle::State_HasFocus) && (option->state & QStyle::State_Enabled);
}

// A text field's frame; the frameless editors inside spin and choice boxes have none.
bool isFramedField(const QStyleOption *option)
{
    const auto *frame = qstyleoption_cast<const QStyleOptionFrame *>(option);
    return frame && frame->lineWidth > 0;
}

// The ring's middle line; the pen covers `ringWidth` across it.
void drawRing(QPainter *painter, const QRectF &middle, const QColor &color)
{
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(QPen(color, ringWidth));
    painter->setBrush(Qt::NoBrush);
    painter->drawRoundedRect(middle, 2, 2);
    painter->restore();
}

class FocusRingStyle : public QProxyStyle {
public:
    FocusRingStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

    void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                       const QWidget *widget) const override
    {
        switch (element) {
        case PE_FrameFocusRect:
            // Around what the style frames (a check box, a label), outside it.
            if (showsFocus(option))
                drawRing(painter, QRectF(option->rect).adjusted(-1, -1, 1, 1),
                         option->palette.color(QPalette::WindowText));
            return;
        case PE_PanelButtonCommand:
            // Buttons, swatches and choice boxes: on the face, inside its
            // edge, where the title colour reads and the title is not.
            QProxyStyle::drawPrimitive(element, option, painter, widget);
            if (showsFocus(option))
                drawRing(painter, QRectF(option->rect).adjusted(3, 3, -3, -3),
                         option->palette.color(QPalette::ButtonText));
            return;
        case PE_FrameLineEdit:
            // On the field's edge, in place of Fusion's outline: the field's
            // text colour reads on the field inside it and on the page around it.
            if (const auto *frame = qstyleoption_cast<const QStyleOptionFrame *>(option);
                frame && showsFieldFocus(option)) {
                QStyleOptionFrame plain = *frame;
                plain.state &= ~State_HasFocus;
                QProxyStyle::drawPrimitive(element, &plain, painter, widget);
                drawRing(painter, QRectF(option->rect).adjusted(1, 1, -1, -1), option->palette.color(QPalette::Text));
                return;
            }
            QProxyStyle::drawPrimitive(element, option, painter, widget);
            return;
        default:
            QProxyStyle::drawPrimitive(element, option, painter, widget);
        }
    }

    void drawControl(ControlElement element, const QStyleOption *option, QPainter *painter,
                     const QWidget *widget) const override
    {
        QProxyStyle::drawControl(element, option, painter, widget);
        // Fusion only tints the focused tab, close to the face it had.
        if (element == CE_TabBarTabLabel && showsFocus(option))
            drawRing(painter, QRectF(option->rect).adjusted(3, 3, -3, -3),
                     option->palette.color(QPalette::WindowText));
    }

    QSize sizeFromContents(ContentsType type, const QStyleOption *option, const QSize &size,
                           const QWidget *widget) const override
    {
        QSize result = QProxyStyle::sizeFromContents(type, option, size, widget);
        // The title is centred, so half the height is room enough below a descender.
        if (type == CT_PushButton || type == CT_ComboBox)
            result += QSize(2 * ringRoom, ringRoom);
        else if (type == CT_LineEdit && isFramedField(option))
            result += QSize(2 * ringRoom, 0);
        return result;
    }

    int pixelMetric(PixelMetric metric, const QStyleOption *option, const QWidget *widget) const override
    {
        const int value = QProxyStyle::pixelMetric(metric, option, widget);
        // The ring goes around the label, which would otherwise touch the box.
        return metric == PM_CheckBoxLabelSpacing ? value + ringRoom : value;
    }

    QRect subElementRect(SubElement element, const QStyleOption *option, const QWidget *widget) const override
    {
        QRect rect = QProxyStyle::subElementRect(element, option, widget);
        // Fusion's text and caret start a pixel past where the ring ends.
        if (element == SE_LineEditContents && isFramedField(option))
            rect.adjust(ringRoom, 0, -ringRoom, 0);
        return rect;
    }

    QRect subControlRect(ComplexControl control, const QStyleOptionComplex *option, SubControl part,
                         const QWidget *widget) const override
    {
        QRect rect = QProxyStyle::subControlRect(control, option, part, widget);
        // A choice box's text starts at its left edge, not centred.
        if (control == CC_ComboBox && part == SC_ComboBoxEditField)
            rect.adjust(ringRoom, 0, 0, 0);
        return rect;
    }

    void drawComplexControl(ComplexControl control, const QStyleOptionComplex *option, QPainter *painter,
                            const QWidget *widget) const override
    {
        if (control != CC_ToolButton || !showsFocus(option)) {
            QProxyStyle::drawComplexControl(control, option, painter, widget);
            return;
        }
        // A tool button's icon fills it: the ring goes on its edge, not
        // through the icon as the style's inner frame would.
        const auto *button = qstyleoption_cast<const QStyleOptionToolButton *>(option);
        if (!button) {
            QProxyStyle::drawComplexControl(control, option, painter, widget);
            return;
        }
        QStyleOptionToolButton plain = *button;
        plain.state &= ~State_HasFocus;
        QProxyStyle::drawComplexControl(control, &plain, painter, widget);
        drawRing(painter, QRectF(option->rect).adjusted(1, 1, -1, -1), option->palette.color(QPalette::WindowText));
    }
};

} // namespace

QStyle *makeWindowStyle()
{
    return new FocusRingStyle;
}

} // namespace kivo
