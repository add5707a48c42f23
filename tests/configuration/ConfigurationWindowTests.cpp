/*
 * Exercises the configuration window over an offline model. Presentation helpers (header,
 * connection rows, activity list) are checked directly; the fixture builds a simulator-kind model
 * that does not launch servers on its own, shows a ContentView and drives it by object names with
 * typed keys, clicks, wheel events and palette reloads. Edits go from fields straight into the
 * model's configuration; saving and starting validate number fields and report through model
 * events and each tab's status label, while configuration changes from the model come back into
 * the fields. The fixture destroys the window before stopping the model and waits for the stop to
 * finish.
 */
#include "QuendKivoApp/OfflineModel.h"
#include "QuendKivoApp/configuration/ActivityTab.h"
#include "QuendKivoApp/configuration/ConfigurationTab.h"
#include "QuendKivoApp/configuration/ContentView.h"
#include "QuendKivoApp/kit/LineLimitedLabel.h"
#include "QuendKivoApp/kit/NumberField.h"
#include "QuendKivoApp/model/AppModel.h"
#include "QuendKivoApp/model/ConnectionKindDescriptor.h"
#include "fakes/FakeDesktopTheme.h"
#include "support/QtPrinters.h"
#include "support/RawClient.h"
#include "support/widgets/Typing.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QJsonDocument>
#include <QLocale>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <functional>
#include <gtest/gtest.h>

using namespace kivo;
using Kind = AppConfiguration::ConnectionKind;

namespace {

// Milliseconds given to every qWaitFor in this file.
constexpr int deadline = 10000;

class ConfigurationWindowTest : public ::testing::Test {
protected:
    // The simulator kind lets a start succeed without a radio, and turning off automatic launch
    // keeps showing the window from starting anything; waiting until the window is active makes
    // the later key and focus tests reach it.
    ConfigurationWindowTest()
    {
        model = makeOfflineModel(directory.filePath("settings.ini"));
        AppConfiguration configuration = model->configuration();
        configuration.connectionKind = Kind::Simulator;
        configuration.launchServersAutomatically = false;
        model->setConfiguration(configuration);
        window = std::make_unique<ContentView>(*model);
        window->show();
        window->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(window.get()));
    }
    // The window goes first, then the stop is awaited, so no stopping work is left when the model
    // and then the temporary directory are destroyed.
    ~ConfigurationWindowTest() override
    {
        window.reset();
        model->stop();
        EXPECT_TRUE(QTest::qWaitFor([&] { return !model->isStopping(); }, deadline));
    }

    // Looks up a child by object name; a missing name gives null, which the tests dereference
    // directly.
    template <typename T>
    T *find(const char *name)
    {
        return window->findChild<T *>(QString::fromLatin1(name));
    }
    // Visibility is judged relative to the window, so this reflects rows hidden by a kind switch
    // rather than whether the window is on screen.
    bool shown(const char *name) { return find<QWidget>(name)->isVisibleTo(window.get()); }
    // Chooses the kind through the combo box entry whose data is the enum's integer value, which
    // goes through the same path as a user's choice.
    void setKind(Kind kind)
    {
        auto *picker = find<QComboBox>("configuration.connectionKind");
        picker->setCurrentIndex(picker->findData(int(kind)));
    }
    void startSimulator()
    {
        find<QPushButton>("header.startStop")->click();
        // On a timeout the model's events are printed to show why the start failed.
        ASSERT_TRUE(QTest::qWaitFor([&] { return model->isRunning(); }, deadline))
            << model->events().join("\n").toStdString();
    }
    int eventsContaining(const QString &text) { return int(model->events().filter(text).size()); }

    // Declared before the model so that it is destroyed after it, keeping the settings file's
    // folder in place while the model shuts down.
    QTemporaryDir directory;
    std::unique_ptr<AppModel> model;
    std::unique_ptr<ContentView> window;
};

} // namespace

TEST(HeaderPresentationTest, ReconnectOnlyWhileRunningWithTheAgentAndTheButtonFollowsRunning)
{
    for (const ConnectionKindDescriptor &descriptor : connectionKindDescriptors()) {
        const Kind kind = descriptor.kind;
        for (const bool running : {false, true}) {
            // Each kind is checked stopped and running; Reconnect appears only while running with
            // the agent kind, and the button text follows running alone.
            const auto header = presentHeader(running, false, false, kind);
            EXPECT_EQ(header.reconnectShown, running && kind == Kind::RemoteAgent) << rawValue(kind).toStdString();
            EXPECT_EQ(header.startStopLabel, running ? "Stop" : "Start");
            EXPECT_EQ(header.kindName, rawValue(kind));
        }
    }
    EXPECT_EQ(presentHeader(true, true, true, Kind::RemoteAgent).connection.label, "Connected");
    EXPECT_EQ(presentHeader(true, false, true, Kind::Local).connection.label, "Connecting");
}

TEST(ConfigurationRowsTest, RowsAndGuidanceFollowTheKind)
{
    // Local and Simulator share this guidance text; each entry lists the row titles shown for its
    // kind and how its guidance begins.
    const QString loopback = "CAT and RigCtlD listeners bind only to this computer's loopback interface.";
    const struct {
        Kind kind;
        QStringList rows;
        QString guidanceStart;
    } table[] = {
        {Kind::SmartLink, {"SmartLink email", "Password", "Radio serial", "Station"}, "The password remains in memory"},
        {Kind::RemoteAgent,
         {"Agent HTTPS URL", "Bearer token"},
         "The bearer token is stored in the desktop keyring. All"},
        {Kind::Local, {"Radio host", "Station"}, loopback},
        {Kind::LegacyKIVO,
         {"KIVO host", "KIVO CAT port", "Supervision", "Launch command", "Process name"},
         "RUMlogNG \u2192 Quend-Kivo \u2192 KIVO"},
        {Kind::Simulator, {"Station"}, loopback},
    };
    for (const auto &row : table) {
        EXPECT_EQ(connectionRowTitles(row.kind), row.rows);
        EXPECT_TRUE(descriptorOf(row.kind).guidance.startsWith(row.guidanceStart));
    }
}

TEST(ActivityPresentationTest, ShowsTheLastEighteenAndCountsAll)
{
    QStringList events;
    for (int i = 1; i <= 25; ++i)
        events.append(QString("event %1").arg(i));
    // Of 25 events the last 18 are shown, so the first shown is event 25 − 18 + 1 = 8.
    EXPECT_EQ(shownEvents(events).first(), "event 8");
    EXPECT_EQ(shownEvents(events).last(), "event 25");
    // With fewer than 18 events all are shown.
    EXPECT_EQ(shownEvents(events.mid(0, 3)).size(), 3);
    EXPECT_EQ(eventsTotalText(200), "200 total");
}

TEST_F(ConfigurationWindowTest, KindSwitchShowsItsRowsAndKeepsHiddenValues)
{
    window->selectTab(ContentView::WorkspaceTab::Configuration);
    setKind(Kind::RemoteAgent);
    EXPECT_TRUE(shown("configuration.remoteAgentBaseURL"));
    EXPECT_FALSE(shown("configuration.stationName"));
    EXPECT_FALSE(shown("configuration.radioHost"));
    EXPECT_FALSE(shown("configuration.legacyKIVOLaunchCommand"));

    setKind(Kind::LegacyKIVO);
    auto *command = find<QLineEdit>("configuration.legacyKIVOLaunchCommand");
    command->setFocus();
    QTest::keyClicks(command, "wine KIVO.exe");
    // Typing writes into the model's configuration at once, without a save.
    EXPECT_EQ(model->configuration().legacyKIVOLaunchCommand, "wine KIVO.exe");
    EXPECT_TRUE(shown("configuration.legacyKIVOProcessName"));

    setKind(Kind::Local);
    auto *host = find<QLineEdit>("configuration.radioHost");
    host->setFocus();
    QTest::keyClicks(host, "flex.local");
    // Switching to a kind that hides the host row and back must keep the typed host in both the
    // field and the model.
    setKind(Kind::Simulator);
    EXPECT_FALSE(shown("configuration.radioHost"));
    EXPECT_TRUE(shown("configuration.stationName"));
    setKind(Kind::Local);
    EXPECT_EQ(host->text(), "flex.local");
    EXPECT_EQ(model->configuration().radioHost, "flex.local");
    EXPECT_EQ(model->configuration().connectionKind, Kind::Local);
}

TEST_F(ConfigurationWindowTest, ANumberOutOfRangeRefusesSaveAndStartNamingFieldAndRange)
{
    window->selectTab(ContentView::WorkspaceTab::Configuration);
    auto *cat = find<NumberField>("configuration.catPort");
    const quint16 stored = model->configuration().catPort;
    cat->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return cat->hasFocus(); }, deadline));
    // Clears the field and types the text as keystrokes, so the field's own validation runs as it
    // would for a user.
    const auto type = [&](const QString &text) {
        cat->selectAll();
        QTest::keyClick(cat, Qt::Key_Delete);
        QTest::keyClicks(cat, text);
    };
    // 70000 is above 65535 and is tried with Ctrl+S; the empty text is tried with the Start
    // button; each must name the field and its range with the prefix of the action that was
    // refused.
    const std::pair<QString, QString> attempts[] = {{"70000", "Could not save settings: "}, {"", "Start failed: "}};
    for (const auto &[typed, said] : attempts) {
        type(typed);
        if (typed.isEmpty())
            find<QPushButton>("header.startStop")->click();
        else
            QTest::keyClick(cat, Qt::Key_S, Qt::ControlModifier);
        // The first ten characters of the event line are skipped before comparing.
        EXPECT_EQ(model->events().last().mid(10), said + "CAT port must be a number from 1 to 65535.");
        // The field stays marked invalid and keeps what was typed rather than falling back to a
        // stored value.
        EXPECT_TRUE(cat->isInvalid() && cat->text() == typed);
    }
    // Neither attempt may start the bridge, record a save or change the stored port.
    EXPECT_FALSE(model->isRunning() || eventsContaining("Settings saved") || model->configuration().catPort != stored);
    type("4600");
    QTest::keyClick(cat, Qt::Key_S, Qt::ControlModifier);
    EXPECT_TRUE(QTest::qWaitFor([&] { return eventsContaining("Settings saved") == 1; }, deadline));
    EXPECT_FALSE(cat->isInvalid() || model->configuration().catPort != 4600);
}

TEST_F(ConfigurationWindowTest, PortsRefuseZeroAndTheRotatorTabSaysWhyItSavedNothing)
{
    // Zero is refused like any other out-of-range port, and the Rotator tab reports the refusal in
    // its own status label.
    kivo::test::typeAndReturn(find<NumberField>("rotator.rumlogPort"), "0");
    find<QPushButton>("rotator.saveAndReconnect")->click();
    EXPECT_EQ(find<LineLimitedLabel>("rotator.status")->fullText(),
              "Could not save settings: RUMlog UDP must be a number from 1 to 65535.");
    setKind(Kind::LegacyKIVO);
    kivo::test::typeAndReturn(find<NumberField>("configuration.legacyKIVOPort"), "0");
    // The legacy port field reports the problem as soon as the text is entered, without any save.
    EXPECT_EQ(find<NumberField>("configuration.legacyKIVOPort")->problem(),
              "KIVO CAT port must be a number from 1 to 65535.");
}

TEST_F(ConfigurationWindowTest, AFailedSaveStaysOnItsTabThroughStatusUpdatesUntilTheFieldIsEdited)
{
    // The first two rows fail a save and wait; the last two also trigger a status update (starting
    // the rotator, stopping) right after the failure.
    const struct {
        const char *field, *save, *status, *named, *valid;
        std::function<void()> update;
    } tabs[] = {{"rotator.rumlogPort", "rotator.saveAndReconnect", "rotator.status", "RUMlog UDP", "12064", nullptr},
                {"spots.logbookPort", "spots.restart", "spots.status", "Logbook UDP", "12062", nullptr},
                {"rotator.rumlogPort", "rotator.saveAndReconnect", "rotator.status", "RUMlog UDP", "12064",
                 [&] { model->startRotator(); }},
                {"spots.logbookPort", "spots.restart", "spots.status", "Logbook UDP", "12062",
                 [&] { model->stop(); }}};
    for (const auto &tab : tabs) {
        const QString why =
            QStringLiteral("Could not save settings: %1 must be a number from 1 to 65535.").arg(tab.named);
        const auto shown = [&] { return find<LineLimitedLabel>(tab.status)->fullText(); };
        const QString before = shown();
        kivo::test::typeAndReturn(find<NumberField>(tab.field), "0");
        find<QPushButton>(tab.save)->click();
        if (tab.update) {
            tab.update();
            // After an update the failure must stay as the first line, with the new status
            // following on the next line.
            EXPECT_TRUE(
                QTest::qWaitFor([&] { return shown().startsWith(why + "\n") && shown().size() > why.size() + 1; },
                                deadline))
                << shown().toStdString();
        } else {
            EXPECT_TRUE(QTest::qWaitFor([&] { return shown() == why; }, deadline)) << shown().toStdString();
        }
        kivo::test::typeAndReturn(find<NumberField>(tab.field), tab.valid);
        // Editing the field to a valid value removes the failure text.
        EXPECT_FALSE(shown().contains(why)) << shown().toStdString();
        if (!tab.update) { // what the failure stood in for is back
            // Without an update the label returns to exactly what it showed before the failed
            // save.
            EXPECT_EQ(shown(), before);
        }
    }
}

TEST_F(ConfigurationWindowTest, AFailedWriteAndTheStatusAfterItShowWholeAtTheSmallestSize)
{
    const QString why =
        "/home/operator/.config/tarnvale/Quend-Kivo/settings.conf could not be written: Permission denied.";
    // The smallest window size leaves the least room for the long failure message.
    window->resize(window->minimumSize());
    const struct {
        ContentView::WorkspaceTab tab;
        const char *status;
        std::function<void()> fail, update;
    } tabs[] = {{ContentView::WorkspaceTab::Spots, "spots.status", [&] { model->restartSpotBridge(why); },
                 [&] { model->stop(); }},
                {ContentView::WorkspaceTab::Rotator, "rotator.status", [&] { model->saveAndReconnectRotator(why); },
                 [&] { model->startRotator(); }}};
    for (const auto &tab : tabs) {
        window->selectTab(tab.tab);
        tab.fail();
        tab.update();
        auto *label = find<LineLimitedLabel>(tab.status);
        EXPECT_TRUE(
            QTest::qWaitFor([&] { return label->fullText().startsWith("Could not save settings: " + why + "\n"); },
                            deadline));
        QCoreApplication::processEvents();
        // The shown text must hold no ellipsis character, so neither the message nor the status
        // after it is cut short.
        EXPECT_FALSE(label->text().contains(QChar(0x2026))) << label->text().toStdString();
    }
}

TEST(IdentifierFieldsTest, PortsSlicesAndBaudRatesShowPlainDigitsWhereTheLocaleGroups)
{
    // A German locale groups thousands with a dot, as the check at the end shows for 12062.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    QTemporaryDir directory;
    const auto model = makeOfflineModel(directory.filePath("settings.ini"));
    AppConfiguration configuration = model->configuration();
    configuration.catPort = configuration.spotBridge.logbookPort = 12062;
    model->setConfiguration(configuration);
    RemoteStationConfiguration station = model->remoteConfiguration();
    station.flex.sliceID = station.kpa500.baudrate = 12062;
    model->setRemoteConfiguration(station);
    ContentView window(*model);
    for (const char *name :
         {"configuration.catPort", "spots.logbookPort", "station.flex.slice", "station.kpa500.baud"})
        EXPECT_EQ(window.findChild<NumberField *>(name)->text(), "12062") << name;
    EXPECT_EQ(QLocale().toString(12062), "12.062");
    // Restores the default locale so later tests are not affected.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
}

TEST_F(ConfigurationWindowTest, RefreshNeverOverwritesAnEditedFieldNorWritesBack)
{
    window->selectTab(ContentView::WorkspaceTab::Configuration);
    auto *host = find<QLineEdit>("configuration.radioHost");
    setKind(Kind::Local);
    host->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return host->hasFocus(); }, deadline));
    // The host field now holds an edit that was typed while it has focus.
    QTest::keyClicks(host, "typed");

    QSignalSpy changes(model.get(), &AppModel::configurationChanged);
    AppConfiguration configuration = model->configuration();
    configuration.radioHost = "from model";
    configuration.allowCATTransmit = true;
    configuration.catPort = 7000;
    model->setConfiguration(configuration);
    // A model change arriving while the field is being edited leaves the typed text in place,
    // while the other fields take the new values.
    EXPECT_EQ(host->text(), "typed");
    EXPECT_TRUE(find<QCheckBox>("configuration.allowCATTransmit")->isChecked());
    EXPECT_EQ(find<NumberField>("configuration.catPort")->text(), "7000");
    // Applying the change must emit one configurationChanged only: the fields refreshing from the
    // model do not write back and cause another.
    EXPECT_EQ(changes.count(), 1);
}

TEST_F(ConfigurationWindowTest, StartStopAndSaveOnlyWhileStopped)
{
    window->selectTab(ContentView::WorkspaceTab::Configuration);
    QTest::keyClick(window.get(), Qt::Key_S, Qt::ControlModifier);
    EXPECT_TRUE(QTest::qWaitFor([&] { return eventsContaining("Settings saved") == 1; }, deadline));

    startSimulator();
    auto *button = find<QPushButton>("header.startStop");
    // While running the button reads Stop, setting fields are disabled and Ctrl+S saves nothing,
    // so the save count stays at one.
    EXPECT_EQ(button->text(), "Stop");
    EXPECT_FALSE(find<QWidget>("configuration.catPort")->isEnabled());
    QTest::keyClick(window.get(), Qt::Key_S, Qt::ControlModifier);
    QCoreApplication::processEvents();
    EXPECT_EQ(eventsContaining("Settings saved"), 1);

    button->click();
    // Stopping from the button takes effect before click returns, and the fields are enabled
    // again.
    EXPECT_FALSE(model->isRunning());
    EXPECT_EQ(button->text(), "Start");
    EXPECT_TRUE(find<QWidget>("configuration.catPort")->isEnabled());
}

TEST_F(ConfigurationWindowTest, ReturnPressesAFocusedButtonAndTogglesTheBridgeOnlyAwayFromControls)
{
    // The window itself has the focus at first.
    EXPECT_EQ(QApplication::focusWidget(), window.get());
    window->selectTab(ContentView::WorkspaceTab::Configuration);
    for (const char *field : {"configuration.catPort", "configuration.stationName"}) {
        find<QWidget>(field)->setFocus();
        QTest::keyClick(find<QWidget>(field), Qt::Key_Return);
        QCoreApplication::processEvents();
        // Return in a text or number field must not start the bridge.
        EXPECT_FALSE(model->isRunning()) << field;
    }
    // A toggle keeps Qt's own key: Return leaves the transmit permission as it is.
    auto *transmit = find<QCheckBox>("configuration.allowCATTransmit");
    transmit->setChecked(true);
    transmit->setFocus();
    QTest::keyClick(transmit, Qt::Key_Return);
    QTest::keyClick(transmit, Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_TRUE(transmit->isChecked());
    EXPECT_TRUE(model->configuration().allowCATTransmit);
    EXPECT_FALSE(model->isRunning());

    auto *save = find<QPushButton>("configuration.save");
    save->setFocus();
    QTest::keyClick(save, Qt::Key_Return);
    QTest::keyClick(save, Qt::Key_Enter, Qt::KeypadModifier);
    // Return and keypad Enter each press the focused Save button, giving two saves and no start.
    EXPECT_TRUE(QTest::qWaitFor([&] { return eventsContaining("Settings saved") == 2; }, deadline));
    EXPECT_FALSE(model->isRunning());

    window->setFocus();
    QTest::keyClick(window.get(), Qt::Key_Return);
    // Return with no control focused toggles the bridge, here starting it.
    EXPECT_TRUE(QTest::qWaitFor([&] { return model->isRunning(); }, deadline));
}

TEST_F(ConfigurationWindowTest, GuidanceReadsOnTheTabPaneAfterAThemeChangeWhileRunningAsAtAFreshStart)
{
    // The kit's texts on every tab, each read at 4.5:1 on the pane or a group box's card as painted,
    // translucent or not. The desktop's own colours, dimmed on the locked page, are its theme's.
    const auto shown = [](ContentView &view, const QPalette &desktop) {
        QStringList texts;
        auto *tabs = view.findChild<QTabWidget *>("content.tabs");
        const QColor pane = test::fusionFaceColor(desktop).lighter(104);
        for (int tab = 0; tab < tabs->count(); ++tab) {
            tabs->setCurrentIndex(tab);
            const QList<QGroupBox *> cards = tabs->currentWidget()->findChildren<QGroupBox *>();
            for (const QLabel *label : tabs->currentWidget()->findChildren<QLabel *>()) {
                const QColor color = label->palette().color(QPalette::WindowText);
                if (!label->isVisible() || label->text().isEmpty()
                    || color == desktop.color(label->palette().currentColorGroup(), QPalette::WindowText))
                    continue;
                const bool onCard = std::ranges::any_of(cards, [&](auto *card) { return card->isAncestorOf(label); });
                EXPECT_EQ(readableTextColor(color, onCard ? test::fusionCardColor(pane) : pane), color)
                    << label->text().toStdString();
                // The label text and its colour are recorded so the same window can be compared
                // with a freshly built one.
                texts.append(label->text() + " " + color.name(QColor::HexArgb));
            }
        }
        return texts;
    };
    const QPalette light = QApplication::palette(), dark = test::darkDesktopPalette();
    // Reloads the desktop palette first and then builds a new view, giving the colours a fresh
    // start in that theme produces.
    const auto fresh = [&](const QPalette &desktop) {
        test::reloadDesktopPalette(desktop);
        ContentView view(*model);
        view.show();
        return shown(view, desktop);
    };
    startSimulator();
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->isRadioConnected(); }, deadline));
    const QStringList freshLight = fresh(light), freshDark = fresh(dark);
    // The running window is switched light, dark and light again; after each reload its labels
    // must match those of a fresh view in that theme.
    for (const auto &[desktop, texts] : {std::pair{light, freshLight}, {dark, freshDark}, {light, freshLight}}) {
        test::reloadDesktopPalette(desktop);
        EXPECT_EQ(shown(*window, desktop), texts);
    }
}

TEST_F(ConfigurationWindowTest, FocusComingIntoAScrolledPageLandsInView)
{
    // The legacy kind has the most rows, so at the smallest size the last setting falls below the
    // scrolled view.
    setKind(Kind::LegacyKIVO);
    window->resize(window->minimumSize());
    window->selectTab(ContentView::WorkspaceTab::Configuration);
    QCoreApplication::processEvents();
    // Shift+Tab from Save, below the scrolling part, onto the last setting out of sight.
    auto *startup = find<QWidget>("configuration.launchServersAutomatically");
    // This precondition checks that the startup option really starts partly out of sight.
    ASSERT_NE(startup->visibleRegion(), QRegion(startup->rect()));
    find<QWidget>("configuration.save")->setFocus(Qt::TabFocusReason);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, Qt::ShiftModifier);
    EXPECT_EQ(QApplication::focusWidget(), startup);
    // Moving focus onto the setting scrolls it fully into view.
    EXPECT_EQ(startup->visibleRegion(), QRegion(startup->rect()));
}

TEST_F(ConfigurationWindowTest, SaveTakesTheNumberBeingTyped)
{
    window->selectTab(ContentView::WorkspaceTab::Configuration);
    auto *cat = find<NumberField>("configuration.catPort");
    cat->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return cat->hasFocus(); }, deadline));
    // The typed digits replace the selection but are not committed before the save.
    cat->selectAll();
    QTest::keyClicks(cat, "25103");
    QTest::keyClick(cat, Qt::Key_S, Qt::ControlModifier);
    ASSERT_TRUE(QTest::qWaitFor([&] { return eventsContaining("Settings saved") == 1; }, deadline));
    const QString stored =
        QSettings(directory.filePath("settings.ini"), QSettings::IniFormat).value("configuration").toString();
    // The settings file holds the configuration as JSON text under "configuration"; decoding it
    // shows the typed port was saved.
    EXPECT_EQ(AppConfiguration::fromJson(QJsonDocument::fromJson(stored.toUtf8()).object()).catPort, 25103);
}

TEST_F(ConfigurationWindowTest, SpotsShortcutOutlivesTheButtonsRetitling)
{
    window->selectTab(ContentView::WorkspaceTab::Spots);
    // Ctrl+Shift+S on the Spots tab restarts the spot bridge, disabled here, before and after the
    // start retitles the tab's button.
    const auto press = [&] { QTest::keyClick(window.get(), Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier); };
    press();
    EXPECT_EQ(eventsContaining("Spots: bridge disabled"), 1);
    startSimulator();
    press();
    EXPECT_EQ(eventsContaining("Spots: bridge disabled"), 2);
}

TEST_F(ConfigurationWindowTest, ActivityAlwaysShowsTheNewestLine)
{
    window->selectTab(ContentView::WorkspaceTab::Activity);
    for (int i = 0; i < 24; ++i)
        model->record(QString("filler line %1 ").arg(i) + QString("wraps ").repeated(i % 3 ? 1 : 40));
    model->record("NEWEST");
    auto *block = find<LineLimitedLabel>("activity.events");
    EXPECT_TRUE(block->text().endsWith("NEWEST"));
    // The label holds at most activityShownEvents lines, with the newest last, while the total
    // counts every event.
    EXPECT_LE(block->text().count('\n') + 1, activityShownEvents);
    EXPECT_EQ(find<QLabel>("activity.total")->text(), QString("%1 total").arg(model->events().size()));
}

TEST_F(ConfigurationWindowTest, RenderReportOnShowAndOnEachFrequencyChange)
{
    // Replaces the fixture's window with a new, not yet shown one, so the first report comes from
    // showing it.
    window = std::make_unique<ContentView>(*model);
    QSignalSpy reports(window.get(), &ContentView::renderReported);
    window->show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return reports.count() == 1; }, deadline));
    // The simulator's seed is its first frequency.
    startSimulator();
    ASSERT_TRUE(QTest::qWaitFor([&] { return reports.count() == 2; }, deadline));

    test::RawClient cat(model->catServerPort());
    // A CAT command sets the frequency; the snapshot check confirms the model applied 14075000 Hz
    // before a third report is expected.
    cat.send("FA00014075000;");
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return model->radioSnapshot() && model->radioSnapshot()->frequencyHz == 14075000; },
                        deadline));
    ASSERT_TRUE(QTest::qWaitFor([&] { return reports.count() == 3; }, deadline));
    QCoreApplication::processEvents();
    // Processing pending events must not produce a fourth report, and the last report names the
    // Status tab.
    EXPECT_EQ(reports.count(), 3);
    EXPECT_EQ(reports.last().first().toString(), "Status");
}

TEST_F(ConfigurationWindowTest, StatusTabShowsTheAgentLinesOnlyForTheAgentKind)
{
    startSimulator();
    EXPECT_EQ(find<QLabel>("status.connectionLabel")->text(), "Connected");
    EXPECT_TRUE(find<LineLimitedLabel>("status.statusText")->fullText().startsWith("VFO A"));
    // Latency and remote control lines belong to the agent kind only, so the simulator hides them.
    EXPECT_FALSE(shown("status.latency"));
    EXPECT_FALSE(shown("status.remoteControl"));
    EXPECT_TRUE(shown("status.waiting"));
    find<QPushButton>("header.startStop")->click();

    setKind(Kind::RemoteAgent);
    // Choosing the agent kind shows them even while stopped.
    EXPECT_TRUE(shown("status.latency"));
    EXPECT_TRUE(shown("status.remoteControl"));
    EXPECT_EQ(find<QLabel>("status.connectionLabel")->text(), "Stopped");
}

TEST_F(ConfigurationWindowTest, TheWheelChangesAChoiceOnlyOnceItHasTheFocus)
{
    using Tab = ContentView::WorkspaceTab;
    for (const Tab tab : {Tab::Spots, Tab::Rotator, Tab::Configuration}) {
        window->selectTab(tab);
        for (QComboBox *picker : window->findChildren<QComboBox *>()) {
            if (!picker->isVisible() || picker->count() < 2)
                continue;
            // One notch as the desktop sends it, towards an entry that exists.
            const int before = picker->currentIndex(), towards = before + 1 < picker->count() ? -120 : 120;
            // The unfocused case runs first, so the index is still the original one when the
            // focused case is checked.
            for (const bool focused : {false, true}) {
                (focused ? static_cast<QWidget *>(picker) : window.get())->setFocus(Qt::TabFocusReason);
                QWheelEvent notch({}, {}, {}, {0, towards}, {}, {}, Qt::NoScrollPhase, false);
                // The event is marked spontaneous so the combo box treats it as coming from the
                // desktop rather than from code.
                QSpontaneKeyEvent::setSpontaneous(&notch);
                QApplication::instance()->notify(picker, &notch);
                EXPECT_EQ(picker->currentIndex() != before, focused) << picker->objectName().toStdString();
            }
        }
    }
}

TEST_F(ConfigurationWindowTest, PlaceholdersReadOnTheirFieldsInEitherPalette)
{
    // As an enabled field shows it; a disabled one dims as the desktop's theme says.
    for (const QPalette &desktop : {test::darkDesktopPalette(), QApplication::palette()}) {
        test::reloadDesktopPalette(desktop);
        for (const QLineEdit *field : window->findChildren<QLineEdit *>()) {
            // Placeholder colours are read from the Active group and checked against the field's
            // base colour in the dark and then the light palette.
            const QColor shown = field->palette().color(QPalette::Active, QPalette::PlaceholderText);
            EXPECT_EQ(readableTextColor(shown, field->palette().color(QPalette::Active, QPalette::Base)), shown)
                << field->placeholderText().toStdString();
        }
    }
}
