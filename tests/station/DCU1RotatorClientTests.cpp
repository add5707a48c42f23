/*
 * Tests the DCU1 rotator protocol helpers, the reply buffer that turns a byte stream into azimuth
 * readings, and the TCP client run against a fake controller on localhost. The protocol and buffer
 * tests call pure functions and compare strings and numbers. Each client test builds a Harness,
 * which starts the fake, creates the client with callbacks that record every state report and
 * azimuth, then drives it with runTask, waitUntil and settle. Retry delays are shortened to
 * milliseconds by quickRetries or pushed beyond any test's length by noRetries.
 */
#include "KivoCore/station/DCU1RotatorClient.h"
#include "KivoCore/support/KivoError.h"
#include "fakes/FakeDCU1Controller.h"
#include "support/RunTask.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

using namespace kivo;
using namespace kivo::test;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using State = DCU1RotatorClient::State;

namespace {

QByteArray turn(double bearing)
{
    return DCU1Protocol::turnCommand(bearing).value_or("<none>");
}

// Pairs a state with its status text so whole report sequences can be matched with ElementsAre;
// PrintTo lets gtest print both when they differ.
struct Report {
    State state;
    QString status;
    bool operator==(const Report &) const = default;
    friend void PrintTo(const Report &r, std::ostream *os)
    {
        *os << rawValue(r.state).toStdString() << " \"" << r.status.toStdString() << '"';
    }
};

// Retries in milliseconds instead of seconds.
constexpr DCU1RotatorTiming quickRetries{2ms, 15ms};
// Retries that never come within a test.
constexpr DCU1RotatorTiming noRetries{1h, 1h};

// Members are destroyed in reverse order, so the client goes first, before the fake and before the
// lists its callbacks append to.
struct Harness {
    FakeDCU1Controller controller;
    QList<Report> reports;
    QList<double> azimuths;
    std::unique_ptr<DCU1RotatorClient> client;

    // The fake listens on a port it picks, and the client is then pointed at that port on
    // 127.0.0.1.
    explicit Harness(DCU1RotatorTiming timing = quickRetries, int pollMilliseconds = 5000)
    {
        EXPECT_TRUE(controller.listen());
        make(QStringLiteral("127.0.0.1"), controller.port(), timing, pollMilliseconds);
    }

    // Replaces any existing client. Both callbacks capture this, so they record into whichever
    // Harness built the client.
    void make(const QString &host, quint16 port, DCU1RotatorTiming timing, int pollMilliseconds)
    {
        client = std::make_unique<DCU1RotatorClient>(
            DCU1RotatorClient::Options{
                .host = host, .port = port, .pollMilliseconds = pollMilliseconds, .timing = timing},
            [this](State s, const QString &text) {
                reports.append({s, text});
            },
            [this](double degrees) { azimuths.append(degrees); });
    }

    QString endpoint() const { return QStringLiteral("127.0.0.1:") + QString::number(controller.port()); }

    // Searches every report so far, not just the latest, so a state the client has already moved
    // past still counts.
    bool waitForState(State state, const QString &status)
    {
        return waitUntil([&] { return reports.contains(Report{state, status}); });
    }

    bool connect()
    {
        client->start();
        return waitForState(State::Connected, QStringLiteral("Connected to ") + endpoint());
    }
};

// Runs the task with a two-second limit and returns the KivoError message. A task that finishes
// returns "<no error>", so an expected message shows up as a visible mismatch; other exception
// types propagate.
QString failureOf(QCoro::Task<void> task)
{
    try {
        runTask(std::move(task), 2s);
    } catch (const KivoError &error) {
        return error.message();
    }
    return QStringLiteral("<no error>");
}

} // namespace

TEST(DCU1Protocol, TurnCommandFoldsAndRoundsTheBearing)
{
    // Each command is "AP1", a three-digit bearing, then ";AM1;". 123.5 rounds up to 124, and
    // 359.6 rounds to 360, which folds back to 000.
    EXPECT_EQ(turn(0), "AP1000;AM1;");
    EXPECT_EQ(turn(7.4), "AP1007;AM1;");
    EXPECT_EQ(turn(123.5), "AP1124;AM1;");
    EXPECT_EQ(turn(359.6), "AP1000;AM1;");
    // Negative and multi-turn bearings fold into range: -90 becomes 270, and 765 becomes 45.
    EXPECT_EQ(turn(-90), "AP1270;AM1;");
    EXPECT_EQ(turn(720 + 45), "AP1045;AM1;");
    // Any finite number folds into range before it becomes an integer.
    EXPECT_EQ(turn(1e300).size(), 11);
    // Eleven characters is the full "AP1xxx;AM1;" length, so even huge magnitudes give three
    // digits.
    EXPECT_EQ(turn(-1e300).size(), 11);
}

TEST(DCU1Protocol, TurnCommandRefusesBearingsThatAreNotNumbers)
{
    // NaN and both infinities cannot be folded, so the result is an empty optional.
    EXPECT_FALSE(DCU1Protocol::turnCommand(std::nan("")));
    EXPECT_FALSE(DCU1Protocol::turnCommand(std::numeric_limits<double>::infinity()));
    EXPECT_FALSE(DCU1Protocol::turnCommand(-std::numeric_limits<double>::infinity()));
}

TEST(DCU1Protocol, ReadsAzimuthRepliesOnly)
{
    // A reading counts only at the start of the text or right after a ";", and it needs its own
    // ";" terminator. Spaces around it and one decimal place are accepted.
    EXPECT_THAT(DCU1Protocol::azimuths(QStringLiteral("123;")), ElementsAre(123.0));
    EXPECT_THAT(DCU1Protocol::azimuths(QStringLiteral(";090;")), ElementsAre(90.0));
    EXPECT_THAT(DCU1Protocol::azimuths(QStringLiteral(" 45.5 ;")), ElementsAre(45.5));
    // Values from 360 to 450 are reduced by 360 (400 becomes 40, 450 becomes 90). Anything above
    // 450, four digits, or two decimal places gives no reading.
    EXPECT_THAT(DCU1Protocol::azimuths(QStringLiteral("400;")), ElementsAre(40.0));
    EXPECT_THAT(DCU1Protocol::azimuths(QStringLiteral("450;")), ElementsAre(90.0));
    EXPECT_THAT(DCU1Protocol::azimuths(QStringLiteral("451;")), IsEmpty());
    EXPECT_THAT(DCU1Protocol::azimuths(QStringLiteral("1234;")), IsEmpty());
    EXPECT_THAT(DCU1Protocol::azimuths(QStringLiteral("12.34;")), IsEmpty());
    EXPECT_THAT(DCU1Protocol::azimuths(QStringLiteral("12")), IsEmpty());
    // The second value has no ";" of its own before it: the first took it.
    EXPECT_THAT(DCU1Protocol::azimuths(QStringLiteral("123;124;")), ElementsAre(123.0));
    EXPECT_THAT(DCU1Protocol::azimuths(QStringLiteral("123;;124;")), ElementsAre(123.0, 124.0));
    // Turn-command text is never mistaken for a reading.
    EXPECT_THAT(DCU1Protocol::azimuths(QStringLiteral("AP1123;AM1;")), IsEmpty());
}

TEST(DCU1ReplyBuffer, JoinsSplitRepliesAndConsumesThem)
{
    DCU1ReplyBuffer buffer;
    EXPECT_THAT(buffer.append("12"), IsEmpty());
    // The "12" held back from the first append joins "3;" to complete 123, and nothing is left
    // over.
    EXPECT_THAT(buffer.append("3;"), ElementsAre(123.0));
    EXPECT_TRUE(buffer.text().isEmpty());

    EXPECT_THAT(buffer.append("090;;27"), ElementsAre(90.0));
    // Only the first value is read, and the unterminated "27" stays buffered for the next append.
    EXPECT_EQ(buffer.text(), QStringLiteral("27"));
}

TEST(DCU1ReplyBuffer, DropsBytesThatAreNotASCII)
{
    DCU1ReplyBuffer buffer;
    // A chunk carrying a non-ASCII byte yields nothing and leaves nothing buffered; the clean
    // chunk after it reads normally.
    EXPECT_THAT(buffer.append("\xff"
                              "123;"),
                IsEmpty());
    EXPECT_TRUE(buffer.text().isEmpty());
    EXPECT_THAT(buffer.append("045;"), ElementsAre(45.0));
}

TEST(DCU1ReplyBuffer, CutsToTheLast1024CharactersOnlyBeyond4096)
{
    // Whole at exactly 4096: the reply inside is not at the start, so unread.
    DCU1ReplyBuffer whole;
    // 3072 plus 1024 is exactly 4096, so nothing is cut. The reply sits at offset 3072, neither at
    // the start nor after a ";", so it stays unread.
    EXPECT_THAT(whole.append(QByteArray(3072, 'x')), IsEmpty());
    EXPECT_THAT(whole.append("123;" + QByteArray(1020, 'y')), IsEmpty());
    EXPECT_EQ(whole.text().size(), 4096);

    // One more character: the last 1024 remain and begin with the reply.
    DCU1ReplyBuffer cut;
    // 3073 plus 1024 is 4097, so only the last 1024 characters are kept. They begin with "123;",
    // which now sits at the start and is read, leaving 1020 'y'.
    EXPECT_THAT(cut.append(QByteArray(3073, 'x')), IsEmpty());
    EXPECT_THAT(cut.append("123;" + QByteArray(1020, 'y')), ElementsAre(123.0));
    EXPECT_EQ(cut.text(), QString(1020, QLatin1Char('y')));
}

TEST(DCU1RotatorClient, ConnectsPollsAndReportsAzimuths)
{
    Harness h(quickRetries, 50);
    // The 50 ms request comes back as 100 ms.
    EXPECT_EQ(h.client->pollMilliseconds(), 100);
    h.controller.setAzimuth(217);
    ASSERT_TRUE(h.connect());

    ASSERT_TRUE(waitUntil([&] { return h.controller.pollCount() >= 3 && h.azimuths.size() >= 3; }));
    EXPECT_EQ(h.azimuths.first(), 217.0);
    // Polling alone adds nothing to the commands the fake records.
    EXPECT_TRUE(h.controller.commands().isEmpty());
    EXPECT_EQ(h.reports.first(), (Report{State::Connecting, "Connecting to " + h.endpoint()}));
    EXPECT_EQ(h.reports.at(1), (Report{State::Connected, "Connected to " + h.endpoint()}));
}

TEST(DCU1RotatorClient, SendsTurnStopAndRotateAsExactBytes)
{
    Harness h;
    ASSERT_TRUE(h.connect());

    runTask(h.client->turn(7.4));
    runTask(h.client->stopRotation());
    runTask(h.client->rotate(true));
    runTask(h.client->rotate(false));
    runTask(h.client->turn(-90));

    // Bytes arrive in call order with no separators: turn 7.4, ";" to stop, "U" and "D" for the
    // two directions, then turn -90 as 270.
    const QByteArray expected = "AP1007;AM1;;UDAP1270;AM1;";
    ASSERT_TRUE(waitUntil([&] { return h.controller.commands() == expected; }))
        << h.controller.commands().toStdString();
}

TEST(DCU1RotatorClient, SendsNothingForABearingThatIsNotANumber)
{
    Harness h;
    ASSERT_TRUE(h.connect());
    EXPECT_EQ(failureOf(h.client->turn(std::nan(""))), QStringLiteral("The rotator bearing is invalid."));
    EXPECT_EQ(failureOf(h.client->turn(std::numeric_limits<double>::infinity())),
              QStringLiteral("The rotator bearing is invalid."));
    runTask(h.client->stopRotation());
    ASSERT_TRUE(waitUntil([&] { return !h.controller.commands().isEmpty(); }));
    // The lone ";" from the stop shows that neither refused bearing sent any bytes.
    EXPECT_EQ(h.controller.commands(), ";");
}

TEST(DCU1RotatorClient, ReadsARepliesSplitAcrossPackets)
{
    Harness h;
    // The fake stops answering polls, so only the raw bytes sent below can produce readings.
    h.controller.setAzimuth(std::nullopt);
    ASSERT_TRUE(h.connect());

    h.controller.sendRaw("12");
    settle();
    EXPECT_THAT(h.azimuths, IsEmpty());
    h.controller.sendRaw("3;");
    ASSERT_TRUE(waitUntil([&] { return !h.azimuths.isEmpty(); }));
    h.controller.sendRaw("04");
    h.controller.sendRaw("5.5;");
    ASSERT_TRUE(waitUntil([&] { return h.azimuths.size() == 2; }));
    settle();
    EXPECT_THAT(h.azimuths, ElementsAre(123.0, 45.5));
}

TEST(DCU1RotatorClient, RefusesCommandsWhileNotConnected)
{
    // noRetries keeps the client in Reconnecting for the rest of the test. The first turn is
    // refused before start was ever called.
    Harness h(noRetries);
    EXPECT_EQ(failureOf(h.client->turn(90)), QStringLiteral("Rotator is not connected."));

    ASSERT_TRUE(h.connect());
    h.controller.dropClients();
    ASSERT_TRUE(h.waitForState(State::Reconnecting, QStringLiteral("Connection closed \u2014 retrying")));
    EXPECT_EQ(failureOf(h.client->turn(90)), QStringLiteral("Rotator is not connected."));
    EXPECT_EQ(failureOf(h.client->stopRotation()), QStringLiteral("Rotator is not connected."));
    EXPECT_EQ(failureOf(h.client->rotate(true)), QStringLiteral("Rotator is not connected."));
    // Refusing a command leaves the connection state alone.
    settle();
    EXPECT_EQ(h.reports.last(), (Report{State::Reconnecting, QStringLiteral("Connection closed \u2014 retrying")}));
}

TEST(DCU1RotatorClient, ReconnectsAfterADropAndStartsTheDelaysAgain)
{
    Harness h;
    ASSERT_TRUE(h.connect());
    h.reports.clear();

    h.controller.dropClients();
    ASSERT_TRUE(waitUntil([&] { return h.controller.connectionCount() == 2 && h.reports.size() >= 3; }));
    ASSERT_TRUE(h.waitForState(State::Connected, "Connected to " + h.endpoint()));
    EXPECT_THAT(h.reports,
                ElementsAre(Report{State::Reconnecting, QStringLiteral("Connection closed \u2014 retrying")},
                            Report{State::Reconnecting, "Reconnecting to " + h.endpoint()},
                            Report{State::Connected, "Connected to " + h.endpoint()}));
    // A successful reconnection resets the attempt count to zero.
    EXPECT_EQ(h.client->reconnectAttempt(), 0);

    runTask(h.client->turn(180));
    ASSERT_TRUE(waitUntil([&] { return h.controller.commands() == "AP1180;AM1;"; }));
}

TEST(DCU1RotatorClient, KeepsRetryingARefusedControllerUntilItListens)
{
    Harness h;
    // The same port is reused later, so the client's fixed endpoint becomes reachable again.
    const quint16 port = h.controller.port();
    h.controller.stopListening();
    h.client->start();

    ASSERT_TRUE(waitUntil([&] { return h.client->reconnectAttempt() >= 5; }));
    // Index 0 is the initial Connecting report, so the first failure is at index 1.
    const Report firstFailure = h.reports.at(1);
    EXPECT_EQ(firstFailure.state, State::Reconnecting);
    EXPECT_TRUE(firstFailure.status.startsWith(QStringLiteral("Connection failed: ")));
    EXPECT_TRUE(firstFailure.status.endsWith(QStringLiteral(" \u2014 retrying")));

    ASSERT_TRUE(h.controller.listen(port));
    ASSERT_TRUE(h.waitForState(State::Connected, "Connected to " + h.endpoint()));
    EXPECT_EQ(h.client->reconnectAttempt(), 0);
}

TEST(DCU1RotatorClient, WaitsTwoFourEightThenFifteenSeconds)
{
    const DCU1RotatorTiming timing;
    std::vector<long long> seconds;
    for (int failures = 1; failures <= 7; ++failures)
        seconds.push_back(
            std::chrono::duration_cast<std::chrono::seconds>(DCU1RotatorClient::retryDelay(failures, timing)).count());
    // Delays double from 2 s and are capped at 15 s, so the fourth failure's 16 s is held at 15
    // and stays there.
    EXPECT_THAT(seconds, ElementsAre(2, 4, 8, 15, 15, 15, 15));
}

TEST(DCU1RotatorClient, StopDuringAPendingReconnectionEndsAtDisconnected)
{
    Harness h(DCU1RotatorTiming{50ms, 50ms});
    ASSERT_TRUE(h.connect());
    h.controller.dropClients();
    ASSERT_TRUE(h.waitForState(State::Reconnecting, QStringLiteral("Connection closed \u2014 retrying")));

    h.client->stop();
    // 150 ms allows several 50 ms retries. A connection count still at one shows that stop
    // cancelled the pending reconnection.
    settle(150ms);
    EXPECT_EQ(h.reports.last(), (Report{State::Stopped, QStringLiteral("Disconnected")}));
    EXPECT_EQ(h.controller.connectionCount(), 1);
}

TEST(DCU1RotatorClient, IgnoresTheConnectionItNoLongerHolds)
{
    Harness h;
    ASSERT_TRUE(h.connect());
    h.client->stop();
    h.client->start();
    // Exactly five reports confirm that the stopped connection added no further reports after the
    // restart.
    ASSERT_TRUE(waitUntil([&] { return h.reports.size() >= 5; }));
    settle();
    const QString endpoint = h.endpoint();
    EXPECT_THAT(h.reports, ElementsAre(Report{State::Connecting, "Connecting to " + endpoint},
                                       Report{State::Connected, "Connected to " + endpoint},
                                       Report{State::Stopped, QStringLiteral("Disconnected")},
                                       Report{State::Connecting, "Connecting to " + endpoint},
                                       Report{State::Connected, "Connected to " + endpoint}));
}

TEST(DCU1RotatorClient, FailsWithoutRetryOnAnEmptyHostOrPort)
{
    for (const auto &[host, port] :
         {std::pair{QStringLiteral("  \n"), quint16(4001)}, std::pair{QStringLiteral("127.0.0.1"), quint16(0)}}) {
        Harness h;
        h.make(host, port, quickRetries, 100);
        h.client->start();
        settle();
        // A whitespace-only host or a zero port gives a single Failed report, with no Connecting
        // report and no retry.
        EXPECT_THAT(h.reports,
                    ElementsAre(Report{State::Failed, QStringLiteral("Enter the rotator TCP host and port")}));
    }
}

TEST(DCU1RotatorClient, StopsOnlyAContinuousRotationItBeganBeforeTheLinkCloses)
{
    for (const auto &[sent, atClose] :
         {std::pair<QByteArray, QByteArray>{"", ""}, {"U", "U;"}, {"D;", "D;"}, {"UT", "UAP1090;AM1;"}}) {
        Harness h;
        ASSERT_TRUE(h.connect());
        for (const char c : sent)
            runTask(c == 'T'   ? h.client->turn(90)
                    : c == ';' ? h.client->stopRotation()
                               : h.client->rotate(c == 'U'));
        h.client->stop();
        const QList expected{atClose};
        EXPECT_TRUE(waitUntil([&] { return h.controller.commandsAtClose() == expected; })) << sent.toStdString();
    }
}
