/*
 * Simulates a radio in memory. The seed snapshot's VFO A and B frequencies, modes and RIT/XIT
 * offsets are copied into separate fields. Each setter checks and updates those fields, and
 * refreshVFOs rebuilds the snapshot's VFO list, receive frequency, mode and transmit frequency
 * from them before publishing. Frequency and mode writes go to VFO B only while slice "B" receives
 * and VFO B exists, otherwise to A. Keying and CW reach transmit, queueCW and clearKeyer through
 * RadioBackendBase, which change only the transmit flag or a held CW text and always answer.
 */
#include "KivoCore/radio/SimulatedRadio.h"

#include "KivoCore/radio/RadioLifecycle.h"

#include "KivoCore/support/Text.h"

namespace kivo {

namespace {
const QString letterA = QStringLiteral("A");
const QString letterB = QStringLiteral("B");

// CW speeds are accepted from 5 through 100 WPM, and RIT/XIT offsets from -9999 through 9999 Hz.
constexpr int minimumCWSpeed = 5;
constexpr int maximumCWSpeed = 100;
constexpr int maximumOffsetHz = 9999;
void requireFrequency(qint64 hz)
{
    if (hz < 1)
        throw KivoError::invalidFrequency();
}
} // namespace

SimulatedRadio::SimulatedRadio(RadioSnapshot seed, SnapshotHandler onSnapshot)
    : RadioBackendBase({.onSnapshot = std::move(onSnapshot)}, ledgerTraits), m_value(std::move(seed))
{
    const auto a = m_value.vfo(letterA);
    const auto b = m_value.vfo(letterB);
    // A seed without a VFO list falls back to its top-level frequency and mode for A, and B stays
    // absent.
    m_vfoAFrequencyHz = a ? a->frequencyHz : m_value.frequencyHz;
    if (b)
        m_vfoBFrequencyHz = b->frequencyHz;
    m_vfoAMode = a ? a->mode : m_value.mode;
    if (b)
        m_vfoBMode = b->mode;
    // Offsets are kept per letter of every seeded VFO.
    for (const RadioVFO &vfo : std::as_const(m_value.vfos))
        m_vfoOffsets.insert(vfo.letter, {vfo.ritEnabled, vfo.ritOffsetHz, vfo.xitEnabled, vfo.xitOffsetHz});
}

bool SimulatedRadio::receivesOnB() const
{
    return m_value.slice == letterB && hasVFOB();
}

QCoro::Task<RadioSnapshot> SimulatedRadio::snapshot()
{
    // A copy is returned, so a caller holding the snapshot across an await never sees later
    // changes.
    return snapshotCopy(m_value);
}

QCoro::Task<std::optional<qint64>> SimulatedRadio::primaryFrequency()
{
    // Read straight from the VFO A field, not from the snapshot.
    co_return m_vfoAFrequencyHz;
}

QCoro::Task<void> SimulatedRadio::setPrimaryFrequency(qint64 hz)
{
    requireFrequency(hz);
    // Always VFO A, whereas setFrequency follows the receiving VFO.
    m_vfoAFrequencyHz = hz;
    refreshVFOs();
    co_return;
}

QCoro::Task<void> SimulatedRadio::setFrequency(qint64 hz)
{
    requireFrequency(hz);
    if (receivesOnB())
        m_vfoBFrequencyHz = hz;
    else
        m_vfoAFrequencyHz = hz;
    refreshVFOs();
    co_return;
}

QCoro::Task<void> SimulatedRadio::setMode(QString mode)
{
    // The name is normalised, so " usb " is stored as "USB"; blank names are rejected.
    const QString name = upperCased(trimmed(mode));
    if (name.isEmpty())
        throw KivoError::invalidMode();
    if (receivesOnB())
        m_vfoBMode = name;
    else
        m_vfoAMode = name;
    refreshVFOs();
    co_return;
}

QCoro::Task<RadioBackendBase::Ending> SimulatedRadio::transmit(qint64, bool on)
{
    m_value.isTransmitting = on;
    publish();
    co_return Ending::answered();
}

QCoro::Task<std::optional<qint64>> SimulatedRadio::secondaryFrequency()
{
    co_return m_vfoBFrequencyHz;
}

QCoro::Task<void> SimulatedRadio::setSecondaryFrequency(qint64 hz)
{
    requireFrequency(hz);
    m_vfoBFrequencyHz = hz;
    // A VFO B created here takes A's mode when it had none.
    if (!m_vfoBMode)
        m_vfoBMode = m_vfoAMode;
    refreshVFOs();
    co_return;
}

QCoro::Task<void> SimulatedRadio::setSplitTransmit(bool on)
{
    if (on) {
        // Turning split on without VFO B first creates B as a copy of A; turning it off keeps B.
        if (!hasVFOB()) {
            m_vfoBFrequencyHz = m_vfoAFrequencyHz;
            m_vfoBMode = m_vfoAMode;
        }
        m_value.transmitSlice = letterB;
    } else {
        m_value.transmitSlice = letterA;
    }
    refreshVFOs();
    co_return;
}

QCoro::Task<void> SimulatedRadio::setReceiveVFO(int vfo)
{
    if (vfo == 0)
        m_value.slice = letterA;
    else if (vfo == 1 && hasVFOB())
        m_value.slice = letterB;
    else
        throw KivoError::unsupported();
    refreshVFOs();
    co_return;
}

QCoro::Task<int> SimulatedRadio::cwSpeed()
{
    co_return m_speed;
}

QCoro::Task<void> SimulatedRadio::setCWSpeed(int wordsPerMinute)
{
    if (wordsPerMinute < minimumCWSpeed || wordsPerMinute > maximumCWSpeed)
        throw KivoError::server(QStringLiteral("CW speed must be 5 through 100 WPM."));
    m_speed = wordsPerMinute;
    co_return;
}

QCoro::Task<RadioBackendBase::Ending> SimulatedRadio::queueCW(qint64, QString text)
{
    // Nothing is keyed: the text is only held as the keyer's queue.
    m_cwText = text;
    co_return Ending::answered();
}

QCoro::Task<RadioBackendBase::Ending> SimulatedRadio::clearKeyer(qint64)
{
    m_cwText.clear();
    co_return Ending::answered();
}

QCoro::Task<RadioBackendBase::Ending> SimulatedRadio::transmit(qint64, CATTransmitMode)
{
    // Every mode keys alike; the mode is not kept.
    m_value.isTransmitting = true;
    publish();
    co_return Ending::answered();
}

QString SimulatedRadio::offsetLetter(int offsetHz, const std::optional<QString> &vfo) const
{
    if (offsetHz < -maximumOffsetHz || offsetHz > maximumOffsetHz)
        throw KivoError::unsupported();
    // A letter other than A or B, or none, falls back to the receiving slice, so "a" selects "A"
    // and "c" the current slice. The range check comes first, so an out-of-range offset fails
    // whatever letter is named.
    const QString requested = vfo ? upperCased(*vfo) : QString();
    if (requested == letterA || requested == letterB)
        return requested;
    return m_value.slice;
}

QCoro::Task<void> SimulatedRadio::setRIT(bool enabled, int offsetHz, std::optional<QString> vfo)
{
    // An absent letter gets a default entry here before its fields are set.
    VFOOffset &offset = m_vfoOffsets[offsetLetter(offsetHz, vfo)];
    offset.ritEnabled = enabled;
    offset.ritOffsetHz = offsetHz;
    refreshVFOs();
    co_return;
}

QCoro::Task<void> SimulatedRadio::setXIT(bool enabled, int offsetHz, std::optional<QString> vfo)
{
    VFOOffset &offset = m_vfoOffsets[offsetLetter(offsetHz, vfo)];
    offset.xitEnabled = enabled;
    offset.xitOffsetHz = offsetHz;
    refreshVFOs();
    co_return;
}

QCoro::Task<void> SimulatedRadio::setRFPower(int watts)
{
    if (watts < 1)
        throw KivoError::unsupported();
    m_value.rfPowerWatts = watts;
    // Power is not part of any VFO, so the snapshot is published without rebuilding the VFO list.
    publish();
    co_return;
}

RadioVFO SimulatedRadio::buildVFO(const QString &letter, qint64 frequencyHz, const QString &mode) const
{
    // A letter without stored offsets reads as a default-constructed offset.
    const VFOOffset offset = m_vfoOffsets.value(letter);
    return RadioVFO({.letter = letter,
                     .frequencyHz = frequencyHz,
                     .mode = mode,
                     .isReceive = m_value.slice == letter,
                     .isTransmit = m_value.transmitSlice == letter,
                     .ritEnabled = offset.ritEnabled,
                     .ritOffsetHz = offset.ritOffsetHz,
                     .xitEnabled = offset.xitEnabled,
                     .xitOffsetHz = offset.xitOffsetHz});
}

void SimulatedRadio::refreshVFOs()
{
    // A is always first and B second, which is what the indices 0 and 1 below rely on.
    QList<RadioVFO> vfos{buildVFO(letterA, m_vfoAFrequencyHz, m_vfoAMode)};
    if (hasVFOB())
        vfos.append(buildVFO(letterB, *m_vfoBFrequencyHz, m_vfoBMode.value_or(m_vfoAMode)));
    m_value.vfos = vfos;

    // Slice "B" without VFO B has no list entry: fall back to VFO A's stored values.
    const RadioVFO *receive = m_value.slice == letterB ? (hasVFOB() ? &vfos[1] : nullptr) : &vfos[0];
    m_value.frequencyHz = receive ? receive->frequencyHz : m_vfoAFrequencyHz;
    m_value.mode = receive ? receive->mode : m_vfoAMode;

    // Split on without VFO B also falls back to A's stored frequency.
    const RadioVFO *transmit = m_value.transmitSlice == letterB ? (hasVFOB() ? &vfos[1] : nullptr) : &vfos[0];
    m_value.transmitFrequencyHz = transmit ? transmit->frequencyHz : m_vfoAFrequencyHz;

    publish();
}

} // namespace kivo
