// A logging program's key and unkey after many one-shot clients have come
// and gone (a status script polling once a second makes 86,000 a day): the
// cost of a cycle, and what the ledger holds, should not grow with them.

#include "KivoCore/flex/FlexRadioSession.h"
#include "KivoCore/radio/TransmitterLedger.h"
#include "tests/support/Inspector.h"

#include <benchmark/benchmark.h>

namespace {

using L = kivo::TransmitterLedger;

void write(L &ledger, L::Kind kind, L::Client client)
{
    const qint64 number = ledger.begin(kind, client);
    ledger.handed(number);
    ledger.ended(number, L::Outcome::Answered);
}

void KeyCycleAfterDepartures(benchmark::State &state)
{
    L ledger(kivo::flexLedgerTraits);
    ledger.sessionReady();
    ledger.reported(false, L::Source::Unknown, 0);
    // Each asks for nothing that keys: the rigctld "f" of a status script.
    L::Client next = 1;
    for (qint64 i = 0; i < state.range(0); ++i) {
        ledger.clientGone(next++);
        ledger.takeEvents();
    }
    const L::Client logger = next;
    for (auto _ : state) {
        write(ledger, L::Kind::Key, logger);
        write(ledger, L::Kind::Unkey, logger);
        benchmark::DoNotOptimize(ledger.due());
    }
    // Every field of the state, as bytes: flat whatever came and went before.
    state.counters["stateBytes"] = double(kivo::test::Inspector::fingerprint(ledger).size());
}
BENCHMARK(KeyCycleAfterDepartures)->Arg(0)->Arg(100'000);

} // namespace

BENCHMARK_MAIN();
