/*
 * Draws a round compass dial for the antenna azimuth and turns a left click on it into a bearing
 * request. setAzimuth, setBeamWidth and setMotion store their values and repaint only when
 * something changes. Two animations smooth an azimuth change: one moves the drawn needle toward a
 * target that RotatorPanelRules picks, and the other rolls the numeric readout into place.
 * paintEvent draws the face, ticks, letters, readout and centre dot, and calls paintNeedle for the
 * needle and beam wedge only while an azimuth is known. Both the press and the release must fall
 * on a bearing before turnRequested is emitted.
 */
#include "QuendKivoApp/rotator/RotatorCompass.h"

#include "QuendKivoApp/kit/Animations.h"
#include "QuendKivoApp/kit/Fonts.h"
#include "QuendKivoApp/kit/Palette.h"
#include "QuendKivoApp/rotator/RotatorPanelRules.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

namespace kivo {

namespace {

// Both durations go through animations::duration. When that returns zero or less, changes take
// effect at once with no animation.
constexpr int needleMilliseconds = 160;
// A spring of response 0.18 s, damping 0.85, settles like this curve.
constexpr int readoutMilliseconds = 180;
constexpr double centreDotRadius = 4.5;

// Multiplies, so a colour that is already translucent stays in proportion.
QColor fadedBy(QColor color, double opacity)
{
    // Example: a colour at alpha 0.5 faded by 0.18 ends at alpha 0.09.
    color.setAlphaF(float(color.alphaF() * opacity));
    return color;
}

// A shadow of radius `radius`: a few widening translucent copies.
void glow(QPainter &painter, const QPainterPath &shape, const QColor &color, double radius)
{
    painter.save();
    painter.setBrush(Qt::NoBrush);
    // Three strokes of width 2r, 4r/3 and 2r/3, each at 18% of the colour's alpha, so the overlap
    // darkens toward the shape. Example: r = 5 gives widths 10, 6.67 and 3.33. save and restore
    // hand the caller's pen and brush back.
    for (int step = 3; step >= 1; --step) {
        painter.setPen(QPen(fadedBy(color, 0.18), radius * step / 1.5, Qt::SolidLine, Qt::RoundCap));
        painter.drawPath(shape);
    }
    painter.restore();
}

QFont roundedBold(int size)
{
    QFont font = kitFont(size, QFont::Bold);
    font.setStyleHint(QFont::SansSerif);
    return font;
}

} // namespace

RotatorCompass::RotatorCompass(QWidget *parent) : QWidget(parent), m_cyan(MonitorPalette::cyan())
{
    setObjectName(QStringLiteral("rotator.compass"));
    setAccessibleName(QStringLiteral("Antenna azimuth"));
    setToolTip(QStringLiteral("Click anywhere on the compass to turn ARCO to that bearing"));
    setCursor(Qt::PointingHandCursor);
    // The needle moves at a steady rate. The readout eases out from progress 0 to 1, and
    // paintEvent maps that to fade and slide.
    m_needleAnimation = new QVariantAnimation(this);
    m_needleAnimation->setEasingCurve(QEasingCurve::Linear);
    connect(m_needleAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        m_displayedAzimuth = value.toDouble();
        update();
    });
    m_readoutAnimation = new QVariantAnimation(this);
    m_readoutAnimation->setEasingCurve(QEasingCurve::OutCubic);
    m_readoutAnimation->setStartValue(0.0);
    m_readoutAnimation->setEndValue(1.0);
    connect(m_readoutAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        m_readoutProgress = value.toDouble();
        update();
    });
    // At construction there is no azimuth yet, so the description starts from the no-azimuth
    // value.
    showAccessibleValue();
}

void RotatorCompass::setAzimuth(std::optional<double> azimuth)
{
    // Equal values, including two empty ones, return early, so a repeated reading never restarts
    // an animation.
    if (azimuth == m_azimuth)
        return;
    const bool firstShown = !m_azimuth && azimuth;
    m_azimuth = azimuth;
    m_needleAnimation->stop();
    if (!azimuth) {
        // The needle goes; a new one starts straight at the next azimuth.
        m_displayedAzimuth = m_needleTarget = 0;
    } else if (firstShown) {
        m_displayedAzimuth = m_needleTarget = *azimuth;
    } else {
        // The target comes from the angle drawn now, not from the old azimuth, so an interrupted
        // move carries on from where the needle is.
        m_needleTarget = RotatorPanelRules::nextShownAzimuth(m_displayedAzimuth, *azimuth);
        const int duration = animations::duration(needleMilliseconds);
        if (duration <= 0) {
            m_displayedAzimuth = m_needleTarget;
        } else {
            m_needleAnimation->setDuration(duration);
            m_needleAnimation->setStartValue(m_displayedAzimuth);
            m_needleAnimation->setEndValue(m_needleTarget);
            m_needleAnimation->start();
        }
    }
    // This compares the new readout with the text of the previous azimuth, before m_readoutFrom is
    // overwritten. When the azimuth becomes empty, m_readoutFrom keeps its last value.
    const bool figuresChanged = azimuth && readoutText() != RotatorPanelRules::degreesText(m_readoutFrom);
    m_readoutFrom = azimuth.value_or(m_readoutFrom);
    const int rollDuration = animations::duration(readoutMilliseconds);
    // The roll runs only when the figures changed, not for the first azimuth shown, and only while
    // animations have a positive duration.
    if (figuresChanged && !firstShown && rollDuration > 0) {
        m_readoutAnimation->stop();
        m_readoutAnimation->setDuration(rollDuration);
        m_readoutAnimation->start();
    }
    showAccessibleValue();
    update();
}

void RotatorCompass::setBeamWidth(double degrees)
{
    if (degrees != m_beamWidth) {
        m_beamWidth = degrees;
        update();
    }
}

void RotatorCompass::setMotion(bool isMoving, const QString &motionDirection)
{
    if (isMoving != m_isMoving || motionDirection != m_motionDirection) {
        m_isMoving = isMoving;
        m_motionDirection = motionDirection;
        update();
    }
}

QString RotatorCompass::readoutText() const
{
    return m_azimuth ? RotatorPanelRules::degreesText(*m_azimuth) : QStringLiteral("---°");
}

QString RotatorCompass::readoutCaption() const
{
    return RotatorPanelRules::readoutCaption(m_isMoving, m_motionDirection);
}

QString RotatorCompass::accessibleValue() const
{
    return RotatorPanelRules::accessibilityValue(m_azimuth);
}

void RotatorCompass::showAccessibleValue()
{
    setAccessibleDescription(accessibleValue()
                             + QStringLiteral(". Click a bearing on the compass to turn the antenna"));
}

void RotatorCompass::mousePressEvent(QMouseEvent *event)
{
    // A press is remembered only for the left button on a point that maps to a bearing; any other
    // press clears it.
    if (event->button() == Qt::LeftButton && RotatorPanelRules::tapBearing(size(), event->position()))
        m_pressedAt = event->position();
    else
        m_pressedAt.reset();
}

void RotatorCompass::mouseReleaseEvent(QMouseEvent *event)
{
    const bool pressed = m_pressedAt.has_value();
    m_pressedAt.reset();
    // The bearing is taken again at the release point, so a release off the dial emits nothing
    // even after a valid press.
    if (!pressed || event->button() != Qt::LeftButton)
        return;
    if (const auto bearing = RotatorPanelRules::tapBearing(size(), event->position()))
        emit turnRequested(*bearing);
}

void RotatorCompass::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF square = RotatorPanelRules::dialSquare(size());
    const double side = square.width();
    const double radius = side / 2;
    // A dial of radius 24 px or less draws nothing at all.
    if (radius <= 24)
        return;
    painter.translate(square.center());

    QRadialGradient face(QPointF(0, 0), radius);
    face.setColorAt(0, fadedBy(platformColor(PlatformColor::Cyan, Appearance::Dark), 0.10));
    // The faint cyan is flat for the inner 8 px and then fades to 36% black at the rim. Example:
    // at radius 80 the flat part ends at stop 0.1.
    face.setColorAt(std::min(1.0, 8 / radius), fadedBy(platformColor(PlatformColor::Cyan, Appearance::Dark), 0.10));
    face.setColorAt(1, QColor(0, 0, 0, int(0.36 * 255)));
    painter.setPen(Qt::NoPen);
    painter.setBrush(face);
    painter.drawEllipse(QPointF(0, 0), radius, radius);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(fadedBy(m_cyan, 0.35), 1));
    // The rim is inset half a pixel, so its 1 px pen stays inside the face.
    painter.drawEllipse(QPointF(0, 0), radius - 0.5, radius - 0.5);

    painter.setPen(Qt::NoPen);
    // There are 36 ticks, one every 10 degrees. The four at multiples of 90 are 2 px wide and full
    // cyan; every third tick (each 30 degrees) is 10 px long and the rest 6. Each is centred 9 px
    // inside the rim.
    for (int i = 0; i < 36; ++i) {
        const bool cardinal = i % 9 == 0;
        const double width = cardinal ? 2 : 1;
        const double length = i % 3 == 0 ? 10 : 6;
        painter.save();
        painter.rotate(i * 10.0);
        painter.setBrush(cardinal ? m_cyan : fadedBy(m_cyan, 0.38));
        painter.drawRoundedRect(QRectF(-width / 2, -(radius - 9) - length / 2, width, length), width / 2, width / 2);
        painter.restore();
    }

    painter.setFont(roundedBold(10));
    painter.setPen(fadedBy(m_cyan, 0.82));
    const std::pair<const char *, double> letters[] = {{"N", 0}, {"E", 90}, {"S", 180}, {"W", 270}};
    for (const auto &[letter, angle] : letters) {
        const double theta = angle * M_PI / 180;
        // x from sine and y from minus cosine put 0 degrees at the top and run clockwise, as on a
        // compass. The letters sit 23 px inside the rim.
        const QPointF at(std::sin(theta) * (radius - 23), -std::cos(theta) * (radius - 23));
        painter.drawText(QRectF(at.x() - 10, at.y() - 10, 20, 20), Qt::AlignCenter, QString::fromLatin1(letter));
    }

    const QColor orange = platformColor(PlatformColor::Orange, Appearance::Dark);
    // The readout's two lines sit above and below the centre dot, which
    // would otherwise land on the figures ("-●-°").
    const QRectF figuresBox(-60, -centreDotRadius - 31, 120, 30);
    painter.setFont(roundedBold(24));
    if (m_azimuth) {
        paintNeedle(painter, side);
        QColor figures = m_cyan;
        // As progress goes from 0 to 1, the figures go from 30% to full opacity and slide up from
        // 6 px below their place.
        figures.setAlphaF(float(0.3 + 0.7 * m_readoutProgress));
        painter.setPen(figures);
        const double roll = (1 - m_readoutProgress) * 6;
        painter.drawText(figuresBox.translated(0, roll), Qt::AlignHCenter | Qt::AlignBottom, readoutText());
        painter.setFont(roundedBold(8));
        painter.setPen(m_isMoving ? orange : fadedBy(m_cyan, 0.72));
        painter.drawText(QRectF(-60, centreDotRadius + 3, 120, 12), Qt::AlignHCenter | Qt::AlignTop, readoutCaption());
    } else {
        // With no azimuth, only the placeholder figures are drawn, in the secondary colour, with
        // no needle, wedge or caption.
        painter.setPen(platformColor(PlatformColor::Secondary, Appearance::Dark));
        painter.drawText(figuresBox, Qt::AlignHCenter | Qt::AlignBottom, readoutText());
    }

    // The centre dot turns orange while the rotator moves, like the caption.
    const QColor dot = m_isMoving ? orange : m_cyan;
    QPainterPath centre;
    centre.addEllipse(QPointF(0, 0), centreDotRadius, centreDotRadius);
    glow(painter, centre, fadedBy(dot, 0.8), 5);
    painter.setPen(Qt::NoPen);
    painter.setBrush(dot);
    painter.drawPath(centre);
}

void RotatorCompass::paintNeedle(QPainter &painter, double side)
{
    const QColor needle = MonitorPalette::cyan();
    painter.save();
    // With y pointing down, a positive rotation turns clockwise, so the needle, drawn pointing up,
    // points at the displayed azimuth.
    painter.rotate(m_displayedAzimuth);

    const double wedgeRadius = side * 0.48;
    // The beam width is clamped to 0–360: 0 gives no wedge and 360 a full disc. Example: a 60
    // degree beam sweeps from Qt angle 120 to 60, which is 30 degrees either side of up.
    const double width = std::clamp(m_beamWidth, 0.0, 360.0);
    QPainterPath wedge;
    wedge.moveTo(0, 0);
    // Qt's angles run counter-clockwise from 3 o'clock; up is 90.
    wedge.arcTo(QRectF(-wedgeRadius, -wedgeRadius, 2 * wedgeRadius, 2 * wedgeRadius), 90 + width / 2, -width);
    wedge.closeSubpath();
    painter.setPen(Qt::NoPen);
    painter.setBrush(fadedBy(needle, m_isMoving ? 0.20 : 0.12));
    painter.drawPath(wedge);

    const double needleWidth = m_isMoving ? 5 : 4;
    // The needle reaches 0.38 of the dial's side, inside the wedge's radius of 0.48.
    const double length = side * 0.38;
    QPainterPath capsule;
    capsule.addRoundedRect(QRectF(-needleWidth / 2, -length, needleWidth, length), needleWidth / 2, needleWidth / 2);
    glow(painter, capsule, fadedBy(needle, m_isMoving ? 0.75 : 0.45), m_isMoving ? 5 : 3);
    // The gradient runs from faint at the centre to full cyan at the tip, so the needle reads as
    // pointing outward.
    QLinearGradient fill(QPointF(0, 0), QPointF(0, -length));
    fill.setColorAt(0, fadedBy(needle, 0.28));
    fill.setColorAt(1, needle);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawPath(capsule);
    painter.restore();
}

} // namespace kivo
