/*
 * Pins down the radio layer's value types and the defaults that every RadioControlling backend
 * inherits. The RadioSnapshot tests show how the constructor fills in the transmit slice, the
 * transmit frequency and one VFO when the caller leaves them out. They also show how vfo() matches
 * letters and which fields equality compares. Raw-value and KivoError tests fix exact strings.
 * MinimalRadio overrides only five calls and records two of them, so the last two tests observe
 * the base class behaviour: fixed answers, Unsupported errors, or routing through setTransmit,
 * setFrequency and snapshot.
 */
#include "KivoCore/support/KivoError.h"
#include "KivoCore/radio/Models.h"
#include "KivoCore/radio/RadioControlling.h"
#include "KivoCore/radio/RadioLifecycle.h"
#include "support/QtPrinters.h"
#include "support/RunTask.h"

#include <gtest/gtest.h>

using namespace kivo;
using namespace kivo::test;

// Left out, transmitSlice copies slice and transmitFrequencyHz copies frequencyHz. The snapshot's
// own slice and mode keep the caller's lower case.
TEST(RadioSnapshot, FillsTransmitSideAndOneVFOWhenLeftOut)
{
    const RadioSnapshot snapshot({.frequencyHz = 14074000,
                                  .mode = QStringLiteral("digu"),
                                  .isConnected = true,
                                  .slice = QStringLiteral("b"),
                                  .station = QStringLiteral("Maestro")});
    EXPECT_EQ(snapshot.transmitSlice, QStringLiteral("b"));
    EXPECT_EQ(snapshot.transmitFrequencyHz, 14074000);
    EXPECT_EQ(snapshot.slice, QStringLiteral("b"));
    EXPECT_EQ(snapshot.mode, QStringLiteral("digu"));
    ASSERT_EQ(snapshot.vfos.size(), 1);
    // The one synthesized VFO upper-cases the letter and mode ("b" becomes "B", "digu" becomes
    // "DIGU"). It is both receive and transmit because the transmit slice defaulted to the same
    // slice.
    EXPECT_EQ(snapshot.vfos.first(), RadioVFO({.letter = QStringLiteral("B"),
                                               .frequencyHz = 14074000,
                                               .mode = QStringLiteral("DIGU"),
                                               .isReceive = true,
                                               .isTransmit = true}));
}

// A different transmit slice does not add a second VFO. The single VFO stays receive-only.
TEST(RadioSnapshot, AnotherTransmitSliceMakesTheOneVFOReceiveOnly)
{
    const RadioSnapshot snapshot({.frequencyHz = 7074000,
                                  .mode = QStringLiteral("USB"),
                                  .isConnected = true,
                                  .slice = QStringLiteral("A"),
                                  .transmitSlice = QStringLiteral("B")});
    ASSERT_EQ(snapshot.vfos.size(), 1);
    EXPECT_TRUE(snapshot.vfos.first().isReceive);
    EXPECT_FALSE(snapshot.vfos.first().isTransmit);
}

TEST(RadioSnapshot, LooksUpVFOsByUpperCasedLetterFirstMatchWins)
{
    // An explicitly empty list is kept as given rather than replaced by a synthesized VFO, so a
    // lookup of "A" finds nothing.
    const RadioSnapshot empty({.frequencyHz = 7074000,
                               .mode = QStringLiteral("USB"),
                               .isConnected = true,
                               .slice = QStringLiteral("A"),
                               .vfos = QList<RadioVFO>{}});
    EXPECT_TRUE(empty.vfos.isEmpty());
    EXPECT_FALSE(empty.vfo(QStringLiteral("A")).has_value());

    // After upper-casing, both entries carry the letter A, which lets the test check which one a
    // lookup returns.
    const QList<RadioVFO> twoA{
        RadioVFO({.letter = QStringLiteral("a"),
                  .frequencyHz = 1000000,
                  .mode = QStringLiteral("cw"),
                  .isReceive = true,
                  .isTransmit = true}),
        RadioVFO({.letter = QStringLiteral("A"), .frequencyHz = 2000000, .mode = QStringLiteral("CW")})};
    RadioSnapshot snapshot({.frequencyHz = 1000000,
                            .mode = QStringLiteral("CW"),
                            .isConnected = true,
                            .slice = QStringLiteral("A"),
                            .vfos = twoA});
    // vfo() upper-cases its argument and compares it with the stored letters. The stored "a" must
    // already read "A", so both entries match and the first, at 1000000 Hz, wins over the one at
    // 2000000 Hz.
    EXPECT_EQ(snapshot.vfo(QStringLiteral("a"))->frequencyHz, 1000000);
    snapshot.vfos[0].letter = QStringLiteral("c");
    EXPECT_FALSE(snapshot.vfo(QStringLiteral("c")).has_value()); // stored letters are not converted again
}

TEST(RadioSnapshot, EqualityComparesTimestampsAndStationStatus)
{
    RadioSnapshot a(
        {.frequencyHz = 14074000, .mode = QStringLiteral("USB"), .isConnected = true, .slice = QStringLiteral("A")});
    RadioSnapshot b = a;
    EXPECT_EQ(a, b);
    // Changing only agentObservedAt breaks equality, so the timestamp is part of operator==.
    b.agentObservedAt = QDateTime::fromSecsSinceEpoch(1714564800, Qt::UTC);
    EXPECT_NE(a, b);
    // Reset to an equal copy first, so the next inequality comes from the station status alone.
    b = a;
    RemoteStationStatus status;
    status.inhibitors = {QStringLiteral("Amplifier fault")};
    b.remoteStationStatus = status;
    EXPECT_NE(a, b);
}

// Parsing is case-sensitive: "ready" maps to Ready, but "Ready" gives nullopt instead of a
// case-folded match.
TEST(RawValues, MatchExactlyIncludingCase)
{
    EXPECT_EQ(radioConnectionStateFromRaw(QStringLiteral("ready")), RadioConnectionState::Ready);
    EXPECT_FALSE(radioConnectionStateFromRaw(QStringLiteral("Ready")).has_value());
    EXPECT_EQ(remoteStationActionFromRaw(QStringLiteral("tune")), RemoteStationAction::Tune);
    // rawValue gives the lower-case raw string ("operate"), which callers can prefix to build a
    // composite name.
    EXPECT_EQ(QStringLiteral("station_") + rawValue(RemoteStationAction::Operate), QStringLiteral("station_operate"));
}

// server() passes its text through unchanged, even when it is empty. The other factories carry
// fixed sentences that callers may compare against.
TEST(KivoError, DescribesItselfWithTheFixedSentences)
{
    EXPECT_EQ(KivoError::server(QStringLiteral("Exactly this.")).message(), QStringLiteral("Exactly this."));
    EXPECT_EQ(KivoError::server(QString()).message(), QString());
    EXPECT_EQ(KivoError::invalidFrequency().message(), QStringLiteral("The frequency is invalid."));
    EXPECT_EQ(KivoError::invalidMode().message(), QStringLiteral("The radio mode is invalid."));
    EXPECT_EQ(KivoError::notConnected().message(), QStringLiteral("The radio is not connected."));
    EXPECT_EQ(KivoError::unsupported().message(),
              QStringLiteral("This operation is not supported by the selected radio connection."));
}

namespace {
// Implements only what every backend must.
class MinimalRadio : public RadioControlling {
public:
    // Tests replace current.vfos to change what the default primaryFrequency() sees.
    RadioSnapshot current{
        {.frequencyHz = 14074000, .mode = QStringLiteral("USB"), .isConnected = true, .slice = QStringLiteral("A")}};
    QList<qint64> frequencies;
    QList<bool> transmits;

    QCoro::Task<RadioSnapshot> snapshot() override { return snapshotCopy(current); }
    QCoro::Task<void> setFrequency(qint64 hz) override
    {
        frequencies.append(hz);
        co_return;
    }
    QCoro::Task<void> setMode(QString) override { co_return; }
    using RadioControlling::setTransmit;
    // Only the on/off flag is recorded. The second argument is ignored.
    QCoro::Task<void> setTransmit(bool on, qint64) override
    {
        transmits.append(on);
        co_return;
    }
    // Always reports success, so no test here depends on a failing makeSafe.
    QCoro::Task<bool> makeSafe(ClientActivity) override { co_return true; }
};

// Runs the task to completion. Returns true only for a KivoError of kind Unsupported. Another
// kind, or no throw at all, gives false. Exceptions of other types escape the helper and fail the
// test.
template <typename T>
bool throwsUnsupported(QCoro::Task<T> task)
{
    try {
        runTask(std::move(task));
    } catch (const KivoError &error) {
        return error.kind() == KivoError::Kind::Unsupported;
    }
    return false;
}
} // namespace

// The defaults answer cwSpeed 25 and no secondary frequency. Split off and receive VFO 0 are
// accepted as no-ops. Split on, any other VFO index including -1, and every other setter throw
// Unsupported.
TEST(RadioControllingDefaults, AnswerTheSameForEveryBackend)
{
    MinimalRadio radio;
    EXPECT_EQ(runTask(radio.cwSpeed()), 25);
    EXPECT_FALSE(runTask(radio.secondaryFrequency()).has_value());
    EXPECT_NO_THROW(runTask(radio.setSplitTransmit(false)));
    EXPECT_NO_THROW(runTask(radio.setReceiveVFO(0)));
    EXPECT_TRUE(throwsUnsupported(radio.setSplitTransmit(true)));
    EXPECT_TRUE(throwsUnsupported(radio.setReceiveVFO(1)));
    EXPECT_TRUE(throwsUnsupported(radio.setReceiveVFO(-1)));
    EXPECT_TRUE(throwsUnsupported(radio.setSecondaryFrequency(7000000)));
    EXPECT_TRUE(throwsUnsupported(radio.setCWSpeed(20)));
    EXPECT_TRUE(throwsUnsupported(radio.sendCW(QStringLiteral("CQ"))));
    EXPECT_TRUE(throwsUnsupported(radio.clearCW()));
    EXPECT_TRUE(throwsUnsupported(radio.setRIT(true, 100, std::nullopt)));
    EXPECT_TRUE(throwsUnsupported(radio.setXIT(true, 100, QStringLiteral("A"))));
    EXPECT_TRUE(throwsUnsupported(radio.setRFPower(50)));
    EXPECT_TRUE(throwsUnsupported(radio.performStationAction(RemoteStationAction::Operate)));
    EXPECT_TRUE(throwsUnsupported(radio.addSpot(FlexSpot::make({.frequencyHz = 14025000,
                                                                .callsign = QStringLiteral("DL1ABC"),
                                                                .lifetimeSeconds = 600,
                                                                .priority = 2,
                                                                .colorHex = QStringLiteral("#0A84FF")}))));
}

TEST(RadioControllingDefaults, KeyingModesAndPrimaryFrequencyGoThroughTheBackend)
{
    MinimalRadio radio;
    // The default CATTransmitMode overload keys the backend with true for both Data and Tune.
    runTask(radio.setTransmit(CATTransmitMode::Data));
    runTask(radio.setTransmit(CATTransmitMode::Tune));
    EXPECT_EQ(radio.transmits, (QList<bool>{true, true}));
    runTask(radio.setPrimaryFrequency(7074000));
    EXPECT_EQ(radio.frequencies, (QList<qint64>{7074000}));
    // The default reads the backend snapshot, whose synthesized VFO A sits at 14074000.
    EXPECT_EQ(runTask(radio.primaryFrequency()), 14074000);
    // With only a VFO lettered B, the default primaryFrequency has no A to read, even though B is
    // receive and transmit.
    radio.current.vfos = {RadioVFO({.letter = QStringLiteral("B"),
                                    .frequencyHz = 7000000,
                                    .mode = QStringLiteral("CW"),
                                    .isReceive = true,
                                    .isTransmit = true})};
    EXPECT_FALSE(runTask(radio.primaryFrequency()).has_value()); // no fall-back to the snapshot's frequency
}
