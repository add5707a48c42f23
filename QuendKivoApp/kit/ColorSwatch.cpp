/*
 * A fixed-size push button that paints its colour as a rounded inset over the normal button face
 * and opens the colour dialog, seeded with that colour, when clicked. showColor only changes what
 * is drawn, while setColor also emits colorPicked, so a caller can mirror a model value without
 * echoing a signal back.
 */
#include "QuendKivoApp/kit/ColorSwatch.h"

#include <QColorDialog>
#include <QPainter>

namespace kivo {

ColorSwatch::ColorSwatch(QWidget *parent) : QPushButton(parent)
{
    setFixedSize(44, 22);
    connect(this, &QPushButton::clicked, this, &ColorSwatch::pick);
}

void ColorSwatch::showColor(const QColor &color)
{
    // Repainting only on a real change keeps repeated refreshes from the model cheap.
    if (m_color == color)
        return;
    m_color = color;
    update();
}

void ColorSwatch::setColor(const QColor &color)
{
    showColor(color);
    emit colorPicked(color);
}

void ColorSwatch::pick()
{
    const QColor picked = QColorDialog::getColor(m_color, this, accessibleName());
    // A cancelled dialog returns an invalid colour, which leaves the swatch and its listeners
    // untouched.
    if (picked.isValid())
        setColor(picked);
}

void ColorSwatch::paintEvent(QPaintEvent *event)
{
    QPushButton::paintEvent(event);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(palette().color(QPalette::Mid));
    painter.setBrush(m_color);
    // Inset past the keyboard focus ring, which the style draws inside the face.
    painter.drawRoundedRect(QRectF(rect()).adjusted(6, 6, -6, -6), 3, 3);
}

} // namespace kivo
