// Writes PNG pictures of every tab of the configuration window at its
// default and minimum size and under a dark palette, and of the station
// monitor (offline, on the simulator, opened after the start, on the agent),
// for people to look at; the agent's pages are loaded from the tests' fake
// agent with its recorded operating state. The desktop turns dark and light
// again at run time as a theme reload does it. Controls, text fields among
// them, are also shown with the keyboard focus. Asserts nothing.

#include "KivoCore/agent/RemoteAgentClient.h"
#include "KivoCore/support/SecretStore.h"
#include "QuendKivoApp/configuration/ContentView.h"
#include "fakes/StuckRadio.h"
#include "fakes/FakeDCU1Controller.h"
#include "fakes/FakeDesktopTheme.h"
#include "fakes/FakeRemoteAgent.h"
#include "fakes/RemoteAgentHarness.h"
#include "fakes/TestTls.h"
#include "QuendKivoApp/kit/Animations.h"
#include "QuendKivoApp/kit/WindowStyle.h"
#include "QuendKivoApp/OfflineModel.h"
#include "QuendKivoApp/model/AppModel.h"
#include "KivoCore/radio/SimulatedRadio.h"
#include "KivoCore/support/Async.h"
#include "QuendKivoApp/monitor/StationMonitorWindow.h"
#include "QuendKivoApp/rotator/RotatorCompass.h"
#include "QuendKivoApp/rotator/RotatorMapInset.h"
#include "QuendKivoApp/rotator/RotatorMonitorPanel.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocale>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <cmath>
#include <cstdio>
#include <tuple>

using namespace kivo;

namespace {

// Runs the event loop in slices of at most 20 ms until done() holds or the deadline passes. It
// returns quietly on timeout, since nothing here asserts. With the default predicate it just waits
// the full 300 ms.
void settle(
    const std::function<bool()> &done = [] { return false; }, int milliseconds = 300)
{
    QDeadlineTimer deadline(milliseconds);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

void save(QWidget *window, const QDir &directory, const QString &name)
{
    // The fixed wait lets layouts, repaints and queued signals land before the grab. The printed
    // path lists each picture for whoever runs the program.
    settle();
    const QString path = directory.filePath(name + QStringLiteral(".png"));
    window->grab().save(path);
    std::printf("%s\n", qPrintable(path));
}

// Each control cut out with its surroundings, at rest and with the
// keyboard focus, as a Tab key leaves it: "focus-<name>-rest" and
// "focus-<name>-focus".
void saveFocus(QWidget *window, const QList<std::pair<const char *, const char *>> &controls, const QDir &directory,
               const QString &prefix)
{
    // The window is made active first, waiting up to 2 s, so the focus shown is that of the active
    // window.
    window->activateWindow();
    settle([&] { return QApplication::activeWindow() == window; }, 2000);
    for (const auto &[control, name] : controls) {
        auto *widget = window->findChild<QWidget *>(QString::fromLatin1(control));
        // A missing or hidden control is reported and skipped, and the remaining controls are
        // still captured.
        if (!widget || !widget->isVisible()) {
            std::printf("not shown: %s\n", control);
            continue;
        }
        for (const bool focused : {false, true}) {
            if (focused) {
                widget->setFocus(Qt::TabFocusReason);
                // This attribute makes styles draw the keyboard focus indicator, as they do after
                // a Tab key press.
                window->setAttribute(Qt::WA_KeyboardFocusChange);
            } else if (widget->hasFocus()) {
                widget->clearFocus();
            }
            settle();
            // Where it is now: the focus may have scrolled it into view.
            const QRect area = QRect(widget->mapTo(window, QPoint()), widget->size()).adjusted(-6, -6, 6, 6);
            const QString path =
                directory.filePath(QStringLiteral("focus-%1%2-%3.png")
                                       .arg(prefix, QString::fromLatin1(name),
                                            focused ? QStringLiteral("focus") : QStringLiteral("rest")));
            window->grab(area).save(path);
            std::printf("%s\n", qPrintable(path));
        }
        // Focus is dropped after both pictures, so the next control starts from rest.
        widget->clearFocus();
    }
}

// Uses the recorded operating state from the test data if the file opens, otherwise the fake
// agent's default state. Either way the capabilities are replaced by a list of four station
// commands.
QJsonObject operatingAgentState()
{
    QFile file(QStringLiteral(QK_TEST_DATA_DIR "/agent-state-operating.json"));
    if (!file.open(QIODevice::ReadOnly))
        return test::FakeRemoteAgent::defaultState();
    // Unreadable JSON, or JSON without a state object, yields an empty object, to which only the
    // capabilities are then added.
    QJsonObject state = QJsonDocument::fromJson(file.readAll()).object().value(QStringLiteral("state")).toObject();
    state[QStringLiteral("capabilities")] = QJsonObject{
        {QStringLiteral("commands"), QJsonArray{QStringLiteral("station_standby"), QStringLiteral("station_operate"),
                                                QStringLiteral("station_tune"), QStringLiteral("station_cancel")}}};
    return state;
}

// The int loop index is cast to WorkspaceTab, so names must follow the enum's order. File names
// count from 1, for example 4-rotator or minimum-4-rotator.
void saveEveryTab(ContentView &window, const QDir &directory, const QString &prefix)
{
    const char *names[] = {"status", "activity", "spots", "rotator", "station", "configuration"};
    for (int tab = 0; tab < 6; ++tab) {
        window.selectTab(ContentView::WorkspaceTab(tab));
        save(&window, directory,
             QStringLiteral("%1%2-%3").arg(prefix).arg(tab + 1).arg(QString::fromLatin1(names[tab])));
    }
}

// A logging program tunes the simulator over CAT.
void tuneSimulator(AppModel &model)
{
    QTcpSocket cat;
    // The connect result is not checked. The settle below waits up to 5 s for the model to hold a
    // radio snapshot after the command.
    cat.connectToHost(QStringLiteral("127.0.0.1"), model.catServerPort());
    cat.waitForConnected(2000);
    cat.write("FA00014074000;");
    settle([&] { return model.radioSnapshot().has_value(); }, 5000);
}

// The ordinary controls the keyboard reaches, each on its tab.
void saveWindowFocus(ContentView &window, StationMonitorWindow &monitor, const QDir &directory, const QString &prefix)
{
    // Each tab is selected before its controls are captured, because saveFocus skips controls that
    // are not visible.
    window.selectTab(ContentView::WorkspaceTab::Configuration);
    saveFocus(&window,
              {{"configuration.save", "save-settings"},
               {"configuration.connectionKind", "combo-box"},
               {"configuration.launchServersAutomatically", "check-box"},
               {"qt_tabwidget_tabbar", "tab-bar"}},
              directory, prefix);
    window.selectTab(ContentView::WorkspaceTab::Spots);
    saveFocus(&window,
              {{"spots.restart", "apply-restart"},
               {"spots.dxccNotConfirmed.color", "color-swatch"},
               {"spots.dxccNotConfirmed.priority", "priority"}},
              directory, prefix);
    saveFocus(&monitor, {{"propagation.refresh", "monitor-refresh"}, {"monitor.configure", "monitor-configure"}},
              directory, prefix);
}

// Each tab at the smallest size with an empty text field the keyboard
// focused: "<prefix>minimum-focus-<name>", and the field cut out at rest and
// focused.
void saveFieldFocus(ContentView &window, const QDir &directory, const QString &prefix)
{
    // Each row gives the tab to select, the field's object name, and the name used in the file
    // names.
    const std::tuple<ContentView::WorkspaceTab, const char *, const char *> fields[] = {
        {ContentView::WorkspaceTab::Configuration, "configuration.radioHost", "host"},
        {ContentView::WorkspaceTab::Configuration, "configuration.stationName", "station-name"},
        {ContentView::WorkspaceTab::Rotator, "rotator.target", "rotator-target"},
        {ContentView::WorkspaceTab::Rotator, "rotator.callsignDatabasePath", "csv-path"},
    };
    for (const auto &[tab, control, name] : fields) {
        window.selectTab(tab);
        // The field- prefix gives names such as focus-field-host-rest.
        saveFocus(&window, {{control, name}}, directory, prefix + QStringLiteral("field-"));
        auto *field = window.findChild<QWidget *>(QString::fromLatin1(control));
        // The full-window picture is skipped for a field that is absent or hidden, as saveFocus
        // already reported.
        if (!field || !field->isVisible())
            continue;
        field->setFocus(Qt::TabFocusReason);
        save(&window, directory, prefix + QStringLiteral("minimum-focus-") + QString::fromLatin1(name));
        field->clearFocus();
    }
}

} // namespace

// A radio of `kind` alone: no servers on fixed ports, spots or rotator.
static AppConfiguration withoutServices(AppConfiguration::ConnectionKind kind)
{
    AppConfiguration c = AppConfiguration::firstRun();
    c.connectionKind = kind;
    // Port 0 is set for both servers, and the spot bridge and rotator are switched off.
    c.catPort = c.rigCtlPort = 0;
    c.spotBridge.enabled = c.rotator.enabled = false;
    return c;
}

int main(int argc, char **argv)
{
    // A fixed US English locale, the app's own style and disabled animations make the pictures the
    // same from run to run and catch widgets in their final state.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    QApplication app(argc, argv);
    QApplication::setStyle(makeWindowStyle());
    animations::setEnabled(false);
    // The output directory is the first argument or screenshots, and it is created if missing.
    const QDir directory(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("screenshots"));
    QDir().mkpath(directory.path());

    QTemporaryDir settings;
    test::FakeRemoteAgent agent;
    // The fake agent gets its placeholder configuration and operating state before it starts
    // listening.
    agent.configuration = RemoteStationConfiguration::placeholder().toJson();
    agent.state = operatingAgentState();
    agent.listen();
    // The backend factory trusts the tests' CA, so the model's TLS connection to the fake agent
    // can succeed later.
    const auto offline = makeOfflineModel(settings.filePath(QStringLiteral("settings.ini")),
                                          &test::RemoteAgentHarness::backendTrustingTestCA);
    AppModel &model = *offline;

    ContentView window(model);
    window.show();
    StationMonitorWindow monitor(model);
    monitor.show();
    // This monitor picture is taken before start, so it shows the offline state.
    save(&monitor, directory, QStringLiteral("monitor-1-offline"));
    model.start();
    settle([&] { return model.isRunning(); }, 5000);
    {
        // Opened after the start, it shows the radio from its first paint.
        StationMonitorWindow late(model);
        late.show();
        save(&late, directory, QStringLiteral("monitor-opened-late"));
    }
    tuneSimulator(model);
    save(&monitor, directory, QStringLiteral("monitor-2-simulator"));
    // Two client-connected lines are recorded before the tabs are captured.
    model.record(QStringLiteral("CAT: client connected from 127.0.0.1"));
    model.record(QStringLiteral("rigctld: client connected from 127.0.0.1"));

    saveEveryTab(window, directory, QString());
    // The default size is kept for restoring. The Rotator tab is also captured at the window's
    // maximum width and default height.
    const QSize defaultSize = window.size();
    window.resize(window.minimumSize());
    saveEveryTab(window, directory, QStringLiteral("minimum-"));
    window.resize(window.maximumWidth(), defaultSize.height());
    window.selectTab(ContentView::WorkspaceTab::Rotator);
    save(&window, directory, QStringLiteral("maximum-4-rotator"));
    window.resize(defaultSize);
    // After the stop completes, the Configuration tab is captured in the stopped state, then the
    // Status tab at the smallest size.
    model.stop();
    settle([&] { return !model.isStopping(); }, 5000);
    window.selectTab(ContentView::WorkspaceTab::Configuration);
    save(&window, directory, QStringLiteral("7-configuration-stopped"));
    window.selectTab(ContentView::WorkspaceTab::Status);
    window.resize(window.minimumSize());
    save(&window, directory, QStringLiteral("8-window-minimum"));

    window.resize(900, 620);
    AppConfiguration configuration = model.configuration();
    // The same model is switched to the remote agent at the fake's URL with its token. It is
    // restarted, and the program waits up to 5 s for the remote configuration and the radio.
    configuration.connectionKind = AppConfiguration::ConnectionKind::RemoteAgent;
    configuration.remoteAgentBaseURL = agent.baseURL();
    model.setConfiguration(configuration);
    model.setRemoteAgentToken(agent.token);
    model.start();
    settle([&] { return model.remoteConfigurationLoaded() && model.isRadioConnected(); }, 5000);
    const std::pair<ContentView::WorkspaceTab, const char *> agentPages[] = {
        {ContentView::WorkspaceTab::Status, "9-status-agent"},
        {ContentView::WorkspaceTab::Spots, "10-spots-agent"},
        {ContentView::WorkspaceTab::Station, "11-station-agent"}};
    for (const auto &[tab, name] : agentPages) {
        window.selectTab(tab);
        save(&window, directory, QString::fromLatin1(name));
    }
    save(&monitor, directory, QStringLiteral("monitor-3-agent"));
    // The Station tab at the smallest size with the longest IPv4 host.
    {
        RemoteStationConfiguration station = model.remoteConfiguration();
        // Fifteen characters is the longest a dotted IPv4 address can be.
        station.flex.host = QStringLiteral("192.168.140.200");
        model.setRemoteConfiguration(station);
        window.resize(window.minimumSize());
        window.selectTab(ContentView::WorkspaceTab::Station);
        save(&window, directory, QStringLiteral("minimum-11-station-agent"));
        window.resize(900, 620);
    }
    // The light palette is kept so each dark phase can be undone.
    const QPalette lightPalette = QApplication::palette();
    test::reloadDesktopPalette(test::darkDesktopPalette());
    saveEveryTab(window, directory, QStringLiteral("dark-"));
    save(&monitor, directory, QStringLiteral("palette-change-1-monitor-dark"));
    window.selectTab(ContentView::WorkspaceTab::Status);
    save(&window, directory, QStringLiteral("palette-change-2-status-dark"));
    test::reloadDesktopPalette(lightPalette);
    save(&monitor, directory, QStringLiteral("palette-change-3-monitor-light"));
    save(&window, directory, QStringLiteral("palette-change-4-status-light"));
    // The agent gone: its last state is shown as stale.
    agent.close();
    settle([&] { return !model.isRemoteAgentConnected(); }, 5000);
    save(&monitor, directory, QStringLiteral("monitor-4-agent-gone"));
    save(&window, directory, QStringLiteral("9-status-agent-gone"));
    // Once a reconnect was refused too, dark and at the smallest size.
    settle([&] { return model.status().contains(QStringLiteral("refused")); }, 5000);
    test::reloadDesktopPalette(test::darkDesktopPalette());
    window.resize(window.minimumSize());
    save(&window, directory, QStringLiteral("dark-minimum-9-status-agent-gone"));
    window.resize(900, 620);
    test::reloadDesktopPalette(lightPalette);
    // The model is stopped before the rotator part, which needs no radio.
    model.stop();
    settle([&] { return !model.isStopping(); }, 5000);

    // The rotator panel against the fake controller: compass at 45° with a
    // 30° beam, the map on the whole world, then framed on a target.
    test::FakeDCU1Controller controller;
    // The azimuth is set before listening, so the first reading is 45. The rotator settings match
    // the view tests' fixture, plus a beam width of 30.
    controller.setAzimuth(45);
    controller.listen();
    configuration = model.configuration();
    configuration.rotator.host = QStringLiteral("127.0.0.1");
    configuration.rotator.port = controller.port();
    configuration.rotator.rumlogPort = 0;
    configuration.rotator.beamWidthDegrees = 30;
    configuration.rotator.homeGrid = QStringLiteral("FN42");
    model.setConfiguration(configuration);
    RotatorMonitorPanel panel(model);
    panel.show();
    model.startRotator();
    // This waits up to 5 s for the model to report the fake's 45°. The compass and map are then
    // captured on their own.
    settle([&] { return model.rotatorAzimuth() == 45.0; }, 5000);
    save(panel.findChild<RotatorCompass *>(), directory, QStringLiteral("12-rotator-compass"));
    save(panel.findChild<RotatorMapInset *>(), directory, QStringLiteral("13-rotator-map-world"));
    // Home grids far north (Helsinki) and far south (Melbourne) on the world map.
    for (const auto &[grid, name] :
         {std::pair{"KP20", "17-rotator-map-home-north"}, std::pair{"QF22", "18-rotator-map-home-south"}}) {
        // Each home grid is applied through the configuration, and the map inset is captured after
        // each one.
        configuration.rotator.homeGrid = QString::fromLatin1(grid);
        model.setConfiguration(configuration);
        save(panel.findChild<RotatorMapInset *>(), directory, QString::fromLatin1(name));
    }
    configuration.rotator.homeGrid = QStringLiteral("FN42");
    model.setConfiguration(configuration);
    save(&panel, directory, QStringLiteral("14-rotator-panel"));
    // Resolving JO62 gives the map a target to frame.
    model.setRotatorTargetInput(QStringLiteral("JO62"));
    model.resolveRotatorTarget();
    save(panel.findChild<RotatorMapInset *>(), directory, QStringLiteral("15-rotator-map-target"));
    window.selectTab(ContentView::WorkspaceTab::Rotator);
    save(&window, directory, QStringLiteral("16-rotator-connected"));
    // At the smallest size: a failed save and a turn after it in the Rotator
    // tab's header, and a failed write on the Spots tab.
    const QSize before = window.size();
    window.resize(window.minimumSize());
    // A failure text is passed to the save, then a turn is started. The header is captured once
    // the status says Turning, waiting up to 3 s.
    model.saveAndReconnectRotator(QStringLiteral("RUMlog UDP must be a number from 1 to 65535."));
    model.turnRotatorToTarget();
    settle([&] { return model.rotatorStatus().startsWith(QStringLiteral("Turning")); }, 3000);
    save(&window, directory, QStringLiteral("minimum-16-rotator-failure-turn"));
    const QString refusedWrite = QStringLiteral("/home/operator/.config/tarnvale/Quend-Kivo/settings.conf could not be "
                                                "written: Permission denied.");
    // The same failure text is given to the spot bridge restart and to the rotator save, so both
    // tabs show it.
    model.restartSpotBridge(refusedWrite);
    model.saveAndReconnectRotator(refusedWrite);
    model.turnRotatorToTarget();
    settle([&] { return model.rotatorStatus().startsWith(QStringLiteral("Turning")); }, 3000);
    window.selectTab(ContentView::WorkspaceTab::Rotator);
    save(&window, directory, QStringLiteral("minimum-16-rotator-failure-path-turn"));
    // The long path chosen while that turn goes on waits for the next Turn,
    // and still once the turn has arrived: in the tab and the monitor alike.
    model.toggleRotatorPath();
    save(&window, directory, QStringLiteral("minimum-16-rotator-long-path-during-turn"));
    test::reloadDesktopPalette(test::darkDesktopPalette());
    save(&window, directory, QStringLiteral("dark-minimum-16-rotator-long-path-during-turn"));
    save(&monitor, directory, QStringLiteral("monitor-6-long-path-during-turn"));
    // The fake is moved to the bearing the turn is heading for, rounded to whole degrees, or to 45
    // if there is none. The program then waits up to 6 s for At target.
    controller.setAzimuth(int(std::lround(model.rotatorTurnBearing().value_or(45))));
    settle([&] { return model.rotatorStatus().startsWith(QStringLiteral("At target")); }, 6000);
    save(&window, directory, QStringLiteral("dark-minimum-16-rotator-long-path-after-turn"));
    save(&monitor, directory, QStringLiteral("monitor-7-long-path-after-turn"));
    test::reloadDesktopPalette(lightPalette);
    model.toggleRotatorPath();
    window.selectTab(ContentView::WorkspaceTab::Spots);
    save(&window, directory, QStringLiteral("minimum-3-spots-failure"));
    test::reloadDesktopPalette(test::darkDesktopPalette());
    save(&window, directory, QStringLiteral("dark-minimum-3-spots-failure"));
    window.selectTab(ContentView::WorkspaceTab::Rotator);
    save(&window, directory, QStringLiteral("dark-minimum-16-rotator-failure-path-turn"));
    test::reloadDesktopPalette(lightPalette);
    window.resize(before);
    // The focus pictures are taken light and then dark; dark ones get a dark- prefix.
    for (const bool dark : {false, true}) {
        if (dark)
            test::reloadDesktopPalette(test::darkDesktopPalette());
        const QString prefix = dark ? QStringLiteral("dark-") : QString();
        window.selectTab(ContentView::WorkspaceTab::Rotator);
        saveFocus(&window, {{"rotator.saveAndReconnect", "save-reconnect"}, {"rotator.turn", "turn"}}, directory,
                  prefix);
        saveWindowFocus(window, monitor, directory, prefix);
    }
    test::reloadDesktopPalette(lightPalette);
    model.stopRotator();

    // Empty text fields focused, on a local radio, light and dark.
    configuration = model.configuration();
    // A local radio with empty host and station name, plus an empty rotator target, leaves these
    // fields showing their placeholders when focused.
    configuration.connectionKind = AppConfiguration::ConnectionKind::Local;
    configuration.radioHost.clear();
    configuration.stationName.clear();
    model.setConfiguration(configuration);
    model.setRotatorTargetInput(QString());
    window.resize(window.minimumSize());
    for (const bool dark : {false, true}) {
        if (dark)
            test::reloadDesktopPalette(test::darkDesktopPalette());
        saveFieldFocus(window, directory, dark ? QStringLiteral("dark-") : QString());
    }
    test::reloadDesktopPalette(lightPalette);
    window.resize(before);

    // A stop that left a simulator keyed (its unkeys never take), then a start
    // on another radio: the header and the monitor say so, dark and smallest.
    {
        // This is a separate model with its own settings and in-memory secrets. The factory keeps
        // the StuckRadio it builds in built, so the program can key it after start.
        QTemporaryDir stuckSettings;
        AppModelDependencies dependencies;
        dependencies.settingsPath = stuckSettings.filePath(QStringLiteral("settings.ini"));
        dependencies.secrets = std::make_shared<InMemorySecretStore>();
        dependencies.startPropagation = false;
        std::shared_ptr<test::StuckRadio> built;
        dependencies.backendFactory = [&built](const AppBackendRequest &request) {
            built = std::make_shared<test::StuckRadio>(initialSimulatorSnapshot(request.configuration),
                                                       request.onSnapshot);
            return AppBackend{built, nullptr};
        };
        AppModel stuck(dependencies);
        AppConfiguration flex = withoutServices(AppConfiguration::ConnectionKind::Local);
        flex.radioHost = QStringLiteral("192.168.140.200");
        stuck.setConfiguration(flex);
        stuck.start();
        settle([&] { return stuck.isRunning(); }, 3000);
        // launch runs the asynchronous transmit request. The stop that follows then leaves the
        // radio keyed.
        launch(built->setTransmit(true));
        stuck.stop();
        settle([&] { return !stuck.isStopping(); }, 5000);
        test::reloadDesktopPalette(test::darkDesktopPalette());
        // The window and monitor are created after the stop, so they show the left-keyed state
        // from their first paint.
        ContentView stuckWindow(stuck);
        stuckWindow.show();
        stuckWindow.resize(stuckWindow.minimumSize());
        StationMonitorWindow stuckMonitor(stuck);
        stuckMonitor.show();
        save(&stuckWindow, directory, QStringLiteral("dark-minimum-1-status-left-keyed"));
        save(&stuckMonitor, directory, QStringLiteral("monitor-5-left-keyed"));
        test::reloadDesktopPalette(lightPalette);
    }

    // A start that the keyring refuses, on the Status tab at the smallest size.
    {
        // The in-memory store is set to fail with a message. Start then reports the failure, and
        // the program waits up to 3 s for a status mentioning the keyring.
        auto secrets = std::make_shared<InMemorySecretStore>();
        secrets->setFailure(QStringLiteral("Cannot autolaunch D-Bus without X11 $DISPLAY"));
        QTemporaryDir keyringSettings;
        AppModelDependencies dependencies;
        dependencies.settingsPath = keyringSettings.filePath(QStringLiteral("settings.ini"));
        dependencies.secrets = secrets;
        dependencies.startPropagation = false;
        AppModel refused(dependencies);
        AppConfiguration agentOnly = withoutServices(AppConfiguration::ConnectionKind::RemoteAgent);
        agentOnly.remoteAgentBaseURL = QStringLiteral("https://192.168.40.20:8443");
        refused.setConfiguration(agentOnly);
        ContentView keyringWindow(refused);
        keyringWindow.show();
        keyringWindow.resize(keyringWindow.minimumSize());
        refused.start();
        settle([&] { return refused.status().contains(QStringLiteral("keyring")); }, 3000);
        save(&keyringWindow, directory, QStringLiteral("minimum-1-status-keyring"));
    }
    // The exit code is 0 whatever was captured; the printed list and the pictures are the only
    // output.
    return 0;
}
