/*
 * Runs the life cycle and the transmitter ledger that every backend shares, leaving the transport
 * and the radio commands to virtual hooks. Each connection attempt gets a number from
 * m_life.advance(), and callbacks and coroutines check it with isCurrent so that work of an older
 * attempt ends quietly. Every change reaches the ledger through tell. Afterwards judged logs the
 * ledger's lines, rearms the deadline timer, launches any unkey, clear or query that is due, and
 * wakes coroutines waiting on m_changed. Key, unkey, CW and clear requests take a number from
 * beginWrite, wait in write until the ledger lets them through, then reach the radio through hook.
 */
#include "KivoCore/radio/RadioBackendBase.h"

#include "KivoCore/support/LogCategories.h"
#include "KivoCore/support/Text.h"

#include <QPointer>

namespace kivo {

// The ledger's window client and applicationClient must stay the same value, 0; changing one alone
// fails to compile.
static_assert(TransmitterLedger::window == applicationClient);

namespace {

// The steady clock does not jump when the wall clock is set, so ledger deadlines measured in it do
// not move.
qint64 steadyMilliseconds()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

template <typename Event>
void RadioBackendBase::tell(Event event)
{
    // The clock is advanced first, so the event is judged against the present; judged runs
    // afterwards, so whatever the event makes due is carried out at once.
    m_ledger.timePassed(steadyMilliseconds());
    event();
    judged();
}

RadioBackendBase::RadioBackendBase(Reports reports, TransmitterLedger::Traits traits, QObject *parent)
    : QObject(parent),
      m_life(this, [this] { attempt(); },
             {.onState =
                  [this, handler = std::move(reports.onState)](RadioConnectionState state, const QString &status) {
                      // Reports pass through only while not silenced, so stop and the destructor
                      // can mute them.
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
    // Single-shot: runTick restarts it only after a tick succeeds, so ticks never overlap.
    connect(&m_tickTimer, &QTimer::timeout, this, [this] { launch(runTick(m_life.generation())); });
    // Armed by judged for the ledger's next deadline.
    m_deadlineTimer.setSingleShot(true);
    connect(&m_deadlineTimer, &QTimer::timeout, this, [this] {
        // The time passing is the event.
        tell([] {});
    });
}

RadioBackendBase::~RadioBackendBase()
{
    // Silenced first so that ending the life reports nothing; advancing makes every pending
    // attempt stale.
    m_silenced = true;
    m_life.end();
    m_life.advance();
}

void RadioBackendBase::start()
{
    // Resumes only when begin reports the life was not running, which makes a second start do
    // nothing.
    if (m_life.begin())
        resume();
}

void RadioBackendBase::reconnectNow()
{
    if (m_life.begin()) {
        resume();
        return;
    }
    // Already running: unmute, forget failures so the back-off starts over, drop any pending retry
    // and tick, and advance so callbacks of the old attempt are ignored before reopening under the
    // new number.
    m_silenced = false;
    m_life.clearFailures();
    m_life.cancelRetry();
    m_tickTimer.stop();
    launch(reopen(m_life.advance()));
}

void RadioBackendBase::takeOver(TransmitterLedger::Leftover leftover)
{
    // Goes through tell, so whatever the leftover makes due is judged at once.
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
    // The object may be destroyed while the transport closes.
    QPointer<RadioBackendBase> self(this);
    co_await closeTransport();
    // A later reconnect or stop advances the number, and then this reopen does nothing; this-> is
    // needed because the parameter hides the member.
    if (self && shouldRun() && isCurrent(attempt))
        this->attempt();
}

QCoro::Task<void> RadioBackendBase::stop()
{
    QPointer<RadioBackendBase> self(this);
    // Read before end(), so the goodbye pass runs only for a backend that was running.
    const bool wasRunning = m_life.shouldRun();
    m_life.end();
    // The heartbeat or poll pauses while the pass runs; a tick in flight
    // finds the backend stopping and ends without a word.
    m_tickTimer.stop();
    abandonWork();
    QStringList warnings;
    if (wasRunning && canSayGoodbye()) {
        m_sayingGoodbye = true;
        // One pass over what the bridge still holds: every client is gone.
        const qint64 through = m_ledger.sequence();
        tell([&] { m_ledger.stopping(); });
        // settle returns false only when the object is gone, and then nothing further may touch
        // it.
        if (!co_await settle(through))
            co_return;
        m_sayingGoodbye = false;
    } else {
        tell([&] { m_ledger.stopping(); });
    }
    // Collected before the transport closes and logged only after the stopped state is reported.
    for (const TransmitterLedger::Line &line : m_ledger.stopWarnings())
        warnings.append(line.text);
    // Makes every callback of the dropped session stale before the transport closes.
    m_life.advance();
    co_await closeTransport();
    if (!self)
        co_return;
    sessionEnded();
    m_life.reportStopped();
    for (const QString &line : std::as_const(warnings))
        recordEvent(line);
    // Muted last, so the warnings above still reach the log.
    m_silenced = true;
}

void RadioBackendBase::attempt()
{
    if (!m_life.shouldRun() || m_transportOpen)
        return;
    const qint64 current = m_life.advance();
    m_transportOpen = true;
    // The ledger hears the session is lost as a new one opens, so nothing the radio said earlier
    // carries over.
    tell([&] { m_ledger.sessionLost(); });
    try {
        openTransport(current);
    } catch (...) {
        // A synchronous throw is handled like a later failure of the same attempt, so it retries
        // with back-off.
        connectionFailed(current, describeException(std::current_exception()));
    }
}

QCoro::Task<void> RadioBackendBase::closeTransport()
{
    m_tickTimer.stop();
    if (!m_transportOpen)
        co_return;
    // Cleared before awaiting, so a second close while the drop runs returns at once.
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
    // setState may end in a handler that stops or reconnects, hence the second check.
    if (!isCurrent(attempt))
        return;
    tell([&] { m_ledger.sessionReady(); });
    // The tick only runs once its interval has been set above the 0 given in the constructor.
    if (m_tickTimer.interval() > 0 && isCurrent(attempt))
        m_tickTimer.start();
}

void RadioBackendBase::connectionFailed(qint64 attempt, const QString &reason)
{
    if (!isCurrent(attempt))
        return;
    // A stop saying goodbye has the last word: its closing words just end.
    if (m_sayingGoodbye) {
        launch(closeTransport());
        return;
    }
    // Advancing first makes further failures reported for this attempt drop out at isCurrent.
    launch(closeAfterFailure(m_life.advance(), reason, true));
}

void RadioBackendBase::connectionRefused(qint64 attempt, const QString &status)
{
    if (!isCurrent(attempt))
        return;
    // A refusal ends in Failed without a retry.
    launch(closeAfterFailure(m_life.advance(), status, false));
}

QCoro::Task<void> RadioBackendBase::closeAfterFailure(qint64 attempt, QString reason, bool retry)
{
    QPointer<RadioBackendBase> self(this);
    co_await closeTransport();
    // A stop or a reconnect meanwhile has the last word.
    if (!self || !isCurrent(attempt))
        co_return;
    // sessionEnded may itself stop or reconnect, hence the second check.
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
    // The ledger hears of every tick, even one whose attempt is stale.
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

QCoro::Task<RadioBackendBase::Ending> RadioBackendBase::transmit(qint64 number, CATTransmitMode)
{
    // Unless overridden, every CAT mode keys as a plain key.
    co_return co_await transmit(number, true);
}

QCoro::Task<RadioBackendBase::Ending> RadioBackendBase::queueCW(qint64, QString)
{
    // The co_return makes this a coroutine, so the throw is held in the task and surfaces where it
    // is awaited, inside hook's try.
    throw KivoError::unsupported();
    co_return Ending::answered();
}

QCoro::Task<RadioBackendBase::Ending> RadioBackendBase::clearKeyer(qint64)
{
    throw KivoError::unsupported();
    co_return Ending::answered();
}

QCoro::Task<void> RadioBackendBase::askTransmitter()
{
    throw KivoError::unsupported();
    co_return;
}

// --- The transmitter ledger ---------------------------------------------------------

void RadioBackendBase::judged()
{
    // Logged lines reach a handler that may destroy the backend, so the final resolve checks this
    // first.
    const QPointer<RadioBackendBase> self(this);
    for (const TransmitterLedger::Line &line : m_ledger.takeEvents())
        recordEvent(line.text);
    if (const auto deadline = m_ledger.nextDeadline())
        m_deadlineTimer.start(std::chrono::milliseconds(std::max<qint64>(0, *deadline - steadyMilliseconds()) + 1));
    else
        m_deadlineTimer.stop();
    // Only a session that may still speak to the radio carries out what is due.
    if (canSayGoodbye() && (shouldRun() || m_sayingGoodbye)) {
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

qint64 RadioBackendBase::beginWrite(Ledger::Kind kind, Ledger::Client client)
{
    qint64 number = 0;
    // Begun inside tell so the new write is judged at once.
    tell([&] { number = m_ledger.begin(kind, client); });
    return number;
}

QCoro::Task<void> RadioBackendBase::write(qint64 number, Ledger::Kind kind, Payload payload,
                                          std::function<void(bool succeeded)> atEnd)
{
    QPointer<RadioBackendBase> self(this);
    // Each wait copies the current one-shot; judged swaps it for a new one before resolving, so
    // this loop wakes on every judgement.
    while (self && !m_ledger.mayWrite(number)) {
        OneShot<> changed = m_changed;
        co_await changed;
    }
    if (!self)
        throw KivoError::notConnected();
    // A barred write is closed in the ledger as refused before the throw, so it never stays open.
    if (m_ledger.barred(number)) {
        tell([&] { m_ledger.ended(number, Ledger::Outcome::Refused); });
        throw KivoError::refusal(QStringLiteral(
            "The radio never answered an unkey or CW clear and may still act on it; keying and CW are refused for up to a minute."));
    }
    // Without a session the backend refuses what cannot reach the radio.
    const bool reachable = canSayGoodbye();
    tell([&] { m_ledger.handed(number); });
    const Ending ending = co_await hook(number, kind, std::move(payload), reachable);
    if (self) {
        tell([&] {
            // atEnd runs in the same tell, so anything it begins is judged together with this
            // ending.
            m_ledger.ended(number, ending.outcome,
                           ending.failure ? asSentence(describeException(ending.failure)) : QString());
            if (atEnd)
                atEnd(!ending.failure);
        });
    }
    // The failure still reaches the caller, after the ledger has recorded it.
    if (ending.failure)
        std::rethrow_exception(ending.failure);
}

QCoro::Task<RadioBackendBase::Ending> RadioBackendBase::hook(qint64 number, Ledger::Kind kind, Payload payload,
                                                             bool reachable)
{
    Ending ending;
    try {
        switch (kind) {
        case Ledger::Kind::Key:
            if (payload.mode)
                ending = co_await transmit(number, *payload.mode);
            else
                ending = co_await transmit(number, true);
            break;
        case Ledger::Kind::Unkey:
            ending = co_await transmit(number, false);
            break;
        case Ledger::Kind::CW:
            ending = co_await queueCW(number, std::move(payload.text));
            break;
        case Ledger::Kind::Clear:
            ending = co_await clearKeyer(number);
            break;
        }
    } catch (...) {
        // Every exception becomes an Ending, so write always records an outcome.
        ending = escaped(std::current_exception(), reachable);
    }
    co_return ending;
}

RadioBackendBase::Ending RadioBackendBase::escaped(std::exception_ptr failure, bool reachable)
{
    try {
        std::rethrow_exception(failure);
    } catch (const KivoError &error) {
        // Refused only when the error says so, or when it is not-connected with no session to
        // reach; anything else, non-Kivo exceptions too, is NoAnswer.
        if (error.refused() || (!reachable && error.kind() == KivoError::Kind::NotConnected))
            return {Ledger::Outcome::Refused, failure};
    } catch (...) {
    }
    return {Ledger::Outcome::NoAnswer, failure};
}

QCoro::Task<void> RadioBackendBase::ownWrite(Ledger::Kind kind)
{
    QPointer<RadioBackendBase> self(this);
    // Own writes have no caller to tell, so their failures are only traced.
    const QCoro::Task<void> written = write(beginWrite(kind, Ledger::ownAccount), kind, {}, {});
    try {
        co_await written;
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
    // askEnded is told only while the object lives; a failed ask still ends.
    tell([&] { m_ledger.askEnded(); });
}

QCoro::Task<bool> RadioBackendBase::settle(qint64 through)
{
    QPointer<RadioBackendBase> self(this);
    while (self && !m_ledger.settled(through)) {
        OneShot<> changed = m_changed;
        co_await changed;
    }
    // False only when the object is gone.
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
    const Ledger::Kind kind = on ? Ledger::Kind::Key : Ledger::Kind::Unkey;
    return write(beginWrite(kind, client), kind, {}, {});
}

QCoro::Task<void> RadioBackendBase::setTransmit(CATTransmitMode mode, qint64 client)
{
    return write(beginWrite(Ledger::Kind::Key, client), Ledger::Kind::Key, {.mode = mode}, {});
}

QCoro::Task<void> RadioBackendBase::sendCW(QString text, qint64 client)
{
    return write(beginWrite(Ledger::Kind::CW, client), Ledger::Kind::CW, {.text = std::move(text)}, {});
}

QCoro::Task<void> RadioBackendBase::clearCW(qint64 client)
{
    QPointer<RadioBackendBase> self(this);
    // Asked for, the clear ends every key too, as an unkey does. Its unkey
    // is begun as the clear ends, before anything else is judged, so that no
    // other unkey is written beside it.
    qint64 unkey = 0;
    const QCoro::Task<void> clear =
        write(beginWrite(Ledger::Kind::Clear, client), Ledger::Kind::Clear, {}, [&](bool cleared) {
            if (cleared && m_ledger.traits().keyerKeys && m_ledger.keyMayStand())
                unkey = m_ledger.begin(Ledger::Kind::Unkey, client);
        });
    co_await clear;
    // unkey stays 0 when no unkey was begun.
    if (!self || !unkey)
        co_return;
    const QCoro::Task<void> unkeying = write(unkey, Ledger::Kind::Unkey, {}, {});
    try {
        co_await unkeying;
    } catch (...) {
        if (self)
            trace("unkey after clearing the keyer", std::current_exception());
    }
}

QCoro::Task<bool> RadioBackendBase::makeSafe(ClientActivity activity)
{
    QPointer<RadioBackendBase> self(this);
    const Ledger::Client client = activity.identity;
    // Taken before clientGone, so settle waits for everything the ledger held up to the client's
    // going.
    const qint64 through = m_ledger.sequence();
    tell([&] { m_ledger.clientGone(client, KivoError::notConnected().message()); });
    if (!co_await settle(through) || !self)
        co_return false;
    // True only when, once settled, no key may stand and nothing is in doubt; also false when the
    // object is gone.
    co_return !m_ledger.keyMayStand() && !m_ledger.inDoubt();
}

} // namespace kivo
