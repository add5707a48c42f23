/*
 * Drives RigCtlCommandProcessor one line at a time against a RecordingRadio. Each test checks both
 * the text answer and the backend calls the line causes. Every line calls snapshot() first, so
 * expectExchanges prepends that call and each exchange lists only what follows it. A done set
 * answers RPRT 0, a refused or failed line answers RPRT -1, and a line that is not understood
 * answers RPRT -4. The last test runs the processor on a SimulatedRadio to show that sets are read
 * back.
 */
#include "KivoCore/radio/RigCtlCommandProcessor.h"
#include "KivoCore/radio/SimulatedRadio.h"
#include "fakes/RecordingRadio.h"
#include "support/QtPrinters.h"
#include "support/RunTask.h"

#include <gtest/gtest.h>

using namespace kivo;
using namespace kivo::test;

namespace {

const QString ok = QStringLiteral("RPRT 0\n");
const QString failed = QStringLiteral("RPRT -1\n");
const QString unknown = QStringLiteral("RPRT -4\n");

// One line and what the client and the radio see of it. `calls` are the
// backend calls after the snapshot that every line takes first.
struct Exchange {
    QString line;
    QString answer;
    QStringList calls;
};

class RigCtlCommandProcessorTest : public ::testing::Test {
protected:
    // The processor is built with transmit allowed (true). The guarded processor in a later test
    // passes false.
    std::shared_ptr<RecordingRadio> radio = std::make_shared<RecordingRadio>();
    RigCtlCommandProcessor processor{radio, true};

    void expectExchanges(RigCtlCommandProcessor &target, const QList<Exchange> &exchanges)
    {
        for (const Exchange &exchange : exchanges) {
            SCOPED_TRACE(exchange.line.toStdString());
            // Cleared before each line so the comparison sees only that line's calls.
            radio->calls.clear();
            // runTask gives up after 2 s, so a handler that never finishes fails the test instead
            // of hanging.
            EXPECT_EQ(runTask(target.handle(exchange.line), 2s), exchange.answer);
            EXPECT_EQ(radio->calls, QStringList{"snapshot()"} + exchange.calls);
        }
    }

    void expectExchanges(const QList<Exchange> &exchanges) { expectExchanges(processor, exchanges); }
};

TEST_F(RigCtlCommandProcessorTest, ReadsAnswerPlainValues)
{
    // A trailing "\r" is ignored on reads. The mode answer has a second line, 0, for the passband.
    expectExchanges({{"f", "14074000\n", {}},
                     {"f\r", "14074000\n", {}},
                     {"m", "PKTUSB\n0\n", {}},
                     {"t", "0\n", {}},
                     {"\\get_info", "Quend-Kivo\n", {}}});
}

TEST_F(RigCtlCommandProcessorTest, ModeReadUsesHamlibNames)
{
    // DIGU and DIGL map to the PKT names, and both NFM and DFM read as FM. Lower-case radio names
    // are accepted. A name with no mapping, such as FDV, passes through unchanged.
    const QList<std::pair<const char *, const char *>> modes{
        {"DIGU", "PKTUSB\n0\n"}, {"digl", "PKTLSB\n0\n"}, {"NFM", "FM\n0\n"},
        {"DFM", "FM\n0\n"},      {"usb", "USB\n0\n"},     {"FDV", "FDV\n0\n"},
    };
    for (const auto &[mode, answer] : modes) {
        radio->current.mode = QString::fromLatin1(mode);
        expectExchanges({{"m", answer, {}}});
    }
}

TEST_F(RigCtlCommandProcessorTest, WhileDisconnectedOnlyFrequencyAndModeReadsFail)
{
    radio->current.isConnected = false;
    radio->current.isTransmitting = true;
    // While disconnected, the PTT state is still answered from the snapshot ("1") and so is the
    // info line.
    expectExchanges({{"f", failed, {}}, {"m", failed, {}}, {"t", "1\n", {}}, {"\\get_info", "Quend-Kivo\n", {}}});
}

TEST_F(RigCtlCommandProcessorTest, FrequencySetTakesOnlyAWholePositiveNumber)
{
    // A leading plus sign is accepted, so "+7074000" sets 7074000.
    expectExchanges({{"F 14074000", ok, {"setFrequency(14074000)"}}, {"F +7074000", ok, {"setFrequency(7074000)"}}});
    // Fractions, zero, negatives, text, a second space, an extra argument and a value past the
    // integer range are all refused before any backend call.
    for (const char *line :
         {"F 14074000.000000", "F 0", "F -5", "F abc", "F  14074000", "F 14074000 1", "F 99999999999999999999"})
        expectExchanges({{line, failed, {}}});
    // A backend failure still records the call but turns the answer into RPRT -1.
    radio->failOn("setFrequency");
    expectExchanges({{"F 7074000", failed, {"setFrequency(7074000)"}}});
}

TEST_F(RigCtlCommandProcessorTest, ModeSetPassesTheRadiosNameAndIgnoresThePassband)
{
    // Hamlib names map back to the radio's names, case-insensitively. The passband argument and
    // extra spaces are ignored. An unknown name such as XYZ is sent to the radio upper-cased.
    expectExchanges({{"M PKTUSB 3000", ok, {"setMode(DIGU)"}},
                     {"M pktlsb", ok, {"setMode(DIGL)"}},
                     {"M  usb", ok, {"setMode(USB)"}},
                     {"M XYZ", ok, {"setMode(XYZ)"}}});
    radio->failOn("setMode");
    expectExchanges({{"M XYZ", failed, {"setMode(XYZ)"}}});
}

TEST_F(RigCtlCommandProcessorTest, PTTKeysForOneToThreeUnkeysForZeroAndRefusesAnythingElse)
{
    // 1 keys plainly, 2 keys microphone, 3 keys data, and 0 unkeys. Anything else fails without a
    // call: a non-digit, a leading zero, 4, -1, or a second space.
    expectExchanges({{"T 1", ok, {"setTransmit(true)"}},
                     {"T 0", ok, {"setTransmit(false)"}},
                     {"T 2", ok, {"setTransmit(microphone)"}},
                     {"T 3", ok, {"setTransmit(data)"}},
                     {"T x", failed, {}},
                     {"T 01", failed, {}},
                     {"T 4", failed, {}},
                     {"T  1", failed, {}},
                     {"T -1", failed, {}}});
    radio->failOn("setTransmit");
    expectExchanges({{"T 0", failed, {"setTransmit(false)"}}});
}

TEST_F(RigCtlCommandProcessorTest, WithoutTransmitPermissionKeyingIsRefusedButUnkeyingWorks)
{
    // Without permission, keying is refused before any backend call. Unkeying and frequency sets
    // still pass through.
    RigCtlCommandProcessor guarded(radio, false);
    expectExchanges(guarded, {{"T 1", failed, {}},
                              {"T 2", failed, {}},
                              {"T 3", failed, {}},
                              {"T 0", ok, {"setTransmit(false)"}},
                              {"F 7074000", ok, {"setFrequency(7074000)"}}});
}

TEST_F(RigCtlCommandProcessorTest, EverythingElseIsUnknown)
{
    // Unknown covers empty and blank lines, set letters with no argument, a read letter given an
    // argument, long-form backslash commands other than get_info, and a tab used as a separator.
    for (const char *line : {"", "   ", "F", "M", "T", "f 14074000", "\\get_freq", "\\set_freq 14074000", "v", "F\t1"})
        expectExchanges({{line, unknown, {}}});
}

TEST_F(RigCtlCommandProcessorTest, ABrokenSnapshotIsAFailureNotAnException)
{
    // An exception from snapshot() becomes RPRT -1 rather than escaping handle().
    radio->failOn("snapshot");
    EXPECT_EQ(runTask(processor.handle("f"), 2s), failed);
}

TEST(RigCtlOnSimulatorTest, SetsReadBack)
{
    auto radio = std::make_shared<SimulatedRadio>(connectedSnapshot(), nullptr);
    RigCtlCommandProcessor processor(radio, true);
    const auto ask = [&processor](const char *line) { return runTask(processor.handle(line), 2s); };
    // Each set is read back through the simulator. The refused "F 0" leaves the earlier 7074000 in
    // place. "M USB 2400" ignores the passband.
    EXPECT_EQ(ask("F 7074000"), ok);
    EXPECT_EQ(ask("f"), "7074000\n");
    EXPECT_EQ(ask("M USB 2400"), ok);
    EXPECT_EQ(ask("m"), "USB\n0\n");
    EXPECT_EQ(ask("M PKTLSB"), ok);
    EXPECT_EQ(ask("m"), "PKTLSB\n0\n");
    EXPECT_EQ(ask("T 1"), ok);
    EXPECT_EQ(ask("t"), "1\n");
    EXPECT_EQ(ask("T 0"), ok);
    EXPECT_EQ(ask("t"), "0\n");
    EXPECT_EQ(ask("F 0"), failed);
    EXPECT_EQ(ask("f"), "7074000\n");
}

} // namespace
