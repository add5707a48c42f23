// Every backend hands out its snapshot by value: reading it must not empty
// what the next reader gets.

#include "KivoCore/agent/RemoteAgentClient.h"
#include "KivoCore/flex/FlexRadioClient.h"
#include "KivoCore/flex/LegacyKIVOClient.h"
#include "KivoCore/flex/SmartLinkRadioClient.h"
#include "KivoCore/radio/SimulatedRadio.h"
#include "support/QtPrinters.h"
#include "support/RunTask.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace kivo {
namespace {

using test::runTask;
using Factory = std::function<std::unique_ptr<RadioControlling>()>;

// Each entry pairs the name that SCOPED_TRACE prints with a factory, so every backend under test
// is built fresh for its own iteration; the trailing constructor arguments are all null.
const std::pair<const char *, Factory> backends[] = {
    {"FlexRadio",
     [] {
         return std::make_unique<FlexRadioClient>(
             FlexRadioClient::Options{.host = "127.0.0.1", .port = 4992, .stationName = "Maestro", .sliceLetter = "A"},
             nullptr, nullptr);
     }},
    {"LegacyKIVO",
     [] {
         return std::make_unique<LegacyKIVOClient>(LegacyKIVOClient::Options{.host = "127.0.0.1", .port = 4532},
                                                   nullptr, nullptr);
     }},
    {"SmartLink",
     [] {
         return std::make_unique<SmartLinkRadioClient>(SmartLinkRadioClient::Options{.email = "op@example.org",
                                                                                     .password = "secret",
                                                                                     .stationName = "Maestro",
                                                                                     .sliceLetter = "A"},
                                                       nullptr, nullptr);
     }},
    {"RemoteAgent",
     [] {
         return std::make_unique<RemoteAgentClient>(RemoteAgentClient::Options{.baseURL = "https://127.0.0.1:8443",
                                                                               .token = "token",
                                                                               .ssl = QSslConfiguration()},
                                                    nullptr, nullptr);
     }},
    {"Simulated",
     [] {
         return std::make_unique<SimulatedRadio>(
             RadioSnapshot({.frequencyHz = 7074000, .mode = "USB", .slice = "A", .station = "Sim"}), nullptr);
     }},
};

// Reads the snapshot twice from one backend: the first read must carry a station and at least one
// VFO, and the second must equal it field for field.
TEST(BackendSnapshot, ReadingTwiceGivesTheSameWholeSnapshot)
{
    for (const auto &[name, make] : backends) {
        SCOPED_TRACE(name);
        // A new backend per name, so no state read by one backend's test reaches the next.
        const auto backend = make();
        const RadioSnapshot first = runTask(backend->snapshot());
        EXPECT_FALSE(first.station.isEmpty());
        EXPECT_FALSE(first.vfos.isEmpty());
        // Compared with the whole first value: a snapshot that moved its lists out to the first
        // reader would hand back empty VFOs here and differ.
        EXPECT_EQ(runTask(backend->snapshot()), first);
    }
}

} // namespace
} // namespace kivo
