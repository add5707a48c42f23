/*
 * Builds the radio model values from their field structs and turns the two enums to and from raw
 * lowercase strings. RadioVFO and RadioSnapshot upper-case VFO letters on the way in, so vfo() can
 * match them by plain equality. A snapshot given no transmit details or VFO list takes them from
 * its receive slice and frequency. Parsing hands each enum's all-cases array to caseFromRaw.
 */
#include "KivoCore/radio/Models.h"
#include "KivoCore/support/RawValue.h"

#include "KivoCore/support/Text.h"

namespace kivo {

RadioVFO::RadioVFO(RadioVFOFields fields) : RadioVFOFields(std::move(fields))
{
    // Stored upper-cased so that vfo() can find it with an exact compare after upper-casing only
    // the wanted letter.
    letter = upperCased(letter);
    mode = upperCased(mode);
}

RadioSnapshot::RadioSnapshot(RadioSnapshotFields fields)
    : frequencyHz(fields.frequencyHz),
      mode(fields.mode),
      isConnected(fields.isConnected),
      isTransmitting(fields.isTransmitting),
      slice(fields.slice),
      transmitSlice(fields.transmitSlice.value_or(fields.slice)),
      transmitFrequencyHz(fields.transmitFrequencyHz.value_or(fields.frequencyHz)),
      station(fields.station),
      remoteStationStatus(std::move(fields.remoteStationStatus)),
      rfPowerWatts(fields.rfPowerWatts),
      agentObservedAt(std::move(fields.agentObservedAt)),
      transportReceivedAt(std::move(fields.transportReceivedAt))
{
    if (fields.vfos) {
        vfos = std::move(*fields.vfos);
    } else {
        // Slice names are not normalised in the snapshot, so they are compared case-blind: slice
        // "a" with transmitSlice left out gives "a" and the one VFO transmits, while transmitSlice
        // "B" leaves it receive-only.
        const bool transmits = upperCased(transmitSlice) == upperCased(slice);
        vfos = {RadioVFO(
            {.letter = slice, .frequencyHz = frequencyHz, .mode = mode, .isReceive = true, .isTransmit = transmits})};
    }
}

std::optional<RadioVFO> RadioSnapshot::vfo(const QString &letter) const
{
    const QString wanted = upperCased(letter);
    for (const auto &candidate : vfos) {
        // Exact compare: a VFO whose letter was set in lower case without the RadioVFO constructor
        // is not found.
        if (candidate.letter == wanted)
            return candidate;
    }
    return std::nullopt;
}

QString rawValue(RadioConnectionState state)
{
    switch (state) {
    case RadioConnectionState::Stopped:
        return QStringLiteral("stopped");
    case RadioConnectionState::Discovering:
        return QStringLiteral("discovering");
    case RadioConnectionState::Authenticating:
        return QStringLiteral("authenticating");
    case RadioConnectionState::Connecting:
        return QStringLiteral("connecting");
    case RadioConnectionState::Ready:
        return QStringLiteral("ready");
    case RadioConnectionState::Retrying:
        return QStringLiteral("retrying");
    case RadioConnectionState::Failed:
        return QStringLiteral("failed");
    }
    // Only reached for a value outside the enumerators, and then gives an empty string.
    return {};
}

std::optional<RadioConnectionState> radioConnectionStateFromRaw(const QString &raw)
{
    return caseFromRaw(allRadioConnectionStates, raw);
}

QString rawValue(RemoteStationAction action)
{
    switch (action) {
    case RemoteStationAction::Standby:
        return QStringLiteral("standby");
    case RemoteStationAction::Operate:
        return QStringLiteral("operate");
    case RemoteStationAction::Tune:
        return QStringLiteral("tune");
    case RemoteStationAction::Cancel:
        return QStringLiteral("cancel");
    }
    return {};
}

std::optional<RemoteStationAction> remoteStationActionFromRaw(const QString &raw)
{
    return caseFromRaw(allRemoteStationActions, raw);
}

} // namespace kivo
