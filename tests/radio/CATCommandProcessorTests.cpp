/*
 * Drives a Kenwood-style CAT command processor through handle(), first against a RecordingRadio
 * fake that logs every backend call as a string, then against a SimulatedRadio. Each request is
 * run to completion with a two-second limit, and the fake's log is cleared before it, so every
 * exchange checks the answer alongside the exact calls made: one snapshot() and then the listed
 * calls in order. Reads answer fixed-width digits ended by ';', sets answer nothing, and every
 * refusal, malformed argument or backend failure answers "?;". The processor's second constructor
 * argument grants keying; one test builds it without. The last fake test also checks that the
 * rigctl processor names the requesting client on every keying call.
 */
#include "KivoCore/radio/CATCommandProcessor.h"
#include "KivoCore/radio/RigCtlCommandProcessor.h"
#include "KivoCore/radio/SimulatedRadio.h"
#include "fakes/RecordingRadio.h"
#include "support/QtPrinters.h"
#include "support/RunTask.h"

#include <gtest/gtest.h>

using namespace kivo;
using namespace kivo::test;

namespace {

// An empty optional: the processor writes nothing back, as for an accepted set or a blank line.
const std::optional<QString> noAnswer;
// The single reply used for every refusal, whatever its cause.
const QString refused = QStringLiteral("?;");

// One request and what the client and the radio see of it. `calls` are the
// backend calls after the snapshot that every request takes first.
struct Exchange {
    QString request;
    // Compared whole: nullopt demands that no reply at all is sent.
    std::optional<QString> answer;
    QStringList calls;
};

// Every VFO sits at 14074000 Hz in DIGU, so only the receive, transmit, RIT and XIT flags and
// offsets differ between test VFOs.
RadioVFO vfo(const char *letter, bool receive, bool transmit, bool rit = false, int ritHz = 0, bool xit = false,
             int xitHz = 0)
{
    return RadioVFO({.letter = QString::fromLatin1(letter),
                     .frequencyHz = 14074000,
                     .mode = QStringLiteral("DIGU"),
                     .isReceive = receive,
                     .isTransmit = transmit,
                     .ritEnabled = rit,
                     .ritOffsetHz = ritHz,
                     .xitEnabled = xit,
                     .xitOffsetHz = xitHz});
}

// Keeps every other field connectedSnapshot() sets, connection included, and replaces only the VFO
// list.
RadioSnapshot withVFOs(QList<RadioVFO> vfos)
{
    RadioSnapshot snapshot = connectedSnapshot();
    snapshot.vfos = std::move(vfos);
    return snapshot;
}

class CATCommandProcessorTest : public ::testing::Test {
protected:
    std::shared_ptr<RecordingRadio> radio = std::make_shared<RecordingRadio>();
    // Built with keying allowed; the permission test builds a second processor on the same fake
    // with false.
    CATCommandProcessor processor{radio, true};

    // Clearing first means the log holds only this request's calls.
    std::optional<QString> ask(CATCommandProcessor &target, const QString &request)
    {
        radio->calls.clear();
        return runTask(target.handle(request), 2s);
    }

    void expectExchanges(CATCommandProcessor &target, const QList<Exchange> &exchanges)
    {
        for (const Exchange &exchange : exchanges) {
            SCOPED_TRACE(exchange.request.toStdString());
            EXPECT_EQ(ask(target, exchange.request), exchange.answer);
            // Every non-blank request begins with exactly one snapshot(), even a failing one,
            // before any call of its own.
            EXPECT_EQ(radio->calls, QStringList{"snapshot()"} + exchange.calls);
        }
    }

    void expectExchanges(const QList<Exchange> &exchanges) { expectExchanges(processor, exchanges); }
};

// Values are zero-padded: the frequency to 11 digits (14074000 becomes 00014074000), CW speed and
// power to three (7 becomes 007, 50 becomes 050). Lower case and a leading CR LF are accepted.
// Only FA and KS make a call past the snapshot.
TEST_F(CATCommandProcessorTest, ReadsAnswerWithFixedWidthValues)
{
    radio->primary = 14074000;
    radio->speed = 7;
    radio->current.rfPowerWatts = 50;
    expectExchanges({
        {"FA", "FA00014074000;", {"primaryFrequency()"}},
        {"fa", "FA00014074000;", {"primaryFrequency()"}},
        {"\r\nFA", "FA00014074000;", {"primaryFrequency()"}},
        {"ID", "ID019;", {}},
        {"PS", "PS1;", {}},
        {"AI", "AI0;", {}},
        {"KS", "KS007;", {"cwSpeed()"}},
        {"PC", "PC050;", {}},
        {"MD", "MD9;", {}},
        {"FR", "FR0;", {}},
        {"FT", "FT0;", {}},
        {"RT", "RT0;", {}},
        {"XT", "XT0;", {}},
    });
}

// FB always asks for both frequencies, secondary first: with no secondary it answers the primary's
// 14074000, with 7074000 set it answers that, and once disconnected it refuses after both calls.
TEST_F(CATCommandProcessorTest, FrequencyBFallsBackToAAndAlwaysAsksBoth)
{
    radio->primary = 14074000;
    expectExchanges({{"FB", "FB00014074000;", {"secondaryFrequency()", "primaryFrequency()"}}});
    radio->secondary = 7074000;
    expectExchanges({{"FB", "FB00007074000;", {"secondaryFrequency()", "primaryFrequency()"}}});
    radio->current.isConnected = false;
    expectExchanges({{"FB", refused, {"secondaryFrequency()", "primaryFrequency()"}}});
}

// KS025 comes from the fake's own CW speed, since none is set here; KS still calls cwSpeed() while
// disconnected.
TEST_F(CATCommandProcessorTest, ReadsThatNeedTheRadioAreRefusedWhileDisconnected)
{
    radio->primary = 14074000;
    radio->current.isConnected = false;
    radio->current.rfPowerWatts = 50;
    for (const char *request : {"FA", "FR", "FT", "IF", "MD", "RT", "XT", "PC"})
        expectExchanges({{request, refused, {}}});
    // These never needed the radio.
    expectExchanges({{"ID", "ID019;", {}}, {"PS", "PS1;", {}}, {"AI", "AI0;", {}}, {"KS", "KS025;", {"cwSpeed()"}}});
}

TEST_F(CATCommandProcessorTest, MissingValuesAreRefused)
{
    // No frequency for VFO A, no power reading, no VFO A at all for RT/XT.
    radio->current = withVFOs({vfo("B", false, false)});
    // The calls still happen: FA asks for the primary frequency and FB for both before refusing.
    expectExchanges({{"FA", refused, {"primaryFrequency()"}},
                     {"FB", refused, {"secondaryFrequency()", "primaryFrequency()"}},
                     {"PC", refused, {}},
                     {"RT", refused, {}},
                     {"XT", refused, {}}});
}

// FR and FT follow B's receive and transmit flags. RT reads the receiving VFO's RIT (B's on in the
// first case, A's off in the second). XT reads B's XIT while B transmits (off) and A's otherwise
// (on).
TEST_F(CATCommandProcessorTest, VFOBDecidesReceiveTransmitAndRITReads)
{
    radio->current = withVFOs({vfo("A", false, false, false, 0, true, 20), vfo("B", true, true, true, 150)});
    expectExchanges({{"FR", "FR1;", {}}, {"FT", "FT1;", {}}, {"RT", "RT1;", {}}, {"XT", "XT0;", {}}});
    radio->current = withVFOs({vfo("A", true, false, false, 0, true, 20), vfo("B", false, false, true, 150)});
    expectExchanges({{"FR", "FR0;", {}}, {"FT", "FT0;", {}}, {"RT", "RT0;", {}}, {"XT", "XT1;", {}}});
}

// Matching ignores case, and related modes share one digit: NFM and PKTFM both give 4, DIGL and
// RTTYR both 6, FDV 2 like USB.
TEST_F(CATCommandProcessorTest, ModeReadMapsEveryFamilyToItsKenwoodDigit)
{
    const QList<std::pair<const char *, const char *>> modes{
        {"lsb", "MD1;"},  {"USB", "MD2;"},   {"CW", "MD3;"},  {"NFM", "MD4;"},    {"PKTFM", "MD4;"}, {"SAM", "MD5;"},
        {"DIGL", "MD6;"}, {"RTTYR", "MD6;"}, {"CWR", "MD7;"}, {"pktusb", "MD9;"}, {"FDV", "MD2;"},
    };
    for (const auto &[mode, answer] : modes) {
        radio->current.mode = QString::fromLatin1(mode);
        expectExchanges({{"MD", answer, {}}});
    }
}

// Even with no VFOs the answer is the full form, built from the snapshot's frequency and mode. In
// the row where B transmits, A receives and the radio is not keyed, the VFOs differ, so split is
// set while the frequency stays A's 14074000; keyed in the same split, it becomes B's 7074000.
TEST_F(CATCommandProcessorTest, InformationAnswerIsKenwoodsThirtyEightCharacters)
{
    radio->current = withVFOs({});
    expectExchanges({{"IF", "IF00014074000     +000000000090000000;", {}}});

    // Split (position 32) whenever the VFOs differ; keyed in split, the
    // frequency, mode and VFO (position 30) are the transmitting VFO's.
    const QList<std::tuple<bool, bool, bool, const char *>> table{
        {false, false, false, "IF00014074000     +000000000090000000;"},
        {false, false, true, "IF00014074000     +000000000190000000;"},
        {false, true, false, "IF00014074000     +000000000090010000;"},
        {false, true, true, "IF00007074000     +000000000121010000;"},
        {true, false, false, "IF00007074000     +000000000021010000;"},
        {true, false, true, "IF00014074000     +000000000190010000;"},
        {true, true, false, "IF00007074000     +000000000021000000;"},
        {true, true, true, "IF00007074000     +000000000121000000;"},
    };
    for (const auto &[receiveB, transmitB, keyed, answer] : table) {
        RadioVFO b = vfo("B", receiveB, transmitB);
        b.frequencyHz = 7074000;
        b.mode = QStringLiteral("USB");
        radio->current = withVFOs({vfo("A", !receiveB, !transmitB), b});
        // The snapshot's own frequency and mode follow the receiving VFO.
        radio->current.frequencyHz = receiveB ? b.frequencyHz : 14074000;
        radio->current.mode = receiveB ? b.mode : QStringLiteral("DIGU");
        radio->current.isTransmitting = keyed;
        expectExchanges({{"IF", answer, {}}});
    }
}

// FA takes shorter digit strings (FA14074000) and any 11 digits, even all nines; MD digits map
// back to modes (6 to RTTY, 9 to DIGU). KS takes three digits from 005 to 100, and PC takes three
// digits, 999 included.
TEST_F(CATCommandProcessorTest, SetsCallTheBackendAndAnswerNothing)
{
    expectExchanges({
        {"FA00014074000", noAnswer, {"setPrimaryFrequency(14074000)"}},
        {"fa00014074000", noAnswer, {"setPrimaryFrequency(14074000)"}},
        {"FA14074000", noAnswer, {"setPrimaryFrequency(14074000)"}},
        {"FA99999999999", noAnswer, {"setPrimaryFrequency(99999999999)"}},
        {"FB00007074000", noAnswer, {"setSecondaryFrequency(7074000)"}},
        {"MD2", noAnswer, {"setMode(USB)"}},
        {"MD6", noAnswer, {"setMode(RTTY)"}},
        {"MD9", noAnswer, {"setMode(DIGU)"}},
        {"KS020", noAnswer, {"setCWSpeed(20)"}},
        {"KS005", noAnswer, {"setCWSpeed(5)"}},
        {"KS100", noAnswer, {"setCWSpeed(100)"}},
        {"FR1", noAnswer, {"setReceiveVFO(1)"}},
        {"FR0", noAnswer, {"setReceiveVFO(0)"}},
        {"FT1", noAnswer, {"setSplitTransmit(true)"}},
        {"FT0", noAnswer, {"setSplitTransmit(false)"}},
        {"PC999", noAnswer, {"setRFPower(999)"}},
    });
}

// Among these, FA refuses zero, signs, blanks and more than 11 digits, while FB refuses the eight
// digits FA takes. KS refuses two digits and anything outside 5 to 100, PC refuses zero and two
// digits, and ID, PS and IF take no argument.
TEST_F(CATCommandProcessorTest, MalformedSetsAreRefusedWithoutReachingTheRadio)
{
    for (const char *request : {"FA0",
                                "FA-5",
                                "FA+",
                                "FA 14074000",
                                "FA9223372036854775807",
                                "FA100000000000",
                                "FB14074000",
                                "FB000014074000",
                                "MD8",
                                "MD02",
                                "MD0",
                                "KS20",
                                "KS004",
                                "KS101",
                                "KSabc",
                                "FR2",
                                "FT2",
                                "FR01",
                                "RT2",
                                "XTx",
                                "PC000",
                                "PC50",
                                "AI3",
                                "AIX",
                                "TX3",
                                "IF0",
                                "ID1",
                                "PS1",
                                "ZZ"})
        expectExchanges({{request, refused, {}}});
}

// Blank or whitespace-only input is dropped before even the snapshot call.
TEST_F(CATCommandProcessorTest, BlankRequestsGetNoAnswerAndNoBackendCall)
{
    for (const char *request : {"", "   ", "\r\n", "\t \n"}) {
        EXPECT_EQ(ask(processor, request), noAnswer) << request;
        EXPECT_TRUE(radio->calls.isEmpty()) << request;
    }
}

// A disconnected radio still gets the set calls; only the backend call failing turns the request
// into a refusal.
TEST_F(CATCommandProcessorTest, SetsMakeNoConnectionTestOfTheirOwn)
{
    radio->current.isConnected = false;
    expectExchanges({{"FA00007074000", noAnswer, {"setPrimaryFrequency(7074000)"}},
                     {"TX", noAnswer, {"setTransmit(microphone)"}}});
    radio->failOn("setPrimaryFrequency");
    expectExchanges({{"FA00007074000", refused, {"setPrimaryFrequency(7074000)"}}});
}

// The failing call is still logged before the refusal; RT1 on receive VFO A keeps its offset of 0.
// With snapshot failing, even ID, which needs no radio, is refused.
TEST_F(CATCommandProcessorTest, AnyBackendFailureIsJustARefusal)
{
    radio->primary = 14074000;
    for (const char *operation : {"setMode", "setCWSpeed", "setTransmit", "sendCW", "setRIT", "cwSpeed"})
        radio->failOn(operation);
    expectExchanges({{"MD2", refused, {"setMode(USB)"}},
                     {"KS020", refused, {"setCWSpeed(20)"}},
                     {"TX1", refused, {"setTransmit(data)"}},
                     {"RX", refused, {"setTransmit(false)"}},
                     {"KY CQ", refused, {"sendCW(CQ)"}},
                     {"RT1", refused, {"setRIT(true,0,A)"}},
                     {"KS", refused, {"cwSpeed()"}}});
    radio->failOn("snapshot");
    EXPECT_EQ(ask(processor, "ID"), refused);
}

// The AI level lives in the processor: no backend call is made, and a refused AI3 leaves the
// stored 2 in place.
TEST_F(CATCommandProcessorTest, AutoInformationIsRememberedForEveryClient)
{
    expectExchanges({{"AI2", noAnswer, {}},
                     {"AI", "AI2;", {}},
                     {"AI3", refused, {}},
                     {"AIX", refused, {}},
                     {"ai", "AI2;", {}},
                     {"AI0", noAnswer, {}},
                     {"AI", "AI0;", {}}});
}

// TX and TX0 key the microphone, TX1 data and TX2 tune, and RX unkeys, all without regard to the
// connection.
TEST_F(CATCommandProcessorTest, TransmitKeysInTheRequestedModeAndUnkeys)
{
    radio->current.isConnected = false;
    expectExchanges({{"TX", noAnswer, {"setTransmit(microphone)"}},
                     {"TX0", noAnswer, {"setTransmit(microphone)"}},
                     {"tx1", noAnswer, {"setTransmit(data)"}},
                     {"TX2", noAnswer, {"setTransmit(tune)"}},
                     {"RX", noAnswer, {"setTransmit(false)"}}});
}

// With the fake's keying delayed 20 ms, the request finishes only once the fake shows it
// transmitting, and RX only once it shows it idle.
TEST_F(CATCommandProcessorTest, TransmitAnswersOnlyAfterTheRadioHasKeyed)
{
    radio->transmitDelay = 20ms;
    EXPECT_EQ(ask(processor, "TX1"), noAnswer);
    EXPECT_TRUE(radio->current.isTransmitting);
    EXPECT_EQ(ask(processor, "RX"), noAnswer);
    EXPECT_FALSE(radio->current.isTransmitting);
}

TEST_F(CATCommandProcessorTest, WithoutTransmitPermissionOnlyKeyingCommandsAreRefused)
{
    // Without permission, keying, XIT on, power sets and CW text are refused before any backend
    // call, while reads, RX and RIT still go through.
    CATCommandProcessor guarded(radio, false);
    radio->current = withVFOs({vfo("A", true, true, false, 150)});
    expectExchanges(guarded, {{"TX", refused, {}},
                              {"TX0", refused, {}},
                              {"TX1", refused, {}},
                              {"TX2", refused, {}},
                              {"XT1", refused, {}},
                              {"PC050", refused, {}},
                              {"KY CQ", refused, {}},
                              {"KY", "KY0;", {}},
                              {"RX", noAnswer, {"setTransmit(false)"}},
                              {"RT1", noAnswer, {"setRIT(true,150,A)"}}});
}

// RIT and XIT sets act on the receiving VFO and keep its offsets: 150 and -40 on A, then 300 and
// 25 on B.
TEST_F(CATCommandProcessorTest, RITAndXITSwitchTheReceiveVFOKeepingItsOffset)
{
    radio->current = withVFOs({vfo("A", true, true, false, 150, false, -40)});
    expectExchanges({{"RT1", noAnswer, {"setRIT(true,150,A)"}}, {"XT0", noAnswer, {"setXIT(false,-40,A)"}}});
    radio->current = withVFOs({vfo("A", false, true), vfo("B", true, false, true, 300, true, 25)});
    expectExchanges({{"RT0", noAnswer, {"setRIT(false,300,B)"}}, {"xt1", noAnswer, {"setXIT(true,25,B)"}}});
    // B does not receive and there is no VFO A to fall back on.
    radio->current = withVFOs({vfo("B", false, false)});
    expectExchanges({{"RT1", refused, {}}, {"XT1", refused, {}}});
}

// Leading blanks and tabs are stripped, inner spaces kept; text that is nothing but blanks is a
// read, answering KY0 even while disconnected.
TEST_F(CATCommandProcessorTest, CWTextIsSentAfterItsLeadingBlanks)
{
    expectExchanges({{"KY TEST", noAnswer, {"sendCW(TEST)"}},
                     {"KYTEST", noAnswer, {"sendCW(TEST)"}},
                     {"ky cq  de", noAnswer, {"sendCW(cq  de)"}},
                     {"KY\t  TEST", noAnswer, {"sendCW(TEST)"}},
                     {"KY   ", "KY0;", {}}});
    radio->current.isConnected = false;
    expectExchanges({{"KY", "KY0;", {}}});
}

// The 128-character limit counts the blank after KY: 127 letters after a blank pass, 128 after a
// blank are refused, and 128 with no blank pass.
TEST_F(CATCommandProcessorTest, CWTextLimitCountsTheBlankAfterKY)
{
    const QString text127(127, QLatin1Char('E'));
    const QString text128(128, QLatin1Char('E'));
    expectExchanges({{"KY " + text127, noAnswer, {"sendCW(" + text127 + ")"}},
                     {"KY " + text128, refused, {}},
                     {"KY" + text128, noAnswer, {"sendCW(" + text128 + ")"}}});
}

// Both servers name the client before every key, unkey and CW: one left
// unnamed would be the windows', and undoing it would never be that client's.
TEST_F(CATCommandProcessorTest, EveryKeyingRequestOfBothServersNamesItsClient)
{
    // Requests beginning "T " go to the rigctl processor and all others to the CAT processor, each
    // handed the same new client.
    RigCtlCommandProcessor rigctl{radio, true};
    for (const QString request : {"TX", "TX0", "TX1", "TX2", "RX", "KY CQ", "KYCQ", "T 0", "T 1", "T 2", "T 3"}) {
        SCOPED_TRACE(request.toStdString());
        const auto client = std::make_shared<ClientActivity>();
        radio->keyedFor.clear();
        if (request.startsWith(QLatin1String("T ")))
            runTask(rigctl.handle(request, client), 2s);
        else
            runTask(processor.handle(request, client), 2s);
        // Exactly one keying call per request, naming this client's identity.
        EXPECT_EQ(radio->keyedFor, QList<qint64>{client->identity});
    }
}

// The processor on the simulator: what a logging program sees of a radio.
class CATOnSimulatorTest : public ::testing::Test {
protected:
    // The simulator starts from connectedSnapshot(), so sets change what the next read shows.
    std::shared_ptr<SimulatedRadio> radio = std::make_shared<SimulatedRadio>(connectedSnapshot(), nullptr);
    CATCommandProcessor processor{radio, true};

    std::optional<QString> ask(const QString &request) { return runTask(processor.handle(request), 2s); }
};

// Each set shows in the next read; PC is refused until a power has been set.
TEST_F(CATOnSimulatorTest, SetsReadBack)
{
    EXPECT_EQ(ask("FA"), "FA00014074000;");
    EXPECT_EQ(ask("FB"), "FB00014074000;");
    EXPECT_EQ(ask("FA00007074000"), noAnswer);
    EXPECT_EQ(ask("FA"), "FA00007074000;");
    EXPECT_EQ(ask("MD2"), noAnswer);
    EXPECT_EQ(ask("MD"), "MD2;");
    EXPECT_EQ(ask("KS020"), noAnswer);
    EXPECT_EQ(ask("KS"), "KS020;");
    EXPECT_EQ(ask("RT1"), noAnswer);
    EXPECT_EQ(ask("RT"), "RT1;");
    EXPECT_EQ(ask("PC"), refused);
    EXPECT_EQ(ask("PC050"), noAnswer);
    EXPECT_EQ(ask("PC"), "PC050;");
}

// FR1 is refused until FB has set a second frequency. Keyed in split, IF shows B's 14080000 with
// the split flag; after RX and FR1 it still shows 14080000, with split cleared.
TEST_F(CATOnSimulatorTest, SplitAndTransmitShowInTheInformationAnswer)
{
    EXPECT_EQ(ask("FR1"), refused); // no VFO B yet
    EXPECT_EQ(ask("FB00014080000"), noAnswer);
    EXPECT_EQ(ask("FT1"), noAnswer);
    EXPECT_EQ(ask("TX"), noAnswer);
    EXPECT_EQ(ask("FT"), "FT1;");
    EXPECT_EQ(ask("FR"), "FR0;");
    EXPECT_EQ(ask("IF"), "IF00014080000     +000000000191010000;");
    EXPECT_EQ(ask("RX"), noAnswer);
    EXPECT_EQ(ask("FR1"), noAnswer);
    EXPECT_EQ(ask("IF"), "IF00014080000     +000000000091000000;");
}

} // namespace
