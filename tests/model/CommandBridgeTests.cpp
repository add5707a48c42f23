// Logging software's view: both servers on the simulator over real sockets.

#include "KivoCore/radio/SimulatedRadio.h"
#include "QuendKivoApp/model/CommandBridge.h"
#include "fakes/RecordingRadio.h"
#include "support/QtPrinters.h"
#include "support/RawClient.h"
#include "support/RunTask.h"

#include <QTcpServer>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace kivo;
using namespace kivo::test;
using ::testing::Contains;
using ::testing::ElementsAre;

namespace {

// Port 0 on both listeners lets the operating system pick free ports, so these tests never collide
// with a running bridge or with each other; each test then asks the bridge for the port it really
// got.
AppConfiguration onFreePorts()
{
    AppConfiguration configuration = AppConfiguration::firstRun();
    configuration.catPort = 0;
    configuration.rigCtlPort = 0;
    return configuration;
}

// The simulator starts at 14074000 Hz in DIGU, which fixes the expected answers below; its second
// argument is a callback that ignores every snapshot.
std::shared_ptr<SimulatedRadio> simulator()
{
    return std::make_shared<SimulatedRadio>(RadioSnapshot({.frequencyHz = 14074000,
                                                           .mode = QStringLiteral("DIGU"),
                                                           .isConnected = true,
                                                           .slice = QStringLiteral("A"),
                                                           .station = QStringLiteral("Maestro")}),
                                            [](const RadioSnapshot &) {});
}

} // namespace

TEST(CommandBridgeEndToEnd, CATClientReadsAndSetsTheFrequency)
{
    QStringList log;
    // The logger lambda appends each line to log, so the listening and client-connected messages
    // can be checked once the exchange is over.
    CommandBridge bridge(simulator(), [&](const QString &line) { log.append(line); });
    bridge.start(onFreePorts());
    RawClient cat(bridge.catPort());
    // The CAT frequency answer pads to 11 digits, so 14074000 comes back as "FA" + "00014074000" +
    // ";", 14 bytes in all.
    cat.send("FA;");
    EXPECT_EQ(cat.read(14), QByteArray("FA00014074000;"));
    // Setting the frequency sends no reply, so the next FA; read is what shows the new value took
    // effect.
    cat.send("FA00007074000;");
    cat.send("FA;");
    EXPECT_EQ(cat.read(14), QByteArray("FA00007074000;"));
    EXPECT_THAT(log, Contains(QStartsWith(QStringLiteral("CAT: Listening on 127.0.0.1:"))));
    EXPECT_THAT(log, Contains(QStringLiteral("CAT: Client connected")));
}

TEST(CommandBridgeEndToEnd, RigCtlClientGetsItsAnswers)
{
    CommandBridge bridge(simulator(), {});
    bridge.start(onFreePorts());
    RawClient rig(bridge.rigCtlPort());
    rig.send("f\n");
    // Rigctl answers are unpadded and end with a newline: eight digits plus "\n" gives 9 bytes.
    EXPECT_EQ(rig.read(9), QByteArray("14074000\n"));
    rig.send("F 7074000\n");
    EXPECT_EQ(rig.read(7), QByteArray("RPRT 0\n"));
    // An unknown command gets its own error report and the session keeps serving, as the next f
    // still returns the 7074000 set earlier.
    rig.send("get_everything\n");
    EXPECT_EQ(rig.read(8), QByteArray("RPRT -4\n"));
    rig.send("f\n");
    EXPECT_EQ(rig.read(8), QByteArray("7074000\n"));
}

TEST(CommandBridgeEndToEnd, SplitAndBatchedRequestsAreAnsweredInOrder)
{
    CommandBridge bridge(simulator(), {});
    bridge.start(onFreePorts());
    RawClient cat(bridge.catPort());
    // The settle pauses make each fragment arrive as a separate read, so the bridge must join
    // "F"+"A;" and "MD"+";" across reads and still answer in order: 14 + 6 + 4 = 24 bytes.
    cat.send("F");
    settle(20ms);
    cat.send("A;ID;MD");
    settle(20ms);
    cat.send(";");
    EXPECT_EQ(cat.read(24), QByteArray("FA00014074000;ID019;MD9;"));
    RawClient rig(bridge.rigCtlPort());
    rig.send("t\nm\nf\n");
    // The m answer spans two lines and the simulator's DIGU is reported as PKTUSB: 2 + 7 + 2 + 9 =
    // 20 bytes.
    EXPECT_EQ(rig.read(20), QByteArray("0\nPKTUSB\n0\n14074000\n"));
}

// A logger's poll must not unkey the operator's transmission.
TEST(CommandBridgeEndToEnd, AClientThatOnlyReadLeavesTheTransmitterAlone)
{
    // RecordingRadio lists every backend call by name, which lets the test prove that no
    // setTransmit was ever issued.
    auto radio = std::make_shared<RecordingRadio>(connectedSnapshot());
    radio->primary = 14074000;
    CommandBridge bridge(radio, {});
    bridge.start(onFreePorts());
    {
        RawClient cat(bridge.catPort());
        cat.send("FA;");
        EXPECT_EQ(cat.read(14), QByteArray("FA00014074000;"));
    }
    // The pause gives the bridge time to handle the disconnect; a read-only session must end with
    // just the two reads recorded.
    settle(100ms);
    EXPECT_THAT(radio->calls, ElementsAre("snapshot()", "primaryFrequency()"));
}

// A "TX;" still with the radio when the client vanishes must not leave the
// transmitter keyed: the unkey comes after it.
TEST(CommandBridgeEndToEnd, AKeyStillInFlightIsFollowedByTheUnkey)
{
    auto radio = std::make_shared<RecordingRadio>(connectedSnapshot());
    // The delay keeps the key request unfinished long enough for the client to disconnect before
    // it lands.
    radio->transmitDelay = 60ms;
    AppConfiguration configuration = onFreePorts();
    configuration.allowCATTransmit = true;
    CommandBridge bridge(radio, {});
    bridge.start(configuration);
    {
        RawClient cat(bridge.catPort());
        cat.send("TX;");
        // This waits only until the key request has been issued, not finished, so the disconnect
        // at the end of the block races the in-flight key.
        ASSERT_TRUE(waitUntil([&] { return radio->calls.contains(QStringLiteral("setTransmit(microphone)")); }));
    }
    // Two landed transmits means the key and the unkey both completed, and the call order below
    // shows the unkey came last, leaving the radio unkeyed.
    ASSERT_TRUE(waitUntil([&] { return radio->transmitsLanded == 2; }));
    EXPECT_FALSE(radio->current.isTransmitting);
    EXPECT_THAT(radio->calls, ElementsAre("snapshot()", "setTransmit(microphone)", "setTransmit(false)"));
}

TEST(CommandBridgeStart, APortInUseFailsAndLeavesNothingListening)
{
    // The occupant holds a real local port, so giving it to rigctld forces that listener to fail
    // during start.
    QTcpServer occupant;
    ASSERT_TRUE(occupant.listen(QHostAddress::LocalHost, 0));
    AppConfiguration configuration = onFreePorts();
    configuration.rigCtlPort = occupant.serverPort();
    QStringList log;
    CommandBridge bridge(simulator(), [&](const QString &line) { log.append(line); });
    try {
        bridge.start(configuration);
        FAIL() << "start succeeded with the rigctld port taken";
    } catch (const KivoError &error) {
        EXPECT_THAT(error.message(),
                    QStartsWith(QStringLiteral("Could not listen on 127.0.0.1:%1: ").arg(occupant.serverPort())));
    }
    // A failed start must undo the CAT listener too: not running, CAT port reported as 0, and a
    // stop line logged for it.
    EXPECT_FALSE(bridge.isRunning());
    EXPECT_EQ(bridge.catPort(), 0);
    EXPECT_THAT(log, Contains(QStringLiteral("CAT: Listener stopped on port 0")));
    EXPECT_THAT(log, Contains(QStartsWith(QStringLiteral("RigCtlD: Listener failed on port "))));
}
