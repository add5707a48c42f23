/*
 * Builds a fixed-size dark panel and keeps it current from an AppModel. The left column holds a
 * header, a VFO strip, metric tiles, station cards or a waiting notice, propagation conditions and
 * a footer; a rotator panel sits on the right. Each make* method creates one section and keeps its
 * labels and buttons in members. The refresh methods read the model and write text and colours
 * into those members, each one connected to the model signals that change what it shows, and stale
 * station state dims every tint. After a new frequency, or when the window is opened, a render
 * report is queued for the next turn of the event loop and passed to the model and to a signal.
 */
#include "QuendKivoApp/monitor/StationMonitorWindow.h"
#include "QuendKivoApp/rotator/RotatorMonitorPanel.h"

#include "QuendKivoApp/model/StationRules.h"
#include "QuendKivoApp/kit/ContentUnavailableNotice.h"
#include "QuendKivoApp/kit/FixedPalette.h"
#include "QuendKivoApp/kit/Fonts.h"
#include "QuendKivoApp/kit/Palette.h"
#include "QuendKivoApp/kit/ReturnAction.h"
#include "QuendKivoApp/model/AppModel.h"
#include "QuendKivoApp/monitor/MonitorPresenters.h"
#include "QuendKivoApp/monitor/MonitorWidgets.h"
#include "QuendKivoApp/monitor/PropagationConditionsView.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

namespace kivo {

namespace {

// This name goes with every render report, both to the model and out through
// telemetryRenderReported.
const QString surfaceName = QStringLiteral("Monitor");
const QColor panelBackground = srgb(0.025, 0.06, 0.11);
const QColor vfoStripColor = srgb(0.58, 0.77, 0.99);
const QColor txPowerTint = srgb(1.00, 0.67, 0.38);
const QColor rfDriveTint = srgb(0.82, 0.76, 1.00);

// A stale station state is dimmed: no colour of it reads as live.
QColor stationTint(const QColor &live, bool stale)
{
    return stale ? monitorSecondary() : live;
}

// Constructing the layout with an owner installs it on that widget. The four margins are left,
// top, right, bottom.
QHBoxLayout *row(QWidget *owner, int spacing, int left, int top, int right, int bottom)
{
    auto *layout = new QHBoxLayout(owner);
    layout->setSpacing(spacing);
    layout->setContentsMargins(left, top, right, bottom);
    return layout;
}

// Auto-default is turned off explicitly, so focus on a button never makes it the one that Return
// presses.
QPushButton *smallButton(const QString &title, const char *objectName)
{
    auto *button = new QPushButton(title);
    button->setObjectName(QString::fromLatin1(objectName));
    button->setFont(kitFont(11));
    button->setAutoDefault(false);
    return button;
}

// The stretches above and below centre the title and value in a tile at least 60 px high. The tile
// sets both labels' font and colour, so callers can create them with an empty font and colour.
QWidget *metricTile(QLabel *title, QLabel *value, const QColor &tint, const QColor &background)
{
    auto *tile = new FilledBox(background, 5);
    tile->setMinimumHeight(60);
    tile->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto *layout = new QVBoxLayout(tile);
    layout->setSpacing(3);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->addStretch(1);
    title->setFont(kitFont(10, QFont::Bold));
    setFixedForegroundColor(title, tint);
    layout->addWidget(title, 0, Qt::AlignHCenter);
    value->setFont(kitFont(21, QFont::Bold));
    setFixedForegroundColor(value, tint);
    layout->addWidget(value, 0, Qt::AlignHCenter);
    layout->addStretch(1);
    return tile;
}

// Only the fonts are set here; refreshStation gives the two labels their colours on every update.
QWidget *telemetryCard(QLabel *title, QLabel *detail, const QColor &background)
{
    auto *card = new FilledBox(background);
    card->setMinimumHeight(49);
    auto *layout = new QVBoxLayout(card);
    layout->setSpacing(4);
    layout->setContentsMargins(14, 0, 14, 0);
    layout->addStretch(1);
    title->setFont(monospacedFont(11, QFont::Bold));
    detail->setFont(monospacedFont(10, QFont::DemiBold));
    layout->addWidget(title);
    layout->addWidget(detail);
    layout->addStretch(1);
    return card;
}

} // namespace

StationMonitorWindow::StationMonitorWindow(AppModel &model, QWidget *parent) : QWidget(parent), m_model(model)
{
    setObjectName(QStringLiteral("QuendStationMonitor"));
    setWindowTitle(QStringLiteral("Quend Station Monitor"));
    // Because the size is fixed, the columns must add up exactly: left column, a 1 px divider and
    // the rotator panel; the static_assert below checks the sum.
    setFixedSize(panelWidth, panelHeight);
    // Dark whatever the desktop's appearance: every role is the panel's own,
    // derived from its button and window colours, so nothing of the desktop
    // shows through, at the first opening or after a theme change.
    QPalette dark(srgb(0.12, 0.18, 0.26), panelBackground);
    dark.setColor(QPalette::WindowText, MonitorPalette::cyan());
    dark.setColor(QPalette::Text, MonitorPalette::cyan());
    dark.setColor(QPalette::ButtonText, QColor(235, 240, 245));
    dark.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(120, 130, 145));
    dark.setColor(QPalette::ToolTipBase, srgb(0.03, 0.14, 0.21));
    dark.setColor(QPalette::ToolTipText, QColor(235, 240, 245));
    setFixedPalette(this, dark);

    auto *columns = row(this, 0, 0, 0, 0, 0);
    auto *left = new QWidget;
    left->setObjectName(QStringLiteral("monitor.leftColumn"));
    left->setFixedWidth(leftColumnWidth);
    auto *stack = new QVBoxLayout(left);
    stack->setSpacing(0);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->addWidget(makeHeader());
    stack->addWidget(makeVFOStrip());
    stack->addWidget(makeMetrics());
    stack->addWidget(makeStationCards());
    // The waiting notice and the station cards share this place; refreshStation shows exactly one
    // of them.
    stack->addWidget(makeWaitingNotice());
    m_propagation = new PropagationConditionsView(model);
    // Stretch factor 1 makes the propagation view the only growing item, so it takes whatever
    // height the fixed sections leave.
    stack->addWidget(m_propagation, 1);
    stack->addWidget(makeFooter());
    columns->addWidget(left);
    auto *divider = new FilledBox(withOpacity(MonitorPalette::cyan(), 0.18));
    divider->setFixedWidth(1);
    columns->addWidget(divider);
    auto *rotator = new RotatorMonitorPanel(model);
    // Example: 979 - 548 - 1 = 430 is the width RotatorMonitorPanel must declare, otherwise the
    // build fails.
    static_assert(RotatorMonitorPanel::panelWidth == panelWidth - leftColumnWidth - 1);
    columns->addWidget(rotator, 0, Qt::AlignTop);

    // Each change redraws only the part that shows it: the snapshot time
    // ticks with every update and touches the footer line alone.
    connect(&model, &AppModel::radioSnapshotChanged, this, &StationMonitorWindow::snapshotChanged);
    connect(&model, &AppModel::remoteStationStatusChanged, this, &StationMonitorWindow::refresh);
    // A change in radio connection or transmitter warning touches only the header, strip and
    // tiles. isRadioConnectedChanged is also connected below to refreshStation, so both run.
    connect(&model, &AppModel::isRadioConnectedChanged, this, &StationMonitorWindow::refreshRadio);
    connect(&model, &AppModel::transmitterWarningChanged, this, &StationMonitorWindow::refreshRadio);
    // The agent's coming and going makes the station state current or stale.
    connect(&model, &AppModel::isRemoteAgentConnectedChanged, this, &StationMonitorWindow::refresh);
    for (auto signal : {&AppModel::isRadioConnectedChanged, &AppModel::isRunningChanged, &AppModel::statusChanged,
                        &AppModel::configurationChanged})
        connect(&model, signal, this, &StationMonitorWindow::refreshStation);
    connect(&model, &AppModel::lastSnapshotAtChanged, this, &StationMonitorWindow::refreshFooter);
    // One full pass before any signal arrives, so every label has text and colour on first show.
    refresh();
    holdPanelPalette(this);
}

QWidget *StationMonitorWindow::makeHeader()
{
    auto *header = new FilledBox(srgb(0.03, 0.14, 0.21));
    auto *layout = row(header, 16, 16, 10, 16, 10);
    auto *lines = new QVBoxLayout;
    lines->setSpacing(3);
    m_frequencyRow = new QHBoxLayout;
    m_frequencyRow->setSpacing(14);
    // The order fixes the indices: 0 and 1 hold VFO A and B, and 2 holds the single-frequency
    // fallback. refreshRadio reads them by those indices.
    for (const char *name : {"monitor.frequencyA", "monitor.frequencyB", "monitor.frequency"}) {
        auto *label = monitorLabel(kitFont(27, QFont::Bold), MonitorPalette::cyan(), name);
        m_frequencyLabels.append(label);
        m_frequencyRow->addWidget(label);
    }
    m_frequencyRow->addStretch(1);
    lines->addLayout(m_frequencyRow);
    m_headerDetail = monitorLabel(monospacedFont(11, QFont::Medium), withOpacity(MonitorPalette::cyan(), 0.86),
                                  "monitor.headerDetail");
    lines->addWidget(m_headerDetail);
    layout->addLayout(lines, 1);
    // The badge box starts with an invalid colour; refreshRadio fills it with the badge colour on
    // every pass.
    m_badgeBox = new FilledBox(QColor(), 5);
    m_badgeBox->setFixedSize(138, 36);
    auto *badgeLayout = row(m_badgeBox, 0, 0, 0, 0, 0);
    m_badge = monitorLabel(kitFont(17, QFont::Bold), Qt::white, "monitor.badge");
    m_badge->setAlignment(Qt::AlignCenter);
    badgeLayout->addWidget(m_badge);
    layout->addWidget(m_badgeBox);
    return header;
}

QWidget *StationMonitorWindow::makeVFOStrip()
{
    auto *strip = new QWidget;
    strip->setFixedHeight(42);
    auto *layout = row(strip, 18, 16, 0, 16, 0);
    const QFont font = monospacedFont(12, QFont::DemiBold);
    m_vfoA = monitorLabel(font, vfoStripColor, "monitor.vfoA");
    m_vfoB = monitorLabel(font, vfoStripColor, "monitor.vfoB");
    // The separator isn't kept in a member, so staleness never dims it.
    auto *bar = monitorLabel(font, monitorSecondary());
    bar->setText(QStringLiteral("|"));
    layout->addWidget(m_vfoA);
    layout->addWidget(bar);
    layout->addWidget(m_vfoB);
    layout->addStretch(1);
    return strip;
}

QWidget *StationMonitorWindow::makeMetrics()
{
    auto *metrics = new QWidget;
    auto *layout = row(metrics, 10, 12, 8, 12, 8);
    // Titles start with an empty font and colour because metricTile sets both.
    const auto title = [](const QString &text, const char *objectName) {
        auto *label = monitorLabel(QFont(), QColor(), objectName);
        label->setText(text);
        return label;
    };
    m_txPowerTitle = title(QStringLiteral("TX POWER"), "monitor.txPowerTitle");
    m_txPower = monitorLabel(QFont(), QColor(), "monitor.txPower");
    m_swrTitle = title(QStringLiteral("SWR"), "monitor.swrTitle");
    m_swr = monitorLabel(QFont(), QColor(), "monitor.swr");
    m_rfDriveTitle = title(QStringLiteral("RF DRIVE"), "monitor.rfDriveTitle");
    m_rfDrive = monitorLabel(QFont(), QColor(), "monitor.rfDrive");
    layout->addWidget(metricTile(m_txPowerTitle, m_txPower, txPowerTint, srgb(0.26, 0.14, 0.08)), 1);
    // The SWR tile starts with the secondary tint; refreshRadio recolours it from swrTint of the
    // current status.
    layout->addWidget(metricTile(m_swrTitle, m_swr, monitorSecondary(), srgb(0.05, 0.21, 0.20)), 1);
    layout->addWidget(metricTile(m_rfDriveTitle, m_rfDrive, rfDriveTint, srgb(0.18, 0.13, 0.31)), 1);
    return metrics;
}

QWidget *StationMonitorWindow::makeStationCards()
{
    m_stationCards = new QWidget;
    m_stationCards->setObjectName(QStringLiteral("monitor.stationCards"));
    auto *layout = new QVBoxLayout(m_stationCards);
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);
    m_kpaTitle = monitorLabel(QFont(), QColor(), "monitor.kpaTitle");
    m_kpaDetail = monitorLabel(QFont(), QColor(), "monitor.kpaDetail");
    m_katTitle = monitorLabel(QFont(), QColor(), "monitor.katTitle");
    m_katDetail = monitorLabel(QFont(), QColor(), "monitor.katDetail");
    layout->addWidget(telemetryCard(m_kpaTitle, m_kpaDetail, srgb(0.10, 0.14, 0.24)));
    layout->addWidget(telemetryCard(m_katTitle, m_katDetail, srgb(0.05, 0.19, 0.22)));

    auto *route = new FilledBox(srgb(0.05, 0.20, 0.15));
    route->setFixedHeight(34);
    auto *routeLayout = row(route, 6, 14, 0, 14, 0);
    // The route labels get no colour here; refreshStation sets it from routeTint.
    m_routeDetail = monitorLabel(monospacedFont(10, QFont::DemiBold), QColor(), "monitor.routeDetail");
    m_routeAlignment = monitorLabel(monospacedFont(10, QFont::DemiBold), QColor(), "monitor.routeAlignment");
    // The alignment is one word: a long route gives way, not the verdict.
    m_routeAlignment->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    routeLayout->addWidget(m_routeDetail);
    routeLayout->addStretch(1);
    routeLayout->addWidget(m_routeAlignment);
    layout->addWidget(route);
    // The action bar lives inside the station cards, so it is hidden with them while there is no
    // station status.
    layout->addWidget(makeActionBar());
    return m_stationCards;
}

QWidget *StationMonitorWindow::makeWaitingNotice()
{
    const QString symbol = QStringLiteral("antenna.radiowaves.left.and.right.slash");
    m_waiting =
        new ContentUnavailableNotice({.title = QStringLiteral("Waiting for station telemetry"), .symbol = symbol});
    m_waiting->setObjectName(QStringLiteral("monitor.waiting"));
    m_waiting->setFixedHeight(176);
    m_waiting->setFixedColors(QColor(235, 240, 245), monitorSecondary());
    return m_waiting;
}

QWidget *StationMonitorWindow::makeActionBar()
{
    auto *bar = new QWidget;
    auto *layout = row(bar, 7, 12, 8, 12, 8);
    // The amplifier title is empty until refreshStation sets it from the model's toggle action.
    m_amplifier = smallButton(QString(), "monitor.amplifier");
    m_tune = smallButton(actionTitle(RemoteStationAction::Tune), "monitor.tune");
    m_cancel = smallButton(actionTitle(RemoteStationAction::Cancel), "monitor.cancel");
    m_reconnect = smallButton(QStringLiteral("Reconnect"), "monitor.reconnect");
    m_reconnect->setToolTip(QStringLiteral("Re-establish HTTPS and WebSocket state without changing station state"));
    connect(m_amplifier, &QPushButton::clicked, this, [this] {
        // The toggle action is asked for again at click time; if the model has none by then, the
        // click does nothing.
        if (const auto action = m_model.amplifierToggleAction())
            m_model.performRemoteStationAction(*action);
    });
    connect(m_tune, &QPushButton::clicked, this,
            [this] { m_model.performRemoteStationAction(RemoteStationAction::Tune); });
    connect(m_cancel, &QPushButton::clicked, this,
            [this] { m_model.performRemoteStationAction(RemoteStationAction::Cancel); });
    // Reconnect goes to the model directly. Whether the button shows depends on isRunning in
    // refreshStation.
    connect(m_reconnect, &QPushButton::clicked, this, [this] { m_model.reconnectRemoteAgent(); });
    layout->addWidget(m_amplifier);
    layout->addWidget(m_tune);
    layout->addWidget(m_cancel);
    layout->addStretch(1);
    layout->addWidget(m_reconnect);
    return bar;
}

QWidget *StationMonitorWindow::makeFooter()
{
    auto *footer = new QWidget;
    auto *layout = row(footer, 8, 12, 0, 12, 10);
    m_footerText = monitorLabel(monospacedFont(10), monitorSecondary(), "monitor.footer");
    layout->addWidget(m_footerText);
    layout->addStretch(1);
    auto *configure = smallButton(QStringLiteral("Configure"), "monitor.configure");
    // The accent-filled button. Fusion paints the face lighter than the
    // button colour, a light blue on which only a dark title reads.
    QPalette accent = fixedPalette(configure);
    accent.setColor(QPalette::Button, platformColor(PlatformColor::Blue, Appearance::Dark));
    accent.setColor(QPalette::ButtonText, panelBackground);
    setFixedPalette(configure, accent);
    auto *quit = smallButton(QStringLiteral("Quit"), "monitor.quit");
    connect(configure, &QPushButton::clicked, this, &StationMonitorWindow::configureRequested);
    connect(quit, &QPushButton::clicked, this, &StationMonitorWindow::quitRequested);
    layout->addWidget(configure);
    layout->addWidget(quit);
    return footer;
}

void StationMonitorWindow::refresh()
{
    // Radio, station, footer: each part reads the model on its own, so the order only decides
    // which labels change first.
    refreshRadio();
    refreshStation();
    refreshFooter();
}

void StationMonitorWindow::refreshRadio()
{
    const auto snapshot = m_model.radioSnapshot();
    const auto status = m_model.remoteStationStatus();
    const bool stale = m_model.stationStateIsStale();

    // Without a snapshot both lookups are empty, so the fallback label shows instead.
    const std::optional<RadioVFO> vfos[2] = {snapshot ? snapshot->vfo(QStringLiteral("A")) : std::nullopt,
                                             snapshot ? snapshot->vfo(QStringLiteral("B")) : std::nullopt};
    for (int i = 0; i < 2; ++i) {
        QLabel *label = m_frequencyLabels[i];
        label->setVisible(vfos[i].has_value());
        if (!vfos[i])
            continue;
        label->setText(headerFrequencyText(*vfos[i]));
        // With both VFOs present, each label drops from 27 pt to 20 pt to fit the row. A receive
        // VFO is bold and the other demi-bold.
        label->setFont(kitFont(vfos[1] ? 20 : 27, vfos[i]->isReceive ? QFont::Bold : QFont::DemiBold));
        // A VFO is present only when a snapshot exists, so dereferencing the snapshot here can't
        // hit an empty optional.
        setFixedForegroundColor(label, stationTint(headerFrequencyColor(*snapshot, *vfos[i]), stale));
    }
    QLabel *fallback = m_frequencyLabels[2];
    // The fallback shows only when neither VFO exists. Its text is still formatted with no
    // snapshot, from an empty frequency.
    fallback->setVisible(!vfos[0] && !vfos[1]);
    fallback->setText(formatFrequency(snapshot ? std::optional<qint64>(snapshot->frequencyHz) : std::nullopt));
    setFixedForegroundColor(fallback, stationTint(MonitorPalette::cyan(), stale));
    // What a stop left that may still transmit, while no radio is heard.
    const QString left = m_model.isRadioConnected() ? QString() : m_model.transmitterWarning();
    // A transmitter warning replaces the detail line, and its full text goes into the tooltip.
    // With no warning, the tooltip is set empty again.
    m_headerDetail->setText(left.isEmpty() ? headerDetail(snapshot, status, stale)
                                           : QStringLiteral("TX may be keyed since the last stop: see Activity"));
    m_headerDetail->setToolTip(left);
    setFixedForegroundColor(m_headerDetail, stationTint(withOpacity(MonitorPalette::cyan(), 0.86), stale));
    const ConnectionBadge badge =
        connectionBadge(m_model.isRadioConnected(), m_model.isRemoteAgentConnected(), snapshot, !left.isEmpty());
    m_badge->setText(badge.text);
    m_badgeBox->setFill(badge.color);

    m_vfoA->setText(vfoText(snapshot, QStringLiteral("A")));
    m_vfoB->setText(vfoText(snapshot, QStringLiteral("B")));
    for (QLabel *label : {m_vfoA, m_vfoB})
        setFixedForegroundColor(label, stationTint(vfoStripColor, stale));
    m_txPower->setText(txPowerText(status, stale));
    m_swr->setText(swrText(status, stale));
    m_rfDrive->setText(rfDriveText(snapshot, stale));
    // Title and value in each tile share one tint. Only the SWR tint depends on the station
    // status; the other two are constant.
    const std::pair<QLabel *, QColor> tiles[] = {{m_txPowerTitle, txPowerTint}, {m_txPower, txPowerTint},
                                                 {m_swrTitle, swrTint(status)}, {m_swr, swrTint(status)},
                                                 {m_rfDriveTitle, rfDriveTint}, {m_rfDrive, rfDriveTint}};
    for (const auto &[label, tint] : tiles)
        setFixedForegroundColor(label, stationTint(tint, stale));
}

void StationMonitorWindow::refreshStation()
{
    const auto status = m_model.remoteStationStatus();
    const bool stale = m_model.stationStateIsStale();
    // Exactly one of the cards and the waiting notice is visible. The notice's description is
    // updated even while it is hidden.
    m_stationCards->setVisible(status.has_value());
    m_waiting->setVisible(!status);
    m_waiting->setDescription(m_model.status());
    if (status) {
        // Only the primary lines and the route alignment are marked stale; the secondary detail
        // lines are set unmarked.
        m_kpaTitle->setText(staleMarked(status->kpaDetailPrimary, stale));
        m_kpaDetail->setText(status->kpaDetailSecondary);
        for (QLabel *label : {m_kpaTitle, m_kpaDetail})
            setFixedForegroundColor(label, stationTint(amplifierTint(*status), stale));
        m_katTitle->setText(staleMarked(status->katDetailPrimary, stale));
        m_katDetail->setText(status->katDetailSecondary);
        for (QLabel *label : {m_katTitle, m_katDetail})
            setFixedForegroundColor(label, stationTint(tunerTint(*status), stale));
        m_routeDetail->setText(routeDetailText(*status));
        m_routeAlignment->setText(staleMarked(status->routeAlignment.toUpper(), stale));
        for (QLabel *label : {m_routeDetail, m_routeAlignment})
            setFixedForegroundColor(label, stationTint(routeTint(*status), stale));
    }
    const auto toggle = m_model.amplifierToggleAction();
    // The amplifier button hides when the model offers no toggle; its title and enabled state are
    // only updated while it shows.
    m_amplifier->setVisible(toggle.has_value());
    if (toggle) {
        m_amplifier->setText(actionTitle(*toggle));
        m_amplifier->setEnabled(m_model.remoteActionAllowed(*toggle));
    }
    m_tune->setEnabled(m_model.remoteActionAllowed(RemoteStationAction::Tune));
    m_cancel->setEnabled(m_model.remoteActionAllowed(RemoteStationAction::Cancel));
    // Reconnect is offered only while the model is running.
    m_reconnect->setVisible(m_model.isRunning());
}

void StationMonitorWindow::refreshFooter()
{
    // The footer time depends on the last snapshot time, the snapshot and staleness together, so
    // the stale flag is passed along.
    const std::optional<QDateTime> at =
        footerTime(m_model.lastSnapshotAt(), m_model.radioSnapshot(), m_model.stationStateIsStale());
    m_footerText->setText(footerText(at, m_model.remoteStationStatus()));
}

void StationMonitorWindow::snapshotChanged()
{
    refreshRadio();
    const auto snapshot = m_model.radioSnapshot();
    // m_reportedFrequency is an optional holding an optional. Its outer empty state means nothing
    // has been reported yet, which compares unequal to any frequency, even an absent one. So the
    // first change while the window is visible always reports.
    const std::optional<qint64> frequency = snapshot ? std::optional<qint64>(snapshot->frequencyHz) : std::nullopt;
    // Nothing is drawn while the window is closed.
    if (isVisible() && m_reportedFrequency != frequency)
        queueRenderReport();
}

void StationMonitorWindow::queueRenderReport()
{
    const auto snapshot = m_model.radioSnapshot();
    // The frequency is recorded when the report is queued, so later snapshots with the same
    // frequency don't queue another one.
    m_reportedFrequency = snapshot ? std::optional<qint64>(snapshot->frequencyHz) : std::nullopt;
    // One turn of the event loop later, once the new figures are drawn.
    QTimer::singleShot(0, this, [this] {
        // The report goes to the model first and then out as a signal, with the same surface name.
        m_model.noteTelemetryRendered(surfaceName);
        emit telemetryRenderReported(surfaceName);
    });
}

void StationMonitorWindow::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Each opening draws the panel anew; a restore from the task bar does not.
    if (!event->spontaneous())
        queueRenderReport();
}

void StationMonitorWindow::keyPressEvent(QKeyEvent *event)
{
    // Any key takeReturn doesn't take goes on to QWidget's default handling.
    if (!takeReturn(this, event))
        QWidget::keyPressEvent(event);
}

void StationMonitorWindow::mousePressEvent(QMouseEvent *event)
{
    // The panel has no title bar of its own to speak of: its background moves the window.
    if (event->button() == Qt::LeftButton && windowHandle() && windowHandle()->startSystemMove())
        return;
    QWidget::mousePressEvent(event);
}

void StationMonitorWindow::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // A vertical gradient from the panel background at the top to a darker tone at the bottom
    // fills the whole widget; child widgets paint over it.
    QLinearGradient gradient(0, 0, 0, height());
    gradient.setColorAt(0, panelBackground);
    gradient.setColorAt(1, srgb(0.02, 0.035, 0.065));
    painter.fillRect(rect(), gradient);
}

} // namespace kivo
