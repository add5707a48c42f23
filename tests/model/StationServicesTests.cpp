// The station services of the application model against real loopback
// peers: the rotator controller, the RUMlog feed and the propagation report.

#include "QuendKivoApp/model/AppModel.h"
#include "fakes/FakeDCU1Controller.h"
#include "fakes/FakeFlexRadio.h"
#include "support/FreePorts.h"
#include "support/QtPrinters.h"
#include "support/RunTask.h"

#include <QTemporaryDir>
#include <QUdpSocket>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace kivo;
using namespace kivo::test;
using namespace std::chrono_literals;

namespace {

// The member order matters: `model` is initialised by calling dependencies(), which reads
// `directory` and captures `this` for `clock`, so both members must already exist when it runs,
// and members are built in declaration order.
struct Station {
    QTemporaryDir directory;
    // The model's monotonic time moves only when a test adds to this value. For example, `clock +=
    // 30s` in the rotator test is the only way its repeated-target rule sees time pass.
    std::chrono::milliseconds clock{1000000};
    std::unique_ptr<AppModel> model = std::make_unique<AppModel>(dependencies());

    // The propagation test also uses this function to build a second model of its own. The lambda
    // captures `this`, so the Station must outlive any model built from these dependencies. The
    // short idle-check and rotator timings keep the waits in these tests brief. Propagation stays
    // off here so that no fetch runs unless a test asks for one.
    AppModelDependencies dependencies()
    {
        AppModelDependencies d;
        d.settingsPath = directory.filePath("settings.ini");
        d.homeDirectory = directory.path();
        d.monotonic = [this] { return clock; };
        d.rotatorIdleCheckDelay = 100ms;
        d.rotatorTiming = {20ms, 40ms};
        d.startPropagation = false;
        return d;
    }

    // The rotator on a controller port, the feed on a port the system chooses.
    void setRotator(RotatorConfiguration rotator, quint16 port)
    {
        rotator.host = QStringLiteral("127.0.0.1");
        rotator.port = port;
        rotator.rumlogPort = 0;
        rotator.homeGrid = QStringLiteral("FN42");
        // This copies the whole configuration and replaces only its rotator part, so other
        // settings survive. The automatic-turning part of the rotator test saves through this
        // while the rotator runs and then waits without restarting it.
        AppConfiguration configuration = model->configuration();
        configuration.rotator = rotator;
        model->setConfiguration(configuration);
    }

    // Counts exact copies of the DCU1 turn bytes for `bearing` in everything the controller has
    // received. Counting, rather than checking presence, lets a test prove that a suppressed
    // target sent nothing more. The result of turnCommand is dereferenced without a check, so
    // `bearing` must be one that it encodes.
    int turnsTo(const FakeDCU1Controller &controller, double bearing) const
    {
        return controller.commands().count(*DCU1Protocol::turnCommand(bearing));
    }
};

quint16 feedPort(const AppModel &model)
{
    const QString prefix = QStringLiteral("Listening on 127.0.0.1:");
    waitUntil([&] { return model.rotatorFeedStatus().startsWith(prefix); });
    return quint16(model.rotatorFeedStatus().mid(prefix.size()).toUInt());
}

// Sends one datagram from a throwaway socket and does not check the write. Callers then poll the
// model's counters or the controller's commands to see the effect.
void sendTo(quint16 port, const QByteArray &datagram)
{
    QUdpSocket socket;
    socket.writeDatagram(datagram, QHostAddress::LocalHost, port);
}

} // namespace

// The bridge listens on the two configured ports, so freeUdpPorts supplies both of them. The radio
// is only reachable once the fake FLEX answers the model's handshake.
TEST(StationServicesSpots, RumlogSpotsReachTheRadioWithCountersSummaryAndState)
{
    FakeFlexRadio radio;
    ASSERT_TRUE(radio.listen());
    Station station;
    AppModel &model = *station.model;
    AppConfiguration configuration = model.configuration();
    configuration.connectionKind = AppConfiguration::ConnectionKind::Local;
    configuration.radioHost = QStringLiteral("127.0.0.1");
    configuration.radioPort = radio.port();
    configuration.catPort = 0;
    configuration.rigCtlPort = 0;
    const auto [logbook, contest] = freeUdpPorts();
    configuration.spotBridge.logbookPort = logbook;
    configuration.spotBridge.contestPort = contest;
    model.setConfiguration(configuration);
    model.start();
    ASSERT_TRUE(waitUntil([&] { return model.spotBridgeStatus() == "Listening \u2014 waiting for radio"; }));
    EXPECT_EQ(model.events().filter(QStringLiteral("Spots: listening on UDP %1 / %2").arg(logbook).arg(contest)).size(),
              1);

    const QByteArray spot = "<spot><frequency>14025.0</frequency><dxcall>dl1abc</dxcall></spot>";
    sendTo(logbook, spot);
    // While no radio is connected, a valid spot is counted as rejected. The callsign is already
    // upper-cased in the event text.
    ASSERT_TRUE(waitUntil([&] { return model.spotsRejected() == 1; }));
    EXPECT_EQ(model.spotBridgeStatus(), "Listening \u2014 radio disconnected");
    EXPECT_EQ(model.events().filter("Spots: DL1ABC rejected: ").size(), 1);

    // Being connected needs the model's "slice list" request, then a client line and a slice owned
    // by that client handle. Only after both lines does isRadioConnected turn true.
    ASSERT_TRUE(radio.waitForCommand(QStringLiteral("slice list")));
    radio.sendLine(FakeFlexRadio::clientLine("0x40A1", "CID", "Maestro"));
    radio.sendLine(FakeFlexRadio::sliceLine(2, "0x40A1", "A", "14.074000", "DIGU", true, true));
    ASSERT_TRUE(waitUntil([&] { return model.isRadioConnected(); }));
    // The same datagram is now forwarded: 14025.0 kHz becomes rx_freq=14.025000 in MHz, and dl1abc
    // becomes DL1ABC.
    sendTo(logbook, spot);
    ASSERT_TRUE(waitUntil([&] { return model.spotsForwarded() == 1; }));
    EXPECT_EQ(radio.commandTexts().filter("spot add rx_freq=14.025000 callsign=DL1ABC").size(), 1);
    EXPECT_EQ(model.spotBridgeStatus(), "Listening \u2014 forwarding to FLEX");
    EXPECT_THAT(model.lastSpotSummary(), QStartsWith("DL1ABC \u00B7 14.025 MHz \u00B7 "));
    EXPECT_EQ(model.events().filter("Spots: sent DL1ABC to FLEX").size(), 1);

    // The contest port feeds the same counters. Text that is not a spot is the second rejection,
    // after the one made while the radio was disconnected.
    sendTo(contest, "not a spot");
    ASSERT_TRUE(waitUntil([&] { return model.spotsRejected() == 2; }));
    EXPECT_EQ(model.lastSpotSummary(), "Rejected RUMlog datagram");

    // A result that arrives after Stop counts, but the bridge stays stopped.
    radio.setReply(QStringLiteral("spot add"), FakeFlexRadio::Reply::silent());
    // With `spot add` left silent, this spot's outcome is still pending. Waiting for its command
    // text proves it was sent before stop() is called.
    sendTo(logbook, "<spot><frequency>7010.0</frequency><dxcall>ja1xyz</dxcall></spot>");
    ASSERT_TRUE(waitUntil([&] { return !radio.commandTexts().filter("callsign=JA1XYZ").isEmpty(); }));
    model.stop();
    // Four datagrams were received: DL1ABC twice, the non-spot, and JA1XYZ. The sum reaches 4 only
    // once the pending JA1XYZ result lands after the stop.
    ASSERT_TRUE(waitUntil([&] { return model.spotsForwarded() + model.spotsRejected() == 4; }));
    EXPECT_EQ(model.spotBridgeStatus(), "Stopped");
    EXPECT_EQ(model.spotsReceived(), 4);
    runTask(model.waitForStop());
}

TEST(StationServicesRotator, TurnsToResolvedGridsAndAutomaticallyForRumlogDatagrams)
{
    FakeDCU1Controller controller;
    ASSERT_TRUE(controller.listen());
    controller.setAzimuth(10);
    Station station;
    AppModel &model = *station.model;
    // Port 0 reaches no controller, so the first start ends in the Failed state.
    station.setRotator({}, 0);
    model.startRotator();
    ASSERT_TRUE(waitUntil([&] { return model.rotatorConnectionState() == DCU1RotatorClient::State::Failed; }));

    // Connect after the failed start builds a fresh client.
    station.setRotator({}, controller.port());
    model.startRotator();
    // The fake's azimuth of 10 arrives through the client's polling.
    ASSERT_TRUE(waitUntil([&] { return model.rotatorAzimuth() == 10.0; }));

    // JO62 is resolved against the home grid FN42 set by setRotator. The bearing is taken from the
    // model rather than hard-coded, and the label comes back upper-cased. Toggling the path twice
    // returns to the short path.
    model.setRotatorTargetInput(QStringLiteral("jo62"));
    model.resolveRotatorTarget();
    ASSERT_TRUE(model.rotatorTargetBearing().has_value());
    const double bearing = *model.rotatorTargetBearing();
    EXPECT_EQ(model.rotatorTargetLabel(), "JO62");
    model.toggleRotatorPath();
    EXPECT_EQ(model.rotatorTargetSource(), "Maidenhead grid \u00B7 long path");
    model.toggleRotatorPath();
    EXPECT_EQ(model.rotatorTargetSource(), "Maidenhead grid");

    QStringList statuses;
    // Statuses are collected from the signal so the passing "Turning CW" text is seen before "At
    // target" replaces it. Turning from 010 up to the computed bearing is expected clockwise,
    // shown zero-padded to three digits.
    QObject::connect(&model, &AppModel::rotatorStatusChanged, [&] { statuses.append(model.rotatorStatus()); });
    model.turnRotatorToTarget();
    ASSERT_TRUE(waitUntil([&] { return station.turnsTo(controller, bearing) == 1; }));
    controller.setAzimuth(int(std::lround(bearing)));
    ASSERT_TRUE(waitUntil([&] { return model.rotatorStatus().startsWith("At target "); }));
    ASSERT_FALSE(statuses.isEmpty());
    EXPECT_EQ(statuses.first(), QStringLiteral("Turning CW \u00B7 010\u00B0 \u2192 ")
                                    + QString::number(std::lround(bearing)).rightJustified(3, '0') + "\u00B0");
    EXPECT_EQ(model.events().filter("Rotator: turn to " + QString::number(std::lround(bearing)) + "\u00B0").size(), 1);

    // RUMlog datagrams on the feed turn by themselves, under the band rules.
    controller.setAzimuth(10);
    RotatorConfiguration rotator;
    rotator.automaticTurningEnabled = true;
    rotator.minimumAutomaticTurnDegrees = 5;
    rotator.enabledBands = {"20m"};
    rotator.bandOffsets = {{"20m", 20}};
    rotator.bidirectionalBands = {"20m"};
    station.setRotator(rotator, controller.port());
    ASSERT_TRUE(waitUntil([&] { return model.rotatorAzimuth() == 10.0; }));
    const quint16 port = feedPort(model);

    // 180 + 20 on a bidirectional band: the reverse, 20, lies nearer the antenna.
    const QByteArray dxcc = R"({"HdgToDXCC": 180, "CurrentBand": "20"})";
    sendTo(port, dxcc);
    ASSERT_TRUE(waitUntil([&] { return station.turnsTo(controller, 20) == 1; }));
    EXPECT_EQ(model.rotatorTargetBand(), "20m");
    EXPECT_EQ(model.rotatorTargetSource(), "RUMlog DXCC");
    EXPECT_EQ(model.rotatorFeedStatus(), "RUMlog: DXCC \u00B7 20\u00B0");

    // The same target again at once, and one on a band not enabled, send
    // nothing; a commanded bearing turns regardless and marks the end.
    sendTo(port, dxcc);
    sendTo(port, R"({"HdgToDXCC": 90, "CurrentBand": "40m"})");
    sendTo(port, R"({"RotorCommand": 300, "CurrentBand": "40m"})");
    // Datagrams are handled in order, so once the turn to 300 appears, the earlier two have been
    // handled. Only then can the two counts that follow prove that nothing was sent for them.
    ASSERT_TRUE(waitUntil([&] { return station.turnsTo(controller, 300) == 1; }));
    EXPECT_EQ(station.turnsTo(controller, 20), 1);
    EXPECT_EQ(station.turnsTo(controller, 90), 0);

    // Only the monotonic clock moving forward lets the same DXCC target turn the antenna a second
    // time.
    station.clock += 30s;
    sendTo(port, dxcc);
    EXPECT_TRUE(waitUntil([&] { return station.turnsTo(controller, 20) == 2; }));
}

// Each row gives whether a compass turn follows the rotation, what happens while the link is down,
// the bytes the reached controller must end with, and the exact event lines. A fresh controller, a
// second controller and a Station are built for each row.
TEST(StationServicesRotator, AContinuousTurnALostLinkLeftIsSaidAndStoppedOnceTheLinkIsBack)
{
    const QString dropped = "Rotator: the link dropped during a continuous rotation; the antenna may still be turning",
                  back = "Rotator: the link is back: stop sent to end the continuous rotation",
                  down = "Rotator: the link is down: a continuous rotation may still be under way";
    enum class Then { Wait, SaveAndReconnect, SaveElsewhere, Disconnect };
    const struct {
        bool turn;
        Then then;
        QByteArray commands;
        QStringList events;
    } rows[] = {{false, Then::Wait, "U;", {dropped, back}},
                {true, Then::Wait, "UAP1090;AM1;", {}}, // the turn replaced the rotation
                {false, Then::SaveAndReconnect, "U;", {dropped, down, back}},
                {false, Then::SaveElsewhere, "U;", {dropped, down, back}}, // a new port may reach the same controller
                {false, Then::Disconnect, "U;", {dropped, down, back}}};
    for (const auto &row : rows) {
        FakeDCU1Controller controller, elsewhere;
        ASSERT_TRUE(elsewhere.listen());
        Station station;
        // Drops the first ten characters of each event line holding " Rotator: the link", so the
        // remainder can be compared with the texts above.
        const auto lines = [&] {
            QStringList l;
            for (const QString &e : station.model->events().filter(" Rotator: the link"))
                l << e.mid(10);
            return l;
        };
        ASSERT_TRUE(controller.listen());
        station.setRotator({}, controller.port());
        station.model->startRotator();
        ASSERT_TRUE(waitUntil(
            [&] { return station.model->rotatorConnectionState() == DCU1RotatorClient::State::Connected; }));
        station.model->rotateRotator(true);
        if (row.turn)
            station.model->turnRotatorFromCompass(90);
        // Waits for exactly these bytes before cutting the link: "U" alone for a plain rotation,
        // or the turn's bytes after it.
        ASSERT_TRUE(waitUntil([&] { return controller.commands() == (row.turn ? row.commands : "U"); }));
        // Both calls are needed: the first refuses reconnects and the second cuts the open link.
        // The controller is unreachable until it listens again on the same port.
        controller.stopListening();
        controller.dropClients();
        ASSERT_TRUE(waitUntil(
            [&] { return station.model->rotatorStatus().contains("retrying") && lines().size() == !row.turn; }));
        EXPECT_EQ(station.model->rotatorStatus().startsWith("The antenna may still be turning \u00B7 "), !row.turn);
        if (row.then == Then::SaveElsewhere)
            station.setRotator({}, elsewhere.port());
        if (row.then == Then::SaveAndReconnect || row.then == Then::SaveElsewhere)
            station.model->saveAndReconnectRotator();
        if (row.then == Then::Disconnect) {
            station.model->stopRotator();
            EXPECT_EQ(station.model->rotatorStatus(), "The antenna may still be turning \u00B7 Disconnected");
            station.model->startRotator();
        }
        // The original controller comes back on its old port, while `elsewhere` has listened the
        // whole time.
        ASSERT_TRUE(controller.listen(controller.port()));
        // Success needs the exact event lines, and at least two polls across both controllers to
        // show the link was re-established. The stop must also reach whichever controller was
        // reconnected. For SaveElsewhere, "U" is prefixed because that controller never saw the
        // rotation.
        EXPECT_TRUE(waitUntil([&] {
            return lines() == row.events && controller.pollCount() + elsewhere.pollCount() >= 2
                   && (row.then == Then::SaveElsewhere ? "U" + elsewhere.commands() : controller.commands())
                          == row.commands;
        }));
    }
}

TEST(StationServicesPropagation, FreshnessFollowsFetchesAndAWakeUpFetchesAtOnce)
{
    Station station;
    // Drops the Station's default model so that only the model built below runs. The Station is
    // kept for its directory and its dependencies.
    station.model.reset();
    int fetches = 0;
    bool failing = false;
    QDateTime wall = QDateTime::currentDateTimeUtc();
    AppModelDependencies dependencies = station.dependencies();
    dependencies.startPropagation = true;
    // Counts every fetch and, unless `failing` is set, returns a report stamped one minute before
    // the fake wall clock.
    dependencies.propagationFetcher = [&]() -> QCoro::Task<PropagationConditionsSnapshot> {
        ++fetches;
        if (failing)
            throw KivoError::server(QStringLiteral("offline"));
        PropagationConditionsSnapshot report;
        report.updatedAt = wall.addSecs(-60);
        co_return report;
    };
    dependencies.now = [&] { return wall; };
    // The hour-long interval keeps timed fetches out of the test. The 20 ms wake check is what
    // notices the wall-clock jump.
    dependencies.propagationInterval = 1h;
    dependencies.propagationWakeCheckInterval = 20ms;
    AppModel model(dependencies);
    ASSERT_TRUE(waitUntil([&] { return model.propagationStatus() == "LIVE"; }));

    // The wall clock runs two hours ahead of the timers: the computer slept.
    failing = true;
    // Two hours of wall time pass with no timer firing, so the second fetch comes from the wake
    // check. It fails, leaving a report about 2 h 1 min old, which reads STALE while the old
    // conditions are kept.
    wall = wall.addSecs(7200);
    ASSERT_TRUE(waitUntil([&] { return fetches == 2 && !model.propagationIsRefreshing(); }));
    EXPECT_EQ(model.propagationStatus(), "STALE");
    EXPECT_TRUE(model.propagationConditions().has_value());
}
