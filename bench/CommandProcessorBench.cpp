// Cost of one CAT or rigctld request against the simulator, which never
// suspends, so a request runs to completion inside handle().

#include "KivoCore/radio/CATCommandProcessor.h"
#include "KivoCore/radio/RigCtlCommandProcessor.h"
#include "KivoCore/radio/SimulatedRadio.h"

#include <benchmark/benchmark.h>

using namespace kivo;

namespace {

// Measures how long one request takes to pass through the CAT and rigctld command processors when
// they are backed by a simulated radio. simulator builds that radio, fixed at 14074000 Hz in DIGU
// mode and connected. catRequest and rigCtlRequest each build one processor, then time only
// handle() in every iteration. store awaits the task that handle() returns and writes its result
// into answer. The BENCHMARK_CAPTURE lines register one benchmark for each request string.
std::shared_ptr<SimulatedRadio> simulator()
{
    return std::make_shared<SimulatedRadio>(RadioSnapshot({.frequencyHz = 14074000,
                                                           .mode = QStringLiteral("DIGU"),
                                                           .isConnected = true,
                                                           .slice = QStringLiteral("A"),
                                                           .station = QStringLiteral("Maestro")}),
                                            [](const RadioSnapshot &) {});
}

template <typename T>
QCoro::Task<void> store(QCoro::Task<T> task, T &out)
{
    // Awaiting here copies the handler's result into the caller's variable, because the benchmark
    // loop cannot co_await.
    out = co_await std::move(task);
}

void catRequest(benchmark::State &state, const char *request)
{
    // The processor is built before the loop, so its construction cost stays out of the timed
    // iterations.
    CATCommandProcessor processor(simulator(), true);
    const QString command = QString::fromLatin1(request);
    std::optional<QString> answer;
    for (auto _ : state) {
        auto done = store(processor.handle(command), answer);
        // Reading answer keeps the compiler from discarding the request as unused work.
        benchmark::DoNotOptimize(answer);
    }
}

void rigCtlRequest(benchmark::State &state, const char *line)
{
    RigCtlCommandProcessor processor(simulator(), true);
    const QString request = QString::fromLatin1(line);
    QString answer;
    for (auto _ : state) {
        auto done = store(processor.handle(request), answer);
        benchmark::DoNotOptimize(answer);
    }
}

} // namespace

BENCHMARK_CAPTURE(catRequest, readFrequency, "FA");
BENCHMARK_CAPTURE(catRequest, setFrequency, "FA00007074000");
BENCHMARK_CAPTURE(catRequest, information, "IF");
BENCHMARK_CAPTURE(rigCtlRequest, readFrequency, "f");
BENCHMARK_CAPTURE(rigCtlRequest, setMode, "M PKTUSB 3000");

BENCHMARK_MAIN();
