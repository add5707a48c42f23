/*
 * Drives AppModel end to end through a Fixture that injects a temporary settings file, an
 * in-memory secret store, a replaceable backend factory, a hand-set monotonic clock and a launcher
 * that only records. The tests start and stop the model against the simulator, a fake FlexRadio, a
 * fake legacy KIVO companion and a fake remote agent. They talk to its CAT port with raw TCP
 * clients and check its event lines with the time stamps stripped. A second group damages, links,
 * locks or size-limits the settings file. These check that unreadable text is kept aside, that a
 * file that could not be read is never overwritten, and that each failed save names its cause.
 */
#include "KivoCore/agent/RemoteAgentClient.h"
#include "KivoCore/radio/SimulatedRadio.h"
#include "KivoCore/support/SecretStore.h"
#include "QuendKivoApp/model/AppModel.h"
#include "fakes/StuckRadio.h"
#include "fakes/FakeFlexRadio.h"
#include "fakes/FakeKIVOCompanion.h"
#include "fakes/RemoteAgentHarness.h"
#include "fakes/TestTls.h"
#include "support/QtPrinters.h"
#include "support/RawClient.h"
#include "support/ReadOnlyPath.h"
#include "support/RunTask.h"

#include <QDir>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSettings>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QUdpSocket>
#include <gtest/gtest.h>

#include <csignal>

#include <sys/inotify.h>
#include <sys/resource.h>
#include <unistd.h>

using namespace kivo;
using namespace kivo::test;
using Kind = AppConfiguration::ConnectionKind;

namespace {

// A simulator that counts the connects it was asked for.
class CountingRadio : public SimulatedRadio {
public:
    using SimulatedRadio::SimulatedRadio;
    // The number of transport opens requested. The failed-start test expects it to stay 0.
    int starts = 0;

protected:
    // Counts first and then delegates, so the simulator still connects as usual.
    void openTransport(qint64 attempt) override
    {
        ++starts;
        SimulatedRadio::openTransport(attempt);
    }
};

// Holds what one AppModel needs for a test. make() may be called again to rebuild the model on the
// same folder, secrets and recorded launches, which stands in for a restart of the app.
struct Fixture {
    QTemporaryDir dir;
    std::shared_ptr<InMemorySecretStore> secrets = std::make_shared<InMemorySecretStore>();
    std::unique_ptr<AppModel> model;
    // Each launch is recorded as the program followed by its arguments.
    QList<QStringList> launches;
    // When false, the launcher returns an empty LaunchedProcess, which stands for a launch that
    // failed.
    bool launchSucceeds = true;
    // Read by every LaunchedProcess's liveness check at call time, so a test can change it between
    // starts.
    bool launchedAlive = false;
    // Returned by the injected monotonic clock. Tests advance it by hand to get past the legacy
    // launch throttle.
    std::chrono::milliseconds clock{0};
    AppBackendFactory factory = makeAppBackend;

    QString settingsPath() const { return dir.filePath("settings.conf"); }
    // Replaces any earlier model. The new one reads whatever the previous model saved at the same
    // path, and a non-empty path points it at another settings file.
    void make(const std::optional<AppConfiguration> &configuration = std::nullopt, QString path = {})
    {
        AppModelDependencies d;
        d.settingsPath = path.isEmpty() ? settingsPath() : path;
        d.secrets = secrets;
        d.backendFactory = factory;
        d.monotonic = [this] { return clock; };
        d.launchProcess = [this](const QString &program, const QStringList &arguments) {
            launches.append(QStringList{program} + arguments);
            return launchSucceeds ? LaunchedProcess([this] { return launchedAlive; }) : LaunchedProcess();
        };
        // No external process is ever reported running, so supervision only sees the launches it
        // made itself.
        d.isProcessRunning = [](const QString &) { return false; };
        d.homeDirectory = dir.path();
        d.startPropagation = false;
        model = std::make_unique<AppModel>(std::move(d));
        if (configuration)
            model->setConfiguration(*configuration);
    }
    // The events without their time stamps.
    QStringList messages() const
    {
        QStringList result;
        // Assumes each event line starts with a ten-character time stamp and drops it.
        for (const QString &line : model->events())
            result << line.mid(10);
        return result;
    }
    // Without the servers' own lines, which arrive queued.
    QStringList ownMessages() const { return messages().filter(QRegularExpression("^(?!CAT: |RigCtlD: )")); }
    // Stops the model, waits for the stop task to finish, then delivers the events that are still
    // queued.
    void stopAndSettle()
    {
        model->stop();
        runTask(model->waitForStop());
        QCoreApplication::processEvents();
    }
};

// Based on firstRun. CAT and rigctld get port 0, so the system chooses free ports, and the spot
// bridge and rotator are off, so no other listeners open.
AppConfiguration quiet(Kind kind)
{
    AppConfiguration c = AppConfiguration::firstRun();
    c.connectionKind = kind;
    c.catPort = 0;
    c.rigCtlPort = 0;
    c.spotBridge.enabled = false;
    c.rotator.enabled = false;
    return c;
}

// Learns an unused port by listening on port 0, then frees it when probe is destroyed. The port is
// free at that moment but not reserved.
quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

} // namespace

TEST(AppModel, SimulatorServesCATAndStaysStoppedAfterStop)
{
    Fixture f;
    f.make(quiet(Kind::Simulator));
    f.model->start();
    // A second start while running must not start again: exactly one "started" line appears.
    f.model->start();
    ASSERT_TRUE(f.model->isRunning());
    EXPECT_TRUE(f.model->isRadioConnected());
    EXPECT_EQ(f.model->status(), radioStatusText(initialSimulatorSnapshot(f.model->configuration())));
    EXPECT_EQ(f.messages().count("Quend-Kivo started"), 1);

    RawClient client(f.model->catServerPort());
    // The CAT "FA;" query answers with the frequency in Hz padded to 11 digits: 14074000 gives
    // FA00014074000;.
    client.send("FA;");
    EXPECT_EQ(client.read(14), "FA00014074000;");

    // The simulator's unkey during stop must not bring a VFO status back.
    f.stopAndSettle();
    EXPECT_EQ(f.model->status(), "Stopped");
    // After the stop there is no snapshot, and no station line arrives late.
    EXPECT_FALSE(f.model->radioSnapshot().has_value());
    EXPECT_TRUE(f.messages().filter(QRegularExpression("^Station configuration unavailable")).isEmpty());
}

// The simulator's ledger runs like any radio's: a client that keyed and
// left is unkeyed.
TEST(AppModel, SimulatorUnkeysAClientThatKeyedAndLeft)
{
    Fixture f;
    AppConfiguration configuration = quiet(Kind::Simulator);
    configuration.allowCATTransmit = true;
    f.make(configuration);
    f.model->start();
    const auto keyed = [&f] { return f.model->radioSnapshot() && f.model->radioSnapshot()->isTransmitting; };
    {
        // The client disconnects when this block ends; the model must then unkey what it keyed.
        RawClient client(f.model->catServerPort());
        client.send("TX;");
        ASSERT_TRUE(waitUntil(keyed));
    }
    EXPECT_TRUE(waitUntil([&] { return !keyed(); }));
    f.stopAndSettle();
}

// What a stop leaves on one radio is kept for that radio across starts on
// another, said at each, and taken over when that radio is driven again.
TEST(AppModel, WhatAStopLeavesOnARadioIsSaidUntilThatRadioIsDrivenAgain)
{
    Fixture f;
    std::shared_ptr<StuckRadio> built;
    // Builds a StuckRadio and keeps it in built, so the test can key it directly.
    f.factory = [&built](const AppBackendRequest &request) {
        built = std::make_shared<StuckRadio>(initialSimulatorSnapshot(request.configuration), request.onSnapshot);
        return AppBackend{built, nullptr};
    };
    AppConfiguration flex = quiet(Kind::Local);
    flex.radioHost = "192.0.2.7";
    f.make(flex);
    f.model->start();
    // Keys the radio, then stops. The expected lines show that the stop could not confirm the
    // unkey at 192.0.2.7.
    runTask(built->setTransmit(true));
    f.stopAndSettle();
    const QString left = "The FlexRadio at 192.0.2.7:4992 may still be keyed or hold CW since the last stop there; it "
                         "is undone when that radio is driven again";
    const QString takenOver =
        "Radio: Unkey not confirmed: The last stop could not confirm it. It is sent again when the "
        "radio answers";
    // The two simulator starts must each repeat the warning about that radio and keep
    // transmitterWarning set. The third start, back on the radio, says the unkey is sent again and
    // clears the warning.
    for (const bool back : {false, false, true}) {
        f.model->setConfiguration(back ? flex : quiet(Kind::Simulator));
        // Marks where this start's lines begin, so only the lines it added are checked.
        const qsizetype before = f.messages().size();
        f.model->start();
        QCoreApplication::processEvents();
        const QStringList said = f.messages().mid(before);
        EXPECT_EQ(said.contains(left), !back) << said.join(u'|').toStdString();
        EXPECT_EQ(said.contains(takenOver), back) << said.join(u'|').toStdString();
        EXPECT_EQ(f.model->transmitterWarning().isEmpty(), back);
        f.stopAndSettle();
    }
}

TEST(AppModel, LocalRadioKindConnectsAndServesCAT)
{
    FakeFlexRadio radio;
    ASSERT_TRUE(radio.listen());
    Fixture f;
    AppConfiguration c = quiet(Kind::Local);
    c.radioHost = "127.0.0.1";
    c.radioPort = radio.port();
    f.make(c);
    f.model->start();
    // Right after start the status only reports the connection attempt.
    EXPECT_EQ(f.model->status(), "Connecting to radio");
    ASSERT_TRUE(waitUntil([&] {
        return radio.connectionCount() == 1 && f.messages().contains("Radio: Connected; waiting for Maestro slice A");
    })) << f.messages().join('\n').toStdString();
    // Connected is reported only once a client named after the configured station and a slice with
    // the configured letter, Maestro and A, appear.
    radio.sendLine(FakeFlexRadio::clientLine("0x40A1", "CID", "Maestro"));
    radio.sendLine(FakeFlexRadio::sliceLine(2, "0x40A1", "A", "14.074000", "DIGU", true, true));
    ASSERT_TRUE(waitUntil([&] { return f.model->isRadioConnected(); }));
    EXPECT_EQ(f.model->status(), "VFO A · RX+TX · 14.074 MHz DIGU\nVFO B · inactive");
    RawClient client(f.model->catServerPort());
    client.send("FA;");
    EXPECT_EQ(client.read(14), "FA00014074000;");
    f.stopAndSettle();
}

TEST(AppModel, LegacyKindServesCATAndUnkeysOnStop)
{
    FakeKIVOCompanion companion;
    ASSERT_TRUE(companion.listen());
    Fixture f;
    AppConfiguration c = quiet(Kind::LegacyKIVO);
    c.legacyKIVOPort = companion.port();
    // With supervision off, nothing may be launched; this is checked after the stop.
    c.superviseLegacyKIVO = false;
    c.allowCATTransmit = true;
    f.make(c);
    f.model->start();
    ASSERT_TRUE(waitUntil([&] { return f.model->isRadioConnected(); }));
    RawClient client(f.model->catServerPort());
    client.send("FA;");
    EXPECT_EQ(client.read(14), "FA00014074000;");
    // A client's key is the bridge's to undo at stop.
    client.send("TX;");
    ASSERT_TRUE(waitUntil([&] { return companion.transmitting; }));
    // Cleared so that only what the stop sends is inspected for "RX;".
    companion.clearReceived();
    f.stopAndSettle();
    EXPECT_TRUE(companion.received().contains("RX;")) << companion.received().toStdString();
    EXPECT_TRUE(f.launches.isEmpty());
    // The bridge's last line comes after the backend's own.
    const QStringList lines = f.ownMessages();
    EXPECT_EQ(lines.mid(lines.indexOf("Radio: Stopped")), QStringList({"Radio: Stopped", "Quend-Kivo stopped"}))
        << lines.join('\n').toStdString();
}

TEST(AppModel, LegacyKindRefusesToPollItselfWhateverTheHostIsCalled)
{
    Fixture f;
    AppConfiguration c = quiet(Kind::LegacyKIVO);
    // Name lookup folds these full-width letters to "localhost"; the settings
    // check does not know the name for this computer.
    c.legacyKIVOHost = QString::fromUtf8("\uFF4C\uFF4F\uFF43\uFF41\uFF4C\uFF48\uFF4F\uFF53\uFF54");
    // The legacy port equals the bridge's own CAT port, so polling there would reach this bridge
    // itself.
    c.legacyKIVOPort = c.catPort = freePort();
    c.superviseLegacyKIVO = false;
    f.make(c);
    f.model->start();
    const QString refusal = QStringLiteral("The KIVO port %1 is this bridge's own CAT port; choose the port KIVO "
                                           "listens on.")
                                .arg(c.catPort);
    // The refusal is shown as the status while the model keeps running without a radio.
    ASSERT_TRUE(waitUntil([&] { return f.model->status() == refusal; })) << f.model->status().toStdString();
    EXPECT_TRUE(f.model->isRunning());
    EXPECT_FALSE(f.model->isRadioConnected());
    EXPECT_FALSE(f.messages().contains("Radio: Remote Flex connected through supervised KIVO"));
    f.stopAndSettle();
}

TEST(AppModel, FailedStartReportsFreesItsPortsAndNeverConnects)
{
    Fixture f;
    std::shared_ptr<CountingRadio> built;
    f.factory = [&built](const AppBackendRequest &request) {
        auto radio =
            std::make_shared<CountingRadio>(initialSimulatorSnapshot(request.configuration), request.onSnapshot);
        built = radio;
        return AppBackend{radio, nullptr};
    };
    // Occupies the port that rigctld is given, so the second listener fails after CAT has already
    // opened.
    QTcpServer taken;
    ASSERT_TRUE(taken.listen(QHostAddress::LocalHost, 0));
    AppConfiguration c = quiet(Kind::Local);
    c.radioHost = "127.0.0.1";
    c.catPort = freePort();
    c.rigCtlPort = taken.serverPort();
    f.make(c);
    f.model->start();
    QCoreApplication::processEvents();

    // The failed start leaves the model stopped, and its status begins with the listen error for
    // the rigctld port.
    EXPECT_FALSE(f.model->isRunning());
    const QString cat = QString::number(c.catPort), rigCtl = QString::number(c.rigCtlPort);
    const QString refusal = "Could not listen on 127.0.0.1:" + rigCtl + ": ";
    ASSERT_TRUE(f.model->status().startsWith(refusal)) << f.model->status().toStdString();
    // In the order it happened, and nothing listening after the failure.
    EXPECT_EQ(f.messages(),
              QStringList({"CAT: Listening on 127.0.0.1:" + cat,
                           "RigCtlD: Listener failed on port " + rigCtl + ": " + f.model->status().mid(refusal.size()),
                           "CAT: Listener stopped on port " + cat, "Start failed: " + f.model->status(),
                           "Quend-Kivo stopped"}));
    // Binding the CAT port again proves the failed start closed the listener it had opened.
    QTcpServer again;
    EXPECT_TRUE(again.listen(QHostAddress::LocalHost, c.catPort));
    ASSERT_NE(built, nullptr);
    // The radio was created but never asked to connect.
    EXPECT_EQ(built->starts, 0);
}

TEST(AppModel, ASpotPortThatCannotListenFailsTheStartBeforeItIsSaidAndStoppedIsSaidOnlyAfterIt)
{
    // Binds a UDP port so the logbook spot receiver cannot take it.
    QUdpSocket taken;
    ASSERT_TRUE(taken.bind(QHostAddress::LocalHost, 0));
    Fixture f;
    AppConfiguration c = quiet(Kind::Simulator);
    c.spotBridge.enabled = true;
    c.spotBridge.logbookPort = taken.localPort();
    f.make(c);
    // Neither explicit stop adds a line. The single "Quend-Kivo stopped" is the failed start's
    // own, as in the previous test, and it comes after the listeners close and the failure is
    // reported.
    f.stopAndSettle(); // quitting before a start
    f.model->start();
    f.stopAndSettle(); // quitting after the failure
    const QString failure = "Start failed: The Logbook spot receiver could not start: Could not listen on "
                            "127.0.0.1:%1: The bound address is already in use";
    EXPECT_EQ(f.messages(), QStringList({"CAT: Listening on 127.0.0.1:0", "RigCtlD: Listening on 127.0.0.1:0",
                                         "CAT: Listener stopped on port 0", "RigCtlD: Listener stopped on port 0",
                                         failure.arg(taken.localPort()), "Quend-Kivo stopped"}));
}

TEST(AppModel, MissingSettingsOfAKindFailTheStart)
{
    const struct {
        Kind kind;
        QString status;
    } rows[] = {
        {Kind::SmartLink, "Enter the SmartLink email address."},
        {Kind::RemoteAgent, "Enter the Remote Agent HTTPS URL."},
        {Kind::Local, "Enter the local radio host or IP address."},
    };
    for (const auto &row : rows) {
        Fixture f;
        AppConfiguration c = quiet(row.kind);
        // Spaces count as empty. All three fields are blanked, and each kind reports only the one
        // it needs.
        c.smartLinkEmail = c.remoteAgentBaseURL = c.radioHost = "  ";
        f.make(c);
        f.model->start();
        EXPECT_EQ(f.model->status(), row.status);
        // The stop's line comes last, after whatever its backend said.
        EXPECT_TRUE(waitUntil([&] { return f.ownMessages().contains("Quend-Kivo stopped"); }));
        EXPECT_EQ(f.ownMessages().mid(f.ownMessages().size() - 2),
                  QStringList({"Start failed: " + row.status, "Quend-Kivo stopped"}));
    }
}

TEST(AppModel, ConfigurationStoreKeepsUnreadableTextAndReportsSaveFailures)
{
    Fixture f;
    {
        QSettings settings(f.settingsPath(), QSettings::IniFormat);
        // The "configuration" key holds the record as JSON text; here the text is not JSON.
        settings.setValue("configuration", "{not json");
    }
    f.make();
    EXPECT_EQ(f.model->configuration(), AppConfiguration::firstRun());
    // The unreadable text is kept under "configuration.unreadable", with a single event line
    // saying so.
    EXPECT_EQ(QSettings(f.settingsPath(), QSettings::IniFormat).value("configuration.unreadable"), "{not json");
    EXPECT_EQ(f.messages().size(), 1);

    {
        QSettings settings(f.settingsPath(), QSettings::IniFormat);
        settings.setValue("configuration", R"({"connectionKind": "Local network", "radioHost": "flex.lan"})");
    }
    // A partial record gives the decoded defaults for missing keys: catPort is 5002, not
    // firstRun's 15002.
    f.make();
    EXPECT_EQ(f.model->configuration().radioHost, "flex.lan");
    EXPECT_EQ(f.model->configuration().catPort, 5002);
    EXPECT_EQ(f.model->configuration().legacyKIVOLaunchCommand, "");
    AppConfiguration edited = f.model->configuration();
    edited.legacyKIVOLaunchCommand = "kivo --serve";
    f.model->setConfiguration(edited);
    EXPECT_TRUE(runTask(f.model->save()));
    // Rebuilding the model reads the saved record back unchanged.
    f.make();
    EXPECT_EQ(f.model->configuration(), edited);

    // A typed agent token without an address saves nothing.
    edited.connectionKind = Kind::RemoteAgent;
    f.model->setConfiguration(edited);
    f.model->setRemoteAgentToken("secret");
    // The save is refused because the RemoteAgent kind has no URL, while the typed token stays in
    // memory.
    EXPECT_FALSE(runTask(f.model->save()));
    EXPECT_EQ(f.messages().last(), "Could not save settings: Enter the Remote Agent HTTPS URL first.");
    EXPECT_EQ(f.model->remoteAgentToken(), "secret");
    // A failing keyring makes forgetting fail as well, and the token stays in memory.
    f.secrets->setFailure("locked");
    f.model->forgetRemoteAgentToken();
    EXPECT_EQ(
        f.messages().last(),
        "Could not forget Remote Agent token: The desktop keyring returned an error: locked. Check that a desktop "
        "session runs with a Secret Service (such as GNOME Keyring or KWallet) and that the keyring is unlocked.");
    EXPECT_EQ(f.model->remoteAgentToken(), "secret");

    // A settings file that cannot be written is reported, not claimed saved, until it can be.
    QFile blocker(f.dir.filePath("folder")); // a file where the settings folder belongs
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    f.make(std::nullopt, blocker.fileName() + "/settings.conf");
    EXPECT_FALSE(runTask(f.model->save()));
    EXPECT_TRUE(f.messages().last().startsWith("Could not save settings: "));
    // Once a folder replaces the blocking file, the same model saves successfully.
    ASSERT_TRUE(blocker.remove() && QDir(f.dir.path()).mkdir("folder"));
    EXPECT_TRUE(runTask(f.model->save()));

    // Stored settings that cannot be read (a link loop, even for root) stay untouched, also once repaired.
    const QString kept = f.dir.filePath("kept.conf"), loop = f.dir.filePath("loop.conf");
    const QVariant stored = QSettings(f.settingsPath(), QSettings::IniFormat).value("configuration");
    // settings.conf now points to loop.conf, which points back to it, so opening it fails.
    ASSERT_TRUE(QFile::rename(f.settingsPath(), kept) && QFile::link(f.settingsPath(), loop)
                && QFile::link(loop, f.settingsPath()));
    f.make();
    EXPECT_TRUE(f.messages().value(0).startsWith("Stored settings could not be read: " + f.settingsPath() + ": "));
    // The real file is put back, but this model could not read it at startup, so it refuses to
    // save and the stored record stays as it was.
    ASSERT_TRUE(QFile::remove(f.settingsPath()) && QFile::rename(kept, f.settingsPath()));
    EXPECT_FALSE(runTask(f.model->save()));
    EXPECT_EQ(f.messages().last(), "Could not save settings: " + f.model->settingsWriteRefusal());
    EXPECT_EQ(QSettings(f.settingsPath(), QSettings::IniFormat).value("configuration"), stored);
}

// Gives an empty array when the file cannot be opened, which looks the same as an empty file.
QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// True only when the whole buffer was written.
bool writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

TEST(AppModel, AnUnreadableLineIsMovedAsWrittenAndTakenOnceFixedAndRenamedBack)
{
    // The README's way of writing a record, with a port out of range.
    const QByteArray readme = R"("{\"connectionKind\": \"Simulator\", \"catPort\": 70000}")";
    // The same text without its outer quotes, still escaped.
    const QByteArray unquoted = readme.mid(1, readme.size() - 2);
    const QByteArray fixedReadme = QByteArray(readme).replace("70000", "25462");
    const struct {
        QByteArray written, fixed;
    } rows[] = {
        {readme, {}},
        {readme + "  \t ", {}},
        {readme + " ; out of range", {}},
        {QByteArray(readme).replace(", ", ", \\\r\n  "), {}}, // continued
        {QByteArray(unquoted).replace(", ", ", \\\n"), {}},
        // Written without the quotes QSettings needs, which reads them as other text.
        {R"({"connectionKind": "Simulator", "catPort": 25462})", fixedReadme},
        {R"('{"connectionKind": "Simulator"}')", fixedReadme},
    };
    for (const auto &row : rows) {
        Fixture f;
        // Uses CRLF line ends and a further key x to check that the rest of the file survives.
        ASSERT_TRUE(writeBytes(f.settingsPath(), "[General]\r\nconfiguration = " + row.written + "\r\nx=1\r\n"));
        f.make();
        EXPECT_EQ(f.model->configuration(), AppConfiguration::firstRun());
        ASSERT_EQ(f.messages().size(), 1);
        EXPECT_TRUE(f.messages()[0].endsWith("; the line as written was moved to \"configuration.unreadable\" in "
                                             + f.settingsPath() + " and the first-run settings are used"))
            << f.messages()[0].toStdString();
        QString failure; // quitting stores the windows' positions, and QSettings writes every line again
        ASSERT_TRUE(f.model->storeValues({{"QuendStationMonitor", QByteArray("x")}}, &failure))
            << failure.toStdString();
        // After the whole file is rewritten, the bad line must appear under the new key exactly as
        // it was written.
        const QByteArray moved = "\nconfiguration.unreadable=" + row.written + "\n";
        QByteArray file = fileBytes(f.settingsPath());
        ASSERT_TRUE(file.contains(moved)) << file.toStdString();

        // Fixes each row in place by turning 70000 into 25462. The last two rows, whose form
        // QSettings cannot read as a string, are replaced by the properly quoted record instead.
        QByteArray fixed = row.fixed.isEmpty() ? QByteArray(row.written).replace("70000", "25462") : row.fixed;
        ASSERT_TRUE(writeBytes(f.settingsPath(), file.replace(moved, "\nconfiguration=" + fixed + "\n")));
        f.make();
        // Renamed back and fixed, the record is taken silently, with catPort 25462.
        EXPECT_EQ(f.messages(), QStringList());
        EXPECT_EQ(f.model->configuration().connectionKind, Kind::Simulator);
        EXPECT_EQ(f.model->configuration().catPort, 25462) << file.toStdString();
    }
}

TEST(AppModel, ADamagedSettingsFileIsReportedCopiedAsideAndNeverWritten)
{
    // Seeded, so the random damage is the same on every run.
    QRandomGenerator random(7);
    const auto randomBytes = [&](qsizetype size) {
        QByteArray bytes(size, Qt::Uninitialized);
        // Fills whole 32-bit words; every size used here is a multiple of four, so every byte is
        // filled.
        random.fillRange(reinterpret_cast<quint32 *>(bytes.data()), size / 4);
        return bytes;
    };
    const QByteArray record =
        R"(configuration="{\"connectionKind\": \"Local network\", \"radioHost\": \"flex.lan\"}")";
    const QString nul = "it holds NUL bytes, which no settings file does";
    // Each damaged file comes with the reason its report must give.
    const std::tuple<QByteArray, QString> damaged[] = {
        {randomBytes(4096), nul},
        {QByteArray(4096, '\0'), nul},
        {randomBytes(10'000'000), nul},
        {"[General\n" + record + "\n", "line 1 opens a section that is never closed"},
        {"[General]\n" + record + "\nradioHost flex.lan\n", "line 3 is neither a section, a setting nor a comment"},
        {"[General]\nstationName=Zo\xEB\n" + record, "it is not UTF-8 text"}};
    for (const auto &[bytes, reason] : damaged) {
        Fixture f;
        ASSERT_TRUE(writeBytes(f.settingsPath(), bytes));
        f.make();
        f.make(); // a second start finds the copy the first kept
        // Exactly one copy may exist after two starts, so the second start does not copy the file
        // again.
        const QStringList copies = QDir(f.dir.path()).entryList({"settings.conf.damaged-*"});
        ASSERT_EQ(copies.size(), 1) << reason.toStdString();
        EXPECT_EQ(fileBytes(f.dir.filePath(copies[0])), bytes);
        EXPECT_EQ(f.messages().value(0), "Stored settings could not be read: " + f.settingsPath() + ": " + reason
                                             + ". A copy was kept as " + f.dir.filePath(copies[0])
                                             + ". The first-run settings are used and the file is left untouched "
                                               "until the next start.");
        EXPECT_EQ(f.model->configuration(), AppConfiguration::firstRun());
        QString failure;
        // Both save and storeValues must refuse, and the file's bytes must stay exactly as
        // damaged.
        EXPECT_FALSE(runTask(f.model->save()) || f.model->storeValues({{"window", QByteArray("\1\2")}}, &failure));
        EXPECT_EQ(fileBytes(f.settingsPath()), bytes);
    }

    // What QSettings writes, or reads as written, is never taken for damage.
    Fixture f;
    {
        QSettings settings(f.settingsPath(), QSettings::IniFormat);
        // Every byte value from 0 to 255, along with separators, quotes, newlines, non-ASCII text
        // and a grouped list, checks that QSettings' own output is never taken for damage.
        QByteArray everyByte;
        for (int b = 0; b < 256; ++b)
            everyByte += char(b);
        settings.setValue("window", everyByte);
        settings.setValue("notes", "a;b=c \"q\"\n\tZoë ✓ [x");
        settings.setValue("Group/key with space", QStringList{"a", "b,c"});
    }
    const QByteArray written = fileBytes(f.settingsPath());
    // A byte-order mark, a comment line, CRLF ends, and a quoted value spanning a newline followed
    // by a trailing comment.
    const QByteArray handWritten =
        "\xEF\xBB\xBF; note\r\n\r\n[General]\r\n" + record + "\r\nkey = \"two\nlines\" ; note\n";
    // An empty file, the hand-written text, and QSettings' output with a section header in its
    // escaped form are all accepted without a message and can be saved.
    for (const QByteArray &valid : {QByteArray(), handWritten, written + "[%General]\n" + record + "\n"}) {
        ASSERT_TRUE(writeBytes(f.settingsPath(), valid));
        f.make();
        EXPECT_EQ(f.messages(), QStringList()) << valid.toStdString();
        EXPECT_TRUE(runTask(f.model->save()));
    }
}

TEST(AppModel, EveryFailedSaveNamesItsCause)
{
    Fixture f;
    f.make();
    ASSERT_TRUE(runTask(f.model->save()));
    const QByteArray saved = fileBytes(f.settingsPath());
    AppConfiguration edited = f.model->configuration();
    // A 200-character station name makes the next write longer than the file already saved.
    edited.stationName = QString(200, 'x');
    f.model->setConfiguration(edited);
    // A file-size limit fails every longer write as a full disk does, also for root.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit unlimited{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &unlimited), 0);
    rlimit limited = unlimited;
    // The limit is the size of the current file, so a longer write fails while the file already
    // there stays readable.
    limited.rlim_cur = rlim_t(saved.size());
    // A put-back never writes in place; a copy aside (below and above QSaveFile's buffer) is whole or none.
    Fixture small, large;
    // Their NUL bytes make each file a damaged one, so make tries to copy it aside while the limit
    // holds.
    ASSERT_TRUE(writeBytes(small.settingsPath(), QByteArray(4096, 0))
                && writeBytes(large.settingsPath(), QByteArray(20'000, 0)));
    // Watches the folder for modifications to prove that no failed save wrote into settings.conf
    // itself.
    const int watch = ::inotify_init1(IN_NONBLOCK);
    ASSERT_GE(::inotify_add_watch(watch, QFile::encodeName(f.dir.path()).constData(), IN_MODIFY), 0);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    const bool first = runTask(f.model->save());
    const bool second = runTask(f.model->save());
    small.make();
    large.make();
    ::setrlimit(RLIMIT_FSIZE, &unlimited);
    EXPECT_FALSE(first || second);
    QByteArray events(1 << 16, '\0');
    // With IN_NONBLOCK a read with no events returns -1, which becomes an empty buffer.
    events.resize(std::max<qsizetype>(0, ::read(watch, events.data(), events.size())));
    ::close(watch);
    // Event names end in a NUL byte, so this matches only settings.conf, not a damaged copy or a
    // temporary file.
    EXPECT_FALSE(events.contains(QByteArrayView("settings.conf\0", 14)));
    for (const Fixture *d : {&small, &large})
        EXPECT_TRUE(d->messages().value(0).contains(". It could not be copied aside: File too large. The first-run")
                    && QDir(d->dir.path()).entryList({"settings.conf.damaged-*"}).isEmpty());
    const QString why = "Could not save settings: " + f.settingsPath() + " could not be written: File too large.";
    // Both saves fail with the same reason.
    EXPECT_EQ(f.messages().mid(f.messages().size() - 2), QStringList({why, why}));
    EXPECT_EQ(fileBytes(f.settingsPath()), saved);
    ASSERT_TRUE(setReadOnly(f.settingsPath(), true)); // a read-only file, in a folder that takes the trial write
    EXPECT_FALSE(runTask(f.model->save()));
    EXPECT_TRUE(
        f.messages().last().startsWith("Could not save settings: " + f.settingsPath() + " could not be written: "));
    ASSERT_TRUE(setReadOnly(f.settingsPath(), false));
    EXPECT_TRUE(runTask(f.model->save()));
    f.make();
    EXPECT_EQ(f.model->configuration(), edited);
}

TEST(AppModel, ASaveThatFailsStopsTheRestartThatAskedAndTheTabSaysWhy)
{
    Fixture f;
    const QString locked = f.dir.filePath("locked"), file = locked + "/Quend-Kivo/settings.conf";
    // The read-only folder means the settings subfolder cannot be created.
    ASSERT_TRUE(QDir(f.dir.path()).mkdir("locked") && setReadOnly(locked, true)); // its folder cannot be made
    f.make(std::nullopt, file);
    const QString why = "Could not save settings: " + file + " could not be written: "
                        + (::geteuid() ? "Permission denied." : "Operation not permitted.");
    // Both requests save first. The failed save must stop each of them and appear as its status.
    f.model->restartSpotBridge();
    f.model->saveAndReconnectRotator();
    EXPECT_TRUE(waitUntil([&] { return f.model->spotBridgeStatus() == why && f.model->rotatorStatus() == why; }));
    // Made writable again so the temporary folder can be removed.
    ASSERT_TRUE(setReadOnly(locked, false));
}

struct SlowSecretStore : InMemorySecretStore { // answers on a later turn of the event loop, as a keyring does
    QCoro::Task<std::optional<QString>> read(QString service, QString account) override
    {
        // Waits one millisecond before delegating, so the model's start has to resume later.
        co_await sleepFor(std::chrono::milliseconds(1));
        co_return co_await InMemorySecretStore::read(service, account);
    }
};

TEST(AppModel, AStartUsesTheSettingsItBeganWith)
{
    Fixture f;
    f.secrets = std::make_shared<SlowSecretStore>();
    // Builds a simulator whatever the kind, so a RemoteAgent start needs no agent.
    f.factory = [](const AppBackendRequest &r) {
        return AppBackend{std::make_shared<SimulatedRadio>(initialSimulatorSnapshot(r.configuration), r.onSnapshot)};
    };
    AppConfiguration c = quiet(Kind::RemoteAgent);
    c.remoteAgentBaseURL = "https://agent.invalid";
    f.make(c);
    f.model->start();
    // The configuration is edited while the start is waiting for the token; catPort in quiet is 0,
    // so the two ports differ.
    c.catPort = freePort(); // edited while the keyring answers
    f.model->setConfiguration(c);
    ASSERT_TRUE(waitUntil([&] { return f.model->isRunning(); }));
    EXPECT_NE(f.model->catServerPort(), c.catPort);
    f.stopAndSettle();
}

TEST(AppModel, SupervisionCountsTheCompanionItStartedWhileItLives)
{
    Fixture f;
    AppConfiguration c = quiet(Kind::LegacyKIVO);
    c.legacyKIVOPort = freePort();
    c.legacyKIVOLaunchCommand = "kivo-legacy";
    f.make(c);
    // Three start and stop cycles, 6 s apart on the fake clock, which is past the 5 s throttle.
    // The second start finds the first companion still alive and launches nothing. The third finds
    // it gone and launches again, for two launches in total.
    for (bool alive : {true, true, false}) {
        f.launchedAlive = alive;
        f.model->start();
        f.stopAndSettle();
        f.clock += std::chrono::seconds(6);
    }
    EXPECT_EQ(f.launches.size(), 2);
}

TEST(AppModel, LegacySupervisionLaunchesTheConfiguredCommand)
{
    const struct {
        QString command;
        bool succeeds;
        QString message;
        int launches;
    } rows[] = {
        {"kivo-legacy --serve", true, "Started legacy KIVO for SmartLink transport", 1},
        {"kivo-legacy --serve", false, "Could not start kivo-legacy --serve", 1},
        {" ", true, "Could not start legacy KIVO: no launch command is configured.", 0},
    };
    // A working command is launched once. A failed launch names the command. A blank command is
    // reported without any launch attempt.
    for (const auto &row : rows) {
        Fixture f;
        f.launchSucceeds = row.succeeds;
        AppConfiguration c = quiet(Kind::LegacyKIVO);
        c.legacyKIVOPort = freePort();
        c.legacyKIVOLaunchCommand = row.command;
        f.make(c);
        f.model->start();
        EXPECT_EQ(f.messages().count(row.message), 1) << row.message.toStdString();
        ASSERT_EQ(f.launches.size(), row.launches);
        if (row.launches) {
            // The command is split into the program and its arguments.
            EXPECT_EQ(f.launches.first(), QStringList({"kivo-legacy", "--serve"}));
        }
        f.stopAndSettle();
    }
}

TEST(AppModel, StationActionsAndNewestConfigurationResultWin)
{
    FakeRemoteAgent agent;
    ASSERT_TRUE(agent.listen());
    Fixture f;
    // Weak, so the test can check that the client is released after the stop.
    std::weak_ptr<RemoteAgentClient> client;
    f.factory = [&client](const AppBackendRequest &request) {
        AppBackend backend = RemoteAgentHarness::backendTrustingTestCA(request);
        client = backend.remoteAgent;
        return backend;
    };
    RemoteStationConfiguration loaded = RemoteStationConfiguration::placeholder();
    // A marker value that shows the loaded configuration reached the model.
    loaded.schemaVersion = 7;
    agent.configuration = loaded.toJson();
    AppConfiguration c = quiet(Kind::RemoteAgent);
    c.remoteAgentBaseURL = agent.baseURL();
    f.make(c);
    f.model->setRemoteAgentToken(agent.token);
    f.model->start();
    ASSERT_TRUE(waitUntil([&] { return f.model->remoteStationStatus() && f.model->remoteConfigurationLoaded(); }));
    // After the start, the typed token has moved into the secret store, which now holds one item.
    EXPECT_EQ(f.model->remoteAgentToken(), "");
    EXPECT_EQ(f.secrets->items().size(), 1);
    EXPECT_EQ(f.model->remoteConfiguration().schemaVersion, 7);
    f.model->noteTelemetryRendered("Status");
    f.model->noteTelemetryRendered("Status");
    // Rendering the same panel twice logs only one latency line.
    EXPECT_EQ(f.messages().filter(QRegularExpression("^Latency Status: Agent→App .+ · App→Status \\d+ ms$")).size(),
              1);

    EXPECT_TRUE(f.model->remoteActionAllowed(RemoteStationAction::Standby));
    // quiet keeps CAT transmit off, so Tune is refused with that reason.
    EXPECT_FALSE(f.model->remoteActionAllowed(RemoteStationAction::Tune));
    f.model->performRemoteStationAction(RemoteStationAction::Tune);
    EXPECT_EQ(f.messages().last(), "Station tune rejected: Transmit actions are not allowed in the settings.");

    // A slow load started first must not overwrite the newer save.
    const QJsonObject old = loaded.toJson();
    // Loads are delayed 150 ms and return the old record, while a save answers at once with schema
    // 9.
    agent.setConfigHandler([old](const FakeRemoteAgent::Request &request) {
        if (request.method == "GET") {
            auto reply = FakeRemoteAgent::Reply::json({{"success", true}, {"config", old}});
            reply.delayMs = 150;
            return reply;
        }
        QJsonObject stored = request.json().value("config").toObject();
        stored.insert("schema_version", 9);
        return FakeRemoteAgent::Reply::json({{"success", true}, {"config", stored}});
    });
    f.model->reloadRemoteConfiguration();
    f.model->saveRemoteConfiguration();
    ASSERT_TRUE(waitUntil([&] { return !f.model->remoteConfigurationBusy(); }));
    // Waits past the 150 ms delay, so a late load would have overwritten the save by now.
    runTask(sleepFor(std::chrono::milliseconds(400)));
    EXPECT_EQ(f.model->remoteConfigurationStatus(), "Saved — restart the Windows agent to apply");
    EXPECT_EQ(f.model->remoteConfiguration().schemaVersion, 9);
    agent.setConfigHandler([old](const FakeRemoteAgent::Request &request) { // now a reload overtakes a save
        auto reply = FakeRemoteAgent::Reply::json({{"success", true}, {"config", old}});
        reply.delayMs = request.method == "GET" ? 0 : 150;
        return reply;
    });
    // Both saves must be logged, and the reload that finishes last sets the status.
    f.model->saveRemoteConfiguration();
    f.model->reloadRemoteConfiguration();
    ASSERT_TRUE(waitUntil(
        [&] { return f.messages().count("Station configuration saved on Windows; agent restart required") == 2; }));
    EXPECT_EQ(f.model->remoteConfigurationStatus(), "Loaded from Windows");
    f.stopAndSettle();
    // The token saved by the first start serves the next one; a stop
    // abandons the load the agent is slow to answer, and lets the client go.
    agent.setConfigHandler([old](const FakeRemoteAgent::Request &) {
        auto reply = FakeRemoteAgent::Reply::json({{"success", true}, {"config", old}});
        // A 60 s delay keeps the next start's load pending when the stop arrives.
        reply.delayMs = 60000;
        return reply;
    });
    f.model->start();
    EXPECT_TRUE(waitUntil([&] { return f.model->isRemoteAgentConnected() && f.model->remoteConfigurationBusy(); }));
    f.stopAndSettle();
    // The stop releases the client and resets the status. The abandoned load leaves no
    // "unavailable" line.
    EXPECT_TRUE(waitUntil([&] { return client.expired(); }));
    EXPECT_EQ(f.model->remoteConfigurationStatus(), "Connect to load station settings");
    EXPECT_TRUE(f.messages().filter(QRegularExpression("^Station configuration unavailable")).isEmpty());
}
