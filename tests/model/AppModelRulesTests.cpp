/*
 * Exercises the free rule functions the app model uses, each driven with plain values and compared
 * by exact text or boolean. They cover the radio status text per VFO, latency summaries and
 * elapsed time, which remote station actions are permitted, and the legacy companion's launch
 * throttle, argument splitting and process matching. The per-kind settings check is tested too: it
 * refuses a legacy KIVO address that leads back to this bridge's own CAT or rigctld port.
 */
#include "QuendKivoApp/model/AppModelRules.h"
#include "QuendKivoApp/model/ConnectionKindDescriptor.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

#include <clocale>

using namespace kivo;
using namespace std::chrono_literals;

TEST(AppModelRules, RadioStatusTextHasOneLinePerVFO)
{
    // The German locale is chosen because its decimal separator is a comma. The expected "14.074
    // MHz" then proves the text does not follow the C locale. The saved locale is restored at the
    // end even when an expectation fails, since EXPECT does not return early.
    const std::string previous = std::setlocale(LC_ALL, nullptr); // Qt applies the desktop's, here German
    if (!std::setlocale(LC_ALL, "de_DE.UTF-8"))
        GTEST_SKIP() << "the de_DE.UTF-8 locale is not installed";
    RadioSnapshot snapshot(
        {.frequencyHz = 14074000, .mode = "DIGU", .isConnected = true, .slice = "A", .station = "Maestro"});
    // With no VFO list, the text still has two lines; everything after the first newline is the
    // inactive VFO B.
    EXPECT_EQ(radioStatusText(snapshot).section('\n', 1), "VFO B · inactive");
    snapshot.vfos = {
        RadioVFO({.letter = "A", .frequencyHz = 14074000, .mode = "DIGU", .isReceive = true, .isTransmit = true}),
        RadioVFO({.letter = "B", .frequencyHz = 7000000, .mode = "CW", .isTransmit = true})};
    // A VFO that both receives and transmits shows RX+TX. The frequency is printed in MHz with
    // three decimals: 14074000 Hz gives 14.074.
    EXPECT_EQ(radioStatusText(snapshot), "VFO A · RX+TX · 14.074 MHz DIGU\nVFO B · TX · 7.000 MHz CW");
    snapshot.vfos = {RadioVFO({.letter = "B", .frequencyHz = 7000000, .mode = "LSB"})};
    // A VFO absent from the list prints "inactive", and one present with neither flag prints
    // "standby". Lines stay in A, B order even though only B is listed.
    EXPECT_EQ(radioStatusText(snapshot), "VFO A · inactive\nVFO B · standby · 7.000 MHz LSB");
    std::setlocale(LC_ALL, previous.c_str());
}

TEST(AppModelRules, LatencySummaryNamesThisComputerApp)
{
    const QDateTime t0 = QDateTime::fromMSecsSinceEpoch(1'000'000, Qt::UTC);
    // No transport figure is known yet, so that leg prints "--".
    TelemetryTiming timing{14074000, t0, std::nullopt, {}};
    EXPECT_EQ(latencySummary(timing), "Agent→App --");
    timing.transportMilliseconds = 42;
    // The render legs are printed in name order, Monitor before Status, although Status was given
    // first.
    timing.renderMilliseconds = {{"Status", 80}, {"Monitor", 120}};
    EXPECT_EQ(latencySummary(timing), "Agent→App 42 ms · App→Monitor 120 ms · App→Status 80 ms");
    // A clock ahead gives 0, an absurd stamp no figure.
    EXPECT_EQ(elapsedMilliseconds(t0, t0.addMSecs(-5)), 0);
    EXPECT_EQ(elapsedMilliseconds(t0, t0.addMSecs(1234)), 1234);
    EXPECT_EQ(elapsedMilliseconds(t0, t0.addYears(5)), std::nullopt);
}

TEST(AppModelRules, StationActionPermissions)
{
    // Every rule below needs the app running and connected and a known station status. Standby and
    // Cancel are allowed without transmit permission. Operate and Tune need the transmit flag, and
    // Tune also needs "station_tune" among the supported commands.
    RemoteStationStatus all;
    all.supportedCommands = {"station_standby", "station_operate", "station_tune", "station_cancel"};
    RemoteStationStatus noTune = all;
    noTune.supportedCommands.remove("station_tune");
    using A = RemoteStationAction;
    struct Row {
        A action;
        bool running, connected;
        std::optional<RemoteStationStatus> status;
        bool transmit, allowed;
    } rows[] = {
        {A::Standby, true, true, all, false, true},          {A::Cancel, true, true, all, false, true},
        {A::Operate, true, true, all, false, false},         {A::Tune, true, true, all, false, false},
        {A::Operate, true, true, all, true, true},           {A::Tune, true, true, noTune, true, false},
        {A::Standby, false, true, all, true, false},         {A::Standby, true, false, all, true, false},
        {A::Standby, true, true, std::nullopt, true, false},
    };
    // The streamed fields identify the failing row, because the table has no row names of its own.
    for (const Row &row : rows)
        EXPECT_EQ(remoteActionPermitted(row.action, row.running, row.connected, row.status, row.transmit), row.allowed)
            << rawValue(row.action).toStdString() << row.running << row.connected << row.transmit;
}

TEST(AppModelRules, LegacySupervisionThrottleAndProcessNames)
{
    // With no earlier launch, a launch is due at once. After a launch at 10000 ms it is not due at
    // 14999 ms but is due at 15000, so the gap is 5000 ms.
    EXPECT_TRUE(legacyLaunchDue(std::nullopt, 0ms));
    EXPECT_FALSE(legacyLaunchDue(10'000ms, 14'999ms));
    EXPECT_TRUE(legacyLaunchDue(10'000ms, 15'000ms));

    // The launch command is split like a shell line: the double quotes keep "--port 5002" as one
    // argument.
    EXPECT_EQ(legacyLaunchArguments(R"(/opt/kivo/bin/kivo "--port 5002")"),
              QStringList({"/opt/kivo/bin/kivo", "--port 5002"}));
    // Without an explicit name, the process name is the base name of the command's first word. A
    // given name wins once trimmed, and empty inputs give an empty name.
    EXPECT_EQ(legacyProcessName("/opt/kivo/bin/kivo --serve", ""), "kivo");
    EXPECT_EQ(legacyProcessName("wine KIVO.exe", " KIVO.exe "), "KIVO.exe");
    EXPECT_EQ(legacyProcessName("", ""), "");
    // Takes the literal's full size minus its terminator, so the NUL bytes that separate /proc
    // cmdline arguments are kept.
    const auto bytes = [](const auto &text) { return QByteArray(text, sizeof text - 1); };
    // A name matches the comm, which the kernel truncates to 15 characters, or the base name of a
    // cmdline argument. So "kivo-legacy-lau" stands for "kivo-legacy-launcher", while
    // "kivo-legacy" is only a prefix and must not match it. An empty name never matches.
    const std::tuple<QString, QByteArray, QByteArray, bool> recorded[] = {
        // /proc comm and cmdline
        {"kivo", "kivo\n", bytes("/usr/bin/python3\0x"), true},
        {"kivo", "python3", bytes("/opt/kivo/bin/kivo\0--serve"), true},
        {"kivo-legacy-launcher", "kivo-legacy-lau\n", {}, true},
        {"", "", {}, false},
        {"kivo-legacy-launcher", "sh\n", bytes("/bin/sh\0/opt/kivo/kivo-legacy-launcher\0"), true},
        {"KIVO.exe", "wine64-preloade\n", bytes("wine\0/opt/KIVO/KIVO.exe\0"), true},
        {"kivo-legacy", "kivo-legacy-lau\n", bytes("/bin/sh\0/opt/kivo/kivo-legacy-launcher\0"), false}};
    for (const auto &[name, comm, cmdline, matches] : recorded)
        EXPECT_EQ(processMatches(name, comm, cmdline), matches) << name.toStdString() << " " << comm.toStdString();
}

TEST(AppModelRules, LegacyKIVOMustNotBeOurOwnPort)
{
    AppConfiguration c; // a saved record without catPort: CAT and KIVO both on 5002
    c.connectionKind = AppConfiguration::ConnectionKind::LegacyKIVO;
    const QString own = "The KIVO port %1 is this bridge's own %2 port; choose the port KIVO listens on.";
    const std::tuple<QString, quint16, QString> rows[] = {
        {"127.0.1.1", 5002, own.arg(5002).arg("CAT")},
        {" LOCALHOST ", 4532, own.arg(4532).arg("rigctld")},
        {"::1", 5002, own.arg(5002).arg("CAT")},
        {"192.168.1.20", 5002, ""},
        // The unspecified address reaches this computer too, in every spelling.
        {"0.0.0.0", 5002, own.arg(5002).arg("CAT")},
        {"0", 5002, own.arg(5002).arg("CAT")},
        {"::", 4532, own.arg(4532).arg("rigctld")},
        {"[::]", 5002, own.arg(5002).arg("CAT")},
        {"::ffff:0.0.0.0", 5002, own.arg(5002).arg("CAT")},
        {"::ffff:127.0.0.1", 5002, own.arg(5002).arg("CAT")},
        {"0.0.0.1", 5002, ""}};
    for (const auto &[host, port, problem] : rows) {
        c.legacyKIVOHost = host;
        c.legacyKIVOPort = port;
        EXPECT_EQ(descriptorOf(c.connectionKind).settingsProblem(c), problem) << host.toStdString() << ":" << port;
    }
}
