// The radio-control operations: checks first, then one FLEX command each.
// Nothing here changes the snapshot; the radio's status lines do.

#include "KivoCore/flex/FlexRadioSession.h"

#include "KivoCore/support/Numbers.h"
#include "KivoCore/support/Text.h"

#include <QPointer>

namespace kivo {

namespace {
// Implements the control operations: each one checks its input and the followed station's slices,
// then sends one FLEX command through sendCommand and awaits the reply. Slices go out as the
// numeric ids learned from status lines, and letters A and B are resolved by stationSlice against
// the followed station. tune and setCWSpeed update local state after a reply, and only if the
// object still exists. The keying calls check the transport and readiness before writing and
// return an Ending to the base's ledger. Frequencies go out in MHz with six decimals, so 14074000
// Hz becomes "14.074000".
QString frequencyText(qint64 hz)
{
    return formatFixed(double(hz) / 1e6, 6);
}

void requireFrequency(qint64 hz)
{
    // Zero and negative values are refused; no upper bound is checked here.
    if (hz < 1)
        throw KivoError::invalidFrequency();
}

// Gives nothing when the slice or its frequency is unknown, or when the value fails to round to a
// whole number of hertz.
std::optional<qint64> sliceHertz(const std::optional<FlexRadioSession::SliceState> &slice)
{
    if (!slice || !slice->frequencyMHz)
        return std::nullopt;
    return roundedToInt64(*slice->frequencyMHz * 1e6);
}

// The radio reads a blank as the end of a value; it shows DEL as a blank.
QString blanksAsDel(QString text)
{
    // Every blank is replaced; "CQ DX" goes out with DEL between CQ and DX.
    return text.replace(QLatin1Char(' '), QChar(0x7F));
}

bool isModeName(const QString &mode)
{
    // Only letters, digits and "-" pass, so no blank, "=" or "|" can reach the command. Once
    // trimmed, " digu " becomes "DIGU" and passes; "FM N" is refused.
    if (mode.isEmpty())
        return false;
    const auto scalars = mode.toUcs4();
    return std::all_of(scalars.cbegin(), scalars.cend(),
                       [](char32_t c) { return QChar::isLetterOrNumber(c) || c == U'-'; });
}
} // namespace

// The caller picks the error for a missing slice. The slice id is returned as text for the
// command.
QString FlexRadioSession::requireStationSlice(const QString &letter, const KivoError &missing) const
{
    const auto slice = stationSlice(letter);
    if (!slice)
        throw missing;
    return QString::number(slice->id);
}

QString FlexRadioSession::requireSelectedSlice() const
{
    if (!m_selectedSliceID)
        throw KivoError::notConnected();
    return QString::number(*m_selectedSliceID);
}

// All three must hold: the Ready state, a connected snapshot and a selected slice.
void FlexRadioSession::requireReadyToKey() const
{
    // Refused before anything is written.
    if (state() != RadioConnectionState::Ready || !m_value.isConnected || !m_selectedSliceID)
        throw KivoError::refusal(KivoError::notConnected());
}

QCoro::Task<RadioSnapshot> FlexRadioSession::snapshot()
{
    return snapshotCopy(m_value);
}

QCoro::Task<std::optional<qint64>> FlexRadioSession::primaryFrequency()
{
    // Reads the station's slice A, not the selected slice.
    co_return sliceHertz(stationSlice(QStringLiteral("A")));
}

QCoro::Task<void> FlexRadioSession::tune(QString slice, qint64 hz)
{
    // The guard and the generation are taken before the await, because both the object and the
    // session can change during it.
    QPointer<FlexRadioSession> self(this);
    const qint64 attempt = generation();
    co_await sendCommand(QStringLiteral("slice t %1 %2").arg(slice, frequencyText(hz)), m_timing.commandTimeout);
    // The radio tells every client of a tune except the one that asked for it.
    const int id = slice.toInt();
    // The local record changes only if the same session still has this slice; the selection is
    // then computed again.
    if (!self || !isCurrent(attempt) || !m_slices.contains(id))
        co_return;
    m_slices[id].frequencyMHz = double(hz) / 1e6;
    selectBestSlice();
}

QCoro::Task<void> FlexRadioSession::setPrimaryFrequency(qint64 hz)
{
    requireFrequency(hz);
    // A missing slice A is "not connected", while a missing slice B is "unsupported" (see
    // setSecondaryFrequency).
    co_await tune(requireStationSlice(QStringLiteral("A"), KivoError::notConnected()), hz);
}

QCoro::Task<void> FlexRadioSession::setFrequency(qint64 hz)
{
    requireFrequency(hz);
    co_await tune(requireSelectedSlice(), hz);
}

QCoro::Task<void> FlexRadioSession::setMode(QString mode)
{
    const QString name = upperCased(trimmed(mode));
    if (!isModeName(name))
        throw KivoError::invalidMode();
    const QString slice = requireSelectedSlice();
    co_await sendCommand(QStringLiteral("slice s %1 mode=%2").arg(slice, name), m_timing.commandTimeout);
}

std::chrono::milliseconds FlexRadioSession::keyingTimeout() const
{
    // During a stop's goodbye pass, the shorter closing timeout applies.
    return sayingGoodbye() ? m_timing.closingCommandTimeout : m_timing.commandTimeout;
}

// "xmit 0" releases the transmitter whatever became of the tune: a refused
// tune must not leave it keyed. The tune's failure is reported afterwards.
QCoro::Task<RadioBackendBase::Ending> FlexRadioSession::transmit(qint64 number, bool on)
{
    // Unkeying needs only a live transport; keying also needs readiness. On unkeying, the tune
    // stop's failure is caught and kept, and "xmit 0" is sent even so.
    QPointer<FlexRadioSession> self(this);
    if (!m_transportReady)
        throw KivoError::refusal(KivoError::notConnected());
    if (on) {
        requireReadyToKey();
        co_await sendCommand(QStringLiteral("xmit 1"), m_timing.commandTimeout);
        co_return Ending::answered();
    }
    std::exception_ptr tuneFailure;
    try {
        co_await sendCommand(QStringLiteral("transmit tune 0"), keyingTimeout());
    } catch (...) {
        tuneFailure = std::current_exception();
    }
    if (!self)
        throw KivoError::notConnected();
    // The operator may have keyed while the tune was answered.
    if (unkeyHeldBack(number))
        throw KivoError::refusal(QStringLiteral("The radio reports the operator's own transmission."));
    // If "xmit 0" itself fails, its error propagates instead of an Ending.
    co_await sendCommand(QStringLiteral("xmit 0"), keyingTimeout());
    if (!self)
        throw KivoError::notConnected();
    // The radio confirmed the unkey, whatever became of the tune.
    co_return Ending{TransmitterLedger::Outcome::Answered, tuneFailure};
}

QCoro::Task<std::optional<qint64>> FlexRadioSession::secondaryFrequency()
{
    co_return sliceHertz(stationSlice(QStringLiteral("B")));
}

QCoro::Task<void> FlexRadioSession::setSecondaryFrequency(qint64 hz)
{
    requireFrequency(hz);
    co_await tune(requireStationSlice(QStringLiteral("B"), KivoError::unsupported()), hz);
}

QCoro::Task<void> FlexRadioSession::setSplitTransmit(bool enabled)
{
    // Enabling split marks slice B for transmit; disabling marks slice A.
    const QString slice =
        requireStationSlice(enabled ? QStringLiteral("B") : QStringLiteral("A"), KivoError::unsupported());
    co_await sendCommand(QStringLiteral("slice s %1 tx=1").arg(slice), m_timing.commandTimeout);
}

QCoro::Task<void> FlexRadioSession::setReceiveVFO(int vfo)
{
    // VFO 0 is slice A and VFO 1 is slice B; any other value is unsupported.
    if (vfo != 0 && vfo != 1)
        throw KivoError::unsupported();
    const QString slice =
        requireStationSlice(vfo == 1 ? QStringLiteral("B") : QStringLiteral("A"), KivoError::unsupported());
    co_await sendCommand(QStringLiteral("slice s %1 active=1").arg(slice), m_timing.commandTimeout);
}

QCoro::Task<int> FlexRadioSession::cwSpeed()
{
    // Cached value, updated after a confirmed set and by cwx status lines.
    co_return m_wordsPerMinute;
}

QCoro::Task<void> FlexRadioSession::setCWSpeed(int wordsPerMinute)
{
    QPointer<FlexRadioSession> self(this);
    // The range is checked before anything is written. The cache changes only after the radio
    // answers.
    if (wordsPerMinute < 5 || wordsPerMinute > 100)
        throw KivoError::server(QStringLiteral("CW speed must be 5 through 100 WPM."));
    co_await sendCommand(QStringLiteral("cw wpm %1").arg(wordsPerMinute), m_timing.commandTimeout);
    if (self)
        m_wordsPerMinute = wordsPerMinute;
}

QCoro::Task<RadioBackendBase::Ending> FlexRadioSession::queueCW(qint64, QString text)
{
    // One character per scalar: line breaks, other controls, anything beyond
    // ASCII and the field separator "|" all become blanks. A double quote
    // would end the quoted text early, so it is left out.
    QString mapped;
    const auto scalars = text.toUcs4();
    mapped.reserve(scalars.size());
    for (char32_t c : scalars) {
        if (c != U'"')
            mapped.append(c >= 0x20 && c <= 0x7E && c != U'|' ? QChar(char16_t(c)) : QChar(u' '));
    }
    // The limit counts the mapped text after quotes are removed, so text made only of quotes or
    // blanks is refused. "CQ|DE" maps to "CQ DE".
    if (trimmed(mapped).isEmpty() || mapped.size() > 128)
        throw KivoError::refusal(QStringLiteral("CW text must contain 1 through 128 printable characters."));
    // The radio reads a blank as the end of the text; quoted, DEL stands for one.
    co_await sendCommand(QStringLiteral("cwx send \"%1\"").arg(blanksAsDel(mapped)), m_timing.commandTimeout);
    co_return Ending::answered();
}

QCoro::Task<RadioBackendBase::Ending> FlexRadioSession::clearKeyer(qint64)
{
    // Uses keyingTimeout, so a goodbye pass waits only the closing time.
    co_await sendCommand(QStringLiteral("cwx clear"), keyingTimeout());
    co_return Ending::answered();
}

QCoro::Task<RadioBackendBase::Ending> FlexRadioSession::transmit(qint64 number, CATTransmitMode mode)
{
    // Checked before either path; any mode other than Tune goes through the "xmit 1" path.
    requireReadyToKey();
    if (mode != CATTransmitMode::Tune)
        co_return co_await transmit(number, true);
    co_await sendCommand(QStringLiteral("transmit tune 1"), m_timing.commandTimeout);
    co_return Ending::answered();
}

QCoro::Task<void> FlexRadioSession::addSpot(FlexSpot spot)
{
    // Text fields have their blanks replaced with DEL so that each one stays a single value. The
    // numbers and the colour go out as they are.
    const QStringList parts{
        QStringLiteral("spot add"),
        QStringLiteral("rx_freq=") + frequencyText(spot.frequencyHz()),
        QStringLiteral("callsign=") + blanksAsDel(spot.callsign()),
        QStringLiteral("mode=") + blanksAsDel(spot.mode()),
        QStringLiteral("source=") + blanksAsDel(spot.source()),
        QStringLiteral("spotter_callsign=") + blanksAsDel(spot.spotter()),
        QStringLiteral("timestamp=") + QString::number(spot.timestamp()),
        QStringLiteral("lifetime_seconds=") + QString::number(spot.lifetimeSeconds()),
        QStringLiteral("priority=") + QString::number(spot.priority()),
        QStringLiteral("comment=") + blanksAsDel(spot.comment()),
        QStringLiteral("color=") + spot.colorHex(),
    };
    co_await sendCommand(parts.join(QLatin1Char(' ')), m_timing.commandTimeout);
}

} // namespace kivo
