/*
 * Keeps the radio connection's reported state on top of ConnectionLifecycle and turns failures
 * into paced retries. setState stores the state before handing it to the onState handler, and
 * publish hands snapshots to onSnapshot. retryLater counts the failure, draws a jittered back-off,
 * reports Retrying and schedules the next attempt scaled by the back-off second.
 * retryUnlessStopped chooses between that and a Stopped report by shouldRun.
 */
#include "KivoCore/radio/RadioLifecycle.h"

#include "KivoCore/support/ReconnectBackoff.h"

#include <algorithm>

namespace kivo {

RadioLifecycle::RadioLifecycle(QObject *owner, std::function<void()> retry, Options options)
    : ConnectionLifecycle(owner, std::move(retry)),
      m_onState(std::move(options.onState)),
      m_onSnapshot(std::move(options.onSnapshot)),
      m_backoffSecond(options.backoffSecond),
      m_random(options.random ? std::move(options.random) : RandomSource(randomJitter))
{
}

void RadioLifecycle::setState(RadioConnectionState state, const QString &status)
{
    m_state = state;
    report(state, status);
}

void RadioLifecycle::report(RadioConnectionState state, const QString &status) const
{
    if (m_onState)
        m_onState(state, status);
}

void RadioLifecycle::publish(const RadioSnapshot &snapshot) const
{
    if (m_onSnapshot)
        m_onSnapshot(snapshot);
}

void RadioLifecycle::retryLater(const QString &reason)
{
    cancelRetry();
    // The failure count is floored at 1, so the delay is never computed for zero failures.
    const double delay = reconnectDelaySeconds(std::max<qint64>(countFailure(), 1), m_random());
    // Captured before the report, so a handler that starts a new attempt makes isCurrent fail and
    // no stale retry is scheduled.
    const qint64 attempt = generation();
    setState(RadioConnectionState::Retrying, retryingSentence(reason, delay));
    // The report's receiver may have stopped or restarted the backend.
    if (shouldRun() && isCurrent(attempt))
        retryAfter(scaledDelay(delay, m_backoffSecond));
}

void RadioLifecycle::retryUnlessStopped(const QString &reason)
{
    if (shouldRun())
        retryLater(reason);
    else
        reportStopped();
}

void RadioLifecycle::reportStopped()
{
    setState(RadioConnectionState::Stopped, QStringLiteral("Stopped"));
}

// Takes the snapshot by value and returns it in an already finished task, so a synchronous backend
// can answer snapshot() without the task referring to its state.
QCoro::Task<RadioSnapshot> snapshotCopy(RadioSnapshot snapshot)
{
    co_return snapshot;
}

} // namespace kivo
