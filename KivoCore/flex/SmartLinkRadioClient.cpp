/*
 * Runs the SmartLink chain as the transport of a FlexRadioSession: each attempt number from the
 * base starts establish, which signs in (with the password once, later with the saved refresh
 * token), asks the broker for a radio and its validation handle, then opens a TLS session to that
 * radio. An AttemptGuard and isLive are tested after awaits and outside callbacks, so work from a
 * superseded or stopped attempt ends without reporting. Failures go to the base's connectionFailed
 * and a refused sign-in to connectionRefused; the broker's later losses arrive through the event
 * loop. A session ready for the stable interval calls clearFailures, and teardown stops the broker
 * only after the base has dropped the radio session.
 */
#include "KivoCore/flex/SmartLinkRadioClient.h"

#include "KivoCore/support/Async.h"
#include "KivoCore/support/SecretStore.h"
#include "KivoCore/support/Text.h"

#include <QMetaObject>
#include <QPointer>

namespace kivo {

namespace {

// Parts of the chain are deleted through the event loop, never from inside
// one of their own calls, and only once every coroutine holding one is done.
template <typename T, typename... Arguments>
std::shared_ptr<T> makeLink(Arguments &&...arguments)
{
    // The deleter calls deleteLater instead of delete, so when the last shared owner (m_broker or
    // a coroutine's local copy) lets go, the object is freed on a later turn of the event loop.
    return std::shared_ptr<T>(new T(std::forward<Arguments>(arguments)...), [](T *link) { link->deleteLater(); });
}

// Runs `work` later through the event loop; dropped if the client is gone by then.
template <typename Work>
void later(const QPointer<SmartLinkRadioClient> &client, Work work)
{
    // A null QPointer means the client was destroyed; otherwise the queued call runs on the
    // client's thread after the caller's own call has returned.
    if (client)
        QMetaObject::invokeMethod(client.data(), std::move(work), Qt::QueuedConnection);
}

} // namespace

// Station, slice, pins, radio timing, back-off unit and random source go to the base; the rest is
// kept here. Without a supplied authenticator, one is built over an in-memory secret store keyed
// by the email, so a refresh token it saves does not outlive this process.
SmartLinkRadioClient::SmartLinkRadioClient(Options options, StateHandler onState, SnapshotHandler onSnapshot,
                                           QObject *parent)
    : FlexRadioSession({.stationName = options.stationName,
                        .sliceLetter = options.sliceLetter,
                        .pinStore = options.pinStore,
                        .timing = options.timing.radio,
                        .backoffSecond = options.timing.backoffSecond,
                        .random = std::move(options.random)},
                       std::move(onState), std::move(onSnapshot), parent),
      m_email(trimmed(options.email)),
      m_password(std::move(options.password)),
      m_preferredSerial(trimmed(options.preferredSerial)),
      m_authenticator(options.authenticator
                          ? std::move(options.authenticator)
                          : std::make_shared<SmartLinkAuthenticator>(
                              SmartLinkKeychain(std::make_shared<InMemorySecretStore>(), options.email))),
      m_onRadioSelected(std::move(options.onRadioSelected)),
      m_brokerEndpoint(std::move(options.brokerEndpoint)),
      m_timing(options.timing)
{
    // Single-shot: one countdown per becameReady, stopped again by dropTransport.
    m_stableConnectionTimer.setSingleShot(true);
    connect(&m_stableConnectionTimer, &QTimer::timeout, this, &SmartLinkRadioClient::stableConnectionReached);
}

SmartLinkRadioClient::~SmartLinkRadioClient() = default;

void SmartLinkRadioClient::openTransport(qint64 attempt)
{
    // A new attempt forgets an earlier refusal, so the end of this attempt is published normally.
    m_signInRefused = false;
    // A reconnect that dropped the chain without sessionEnded running still owes one disconnected
    // notice; the exchange clears the flag so it is published once.
    if (std::exchange(m_endUnshown, false))
        publishDisconnected();
    launch(establish(attempt));
}

QCoro::Task<void> SmartLinkRadioClient::establish(qint64 attempt)
{
    // Control leaves this coroutine at each setState (its handler runs) and at each await; the
    // guard is tested after them, and a false guard ends the attempt without reporting anything.
    const AttemptGuard current = guard(attempt);
    setState(RadioConnectionState::Authenticating, QStringLiteral("Authenticating with SmartLink"));
    if (!current)
        co_return;

    // Copies: the sign-in outlives nothing it relies on.
    const std::shared_ptr<SmartLinkAuthenticator> authenticator = m_authenticator;
    const QString email = m_email;
    const QString password = m_password;
    std::optional<SmartLinkTokenSet> tokens;
    std::exception_ptr failure;
    try {
        // An empty password takes the refresh-token path; since m_password is cleared below, only
        // the first attempt after construction can use the password.
        if (password.isEmpty())
            tokens = co_await authenticator->refresh();
        else
            tokens = co_await authenticator->authenticate(email, password);
    } catch (...) {
        failure = std::current_exception();
    }
    // If the client itself is gone no member may be touched; a live client with a stale attempt
    // still gets its password cleared before this attempt stops.
    if (!current.ownerAlive())
        co_return;
    // Every later attempt signs in by the saved refresh token.
    m_password.clear();
    if (!isLive(attempt))
        co_return;
    // Rethrowing sorts the failure: any SmartLinkAuthError (bad credentials, no saved token, a
    // keychain error or an unusable answer) is final, anything else goes to connectionFailed.
    if (failure) {
        try {
            std::rethrow_exception(failure);
        } catch (const SmartLinkAuthError &refused) {
            // Only the user can cure this: rest here until stopped or asked again.
            m_signInRefused = true;
            connectionRefused(attempt, refused.message());
            co_return;
        } catch (...) {
        }
        connectionFailed(attempt, describeException(failure));
        co_return;
    }
    setState(RadioConnectionState::Discovering, QStringLiteral("Finding your remote FlexRadio"));
    if (!current)
        co_return;

    // The broker gets the fresh id token and, through brokerCallback, a way to report its later
    // loss; m_broker holds a second owner so teardown can stop it while this coroutine waits.
    const auto broker = makeLink<SmartLinkBroker>(SmartLinkBroker::Options{.idToken = tokens->idToken,
                                                                           .preferredSerial = m_preferredSerial,
                                                                           .endpoint = m_brokerEndpoint},
                                                  brokerCallback(attempt));
    m_broker = broker;
    std::optional<SmartLinkWANSession> session;
    try {
        session = co_await broker->connect();
    } catch (...) {
        failure = std::current_exception();
    }
    // A superseded attempt stops the broker it made itself, since teardown may already have taken
    // m_broker or a later attempt may have stored its own there.
    if (!current) {
        broker->stop();
        co_return;
    }
    if (failure) {
        connectionFailed(attempt, describeException(failure));
        co_return;
    }

    const SmartLinkRadio radio = session->radio;
    // The selection callback runs outside code, so the guard is tested right after it.
    if (m_onRadioSelected)
        m_onRadioSelected(radio);
    if (!current)
        co_return;
    setState(RadioConnectionState::Connecting,
             QStringLiteral("Connecting to ") + radio.nickname + QStringLiteral(" (") + radio.model + u')');
    if (!current)
        co_return;

    // A zero TLS port from the broker cannot be dialled; it fails this attempt like any other
    // link.
    if (radio.tlsPort == 0) {
        connectionFailed(attempt, QStringLiteral("Invalid radio port"));
        co_return;
    }
    // The broker's validation handle is handed to the radio session, and the radio's serial is the
    // identity given for its certificate.
    openSession(attempt, {.host = radio.publicIP,
                          .port = radio.tlsPort,
                          .useTLS = true,
                          .wanValidationHandle = session->validationHandle,
                          .certificateIdentity = radio.serial});
}

void SmartLinkRadioClient::becameReady()
{
    // The attempt current at readiness is remembered, so a timeout belonging to an older session
    // cannot clear failures for a newer one.
    m_stableAttempt = generation();
    m_stableConnectionTimer.start(m_timing.stableConnection);
}

void SmartLinkRadioClient::stableConnectionReached()
{
    // Still the same live attempt after, say, 30000 ms of readiness: the failures behind the
    // back-off are cleared.
    if (isLive(m_stableAttempt))
        clearFailures();
}

QCoro::Task<void> SmartLinkRadioClient::dropTransport()
{
    m_stableConnectionTimer.stop();
    // Set before the await: if no sessionEnded clears it before the next openTransport, that call
    // publishes the disconnect.
    m_endUnshown = true;
    co_await teardown();
}

void SmartLinkRadioClient::sessionEnded()
{
    m_endUnshown = false;
    // After a refused sign-in no disconnect is published; the flag is consumed either way.
    if (!std::exchange(m_signInRefused, false))
        publishDisconnected();
}

QCoro::Task<void> SmartLinkRadioClient::teardown()
{
    // The broker is taken before awaiting, so a broker stored by a newer attempt during the await
    // is never the one stopped here; this one is stopped after the radio session is down.
    const std::shared_ptr<SmartLinkBroker> broker = std::exchange(m_broker, nullptr);
    co_await FlexRadioSession::dropTransport();
    if (broker)
        broker->stop();
}

SmartLinkBroker::DisconnectHandler SmartLinkRadioClient::brokerCallback(qint64 attempt)
{
    QPointer<SmartLinkRadioClient> self(this);
    // The broker may call this from inside its own work; the queued hop runs connectionFailed
    // afterwards, and both self and the attempt are checked again when it runs, since either may
    // have changed in between.
    return [self, attempt](const QString &message) {
        later(self, [self, attempt, message] {
            if (self && self->isLive(attempt))
                self->connectionFailed(attempt, message);
        });
    };
}

QCoro::Task<std::optional<qint64>> SmartLinkRadioClient::primaryFrequency()
{
    // Explicitly the RadioControlling implementation.
    return RadioControlling::primaryFrequency();
}

QCoro::Task<void> SmartLinkRadioClient::setPrimaryFrequency(qint64 hz)
{
    return setFrequency(hz);
}

QCoro::Task<std::optional<qint64>> SmartLinkRadioClient::secondaryFrequency()
{
    co_return std::nullopt;
}

QCoro::Task<int> SmartLinkRadioClient::cwSpeed()
{
    co_return 25;
}

QCoro::Task<RadioBackendBase::Ending> SmartLinkRadioClient::clearKeyer(qint64 number)
{
    // Without a radio session nothing of ours can wait in its keyer.
    if (!canSayGoodbye() && !cwOutstanding())
        co_return Ending::answered();
    // With a session, or with CW of ours still queued, the base clears the keyer and reports how
    // that ended.
    co_return co_await FlexRadioSession::clearKeyer(number);
}

} // namespace kivo
