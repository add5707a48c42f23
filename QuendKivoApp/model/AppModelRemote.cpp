// Remote station control, station configuration load and save, and the
// telemetry latency of the agent backend.

#include "QuendKivoApp/model/AppModel.h"

#include "KivoCore/agent/RemoteAgentClient.h"
#include "KivoCore/support/KivoError.h"
#include "KivoCore/support/Async.h"
#include "QuendKivoApp/model/ConnectionKindDescriptor.h"

namespace kivo {

namespace {

// Recorded both by a save that still owns the status and by one a newer load, save or stop
// overtook.
const QString savedOnWindows = QStringLiteral("Station configuration saved on Windows; agent restart required");

} // namespace

std::optional<RemoteStationAction> AppModel::amplifierToggleAction() const
{
    return amplifierToggle(m_remoteStationStatus);
}

bool AppModel::remoteActionAllowed(RemoteStationAction action) const
{
    // The action has to pass the running state, the radio link, the station's reported status and
    // the transmit setting together.
    return remoteActionPermitted(action, m_isRunning, m_isRadioConnected, m_remoteStationStatus,
                                 m_configuration.allowCATTransmit);
}

void AppModel::runRemoteControl(const QString &label, RemoteOperation operation)
{
    // Without an agent the action is only logged as unavailable and never queued.
    if (!m_remoteAgent) {
        record(label + QStringLiteral(" unavailable: Remote Agent is not running"));
        return;
    }
    // The client is captured now, so the task keeps using it even after a stop clears
    // m_remoteAgent.
    launch(runRemoteControlTask(label, std::move(operation), m_remoteAgent));
}

// Each outcome is one log line, accepted or rejected with its reason. The status and remote
// configuration are never touched here.
QCoro::Task<void> AppModel::runRemoteControlTask(QString label, RemoteOperation operation,
                                                 std::shared_ptr<RemoteAgentClient> client)
{
    QPointer<AppModel> self(this);
    QString failure;
    try {
        co_await operation(client);
    } catch (...) {
        failure = describeException(std::current_exception());
    }
    if (!self)
        co_return;
    record(failure.isEmpty() ? label + QStringLiteral(" accepted by Remote Agent")
                             : label + QStringLiteral(" rejected: ") + failure);
}

void AppModel::applyRemoteRIT()
{
    // The lambda reads the model's RIT fields when the operation is called, and leaves the third
    // setting unset.
    runRemoteControl(QStringLiteral("RIT"), [this](std::shared_ptr<RemoteAgentClient> client) {
        return client->setRIT(m_remoteRITEnabled, m_remoteRITOffsetHz, std::nullopt);
    });
}

void AppModel::applyRemoteXIT()
{
    runRemoteControl(QStringLiteral("XIT"), [this](std::shared_ptr<RemoteAgentClient> client) {
        return client->setXIT(m_remoteXITEnabled, m_remoteXITOffsetHz, std::nullopt);
    });
}

void AppModel::applyRemoteRFPower()
{
    runRemoteControl(QStringLiteral("RF power"), [this](std::shared_ptr<RemoteAgentClient> client) {
        return client->setRFPower(m_remoteRFPowerWatts);
    });
}

void AppModel::performRemoteStationAction(RemoteStationAction action)
{
    const QString label = QStringLiteral("Station ") + rawValue(action);
    // The settings forbid keying; the agent is not asked.
    const bool keys = action == RemoteStationAction::Operate || action == RemoteStationAction::Tune;
    if (keys && !m_configuration.allowCATTransmit) {
        record(label + QStringLiteral(" rejected: Transmit actions are not allowed in the settings."));
        return;
    }
    runRemoteControl(label, [action](std::shared_ptr<RemoteAgentClient> client) {
        return client->performStationAction(action);
    });
}

void AppModel::reconnectRemoteAgent()
{
    if (!m_isRunning || !m_remoteAgent) {
        record(QStringLiteral("Agent reconnect unavailable: Remote Agent is not running"));
        return;
    }
    // The radio counts as disconnected at once; the agent's own state and snapshots set it again.
    assign(m_isRadioConnected, false, &AppModel::isRadioConnectedChanged);
    setStatus(QStringLiteral("Reconnecting to Remote Station Agent"));
    record(QStringLiteral("Agent: Manual reconnect requested"));
    // A stop in between must not be undone by a late reconnect.
    auto client = m_remoteAgent;
    // Queued, and the reconnect runs only if the same client is still current. A stop resets
    // m_remoteAgent, and a new start brings a new client.
    post([this, client] {
        if (m_remoteAgent == client)
            client->reconnectNow();
    });
}

// Two guards apply once the fetch returns. A changed generation means a stop and ends the load
// silently. A changed ticket means a newer load or save took over: for example, a load with ticket
// 5 that finishes after a save took ticket 6 only logs its own failure and leaves the status to
// the save.
QCoro::Task<void> AppModel::loadRemoteConfiguration(std::shared_ptr<RemoteAgentClient> client)
{
    QPointer<AppModel> self(this);
    const quint64 generation = m_generation;
    const quint64 ticket = ++m_remoteConfigurationTicket;
    assign(m_remoteConfigurationBusy, true, &AppModel::remoteConfigurationBusyChanged);
    assign(m_remoteConfigurationStatus, QStringLiteral("Loading from Windows"),
           &AppModel::remoteConfigurationStatusChanged);
    std::optional<RemoteStationConfiguration> loaded;
    QString failure;
    try {
        loaded = co_await client->fetchConfiguration();
    } catch (...) {
        failure = describeException(std::current_exception());
    }
    // A stop abandons the load and says all there is to say.
    if (!self || generation != m_generation)
        co_return;
    // A newer load or save owns the status; this one still leaves its line.
    if (ticket != m_remoteConfigurationTicket) {
        if (!loaded)
            record(QStringLiteral("Station configuration unavailable: ") + failure);
        co_return;
    }
    if (loaded) {
        setRemoteConfiguration(*loaded);
        assign(m_remoteConfigurationLoaded, true, &AppModel::remoteConfigurationLoadedChanged);
        assign(m_remoteConfigurationBusy, false, &AppModel::remoteConfigurationBusyChanged);
        assign(m_remoteConfigurationStatus, QStringLiteral("Loaded from Windows"),
               &AppModel::remoteConfigurationStatusChanged);
        co_return;
    }
    // The failure drops any earlier loaded flag, so the settings are not shown as loaded from an
    // answer that never came.
    assign(m_remoteConfigurationLoaded, false, &AppModel::remoteConfigurationLoadedChanged);
    assign(m_remoteConfigurationBusy, false, &AppModel::remoteConfigurationBusyChanged);
    assign(m_remoteConfigurationStatus, QStringLiteral("Load failed: ") + failure,
           &AppModel::remoteConfigurationStatusChanged);
    record(QStringLiteral("Station configuration unavailable: ") + failure);
}

void AppModel::reloadRemoteConfiguration()
{
    if (!m_remoteAgent) {
        assign(m_remoteConfigurationStatus, QStringLiteral("Remote Station Agent is not running"),
               &AppModel::remoteConfigurationStatusChanged);
        return;
    }
    launch(loadRemoteConfiguration(m_remoteAgent));
}

void AppModel::saveRemoteConfiguration()
{
    if (!m_remoteAgent) {
        assign(m_remoteConfigurationStatus, QStringLiteral("Remote Station Agent is not running"),
               &AppModel::remoteConfigurationStatusChanged);
        return;
    }
    // The ticket is taken before the task starts, so any load still in flight now defers to this
    // save.
    const quint64 ticket = ++m_remoteConfigurationTicket;
    assign(m_remoteConfigurationBusy, true, &AppModel::remoteConfigurationBusyChanged);
    assign(m_remoteConfigurationStatus, QStringLiteral("Saving on Windows"),
           &AppModel::remoteConfigurationStatusChanged);
    launch(saveRemoteConfigurationTask(m_remoteAgent, m_remoteConfiguration, ticket));
}

// No generation check here: stop bumps the ticket, so a save that outlives a stop takes the stale
// branch and only leaves its line in the log.
QCoro::Task<void> AppModel::saveRemoteConfigurationTask(std::shared_ptr<RemoteAgentClient> client,
                                                        RemoteStationConfiguration copy, quint64 ticket)
{
    QPointer<AppModel> self(this);
    std::optional<RemoteStationConfiguration> stored;
    QString failure;
    try {
        stored = co_await client->saveConfiguration(copy);
    } catch (...) {
        failure = describeException(std::current_exception());
    }
    if (!self)
        co_return;
    if (ticket != m_remoteConfigurationTicket) {
        record(stored ? savedOnWindows : QStringLiteral("Station configuration rejected: ") + failure);
        co_return;
    }
    // Busy clears on both outcomes. A failed save keeps the loaded flag and the settings it had
    // before.
    assign(m_remoteConfigurationBusy, false, &AppModel::remoteConfigurationBusyChanged);
    if (stored) {
        setRemoteConfiguration(*stored);
        assign(m_remoteConfigurationLoaded, true, &AppModel::remoteConfigurationLoadedChanged);
        assign(m_remoteConfigurationStatus, QStringLiteral("Saved — restart the Windows agent to apply"),
               &AppModel::remoteConfigurationStatusChanged);
        record(savedOnWindows);
        co_return;
    }
    assign(m_remoteConfigurationStatus, QStringLiteral("Save failed: ") + failure,
           &AppModel::remoteConfigurationStatusChanged);
    record(QStringLiteral("Station configuration rejected: ") + failure);
}

// One sample is taken per new frequency, and only when the snapshot carries the transport arrival
// time. For example, moving from 14074000 to 14075000 Hz starts a sample, while repeated 14075000
// snapshots keep it. A snapshot without an arrival time does not use up the frequency.
void AppModel::startTimingSample(const RadioSnapshot &snapshot)
{
    const qint64 frequency = snapshot.frequencyHz;
    if (m_lastTimedFrequency == frequency || !snapshot.transportReceivedAt)
        return;
    TelemetryTiming timing;
    timing.frequencyHz = frequency;
    timing.receivedAt = *snapshot.transportReceivedAt;
    // Transport time is filled in only when the agent also stamped when it saw the change.
    if (snapshot.agentObservedAt)
        timing.transportMilliseconds = elapsedMilliseconds(*snapshot.agentObservedAt, timing.receivedAt);
    m_lastTimedFrequency = frequency;
    m_pendingTelemetryTiming = timing;
}

void AppModel::publishLatencySummary()
{
    // Nothing is published until a first sample exists. The stale flag is passed on to
    // latencySummary.
    if (m_pendingTelemetryTiming)
        assign(m_telemetryLatencySummary, latencySummary(*m_pendingTelemetryTiming, stationStateIsStale()),
               &AppModel::telemetryLatencySummaryChanged);
}

void AppModel::noteTelemetryRendered(const QString &surface)
{
    // While the agent is away a drawing measures only how old its last reading is.
    if (!descriptorOf(m_configuration.connectionKind).isRemoteAgent() || !m_radioSnapshot
        || !m_pendingTelemetryTiming || stationStateIsStale())
        return;
    TelemetryTiming &timing = *m_pendingTelemetryTiming;
    // Each surface is timed once per sample, and only while the display still shows the sampled
    // frequency.
    if (timing.frequencyHz != m_radioSnapshot->frequencyHz || timing.renderMilliseconds.contains(surface))
        return;
    const bool first = timing.renderMilliseconds.isEmpty();
    // An absurd arrival stamp gives no figure rather than a wrong one.
    const auto rendered = elapsedMilliseconds(timing.receivedAt, m_dependencies.now());
    if (!rendered)
        return;
    timing.renderMilliseconds.insert(surface, *rendered);
    publishLatencySummary();
    // Only the first surface to draw a sample writes a latency line to the log.
    if (first)
        record(QStringLiteral("Latency ") + surface + QStringLiteral(": ") + m_telemetryLatencySummary);
}

} // namespace kivo
