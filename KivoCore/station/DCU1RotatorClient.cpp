/*
 * Keeps one TCP link to a DCU1 rotator controller: it turns, rotates continuously or stops the
 * antenna, polls its bearing and reports link state. start() opens a QTcpSocket whose signal
 * handlers each check that their socket is still m_socket, and a lost link is retried through
 * m_life with a growing delay. Replies collect in DCU1ReplyBuffer, which yields azimuths once a
 * reply is complete. Each command becomes a PendingSend that resolves when the socket reports its
 * bytes flushed, and m_rotationUnderWay records an unfinished continuous rotation so a stop can
 * follow a reconnect or a close. Callbacks are queued on the event loop, never called inline.
 */
#include "KivoCore/station/DCU1RotatorClient.h"

#include "KivoCore/station/RotatorGeometry.h"

#include "KivoCore/support/KivoError.h"
#include "KivoCore/support/LogCategories.h"
#include "KivoCore/support/Numbers.h"
#include "KivoCore/support/Text.h"

#include <QMetaObject>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace kivo {

namespace {
// Message used both when a command is refused because the link is down and when queued sends are
// failed without a specific socket error.
const QString notConnectedText = QStringLiteral("Rotator is not connected.");
const QString invalidBearingText = QStringLiteral("The rotator bearing is invalid.");
// First, so that a status cut short still shows it.
const QString turningCaution = QStringLiteral("The antenna may still be turning \u00B7 ");

// The compass fold: 0 up to 360, as fmod plus one turn for negative angles.
bool isASCII(const QByteArray &bytes)
{
    // True only when every byte is below 0x80; an empty array also passes, though append() rejects
    // that case first.
    return std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}
} // namespace

namespace DCU1Protocol {

std::optional<QByteArray> turnCommand(double bearing)
{
    // Folding first keeps any finite number inside the integer range.
    if (!std::isfinite(bearing))
        return std::nullopt;
    // roundedToInt64 rounds to the nearest whole degree, so a folded 359.6 becomes 360.
    const auto whole = roundedToInt64(RotatorGeometry::normalized(bearing));
    if (!whole)
        return std::nullopt;
    // The modulo maps a rounded 360 back to 0, so the command carries 000 rather than 360.
    const qint64 degrees = *whole % 360;
    // The degrees go out through zeroPadded with width 3 between "AP1" and ";AM1;".
    return QByteArrayLiteral("AP1") + zeroPadded(degrees, 3).toLatin1() + QByteArrayLiteral(";AM1;");
}

QList<double> azimuths(const QString &text)
{
    // A reply is one to three digits with at most one decimal, preceded by the start of the text
    // or a ';', and ended by ';'. Text with no closing ';' yet is not matched.
    static const QRegularExpression reply(QStringLiteral(R"((?:^|;)\s*(\d{1,3}(?:\.\d)?)\s*;)"));
    QList<double> values;
    // An invalid pattern yields no values rather than an error.
    if (!reply.isValid())
        return values;
    auto matches = reply.globalMatch(text);
    while (matches.hasNext()) {
        const auto match = matches.next();
        const auto value = parseDecimal(match.capturedView(1));
        // Values above 450 or that fail to parse are skipped. The three-digit pattern already
        // excludes anything above 999.
        if (!value || *value < 0 || *value > 450)
            continue;
        // Readings from 360 to 450 fold back onto the compass: 370 gives 10.
        values.append(std::fmod(*value, 360.0));
    }
    return values;
}

} // namespace DCU1Protocol

QList<double> DCU1ReplyBuffer::append(const QByteArray &data)
{
    // A chunk with any byte of 0x80 or above is dropped whole, and the text gathered so far is
    // kept.
    if (data.isEmpty() || !isASCII(data))
        return {};
    m_text.append(QString::fromLatin1(data));
    // When the text outgrows limit, only its last keptAfterCut characters survive, so unparsable
    // input cannot grow the buffer without bound.
    if (m_text.size() > limit)
        m_text = m_text.right(keptAfterCut);
    const QList<double> values = DCU1Protocol::azimuths(m_text);
    // Without a complete reply the text waits for the rest.
    if (!values.isEmpty())
        m_text.remove(0, m_text.lastIndexOf(QLatin1Char(';')) + 1);
    return values;
}

// Lowercase state names used only in the debug log. A value outside the listed cases gives an
// empty string.
QString rawValue(DCU1RotatorClient::State state)
{
    switch (state) {
    case DCU1RotatorClient::State::Stopped:
        return QStringLiteral("stopped");
    case DCU1RotatorClient::State::Connecting:
        return QStringLiteral("connecting");
    case DCU1RotatorClient::State::Connected:
        return QStringLiteral("connected");
    case DCU1RotatorClient::State::Reconnecting:
        return QStringLiteral("reconnecting");
    case DCU1RotatorClient::State::Failed:
        return QStringLiteral("failed");
    }
    return {};
}

// The poll interval is clamped to the minimum and maximum, and m_life's retry action is always a
// reconnect. The poll timer is only configured here; startPolling() runs it once a link is up.
DCU1RotatorClient::DCU1RotatorClient(Options options, StateHandler onState, AzimuthHandler onAzimuth,
                                     EventHandler onEvent, QObject *parent)
    : QObject(parent),
      m_host(std::move(options.host)),
      m_port(options.port),
      m_pollMilliseconds(std::clamp(options.pollMilliseconds, minimumPollMilliseconds, maximumPollMilliseconds)),
      m_onState(std::move(onState)),
      m_onAzimuth(std::move(onAzimuth)),
      m_onEvent(std::move(onEvent)),
      m_timing(options.timing),
      m_life(this, [this] { connectToController(true); }),
      m_rotationUnderWay(options.rotationUnderWay)
{
    setObjectName(QString::fromLatin1(lcRotator().categoryName()));
    m_pollTimer.setInterval(m_pollMilliseconds);
    connect(&m_pollTimer, &QTimer::timeout, this, [this] {
        // A broken link shows up in the socket's own signals, not here.
        if (m_socket)
            writeBytes(DCU1Protocol::pollCommand);
    });
}

DCU1RotatorClient::~DCU1RotatorClient()
{
    // The life ends first so no retry can reopen the link while it is torn down. Unlike stop(),
    // this sends no stop command and reports no state.
    m_life.end();
    stopPolling();
    failPendingSends(notConnectedText);
    dropSocket();
}

void DCU1RotatorClient::start()
{
    // Connects only when m_life.begin() returns true, and as a first connection rather than a
    // reconnect.
    if (m_life.begin())
        connectToController(false);
}

void DCU1RotatorClient::stop()
{
    // The order matters: ending the life stops pending retries, the stop command needs the socket
    // still open, and clearing the buffer keeps a fragment of this link from joining the next
    // link's replies.
    m_life.end();
    stopPolling();
    failPendingSends(notConnectedText);
    stopRotationBeforeClosing();
    dropSocket();
    m_receiveBuffer.clear();
    reportState(State::Stopped, QStringLiteral("Disconnected"));
}

QCoro::Task<void> DCU1RotatorClient::turn(double bearing)
{
    // A non-finite bearing throws before anything is written.
    const auto command = DCU1Protocol::turnCommand(bearing);
    if (!command)
        throw KivoError::server(invalidBearingText);
    co_await sendCommand(*command);
}

QCoro::Task<void> DCU1RotatorClient::stopRotation()
{
    // Returns sendCommand's task directly, so it finishes when the stop bytes are flushed.
    return sendCommand(DCU1Protocol::stopCommand);
}

QCoro::Task<void> DCU1RotatorClient::rotate(bool clockwise)
{
    return sendCommand(clockwise ? DCU1Protocol::clockwiseCommand : DCU1Protocol::counterclockwiseCommand);
}

std::chrono::milliseconds DCU1RotatorClient::retryDelay(int failures, const Timing &timing)
{
    // The failure count is clamped to 1..4, so the delay doubles at most three times: with a 1 s
    // first delay and a 5 s cap, failures 1, 2, 3 and 4 or more give 1 s, 2 s, 4 s and 5 s. A
    // count of zero or less acts as 1.
    const int doublings = std::clamp(failures, 1, 4) - 1;
    return std::min(timing.firstRetryDelay * (1 << doublings), timing.longestRetryDelay);
}

void DCU1RotatorClient::connectToController(bool reconnecting)
{
    // An existing socket means a connection is already open or in progress, so no second socket is
    // created.
    if (!m_life.shouldRun() || m_socket)
        return;
    const QString host = trimmed(m_host);
    // A missing host or port reports Failed and schedules no retry, because the settings must
    // change first.
    if (host.isEmpty() || m_port == 0) {
        reportState(State::Failed, QStringLiteral("Enter the rotator TCP host and port"));
        return;
    }
    if (reconnecting)
        reportState(State::Reconnecting, QStringLiteral("Reconnecting to ") + endpointText());
    else
        reportState(State::Connecting, QStringLiteral("Connecting to ") + endpointText());

    auto *socket = new QTcpSocket(this);
    m_socket = socket;
    // Both byte counters restart with each socket, since PendingSend offsets are compared against
    // this socket's flushed count only.
    m_bytesQueued = 0;
    m_bytesFlushed = 0;
    // Every handler checks that its socket is still the current one.
    connect(socket, &QTcpSocket::connected, this, [this, socket] { handleConnected(socket); });
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readAvailable(socket); });
    connect(socket, &QTcpSocket::bytesWritten, this, [this, socket](qint64 count) { bytesWritten(socket, count); });
    connect(socket, &QTcpSocket::errorOccurred, this, [this, socket] { handleError(socket); });
    connect(socket, &QTcpSocket::disconnected, this, [this, socket] { handleClosed(socket); });
    socket->connectToHost(host, m_port);
}

void DCU1RotatorClient::handleConnected(QTcpSocket *socket)
{
    if (socket != m_socket)
        return;
    m_linkUp = true;
    // Clearing the failure count makes the next outage start the backoff again from the first
    // delay.
    m_life.clearFailures();
    // Nothing newer can have been sent while the link was down.
    const bool stopping = std::exchange(m_rotationUnderWay, false);
    // The stop is written before the first poll and is not tracked as a pending send.
    if (stopping)
        writeBytes(DCU1Protocol::stopCommand);
    reportState(State::Connected, QStringLiteral("Connected to ") + endpointText());
    if (stopping)
        reportEvent(QStringLiteral("the link is back: stop sent to end the continuous rotation"));
    startPolling();
}

void DCU1RotatorClient::handleError(QTcpSocket *socket)
{
    if (socket != m_socket)
        return;
    // An error before the link came up is a failed attempt, reported with the socket's error text.
    if (!m_linkUp) {
        handleDisconnect(QStringLiteral("Connection failed: ") + socket->errorString());
        return;
    }
    // Whatever arrived before the end still counts.
    readAvailable(socket);
    if (socket->error() == QAbstractSocket::RemoteHostClosedError)
        handleDisconnect(QStringLiteral("Connection closed"));
    else
        handleDisconnect(QStringLiteral("Connection lost: ") + socket->errorString());
}

void DCU1RotatorClient::handleClosed(QTcpSocket *socket)
{
    if (socket != m_socket)
        return;
    readAvailable(socket);
    // The remaining bytes are read before the socket is dropped. A second signal for the same
    // socket then returns early, because dropSocket clears m_socket.
    handleDisconnect(QStringLiteral("Connection closed"));
}

void DCU1RotatorClient::handleDisconnect(const QString &reason)
{
    // Captured before dropSocket resets m_linkUp, so the warning below only fires for a link that
    // was actually up.
    const bool wasUp = m_linkUp;
    stopPolling();
    if (m_socket)
        failPendingSends(m_socket->error() == QAbstractSocket::UnknownSocketError ? notConnectedText
                                                                                  : m_socket->errorString());
    dropSocket();
    // After stop() or destruction no retry is scheduled.
    if (!m_life.shouldRun())
        return;
    const qint64 failures = m_life.countFailure();
    reportState(State::Reconnecting, reason + QStringLiteral(" \u2014 retrying"));
    if (wasUp && m_rotationUnderWay)
        reportEvent(QStringLiteral("the link dropped during a continuous rotation; the antenna may still be turning"));
    // The count is capped at 2^20 before the cast to int so a long outage cannot overflow.
    // retryDelay caps the delay anyway.
    m_life.retryAfter(retryDelay(static_cast<int>(std::min<qint64>(failures, 1 << 20)), m_timing));
}

void DCU1RotatorClient::readAvailable(QTcpSocket *socket)
{
    // Reads in chunks of receiveChunkBytes until the socket is empty, and stops if this socket is
    // no longer the current one.
    while (socket == m_socket && socket->bytesAvailable() > 0) {
        const QByteArray bytes = socket->read(receiveChunkBytes);
        qCDebug(lcRotator) << "received" << bytes;
        const QList<double> values = m_receiveBuffer.append(bytes);
        for (double value : values) {
            if (m_onAzimuth)
                QMetaObject::invokeMethod(
                    this, [this, value] { m_onAzimuth(value); }, Qt::QueuedConnection);
        }
    }
}

void DCU1RotatorClient::startPolling()
{
    // Stopping first makes the next timed poll a full interval after the immediate one.
    stopPolling();
    // The first poll goes out at once, the rest on the interval.
    if (m_socket)
        writeBytes(DCU1Protocol::pollCommand);
    m_pollTimer.start();
}

void DCU1RotatorClient::stopPolling()
{
    m_pollTimer.stop();
}

qint64 DCU1RotatorClient::writeBytes(const QByteArray &bytes)
{
    qCDebug(lcRotator) << "sent" << bytes;
    // Callers must check m_socket first. Only bytes the socket accepted count toward
    // m_bytesQueued, and a negative result adds nothing.
    const qint64 written = m_socket->write(bytes);
    if (written > 0)
        m_bytesQueued += written;
    return written;
}

void DCU1RotatorClient::bytesWritten(QTcpSocket *socket, qint64 count)
{
    if (socket != m_socket)
        return;
    m_bytesFlushed += count;
    // Sends resolve in order once the flushed count reaches their end offset. Polls count too: a
    // 6-byte command queued at offset 6, followed by a 4-byte poll, resolves when flushed reaches
    // 6.
    while (!m_pendingSends.isEmpty() && m_pendingSends.first().endOffset <= m_bytesFlushed)
        m_pendingSends.takeFirst().done.resolve();
}

void DCU1RotatorClient::failPendingSends(const QString &message)
{
    // The list is taken out first, so the loop walks a copy that nothing else can change.
    const auto pending = std::exchange(m_pendingSends, {});
    for (auto send : pending)
        send.done.fail(KivoError::server(message));
}

void DCU1RotatorClient::dropSocket()
{
    if (!m_socket)
        return;
    QTcpSocket *socket = m_socket;
    m_socket = nullptr;
    m_linkUp = false;
    // Signals are cut before abort() so the abort's own error or disconnected signals reach no
    // handler. deleteLater allows this to run from inside one of the socket's signals.
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
}

void DCU1RotatorClient::stopRotationBeforeClosing()
{
    if (!m_rotationUnderWay)
        return;
    // With no usable link the flag stays set, so the rotation is still treated as under way.
    if (!m_socket || !m_linkUp) {
        qCWarning(lcRotator) << "the link is down: a continuous rotation may still be under way";
        return;
    }
    m_rotationUnderWay = false;
    // Nagle's rule would hold the byte back behind an unanswered poll, and
    // the close that follows would drop it.
    m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    writeBytes(DCU1Protocol::stopCommand);
    // Into the system's hands now, without waiting: the link closes next,
    // and the program may be about to end.
    m_socket->flush();
    // Bytes still held after flush() mean the stop command did not leave the program.
    if (m_socket->bytesToWrite() > 0)
        qCWarning(lcRotator) << "the controller takes no data: the stop command was not sent";
}

QCoro::Task<void> DCU1RotatorClient::sendCommand(QByteArray command)
{
    // Commands are refused while the socket is still connecting, not only when it is absent.
    if (!m_socket || !m_linkUp)
        throw KivoError::server(notConnectedText);
    // A short or failed write throws, and no pending send is recorded.
    if (writeBytes(command) != command.size())
        throw KivoError::server(m_socket->errorString());
    // A turn ends by itself at its bearing; only "U" and "D" need a stop.
    m_rotationUnderWay = command == DCU1Protocol::clockwiseCommand
                         || command == DCU1Protocol::counterclockwiseCommand;
    OneShot<> done;
    // The end offset is the queued total after this command, so the task completes once every byte
    // up to and including it has been flushed, or fails when the link drops.
    m_pendingSends.append(PendingSend{m_bytesQueued, done});
    co_await done;
}

void DCU1RotatorClient::reportState(State state, const QString &reported)
{
    // The caution is added for Connecting, Reconnecting and Failed while a continuous rotation may
    // still be under way, but never for Connected or Stopped.
    const bool cautious = m_rotationUnderWay && state != State::Connected && state != State::Stopped;
    const QString status = cautious ? withTurningCaution(reported) : reported;
    qCDebug(lcRotator).noquote() << rawValue(state) << status;
    if (!m_onState)
        return;
    QMetaObject::invokeMethod(
        this, [this, state, status] { m_onState(state, status); }, Qt::QueuedConnection);
}

void DCU1RotatorClient::reportEvent(const QString &line)
{
    qCDebug(lcRotator).noquote() << line;
    if (m_onEvent)
        QMetaObject::invokeMethod(
            this, [this, line] { m_onEvent(line); }, Qt::QueuedConnection);
}

QString DCU1RotatorClient::withTurningCaution(const QString &status)
{
    return turningCaution + status;
}

QString DCU1RotatorClient::endpointText() const
{
    // Uses the untrimmed m_host as entered, followed by the port.
    return m_host + QLatin1Char(':') + QString::number(m_port);
}

} // namespace kivo
