#pragma once

// What the ledger and a backend hold that only tests read.

#include "KivoCore/radio/RadioBackendBase.h"
#include "KivoCore/radio/TransmitterLedger.h"

namespace kivo::test {

struct Inspector {
    static QByteArray fingerprint(const TransmitterLedger &ledger) { return ledger.fingerprint(); }
    static bool unkeyOwed(const TransmitterLedger &ledger) { return ledger.unkeyOwed(); }
    static bool clearOwed(const TransmitterLedger &ledger) { return ledger.clearOwed(); }
    // A key of the bridge may still hold the transmitter.
    static bool keyOutstanding(const RadioBackendBase &backend) { return backend.m_ledger.keyMayStand(); }
    static bool unkeyOwed(const RadioBackendBase &backend) { return unkeyOwed(backend.m_ledger); }
    static bool clearOwed(const RadioBackendBase &backend) { return clearOwed(backend.m_ledger); }
};

} // namespace kivo::test
