// Bridge start and stop, the backend and server callbacks, and legacy
// supervision.

#include "QuendKivoApp/model/AppModel.h"

#include "KivoCore/agent/RemoteAgentAuth.h"
#include "KivoCore/agent/RemoteAgentClient.h"
#include "KivoCore/support/KivoError.h"
#include "KivoCore/station/UDPSpotReceiver.h"
#include "KivoCore/support/Async.h"
#include "QuendKivoApp/model/CommandBridge.h"
#include "QuendKivoApp/model/ConnectionKindDescriptor.h"

#include <QScopedValueRollback>
#include <QTimer>

namespace kivo {

// Runs the work later on this object's thread, after the current call has returned, so a handler
// never re-enters the code that raised it. Qt drops the call if the model is destroyed first.
void AppModel::post(std::function<void()> work)
{
    QMetaObject::invokeMethod(this, std::move(work), Qt::QueuedConnection);
}

namespace {

// Which radio a start drives: the same one again inherits what a stop left.
RadioIdentity radioIdentity(const AppConfiguration &c)
{
    using Kind = AppConfiguration::ConnectionKind;
    // The key tells radios apart; the name goes into the leftover warning. For example, a Local
    // setup with host "shack", port 4992 and station "Main" gets the key "FLEX|shack|4992|Main".
    // The Flex and SmartLink keys include the station name, so two stations on one radio keep
    // separate leftover entries.
    switch (c.connectionKind) {
    case Kind::SmartLink:
        return {QStringLiteral("SmartLink|") + c.smartLinkEmail + u'|' + c.smartLinkRadioSerial + u'|' + c.stationName,
                QStringLiteral("The SmartLink radio %1").arg(c.smartLinkRadioSerial)};
    case Kind::LegacyKIVO:
        return {QStringLiteral("KIVO|%1|%2").arg(c.legacyKIVOHost).arg(c.legacyKIVOPort),
                QStringLiteral("The radio through KIVO at %1:%2").arg(c.legacyKIVOHost).arg(c.legacyKIVOPort)};
    case Kind::RemoteAgent:
        return {QStringLiteral("Agent|") + c.remoteAgentBaseURL.trimmed(),
                QStringLiteral("The Remote Station Agent at %1").arg(c.remoteAgentBaseURL.trimmed())};
    case Kind::Simulator:
        return {QStringLiteral("Simulator"), QStringLiteral("The simulator")};
    // Local has no case of its own here and takes the FLEX identity returned after the switch.
    case Kind::Local:
        break;
    }
    return {QStringLiteral("FLEX|%1|%2|%3").arg(c.radioHost).arg(c.radioPort).arg(c.stationName),
            QStringLiteral("The FlexRadio at %1:%2").arg(c.radioHost).arg(c.radioPort)};
}

} // namespace

// Builds one sentence per radio with a leftover key or CW, then sorts them so the warning text
// does not depend on the container's order. Start passes true to also write each sentence to the
// log. Stop passes false and only refreshes the warning text.
void AppModel::leftOverChanged(bool say)
{
    QStringList lines;
    for (const LeftOn &left : std::as_const(m_leftOver))
        lines << QStringLiteral("%1 may still be keyed or hold CW since the last stop there").arg(left.name);
    lines.sort();
    if (say) {
        for (const QString &line : std::as_const(lines))
            record(line + QStringLiteral("; it is undone when that radio is driven again"));
    }
    assign(m_transmitterWarning, lines.join(u'\n'), &AppModel::transmitterWarningChanged);
}

void AppModel::start()
{
    // Any start in progress, running or still stopping refuses a second start. Stop clears
    // m_stopping only after the backend has stopped.
    if (m_isRunning || m_stopping || m_starting)
        return;
    m_starting = true;
    m_legacyMissingCommandReported = false;
    // The new generation makes each report still queued from an earlier start fail its handler's
    // generation check.
    launch(startTask(++m_generation));
}

AppBackend AppModel::buildBackend(quint64 generation, const AppConfiguration &configuration, const AgentAccess &agent)
{
    // Every callback below can fire after the model is gone; the QPointer turns those calls into
    // no-ops.
    QPointer<AppModel> self(this);
    // Every report is queued and carries the generation of this start.
    auto queued = [self, generation](auto handler) {
        return [self, generation, handler](auto... arguments) {
            if (self)
                self->post([self, generation, handler, arguments...] {
                    if (self)
                        (self.data()->*handler)(generation, arguments...);
                });
        };
    };
    AppBackendRequest request;
    request.configuration = configuration;
    request.remoteAgentBaseURL = agent.baseURL;
    request.remoteAgentToken = agent.token;
    request.smartLinkPassword = m_smartLinkPassword;
    request.secrets = m_dependencies.secrets;
    // Lets the backend ask whether an address and port belong to one of this bridge's own
    // listeners. It answers with an empty string once the start is stale or before the bridge
    // exists.
    request.ownListenerAt = [self, generation](const QHostAddress &address, quint16 port) {
        return self && generation == self->m_generation && self->m_bridge ? self->m_bridge->listenerAt(address, port)
                                                                          : QString();
    };
    // The role decides which reports get wired. The simulator gets no state callback, and only the
    // Radio role hears about SmartLink radio selection.
    switch (descriptorOf(configuration.connectionKind).role) {
    case BackendRole::LegacyKIVO:
        request.onState = queued(&AppModel::handleLegacyState);
        request.onSnapshot = queued(&AppModel::handleSnapshot);
        break;
    case BackendRole::RemoteAgent:
        request.onState = queued(&AppModel::handleAgentState);
        // applyRemoteAgentSnapshot takes no generation, so the stale-start check is done here
        // before it runs.
        request.onSnapshot = [self, generation](const RadioSnapshot &snapshot) {
            if (self)
                self->post([self, generation, snapshot] {
                    if (self && generation == self->m_generation)
                        self->applyRemoteAgentSnapshot(snapshot);
                });
        };
        break;
    case BackendRole::Simulator:
        request.onSnapshot = queued(&AppModel::handleSimulatorSnapshot);
        break;
    case BackendRole::Radio:
        request.onState = queued(&AppModel::handleRadioState);
        request.onSnapshot = queued(&AppModel::handleSnapshot);
        request.onRadioSelected = queued(&AppModel::handleRadioSelected);
        break;
    }
    AppBackend backend = m_dependencies.backendFactory(request);
    if (backend.radio)
        // Kept after a stop too: a backend tells of an unconfirmed unkey as it stops.
        backend.radio->setEventHandler([self](const QString &line) {
            if (self)
                self->post([self, line] {
                    if (self)
                        self->record(QStringLiteral("Radio: ") + line);
                });
        });
    return backend;
}

// Every co_await can outlive the model or a stop. After each one, the code returns quietly unless
// the model exists and this is still the current generation. A stop in between has already
// reported everything, so it needs no failure line.
QCoro::Task<void> AppModel::startTask(quint64 generation)
{
    QPointer<AppModel> self(this);
    // Edits made while the keyring answers belong to the next start.
    const AppConfiguration configuration = m_configuration;
    const ConnectionKindDescriptor &kind = descriptorOf(configuration.connectionKind);
    auto secrets = m_dependencies.secrets;
    QString failure;
    try {
        // A settings problem ends up in the catch below and so in failStart, like any other start
        // failure.
        if (const QString problem = kind.settingsProblem(configuration); !problem.isEmpty())
            throw KivoError::server(problem);
        AppBackend backend;
        switch (kind.role) {
        case BackendRole::RemoteAgent: {
            const QString agentBaseURL = configuration.remoteAgentBaseURL.trimmed();
            QString agentToken = m_remoteAgentToken.trimmed();
            // A token typed in the settings wins over the stored one. Only when none was typed is
            // the keychain asked, and a missing entry gives an empty token.
            const bool typedToken = !agentToken.isEmpty();
            if (!typedToken) {
                const auto stored = co_await RemoteAgentKeychain(agentBaseURL, *secrets).loadToken();
                if (!self || generation != m_generation)
                    co_return;
                agentToken = stored.value_or(QString());
            }
            backend = buildBackend(generation, configuration, {.baseURL = agentBaseURL, .token = agentToken});
            // The typed token is stored for later starts only after the backend has been built
            // with it. The typed field is then cleared in both branches.
            if (typedToken) {
                co_await RemoteAgentKeychain(agentBaseURL, *secrets).saveToken(agentToken);
                if (!self || generation != m_generation)
                    co_return;
            }
            setRemoteAgentToken(QString());
            break;
        }
        case BackendRole::LegacyKIVO:
            // The legacy process is started or checked before the backend tries to reach it.
            ensureLegacyKIVORunning();
            backend = buildBackend(generation, configuration, {});
            break;
        case BackendRole::Radio:
        case BackendRole::Simulator:
            backend = buildBackend(generation, configuration, {});
            break;
        }
        if (kind.consumesSmartLinkPassword)
            setSmartLinkPassword(QString());
        m_radio = backend.radio;
        m_remoteAgent = backend.remoteAgent;
        // What the last stop left on this very radio is this start's to undo.
        m_runningRadio = radioIdentity(configuration);
        // When the last stop of this same radio left it keyed or holding CW, the new backend takes
        // that leftover over and the entry is removed. Entries for other radios stay and are
        // logged again by leftOverChanged(true). For example, a stop that left
        // "FLEX|shack|4992|Main" keyed is cleared by the next start with the same host, port and
        // station, but not by a simulator start.
        if (m_radio && m_leftOver.contains(m_runningRadio.key))
            m_radio->takeOver(m_leftOver.take(m_runningRadio.key).leftover);
        leftOverChanged(true);

        // A line raised while the model is itself inside the bridge's start or teardown
        // (m_drivingServers) is handled at once, so it lands in order with the model's own lines.
        // Any other line is queued onto the model's thread.
        auto bridge = std::make_unique<CommandBridge>(m_radio, [self, generation](const QString &line) {
            if (self && self->m_drivingServers)
                self->handleServerEvent(generation, line);
            else if (self)
                self->post([self, generation, line] {
                    if (self)
                        self->handleServerEvent(generation, line);
                });
        });
        {
            // The rollback resets m_drivingServers when the block ends, also when the spot bridge
            // throws.
            const QScopedValueRollback<bool> driving(m_drivingServers, true);
            bridge->start(configuration);
            // Every listener is up before the bridge says it started.
            if (configuration.spotBridge.enabled) {
                // If the spot bridge fails, the command bridge's listeners are stopped before the
                // error reaches the outer catch and failStart.
                try {
                    startSpotBridge(m_radio, configuration.spotBridge);
                } catch (...) {
                    bridge->stop();
                    throw;
                }
            }
        }
        // The bridge is published only after all listeners started. Until then catServerPort
        // reports 0 and ownListenerAt answers empty.
        m_bridge = std::move(bridge);

        m_starting = false;
        assign(m_isRunning, true, &AppModel::isRunningChanged);
        // Only the simulator counts as connected at once. Other backends stay disconnected until a
        // connected snapshot arrives.
        const bool simulator = kind.role == BackendRole::Simulator;
        assign(m_isRadioConnected, simulator, &AppModel::isRadioConnectedChanged);
        refreshSpotBridgeStatus();
        if (simulator) {
            // Ready at once: its ledger then undoes what a departed client
            // keyed, and the stop unkeys it, as on any radio.
            m_radio->start();
            // The seed is the simulated radio until its first change: a window
            // opened before that change shows it like any later snapshot.
            handleSimulatorSnapshot(generation, initialSimulatorSnapshot(configuration));
        } else
            setStatus(QStringLiteral("Connecting to radio"));
        record(QStringLiteral("Quend-Kivo started"));

        // The connection is started from the event loop with the radio and agent of this start.
        // connectBackend skips it if a stop or a new start replaced them in the meantime.
        if (!simulator) {
            auto radio = m_radio;
            auto agent = m_remoteAgent;
            // Begins only after start returned, and only for this very start.
            QTimer::singleShot(0, this, [this, generation, radio, agent] {
                launch(connectBackend(generation, radio, agent));
            });
        }
        startRotatorIfNeeded();
        co_return;
    } catch (...) {
        // A failure is reported only while this start is still current. A stop that came first has
        // already ended it.
        failure = describeException(std::current_exception());
    }
    if (self && generation == m_generation)
        failStart(failure);
}

QCoro::Task<void> AppModel::connectBackend(quint64 generation, std::shared_ptr<RadioBackend> backend,
                                           std::shared_ptr<RemoteAgentClient> agent)
{
    // A stale generation or a replaced radio means this start was stopped or superseded before the
    // deferred connect ran.
    if (!isCurrent(generation) || m_radio != backend)
        co_return;
    backend->start();
    // The agent's station settings are fetched only after the backend has been started.
    if (agent)
        co_await loadRemoteConfiguration(agent);
}

// Stop sets the status to "Stopped", so the failure text is set after it to stay visible. The
// signal goes out last, when the model is already idle.
void AppModel::failStart(const QString &description)
{
    record(QStringLiteral("Start failed: ") + description);
    stop();
    setStatus(description);
    emit startFailed(description);
}

void AppModel::stop()
{
    // Only a stop still finishing is refused. A stop during a start bumps the generation, so the
    // pending startTask returns after its next await.
    if (m_stopping)
        return;
    // Said once, and only after a start, which may have failed.
    const bool started = m_isRunning || m_starting;
    ++m_generation;
    m_starting = false;
    {
        // The bridge's last lines during teardown are handled at once and under the new
        // generation, so they are only recorded and never change the status.
        const QScopedValueRollback<bool> driving(m_drivingServers, true);
        m_bridge.reset();
    }
    stopSpotBridge();
    stopRotator();
    std::shared_ptr<RadioBackend> radio = std::move(m_radio);
    m_radio.reset();
    m_remoteAgent.reset();
    // A save still in flight only leaves its line in the events log.
    ++m_remoteConfigurationTicket;

    assign(m_isRunning, false, &AppModel::isRunningChanged);
    assign(m_isRadioConnected, false, &AppModel::isRadioConnectedChanged);
    assign(m_isRemoteAgentConnected, false, &AppModel::isRemoteAgentConnectedChanged);
    assign(m_radioSnapshot, std::optional<RadioSnapshot>(), &AppModel::radioSnapshotChanged);
    assign(m_lastSnapshotAt, std::optional<QDateTime>(), &AppModel::lastSnapshotAtChanged);
    assign(m_telemetryLatencySummary, QStringLiteral("Waiting for a frequency change"),
           &AppModel::telemetryLatencySummaryChanged);
    m_lastTimedFrequency.reset();
    m_pendingTelemetryTiming.reset();
    assign(m_remoteStationStatus, std::optional<RemoteStationStatus>(), &AppModel::remoteStationStatusChanged);
    assign(m_remoteConfigurationLoaded, false, &AppModel::remoteConfigurationLoadedChanged);
    assign(m_remoteConfigurationStatus, QStringLiteral("Connect to load station settings"),
           &AppModel::remoteConfigurationStatusChanged);
    assign(m_remoteConfigurationBusy, false, &AppModel::remoteConfigurationBusyChanged);
    assign(m_spotBridgeStatus, QStringLiteral("Stopped"), &AppModel::spotBridgeStatusChanged);
    m_spotCapabilityWarningShown = false;
    m_lastSpotError.clear();
    setStatus(QStringLiteral("Stopped"));

    // Set last, after all state is reset. It stays set until stopBackend's queued step clears it,
    // which blocks start and a second stop until then.
    m_stopping = true;
    // The running identity is handed over and cleared, so the leftover is filed under the radio
    // that was actually driven.
    launch(stopBackend(std::move(radio), started, std::exchange(m_runningRadio, {})));
}

QCoro::Task<void> AppModel::stopBackend(std::shared_ptr<RadioBackend> radio, bool started, RadioIdentity identity)
{
    QPointer<AppModel> self(this);
    // The backend's stop makes safe what the bridge still holds, once.
    if (radio)
        co_await radio->stop();
    if (!self)
        co_return;
    if (radio) {
        const TransmitterLedger::Leftover left = radio->leftOver();
        // Only a radio still keyed or holding CW gets an entry. insert replaces any earlier entry
        // with the same key.
        if (left.key || left.cw) {
            m_leftOver.insert(identity.key, {identity.name, left});
            leftOverChanged(false);
        }
    }
    // After the backend's own last lines, which come the same queued way,
    // and before anything waiting on the stop carries on.
    post([self, started] {
        if (!self)
            return;
        if (started)
            self->record(QStringLiteral("Quend-Kivo stopped"));
        self->m_stopping = false;
        emit self->stopTaskFinished();
    });
}

void AppModel::startAutomatically()
{
    if (m_configuration.launchServersAutomatically)
        start();
    else
        startRotatorIfNeeded();
}

// Zero means no bridge is running.
quint16 AppModel::catServerPort() const
{
    return m_bridge ? m_bridge->catPort() : 0;
}

void AppModel::publishSnapshot(const RadioSnapshot &snapshot)
{
    assign(m_isRadioConnected, snapshot.isConnected, &AppModel::isRadioConnectedChanged);
    assign(m_radioSnapshot, std::optional<RadioSnapshot>(snapshot), &AppModel::radioSnapshotChanged);
    assign(m_lastSnapshotAt, std::optional<QDateTime>(m_dependencies.now()), &AppModel::lastSnapshotAtChanged);
}

// Reports from an earlier start are still logged but change nothing. Ready alone does not mark the
// radio connected; a connected snapshot does.
void AppModel::handleRadioState(quint64 generation, RadioConnectionState state, const QString &message)
{
    if (generation == m_generation && state != RadioConnectionState::Ready) {
        assign(m_isRadioConnected, false, &AppModel::isRadioConnectedChanged);
        setStatus(message);
    }
    record(QStringLiteral("Radio: ") + message);
}

// Unlike the plain radio, the legacy transport shows every state message as the status, Ready
// included.
void AppModel::handleLegacyState(quint64 generation, RadioConnectionState state, const QString &message)
{
    const bool current = generation == m_generation;
    if (current) {
        setStatus(message);
        if (state != RadioConnectionState::Ready)
            assign(m_isRadioConnected, false, &AppModel::isRadioConnectedChanged);
    }
    record(QStringLiteral("Radio: ") + message);
    // Retrying or Failed asks the supervisor to relaunch the legacy process. legacyLaunchDue
    // spaces out those attempts.
    if (current && (state == RadioConnectionState::Retrying || state == RadioConnectionState::Failed))
        ensureLegacyKIVORunning();
}

// The agent link and the radio behind it are tracked apart: losing the agent marks both as down,
// while Ready only marks the agent as up.
void AppModel::handleAgentState(quint64 generation, RadioConnectionState state, const QString &message)
{
    if (generation == m_generation) {
        assign(m_isRemoteAgentConnected, state == RadioConnectionState::Ready,
               &AppModel::isRemoteAgentConnectedChanged);
        publishLatencySummary();
        if (state != RadioConnectionState::Ready) {
            assign(m_isRadioConnected, false, &AppModel::isRadioConnectedChanged);
            setStatus(message);
        }
    }
    record(QStringLiteral("Agent: ") + message);
}

void AppModel::handleSnapshot(quint64 generation, const RadioSnapshot &snapshot)
{
    if (generation != m_generation)
        return;
    publishSnapshot(snapshot);
    // A disconnected snapshot leaves the status to the last state message.
    if (snapshot.isConnected)
        setStatus(radioStatusText(snapshot));
}

void AppModel::handleSimulatorSnapshot(quint64 generation, const RadioSnapshot &snapshot)
{
    if (generation != m_generation)
        return;
    publishSnapshot(snapshot);
    setStatus(radioStatusText(snapshot));
}

// The snapshot is published before the timing sample. noteTelemetryRendered compares the sample's
// frequency with m_radioSnapshot, so they must agree.
void AppModel::applyRemoteAgentSnapshot(const RadioSnapshot &snapshot)
{
    publishSnapshot(snapshot);
    assign(m_remoteStationStatus, snapshot.remoteStationStatus, &AppModel::remoteStationStatusChanged);
    setStatus(radioStatusText(snapshot));
    refreshSpotBridgeStatus();
    startTimingSample(snapshot);
    publishLatencySummary();
}

void AppModel::handleRadioSelected(quint64 generation, const SmartLinkRadio &radio)
{
    // A report of the serial already configured is ignored, so it does not save the settings
    // again. m_runningRadio keeps the serial this start began with.
    if (generation != m_generation || m_configuration.smartLinkRadioSerial == radio.serial)
        return;
    m_configuration.smartLinkRadioSerial = radio.serial;
    emit configurationChanged();
    persistConfiguration();
    record(QStringLiteral("Selected SmartLink radio ") + radio.nickname + QStringLiteral(" (") + radio.serial
           + QStringLiteral(")"));
}

void AppModel::handleServerEvent(quint64 generation, const QString &line)
{
    record(line);
    // The text after the first ": " becomes the status when it mentions "failed" (case-sensitive).
    // For example, "CAT: listen failed" shows "listen failed"; a line without ": " is used whole.
    const qsizetype cut = line.indexOf(QStringLiteral(": "));
    const QString event = cut < 0 ? line : line.mid(cut + 2);
    if (generation == m_generation && event.contains(QStringLiteral("failed")))
        setStatus(event);
}

void AppModel::ensureLegacyKIVORunning()
{
    // Only a legacy setup with supervision switched on is looked after.
    if (descriptorOf(m_configuration.connectionKind).role != BackendRole::LegacyKIVO
        || !m_configuration.superviseLegacyKIVO)
        return;
    const std::chrono::milliseconds now = m_dependencies.monotonic();
    if (!legacyLaunchDue(m_lastLegacyKIVOLaunch, now))
        return;
    const QString command = m_configuration.legacyKIVOLaunchCommand.trimmed();
    const QStringList words = legacyLaunchArguments(command);
    // An empty command is logged once per start, because start clears
    // m_legacyMissingCommandReported.
    if (words.isEmpty()) {
        if (!m_legacyMissingCommandReported)
            record(QStringLiteral("Could not start legacy KIVO: no launch command is configured."));
        m_legacyMissingCommandReported = true;
        return;
    }
    // A handle from an earlier launch that still answers true, or a process already found under
    // the configured name, means nothing is launched.
    if ((m_legacyKIVOProcess && m_legacyKIVOProcess())
        || m_dependencies.isProcessRunning(legacyProcessName(command, m_configuration.legacyKIVOProcessName)))
        return;
    // The time is noted before launching, so a failed launch also waits for the next due time.
    m_lastLegacyKIVOLaunch = now;
    m_legacyKIVOProcess = m_dependencies.launchProcess(words.first(), words.mid(1));
    if (m_legacyKIVOProcess)
        record(QStringLiteral("Started legacy KIVO for SmartLink transport"));
    else
        record(QStringLiteral("Could not start ") + command);
}

} // namespace kivo
