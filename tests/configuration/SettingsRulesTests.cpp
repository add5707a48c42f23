/*
 * Checks the pure rule functions behind the settings screens against tables of inputs and expected
 * outputs. The rules covered are colour text parsing and writing, lifetime labels and choices,
 * band list membership, antenna names, packing boxes into rows, which station and remote controls
 * are enabled, the agent advisory line, and locale-aware decimal parsing. Most tables are walked
 * in a loop that streams the failing input into the assertion message, so a new case is added by
 * appending a row.
 */
#include "QuendKivoApp/configuration/SpotStyleRules.h"
#include "QuendKivoApp/model/StationRules.h"
#include "QuendKivoApp/kit/DecimalField.h"

#include <gtest/gtest.h>

using namespace kivo;

TEST(SpotStyleRulesTest, ColourTextReadsOnlyHashAndSixDigitsAndWritesClampedUpperCase)
{
    // Every accepted spelling must read back as this colour: with or without the hash, with
    // repeated or trailing hashes, and in either letter case.
    const QColor red = QColor::fromRgb(255, 69, 58);
    // Text with a non-hex digit is parsed only to learn the fallback colour that every rejected
    // spelling must equal. The later inequality keeps the rejection loop meaningful, since a
    // fallback equal to the parsed colour would let any input pass.
    const QColor blue = color(QStringLiteral("#GG453A"));
    for (const char *text : {"#FF453A", "FF453A", "##FF453A#", "#ff453a"})
        EXPECT_EQ(color(QString::fromLatin1(text)), red) << text;
    for (const char *text : {"#FFF", "#FF453A00", "#GG453A", "0x453A", "#-45A3A", "#FF 53A", ""})
        EXPECT_EQ(color(QString::fromLatin1(text)), blue) << text;
    EXPECT_NE(blue, red);
    // Channel fractions are scaled to 0..255, so 0.5 lands on 128 and is written as 80.
    EXPECT_EQ(hex(QColor::fromRgbF(1.0, 0.5, 0.0)), "#FF8000");
    EXPECT_EQ(hex(red), "#FF453A");
    // The written text clamps out-of-range fractions: 1.2 becomes FF and -0.1 becomes 00.
    EXPECT_EQ(hex(QColor::fromRgbF(1.2f, -0.1f, 0.5f)), "#FF0080");
    // An invalid colour writes a fixed default text rather than black or an empty string.
    EXPECT_EQ(hex(QColor()), "#0A84FF");
}

TEST(SpotStyleRulesTest, LifetimeLabelsCountersAndButtonTitle)
{
    // Below an hour the label is whole minutes rounded down, so 1799 s is 29 min and 45 s is 0
    // min. From 3600 s on, including 7200 s, it reads 1 hour.
    const QList<QPair<int, QString>> rows{{180, "3 min"},   {1799, "29 min"}, {3599, "59 min"},
                                          {3600, "1 hour"}, {7200, "1 hour"}, {45, "0 min"}};
    for (const auto &[seconds, label] : rows)
        EXPECT_EQ(lifetimeLabel(seconds), label) << seconds;
    QStringList labels;
    for (const LifetimeChoice &choice : lifetimeChoices())
        labels << choice.label;
    // The picker offers exactly these seven choices in ascending order, so a stored lifetime such
    // as 45 s has no matching entry.
    EXPECT_EQ(labels, QStringList({"3 min", "5 min", "10 min", "15 min", "20 min", "30 min", "1 hour"}));
    EXPECT_EQ(counterText(12345), "12345");
    // The flag picks between the restart wording and the plain save wording.
    EXPECT_EQ(spotButtonTitle(true), "Apply & Restart Listener");
    EXPECT_EQ(spotButtonTitle(false), "Save Spot Settings");
}

TEST(StationRulesTest, BandMembershipKeepsBandOrderOnceAndUnknownNamesLast)
{
    struct Row {
        QStringList list;
        QString band;
        bool on;
        QStringList expected;
    };
    // The result follows band order (160m before 80m before 6m before 2m). A duplicated 20m
    // collapses to one entry, or vanishes entirely when turned off. Matching is case-sensitive, so
    // 20M survives the removal of 20m.
    const QList<Row> rows{
        {{"40m", "160m"}, "20m", true, {"160m", "40m", "20m"}},
        {{"20m", "40m", "20m"}, "20m", true, {"40m", "20m"}},
        {{"20m", "40m", "20m"}, "20m", false, {"40m"}},
        {{"2m", "6m", "80m"}, "160m", true, {"160m", "80m", "6m", "2m"}},
        {{"2m", "20M"}, "20m", false, {"2m", "20M"}},
    };
    for (const Row &row : rows)
        EXPECT_EQ(withBandMembership(row.list, row.band, row.on), row.expected) << row.list.join(',').toStdString();
}

TEST(StationRulesTest, AntennaNamesDefaultToTheirOutput)
{
    // Output 1 has no entry and falls back to its generated name. Output 3 maps to an empty
    // string, which is returned as stored rather than replaced.
    const QMap<QString, QString> names{{"2", "Beam"}, {"3", ""}, {"7", "Dummy"}};
    EXPECT_EQ(katAntennaName(names, 1), "KAT ANT1");
    EXPECT_EQ(katAntennaName(names, 2), "Beam");
    EXPECT_EQ(katAntennaName(names, 3), "");
}

TEST(StationRulesTest, BoxesShareARowOnlyWhileTheirColumnsFit)
{
    // Two to a row puts the third under the first: that column is as wide as the wider.
    const QList<int> boxes{200, 290, 300};
    // With a spacing of 16, three in a row need 200+290+300 plus two gaps, which is 822. Two to a
    // row need max(200,300)+290+16, which is 606. Any narrower width, even 100, still yields one
    // box per row.
    const QList<std::pair<int, int>> rows{{822, 3}, {821, 2}, {606, 2}, {605, 1}, {100, 1}};
    for (const auto &[width, perRow] : rows)
        EXPECT_EQ(boxesPerRow(boxes, 16, width), perRow) << width;
}

TEST(StationRulesTest, EditingAndButtonsFollowLoadBusyAndRunning)
{
    // loaded, busy, running -> editing, reload, save
    const QList<std::pair<std::array<bool, 3>, StationControls>> rows{
        {{false, false, false}, {false, false, false}}, {{false, false, true}, {false, true, false}},
        {{false, true, true}, {false, false, false}},   {{true, true, true}, {false, false, false}},
        {{true, false, true}, {true, true, true}},      {{true, false, false}, {true, false, true}},
    };
    for (const auto &[in, expected] : rows)
        EXPECT_EQ(stationControls(in[0], in[1], in[2]), expected) << in[0] << in[1] << in[2];
}

TEST(StationRulesTest, PanelControlsNeedConnectionAndFullControlAndActionsTheirPermission)
{
    using A = RemoteStationAction;
    // All eight flag combinations are tried. Offsets and apply power need both a connection and
    // full control, while the amplifier enable, tune and cancel follow only the permission
    // callback.
    for (const bool connected : {false, true}) {
        for (const bool full : {false, true}) {
            for (const bool permitted : {false, true}) {
                const auto shown = remotePanelControls(connected, full, A::Standby, [&](A) { return permitted; });
                EXPECT_EQ(shown.offsets, connected && full);
                EXPECT_EQ(shown.applyPower, connected && full);
                EXPECT_EQ(shown.amplifierEnabled, permitted);
                EXPECT_EQ(shown.tune, permitted);
                EXPECT_EQ(shown.cancel, permitted);
            }
        }
    }
    // Without an amplifier action the amplifier button is neither shown nor enabled, even when
    // every permission is granted.
    const auto none = remotePanelControls(true, true, std::nullopt, [](A) { return true; });
    EXPECT_FALSE(none.amplifier || none.amplifierEnabled);
    EXPECT_EQ(actionTitle(A::Operate), "Operate");
}

TEST(StationRulesTest, TheAgentAdvisoryHasNoDoubleStopAndIsStaleLikeTheStationLines)
{
    // The first message loses its full stop before the semicolon, and no stop is appended to a
    // message that lacks one. A stale state puts a STALE marker right after the prefix.
    const std::tuple<QStringList, bool, QString> rows[] = {
        {{"Connection refused.", "Stream interrupted: closed."},
         true,
         "Agent advisory: STALE · Connection refused; Stream interrupted: closed."},
        {{"Radio state stale"}, false, "Agent advisory: Radio state stale"}};
    for (const auto &[inhibitors, stale, advisory] : rows)
        EXPECT_EQ(agentAdvisory(inhibitors, stale), advisory);
}

TEST(DecimalFieldTest, ParsesTheLocaleAndRefusesNonFiniteNumbers)
{
    // The default locale is process-wide, so it is saved here and restored at the end to leave
    // later tests unaffected.
    const QLocale before;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    // Parsing follows the current default locale, so under German the comma is the decimal
    // separator.
    EXPECT_EQ(DecimalField::parse("1,5"), 1.5);
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    // Surrounding spaces are accepted.
    EXPECT_EQ(DecimalField::parse(" 2.25 "), 2.25);
    // Non-finite results, including the overflowing 1e999, are refused just like non-numeric or
    // empty text.
    for (const char *text : {"nan", "inf", "-inf", "1e999", "abc", ""})
        EXPECT_EQ(DecimalField::parse(QString::fromLatin1(text)), std::nullopt) << text;
    QLocale::setDefault(before);
}
