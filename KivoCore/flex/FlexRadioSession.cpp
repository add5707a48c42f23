// The session: connecting (plain or pinned TLS), the bootstrap, the
// heartbeat and cutting the inbound stream into lines.

#include "KivoCore/flex/FlexRadioSession.h"

#include "KivoCore/support/LogCategories.h"
#include "KivoCore/support/ReconnectBackoff.h"

#include "KivoCore/support/Numbers.h"
#include "KivoCore/support/Text.h"

#include <QPointer>
#include <QSslSocket>
#include <QStringDecoder>
#include <QTcpSocket>

#include <algorithm>
#include <cmath>

namespace kivo {

namespace {

// Runs one connection attempt to the radio. openSession builds a plain or TLS socket and wires
// each signal to a handler tagged with the attempt number, and each handler first checks
// isCurrent(attempt), so signals from a replaced attempt do nothing. A plain connect goes straight
// to transportConnected; a TLS connect goes through verifyPeer and the pin store first.
// transportConnected marks the transport ready, drains bytes already waiting and launches
// runSession, which bootstraps and reports the session ready. Inbound bytes collect in
// m_inboundBuffer and are cut into newline-ended lines, which are dispatched by their first
// character. This cap bounds the bytes held while no line end has arrived.
constexpr qsizetype maximumInboundBytes = 1024 * 1024;
// Each read takes at most this many bytes; readAvailable keeps reading until the socket is empty,
// so the cap only splits the input into chunks.
constexpr qint64 maximumReadBytes = 16384;

} // namespace

// The back-off unit, the random source and flexLedgerTraits go to the base. The slice letter is
// upper-cased so it compares equal with index_letter values, which applySlice upper-cases too. The
// initial snapshot values stand until selectBestSlice picks a slice.
FlexRadioSession::FlexRadioSession(FlexRadioSessionOptions options, StateHandler onState, SnapshotHandler onSnapshot,
                                   QObject *parent)
    : RadioBackendBase({std::move(onState), std::move(onSnapshot), options.backoffSecond, std::move(options.random)},
                       flexLedgerTraits, parent),
      m_stationName(std::move(options.stationName)),
      m_sliceLetter(upperCased(options.sliceLetter)),
      m_pinStore(std::move(options.pinStore)),
      m_timing(options.timing),
      m_value(
          {.frequencyHz = 14074000, .mode = QStringLiteral("DIGU"), .slice = m_sliceLetter, .station = m_stationName})
{
    setObjectName(QString::fromLatin1(lcRadio().categoryName()));
    // Each tick() sends one ping, so the heartbeat runs at this interval.
    setTickInterval(m_timing.heartbeatInterval);
}

FlexRadioSession::~FlexRadioSession()
{
    // Work still waiting for the radio ends instead of staying suspended; it
    // touches nothing of this object afterwards.
    dropConnection();
    // dropConnection runs first and detaches the socket's signals, so no socket handler can run
    // while the waiters are being failed.
    failAllPending();
    m_clientHandle.fail(KivoError::notConnected());
}

void FlexRadioSession::openSession(qint64 attempt, FlexRadioEndpoint endpoint)
{
    // Clears everything left by the previous attempt before the endpoint is replaced, including
    // failing its pending commands and its handle waiter.
    resetSessionState();
    m_endpoint = std::move(endpoint);
    setState(RadioConnectionState::Connecting,
             QStringLiteral("Connecting to %1:%2").arg(m_endpoint.host, QString::number(m_endpoint.port)));
    // setState runs callbacks that may already have started a newer attempt; in that case this one
    // creates no socket.
    if (!isCurrent(attempt))
        return;
    // Port 0 is refused at once, without creating a socket.
    if (m_endpoint.port == 0) {
        connectionRefused(attempt, QStringLiteral("Invalid radio port"));
        return;
    }

    QTcpSocket *socket = nullptr;
    if (m_endpoint.useTLS) {
        auto *secure = new QSslSocket(this);
        // Qt's own chain, name and date checks would refuse a radio's
        // self-signed certificate; the pin store alone judges it, once the
        // handshake is done and before a byte of the session is used.
        secure->setPeerVerifyMode(QSslSocket::VerifyNone);
        // TLS sessions start only after verifyPeer has judged the leaf certificate, never on the
        // plain connected signal.
        connect(secure, &QSslSocket::encrypted, this, [this, attempt] { launch(verifyPeer(attempt)); });
        socket = secure;
    } else {
        socket = new QTcpSocket(this);
        connect(socket, &QTcpSocket::connected, this, [this, attempt] { transportConnected(attempt); });
    }
    connect(socket, &QAbstractSocket::readyRead, this, [this, attempt] { readAvailable(attempt); });
    connect(socket, &QAbstractSocket::errorOccurred, this,
            [this, attempt, socket](QAbstractSocket::SocketError error) {
                socketFailed(attempt, socket->errorString(), error);
            });
    // A close that happens while the backend should not run is not reported. A deliberate drop
    // never gets here, because dropConnection detaches the signals first.
    connect(socket, &QAbstractSocket::disconnected, this, [this, attempt] {
        if (shouldRun())
            connectionFailed(attempt, QStringLiteral("Connection closed"));
    });
    // Every handler checks m_connection, so it is set before connecting begins.
    m_connection = socket;
    if (auto *secure = qobject_cast<QSslSocket *>(socket))
        secure->connectToHostEncrypted(m_endpoint.host, m_endpoint.port);
    else
        socket->connectToHost(m_endpoint.host, m_endpoint.port);
}

// Fails pending commands and the handle waiter. It also clears m_transportReady, so readAvailable
// ignores any bytes that still arrive.
QCoro::Task<void> FlexRadioSession::dropTransport()
{
    dropConnection();
    failAllPending();
    m_clientHandle.fail(KivoError::notConnected());
    m_inboundBuffer.clear();
    m_transportReady = false;
    co_return;
}

void FlexRadioSession::sessionEnded()
{
    publishDisconnected();
}

const QLoggingCategory &FlexRadioSession::logCategory() const
{
    return lcRadio();
}

void FlexRadioSession::publishDisconnected()
{
    m_value.isConnected = false;
    publish();
}

// A plain connection reaches this directly; a TLS connection reaches it through verifyPeer. Each
// check is repeated because setState and the parsing of early lines run callbacks that can replace
// the attempt or drop the socket.
void FlexRadioSession::transportConnected(qint64 attempt)
{
    if (!isCurrent(attempt) || !m_connection)
        return;
    m_transportReady = true;
    setState(RadioConnectionState::Connecting,
             m_endpoint.useTLS ? QStringLiteral("Secure transport connected; validating SmartLink session")
                               : QStringLiteral("Connected; starting radio session"));
    if (!isCurrent(attempt) || !m_connection)
        return;
    // Anything the radio sent before this point waited in the socket.
    readAvailable(attempt);
    if (!isCurrent(attempt))
        return;
    launch(runSession(attempt));
}

// The pin store's answer is awaited, and the attempt may be replaced meanwhile; `current` records
// this. An empty chain is never trusted. Only the first certificate's DER is checked, keyed by
// certificateIdentity or, when that is absent, by the host.
QCoro::Task<void> FlexRadioSession::verifyPeer(qint64 attempt)
{
    const AttemptGuard current = guard(attempt);
    auto *secure = qobject_cast<QSslSocket *>(m_connection);
    if (!isCurrent(attempt) || !secure)
        co_return;
    const QList<QSslCertificate> chain = secure->peerCertificateChain();
    bool trusted = false;
    if (!chain.isEmpty()) {
        const QString identity = m_endpoint.certificateIdentity.value_or(m_endpoint.host);
        trusted = co_await m_pinStore.verifyOrTrustFirstUse(identity, chain.first().toDer());
        if (!current)
            co_return;
    }
    if (!trusted) {
        connectionFailed(attempt, QStringLiteral("Connection failed: The radio's certificate is not the trusted one"));
        co_return;
    }
    transportConnected(attempt);
}

// With a SmartLink handle, the session first sends "wan validate" and then waits up to handleWait
// for an "H" line to resolve m_clientHandle. Any failure is caught and reported only after the
// staleness check, so a replaced attempt reports nothing.
QCoro::Task<void> FlexRadioSession::runSession(qint64 attempt)
{
    const AttemptGuard current = guard(attempt);
    std::exception_ptr failure;
    try {
        if (m_endpoint.wanValidationHandle) {
            co_await sendCommand(QStringLiteral("wan validate handle=") + *m_endpoint.wanValidationHandle,
                                 m_timing.commandTimeout);
            if (!current)
                co_return;
            co_await awaitWithin(m_clientHandle, m_timing.handleWait,
                                 KivoError::server(
                                     QStringLiteral("The remote radio did not validate the SmartLink session.")));
            if (!current)
                co_return;
        }
        co_await bootstrap(attempt);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!current)
        co_return;
    if (failure) {
        connectionFailed(attempt, QStringLiteral("Bootstrap failed: ") + describeException(failure));
        co_return;
    }
    // From here on, applySlice announces each new slice at once instead of holding it.
    m_bootstrapped = true;
    readyTellsSelectedSlice();
    // The ready sentence names the selected slice, which readyTellsSelectedSlice has removed from
    // the unsaid list. The remaining slices are said afterwards.
    sessionReady(attempt, readySentence());
    if (!isCurrent(attempt))
        co_return;
    sayFoundSlices();
    if (isCurrent(attempt))
        becameReady();
}

// Commands go out one at a time, and each reply is awaited before the next is sent. A failure is
// rethrown with the command in front, for example "ping: <reason>". A replaced attempt stops the
// sequence silently.
QCoro::Task<void> FlexRadioSession::bootstrap(qint64 attempt)
{
    const AttemptGuard current = guard(attempt);
    const QStringList commands{QStringLiteral("sub client all"), QStringLiteral("sub slice all"),
                               QStringLiteral("sub radio all"),  QStringLiteral("keepalive enable"),
                               QStringLiteral("slice list"),     QStringLiteral("ping")};
    for (const QString &command : commands) {
        std::exception_ptr failure;
        try {
            co_await sendCommand(command, m_timing.commandTimeout);
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure)
            throw KivoError::server(command + QStringLiteral(": ") + describeException(failure));
        if (!current)
            co_return;
    }
}

// A timeout and an error reply both become the same heartbeat error.
QCoro::Task<void> FlexRadioSession::tick()
{
    bool answered = true;
    try {
        co_await sendCommand(QStringLiteral("ping"), m_timing.commandTimeout);
    } catch (...) {
        answered = false;
    }
    if (!answered)
        throw KivoError::server(QStringLiteral("Radio heartbeat failed"));
}

void FlexRadioSession::socketFailed(qint64 attempt, const QString &description, QAbstractSocket::SocketError error)
{
    if (!isCurrent(attempt))
        return;
    // Commands whose line never left the socket end with the socket's own description.
    failUnwrittenCommands(description);
    // Before the transport is ready, isWaitingSocketError separates "Network waiting" from
    // "Connection failed". After that, a remote close gets its own message.
    if (!m_transportReady)
        connectionFailed(attempt, (isWaitingSocketError(error) ? QStringLiteral("Network waiting: ")
                                                               : QStringLiteral("Connection failed: "))
                                      + description);
    else if (error == QAbstractSocket::RemoteHostClosedError)
        connectionFailed(attempt, QStringLiteral("Radio closed the connection"));
    else
        connectionFailed(attempt, QStringLiteral("Receive failed: ") + description);
}

void FlexRadioSession::readAvailable(qint64 attempt)
{
    // Nothing is believed before the transport is trusted.
    if (!m_transportReady)
        return;
    // The conditions are checked again on each turn, because consume can replace the attempt or
    // drop the connection.
    while (isCurrent(attempt) && m_connection && m_connection->bytesAvailable() > 0)
        consume(m_connection->read(maximumReadBytes), attempt);
}

void FlexRadioSession::consume(const QByteArray &chunk, qint64 attempt)
{
    if (!isCurrent(attempt))
        return;
    m_inboundBuffer.append(chunk);
    // The cap is checked before any line is cut, so going over it drops every byte held, including
    // complete lines.
    if (m_inboundBuffer.size() > maximumInboundBytes) {
        qCDebug(lcRadio) << "dropped" << m_inboundBuffer.size() << "bytes without a line end";
        m_inboundBuffer.clear();
        return;
    }
    // `start` marks the first byte not yet consumed. For "R1|0|\nS1|sl", the first line is
    // "R1|0|", start becomes 6, and the tail "S1|sl" stays for the next chunk.
    qsizetype start = 0;
    for (;;) {
        const qsizetype end = m_inboundBuffer.indexOf('\n', start);
        if (end < 0)
            break;
        const QByteArrayView raw = QByteArrayView(m_inboundBuffer).sliced(start, end - start);
        start = end + 1;
        // Each line is decoded on its own, so a bad sequence drops only that line.
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        QString line = decoder(raw);
        if (decoder.hasError()) {
            qCDebug(lcRadio) << "received non-UTF-8, dropped:" << raw.toByteArray();
            continue;
        }
        line = trimmed(line);
        if (line.isEmpty())
            continue;
        qCDebug(lcRadio) << "received" << line;
        parse(line);
        // A callback may have replaced the session and its buffer.
        if (!isCurrent(attempt))
            return;
    }
    // Only the consumed lines are removed; an unterminated tail waits for more bytes.
    m_inboundBuffer.remove(0, start);
}

void FlexRadioSession::parse(const QString &line)
{
    // consume never passes an empty line. Lines that start with any other character are ignored.
    switch (line.front().unicode()) {
    case 'R':
        completeCommand(line);
        break;
    case 'H':
        m_clientHandle.resolve();
        break;
    case 'S':
        applyStatus(line);
        break;
    default:
        break;
    }
}

void FlexRadioSession::resetSessionState()
{
    // Whoever still waits for the last session's handle line gives up.
    m_clientHandle.fail(KivoError::notConnected());
    // A fresh OneShot lets the new session wait for its own handle line.
    m_clientHandle = OneShot<>();
    m_inboundBuffer.clear();
    // Command numbering restarts at 1 in each session. m_bytesQueued is not reset here.
    m_commandSequence = 1;
    m_slices.clear();
    m_selectedSliceID.reset();
    m_followedClientHandle.reset();
    m_followedClientID.reset();
    m_reportedClientHandles.clear();
    m_reportedSliceIDs.clear();
    m_unsaidSlices.clear();
    m_bootstrapped = false;
    m_awaitingStation = false;
    m_transportReady = false;
    failAllPending();
}

void FlexRadioSession::dropConnection()
{
    if (!m_connection)
        return;
    // m_connection is cleared first, so handlers that run during teardown see no connection.
    // deleteLater is used because this can run from inside one of the socket's own signals.
    QTcpSocket *socket = std::exchange(m_connection, nullptr);
    // Its last signals (the disconnect that abort() causes) must not arrive.
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
}

} // namespace kivo
