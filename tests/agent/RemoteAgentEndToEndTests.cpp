// A logging program's CAT requests travelling through the command server
// and the agent client to a Remote Station Agent on loopback.

#include "QuendKivoApp/model/CommandBridge.h"
#include "fakes/RemoteAgentHarness.h"
#include "support/QtPrinters.h"
#include "support/RawClient.h"
#include "support/RunTask.h"
#include "support/Inspector.h"

#include <QJsonDocument>
#include <gtest/gtest.h>

namespace kivo {
namespace {

using test::FakeRemoteAgent;
using test::RawClient;
using test::RemoteAgentHarness;
using test::runTask;
using test::waitUntil;
using namespace std::chrono_literals;

RemoteAgentTiming endToEndTiming()
{
    RemoteAgentTiming timing = RemoteAgentHarness::quickTiming();
    // Short enough for the stall test, long enough for a TLS round trip of the
    // sanitized build on a loaded machine.
    timing.requestTimeout = 3s;
    timing.watchdogInterval = 50ms;
    return timing;
}

// Each test starts with the fake agent's stream up and a CommandBridge running over the harness's
// client. TearDown stops the bridge before the client, so the CAT side is gone before the client's
// stop task runs.
class RemoteAgentEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // If the stream never comes up, this ASSERT ends SetUp before the bridge exists.
        // TearDown's null check on bridge covers that case.
        ASSERT_TRUE(agent.startAndWaitForStream());
        AppConfiguration configuration = AppConfiguration::firstRun();
        // With port 0 the system picks a free port for each server. Tests connect to the port it
        // chose through bridge->catPort().
        configuration.catPort = 0;
        configuration.rigCtlPort = 0;
        // Without this, the "TX;" sent in the stall test would not be allowed to key the agent.
        configuration.allowCATTransmit = true;
        // The bridge shares the harness's client, so CAT requests reach the same fake agent the
        // tests inspect. The log handler is default-constructed.
        bridge = std::make_unique<CommandBridge>(agent.client, CommandBridge::LogHandler());
        bridge->start(configuration);
    }

    void TearDown() override
    {
        if (bridge)
            bridge->stop();
        // runTask waits for the client's stop to finish, so no client work is left running once
        // the fixture is destroyed.
        runTask(agent.client->stop());
    }

    // Command names in the order the fake agent received them. Only command requests are counted,
    // not state reads.
    QStringList commandsSent() const
    {
        QStringList sent;
        for (const FakeRemoteAgent::Request &request : agent.agent.commandRequests())
            sent << request.command();
        return sent;
    }

    // Reads radio.mox from the fake agent's own state document, not from the client's snapshot.
    // This shows what the agent itself believes.
    bool agentTransmits() const { return agent.agent.state.value("radio").toObject().value("mox").toBool(); }

    RemoteAgentHarness agent{{}, endToEndTiming()};
    std::unique_ptr<CommandBridge> bridge;
};

TEST_F(RemoteAgentEndToEndTest, ReadsTheAgentsFrequency)
{
    // 14 is the length of the reply: "FA", 11 digits and ";". The frequency comes from the agent's
    // state, so no command request is made.
    RawClient cat(bridge->catPort());
    cat.send("FA;");
    EXPECT_EQ(cat.read(14), QByteArray("FA00014074000;"));
    EXPECT_TRUE(agent.agent.commandRequests().isEmpty());
}

TEST_F(RemoteAgentEndToEndTest, TunesThroughTheAgent)
{
    RawClient cat(bridge->catPort());
    cat.send("FA00007074000;");
    ASSERT_TRUE(waitUntil([this] { return !agent.agent.commandRequests().isEmpty(); }));
    // The bridge turns "FA00007074000;" into set_frequency_hz with 7074000 Hz for VFO A.
    const FakeRemoteAgent::Request tune = agent.agent.commandRequests().first();
    EXPECT_EQ(tune.command(), "set_frequency_hz");
    EXPECT_EQ(tune.arguments(), QJsonObject({{"frequency_hz", 7074000}, {"vfo", "A"}}));

    // MD2 becomes set_mode with "USB". The following FA; answers with the frequency written just
    // before.
    cat.send("MD2;FA;");
    EXPECT_EQ(cat.read(14), QByteArray("FA00007074000;"));
    EXPECT_EQ(commandsSent(), QStringList({"set_frequency_hz", "set_mode"}));
    EXPECT_EQ(agent.agent.commandRequests().last().arguments().value("mode"), "USB");
}

TEST_F(RemoteAgentEndToEndTest, ARejectedCommandAnswersTheQuestionMark)
{
    agent.agent.setCommandHandler("set_frequency_hz", [](const FakeRemoteAgent::Request &) {
        return FakeRemoteAgent::Reply::failure("Frequency is outside the band plan.");
    });
    RawClient cat(bridge->catPort());
    cat.send("FA00007074000;");
    // The failure reply from the agent reaches the CAT client as "?;".
    EXPECT_EQ(cat.read(2), QByteArray("?;"));
    // Two set_frequency_hz requests reach the agent for the single FA write.
    EXPECT_EQ(agent.agent.commandRequests("set_frequency_hz").size(), 2);
}

// A client that keyed and left while the agent stalled is unkeyed once the
// agent answers again.
TEST_F(RemoteAgentEndToEndTest, AnUnkeyLostInAStallIsSentAgain)
{
    {
        // The block closes the RawClient while the agent stalls, so the client leaves while it is
        // still keyed.
        RawClient cat(bridge->catPort());
        cat.send("TX;");
        ASSERT_TRUE(waitUntil([this] { return agentTransmits(); }));
        agent.agent.stallCommands = true;
    }
    // Wait for the client to record that an unkey is still owed after the stall swallowed it.
    ASSERT_TRUE(waitUntil([this] { return test::Inspector::unkeyOwed(*agent.client); }));
    // The count taken before the stall ends is the index of the first request sent afterwards,
    // which must be the repeated unkey.
    const qsizetype sentInStall = agent.agent.commandRequests().size();
    agent.agent.stallCommands = false;
    ASSERT_TRUE(waitUntil([this] { return agent.events.contains("Unkey sent again after the radio answered"); }));
    const FakeRemoteAgent::Request unkey = agent.agent.commandRequests().value(sentInStall);
    // Command name and compact JSON arguments are joined into one string, so a single comparison
    // checks both.
    EXPECT_EQ(unkey.command() + QJsonDocument(unkey.arguments()).toJson(QJsonDocument::Compact),
              R"(set_ptt{"enabled":false})");
    EXPECT_FALSE(agentTransmits());
}

} // namespace
} // namespace kivo
