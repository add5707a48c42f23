/*
 * Builds the station monitor's rotator column and keeps it in step with AppModel. The constructor
 * lays out the widgets and wires each button and compass click to one model call. It then connects
 * every rotator-related model signal, plus the configuration and radio-snapshot signals, to a
 * single refresh(). refresh() holds no state of its own: it re-reads everything from the model and
 * pushes it into the widgets. The decisions about text and enabling come from RotatorPanelRules
 * and RotatorFormRules.
 */
#include "QuendKivoApp/rotator/RotatorMonitorPanel.h"

#include "QuendKivoApp/kit/FixedPalette.h"
#include "QuendKivoApp/kit/Fonts.h"
#include "QuendKivoApp/kit/Icons.h"
#include "QuendKivoApp/kit/LineLimitedLabel.h"
#include "QuendKivoApp/kit/PageControls.h"
#include "QuendKivoApp/kit/TextColor.h"
#include "QuendKivoApp/kit/Palette.h"
#include "QuendKivoApp/model/AppModel.h"
#include "QuendKivoApp/rotator/RotatorCompass.h"
#include "QuendKivoApp/rotator/RotatorFormRules.h"
#include "QuendKivoApp/rotator/RotatorMapInset.h"
#include "QuendKivoApp/rotator/RotatorPanelRules.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace kivo {

namespace {

// A multi-line-capable label with a fixed text colour, used where text may wrap or needs no line
// limit.
QLabel *label(const QString &name, const QFont &font, const QColor &color)
{
    auto *text = new QLabel;
    text->setObjectName(name);
    text->setFont(font);
    setFixedForegroundColor(text, color);
    return text;
}

// A one-line label from oneLineLabel with a fixed colour, used for text that must stay on a single
// line.
LineLimitedLabel *line(const QString &name, const QFont &font, const QColor &color)
{
    auto *text = oneLineLabel(name, font);
    setFixedForegroundColor(text, color);
    return text;
}

// Secondary text takes its colour from the dark appearance whatever the system appearance is, to
// match the panel's fixed dark background.
QColor secondary()
{
    return platformColor(PlatformColor::Secondary, Appearance::Dark);
}

} // namespace

RotatorMonitorPanel::RotatorMonitorPanel(AppModel &model, QWidget *parent) : QWidget(parent), m_model(model)
{
    setObjectName(QStringLiteral("rotator.panel"));
    // The width is fixed to panelWidth, so the column never grows or shrinks with the window.
    setFixedWidth(panelWidth);
    setAutoFillBackground(true);
    QPalette background = fixedPalette(this);
    background.setColor(QPalette::Window, srgb(0.02, 0.045, 0.075));
    setFixedPalette(this, background);
    const QColor cyan = MonitorPalette::cyan();
    const QColor magenta = MonitorPalette::violet();

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(8);

    auto *statusLine = new QHBoxLayout;
    auto *titles = new QVBoxLayout;
    titles->setSpacing(2);
    m_title = line(QStringLiteral("rotator.panel.title"), kitFont(12, QFont::Bold), cyan);
    m_status = line(QStringLiteral("rotator.panel.status"), monospacedFont(9), secondary());
    titles->addWidget(m_title);
    titles->addWidget(m_status);
    statusLine->addLayout(titles, 1);
    m_badgeSymbol = new QLabel;
    m_badge = label(QStringLiteral("rotator.panel.badge"), kitFont(10, QFont::Bold), cyan);
    statusLine->addWidget(m_badgeSymbol);
    statusLine->addWidget(m_badge);
    layout->addLayout(statusLine);

    m_compass = new RotatorCompass;
    m_compass->setFixedHeight(176);
    connect(m_compass, &RotatorCompass::turnRequested, this,
            [this](double bearing) { m_model.turnRotatorFromCompass(bearing); });
    layout->addWidget(m_compass);

    auto *targetLine = new QHBoxLayout;
    auto *target = new QVBoxLayout;
    target->setSpacing(2);
    m_targetLabel = line(QStringLiteral("rotator.panel.targetLabel"), kitFont(14, QFont::Bold), magenta);
    m_targetDetail = label(QStringLiteral("rotator.panel.targetDetail"), monospacedFont(9), secondary());
    m_targetDetail->setWordWrap(true);
    // Said as the Rotator tab says it: the bearing shown is not yet the one turned to.
    m_targetAwaitsTurn = label(QStringLiteral("rotator.panel.targetAwaitsTurn"), monospacedFont(9),
                               platformColor(PlatformColor::Orange, Appearance::Dark));
    // Word wrap lets the note take as many lines as it needs within the fixed width.
    m_targetAwaitsTurn->setWordWrap(true);
    target->addWidget(m_targetLabel);
    target->addWidget(m_targetDetail);
    target->addWidget(m_targetAwaitsTurn);
    targetLine->addLayout(target, 1);
    m_targetBearing = label(QStringLiteral("rotator.panel.targetBearing"), monospacedFont(24, QFont::Bold), magenta);
    // Top alignment keeps the large bearing level with the target's name when the detail lines
    // wrap.
    targetLine->addWidget(m_targetBearing, 0, Qt::AlignTop);
    layout->addLayout(targetLine);

    m_map = new RotatorMapInset;
    m_map->setFixedHeight(190);
    layout->addWidget(m_map);

    auto *controls = new QHBoxLayout;
    controls->setSpacing(7);
    m_band = label(QStringLiteral("rotator.panel.band"), monospacedFont(10, QFont::Bold), cyan);
    m_feed = line(QStringLiteral("rotator.panel.feed"), monospacedFont(9), secondary());
    controls->addWidget(m_band);
    controls->addWidget(m_feed, 1);
    // Builds each small control button and appends it to the controls row. It captures the row by
    // reference, which is valid only while the constructor runs, and that is the only place it is
    // called.
    const auto button = [&](const QString &title, const QString &name, const QString &tip) {
        auto *press = new QPushButton(title);
        press->setObjectName(name);
        press->setToolTip(tip);
        press->setFont(kitFont(11));
        press->setAutoDefault(false);
        // The small control size: just wide enough for the title.
        press->setFixedWidth(press->fontMetrics().horizontalAdvance(title) + 18);
        controls->addWidget(press);
        return press;
    };
    m_counterClockwise = button(QStringLiteral("↺"), QStringLiteral("rotator.panel.counterClockwise"),
                                QStringLiteral("Rotate counter-clockwise"));
    m_turn = button(QStringLiteral("Turn"), QStringLiteral("rotator.panel.turn"), {});
    m_clockwise =
        button(QStringLiteral("↻"), QStringLiteral("rotator.panel.clockwise"), QStringLiteral("Rotate clockwise"));
    m_stop = button(QStringLiteral("Stop"), QStringLiteral("rotator.panel.stop"), {});
    // false asks the model for counter-clockwise rotation and true for clockwise, matching the two
    // arrow buttons.
    connect(m_counterClockwise, &QPushButton::clicked, this, [this] { m_model.rotateRotator(false); });
    connect(m_turn, &QPushButton::clicked, this, [this] { m_model.turnRotatorToTarget(); });
    connect(m_clockwise, &QPushButton::clicked, this, [this] { m_model.rotateRotator(true); });
    connect(m_stop, &QPushButton::clicked, this, [this] { m_model.stopRotatorMotion(); });
    layout->addLayout(controls);
    layout->addStretch(1);

    // Every listed signal reaches the same refresh(), so any single change redraws the whole
    // column from the model.
    for (auto signal :
         {&AppModel::configurationChanged, &AppModel::rotatorConnectionStateChanged,
          &AppModel::rotatorIsMovingChanged, &AppModel::rotatorMotionDirectionChanged,
          &AppModel::rotatorStatusChanged, &AppModel::rotatorAzimuthChanged, &AppModel::rotatorTargetLabelChanged,
          &AppModel::rotatorTargetSourceChanged, &AppModel::rotatorTargetDistanceKilometersChanged,
          &AppModel::rotatorTargetBearingChanged, &AppModel::rotatorTargetCoordinateChanged,
          &AppModel::rotatorTargetBandChanged, &AppModel::rotatorTurnBearingChanged,
          &AppModel::rotatorFeedStatusChanged, &AppModel::radioSnapshotChanged})
        connect(&model, signal, this, &RotatorMonitorPanel::refresh);
    // Called once directly so the widgets show the model's current state before any signal
    // arrives.
    refresh();
    holdPanelPalette(this);
}

void RotatorMonitorPanel::refresh()
{
    using namespace RotatorPanelRules;
    // A copy of the rotator part of the configuration, read once per refresh.
    const RotatorConfiguration rotator = m_model.configuration().rotator;
    const State state = m_model.rotatorConnectionState();
    const bool moving = m_model.rotatorIsMoving();
    showFullText(m_title, rotator.name.toUpper());
    showFullText(m_status, m_model.rotatorStatus());
    // One tint serves the badge text and its symbol: green when the connection is ready, orange
    // otherwise.
    const QColor tint = connectionIsReady(state, moving) ? MonitorPalette::green()
                                                         : platformColor(PlatformColor::Orange, Appearance::Dark);
    m_badge->setText(connectionLabel(state, moving, m_model.rotatorMotionDirection()));
    setFixedForegroundColor(m_badge, tint);
    m_badgeSymbol->setPixmap(symbolPixmap(connectionSymbol(state), tint, 12));

    m_compass->setAzimuth(m_model.rotatorAzimuth());
    m_compass->setBeamWidth(rotator.beamWidthDegrees);
    m_compass->setMotion(moving, m_model.rotatorMotionDirection());

    const std::optional<double> bearing = m_model.rotatorTargetBearing();
    showFullText(m_targetLabel, m_model.rotatorTargetLabel());
    m_targetDetail->setText(targetDetail(m_model.rotatorTargetSource(), m_model.rotatorTargetDistanceKilometers()));
    // Without a bearing, the big bearing label is hidden as well as emptied.
    m_targetBearing->setVisible(bearing.has_value());
    m_targetBearing->setText(bearing ? degreesText(*bearing) : QString());
    // The same rule as the settings view's note, so both say the same thing for the same target
    // and turn.
    const QString awaitsTurn =
        RotatorFormRules::targetAwaitsTurnNote(bearing, m_model.rotatorTurnBearing(), m_model.rotatorTargetSource());
    // Empty text hides the note, so it takes no room while nothing awaits a Turn.
    m_targetAwaitsTurn->setText(awaitsTurn);
    m_targetAwaitsTurn->setVisible(!awaitsTurn.isEmpty());

    // The home grid is parsed on every refresh. setContent returns early when nothing has changed,
    // so these repeated calls do not redraw the map.
    m_map->setContent(MaidenheadLocator::coordinate(rotator.homeGrid), m_model.rotatorTargetCoordinate(),
                      m_model.rotatorTargetLabel());

    m_band->setText(bandText(m_model.rotatorTargetBand(), m_model.currentBand()));
    showFullText(m_feed, m_model.rotatorFeedStatus());
    // Both rotate buttons share a single enable flag, and Turn and Stop each have their own.
    const ButtonEnables enables = buttonEnables(state, bearing);
    m_counterClockwise->setEnabled(enables.rotate);
    m_clockwise->setEnabled(enables.rotate);
    m_turn->setEnabled(enables.turn);
    m_stop->setEnabled(enables.stop);
}

} // namespace kivo
