/*
 * Tests the spot pipeline in two steps. FlexSpot::make checks and cleans up a finished spot
 * record. The datagram parser turns an XML datagram into a ParsedRUMlogSpot, and flexSpot() then
 * combines that with a feed and a SpotStyle to build the record. The parser checks only that a
 * frequency is present and usable; the radio range and callsign checks come later, so several
 * tests parse successfully and then expect the second step to throw. Failures are compared by
 * message text through thrownMessage, which gives no value when nothing is thrown, and the strict
 * internet date-time reader is also checked on its own.
 */
#include "KivoCore/station/DXSpot.h"
#include "KivoCore/support/InternetDateTime.h"
#include "KivoCore/support/KivoError.h"

#include "support/QtPrinters.h"
#include "support/ThrownMessage.h"

#include <QDateTime>
#include <gtest/gtest.h>

using namespace kivo;
using kivo::test::thrownMessage;

namespace {

// Expected error texts; tests compare whole messages, so any rewording in the production code must
// be mirrored here.
const QString noFrequency = QStringLiteral("RUMlog spot has no valid frequency.");
const QString invalidCallsign = QStringLiteral("The spot callsign is invalid.");
const QString invalidFrequency = QStringLiteral("The frequency is invalid.");

// Wraps element markup in an XML declaration and a spot root and encodes it as UTF-8, so tests
// supply only the children they care about.
QByteArray spotXml(const QString &inner)
{
    return (QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?><spot>") + inner + QStringLiteral("</spot>"))
        .toUtf8();
}

// A datagram that already carries a usable frequency (14025.5, read as kilohertz) and callsign, so
// flag and timestamp tests append just their own element.
QByteArray spotWith(const QString &extra)
{
    return spotXml(QStringLiteral("<frequency>14025.5</frequency><dxcall>dl1abc</dxcall>") + extra);
}

// Every default is valid, so a test that overrides one argument can pin any exception on that
// argument; passing {} for the colour gives an empty colour, which does not throw.
FlexSpot makeSpot(const QString &callsign = QStringLiteral("DL1ABC"), const QString &comment = {},
                  const QString &color = QStringLiteral("#FF453A"), qint64 frequencyHz = 14025500)
{
    return FlexSpot::make({.frequencyHz = frequencyHz,
                           .callsign = callsign,
                           .mode = QStringLiteral("CW"),
                           .source = QStringLiteral("RUMlogNG Logbook"),
                           .spotter = QStringLiteral("k1xyz"),
                           .comment = comment,
                           .timestamp = 1714564800,
                           .lifetimeSeconds = 600,
                           .priority = 3,
                           .colorHex = color});
}

} // namespace

// ---- FLEX spot records (the rest is covered with the configuration) -----

TEST(FlexSpotLimits, FrequencyBoundsAreInclusiveAndCommentsAreCut)
{
    // The accepted range is 100000 to 60000000 Hz inclusive: one hertz outside either end throws,
    // while each end itself does not.
    EXPECT_EQ(thrownMessage([] { makeSpot(QStringLiteral("DL1ABC"), {}, {}, 99999); }), invalidFrequency);
    EXPECT_EQ(thrownMessage([] { makeSpot(QStringLiteral("DL1ABC"), {}, {}, 60000001); }), invalidFrequency);
    EXPECT_EQ(thrownMessage([] { makeSpot(QStringLiteral("DL1ABC"), {}, {}, 100000); }), std::nullopt);
    EXPECT_EQ(thrownMessage([] { makeSpot(QStringLiteral("DL1ABC"), {}, {}, 60000000); }), std::nullopt);
    // A 32-character callsign is still accepted.
    EXPECT_EQ(thrownMessage([] { makeSpot(QString(32, QLatin1Char('K'))); }), std::nullopt);
    // A 200-character comment is cut to 96 characters rather than refused.
    EXPECT_EQ(makeSpot(QStringLiteral("DL1ABC"), QString(200, QLatin1Char('a'))).comment().size(), 96);
    // A colour that is not a hex code falls back to #0A84FF instead of throwing.
    EXPECT_EQ(makeSpot(QStringLiteral("DL1ABC"), {}, QStringLiteral("red")).colorHex(), QStringLiteral("#0A84FF"));
}

// ---- RUMlog spot datagrams -----------------------------------------------

TEST(RUMlogSpotParser, ReadsAMinimalLogbookSpot)
{
    // The datagram has no timestamp element, so the parser stamps it with the current time; two
    // clock readings around the call check that without a fixed clock.
    const qint64 before = QDateTime::currentSecsSinceEpoch();
    const ParsedRUMlogSpot spot = RUMlogSpotParser::parse(spotWith({}), SpotFeed::Logbook);
    const qint64 after = QDateTime::currentSecsSinceEpoch();

    EXPECT_EQ(spot.frequencyHz, 14025500);
    // The parser keeps the callsign as written; it is upper-cased only when the record is built.
    EXPECT_EQ(spot.callsign, QStringLiteral("dl1abc"));
    // With no flag elements a logbook spot gets the Other category.
    EXPECT_EQ(spot.category, DXSpotCategory::Other);
    EXPECT_GE(spot.timestamp, before);
    EXPECT_LE(spot.timestamp, after);
    EXPECT_EQ(spot.flexSpot(SpotFeed::Logbook, SpotStyle()).callsign(), QStringLiteral("DL1ABC"));
}

TEST(RUMlogSpotParser, ReadsKilohertzAndHertz)
{
    // Values below 100000 are read as kilohertz and multiplied by 1000, values from 100000 up as
    // hertz. So 50313 becomes 50313000 while 100000 stays 100000, and comma separators and
    // surrounding spaces are accepted.
    auto frequencyOf = [](const char *text) {
        return RUMlogSpotParser::parse(spotXml(QStringLiteral("<frequency>%1</frequency>").arg(QLatin1String(text))),
                                       SpotFeed::Logbook)
            .frequencyHz;
    };
    EXPECT_EQ(frequencyOf("14,025.5"), 14025500);
    EXPECT_EQ(frequencyOf("100000"), 100000);
    EXPECT_EQ(frequencyOf("14074000"), 14074000);
    EXPECT_EQ(frequencyOf("50313"), 50313000);
    EXPECT_EQ(frequencyOf(" 7,010 "), 7010000);
    // 99999.9 is still under 100000, so it counts as kilohertz and becomes 99999900 Hz.
    EXPECT_EQ(frequencyOf("99999.9"), 99999900);
    // 14025.0005 kHz is 14025000.5 Hz, which rounds up to 14025001.
    EXPECT_EQ(frequencyOf("14025.0005"), 14025001); // halves away from zero
}

TEST(RUMlogSpotParser, RefusesFrequenciesThatAreNotUsableNumbers)
{
    // Zero, negatives, plain text, non-finite values, magnitudes like 1e300, a second decimal
    // point and an empty element all give the same message.
    for (const char *text : {"0", "-7", "abc", "inf", "nan", "1e300", "-1e300", "14.025.5", ""}) {
        const QByteArray datagram = spotXml(QStringLiteral("<frequency>%1</frequency>").arg(QLatin1String(text)));
        EXPECT_EQ(thrownMessage([&] { RUMlogSpotParser::parse(datagram, SpotFeed::Logbook); }), noFrequency) << text;
    }
    // A datagram with no frequency element at all fails the same way as one with an unusable
    // value.
    EXPECT_EQ(thrownMessage(
                  [] { RUMlogSpotParser::parse(spotXml(QStringLiteral("<dxcall>X</dxcall>")), SpotFeed::Logbook); }),
              noFrequency);
}

// 99999.9 parses as 99999900 Hz, which is above the 60000000 Hz upper bound, so only building the
// record refuses it.
TEST(RUMlogSpotParser, AFrequencyBeyondTheRadioFailsWhenMakingTheSpot)
{
    const auto spot =
        RUMlogSpotParser::parse(spotXml(QStringLiteral("<frequency>99999.9</frequency><dxcall>DL1ABC</dxcall>")),
                                SpotFeed::Logbook);
    EXPECT_EQ(thrownMessage([&] { spot.flexSpot(SpotFeed::Logbook, SpotStyle()); }), invalidFrequency);

    // 1e18 passes the parser, unlike 1e300, yet still fails when the record is built.
    const auto huge =
        RUMlogSpotParser::parse(spotXml(QStringLiteral("<frequency>1e18</frequency><dxcall>DL1ABC</dxcall>")),
                                SpotFeed::Logbook);
    EXPECT_EQ(thrownMessage([&] { huge.flexSpot(SpotFeed::Logbook, SpotStyle()); }), invalidFrequency);
}

// The parser does not require a callsign and leaves it empty; building the record then refuses the
// empty callsign.
TEST(RUMlogSpotParser, AMissingCallsignPassesTheParserButNotTheRecord)
{
    const auto spot =
        RUMlogSpotParser::parse(spotXml(QStringLiteral("<frequency>14025</frequency>")), SpotFeed::Contest);
    EXPECT_EQ(spot.callsign, QString());
    EXPECT_EQ(thrownMessage([&] { spot.flexSpot(SpotFeed::Contest, SpotStyle()); }), invalidCallsign);
}

TEST(RUMlogSpotParser, ReadsElementNamesInAnyCaseAndFlagsLoosely)
{
    // Element names match in any case, and a flag value is trimmed and compared without case, so "
    // Yes" followed by a newline counts as set.
    const auto spot = RUMlogSpotParser::parse(
        spotXml(QStringLiteral("<FREQUENCY>7010</FREQUENCY><DXCall>K1ABC</DXCall><WKDB4> Yes\n</WKDB4>")),
        SpotFeed::Logbook);
    EXPECT_EQ(spot.callsign, QStringLiteral("K1ABC"));
    EXPECT_EQ(spot.frequencyHz, 7010000);
    EXPECT_EQ(spot.category, DXSpotCategory::StationWorkedBefore);
}

TEST(RUMlogSpotParser, ChoosesTheFirstFlagOfEachFeed)
{
    // Each feed ranks its flags in a fixed order. In every pair below the winning flag comes
    // second in the datagram, so the choice follows the ranking, not the document order.
    auto categoryOf = [](const char *flags, SpotFeed feed) {
        return RUMlogSpotParser::parse(spotWith(QLatin1String(flags)), feed).category;
    };
    // For the logbook feed wkdb4 outranks dxccnotcfd, bandnotcfd outranks slotnotcfd, and
    // modenotcfd outranks newmulti.
    EXPECT_EQ(categoryOf("<dxccnotcfd>1</dxccnotcfd><wkdb4>true</wkdb4>", SpotFeed::Logbook),
              DXSpotCategory::StationWorkedBefore);
    EXPECT_EQ(categoryOf("<slotnotcfd>y</slotnotcfd><bandnotcfd>1</bandnotcfd>", SpotFeed::Logbook),
              DXSpotCategory::BandNotConfirmed);
    EXPECT_EQ(categoryOf("<modenotcfd>YES</modenotcfd><newmulti>1</newmulti>", SpotFeed::Logbook),
              DXSpotCategory::ModeNotConfirmed);
    // For the contest feed wkdb4 outranks useful and newmulti outranks useless.
    EXPECT_EQ(categoryOf("<useful>1</useful><wkdb4>1</wkdb4>", SpotFeed::Contest), DXSpotCategory::WorkedBefore);
    EXPECT_EQ(categoryOf("<useless>1</useless><newmulti>1</newmulti>", SpotFeed::Contest),
              DXSpotCategory::NewMultiplier);
    // A false flag does not count, and dxccnotcfd does not affect a contest spot, so nothing
    // matches and the category is Unknown.
    EXPECT_EQ(categoryOf("<newmulti>0</newmulti><dxccnotcfd>1</dxccnotcfd>", SpotFeed::Contest),
              DXSpotCategory::Unknown);
    // "on" is not taken as a true value, while "Y" is.
    EXPECT_EQ(categoryOf("<useless>on</useless>", SpotFeed::Contest), DXSpotCategory::Unknown);
    EXPECT_EQ(categoryOf("<useless>Y</useless>", SpotFeed::Contest), DXSpotCategory::Useless);
}

TEST(RUMlogSpotParser, ReadsTimestampsAsSecondsOrInternetDateTimes)
{
    // The value is either whole seconds since the epoch, with an optional sign, or an internet
    // date-time whose offset is applied and whose fraction is dropped.
    auto timestampOf = [](const QString &text) {
        return RUMlogSpotParser::parse(spotWith(QStringLiteral("<timestamp>%1</timestamp>").arg(text)),
                                       SpotFeed::Logbook)
            .timestamp;
    };
    EXPECT_EQ(timestampOf(QStringLiteral("1714564800")), 1714564800);
    EXPECT_EQ(timestampOf(QStringLiteral("+1714564800")), 1714564800);
    EXPECT_EQ(timestampOf(QStringLiteral("2024-05-01T12:00:00Z")), 1714564800);
    EXPECT_EQ(timestampOf(QStringLiteral("2024-05-01T12:00:00.750Z")), 1714564800);
    // 14:00 at +02:00 and 07:30:00.5 at -04:30 both come to 12:00 UTC, the same second as the
    // plain forms above.
    EXPECT_EQ(timestampOf(QStringLiteral("2024-05-01T14:00:00+02:00")), 1714564800);
    EXPECT_EQ(timestampOf(QStringLiteral("2024-05-01T07:30:00.5-04:30")), 1714564800);
    EXPECT_EQ(timestampOf(QStringLiteral("-5")), -5);

    // The negative second count that survives parsing is clamped to 0 when the record is built.
    const auto spot =
        RUMlogSpotParser::parse(spotWith(QStringLiteral("<timestamp>-5</timestamp>")), SpotFeed::Logbook);
    EXPECT_EQ(spot.flexSpot(SpotFeed::Logbook, SpotStyle()).timestamp(), 0);

    // Text in neither form, and a number too large for 64 bits, fall back to the current time
    // instead of failing.
    const qint64 before = QDateTime::currentSecsSinceEpoch();
    EXPECT_GE(timestampOf(QStringLiteral("yesterday")), before);
    EXPECT_GE(timestampOf(QStringLiteral("99999999999999999999")), before);
}

TEST(InternetDateTime, IsStrict)
{
    // The epoch itself is 0, and 29 February is accepted in a leap year.
    EXPECT_EQ(unixSecondsFromInternetDateTime(u"1970-01-01T00:00:00Z"), 0);
    EXPECT_EQ(unixSecondsFromInternetDateTime(u"2024-02-29T00:00:00Z"), 1709164800);
    // Before 1970 a fraction truncates towards zero.
    EXPECT_EQ(unixSecondsFromInternetDateTime(u"1969-12-31T23:59:59.5Z"), 0);
    // One second before the epoch is -1, yet half a second before it truncates to 0 instead of
    // flooring to -1.
    EXPECT_EQ(unixSecondsFromInternetDateTime(u"1969-12-31T23:59:59Z"), -1);

    // Rejected: a space or lower-case t as separator, lower-case z, no offset, an offset without a
    // colon, missing seconds, an empty fraction, 29 February outside a leap year, month 13, hour
    // 24, minute or second 60, a two-digit year, surrounding whitespace, a comma fraction and a
    // +24:00 offset.
    for (const char16_t *text :
         {u"2024-05-01 12:00:00Z", u"2024-05-01t12:00:00Z", u"2024-05-01T12:00:00z", u"2024-05-01T12:00:00",
          u"2024-05-01T12:00:00+0200", u"2024-05-01T12:00Z", u"2024-05-01T12:00:00.Z", u"2023-02-29T00:00:00Z",
          u"2024-13-01T00:00:00Z", u"2024-05-01T24:00:00Z", u"2024-05-01T12:60:00Z", u"2024-05-01T12:00:60Z",
          u"24-05-01T12:00:00Z", u" 2024-05-01T12:00:00Z", u"2024-05-01T12:00:00Z ", u"2024-05-01T12:00:00,5Z",
          u"2024-05-01T12:00:00+24:00"}) {
        EXPECT_EQ(unixSecondsFromInternetDateTime(text), std::nullopt) << QString::fromUtf16(text).toStdString();
    }
}

TEST(RUMlogSpotParser, MakesTheFlexSpotFromTheFeedAndStyle)
{
    // The spottercall element is empty, so the parsed spotter is empty and the station name is
    // kept separately; no contest flag is present, so the category is Unknown.
    const auto parsed = RUMlogSpotParser::parse(
        spotWith(QStringLiteral("<mode>CW</mode><spottercall></spottercall><stationname>k1xyz</stationname>"
                                "<comment>73 | good sig \U0001F600</comment><timestamp>1714564800</timestamp>")),
        SpotFeed::Contest);
    EXPECT_EQ(parsed, (ParsedRUMlogSpot{14025500, QStringLiteral("dl1abc"), QStringLiteral("CW"), QString(),
                                        QStringLiteral("k1xyz"), QStringLiteral("73 | good sig \U0001F600"),
                                        1714564800, DXSpotCategory::Unknown}));

    // SpotStyle takes priority, colour and lifetime in seconds, here 4, #30d158 and 900.
    const FlexSpot spot = parsed.flexSpot(SpotFeed::Contest, SpotStyle(4, QStringLiteral("#30d158"), 900));
    // Building the record upper-cases callsign, spotter and colour and uses the station name
    // because the spotter is empty. It names the source after the feed, turns the comment's "|"
    // into a space, and drops the emoji, leaving no trailing space.
    EXPECT_EQ(spot, FlexSpot::make({.frequencyHz = 14025500,
                                    .callsign = QStringLiteral("DL1ABC"),
                                    .mode = QStringLiteral("CW"),
                                    .source = QStringLiteral("RUMlogNG Contest"),
                                    .spotter = QStringLiteral("K1XYZ"),
                                    .comment = QStringLiteral("73   good sig"),
                                    .timestamp = 1714564800,
                                    .lifetimeSeconds = 900,
                                    .priority = 4,
                                    .colorHex = QStringLiteral("#30D158")}));
    EXPECT_EQ(spot.source(), QStringLiteral("RUMlogNG Contest"));
}

TEST(RUMlogSpotParser, ABlankSpotterIsKeptAndThenSanitisedAway)
{
    // The reader trims the blank spottercall to empty, so the station name fills the spotter.
    const auto parsed = RUMlogSpotParser::parse(
        spotWith(QStringLiteral("<spottercall>   </spottercall><stationname>K1XYZ</stationname>")), SpotFeed::Logbook);
    // The reader trims element texts, so blanks read from a datagram are empty.
    EXPECT_EQ(parsed.flexSpot(SpotFeed::Logbook, SpotStyle()).spotter(), QStringLiteral("K1XYZ"));

    // Setting three spaces directly skips the reader's trimming. The fallback tests only for
    // emptiness, so the blanks are kept and then cleaned to an empty spotter instead of being
    // replaced by the station name.
    ParsedRUMlogSpot untrimmed = parsed;
    untrimmed.spotter = QStringLiteral("   ");
    EXPECT_EQ(untrimmed.flexSpot(SpotFeed::Logbook, SpotStyle()).spotter(), QString());
}

TEST(RUMlogSpotParser, RecordsOnlyLeafElementsAndIgnoresCData)
{
    // CDATA is skipped while the plain text next to it is kept, an element with a child element is
    // not recorded at all, and attributes are ignored.
    const auto spot = RUMlogSpotParser::parse(
        spotXml(QStringLiteral("<frequency>14025</frequency><dxcall><![CDATA[XX9XX]]>DL1ABC</dxcall>"
                               "<comment>outer<b>inner</b>tail</comment><mode attr=\"FT8\">CW</mode>")),
        SpotFeed::Logbook);
    EXPECT_EQ(spot.callsign, QStringLiteral("DL1ABC"));
    EXPECT_EQ(spot.comment, QString());
    EXPECT_EQ(spot.mode, QStringLiteral("CW"));

    // A later element with the same name, even one nested inside another element, overwrites the
    // earlier value.
    const auto later = RUMlogSpotParser::parse(
        spotXml(QStringLiteral("<frequency>14025</frequency><dxcall>first</dxcall><x><dxcall>second</dxcall></x>")),
        SpotFeed::Logbook);
    EXPECT_EQ(later.callsign, QStringLiteral("second"));
}

TEST(RUMlogSpotParser, NeverFetchesAnExternalEntity)
{
    // Both entities are declared as external, and their references expand to nothing, so callsign
    // and comment read as if the references were absent.
    const QByteArray datagram =
        "<?xml version=\"1.0\"?>\n"
        "<!DOCTYPE spot [<!ENTITY secret SYSTEM \"file:///etc/passwd\">"
        "<!ENTITY remote SYSTEM \"http://127.0.0.1:9/x\">]>\n"
        "<spot><frequency>14025</frequency><dxcall>DL1ABC&secret;</dxcall><comment>&remote;</comment></spot>";
    const auto spot = RUMlogSpotParser::parse(datagram, SpotFeed::Logbook);
    EXPECT_EQ(spot.callsign, QStringLiteral("DL1ABC"));
    EXPECT_EQ(spot.comment, QString());
}

TEST(RUMlogSpotParser, MalformedXmlCarriesTheReadersDescription)
{
    // Gives the thrown message, or no value when parsing succeeds.
    auto messageOf = [](const QByteArray &datagram) {
        return thrownMessage([&] { RUMlogSpotParser::parse(datagram, SpotFeed::Logbook); });
    };
    // An unclosed root fails with the XML reader's own description, which differs from the
    // missing-frequency text.
    const auto unclosed = messageOf("<spot><frequency>14025</frequency>");
    ASSERT_TRUE(unclosed.has_value());
    EXPECT_FALSE(unclosed->isEmpty());
    EXPECT_NE(*unclosed, noFrequency);
    // Empty input, content after the root element and a reference to an undeclared entity each
    // throw.
    EXPECT_TRUE(messageOf(QByteArray()).has_value());
    EXPECT_TRUE(messageOf("<spot><frequency>14025</frequency></spot><extra/>").has_value());
    EXPECT_TRUE(messageOf("<spot><dxcall>A&undeclared;</dxcall><frequency>14025</frequency></spot>").has_value());

    // Nested internal entities that would expand to gigabytes are refused.
    QByteArray bomb = "<!DOCTYPE spot [<!ENTITY e0 \"aaaaaaaaaa\">";
    // Each level holds ten references to the one below and e0 is ten characters, so e8 would
    // expand to 10 × 10^8 = 10^9 characters.
    for (int level = 1; level <= 8; ++level) {
        bomb += QStringLiteral("<!ENTITY e%1 \"").arg(level).toLatin1();
        for (int i = 0; i < 10; ++i)
            bomb += QStringLiteral("&e%1;").arg(level - 1).toLatin1();
        bomb += "\">";
    }
    bomb += "]><spot><frequency>14025</frequency><comment>&e8;</comment></spot>";
    EXPECT_TRUE(messageOf(bomb).has_value());
}
