#include "KivoCore/radio/RadioBackendBase.h"

#include "KivoCore/support/LogCategories.h"
#include "KivoCore/support/Text.h"

#include <QPointer>

namespace kivo {

static_assert(TransmitterLedger::window == applicationClient);

namespace {

qint64 steadyMilliseconds()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

template <typename Event>
void RadioBackendBase::tell(Event event)
{
    m_ledger.timePassed(steadyMilliseconds());
    event();
    judged();
}

RadioBackendBase::RadioBackendBase(Reports reports, TransmitterLedger::Traits traits, QObject *parent)
    : QObject(parent),
      m_life(this, [this] { attempt(); },
             {.onState =
                  [this, handler = std::move(reports.onState)](RadioConnectionState state, const QString &status) {
                      if (handler && !m_silenced)
                          handler(state, status);
                  },
              .onSnapshot =
                  [this, handler = std::move(reports.onSnapshot)](const RadioSnapshot &snapshot) {
                      if (handler && !m_silenced)
                          handler(snapshot);
                  },
              .backoffSecond = reports.backoffSecond,
              .random = std::move(reports.random)}),
      m_ledger(traits)
{
    m_tickTimer.setSingleShot(true);
    m_tickTimer.setInterval(0);
    connect(&m_tickTimer, &QTimer::timeout, this, [this] { launch(runTick(m_life.generation())); });
    m_deadlineTimer.setSingleShot(true);
    connect(&m_deadlineTimer, &QTimer::timeout, this, [this] {
        // The time passing is the event.
        tell([] {});
    });
}

RadioBackendBase::~RadioBackendBase()
{
    m_silenced = true;
    m_life.end();
    m_life.advance();
}

void RadioBackendBase::start()
{
    if (m_life.begin())
        resume();
}

void RadioBackendBase::reconnectNow()
{
    if (m_life.begin()) {
        resume();
        return;
    }
    m_silenced = false;
    m_life.clearFailures();
    m_life.cancelRetry();
    m_tickTimer.stop();
    launch(reopen(m_life.advance()));
}

void RadioBackendBase::takeOver(TransmitterLedger::Leftover leftover)
{
    tell([&] { m_ledger.takeOver(leftover, QStringLiteral("The last stop could not confirm it.")); });
}

void RadioBackendBase::resume()
{
    m_silenced = false;
    tell([&] { m_ledger.resumed(); });
    attempt();
}

QCoro::Task<void> RadioBackendBase::reopen(qint64 attempt)
{
    QPointer<RadioBackendBase> self(this);
    co_await closeTransport();
    if (self && shouldRun() && isCurrent(attempt))
        this->attempt();
}

QCoro::Task<void> RadioBackendBase::stop()
{
    QPointer<RadioBackendBase> self(this);
    const bool wasRunning = m_life.shouldRun();
    m_life.end();
    // The heartbeat or poll pauses while the pass runs; a tick in flight
    // finds the backend stopping and ends without a word.
    m_tickTimer.stop();
    abandonWork();
    QStringList warnings;
    if (wasRunning && canSayGoodbye()) {
        m_stopping = true;
        // One pass over what the bridge still holds: every client is gone.
        const qint64 through = m_ledger.sequence();
        tell([&] { m_ledger.stopping(); });
        if (!co_await settle(through))
            co_return;
        m_stopping = false;
    } else {
        tell([&] { m_ledger.stopping(); });
    }
    for (const TransmitterLedger::Line &line : m_ledger.stopWarnings())
        warnings.append(line.text);
    m_life.advance();
    co_await closeTransport();
    if (!self)
        co_return;
    sessionEnded();
    m_life.reportStopped();
    for (const QString &line : std::as_const(warnings))
        recordEvent(line);
    m_silenced = true;
}

void RadioBackendBase::attempt()
{
    if (!m_life.shouldRun() || m_transportOpen)
        return;
    const qint64 current = m_life.advance();
    m_transportOpen = true;
    tell([&] { m_ledger.sessionLost(); });
    try {
        openTransport(current);
    } catch (...) {
        connectionFailed(current, describeException(std::current_exception()));
    }
}

QCoro::Task<void> RadioBackendBase::closeTransport()
{
    m_tickTimer.stop();
    if (!m_transportOpen)
        co_return;
    m_transportOpen = false;
    // What the radio said belongs to the session it said it in.
    tell([&] { m_ledger.sessionLost(); });
    co_await dropTransport();
}

void RadioBackendBase::sessionReady(qint64 attempt, const QString &status)
{
    if (!isCurrent(attempt))
        return;
    setState(RadioConnectionState::Ready, status);
    if (!isCurrent(attempt))
        return;
    tell([&] { m_ledger.sessionReady(); });
    if (m_tickTimer.interval() > 0 && isCurrent(attempt))
        m_tickTimer.start();
}

void RadioBackendBase::connectionFailed(qint64 attempt, const QString &reason)
{
    if (!isCurrent(attempt))
        return;
    // A stop saying goodbye has the last word: its closing words just end.
    if (m_stopping) {
        launch(closeTransport());
        return;
    }
    launch(closeAfterFailure(m_life.advance(), reason, true));
}

void RadioBackendBase::connectionRefused(qint64 attempt, const QString &status)
{
    if (!isCurrent(attempt))
        return;
    launch(closeAfterFailure(m_life.advance(), status, false));
}

QCoro::Task<void> RadioBackendBase::closeAfterFailure(qint64 attempt, QString reason, bool retry)
{
    QPointer<RadioBackendBase> self(this);
    co_await closeTransport();
    // A stop or a reconnect meanwhile has the last word.
    if (!self || !isCurrent(attempt))
        co_return;
    sessionEnded();
    if (!isCurrent(attempt))
        co_return;
    if (!retry)
        setState(RadioConnectionState::Failed, reason);
    else
        m_life.retryUnlessStopped(reason);
}

QCoro::Task<void> RadioBackendBase::runTick(qint64 attempt)
{
    const AttemptGuard current = m_life.guard(attempt);
    tell([&] { m_ledger.tick(); });
    if (!current || !shouldRun())
        co_return;
    std::optional<QString> failure;
    try {
        co_await tick();
    } catch (...) {
        failure = describeException(std::current_exception());
    }
    // A stop says its goodbye meanwhile and has the last word.
    if (!current || !shouldRun())
        co_return;
    if (failure)
        connectionFailed(attempt, *failure);
    else
        m_tickTimer.start();
}

void RadioBackendBase::setState(RadioConnectionState state, const QString &status)
{
    m_life.setState(state, status);
}

void RadioBackendBase::report(RadioConnectionState state, const QString &status)
{
    m_life.report(state, status);
}

void RadioBackendBase::publish(const RadioSnapshot &snapshot)
{
    m_life.publish(snapshot);
}

void RadioBackendBase::recordEvent(const QString &line)
{
    if (m_onEvent && !m_silenced)
        m_onEvent(line);
}

const QLoggingCategory &RadioBackendBase::logCategory() const
{
    return lcGeneral();
}

void RadioBackendBase::trace(const char *step, std::exception_ptr failure) const
{
    qCDebug(logCategory()) << step << "failed:" << describeException(failure);
}

QCoro::Task<void> RadioBackendBase::transmit(qint64 number, CATTransmitMode)
{
    co_await transmit(number, true);
}

QCoro::Task<void> RadioBackendBase::queueCW(qint64, QString)
{
    throw KivoError::unsupported();
    co_return;
}

QCoro::Task<void> RadioBackendBase::clearKeyer(qint64)
{
    throw KivoError::unsupported();
    co_return;
}

QCoro::Task<void> RadioBackendBase::askTransmitter()
{
    throw KivoError::unsupported();
    co_return;
}

// --- The transmitter ledger ---------------------------------------------------------

void RadioBackendBase::judged()
{
    const QPointer<RadioBackendBase> self(this);
    for (const TransmitterLedger::Line &line : m_ledger.takeEvents())
        recordEvent(line.text);
    if (const auto deadline = m_ledger.nextDeadline())
        m_deadlineTimer.start(std::chrono::milliseconds(std::max<qint64>(0, *deadline - steadyMilliseconds()) + 1));
    else
        m_deadlineTimer.stop();
    // Only a session that may still speak to the radio carries out what is due.
    if (canSayGoodbye() && (shouldRun() || m_stopping)) {
        switch (m_ledger.due()) {
        case Ledger::Action::Unkey:
            launch(ownWrite(Ledger::Kind::Unkey));
            break;
        case Ledger::Action::Clear:
            launch(ownWrite(Ledger::Kind::Clear));
            break;
        case Ledger::Action::Ask:
            launch(ask());
            break;
        case Ledger::Action::None:
            break;
        }
    }
    if (self)
        std::exchange(m_changed, OneShot<>{}).resolve();
}

QCoro::Task<void> RadioBackendBase::numbered(Ledger::Kind kind, Ledger::Client client,
                                             std::optional<CATTransmitMode> mode, QString text, qint64 begun,
                                             qint64 *follow)
{
    QPointer<RadioBackendBase> self(this);
    qint64 number = begun;
    if (!begun)
        tell([&] { number = m_ledger.begin(kind, client); });
    while (self && !m_ledger.mayWrite(number)) {
        OneShot<> changed = m_changed;
        co_await changed;
    }
    if (!self)
        throw KivoError::notConnected();
    if (m_ledger.barred(number)) {
        tell([&] { m_ledger.ended(number, Ledger::Outcome::Refused); });
        throw KivoError::refusal(QStringLiteral(
            "The radio never answered an unkey or CW clear and may still act on it; keying and CW are refused for up to a minute."));
    }
    // Without a session the backend refuses what cannot reach the radio.
    const bool reachable = canSayGoodbye();
    tell([&] { m_ledger.handed(number); });
    std::exception_ptr failure;
    try {
        switch (kind) {
        case Ledger::Kind::Key:
            if (mode)
                co_await transmit(number, *mode);
            else
                co_await transmit(number, true);
            break;
        case Ledger::Kind::Unkey:
            co_await transmit(number, false);
            break;
        case Ledger::Kind::CW:
            co_await queueCW(number, std::move(text));
            break;
        case Ledger::Kind::Clear:
            co_await clearKeyer(number);
            break;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) {
        if (failure)
            std::rethrow_exception(failure);
        co_return;
    }
    Ledger::Outcome outcome = Ledger::Outcome::Answered;
    if (failure && !m_confirmedUnkeys.removeOne(number)) {
        outcome = Ledger::Outcome::NoAnswer;
        try {
            std::rethrow_exception(failure);
        } catch (const KivoError &error) {
            if (error.refused() || (!reachable && error.kind() == KivoError::Kind::NotConnected))
                outcome = Ledger::Outcome::Refused;
        } catch (...) {
        }
    }
    tell([&] {
        m_ledger.ended(number, outcome, failure ? asSentence(describeException(failure)) : QString());
        // Its unkey is begun before anything else is judged, so that no other
        // unkey is written beside it.
        if (follow && !failure && m_ledger.keyMayStand())
            *follow = m_ledger.begin(Ledger::Kind::Unkey, client);
    });
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<void> RadioBackendBase::ownWrite(Ledger::Kind kind)
{
    QPointer<RadioBackendBase> self(this);
    try {
        co_await numbered(kind, Ledger::ownAccount);
    } catch (...) {
        if (self)
            trace(kind == Ledger::Kind::Unkey ? "unkeying on the bridge's own account"
                                              : "clearing CW on the bridge's own account",
                  std::current_exception());
    }
}

QCoro::Task<void> RadioBackendBase::ask()
{
    QPointer<RadioBackendBase> self(this);
    tell([&] { m_ledger.askBegun(); });
    try {
        co_await askTransmitter();
    } catch (...) {
        if (self)
            trace("asking for the transmitter's state", std::current_exception());
    }
    if (!self)
        co_return;
    tell([&] { m_ledger.askEnded(); });
}

QCoro::Task<bool> RadioBackendBase::settle(qint64 through)
{
    QPointer<RadioBackendBase> self(this);
    while (self && !m_ledger.settled(through)) {
        OneShot<> changed = m_changed;
        co_await changed;
    }
    co_return bool(self);
}

void RadioBackendBase::mayActLate(qint64 number)
{
    tell([&] { m_ledger.mayActLate(number); });
}

void RadioBackendBase::transmitterReported(bool keyed, Ledger::Source source, qint64 follows)
{
    tell([&] { m_ledger.reported(keyed, source, follows); });
}

QCoro::Task<void> RadioBackendBase::setTransmit(bool on, qint64 client)
{
    if (on)
        co_await numbered(Ledger::Kind::Key, client);
    else
        co_await numbered(Ledger::Kind::Unkey, client);
}

QCoro::Task<void> RadioBackendBase::setTransmit(CATTransmitMode mode, qint64 client)
{
    co_await numbered(Ledger::Kind::Key, client, mode);
}

QCoro::Task<void> RadioBackendBase::sendCW(QString text, qint64 client)
{
    co_await numbered(Ledger::Kind::CW, client, std::nullopt, std::move(text));
}

QCoro::Task<void> RadioBackendBase::clearCW(qint64 client)
{
    QPointer<RadioBackendBase> self(this);
    // Asked for, the clear ends every key too, as an unkey does.
    qint64 unkey = 0;
    co_await numbered(Ledger::Kind::Clear, client, std::nullopt, {}, 0,
                      m_ledger.traits().keyerKeys ? &unkey : nullptr);
    if (!self || !unkey)
        co_return;
    try {
        co_await numbered(Ledger::Kind::Unkey, client, std::nullopt, {}, unkey);
    } catch (...) {
        if (self)
            trace("unkey after clearing the keyer", std::current_exception());
    }
}

QCoro::Task<bool> RadioBackendBase::makeSafe(ClientActivity activity)
{
    QPointer<RadioBackendBase> self(this);
    const Ledger::Client client = activity.identity;
    const qint64 through = m_ledger.sequence();
    tell([&] { m_ledger.clientGone(client, KivoError::notConnected().message()); });
    if (!co_await settle(through) || !self)
        co_return false;
    co_return !m_ledger.keyMayStand() && !m_ledger.inDoubt();
}

} // namespace kivo
