/*
 * Builds a status page from two boxes, Radio and Station path, placed in an adaptive row, with a
 * Remote control group holding a RemoteControlPanel beneath them. The make methods create the
 * labels that refresh later writes, so the constructor builds every box before it connects signals
 * or calls refresh. refresh rereads everything it shows from AppModel each time it runs, and seven
 * model signals trigger it. The latency line and the remote control group appear only for
 * remote-agent connection kinds, and the station grid appears only once a remote station status
 * exists.
 */
#include "QuendKivoApp/configuration/StatusTab.h"

#include "QuendKivoApp/configuration/ContentView.h"
#include "QuendKivoApp/kit/PageControls.h"
#include "QuendKivoApp/configuration/RemoteControlPanel.h"
#include "QuendKivoApp/kit/AdaptiveRow.h"
#include "QuendKivoApp/kit/Fonts.h"
#include "QuendKivoApp/kit/SymbolLabel.h"
#include "QuendKivoApp/kit/LineLimitedLabel.h"
#include "QuendKivoApp/model/AppModel.h"
#include "QuendKivoApp/model/ConnectionKindDescriptor.h"
#include "QuendKivoApp/model/StationRules.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace kivo {

namespace {

// Gives both overview boxes the same inset, spacing and top-left alignment, and a minimum height
// of 94. Expanding horizontal sizing lets the two boxes share the row's width.
QVBoxLayout *boxFrame(QGroupBox *box)
{
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->setSpacing(8);
    layout->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    box->setMinimumHeight(94);
    box->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    return layout;
}

} // namespace

StatusTab::StatusTab(AppModel &model, QWidget *parent) : QWidget(parent), m_model(model)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(16);
    // The row puts the two boxes side by side when there is room and stacks them otherwise.
    auto *overview = new AdaptiveRow(16);
    overview->setObjectName(QStringLiteral("status.overview"));
    overview->addWidget(makeRadioBox());
    overview->addWidget(makeStationPathBox());
    layout->addWidget(overview);

    m_remoteControl = new QGroupBox(QStringLiteral("Remote control"));
    m_remoteControl->setObjectName(QStringLiteral("status.remoteControl"));
    auto *remoteLayout = new QVBoxLayout(m_remoteControl);
    // The panel brings its own inset.
    remoteLayout->setContentsMargins(0, 0, 0, 0);
    remoteLayout->addWidget(new RemoteControlPanel(model));
    layout->addWidget(m_remoteControl);
    layout->addStretch(1);

    // Each signal runs a full refresh, so the order of the signals does not matter. This must come
    // after every member label exists, because refresh dereferences all of them.
    for (auto signal :
         {&AppModel::statusChanged, &AppModel::telemetryLatencySummaryChanged, &AppModel::configurationChanged,
          &AppModel::remoteStationStatusChanged, &AppModel::isRunningChanged, &AppModel::isRadioConnectedChanged,
          &AppModel::isRemoteAgentConnectedChanged})
        connect(&model, signal, this, &StatusTab::refresh);
    // Fills the labels right away, so the tab shows the current state before any signal fires.
    refresh();
}

QGroupBox *StatusTab::makeRadioBox()
{
    auto *box = new QGroupBox(QStringLiteral("Radio"));
    box->setObjectName(QStringLiteral("status.radio"));
    auto *layout = boxFrame(box);
    auto *connection = new QHBoxLayout;
    connection->setSpacing(6);
    m_connectionIcon = new SymbolLabel(16);
    m_connectionIcon->setObjectName(QStringLiteral("status.connectionSymbol"));
    m_connectionLabel = new QLabel;
    m_connectionLabel->setObjectName(QStringLiteral("status.connectionLabel"));
    m_connectionLabel->setFont(styleFont(TextStyle::Body));
    connection->addWidget(m_connectionIcon);
    connection->addWidget(m_connectionLabel);
    connection->addStretch(1);
    layout->addLayout(connection);

    // Lines enough for the longest status whole at the window's smallest, a
    // keyring refusal with what to check.
    m_statusText = new LineLimitedLabel(8);
    m_statusText->setObjectName(QStringLiteral("status.statusText"));
    m_statusText->setFont(monospacedFont(stylePixelSize(TextStyle::Body)));
    layout->addWidget(m_statusText);

    m_latency = new LineLimitedLabel(1);
    m_latency->setObjectName(QStringLiteral("status.latency"));
    m_latency->setFont(monospacedFont(stylePixelSize(TextStyle::Caption)));
    setSecondaryStyle(m_latency);
    layout->addWidget(m_latency);
    return box;
}

QGroupBox *StatusTab::makeStationPathBox()
{
    auto *box = new QGroupBox(QStringLiteral("Station path"));
    box->setObjectName(QStringLiteral("status.stationPath"));
    auto *layout = boxFrame(box);
    m_waiting = new QLabel(QStringLiteral("Waiting for authoritative station state"));
    m_waiting->setObjectName(QStringLiteral("status.waiting"));
    setSecondaryStyle(m_waiting);
    layout->addWidget(m_waiting);

    m_stationGrid = new QWidget;
    auto *grid = new QGridLayout(m_stationGrid);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(16);
    grid->setVerticalSpacing(4);
    grid->setColumnStretch(1, 1);
    // The row order must match the values array in refresh: index 0 shows the kpa summary, 1 the
    // kat, 2 the route and 3 the alarms. Object names are built by lowercasing, so "Amplifier"
    // becomes "status.amplifier".
    const char *rows[] = {"Amplifier", "Tuner", "Route", "Alarms"};
    for (int row = 0; row < 4; ++row) {
        auto *label = rowLabel(QString::fromLatin1(rows[row]));
        auto *value = new LineLimitedLabel(1);
        value->setObjectName(QStringLiteral("status.") + QString::fromLatin1(rows[row]).toLower());
        value->setFont(monospacedFont(stylePixelSize(TextStyle::Body)));
        grid->addWidget(label, row, 0);
        grid->addWidget(value, row, 1);
        // refresh indexes this list by row, so the append order here fixes which label shows which
        // summary.
        m_stationValues.append(value);
    }
    layout->addWidget(m_stationGrid);
    return box;
}

void StatusTab::refresh()
{
    const auto connection = connectionPresentation(m_model);
    m_connectionIcon->setSymbol(connection.symbol, connection.color);
    m_connectionLabel->setText(connection.label);
    setForegroundColor(m_connectionLabel, connection.color);
    showFullText(m_statusText, m_model.status());

    // Only remote-agent connection kinds show the latency line and the remote control group. The
    // latency text is still written while it is hidden.
    const bool agentKind = descriptorOf(m_model.configuration().connectionKind).isRemoteAgent();
    m_latency->setVisible(agentKind);
    showFullText(m_latency, m_model.telemetryLatencySummary());
    m_remoteControl->setVisible(agentKind);

    const auto station = m_model.remoteStationStatus();
    // The waiting note and the station grid are never visible together, and both depend only on
    // whether a station status is present.
    m_waiting->setVisible(!station);
    m_stationGrid->setVisible(bool(station));
    if (station) {
        const QString values[] = {station->kpaSummary, station->katSummary, station->routeSummary,
                                  station->alarmSummary};
        // All four rows use the same stale flag, so they are all marked or all unmarked together.
        for (int row = 0; row < 4; ++row)
            showFullText(m_stationValues[row], staleMarked(values[row], m_model.stationStateIsStale()));
    }
}

} // namespace kivo
