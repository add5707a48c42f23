#pragma once

// What the companion's answers mean for the transmitter ledger, in one
// place, so that the ledger's own checker reads the companion as the
// client does.
//
// The companion answers a set command ("TX;", "RX;", "KY …;") only when it
// refuses it ("?"), and that refusal may come after the write is over; a
// read ("IF;") it answers once, in order. So an unkey or a keyer clear is
// followed by "IF;", whose answer is all that says the companion took it.
// It relays a radio whose transmitter follows its commands a little later
// (as a FlexRadio's interlock lags), so an information answer shows the
// transmitter as it was, not as our writes left it: it follows none of them.

#include "KivoCore/radio/TransmitterLedger.h"

#include <QStringView>

#include <optional>

namespace kivo::companion {

// What came back for a command followed by "IF;".
struct Reply {
    // "?" answered the command itself.
    bool refused = false;
    // The information answer came (the read was answered).
    bool informed = false;
    // Its transmit flag, when its layout is Kenwood's whole one.
    std::optional<bool> keyed;
    // A "?" came that may have refused the command or an older set.
    bool maybeRefused = false;
};

// The transmit flag of an information answer ("IF…", without ";").
std::optional<bool> transmitFlag(QStringView answer);

// How an unkey ("RX;IF;") or a keyer clear ("KY" and blanks, "IF;") ended,
// and why, when not answered, for the events log. The information answer
// decides an unkey only where it has a transmit flag: otherwise the unkey,
// not refused before the read after it was answered, was taken.
struct Ending {
    TransmitterLedger::Outcome outcome = TransmitterLedger::Outcome::Answered;
    QString reason;
};
Ending ending(TransmitterLedger::Kind kind, const Reply &reply);

// It names no key source, and a key or CW is taken once written: its
// answer says nothing of what the companion did with the writes before it.
// Its keyer holds the transmitter while it sends.
inline constexpr TransmitterLedger::Traits ledgerTraits{.namesKeySource = false,
                                                        .actsInOrder = true,
                                                        .answersSets = false,
                                                        .keyerKeys = true,
                                                        .canAsk = false,
                                                        .reports = true};

// The writes an information answer is known to follow.
inline constexpr qint64 reportFollows = 0;

} // namespace kivo::companion
