/*
 * Tracks whether a connection should be running, resets its failure count on each start, and owns
 * a single-shot retry timer that calls `retry` through the owner; end() stops retries and resolves
 * `m_ended`, and AttemptGuard checks that an attempt's generation is still current.
 */
#include "KivoCore/support/ConnectionLifecycle.h"

namespace kivo {

AttemptGuard::operator bool() const
{
    return m_owner && m_lifecycle->isCurrent(m_generation);
}

ConnectionLifecycle::ConnectionLifecycle(QObject *owner, std::function<void()> retry) : m_owner(owner)
{
    m_retryTimer.setSingleShot(true);
    QObject::connect(&m_retryTimer, &QTimer::timeout, owner, std::move(retry));
}

bool ConnectionLifecycle::begin()
{
    if (m_shouldRun)
        return false;
    m_shouldRun = true;
    m_failures = 0;
    // A resolved OneShot stays resolved, so a new run needs a fresh one for its own end; a
    // still-pending one is kept, so earlier waiters get this run's end.
    if (m_ended.isDone())
        m_ended = OneShot<>();
    return true;
}

void ConnectionLifecycle::end()
{
    m_shouldRun = false;
    m_retryTimer.stop();
    m_ended.resolve();
}

void ConnectionLifecycle::retryAfter(std::chrono::milliseconds delay)
{
    m_retryTimer.start(delay);
}

void ConnectionLifecycle::cancelRetry()
{
    m_retryTimer.stop();
}

} // namespace kivo
