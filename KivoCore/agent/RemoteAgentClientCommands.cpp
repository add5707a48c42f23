// The agent client's radio operations: one agent command each, sent with
// one retry, and the pending writes and frequency checks that follow a
// successful frequency or mode write.

#include "KivoCore/agent/RemoteAgentClient.h"
#include "KivoCore/agent/RemoteAgentReading.h"

#include "KivoCore/support/Async.h"
#include "KivoCore/support/KivoError.h"
#include "KivoCore/support/LogCategories.h"
#include "KivoCore/support/Text.h"

#include <QNetworkReply>

namespace kivo {

namespace {

using A = RemoteAgentArgument;

// True only when the argument is present and equal to `value`. A set_ptt that lacks "enabled"
// therefore counts as neither a key nor an unkey.
bool hasArgument(const RemoteAgentCommand &command, const QString &name, const RemoteAgentArgument &value)
{
    const auto it = command.arguments.constFind(name);
    return it != command.arguments.constEnd() && *it == value;
}

// This key is shared by the PTT, split and RIT/XIT commands. keysTransmitter and unkeysTransmitter
// also match on it, so all of these must spell it the same way.
const QString enabledKey = QStringLiteral("enabled");

// Commands that key the transmitter, and those that let it go again.
bool keysTransmitter(const RemoteAgentCommand &command)
{
    // set_ptt keys only with enabled true. station_tune and send_cw key whatever their arguments
    // are.
    if (command.name == QLatin1String("set_ptt"))
        return hasArgument(command, enabledKey, A::boolean(true));
    return command.name == QLatin1String("station_tune") || command.name == QLatin1String("send_cw");
}

// Unkeys are set_ptt with enabled false, or a command carrying clearCW's name. execute counts each
// one in m_unkeyCount.
bool unkeysTransmitter(const RemoteAgentCommand &command)
{
    if (command.name == QLatin1String("set_ptt"))
        return hasArgument(command, enabledKey, A::boolean(false));
    return command.name == RemoteAgentCommand::clearCW.name;
}

// writeFrequency and verifyFrequency's resend both build their command here, so the resend is the
// same command as the original write.
RemoteAgentCommand frequencyCommand(qint64 hz, const QString &vfo)
{
    return {QStringLiteral("set_frequency_hz"),
            {{QStringLiteral("frequency_hz"), A::integer(hz)}, {QStringLiteral("vfo"), A::string(vfo)}}};
}

RemoteAgentCommand pttCommand(bool on)
{
    return {QStringLiteral("set_ptt"), {{enabledKey, A::boolean(on)}}};
}

// set_rit and set_xit share this layout: enabled, offset_hz and vfo.
RemoteAgentCommand offsetCommand(const QString &name, bool enabled, int offsetHz, const QString &vfo)
{
    return {name,
            {{enabledKey, A::boolean(enabled)},
             {QStringLiteral("offset_hz"), A::integer(offsetHz)},
             {QStringLiteral("vfo"), A::string(vfo)}}};
}

// Rejects empty text, text over 128 characters, and any '|'. For example, "CQ|TEST" fails before
// any request is made.
bool isCWText(const QString &text)
{
    if (text.isEmpty() || text.size() > 128 || text.contains(QLatin1Char('|')))
        return false;
    // Printable ASCII only, so every character is one UTF-16 unit too.
    return isPrintableASCII(text);
}

} // namespace

// The VFO key is upper-cased, so "a" and "A" share one entry. A later write for the same VFO
// replaces the earlier entry and restarts its lifetime.
void PendingRadioWrites::recordFrequency(const QString &vfo, qint64 hz, Clock::time_point now)
{
    frequencies.insert(upperCased(vfo), {hz, now + lifetime});
}

// The mode is upper-cased too, because reconcile compares it with the upper-cased mode of the VFO.
void PendingRadioWrites::recordMode(const QString &vfo, const QString &mode, Clock::time_point now)
{
    modes.insert(upperCased(vfo), {upperCased(mode), now + lifetime});
}

namespace {
// One pass over one kind of pending write. `shows` tells whether a VFO
// already shows the value; `overlay` writes it onto a VFO or the snapshot.
template <typename T, typename Shows, typename Overlay>
void reconcilePass(QHash<QString, PendingRadioWrites::Value<T>> &entries, RadioSnapshot &snapshot,
                   PendingRadioWrites::Clock::time_point now, Shows shows, Overlay overlay)
{
    // Finished letters are collected and removed after the loop, so the hash is never changed
    // while it is being iterated.
    QStringList finished;
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        const QString &letter = it.key();
        const auto vfo = std::find_if(snapshot.vfos.begin(), snapshot.vfos.end(),
                                      [&letter](const RadioVFO &candidate) { return candidate.letter == letter; });
        // An entry whose expiry equals `now` already counts as expired.
        const bool expired = now >= it->expiresAt;
        // If the snapshot lacks that VFO, the entry waits, overlaying nothing, until it expires.
        if (vfo == snapshot.vfos.end()) {
            if (expired)
                finished.append(letter);
        } else if (shows(*vfo, it->value) || expired) {
            finished.append(letter);
        } else {
            overlay(*vfo, snapshot, it->value);
        }
    }
    for (const QString &letter : finished)
        entries.remove(letter);
}
} // namespace

// Frequencies and modes are reconciled independently. When the overlaid VFO is the snapshot's
// slice, each overlay also rewrites the snapshot-wide frequency or mode.
void PendingRadioWrites::reconcile(RadioSnapshot &snapshot, Clock::time_point now)
{
    reconcilePass(
        frequencies, snapshot, now, [](const RadioVFO &vfo, qint64 hz) { return vfo.frequencyHz == hz; },
        [](RadioVFO &vfo, RadioSnapshot &whole, qint64 hz) {
            vfo.frequencyHz = hz;
            if (whole.slice == vfo.letter)
                whole.frequencyHz = hz;
        });
    reconcilePass(
        modes, snapshot, now, [](const RadioVFO &vfo, const QString &mode) { return upperCased(vfo.mode) == mode; },
        [](RadioVFO &vfo, RadioSnapshot &whole, const QString &mode) {
            vfo.mode = mode;
            if (whole.slice == vfo.letter)
                whole.mode = mode;
        });
}

// Trims and upper-cases the input, so " b " becomes "B". Anything other than A or B yields
// nullopt, and callers then fall back to receiveVFODefault.
std::optional<QString> RemoteAgentClient::normalizedVFO(const std::optional<QString> &vfo)
{
    if (!vfo)
        return std::nullopt;
    const QString letter = upperCased(trimmed(*vfo));
    if (letter == QLatin1String("A") || letter == QLatin1String("B"))
        return letter;
    return std::nullopt;
}

// Returns B only when the current value has a B VFO marked receive. It returns A otherwise,
// including when no B exists.
QString RemoteAgentClient::receiveVFODefault() const
{
    const auto b = m_value.vfo(QStringLiteral("B"));
    return b && b->isReceive ? QStringLiteral("B") : QStringLiteral("A");
}

// Sends one command with at most two attempts, using the same request both times. `settled` ends
// up as the AND of whether each attempt was heard. A successful reply's state is applied with
// `answersWrites`.
QCoro::Task<void> RemoteAgentClient::execute(RemoteAgentCommand command,
                                             std::shared_ptr<RemoteAgentCancellation> cancellation, bool closing,
                                             std::optional<qint64> answersWrites, bool *settled)
{
    // Until the command goes out, nothing of it can be acted on.
    if (settled)
        *settled = true;
    // `closing` lets a command go out while the client is stopping, for example a goodbye unkey.
    if (!shouldRun() && !closing)
        throw KivoError::notConnected();
    // A command missing from the last status's supportedCommands is refused before any request.
    // With no status at all, every command is refused.
    const auto &status = m_value.remoteStationStatus;
    if (!status || !status->supportedCommands.contains(command.name))
        throw KivoError::server(QStringLiteral("Remote Agent does not advertise %1.").arg(command.name));

    RemoteAgentRequest post = RemoteAgentRequestBuilder::commandRequest(
        m_endpoint, {.token = m_token, .timeout = closing ? m_timing.closingRequestTimeout : m_timing.requestTimeout},
        RemoteAgentRequestBuilder::newRequestID(), command);
    post.request.setSslConfiguration(m_ssl);
    // The unkey counter moves before anything is awaited. This lets a keying command that is
    // waiting to retry see that an unkey has since been requested.
    if (unkeysTransmitter(command))
        ++m_unkeyCount;
    const quint64 unkeysAtStart = m_unkeyCount;
    const bool keys = keysTransmitter(command);
    // Captured so that isCurrent can drop a reply that belongs to an earlier connection.
    const qint64 attemptAtStart = generation();

    // From here on, `cancellation` refers to the one the InFlight holds. The posts and the retry
    // wait both use it.
    const InFlight inFlight(this, std::move(cancellation));
    cancellation = inFlight.cancellation;
    // Detects the client being destroyed while this coroutine is suspended.
    QPointer<RemoteAgentClient> self(this);

    // An attempt the agent never answered may be acted on later, whatever it
    // said to the other.
    bool answered = true;
    for (int attempt = 1;; ++attempt) {
        std::exception_ptr failure;
        std::optional<RemoteAgentDecodedState> state;
        bool heard = false;
        try {
            // The same request, with the same request id, serves both attempts.
            state = co_await postCommand(m_network, post, cancellation, &heard);
        } catch (...) {
            failure = std::current_exception();
        }
        // Example: the first attempt goes unheard and the second is answered. `answered` stays
        // false, so the caller knows the first attempt may still act.
        answered &= heard;
        if (settled)
            *settled = answered;
        if (!self)
            throw KivoError::notConnected();
        if (!failure) {
            // A reply that lands after stop() must not bring the radio back,
            // nor one from an earlier connection speak for this one.
            if (state && shouldRun() && isCurrent(attemptAtStart))
                apply(*state, answersWrites);
            co_return;
        }
        // A second failure is final and reaches the caller as thrown.
        if (attempt == 2)
            std::rethrow_exception(failure);
        // A stop's last words get no second attempt.
        if (!shouldRun())
            throw KivoError::notConnected();

        // The sleep ends early if the cancellation fires, and the checks below then stop the
        // retry.
        co_await sleepFor(m_timing.commandRetryDelay, cancellation->cancelledEvent);
        // Nobody is left to unkey a transmitter keyed after stop(), or after
        // the operator has already let it go: such a retry is not sent.
        if (!self || !shouldRun() || cancellation->cancelled)
            throw KivoError::notConnected();
        // Example: set_ptt true fails, and during the delay the operator's unkey moves the count
        // from 3 to 4. The keying retry is dropped and the first failure is rethrown.
        if (keys && m_unkeyCount != unkeysAtStart)
            std::rethrow_exception(failure);
    }
}

// `settled` becomes true as soon as any HTTP answer arrives, before validation. An error status or
// a rejected command therefore still counts as heard.
QCoro::Task<std::optional<RemoteAgentDecodedState>> RemoteAgentClient::postCommand(
    QPointer<QNetworkAccessManager> network, RemoteAgentRequest post,
    std::shared_ptr<RemoteAgentCancellation> cancellation, bool *settled)
{
    const HttpAnswer answer = co_await perform(network, post, cancellation);
    if (settled)
        *settled = true;
    validate(answer.status, answer.body);
    const CommandResponse response = CommandResponse::fromJson(answer.body);
    // A rejection throws the agent's own message when it supplies one, and a generic message
    // otherwise.
    if (!response.success) {
        const auto message = response.error ? response.error->message : std::nullopt;
        throw KivoError::server(message.value_or(QStringLiteral("Remote Agent rejected the command.")));
    }
    // A successful reply without state yields nullopt, and execute then applies nothing.
    if (!response.state)
        co_return std::nullopt;
    co_return RemoteAgentStateDecoder::decode(*response.state, answer.receivedAt);
}

// Frequencies below 1 Hz are refused. After success, the write is recorded as pending, published
// and then verified. A stop during the send skips all three.
QCoro::Task<void> RemoteAgentClient::writeFrequency(qint64 hz, QString vfo)
{
    if (hz < 1)
        throw KivoError::invalidFrequency();
    co_await execute(frequencyCommand(hz, vfo));
    if (!shouldRun())
        co_return;
    m_pendingWrites.recordFrequency(vfo, hz, PendingRadioWrites::Clock::now());
    publishPendingWrites();
    scheduleFrequencyVerification(hz, vfo);
}

// Always writes VFO A, whichever VFO is receiving.
QCoro::Task<void> RemoteAgentClient::setPrimaryFrequency(qint64 hz)
{
    co_await writeFrequency(hz, QStringLiteral("A"));
}

// Writes the receive VFO: B only when B is marked receive.
QCoro::Task<void> RemoteAgentClient::setFrequency(qint64 hz)
{
    co_await writeFrequency(hz, receiveVFODefault());
}

// Always writes VFO B.
QCoro::Task<void> RemoteAgentClient::setSecondaryFrequency(qint64 hz)
{
    co_await writeFrequency(hz, QStringLiteral("B"));
}

// " usb " becomes "USB", and blank input is refused. Unlike a frequency write, a mode write is
// recorded as pending but gets no verification.
QCoro::Task<void> RemoteAgentClient::setMode(QString mode)
{
    const QString cleaned = upperCased(trimmed(mode));
    if (cleaned.isEmpty())
        throw KivoError::invalidMode();
    // The VFO is chosen once, so the pending mode is recorded under the VFO the command named.
    const QString vfo = receiveVFODefault();
    const RemoteAgentCommand command{QStringLiteral("set_mode"),
                                     {{QStringLiteral("mode"), A::string(cleaned)},
                                      {QStringLiteral("vfo"), A::string(vfo)}}};
    co_await execute(command);
    if (!shouldRun())
        co_return;
    m_pendingWrites.recordMode(vfo, cleaned, PendingRadioWrites::Clock::now());
    publishPendingWrites();
}

// When a failure was settled (heard, or never sent), this returns a refused Ending. An unheard
// failure is rethrown. A success whose first attempt went unheard is marked as possibly acting
// late.
QCoro::Task<RadioBackendBase::Ending> RemoteAgentClient::executeTransmitChange(qint64 number,
                                                                               RemoteAgentCommand command,
                                                                               bool closing)
{
    // A write's own answer may carry the state from before the agent applied
    // it, so it is known to follow only the writes before this one that have
    // ended: it never shows a key undone, nor an unkey's transmitter still keyed.
    const qint64 proves = agent::answerFollows(transmitWritesEnded(), number);
    // execute sets this true on entry, so a throw before sending reads as settled.
    bool settled = false;
    try {
        co_await execute(std::move(command), {}, closing, proves, &settled);
    } catch (...) {
        // Answered, or never sent: nothing of it can be acted on later.
        if (settled)
            co_return Ending::refused(KivoError::server(describeException(std::current_exception())));
        throw;
    }
    // The retry was answered, the first attempt never: it may act late.
    if (!settled)
        mayActLate(number);
    co_return Ending::answered();
}

// Fetches state and applies it as following every transmit write ended so far.
QCoro::Task<void> RemoteAgentClient::askTransmitter()
{
    co_await fetchStateAfter(agent::askFollows(transmitWritesEnded()), generation());
}

// A failed fetch is only logged. The state is applied only if the client still runs and `attempt`
// is still the current connection.
QCoro::Task<void> RemoteAgentClient::fetchStateAfter(qint64 writes, qint64 attempt)
{
    QPointer<RemoteAgentClient> self(this);
    const InFlight inFlight(this);
    std::optional<RemoteAgentDecodedState> state;
    try {
        state = co_await fetchState(inFlight.cancellation);
    } catch (...) {
        // Nothing counts as made after those writes then, until the next session.
        qCDebug(lcRemoteAgent) << "state after our writes:" << describeException(std::current_exception());
    }
    if (!self)
        co_return;
    if (state && shouldRun() && isCurrent(attempt))
        apply(*state, writes);
}

// Only an unkey sent while saying goodbye is sent as closing.
QCoro::Task<RadioBackendBase::Ending> RemoteAgentClient::transmit(qint64 number, bool on)
{
    // A confirmed unkey is the agent's success answer to it.
    co_return co_await executeTransmitChange(number, pttCommand(on), !on && sayingGoodbye());
}

// Tune uses the station tune action. Every other mode keys PTT.
QCoro::Task<RadioBackendBase::Ending> RemoteAgentClient::transmit(qint64 number, CATTransmitMode mode)
{
    if (mode == CATTransmitMode::Tune)
        co_return co_await executeTransmitChange(number, RemoteAgentCommand::station(RemoteStationAction::Tune),
                                                 false);
    co_return co_await executeTransmitChange(number, pttCommand(true), false);
}

// Turning split on adds tx_frequency_hz from B when a B VFO exists. Turning it off, or having no
// B, sends only "enabled".
QCoro::Task<void> RemoteAgentClient::setSplitTransmit(bool on)
{
    RemoteAgentCommand command{QStringLiteral("set_split"), {{enabledKey, A::boolean(on)}}};
    if (const auto b = m_value.vfo(QStringLiteral("B")); on && b)
        command.arguments.insert(QStringLiteral("tx_frequency_hz"), A::integer(b->frequencyHz));
    co_await execute(command);
}

// 0 maps to A and 1 maps to B. Any other index is unsupported.
QCoro::Task<void> RemoteAgentClient::setReceiveVFO(int vfo)
{
    if (vfo != 0 && vfo != 1)
        throw KivoError::unsupported();
    const QString letter = vfo == 0 ? QStringLiteral("A") : QStringLiteral("B");
    const RemoteAgentCommand command{QStringLiteral("set_receive_vfo"), {{QStringLiteral("vfo"), A::string(letter)}}};
    co_await execute(command);
}

// The accepted range is 5 to 100 WPM inclusive.
QCoro::Task<void> RemoteAgentClient::setCWSpeed(int wordsPerMinute)
{
    if (wordsPerMinute < 5 || wordsPerMinute > 100)
        throw KivoError::server(QStringLiteral("CW speed must be 5 through 100 WPM."));
    const RemoteAgentCommand command{QStringLiteral("set_cw_speed"),
                                     {{QStringLiteral("words_per_minute"), A::integer(wordsPerMinute)}}};
    co_await execute(command);
}

// The write number is unused, and the reply applies with no answered-writes bound.
QCoro::Task<RadioBackendBase::Ending> RemoteAgentClient::queueCW(qint64, QString text)
{
    if (!isCWText(text))
        throw KivoError::refusal(
            QStringLiteral("CW text must contain 1 through 128 printable ASCII characters without |."));
    const RemoteAgentCommand command{QStringLiteral("send_cw"), {{QStringLiteral("text"), A::string(text)}}};
    bool settled = false;
    try {
        co_await execute(command, {}, false, std::nullopt, &settled);
    } catch (...) {
        // A send_cw never answered may still be played later.
        if (settled)
            co_return Ending::refused(KivoError::server(describeException(std::current_exception())));
        throw;
    }
    co_return Ending::answered();
}

// During goodbye, the clear goes out as a closing command.
QCoro::Task<RadioBackendBase::Ending> RemoteAgentClient::clearKeyer(qint64)
{
    co_await execute(RemoteAgentCommand::clearCW, {}, sayingGoodbye());
    co_return Ending::answered();
}

// The offset must be within ±9999 Hz inclusive. An unusable or absent VFO falls back to the
// receive VFO.
QCoro::Task<void> RemoteAgentClient::setRIT(bool enabled, int offsetHz, std::optional<QString> vfo)
{
    if (offsetHz < -9999 || offsetHz > 9999)
        throw KivoError::server(QStringLiteral("RIT offset must be between -9999 and 9999 Hz."));
    co_await execute(offsetCommand(QStringLiteral("set_rit"), enabled, offsetHz,
                                   normalizedVFO(vfo).value_or(receiveVFODefault())));
}

// Same range and VFO fallback as setRIT, but for XIT.
QCoro::Task<void> RemoteAgentClient::setXIT(bool enabled, int offsetHz, std::optional<QString> vfo)
{
    if (offsetHz < -9999 || offsetHz > 9999)
        throw KivoError::server(QStringLiteral("XIT offset must be between -9999 and 9999 Hz."));
    co_await execute(offsetCommand(QStringLiteral("set_xit"), enabled, offsetHz,
                                   normalizedVFO(vfo).value_or(receiveVFODefault())));
}

// Only a lower bound of 1 W is checked here.
QCoro::Task<void> RemoteAgentClient::setRFPower(int watts)
{
    if (watts < 1)
        throw KivoError::server(QStringLiteral("RF power must be greater than zero."));
    const RemoteAgentCommand command{QStringLiteral("set_rf_power"), {{QStringLiteral("watts"), A::integer(watts)}}};
    co_await execute(command);
}

QCoro::Task<void> RemoteAgentClient::performStationAction(RemoteStationAction action)
{
    co_await execute(RemoteAgentCommand::station(action));
}

QCoro::Task<void> RemoteAgentClient::addSpot(FlexSpot spot)
{
    co_await execute(RemoteAgentCommand::addSpot(spot));
}

// Frequency confirmation.

void RemoteAgentClient::scheduleFrequencyVerification(qint64 hz, const QString &vfo)
{
    // One check per VFO. A new write cancels the old check and gives this one a new id, so the old
    // check's replaced() turns true.
    const QString letter = upperCased(vfo);
    if (const auto it = m_verifications.constFind(letter); it != m_verifications.constEnd())
        it->cancellation->cancel();
    const Verification verification{QUuid::createUuid(), std::make_shared<RemoteAgentCancellation>()};
    m_verifications.insert(letter, verification);
    launch(verifyFrequency(hz, letter, verification.id, verification.cancellation));
}

bool RemoteAgentClient::isCurrentVerification(const QString &vfo, const QUuid &id) const
{
    const auto it = m_verifications.constFind(vfo);
    return it != m_verifications.constEnd() && it->id == id;
}

// Compares against m_authoritativeValue, not the m_value that receiveVFODefault reads.
bool RemoteAgentClient::agentShows(const QString &vfo, qint64 hz) const
{
    const auto shown = m_authoritativeValue.vfo(vfo);
    return shown && shown->frequencyHz == hz;
}

// Every running check then sees replaced() and returns without touching pending writes.
void RemoteAgentClient::cancelVerifications()
{
    for (const Verification &verification : std::as_const(m_verifications))
        verification.cancellation->cancel();
    m_verifications.clear();
}

// Waits, then either confirms, or resends once and re-checks. A failed resend or a still-missing
// frequency drops the pending write and reports it.
QCoro::Task<void> RemoteAgentClient::verifyFrequency(qint64 hz, QString vfo, QUuid id,
                                                     std::shared_ptr<RemoteAgentCancellation> cancellation)
{
    QPointer<RemoteAgentClient> self(this);
    // True once the client is gone, this check is cancelled, or a newer check holds the VFO.
    const auto replaced = [&] { return !self || cancellation->cancelled || !isCurrentVerification(vfo, id); };

    co_await sleepFor(m_timing.verificationDelay, cancellation->cancelledEvent);
    // A stop leaves the map entry in place; cancelVerifications clears it.
    if (replaced() || !shouldRun())
        co_return;
    if (agentShows(vfo, hz)) {
        m_verifications.remove(vfo);
        co_return;
    }

    std::optional<QString> failure;
    try {
        co_await execute(frequencyCommand(hz, vfo), cancellation);
    } catch (...) {
        failure = describeException(std::current_exception());
    }
    // A check that stop() or a newer write has replaced ends silently: the
    // pending write now belongs to whoever replaced it.
    if (replaced())
        co_return;
    if (failure) {
        m_pendingWrites.frequencies.remove(vfo);
        publishPendingWrites();
        report(state(), QStringLiteral("Frequency retry failed: ") + *failure);
        m_verifications.remove(vfo);
        co_return;
    }
    // Recording again restarts the lifetime, so the overlay covers the recheck wait.
    m_pendingWrites.recordFrequency(vfo, hz, PendingRadioWrites::Clock::now());
    publishPendingWrites();

    co_await sleepFor(m_timing.verificationRecheckDelay, cancellation->cancelledEvent);
    if (replaced())
        co_return;
    // Still not shown after the resend, so the pending overlay is withdrawn and the mismatch
    // reported.
    if (!agentShows(vfo, hz)) {
        m_pendingWrites.frequencies.remove(vfo);
        publishPendingWrites();
        report(state(), QStringLiteral("FLEX did not confirm %1 at %2 Hz").arg(vfo).arg(hz));
    }
    m_verifications.remove(vfo);
}

} // namespace kivo
