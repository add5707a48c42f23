/*
 * Checks how AppConfiguration and its nested records decode from JSON, encode back and normalise
 * their values. The local decode helper parses text with QJsonDocument and hands either the object
 * or the array to AppConfiguration::fromJson, so input that is not an object reaches the decoder
 * and must be refused there. The tests cover defaults for absent or null keys, connection kinds
 * read by exact display name, a DecodingError for any out-of-range or wrongly typed value, nested
 * records that must be complete, a round trip of every field, the clamping initializers of
 * RotatorConfiguration and SpotStyle, and how FlexSpot::make refuses or cleans the fields of a
 * spot.
 */
#include "QuendKivoApp/model/AppConfiguration.h"
#include "KivoCore/support/JsonFields.h"
#include "KivoCore/support/KivoError.h"
#include "support/QtPrinters.h"

#include <QJsonDocument>
#include <gtest/gtest.h>

using namespace kivo;

namespace {
// Passes a top-level array through as an array rather than dropping it, so the "[]" case gets the
// decoder's own refusal. Text that is not valid JSON is neither, and document.array() then yields
// an empty array, which is refused the same way.
AppConfiguration decode(const char *json)
{
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray(json));
    return AppConfiguration::fromJson(document.isObject() ? QJsonValue(document.object())
                                                          : QJsonValue(document.array()));
}
} // namespace

// Every absent key takes its decoded default. firstRun() deliberately differs from these defaults:
// it picks the Simulator kind and CAT/rigctld ports 15002 and 14532 instead of SmartLink, 5002 and
// 4532.
TEST(AppConfigurationDecoding, AnEmptyObjectGivesEveryDefault)
{
    const AppConfiguration c = decode("{}");
    EXPECT_EQ(c.connectionKind, AppConfiguration::ConnectionKind::SmartLink);
    EXPECT_EQ(c.radioHost, QString());
    EXPECT_EQ(c.radioPort, 4992);
    EXPECT_EQ(c.stationName, QStringLiteral("Maestro"));
    EXPECT_EQ(c.sliceLetter, QStringLiteral("A"));
    EXPECT_EQ(c.catPort, 5002);
    EXPECT_EQ(c.rigCtlPort, 4532);
    EXPECT_EQ(c.legacyKIVOHost, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(c.legacyKIVOPort, 5002);
    EXPECT_TRUE(c.superviseLegacyKIVO);
    EXPECT_FALSE(c.allowCATTransmit);
    EXPECT_TRUE(c.launchServersAutomatically);
    // The spot bridge is enabled by default, with logbook port 12062, contest port 12063 and the
    // full default style table.
    EXPECT_EQ(c.spotBridge, (SpotBridgeConfiguration{.enabled = true,
                                                     .logbookPort = 12062,
                                                     .contestPort = 12063,
                                                     .styles = SpotBridgeConfiguration::defaultStyles()}));
    // A missing rotator record decodes to a default-constructed RotatorConfiguration, whose
    // controller port is 4001.
    EXPECT_EQ(c.rotator, RotatorConfiguration());
    EXPECT_EQ(c.rotator.port, 4001);
    EXPECT_NE(c, AppConfiguration::firstRun());
    const AppConfiguration first = AppConfiguration::firstRun();
    EXPECT_EQ(first.connectionKind, AppConfiguration::ConnectionKind::Simulator);
    EXPECT_EQ(first.catPort, 15002);
    EXPECT_EQ(first.rigCtlPort, 14532);
}

// A JSON null counts as absent rather than as a type error. This holds for booleans and for whole
// nested records alike; spotBridge and rotator are both null in the same record here.
TEST(AppConfigurationDecoding, NullTakesTheDefault)
{
    EXPECT_FALSE(decode(R"({"allowCATTransmit": null})").allowCATTransmit);
    EXPECT_TRUE(decode(R"({"superviseLegacyKIVO": null})").superviseLegacyKIVO);
    EXPECT_EQ(decode(R"({"spotBridge": null, "rotator": null})").spotBridge, SpotBridgeConfiguration::defaults());
}

// Kinds are matched against their exact display text. The lower-case "local" is refused, so a
// stored name must match character for character.
TEST(AppConfigurationDecoding, ConnectionKindsAreReadByDisplayNameOnly)
{
    EXPECT_EQ(decode(R"({"connectionKind": "Local network"})").connectionKind,
              AppConfiguration::ConnectionKind::Local);
    EXPECT_EQ(decode(R"({"connectionKind": "Remote via supervised KIVO"})").connectionKind,
              AppConfiguration::ConnectionKind::LegacyKIVO);
    EXPECT_THROW(decode(R"({"connectionKind": "local"})"), DecodingError);
}

// One bad value makes fromJson throw rather than falling back to a default for that field alone.
// Ports must be whole numbers in 1..65535, so 70000, -1, 0, 5002.5 and the string "5002" all fail.
// A non-boolean, a non-string or a top-level array fails the same way.
TEST(AppConfigurationDecoding, AWronglyTypedValueFailsTheWholeRecord)
{
    EXPECT_THROW(decode(R"({"catPort": 70000})"), DecodingError);
    EXPECT_THROW(decode(R"({"catPort": "5002"})"), DecodingError);
    EXPECT_THROW(decode(R"({"catPort": 5002.5})"), DecodingError);
    EXPECT_THROW(decode(R"({"catPort": -1})"), DecodingError);
    EXPECT_THROW(decode(R"({"allowCATTransmit": 1})"), DecodingError);
    EXPECT_THROW(decode(R"({"stationName": 7})"), DecodingError);
    EXPECT_THROW(decode(R"([])"), DecodingError);
    EXPECT_THROW(decode(R"({"catPort": 0})"), DecodingError);
    EXPECT_THROW(decode(R"({"spotBridge": {"enabled": true, "logbookPort": 0, "contestPort": 2, "styles": []}})"),
                 DecodingError);
    EXPECT_THROW(decode(R"({"spotBridge": {"enabled": true, "logbookPort": 1, "contestPort": 0, "styles": []}})"),
                 DecodingError);
    // Keys the decoder does not know are skipped, not refused, and the rest of the record still
    // decodes.
    EXPECT_EQ(decode(R"({"catPort": 15002, "unknownKey": [1, 2]})").catPort, 15002);
    // Two copies of a valid encoded rotator, each with one port zeroed. They show how the error
    // names the failing key: a nested controller port is reported as "rotator.port", while
    // rumlogPort is reported by its bare key.
    QJsonObject feed = RotatorConfiguration().toJson().toObject(), controller = feed;
    feed.insert("rumlogPort", 0);
    controller.insert("port", 0);
    const std::pair<QJsonObject, QString> ports[] = {{{{"radioPort", 0}}, "radioPort"},
                                                     {{{"legacyKIVOPort", 0}}, "legacyKIVOPort"},
                                                     {{{"rotator", feed}}, "rumlogPort"},
                                                     {{{"rotator", controller}}, "rotator.port"}};
    // Each record is passed straight to fromJson as an object and must throw. The message must
    // quote the failing key's name in this fixed wording; ADD_FAILURE marks a record that decoded
    // without error.
    for (const auto &[record, named] : ports) {
        try {
            AppConfiguration::fromJson(record);
            ADD_FAILURE() << named.toStdString();
        } catch (const DecodingError &error) {
            EXPECT_EQ(error.message(), "Could not decode \"" + named + "\": the number is out of range.");
        }
    }
}

// Nested records have no per-field defaults. A spotBridge without styles is refused, as is a
// rotator holding only "enabled".
TEST(AppConfigurationDecoding, NestedRecordsMustBeComplete)
{
    EXPECT_THROW(decode(R"({"spotBridge": {"enabled": true, "logbookPort": 1, "contestPort": 2}})"), DecodingError);
    // The styles array alternates a category name and a style object. Here the name is lower case
    // and the style lacks lifetimeSeconds, so the record is refused.
    EXPECT_THROW(decode(R"({"spotBridge": {"enabled": true, "logbookPort": 1, "contestPort": 2,
                   "styles": ["other", {"priority": 2, "colorHex": "#64D2FF"}]}})"),
                 DecodingError);
    // Even a complete style object is refused under the name "Other", which dxSpotCategoryFromRaw
    // also does not accept.
    EXPECT_THROW(decode(R"({"spotBridge": {"enabled": true, "logbookPort": 1, "contestPort": 2,
                   "styles": ["Other", {"priority": 2, "colorHex": "#64D2FF", "lifetimeSeconds": 600}]}})"),
                 DecodingError);
    EXPECT_THROW(decode(R"({"rotator": {"enabled": true}})"), DecodingError);
}

// Starts from firstRun and sets fields to non-default values. Equality after encoding,
// serialising, parsing and decoding then shows that every field survives the trip.
TEST(AppConfigurationCoding, RoundTripsEveryField)
{
    AppConfiguration c = AppConfiguration::firstRun();
    c.radioHost = QStringLiteral("192.0.2.10");
    c.smartLinkEmail = QStringLiteral("op@example.org");
    c.remoteAgentBaseURL = QStringLiteral("https://station.example:8443/agent");
    c.allowCATTransmit = true;
    // SpotStyle(0, "red", 10) is clamped when it is built, so the stored style is the clamped one:
    // priority 1 and 30 seconds, per the SpotStyles test.
    c.spotBridge.setStyle(SpotStyle(0, QStringLiteral("red"), 10), DXSpotCategory::Useless);
    // A category removed from the table must stay removed after decoding, not come back filled in
    // from the defaults.
    c.spotBridge.styles.remove(DXSpotCategory::Other);
    // Goes through RotatorConfiguration's initializer, so the lower-case grid and the beam width
    // of 0 are normalised before the round trip is compared.
    c.rotator = RotatorConfiguration({.enabled = true,
                                      .name = QStringLiteral("Tower"),
                                      .host = QStringLiteral("dcu.local"),
                                      .port = 4002,
                                      .pollIntervalMilliseconds = 20,
                                      .connectAtLaunch = false,
                                      .homeGrid = QStringLiteral("jo62qm"),
                                      .rumlogPort = 12070,
                                      .automaticSource = RotatorAutomaticSource::Station,
                                      .automaticTurningEnabled = true,
                                      .minimumAutomaticTurnDegrees = 200,
                                      .enabledBands = {QStringLiteral("20m"), QStringLiteral("Other")},
                                      .bandOffsets = {{QStringLiteral("40m"), -15}},
                                      .bidirectionalBands = {QStringLiteral("10m")},
                                      .beamWidthDegrees = 0,
                                      .callsignDatabasePath = QStringLiteral("/home/op/grids.txt")});
    const QByteArray stored = QJsonDocument(c.toJson()).toJson();
    const AppConfiguration back = AppConfiguration::fromJson(QJsonDocument::fromJson(stored).object());
    EXPECT_EQ(back, c);
    // Strings are written even when empty; styles travel as an alternating array.
    const QJsonObject object = c.toJson();
    EXPECT_TRUE(object.value(QStringLiteral("smartLinkRadioSerial")).isString());
    EXPECT_TRUE(object.value(QStringLiteral("spotBridge")).toObject().value(QStringLiteral("styles")).isArray());
}

// Equality reaches into nested sets: one added bidirectional band is enough to make two
// configurations differ.
TEST(AppConfigurationCoding, OneRotatorSettingMakesConfigurationsUnequal)
{
    AppConfiguration a;
    AppConfiguration b;
    b.rotator.bidirectionalBands.insert(QStringLiteral("20m"));
    EXPECT_NE(a, b);
}

// The initializer normalises its input: the grid becomes upper case, a 20 ms poll interval is
// raised to 100, a minimum turn of -3 becomes 0 and a beam width of 0 becomes 1.
TEST(RotatorConfigurationRecord, InitializerNormalisesButDecodingKeepsValues)
{
    const RotatorConfiguration r({.enabled = true,
                                  .name = QStringLiteral("Rotor"),
                                  .host = QString(),
                                  .port = 4001,
                                  .pollIntervalMilliseconds = 20,
                                  .connectAtLaunch = true,
                                  .homeGrid = QStringLiteral("jo62"),
                                  .rumlogPort = 12064,
                                  .automaticSource = RotatorAutomaticSource::Country,
                                  .automaticTurningEnabled = false,
                                  .minimumAutomaticTurnDegrees = -3,
                                  .beamWidthDegrees = 0,
                                  .callsignDatabasePath = QString()});
    EXPECT_EQ(r.homeGrid, QStringLiteral("JO62"));
    EXPECT_EQ(r.pollIntervalMilliseconds, 100);
    EXPECT_EQ(r.minimumAutomaticTurnDegrees, 0);
    EXPECT_EQ(r.beamWidthDegrees, 1);
    // Begins from a full valid encoding, so only the inserted keys differ. fromJson skips the
    // normalising step and keeps 20 ms and "jo62" as stored.
    QJsonObject stored = RotatorConfiguration().toJson().toObject();
    stored.insert(QStringLiteral("pollIntervalMilliseconds"), 20);
    stored.insert(QStringLiteral("homeGrid"), QStringLiteral("jo62"));
    const RotatorConfiguration decoded = RotatorConfiguration::fromJson(stored);
    EXPECT_EQ(decoded.pollIntervalMilliseconds, 20);
    EXPECT_EQ(decoded.homeGrid, QStringLiteral("jo62"));
    // Decoding does not normalise, yet it still refuses an automaticSource name it does not know.
    stored.insert(QStringLiteral("automaticSource"), QStringLiteral("dxcc"));
    EXPECT_THROW(RotatorConfiguration::fromJson(stored), DecodingError);
}

TEST(SpotStyles, InitializerClampsAndLookupFallsBackToDefaults)
{
    // SpotStyle clamps priority to 1..5 and lifetime to 30..86400 seconds. So (0, red, 10) equals
    // (1, red, 30), and (9, …, 100000) gives 5 and 86400.
    const SpotStyle low(0, QStringLiteral("red"), 10);
    EXPECT_EQ(low, SpotStyle(1, QStringLiteral("red"), 30));
    EXPECT_EQ(SpotStyle(9, QStringLiteral("#FFFFFF"), 100000).priority, 5);
    EXPECT_EQ(SpotStyle(9, QStringLiteral("#FFFFFF"), 100000).lifetimeSeconds, 86400);
    // With an empty style table, style() answers from defaultStyles(). setStyle overrides only the
    // category it names; every other category still falls back to the defaults.
    SpotBridgeConfiguration bridge{.styles = {}};
    EXPECT_EQ(bridge.style(DXSpotCategory::Useless), SpotStyle(1, QStringLiteral("#636366"), 180));
    bridge.setStyle(SpotStyle(2, QStringLiteral("#30D158"), 60), DXSpotCategory::Other);
    EXPECT_EQ(bridge.style(DXSpotCategory::Other), SpotStyle(2, QStringLiteral("#30D158"), 60));
    EXPECT_EQ(bridge.style(DXSpotCategory::Useful),
              SpotBridgeConfiguration::defaultStyles().value(DXSpotCategory::Useful));
    // The Contest feed lists its categories in this fixed order.
    EXPECT_EQ(categories(SpotFeed::Contest),
              (QList<DXSpotCategory>{DXSpotCategory::NewMultiplier, DXSpotCategory::WorkedBefore,
                                     DXSpotCategory::Useful, DXSpotCategory::Useless, DXSpotCategory::Unknown}));
    // Raw-name lookups are exact: "logbook" and "Other" both give no value.
    EXPECT_FALSE(spotFeedFromRaw(QStringLiteral("logbook")).has_value());
    EXPECT_FALSE(dxSpotCategoryFromRaw(QStringLiteral("Other")).has_value());
}

// FlexSpot::make trims and upper-cases the callsign. It then throws KivoError for a callsign with
// a CR or LF, a '|', a non-ASCII letter, 33 characters, or nothing but spaces.
TEST(FlexSpotRecord, RefusesACallsignThatCouldBreakTheRadioCommandLine)
{
    auto make = [](const QString &call) {
        return FlexSpot::make({.frequencyHz = 14025000,
                               .callsign = call,
                               .lifetimeSeconds = 600,
                               .priority = 2,
                               .colorHex = QStringLiteral("#0A84FF")});
    };
    // Both the leading spaces and the trailing space and newline are trimmed before upper-casing.
    EXPECT_EQ(make(QStringLiteral("  dl1abc/p \n")).callsign(), QStringLiteral("DL1ABC/P"));
    for (const QString &bad :
         {QStringLiteral("DL1ABC\nspot clear"), QStringLiteral("DL1\rABC"), QStringLiteral("DL1|ABC"),
          QStringLiteral("DL1ÄBC"), QString(33, QLatin1Char('K')), QStringLiteral("   ")}) {
        try {
            make(bad);
            ADD_FAILURE() << "accepted " << bad.toStdString();
        } catch (const KivoError &error) {
            EXPECT_EQ(error.message(), QStringLiteral("The spot callsign is invalid."));
        }
    }
    // A frequency of 99999 Hz is refused as well, with the same error type.
    EXPECT_THROW(
        FlexSpot::make(
            {.frequencyHz = 99999, .callsign = QStringLiteral("K1ABC"), .lifetimeSeconds = 600, .priority = 2}),
        KivoError);
}

// The other fields are cleaned rather than refused. Mode is trimmed, a blank source becomes
// "RUMlogNG", the spotter is upper-cased, a negative timestamp becomes 0, lifetime and priority
// are clamped to 30 and 5, and the colour is upper-cased.
TEST(FlexSpotRecord, SanitisesEveryOtherField)
{
    const FlexSpot spot = FlexSpot::make({.frequencyHz = 14025000,
                                          .callsign = QStringLiteral("K1ABC"),
                                          .mode = QStringLiteral("FT8\t"),
                                          .source = QStringLiteral(" "),
                                          .spotter = QStringLiteral("dl2xyz"),
                                          .comment = QStringLiteral("73 | good sig \U0001F600"),
                                          .timestamp = -5,
                                          .lifetimeSeconds = 10,
                                          .priority = 9,
                                          .colorHex = QStringLiteral("#ff453a")});
    EXPECT_EQ(spot.mode(), QStringLiteral("FT8"));
    EXPECT_EQ(spot.source(), QStringLiteral("RUMlogNG"));
    EXPECT_EQ(spot.spotter(), QStringLiteral("DL2XYZ"));
    // "73 | good sig 😀": the '|' becomes a space, which leaves three spaces in a row, and the
    // emoji is dropped along with the space before it.
    EXPECT_EQ(spot.comment(), QStringLiteral("73   good sig"));
    EXPECT_EQ(spot.timestamp(), 0);
    EXPECT_EQ(spot.lifetimeSeconds(), 30);
    EXPECT_EQ(spot.priority(), 5);
    EXPECT_EQ(spot.colorHex(), QStringLiteral("#FF453A"));
    // "#FF453" has only five hex digits, so the colour falls back to #0A84FF.
    EXPECT_EQ(FlexSpot::make({.frequencyHz = 14025000,
                              .callsign = QStringLiteral("K1ABC"),
                              .lifetimeSeconds = 600,
                              .priority = 2,
                              .colorHex = QStringLiteral("#FF453")})
                  .colorHex(),
              QStringLiteral("#0A84FF"));
}
