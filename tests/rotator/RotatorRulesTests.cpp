/*
 * Checks the pure rules behind the rotator panel, map and settings form against tables of inputs
 * and expected outputs, without building any widget. Each table-driven test loops over a struct
 * array and streams the failing input after the expectation, so a bad row names itself in the
 * report. Only the outline test reads a resource file; it parses the world outlines once and
 * probes points of the resulting land path. The rounding, clamping and tie cases pinned here are
 * the ones the widget tests in the views file lean on.
 */
#include "QuendKivoApp/rotator/RotatorFormRules.h"
#include "QuendKivoApp/rotator/RotatorMapRules.h"
#include "QuendKivoApp/rotator/RotatorPanelRules.h"
#include "support/QtPrinters.h"

#include <QFile>
#include <gtest/gtest.h>

using namespace kivo;
using State = DCU1RotatorClient::State;

TEST(RotatorDial, TapBearingInThePanelsWideDial)
{
    // A tap 50 above the centre reads 0° and 50 to the right reads 90°. (203, 0) lies exactly on
    // the rim and still counts, while (203, -0.1) lies just outside. (20, 88) is 183 left of
    // centre, beyond the radius. (203.4, 88), only 0.4 from the centre, is expected to give no
    // bearing at all.
    const QSizeF area(406, 176); // dial 176 square, centre (203, 88), radius 88
    const struct {
        QPointF tap;
        std::optional<double> bearing;
    } cases[] = {
        {{203, 38}, 0.0},
        {{253, 88}, 90.0},
        {{203, 138}, 180.0},
        {{153, 88}, 270.0},
        {{203.4, 88}, std::nullopt},
        {{203, 0}, 0.0},
        {{203, -0.1}, std::nullopt},
        {{20, 88}, std::nullopt},
    };
    for (const auto &c : cases) {
        const auto bearing = RotatorPanelRules::tapBearing(area, c.tap);
        // ASSERT stops the loop at the first row whose presence differs, so EXPECT_NEAR never
        // dereferences an empty optional.
        ASSERT_EQ(bearing.has_value(), c.bearing.has_value()) << c.tap.x() << "," << c.tap.y();
        if (bearing) {
            EXPECT_NEAR(*bearing, *c.bearing, 1e-9);
        }
    }
}

TEST(RotatorDial, NeedleTakesTheShortWayAndAccumulates)
{
    // shown is where the needle is drawn, possibly beyond 0–360; azimuth is the new reading; next
    // is where the needle should move. From 350 to 10 the short way is +20, giving 370. From 370
    // (10 on the dial) to 20 it gives 380. From -10 to 180 the short way is -170, giving -180. An
    // exact half turn keeps the plain difference: 10 to 190 goes forward to 190, and 190 to 10
    // goes back to 10.
    const struct {
        double shown, azimuth, next;
    } cases[] = {
        {350, 10, 370}, {10, 350, -10}, {10, 190, 190}, {190, 10, 10}, {370, 20, 380}, {-10, 180, -180},
    };
    for (const auto &c : cases)
        EXPECT_DOUBLE_EQ(RotatorPanelRules::nextShownAzimuth(c.shown, c.azimuth), c.next)
            << c.shown << "→" << c.azimuth;
}

TEST(RotatorDial, Readouts)
{
    // degreesText rounds to whole degrees and pads to three digits; 359.6 rounds up to 360 rather
    // than wrapping to 000.
    EXPECT_EQ(RotatorPanelRules::degreesText(7.4), "007°");
    EXPECT_EQ(RotatorPanelRules::degreesText(359.6), "360°");
    EXPECT_EQ(RotatorPanelRules::degreesText(0), "000°");
    // The spoken value rounds half up (12.5 gives 13) and says Unavailable when there is no
    // reading.
    EXPECT_EQ(RotatorPanelRules::accessibilityValue(12.5), "13 degrees");
    EXPECT_EQ(RotatorPanelRules::accessibilityValue(359.7), "360 degrees");
    EXPECT_EQ(RotatorPanelRules::accessibilityValue(std::nullopt), "Unavailable");
    // While moving, the direction is appended only when it is not empty; when not moving, the
    // direction is ignored.
    EXPECT_EQ(RotatorPanelRules::readoutCaption(true, ""), "MOVING");
    EXPECT_EQ(RotatorPanelRules::readoutCaption(true, "CW"), "MOVING CW");
    EXPECT_EQ(RotatorPanelRules::readoutCaption(false, "CW"), "ANTENNA");
    // wholeDegrees rounds the same way but does not pad: 45.4 gives 45° and 359.5 gives 360°.
    EXPECT_EQ(RotatorFormRules::wholeDegrees(45.4), "45°");
    EXPECT_EQ(RotatorFormRules::wholeDegrees(359.5), "360°");
}

TEST(RotatorPanel, ConnectionBadgePerState)
{
    // READY needs Connected and not moving. A moving connected client shows MOVING plus any
    // direction. Reconnecting shows RETRYING even while moving. Only Connected gets the
    // north-circle symbol.
    const struct {
        State state;
        bool moving;
        const char *direction;
        const char *label;
        bool ready;
    } cases[] = {
        {State::Stopped, false, "", "OFFLINE", false},  {State::Connecting, false, "", "CONNECTING", false},
        {State::Connected, false, "CW", "READY", true}, {State::Connected, true, "CCW", "MOVING CCW", false},
        {State::Connected, true, "", "MOVING", false},  {State::Reconnecting, true, "CW", "RETRYING", false},
        {State::Failed, false, "", "ERROR", false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(RotatorPanelRules::connectionLabel(c.state, c.moving, c.direction), c.label);
        EXPECT_EQ(RotatorPanelRules::connectionIsReady(c.state, c.moving), c.ready) << c.label;
        EXPECT_EQ(RotatorPanelRules::connectionSymbol(c.state) == "location.north.circle.fill",
                  c.state == State::Connected);
    }
}

TEST(RotatorPanel, TargetDetailAndBand)
{
    // The distance is rounded to whole kilometres (2.5 gives 3, 0.4 gives 0) and joined to the
    // caption with a middle dot. Without a distance, the caption stands alone.
    const struct {
        std::optional<double> km;
        const char *detail;
    } cases[] = {
        {1234.5, "Maidenhead grid · 1235 km"}, {0.4, "Maidenhead grid · 0 km"},   {2.5, "Maidenhead grid · 3 km"},
        {12345, "Maidenhead grid · 12345 km"}, {std::nullopt, "Maidenhead grid"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(RotatorPanelRules::targetDetail("Maidenhead grid", c.km), c.detail);
    // The first band is shown unless it is Other, in which case the second is shown, even when
    // that is Other too.
    EXPECT_EQ(RotatorPanelRules::bandText("Other", "20m"), "20m");
    EXPECT_EQ(RotatorPanelRules::bandText("Other", "Other"), "Other");
    EXPECT_EQ(RotatorPanelRules::bandText("40m", "20m"), "40m");
}

TEST(RotatorMap, IdentityFramingLabelAndTooltip)
{
    using RotatorMapRules::identity;
    // Each coordinate is rounded to three decimals, so 10.00001 and 9.99999 share one identity
    // while 10.0006 becomes 10.001. -0.0001 keeps its sign as -0.000. The map widget test relies
    // on these cases to keep or reset its zoom.
    EXPECT_EQ(identity(std::nullopt), "world");
    EXPECT_EQ(identity(GeoCoordinate{10.00001, 20.00001}), "10.000,20.000");
    EXPECT_EQ(identity(GeoCoordinate{9.99999, 19.99999}), "10.000,20.000");
    EXPECT_EQ(identity(GeoCoordinate{10.0006, 20.0}), "10.001,20.000");
    EXPECT_EQ(identity(GeoCoordinate{0, -0.0001}), "0.000,-0.000");
    // A target near the pole and the antimeridian keeps its own centre, with a span of 18 by 26
    // degrees.
    EXPECT_EQ(RotatorMapRules::initialRegion(GeoCoordinate{80, 179}), (RotatorMapRules::Region{{80, 179}, 18, 26}));
    // The panel's map is 406 × 190: the world fits by its height, a target's region by its latitudes.
    EXPECT_DOUBLE_EQ(RotatorMapRules::fittedScale({{0, 0}, 180, 360}, {406, 190}), 190.0 / 180);
    EXPECT_DOUBLE_EQ(RotatorMapRules::fittedScale({{50, 10}, 18, 26}, {406, 190}), 190.0 / 18);
    // The placeholder No target becomes Target on the marker, and an empty name stays empty.
    EXPECT_EQ(RotatorMapRules::markerLabel("No target"), "Target");
    EXPECT_EQ(RotatorMapRules::markerLabel(""), "");
    EXPECT_EQ(RotatorMapRules::tooltip(false), "World map — drag to pan and scroll to zoom");
}

// No outline ring may span the flat map: one that did filled a band across
// the world with land and sea swapped, or left Antarctica as sea.
TEST(RotatorMap, WorldOutlinesPutLandAndSeaWhereTheyAre)
{
    // The outlines come from the Qt resource system; the ASSERT keeps a missing resource from
    // being read as an empty map.
    QFile file(QStringLiteral(":/rotator/world-110m.txt"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QPainterPath land = RotatorMapRules::parseWorldOutlines(file.readAll()).land;
    const struct {
        const char *place;
        double latitude, longitude;
        bool land;
    } cases[] = {
        {"Alaska", 67, -150, true},
        {"Northwest Territories", 66, -115, true},
        {"Greenland", 72, -40, true},
        {"Lapland", 67, 27, true},
        {"Siberia", 67, 100, true},
        {"Chukotka", 66, -175, true},
        {"South Pole", -89, 0, true},
        {"Victoria", -37, 145, true},
        {"Norwegian Sea", 67, 0, false},
        {"South Atlantic", -16.5, -20, false},
        {"South Pacific", -16.5, -150, false},
        {"Southern Ocean", -60, 0, false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(land.contains(QPointF(c.longitude, -c.latitude)), c.land) << c.place;
}

TEST(RotatorForm, NumbersAreClampedIntoTheirRanges)
{
    using RotatorFormRules::parsedNumber;
    // A port outside its range, negative, or not a number is rejected outright. Offsets, beam
    // width and minimum change are clamped instead: 500 becomes 180, -7 becomes 1. Text with a
    // group separator is still read as a number, so 1,000 ends up as 90.
    const struct {
        const char *text;
        RotatorFormRules::Range range;
        std::optional<qint64> stored;
    } cases[] = {
        {"70000", RotatorFormRules::portRange, std::nullopt},
        {"-1", RotatorFormRules::portRange, std::nullopt},
        {"4001", RotatorFormRules::portRange, 4001},
        {"abc", RotatorFormRules::portRange, std::nullopt},
        {"500", RotatorFormRules::offsetRange, 180},
        {"-500", RotatorFormRules::offsetRange, -180},
        {"0", RotatorFormRules::offsetRange, 0},
        {"-7", RotatorFormRules::beamWidthRange, 1},
        {"1,000", RotatorFormRules::beamWidthRange, 90},
        {"200", RotatorFormRules::minimumChangeRange, 180},
    };
    for (const auto &c : cases)
        EXPECT_EQ(parsedNumber(c.text, c.range), c.stored) << c.text;
}

TEST(RotatorForm, HomeGridMarkAndButtonEnabling)
{
    // Case and surrounding spaces do not matter, and four or six characters are accepted. Five or
    // seven characters, empty text and ZZ00 are rejected.
    for (const char *grid : {"fn42", " FN42aa ", "JO62QM"})
        EXPECT_TRUE(RotatorFormRules::homeGridIsValid(grid)) << grid;
    for (const char *grid : {"", "FN42A", "FN42AAB", "ZZ00"})
        EXPECT_FALSE(RotatorFormRules::homeGridIsValid(grid)) << grid;

    // Each row pairs a target bearing and client state with the three flags the form's entry row
    // and the panel's buttons expect. A Reconnecting client keeps one form flag on but disables
    // every panel button, and Stopped disables everything.
    const struct {
        std::optional<double> bearing;
        State state;
        RotatorFormRules::EntryRowEnables form;
        RotatorPanelRules::ButtonEnables panel;
    } cases[] = {
        {std::nullopt, State::Connected, {false, false, true}, {true, false, true}},
        {45.0, State::Connected, {true, true, true}, {true, true, true}},
        {45.0, State::Reconnecting, {false, true, false}, {false, false, false}},
        {std::nullopt, State::Stopped, {false, false, false}, {false, false, false}},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(RotatorFormRules::entryRowEnables(c.bearing, c.state), c.form);
        EXPECT_EQ(RotatorPanelRules::buttonEnables(c.state, c.bearing), c.panel);
    }
    // Connect is offered only in Stopped and Failed; the three other states listed never offer it.
    for (State state : {State::Stopped, State::Failed})
        EXPECT_TRUE(RotatorFormRules::offersConnect(state));
    for (State state : {State::Connecting, State::Connected, State::Reconnecting})
        EXPECT_FALSE(RotatorFormRules::offersConnect(state));
}
