/*
 * Drives a Flex radio through a companion over TCP, using semicolon-terminated two-letter text
 * commands. openTransport makes the socket; handleConnected applies the refusal hook, reports the
 * session ready and polls at once, and the base's ticks then resend the poll batch. Bytes go from
 * receive through consume, which splits them at ';', to parse, which updates the cached VFO state
 * and republishes the snapshot. Every answer is first matched by place against the commands still
 * open (m_unanswered, numbered by m_commands in send), and that matching resolves the
 * confirmations that key, unkey and clearKeyer await. closeSocket fails every pending write and
 * confirmation, so nothing waits on a dead link.
 */
#include "KivoCore/flex/LegacyKIVOClient.h"

#include "KivoCore/support/LogCategories.h"
#include "KivoCore/support/Numbers.h"
#include "KivoCore/support/ReconnectBackoff.h"
#include "KivoCore/support/Text.h"

#include <QStringDecoder>
#include <algorithm>
#include <limits>

namespace kivo {

namespace {
// Each read takes at most this many bytes, so consume checks the buffer limit at least once per
// 8192 new bytes.
constexpr qint64 kReadChunkBytes = 8192;
// Six reading parts; send tags each of them with the current poll number, which pollPending uses
// to tell whether this batch is still unanswered.
const QByteArray kPollBatch = QByteArrayLiteral("KS;FB;FA;FR;MD;FT;IF;");
// Clears whatever the companion's keyer still holds.
const QByteArray kBlankKeyerCommand = QByteArrayLiteral("KY") + QByteArray(24, ' ') + ';';
const QByteArray kReceiveCommand = QByteArrayLiteral("RX;");
const QByteArray kInformationRequest = QByteArrayLiteral("IF;");
const QString kPollingFailed = QStringLiteral("KIVO polling failed");
const QString kNoAnswer = QStringLiteral("KIVO stopped answering");
// Far more than a companion has open while it answers at all.
constexpr qsizetype kMaximumOpenCommands = 256;
// How often an unkey the relayed radio has yet to follow is asked after.
constexpr std::chrono::milliseconds kRelayRecheck{200};

// The commands written, each a name and whether it reads: a bare name does.
// CW text is a parameter ("KY CQ IF;" asks nothing); "TX;" and "RX;" set.
QList<std::pair<QByteArray, bool>> commandsOf(const QByteArray &commands)
{
    // Splits on ';' only and keeps the first two bytes as the name, so "FA00014074000;IF;" gives
    // ("FA", false) and ("IF", true), and "TX;" gives ("TX", false); empty pieces such as those
    // between ";;" are skipped.
    QList<std::pair<QByteArray, bool>> result;
    for (const QByteArray &command : commands.split(';')) {
        if (!command.isEmpty())
            result.append({command.left(2), command.size() == 2 && command != "TX" && command != "RX"});
    }
    return result;
}

// Matches the name case-insensitively; an unknown name yields nullopt, and setMode then throws
// before anything is sent.
std::optional<int> kenwoodMode(const QString &name)
{
    const QString mode = upperCased(name);
    if (mode == u"LSB")
        return 1;
    if (mode == u"USB")
        return 2;
    if (mode == u"CW")
        return 3;
    if (mode == u"FM" || mode == u"NFM")
        return 4;
    if (mode == u"AM" || mode == u"SAM")
        return 5;
    if (mode == u"DIGL" || mode == u"RTTY" || mode == u"RTTYR")
        return 6;
    if (mode == u"CWR")
        return 7;
    if (mode == u"DIGU" || mode == u"PKTUSB")
        return 9;
    return std::nullopt;
}

// Inverse of kenwoodMode, but lossy: "PKTUSB" is sent as 9 and read back as "DIGU", and "NFM" as 4
// comes back as "FM"; a code not in the table yields nullopt, so that MD answer ends up
// unrecognised.
std::optional<QString> flexMode(const QString &code)
{
    static const QHash<QString, QString> modes{
        {QStringLiteral("1"), QStringLiteral("LSB")}, {QStringLiteral("2"), QStringLiteral("USB")},
        {QStringLiteral("3"), QStringLiteral("CW")},  {QStringLiteral("4"), QStringLiteral("FM")},
        {QStringLiteral("5"), QStringLiteral("AM")},  {QStringLiteral("6"), QStringLiteral("DIGL")},
        {QStringLiteral("7"), QStringLiteral("CWR")}, {QStringLiteral("9"), QStringLiteral("DIGU")},
    };
    const auto it = modes.constFind(code);
    if (it == modes.constEnd())
        return std::nullopt;
    return *it;
}

// VFO 1 writes FB and any other value writes FA; the frequency is zero-padded to 11 digits.
QByteArray frequencyCommand(int vfo, qint64 hz)
{
    return (vfo == 1 ? QByteArrayLiteral("FB") : QByteArrayLiteral("FA")) + zeroPadded(hz, 11).toLatin1() + ';';
}

// The companion's traits with the lag of the radio it relays, so that the
// ledger and this client hold one lag.
TransmitterLedger::Traits withRelayLag(std::chrono::milliseconds lag)
{
    // Copies the shared companion traits and overrides only the lag, which follows() later reads
    // back through traits().
    TransmitterLedger::Traits traits = companion::ledgerTraits;
    traits.reportLagMilliseconds = lag.count();
    return traits;
}
} // namespace

// m_value starts with a placeholder snapshot (14074000 Hz, DIGU, slice A), which parse and
// refreshSnapshot overwrite once answers arrive.
LegacyKIVOClient::LegacyKIVOClient(Options options, StateHandler onState, SnapshotHandler onSnapshot, QObject *parent)
    : RadioBackendBase({.onState = std::move(onState),
                        .onSnapshot = std::move(onSnapshot),
                        .backoffSecond = options.timing.backoffSecond,
                        .random = {}},
                       withRelayLag(options.timing.relayLag), parent),
      m_host(std::move(options.host)),
      m_port(options.port),
      m_timing(options.timing),
      m_refusal(std::move(options.refusal)),
      m_value({.frequencyHz = 14074000,
               .mode = QStringLiteral("DIGU"),
               .slice = QStringLiteral("A"),
               .station = QStringLiteral("KIVO SmartLink")})
{
    setObjectName(QString::fromLatin1(lcLegacyKivo().categoryName()));
    setTickInterval(options.timing.pollInterval);
    // Every timestamp kept here (askedAt, takenBy, m_pollAnsweredAt) is m_clock.elapsed(), so they
    // can only be compared with each other.
    m_clock.start();
    m_silence.setSingleShot(true);
    // Never before the stated time (a coarse timer may fire 5% early).
    m_silence.setTimerType(Qt::PreciseTimer);
    // The generation is read when the timer fires, and linkLost ignores it if the connection has
    // been replaced meanwhile.
    connect(&m_silence, &QTimer::timeout, this, [this] { linkLost(generation(), kNoAnswer); });
}

LegacyKIVOClient::~LegacyKIVOClient()
{
    // Operations still waiting for their bytes end with an error instead of
    // waiting forever; none of them touches this object afterwards.
    closeSocket();
}

void LegacyKIVOClient::openTransport(qint64 attempt)
{
    // A partial answer from an earlier connection must not be joined to the first bytes of this
    // one.
    m_inboundBuffer.clear();
    setState(RadioConnectionState::Connecting,
             QStringLiteral("Connecting to KIVO at %1:%2").arg(m_host, QString::number(m_port)));
    // The report's receiver may have stopped or restarted the client.
    if (!isCurrent(attempt))
        return;
    // Port 0 is refused before any socket exists, so there is nothing to close.
    if (m_port == 0) {
        connectionRefused(attempt, QStringLiteral("Invalid KIVO port"));
        return;
    }

    // Each handler captures the attempt number, so signals still queued from a replaced socket
    // fail isCurrent and are ignored.
    auto *socket = new QTcpSocket(this);
    m_socket = socket;
    m_socketConnected = false;
    // handleBytesWritten compares the running written total against each write's end offset, so
    // both totals must restart at zero for every new socket.
    m_bytesQueued = 0;
    m_bytesWritten = 0;
    connect(socket, &QTcpSocket::connected, this, [this, attempt] { handleConnected(attempt); });
    connect(socket, &QTcpSocket::errorOccurred, this,
            [this, attempt](QAbstractSocket::SocketError error) { handleSocketError(attempt, error); });
    connect(socket, &QTcpSocket::disconnected, this, [this, attempt] { handleDisconnected(attempt); });
    connect(socket, &QTcpSocket::readyRead, this, [this, attempt] { receive(attempt); });
    connect(socket, &QTcpSocket::bytesWritten, this,
            [this, attempt](qint64 bytes) { handleBytesWritten(attempt, bytes); });
    socket->connectToHost(m_host, m_port);
}

void LegacyKIVOClient::handleConnected(qint64 generation)
{
    if (!isCurrent(generation) || !m_socket)
        return;
    // With no hook, or when the hook returns an empty string, the peer is accepted.
    if (const QString refusal = m_refusal ? m_refusal(m_socket->peerAddress(), m_socket->peerPort()) : QString();
        !refusal.isEmpty()) {
        connectionRefused(generation, refusal);
        return;
    }
    m_socketConnected = true;
    clearFailures();
    sessionReady(generation, QStringLiteral("Remote Flex connected through supervised KIVO"));
    // sessionReady reports to outside code, which may have stopped the client or replaced the
    // socket by now.
    if (!isCurrent(generation) || !m_socket)
        return;
    // Picks up bytes that arrived before the connection was marked as connected.
    receive(generation);
    launch(firstPoll(generation));
}

QCoro::Task<void> LegacyKIVOClient::firstPoll(qint64 generation)
{
    // The base's ticks follow one interval later; the companion is asked at once.
    const AttemptGuard current = guard(generation);
    try {
        co_await tick();
    } catch (...) {
        // A failure is reported only if this attempt is still current and the base still wants to
        // run.
        if (current && shouldRun())
            connectionFailed(generation, kPollingFailed);
    }
}

void LegacyKIVOClient::handleSocketError(qint64 generation, QAbstractSocket::SocketError error)
{
    if (!isCurrent(generation) || !m_socket)
        return;
    const QString description = m_socket->errorString();
    // Before the connection is made, isWaitingSocketError chooses between a "waiting" and a
    // "failed" message; either way the link is treated as lost.
    if (!m_socketConnected) {
        linkLost(generation, (isWaitingSocketError(error) ? QStringLiteral("KIVO waiting: ")
                                                          : QStringLiteral("KIVO connection failed: "))
                                 + description);
    } else if (error == QAbstractSocket::RemoteHostClosedError) {
        // Answers that came with the end of the stream still count.
        receive(generation);
        linkLost(generation, QStringLiteral("KIVO closed the connection"));
    } else {
        linkLost(generation, QStringLiteral("KIVO receive failed: ") + description);
    }
}

void LegacyKIVOClient::handleDisconnected(qint64 generation)
{
    if (!isCurrent(generation) || !m_socket)
        return;
    // After a connection, the last buffered answers are read before the link is declared lost.
    if (m_socketConnected) {
        receive(generation);
        linkLost(generation, QStringLiteral("KIVO closed the connection"));
    } else {
        linkLost(generation, QStringLiteral("KIVO connection closed"));
    }
}

void LegacyKIVOClient::linkLost(qint64 generation, const QString &reason)
{
    if (!isCurrent(generation))
        return;
    // While the client should run, the failure goes to the base's handling; otherwise the socket
    // is simply closed.
    if (shouldRun())
        connectionFailed(generation, reason);
    else
        closeSocket();
}

void LegacyKIVOClient::handleBytesWritten(qint64 generation, qint64 bytes)
{
    if (!isCurrent(generation))
        return;
    // Example: writes of 20 and 5 bytes have end offsets 20 and 25; a report of 22 bytes resolves
    // only the first, and a later report of 3 resolves the second.
    m_bytesWritten += bytes;
    while (!m_pendingWrites.isEmpty() && m_pendingWrites.constFirst().endOffset <= m_bytesWritten)
        m_pendingWrites.takeFirst().done.resolve();
}

void LegacyKIVOClient::receive(qint64 generation)
{
    // Reads in bounded chunks so the buffer limit applies to each one.
    bool heard = false;
    while (isCurrent(generation) && m_socket && m_socket->bytesAvailable() > 0) {
        consume(m_socket->read(kReadChunkBytes), generation);
        heard = true;
    }
    // Only actual incoming bytes restart the silence deadline.
    if (heard && isCurrent(generation))
        watchSilence(true);
}

void LegacyKIVOClient::consume(const QByteArray &bytes, qint64 generation)
{
    if (!isCurrent(generation))
        return;
    m_inboundBuffer.append(bytes);
    // The limit is checked before splitting, so complete answers still in the buffer are dropped
    // along with the rest.
    if (m_inboundBuffer.size() > kMaximumBufferedBytes) {
        qCWarning(lcLegacyKivo) << "Dropped" << m_inboundBuffer.size() << "bytes without an end of answer";
        m_inboundBuffer.clear();
        return;
    }
    for (;;) {
        // Example: a buffer holding "FA00014074000;FB" parses "FA00014074000" and keeps "FB" until
        // its ';' arrives.
        const qsizetype end = m_inboundBuffer.indexOf(';');
        if (end < 0)
            return;
        const QByteArray raw = m_inboundBuffer.left(end);
        m_inboundBuffer.remove(0, end + 1);
        // A fresh decoder per answer, so a bad sequence in one answer cannot affect the next.
        QStringDecoder decoder(QStringDecoder::Utf8);
        const QString answer = decoder.decode(raw);
        if (decoder.hasError()) {
            qCDebug(lcLegacyKivo) << "received non-UTF-8, dropped:" << raw;
            continue;
        }
        qCDebug(lcLegacyKivo) << "received" << answer;
        parse(trimmed(answer));
        // A callback may have stopped or replaced the connection.
        if (!isCurrent(generation))
            return;
    }
}

void LegacyKIVOClient::parse(const QString &answer)
{
    // Every answer is placed, even one parse does not recognise, so the command-to-answer matching
    // sees the whole stream.
    const std::optional<Request> asked = place(answer);
    const QStringView rest = QStringView(answer).mid(2);
    bool recognised = true;
    // An FA, FB or KS answer with a non-strict number falls through to the later branches and ends
    // up unrecognised.
    if (answer.startsWith(u"FA") && parseStrictInteger(rest)) {
        m_vfoAFrequencyHz = *parseStrictInteger(rest);
    } else if (answer.startsWith(u"FB") && parseStrictInteger(rest)) {
        m_vfoBFrequencyHz = *parseStrictInteger(rest);
        // B has no mode of its own until set, so it copies A's mode on its first FB answer.
        if (!m_vfoBMode)
            m_vfoBMode = m_vfoAMode;
    } else if (answer.startsWith(u"KS") && parseStrictInteger(rest)) {
        m_wordsPerMinute = *parseStrictInteger(rest);
    } else if (const auto mode = answer.startsWith(u"MD") ? flexMode(rest.toString()) : std::nullopt) {
        if (m_receiveVFO == 1)
            m_vfoBMode = *mode;
        else
            m_vfoAMode = *mode;
    } else if (answer == u"FR0" || answer == u"FR1") {
        m_receiveVFO = answer == u"FR1" ? 1 : 0;
    } else if (answer == u"FT0" || answer == u"FT1") {
        m_transmitVFO = answer == u"FT1" ? 1 : 0;
    } else if (answer.startsWith(u"IF")) {
        readInformation(answer, asked);
    } else {
        recognised = false;
    }
    // Unrecognised answers neither mark the link connected nor republish the snapshot.
    if (!recognised)
        return;
    m_value.isConnected = true;
    refreshSnapshot();
}

void LegacyKIVOClient::readInformation(const QString &answer, std::optional<Request> asked)
{
    // An IF answer without a readable transmit flag changes nothing.
    const std::optional<bool> keyed = companion::transmitFlag(answer);
    if (!keyed)
        return;
    m_value.isTransmitting = *keyed;
    // An answer nobody asked for on this connection tells the ledger nothing;
    // one that may answer several questions follows what the oldest does.
    if (asked)
        transmitterReported(*keyed, TransmitterLedger::Source::Unknown, follows(*asked));
}

std::optional<LegacyKIVOClient::Request> LegacyKIVOClient::place(const QString &answer)
{
    // The answer is stamped with the number of commands written so far, which lets
    // companion::place rule out commands sent after it.
    m_heard.append({.text = answer, .writtenThrough = m_commands});
    QList<companion::Asked> open;
    open.reserve(m_unanswered.size());
    for (const Request &request : std::as_const(m_unanswered))
        open.append({.name = request.name, .read = request.read, .index = request.index, .write = request.write});
    const std::optional<companion::Placement> placement = companion::place(open, m_heard);
    // An answer that fits no open command is taken back out of m_heard and tells the caller
    // nothing.
    if (!placement) {
        m_heard.removeLast();
        return std::nullopt;
    }
    const Request asked = m_unanswered.at(placement->newest);
    // It reads in order: what was written before the command it answers it has taken.
    for (companion::Written &w : m_written) {
        // Only the first stamp counts: takenBy stays at the time the companion was first seen to
        // have read that command.
        if (w.command < asked.index && w.takenBy < 0)
            w.takenBy = m_clock.elapsed();
    }
    // Only an answer to the latest poll batch counts; answers to older batches do not reset
    // pollPending's clock.
    if (asked.poll != 0 && asked.poll == m_polls)
        m_pollAnsweredAt = m_clock.elapsed();
    // A write awaiting its answers ends once they are certain, or once no
    // later answer can tell more: then what is in doubt stays in doubt.
    QList<std::pair<Confirmation, companion::Reply>> ended;
    // Groups consecutive requests that share a write number, up to placement->known; for example,
    // a key's "TX;IF;" forms a group of two whose last part, IF, carries the confirmation.
    for (qsizetype first = 0, count = 1; first < placement->known; first += count, count = 1) {
        while (first + count < m_unanswered.size() && m_unanswered[first + count].write == m_unanswered[first].write)
            ++count;
        const Request &last = m_unanswered[first + count - 1];
        // Skips groups whose last part reads nothing, has no confirmation, or whose confirmation
        // is already settled.
        if (!last.read || !last.confirmation || last.confirmation->isDone())
            continue;
        std::optional<companion::Reply> reply = companion::replyOf(*placement, m_heard, first, count);
        if (!reply)
            continue;
        if (reply->informed)
            reply->follows = follows(last);
        ended.append({*last.confirmation, *reply});
    }
    m_unanswered.remove(0, placement->doneCommands);
    m_heard.remove(0, placement->doneAnswers);
    // m_known counts the open requests that are already placed but not yet done; readsOutstanding
    // and pollPending only look past them.
    m_known = placement->known - placement->doneCommands;
    // A companion whose answers never line up again is read afresh.
    if (m_unanswered.size() > kMaximumOpenCommands) {
        // Every open confirmation ends with an empty Reply rather than being left to wait.
        for (const Request &request : std::exchange(m_unanswered, {})) {
            if (request.confirmation)
                ended.append({*request.confirmation, {}});
        }
        m_heard.clear();
        m_known = 0;
    }
    // Last: an ending may resume a write that sends or closes at once.
    for (auto &[confirmation, reply] : ended)
        confirmation.resolve(reply);
    return asked;
}

qint64 LegacyKIVOClient::follows(const Request &asked) const
{
    // Uses the same lag the ledger was built with in withRelayLag.
    return companion::reportFollows(m_written, asked.askedAt, traits().reportLagMilliseconds);
}

const QLoggingCategory &LegacyKIVOClient::logCategory() const
{
    return lcLegacyKivo();
}

QCoro::Task<void> LegacyKIVOClient::send(QByteArray command, std::optional<Confirmation> confirmation, qint64 number)
{
    // Throws before anything is written, so a caller can tell that no bytes went out.
    if (state() != RadioConnectionState::Ready || !m_socket)
        throw KivoError::notConnected();
    QPointer<LegacyKIVOClient> guard(this);
    qCDebug(lcLegacyKivo) << "sent" << command;
    // A short write is treated as a failure, and no request is recorded for it.
    if (m_socket->write(command) != command.size())
        throw KivoError::server(m_socket->errorString());
    if (number) {
        // The entry points at the index that the first part of this command receives below.
        m_written.append({.number = number, .takenBy = -1, .command = m_commands + 1});
        // The oldest go first: a report then follows less, never more.
        if (m_written.size() > 64)
            m_written.removeFirst();
    }
    // Each part of the command carries its confirmation: the information
    // answer settles it, a refusal of the command fails it.
    const qint64 write = m_commands + 1;
    // All parts share one confirmation and one write number and get increasing indexes, which is
    // how place groups them back into one write.
    for (const auto &[name, read] : commandsOf(command))
        m_unanswered.append({.name = name,
                             .read = read,
                             .confirmation = confirmation,
                             .poll = command == kPollBatch ? m_polls : 0,
                             .write = write,
                             .index = ++m_commands,
                             .askedAt = m_clock.elapsed()});
    // Passing false starts the deadline only if it is not already running, so a stream of writes
    // cannot keep pushing it back.
    watchSilence(false);
    m_bytesQueued += command.size();
    OneShot<> done;
    // The end offset is the cumulative total queued, matching how handleBytesWritten counts.
    m_pendingWrites.append({m_bytesQueued, done});
    // This waits only until the socket reports the bytes written, not for any answer.
    co_await done;
    // The caller carries on with this object only when it still exists.
    if (!guard)
        throw KivoError::notConnected();
}

bool LegacyKIVOClient::readsOutstanding() const
{
    // Placed requests are excluded: only reads still without an answer keep the silence timer
    // running.
    return std::any_of(m_unanswered.cbegin() + m_known, m_unanswered.cend(),
                       [](const Request &request) { return request.read; });
}

bool LegacyKIVOClient::pollPending() const
{
    // Example with a 1000 ms interval: if part of the batch was answered at 5000 ms, the poll
    // still counts as pending at 5400 but not at 6000, so tick sends a new batch.
    const bool unanswered = m_polls != 0
                            && std::any_of(m_unanswered.cbegin() + m_known, m_unanswered.cend(),
                                           [this](const Request &request) { return request.poll == m_polls; });
    // Answers that came in part and then stopped: the rest were lost.
    return unanswered
           && (m_pollAnsweredAt < 0 || m_clock.elapsed() - m_pollAnsweredAt < m_timing.pollInterval.count());
}

// Only silence fails the link: a slow companion's answers keep it, however
// late they come.
void LegacyKIVOClient::watchSilence(bool heard)
{
    // With no reads outstanding there is nothing to wait for, so silence cannot fail the link.
    if (!readsOutstanding())
        m_silence.stop();
    else if (heard || !m_silence.isActive())
        m_silence.start(m_timing.silenceLimit);
}

QCoro::Task<companion::Reply> LegacyKIVOClient::answerTo(Confirmation confirmation) const
{
    // A slow companion's answer counts however late it comes: only silence
    // or a closed link ends the wait.
    if (!sayingGoodbye())
        co_return co_await confirmation;
    // Only while the client is saying goodbye is the wait bounded, by closingUnkeyConfirmation.
    co_return co_await awaitWithin(confirmation, m_timing.closingUnkeyConfirmation,
                                   KivoError::server(QStringLiteral("KIVO did not answer after the command.")));
}

QCoro::Task<void> LegacyKIVOClient::tick()
{
    // Polls piling up at a slow companion would only delay every answer.
    if (pollPending())
        co_return;
    // Incremented before sending so that the batch's requests carry the new number, and the
    // answered stamp is cleared so pollPending waits on this batch.
    ++m_polls;
    m_pollAnsweredAt = -1;
    try {
        co_await send(kPollBatch);
    } catch (...) {
        // Any failure, including notConnected, is reported as a polling failure.
        throw KivoError::server(kPollingFailed);
    }
}

QCoro::Task<void> LegacyKIVOClient::dropTransport()
{
    closeSocket();
    m_inboundBuffer.clear();
    co_return;
}

void LegacyKIVOClient::closeSocket()
{
    // The socket is detached from this object before abort, so signals raised by abort do not
    // reach the handlers, and it is deleted later rather than from within one of its own signals.
    if (m_socket) {
        QTcpSocket *socket = m_socket;
        m_socket = nullptr;
        socket->disconnect(this);
        socket->abort();
        socket->deleteLater();
    }
    m_socketConnected = false;
    // The lists are emptied before their entries fail, so anything resumed by a failure sees an
    // empty state.
    const auto pending = std::exchange(m_pendingWrites, {});
    for (auto write : pending)
        write.done.fail(KivoError::notConnected());
    m_silence.stop();
    m_written.clear();
    m_heard.clear();
    m_known = 0;
    const auto unanswered = std::exchange(m_unanswered, {});
    for (auto request : unanswered) {
        if (request.confirmation)
            request.confirmation->fail(KivoError::notConnected());
    }
}

void LegacyKIVOClient::sessionEnded()
{
    // Transmitting is cleared along with connected, so a lost link never leaves the snapshot
    // showing the transmitter keyed.
    m_value.isConnected = false;
    m_value.isTransmitting = false;
    publishValue();
}

void LegacyKIVOClient::refreshSnapshot()
{
    // VFO A is always listed; B appears only after its frequency is known from an FB answer or
    // from setVFOFrequency.
    QList<RadioVFO> vfos{RadioVFO({.letter = QStringLiteral("A"),
                                   .frequencyHz = m_vfoAFrequencyHz,
                                   .mode = m_vfoAMode,
                                   .isReceive = m_receiveVFO == 0,
                                   .isTransmit = m_transmitVFO == 0})};
    if (m_vfoBFrequencyHz) {
        vfos.append(RadioVFO({.letter = QStringLiteral("B"),
                              .frequencyHz = *m_vfoBFrequencyHz,
                              .mode = m_vfoBMode.value_or(m_vfoAMode),
                              .isReceive = m_receiveVFO == 1,
                              .isTransmit = m_transmitVFO == 1}));
    }
    m_value.vfos = vfos;
    m_value.slice = m_receiveVFO == 1 ? QStringLiteral("B") : QStringLiteral("A");
    m_value.transmitSlice = m_transmitVFO == 1 ? QStringLiteral("B") : QStringLiteral("A");
    // If the named slice has no entry (receive on B before B is known), the values fall back to
    // A's.
    if (const auto receive = m_value.vfo(m_value.slice)) {
        m_value.frequencyHz = receive->frequencyHz;
        m_value.mode = receive->mode;
    } else {
        m_value.frequencyHz = m_vfoAFrequencyHz;
        m_value.mode = m_vfoAMode;
    }
    const auto transmit = m_value.vfo(m_value.transmitSlice);
    m_value.transmitFrequencyHz = transmit ? transmit->frequencyHz : m_vfoAFrequencyHz;
    publishValue();
}

QCoro::Task<RadioSnapshot> LegacyKIVOClient::snapshot()
{
    // Returns the cached value; the companion is not asked.
    return snapshotCopy(m_value);
}

QCoro::Task<std::optional<qint64>> LegacyKIVOClient::primaryFrequency()
{
    // Returns the cached value; the companion is not asked.
    co_return m_vfoAFrequencyHz;
}

QCoro::Task<std::optional<qint64>> LegacyKIVOClient::secondaryFrequency()
{
    co_return m_vfoBFrequencyHz;
}

QCoro::Task<int> LegacyKIVOClient::cwSpeed()
{
    // Clamping keeps an out-of-range KS value from wrapping when it is narrowed to int.
    co_return static_cast<int>(
        std::clamp<qint64>(m_wordsPerMinute, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

QCoro::Task<void> LegacyKIVOClient::setVFOFrequency(int vfo, qint64 hz)
{
    // Zero and negative values are rejected before sending.
    if (hz < 1)
        throw KivoError::invalidFrequency();
    co_await send(frequencyCommand(vfo, hz));
    // The VFO the command named, whatever the receive VFO is by now.
    if (vfo == 1) {
        m_vfoBFrequencyHz = hz;
        if (!m_vfoBMode)
            m_vfoBMode = m_vfoAMode;
    } else {
        m_vfoAFrequencyHz = hz;
    }
    refreshSnapshot();
}

QCoro::Task<void> LegacyKIVOClient::setPrimaryFrequency(qint64 hz)
{
    return setVFOFrequency(0, hz);
}

QCoro::Task<void> LegacyKIVOClient::setSecondaryFrequency(qint64 hz)
{
    return setVFOFrequency(1, hz);
}

QCoro::Task<void> LegacyKIVOClient::setFrequency(qint64 hz)
{
    // Uses the receive VFO at the moment of the call.
    return setVFOFrequency(m_receiveVFO, hz);
}

QCoro::Task<void> LegacyKIVOClient::setMode(QString mode)
{
    const auto digit = kenwoodMode(mode);
    if (!digit)
        throw KivoError::invalidMode();
    co_await send(QByteArrayLiteral("MD") + QByteArray::number(*digit) + ';');
    // The name is stored as given, uppercased, so "pktusb" shows as "PKTUSB" until an MD9 answer
    // makes it "DIGU".
    if (m_receiveVFO == 1)
        m_vfoBMode = upperCased(mode);
    else
        m_vfoAMode = upperCased(mode);
    refreshSnapshot();
}

QCoro::Task<RadioBackendBase::Ending> LegacyKIVOClient::transmit(qint64 number, bool on)
{
    if (on)
        co_return co_await key(QByteArrayLiteral("TX;"), number);
    // Sends "RX;IF;" and waits for the information answer to follow.
    const companion::Reply reply = co_await sendAndConfirm(TransmitterLedger::Kind::Unkey, kReceiveCommand, number);
    const Ending ending = endingOf(TransmitterLedger::Kind::Unkey, reply);
    // Without a transmit flag to read, the unkey taken is the last word.
    if (!ending.failure && !reply.keyed) {
        m_value.isTransmitting = false;
        publishValue();
    }
    co_return ending;
}

QCoro::Task<RadioBackendBase::Ending> LegacyKIVOClient::key(QByteArray command, qint64 number)
{
    const companion::Reply reply = co_await sendAndConfirm(TransmitterLedger::Kind::Key, command, number);
    const Ending ending = endingOf(TransmitterLedger::Kind::Key, reply);
    // Only a reply that is not a failure marks the transmitter keyed.
    if (!ending.failure) {
        m_value.isTransmitting = true;
        publishValue();
    }
    co_return ending;
}

RadioBackendBase::Ending LegacyKIVOClient::endingOf(TransmitterLedger::Kind kind, const companion::Reply &reply)
{
    // Answered gives an empty ending, Refused a refusal, and NoAnswer keeps that outcome along
    // with the reason as an exception.
    const companion::Ending ending = companion::ending(kind, reply);
    switch (ending.outcome) {
    case TransmitterLedger::Outcome::Answered:
        return {};
    case TransmitterLedger::Outcome::Refused:
        return Ending::refused(KivoError::server(ending.reason));
    case TransmitterLedger::Outcome::NoAnswer:
        break;
    }
    return {TransmitterLedger::Outcome::NoAnswer, std::make_exception_ptr(KivoError::server(ending.reason))};
}

QCoro::Task<companion::Reply> LegacyKIVOClient::sendAndConfirm(TransmitterLedger::Kind kind, QByteArray command,
                                                               qint64 number)
{
    QPointer<LegacyKIVOClient> self(this);
    // Asked at once rather than at the next poll, so the answer is quick.
    // The answer may be in before the socket reports the bytes written.
    Confirmation confirmation;
    // The last write number recorded before this one; decides uses it to judge whether a report
    // comes after it.
    const qint64 before = m_written.isEmpty() ? 0 : m_written.constLast().number;
    // Captured before any wait, so a reconnect during the recheck loop can be detected.
    const qint64 connection = generation();
    // The IF request travels in the same write, so its answer is settled by the same confirmation.
    co_await send(command + kInformationRequest, confirmation, number);
    if (!self)
        throw KivoError::notConnected();
    companion::Reply reply = co_await answerTo(confirmation);
    // The radio it relays follows a little later: an unkey's answer is asked
    // for again until it follows what it must to decide.
    while (kind == TransmitterLedger::Kind::Unkey && !reply.refused && reply.keyed
           && !companion::decides(*reply.keyed, reply.follows, number, before)) {
        // Waits for the shorter of the poll interval and 200 ms.
        co_await sleepFor(std::min(m_timing.pollInterval, kRelayRecheck));
        if (!self)
            throw KivoError::notConnected();
        // Only the connection it went on can tell what its answers follow.
        if (!isCurrent(connection))
            throw KivoError::notConnected();
        Confirmation again;
        co_await send(kInformationRequest, again);
        if (!self)
            throw KivoError::notConnected();
        reply = co_await answerTo(again);
    }
    co_return reply;
}

QCoro::Task<RadioBackendBase::Ending> LegacyKIVOClient::transmit(qint64 number, CATTransmitMode mode)
{
    QByteArray command;
    // Microphone, data and tune map to TX0, TX1 and TX2; all go through key, which asks IF after
    // the command.
    switch (mode) {
    case CATTransmitMode::Microphone:
        command = QByteArrayLiteral("TX0;");
        break;
    case CATTransmitMode::Data:
        command = QByteArrayLiteral("TX1;");
        break;
    case CATTransmitMode::Tune:
        command = QByteArrayLiteral("TX2;");
        break;
    }
    co_return co_await key(command, number);
}

QCoro::Task<void> LegacyKIVOClient::setSplitTransmit(bool on)
{
    // Split needs a known B frequency, since there is otherwise no second VFO to transmit on.
    if (on && !m_vfoBFrequencyHz)
        throw KivoError::unsupported();
    co_await send(on ? QByteArrayLiteral("FT1;") : QByteArrayLiteral("FT0;"));
    m_transmitVFO = on ? 1 : 0;
    refreshSnapshot();
}

QCoro::Task<void> LegacyKIVOClient::setReceiveVFO(int vfo)
{
    // Only 0 and 1 are accepted, and 1 only once B is known.
    if ((vfo != 0 && vfo != 1) || (vfo == 1 && !m_vfoBFrequencyHz))
        throw KivoError::unsupported();
    co_await send(vfo == 1 ? QByteArrayLiteral("FR1;") : QByteArrayLiteral("FR0;"));
    m_receiveVFO = vfo;
    refreshSnapshot();
}

QCoro::Task<void> LegacyKIVOClient::setCWSpeed(int wordsPerMinute)
{
    // Speeds outside 5 through 100 are rejected before sending.
    if (wordsPerMinute < 5 || wordsPerMinute > 100)
        throw KivoError::server(QStringLiteral("CW speed must be 5 through 100 WPM."));
    co_await send(QByteArrayLiteral("KS") + zeroPadded(wordsPerMinute, 3).toLatin1() + ';');
    // No snapshot is published for speed; the next KS answer in a poll overwrites this value.
    m_wordsPerMinute = wordsPerMinute;
}

QCoro::Task<RadioBackendBase::Ending> LegacyKIVOClient::queueCW(qint64 number, QString text)
{
    const qsizetype characters = characterCount(text);
    // A ';' in the text would end the command early, so it is rejected; the length counts
    // characters as characterCount defines them, not bytes.
    if (characters < 1 || characters > 128 || text.contains(u';'))
        throw KivoError::refusal(QStringLiteral("CW text must contain 1 through 128 safe characters."));
    // The number is recorded but no IF is appended, so the write is reported as answered once its
    // bytes are written.
    co_await send(QByteArrayLiteral("KY ") + text.toUtf8() + ';', std::nullopt, number);
    co_return Ending::answered();
}

QCoro::Task<RadioBackendBase::Ending> LegacyKIVOClient::clearKeyer(qint64 number)
{
    // Bytes written into a link that is closing prove nothing; an answer
    // asked after them does.
    const companion::Reply reply = co_await sendAndConfirm(TransmitterLedger::Kind::Clear, kBlankKeyerCommand, number);
    // Sends the blank KY command followed by IF, so the ending reflects the companion's answer
    // rather than the write alone.
    co_return endingOf(TransmitterLedger::Kind::Clear, reply);
}

} // namespace kivo
