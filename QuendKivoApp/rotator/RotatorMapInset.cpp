/*
 * Draws a pannable, zoomable world map with a target pin, or a home dot when there is no target.
 * The outlines are parsed once from a resource. setContent takes what the monitor hands over, and
 * it resets the view through frame() only when the target's identity changes. Mouse drags move
 * m_center and the wheel changes m_scale, measured in pixels per degree. paintEvent and
 * screenPosition both read these two fields, so every event only has to update them and call
 * update().
 */
#include "QuendKivoApp/rotator/RotatorMapInset.h"

#include "QuendKivoApp/kit/Fonts.h"
#include "QuendKivoApp/kit/Palette.h"
#include "QuendKivoApp/rotator/RotatorMapRules.h"

#include <QFile>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace kivo {

namespace {

const RotatorMapRules::WorldOutlines &worldOutlines()
{
    // A function-local static loads the outlines on first use and shares them across all insets.
    // If the file cannot be opened, the parser receives an empty byte array.
    static const RotatorMapRules::WorldOutlines outlines = [] {
        QFile file(QStringLiteral(":/rotator/world-110m.txt"));
        return RotatorMapRules::parseWorldOutlines(file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray());
    }();
    return outlines;
}

// The upper bound on m_scale in wheelEvent, in pixels per degree.
constexpr double maximumPixelsPerDegree = 400;

} // namespace

RotatorMapInset::RotatorMapInset(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("rotator.map"));
    setCursor(Qt::OpenHandCursor);
    // m_identity starts empty, so this first call always passes setContent's early-return check.
    setContent(std::nullopt, std::nullopt, QStringLiteral("No target"));
}

void RotatorMapInset::setContent(const std::optional<GeoCoordinate> &home,
                                 const std::optional<GeoCoordinate> &target, const QString &targetLabel)
{
    // The monitor hands its content over on every snapshot: an unchanged map
    // is not drawn again.
    if (home == m_home && target == m_target && targetLabel == m_targetLabel && !m_identity.isEmpty())
        return;
    m_home = home;
    m_target = target;
    m_targetLabel = targetLabel;
    setToolTip(RotatorMapRules::tooltip(target.has_value()));
    // Only a change of identity resets center and scale. A change of label or home alone keeps the
    // user's pan and zoom.
    const QString identity = RotatorMapRules::identity(target);
    if (identity != m_identity) {
        m_identity = identity;
        frame();
    }
    update();
}

void RotatorMapInset::frame()
{
    const RotatorMapRules::Region region = RotatorMapRules::initialRegion(m_target);
    m_center = region.center;
    // Before layout the size can be empty, and then no scale can be fitted. resizeEvent calls
    // frame() again once the widget has a size.
    if (!size().isEmpty())
        m_scale = RotatorMapRules::fittedScale(region, size());
}

// The layout sizes the map after it was first framed, at Qt's default size.
void RotatorMapInset::resizeEvent(QResizeEvent *)
{
    // Every resize refits center and scale, so a resize discards any pan or zoom.
    frame();
}

QPointF RotatorMapInset::screenPosition(const GeoCoordinate &point) const
{
    return RotatorMapRules::screenPoint(point, m_center, m_scale, size());
}

void RotatorMapInset::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        // Only a left press starts a drag. mouseMoveEvent does nothing while m_dragFrom is empty.
        m_dragFrom = event->position();
        setCursor(Qt::ClosedHandCursor);
    }
}

void RotatorMapInset::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_dragFrom)
        return;
    const QPointF moved = event->position() - *m_dragFrom;
    m_dragFrom = event->position();
    // Screen x grows eastward, so dragging right moves the center west by pixels divided by
    // pixels-per-degree. Longitude is left unbounded, because paintEvent repeats the world.
    // Latitude is clamped to the poles.
    m_center.longitude -= moved.x() / m_scale;
    m_center.latitude = std::clamp(m_center.latitude + moved.y() / m_scale, -90.0, 90.0);
    update();
}

void RotatorMapInset::mouseReleaseEvent(QMouseEvent *)
{
    m_dragFrom.reset();
    setCursor(Qt::OpenHandCursor);
}

void RotatorMapInset::wheelEvent(QWheelEvent *event)
{
    // The lowest zoom is half the scale at which 360 by 180 degrees fits. For example, a 400 by
    // 190 widget gives min(1.11, 1.06) / 2 ≈ 0.53 pixels per degree.
    const double minimum = std::min(width() / 360.0, height() / 180.0) / 2;
    // One standard wheel notch is 120 units, so each notch up multiplies the scale by 1.2 and each
    // notch down divides it by 1.2.
    const double factor = std::pow(1.2, event->angleDelta().y() / 120.0);
    const double scale = std::clamp(m_scale * factor, minimum, maximumPixelsPerDegree);
    // Zoom about the point under the cursor.
    const QPointF at = event->position();
    // The longitude and latitude under the cursor are taken at the old scale. The center is then
    // recomputed at the new scale so that point stays under the cursor. Clamping the latitude can
    // shift it slightly near the poles.
    const double longitude = m_center.longitude + (at.x() - width() / 2.0) / m_scale;
    const double latitude = m_center.latitude - (at.y() - height() / 2.0) / m_scale;
    m_scale = scale;
    m_center.longitude = longitude - (at.x() - width() / 2.0) / m_scale;
    m_center.latitude = std::clamp(latitude + (at.y() - height() / 2.0) / m_scale, -90.0, 90.0);
    event->accept();
    update();
}

void RotatorMapInset::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A half-pixel inset puts the one-pixel border stroke on pixel centers, so it draws sharply.
    const QRectF bounds = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath clip;
    clip.addRoundedRect(bounds, 7, 7);
    painter.setClipPath(clip);
    painter.fillRect(rect(), srgb(0.03, 0.075, 0.12));

    const RotatorMapRules::WorldOutlines &world = worldOutlines();
    const QColor cyan = MonitorPalette::cyan();
    QColor land = srgb(0.09, 0.15, 0.19);
    QColor border = cyan;
    border.setAlphaF(0.22f);
    // The world repeats east and west, so panning never runs off its edge.
    const double firstCopy = std::floor((m_center.longitude - width() / 2.0 / m_scale + 180) / 360);
    const double lastCopy = std::floor((m_center.longitude + width() / 2.0 / m_scale + 180) / 360);
    for (double copy = firstCopy; copy <= lastCopy; ++copy) {
        painter.save();
        painter.translate(width() / 2.0, height() / 2.0);
        painter.scale(m_scale, m_scale);
        painter.translate(-m_center.longitude + copy * 360, m_center.latitude);
        painter.setPen(Qt::NoPen);
        painter.setBrush(land);
        painter.drawPath(world.land);
        QPen pen(border, 0.8);
        // A cosmetic pen keeps borders 0.8 pixels wide at any zoom.
        pen.setCosmetic(true);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(world.borders);
        painter.restore();
    }

    painter.setFont(kitFont(10, QFont::Bold));
    // A target pin wins: the home dot is drawn only while there is no target.
    if (m_target) {
        const QColor purple = platformColor(PlatformColor::Purple, Appearance::Dark);
        const QPointF at = screenPosition(*m_target);
        QPainterPath pin;
        pin.moveTo(at);
        // The pin starts at its tip, the target's point, and sweeps 270 degrees clockwise around a
        // 16-pixel circle above it. Closing the path returns to the tip, so the point of the pin
        // marks the coordinate.
        pin.arcTo(QRectF(at.x() - 8, at.y() - 24, 16, 16), 225, -270);
        pin.closeSubpath();
        painter.setPen(QPen(Qt::white, 1));
        painter.setBrush(purple);
        painter.drawPath(pin);
        painter.setPen(Qt::white);
        painter.drawText(QRectF(at.x() - 100, at.y() + 2, 200, 14), Qt::AlignHCenter | Qt::AlignTop,
                         RotatorMapRules::markerLabel(m_targetLabel));
    } else if (m_home) {
        const QColor homeCyan = platformColor(PlatformColor::Cyan, Appearance::Dark);
        const QPointF at = screenPosition(*m_home);
        QColor halo = homeCyan;
        painter.setPen(Qt::NoPen);
        // Three rings are drawn from largest to smallest, with radii 8.2, 6.8 and 5.4, each at
        // alpha 0.22. The overlaps add up, so the halo grows denser toward the dot.
        for (int ring = 3; ring >= 1; --ring) {
            halo.setAlphaF(0.22f);
            painter.setBrush(halo);
            painter.drawEllipse(at, 4.0 + ring * 1.4, 4.0 + ring * 1.4);
        }
        painter.setBrush(homeCyan);
        painter.drawEllipse(at, 4.0, 4.0);
        painter.setPen(Qt::white);
        painter.drawText(QRectF(at.x() - 50, at.y() + 6, 100, 14), Qt::AlignHCenter | Qt::AlignTop,
                         QStringLiteral("Home"));
    }

    // Clipping is switched off here so the outer half of the rounded border stroke is not cut
    // away.
    painter.setClipping(false);
    painter.setPen(QPen(border, 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(clip);
}

} // namespace kivo
