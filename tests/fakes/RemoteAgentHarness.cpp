/*
 * Connects a RemoteAgentClient to an in-process fake agent over TLS that trusts only the test CA.
 * The client's state, snapshot and event callbacks append to lists, which tests poll with
 * waitUntil. quickTiming shortens the retry and back-off waits and removes jitter.
 * backendTrustingTestCA builds the same kind of client inside the app's backend factory for
 * remote-agent configurations. startRecording runs a task without awaiting it and appends the
 * task's outcome text.
 */
#include "fakes/RemoteAgentHarness.h"

#include "fakes/TestTls.h"
#include "support/RunTask.h"

namespace kivo::test {

AppBackend RemoteAgentHarness::backendTrustingTestCA(const AppBackendRequest &r)
{
    // Other connection kinds go to the normal factory unchanged; only the remote agent needs the
    // test CA.
    if (r.configuration.connectionKind != AppConfiguration::ConnectionKind::RemoteAgent)
        return makeAppBackend(r);
    auto client =
        std::make_shared<RemoteAgentClient>(RemoteAgentClient::Options{.baseURL = r.remoteAgentBaseURL,
                                                                       .token = r.remoteAgentToken,
                                                                       .ssl = clientConfigurationTrustingTestCA(),
                                                                       .timing = quickTiming()},
                                            r.onState, r.onSnapshot);
    // The one client object fills both members of AppBackend.
    return AppBackend{client, client};
}

RemoteAgentTiming RemoteAgentHarness::quickTiming()
{
    RemoteAgentTiming timing;
    timing.commandRetryDelay = std::chrono::milliseconds(10);
    timing.backoffSecond = std::chrono::milliseconds(10);
    // A jitter of zero keeps back-off delays the same from run to run.
    timing.jitter = [] { return 0.0; };
    return timing;
}

RemoteAgentHarness::RemoteAgentHarness(const QString &basePath, RemoteAgentTiming timing) : agent(basePath)
{
    // Without a listening agent, every later wait could only time out, so the test binary stops at
    // once.
    if (!agent.listen())
        qFatal("the fake agent could not listen");
    client = std::make_shared<RemoteAgentClient>(
        RemoteAgentClient::Options{.baseURL = agent.baseURL(),
                                   .token = agent.token,
                                   .ssl = clientConfigurationTrustingTestCA(),
                                   .timing = std::move(timing)},
        [this](RadioConnectionState state, const QString &status) {
            // The callbacks capture this, so the client must not call them after the harness is
            // gone.
            states.append({state, status});
        },
        [this](const RadioSnapshot &snapshot) { snapshots.append(snapshot); });
    client->setEventHandler([this](const QString &line) { events.append(line); });
}

bool RemoteAgentHarness::startAndWaitForStream()
{
    client->start();
    // The state request and then the stream's greeting are both applied, so
    // no greeting arrives late over what a test does next.
    const int expected = agent.greetStreams ? 2 : 1;
    // The steps run in order and stop at the first that fails: the stream opens, then the Ready
    // status arrives, then enough snapshots.
    return waitUntil([this] { return agent.streamCount() == 1; })
           && waitForStatus(RadioConnectionState::Ready, QStringLiteral("Remote Station Agent connected"))
           && waitUntil([&] { return snapshots.size() >= expected; });
}

bool RemoteAgentHarness::waitForStatus(RadioConnectionState state, const QString &status,
                                       std::chrono::milliseconds timeout)
{
    // The exact state and status pair may appear anywhere in the history, not only as the latest
    // entry.
    return waitUntil([&] { return states.contains(qMakePair(state, status)); }, timeout);
}

bool RemoteAgentHarness::waitForStatusStartingWith(RadioConnectionState state, const QString &prefix,
                                                   std::chrono::milliseconds timeout)
{
    return waitUntil(
        [&] {
            return std::any_of(states.begin(), states.end(), [&](const auto &entry) {
                return entry.first == state && entry.second.startsWith(prefix);
            });
        },
        timeout);
}

int RemoteAgentHarness::countStatus(RadioConnectionState state) const
{
    // Counts every recorded entry in that state, whatever its status text.
    return int(
        std::count_if(states.begin(), states.end(), [state](const auto &entry) { return entry.first == state; }));
}

namespace {
QCoro::Task<void> recordOutcome(QCoro::Task<void> task, QStringList *outcomes)
{
    QString outcome = QStringLiteral("succeeded");
    try {
        co_await std::move(task);
    } catch (...) {
        outcome = describeException(std::current_exception());
    }
    outcomes->append(outcome);
}
} // namespace

void startRecording(QCoro::Task<void> task, QStringList *outcomes)
{
    // The returned task is not awaited. outcomes must stay alive until the task ends, and then
    // receives "succeeded" or the exception's description.
    recordOutcome(std::move(task), outcomes);
}

} // namespace kivo::test
