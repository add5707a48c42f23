#pragma once

#include "KivoCore/radio/ClientActivity.h"
#include "KivoCore/radio/FlexSpot.h"
#include "KivoCore/support/KivoError.h"
#include "KivoCore/radio/Models.h"

#include <QCoroTask>
#include <optional>

namespace kivo {

// The one interface through which the command processors and the
// application drive whichever radio backend is configured. Every call runs
// on the main thread; each co_await is a point where other calls may run.
// Arguments are taken by value: a coroutine must not hold references.
//
// Every backend implements snapshot, setFrequency and setMode; keying, CW
// and making safe belong to RadioBackendBase, which keeps the transmitter
// ledger. Everything else has a default that answers the same way on every
// backend.
class RadioControlling {
public:
    virtual ~RadioControlling() = default;

    virtual QCoro::Task<RadioSnapshot> snapshot() = 0;
    // Default: VFO "A" of the snapshot, absent without one.
    virtual QCoro::Task<std::optional<qint64>> primaryFrequency();
    // Default: setFrequency.
    virtual QCoro::Task<void> setPrimaryFrequency(qint64 hz);
    virtual QCoro::Task<void> setFrequency(qint64 hz) = 0;
    virtual QCoro::Task<void> setMode(QString mode) = 0;
    // Keys, unkeys, CW and keyer clears name the client they are for
    // (ClientActivity::identity), so that its going undoes only what it set
    // going; without one they are the application's own.
    virtual QCoro::Task<void> setTransmit(bool on, qint64 client) = 0;
    QCoro::Task<void> setTransmit(bool on) { return setTransmit(on, applicationClient); }
    virtual QCoro::Task<std::optional<qint64>> secondaryFrequency();
    virtual QCoro::Task<void> setSecondaryFrequency(qint64 hz);
    // Default: false succeeds without effect, true is unsupported.
    virtual QCoro::Task<void> setSplitTransmit(bool on);
    // Default: 0 succeeds without effect, anything else is unsupported.
    virtual QCoro::Task<void> setReceiveVFO(int vfo);
    // Default: 25.
    virtual QCoro::Task<int> cwSpeed();
    virtual QCoro::Task<void> setCWSpeed(int wordsPerMinute);
    virtual QCoro::Task<void> sendCW(QString text, qint64 client);
    QCoro::Task<void> sendCW(QString text) { return sendCW(std::move(text), applicationClient); }
    virtual QCoro::Task<void> clearCW(qint64 client);
    QCoro::Task<void> clearCW() { return clearCW(applicationClient); }
    // Default: setTransmit(true), the mode ignored.
    virtual QCoro::Task<void> setTransmit(CATTransmitMode mode, qint64 client);
    QCoro::Task<void> setTransmit(CATTransmitMode mode) { return setTransmit(mode, applicationClient); }
    virtual QCoro::Task<void> setRIT(bool enabled, int offsetHz, std::optional<QString> vfo);
    virtual QCoro::Task<void> setXIT(bool enabled, int offsetHz, std::optional<QString> vfo);
    virtual QCoro::Task<void> setRFPower(int watts);
    virtual QCoro::Task<void> performStationAction(RemoteStationAction action);
    virtual QCoro::Task<void> addSpot(FlexSpot spot);

    // Undoes what `activity` set going: its CW cleared when it sent CW, the
    // transmitter unkeyed when its key is still undone. Errors are not
    // thrown; the result says whether the transmitter is known to be
    // unkeyed: no key of ours, nor any other client's, may stand.
    virtual QCoro::Task<bool> makeSafe(ClientActivity activity) = 0;
};

} // namespace kivo
