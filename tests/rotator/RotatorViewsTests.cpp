/*
 * Drives the rotator settings view, monitor panel, compass and map inset as a user would. They run
 * against a real AppModel whose settings live in a temporary directory, and a fake DCU-1
 * controller listening on a local port. The fixture builds the model with short rotator timings,
 * starts the fake listening and shows the settings view; setHost then points the rotator
 * configuration at that fake. Tests find widgets by object name, type into fields followed by
 * Return, and poll with waitUntil for asynchronous state changes. The last three tests build a
 * compass or a map on its own, without the fixture.
 */
#include "QuendKivoApp/kit/NumberField.h"
#include "QuendKivoApp/model/AppModel.h"
#include "QuendKivoApp/rotator/RotatorCompass.h"
#include "QuendKivoApp/rotator/RotatorMapInset.h"
#include "QuendKivoApp/rotator/RotatorMonitorPanel.h"
#include "QuendKivoApp/rotator/RotatorSettingsView.h"
#include "fakes/FakeDCU1Controller.h"
#include "support/QtPrinters.h"
#include "support/RunTask.h"
#include "support/widgets/Typing.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWheelEvent>
#include <gtest/gtest.h>

using namespace kivo;
using namespace kivo::test;
using namespace std::chrono_literals;
using State = DCU1RotatorClient::State;

namespace {

class RotatorViewsTest : public ::testing::Test {
protected:
    // The temporary directory holds the settings file and serves as the home directory, and
    // propagation is not started, so the model touches nothing outside the test. The rotator idle
    // check and timings are shortened so connection steps finish within the waits below.
    RotatorViewsTest()
    {
        AppModelDependencies d;
        d.settingsPath = directory.filePath("settings.ini");
        d.homeDirectory = directory.path();
        d.rotatorIdleCheckDelay = 100ms;
        d.rotatorTiming = {20ms, 40ms};
        d.startPropagation = false;
        model = std::make_unique<AppModel>(d);
        EXPECT_TRUE(controller.listen());
        view = std::make_unique<RotatorSettingsView>(*model);
        view->show();
    }
    // The view goes first while the model it refers to still exists, and the rotator is stopped
    // before the members are destroyed. Members are destroyed in reverse order after this body
    // runs: model, then controller, then directory.
    ~RotatorViewsTest() override
    {
        view.reset();
        model->stopRotator();
    }
    // Every rotator test connects to the fake controller's actual port. The RUMlog port is set to
    // 0 and the home grid to FN42 alongside it.
    void setHost(const QString &host)
    {
        AppConfiguration configuration = model->configuration();
        configuration.rotator.host = host;
        configuration.rotator.port = controller.port();
        configuration.rotator.rumlogPort = 0;
        configuration.rotator.homeGrid = QStringLiteral("FN42");
        model->setConfiguration(configuration);
    }
    template <typename T>
    T *find(QWidget &view, const char *name)
    {
        return view.findChild<T *>(QString::fromLatin1(name));
    }
    QPushButton *button(const char *name) { return find<QPushButton>(*view, name); }
    void type(QLineEdit *field, const QString &text) { typeAndReturn(field, text); }

    // Declaration order matters: the directory outlives the model that writes its settings there,
    // and the controller outlives the model connected to it.
    QTemporaryDir directory;
    FakeDCU1Controller controller;
    std::unique_ptr<AppModel> model;
    std::unique_ptr<RotatorSettingsView> view;
};

} // namespace

TEST_F(RotatorViewsTest, ReturnInTheTargetFieldResolvesOnlyTheTarget)
{
    // The spy counts resolutions, so the test can check that one Return resolved the target
    // exactly once. Resolving must neither start the model nor save settings.
    QSignalSpy resolved(model.get(), &AppModel::rotatorTargetSourceChanged);
    type(find<QLineEdit>(*view, "rotator.target"), QStringLiteral("45"));
    EXPECT_EQ(model->rotatorTargetBearing(), 45.0);
    EXPECT_EQ(model->rotatorTargetSource(), "Direct bearing");
    EXPECT_EQ(resolved.count(), 1);
    EXPECT_FALSE(model->isRunning());
    EXPECT_TRUE(model->events().filter("Settings saved").isEmpty());
    EXPECT_EQ(find<QLabel>(*view, "rotator.targetBearing")->text(), "45°");
    // A bearing but no connection: only Long path applies.
    EXPECT_FALSE(button("rotator.turn")->isEnabled());
    EXPECT_TRUE(button("rotator.longPath")->isEnabled());
    EXPECT_FALSE(button("rotator.stop")->isEnabled());
}

// The tab's room in the window at its smallest and its default size; a
// tab page, unlike a window, can be made smaller than its layout wants.
TEST_F(RotatorViewsTest, NoControlIsSqueezedAndTheTargetHintShowsWhole)
{
    // The form is put in a plain parent widget, as in a tab page, so setGeometry can make it
    // smaller than its layout asks for.
    QWidget tab;
    auto *form = new RotatorSettingsView(*model, &tab);
    tab.show();
    for (const QSize size : {QSize(716, 380), QSize(856, 480)}) {
        form->setGeometry(QRect(QPoint(), size));
        QCoreApplication::processEvents();
        // A second pass handles events posted while the first one ran, such as layout requests
        // raised by the resize.
        QCoreApplication::processEvents();
        auto *target = find<QLineEdit>(*form, "rotator.target");
        auto *resolve = find<QPushButton>(*form, "rotator.resolve");
        // The field must be wider than its placeholder text, so the hint is never clipped.
        EXPECT_GT(target->width(), target->fontMetrics().horizontalAdvance(target->placeholderText()))
            << size.width();
        // Both rectangles are mapped into the form's coordinates before the overlap check.
        EXPECT_FALSE(QRect(target->mapTo(form, QPoint()), target->size())
                         .intersects(QRect(resolve->mapTo(form, QPoint()), resolve->size())))
            << size.width();
        // Every visible label, button and line edit must get at least its minimum size hint width
        // at both sizes.
        for (QWidget *control : form->findChildren<QWidget *>()) {
            if ((qobject_cast<QLabel *>(control) || qobject_cast<QAbstractButton *>(control)
                 || qobject_cast<QLineEdit *>(control))
                && control->isVisibleTo(form)) {
                EXPECT_GE(control->width(), control->minimumSizeHint().width())
                    << control->objectName().toStdString() << " " << size.width();
            }
        }
    }
}

TEST_F(RotatorViewsTest, NumbersAreClampedAtCommitAndReloadTheSame)
{
    // Typing out-of-range values and pressing Return commits them clamped, as the rules test
    // expects: -20 becomes 1, 500 becomes 180 and -500 becomes -180. The RUMlog field, left alone,
    // still shows 12064. The JSON round trip then checks that the stored values reload unchanged.
    type(find<NumberField>(*view, "rotator.beamWidth"), QStringLiteral("-20"));
    type(find<NumberField>(*view, "rotator.minimumChange"), QStringLiteral("500"));
    type(find<NumberField>(*view, "rotator.band.20m.offset"), QStringLiteral("0"));
    type(find<NumberField>(*view, "rotator.band.40m.offset"), QStringLiteral("-500"));
    const RotatorConfiguration rotator = model->configuration().rotator;
    EXPECT_EQ(rotator.beamWidthDegrees, 1);
    EXPECT_EQ(rotator.minimumAutomaticTurnDegrees, 180);
    EXPECT_EQ(rotator.bandOffsets, (QHash<QString, int>{{"20m", 0}, {"40m", -180}}));
    EXPECT_EQ(find<NumberField>(*view, "rotator.rumlogPort")->text(), "12064");
    EXPECT_EQ(RotatorConfiguration::fromJson(rotator.toJson()), rotator);
}

TEST_F(RotatorViewsTest, SaveAndReconnectWhileDisabledSavesAndStaysStopped)
{
    // With the host set, toggling the enable box and then saving must write the settings without
    // ever connecting. The fake therefore counts no connection.
    setHost(QStringLiteral("127.0.0.1"));
    find<QCheckBox>(*view, "rotator.enabled")->click();
    button("rotator.saveAndReconnect")->click();
    ASSERT_TRUE(waitUntil([&] { return !model->events().filter("Settings saved").isEmpty(); }));
    EXPECT_EQ(model->rotatorConnectionState(), State::Stopped);
    EXPECT_EQ(find<QLabel>(*view, "rotator.status")->text(), "Disconnected");
    EXPECT_EQ(button("rotator.connect")->text(), "Connect");
    EXPECT_EQ(controller.connectionCount(), 0);
}

TEST_F(RotatorViewsTest, ConnectAfterAFailedStartConnects)
{
    // No host is configured yet, so the first click fails and the status asks for a host. The
    // button still offers Connect, as offersConnect does for Failed, so a second click after
    // setHost can connect.
    button("rotator.connect")->click();
    EXPECT_EQ(model->rotatorConnectionState(), State::Failed);
    EXPECT_EQ(find<QLabel>(*view, "rotator.status")->text(), "Enter the rotator TCP host");
    ASSERT_EQ(button("rotator.connect")->text(), "Connect");
    setHost(QStringLiteral("127.0.0.1"));
    button("rotator.connect")->click();
    ASSERT_TRUE(waitUntil([&] { return model->rotatorConnectionState() == State::Connected; }));
    EXPECT_EQ(button("rotator.connect")->text(), "Disconnect");
    EXPECT_TRUE(button("rotator.stop")->isEnabled());
}

TEST_F(RotatorViewsTest, ALongPathChosenDuringATurnIsSaidToWaitForTheNextTurn)
{
    setHost(QStringLiteral("127.0.0.1"));
    // The monitor panel is a second view on the same model; the note must appear in it as well as
    // in the settings view.
    RotatorMonitorPanel panel(*model);
    panel.show();
    model->startRotator();
    ASSERT_TRUE(waitUntil([&] { return model->rotatorConnectionState() == State::Connected; }));
    type(find<QLineEdit>(*view, "rotator.target"), QStringLiteral("45"));
    button("rotator.turn")->click();
    ASSERT_TRUE(waitUntil([&] { return model->rotatorStatus().startsWith("Turning"); }));
    const QLabel *notes[] = {find<QLabel>(*view, "rotator.targetAwaitsTurn"),
                             find<QLabel>(panel, "rotator.panel.targetAwaitsTurn")};
    // Before Long path is chosen, neither note is shown.
    EXPECT_FALSE(notes[0]->isVisible() || notes[1]->isVisible());
    button("rotator.longPath")->click();
    // The fake reports 123 while turning and then 45 on arrival. In both states each note must be
    // visible with that exact text; a hidden note compares as empty.
    for (const int azimuth : {123, 45}) { // both windows, on the way and arrived
        controller.setAzimuth(azimuth);
        ASSERT_TRUE(
            waitUntil([&] { return model->rotatorStatus().startsWith(azimuth == 45 ? "At target" : "Turning"); }));
        for (const QLabel *note : notes)
            EXPECT_EQ(note->isVisible() ? note->text() : "", "The long path takes effect at the next Turn")
                << azimuth;
    }
    // The long path of 45 is 45 + 180 = 225. It must not be sent while the first turn goes on,
    // only after Turn is pressed again, and then both notes hide.
    EXPECT_FALSE(controller.commands().contains(*DCU1Protocol::turnCommand(225)));
    button("rotator.turn")->click();
    ASSERT_TRUE(waitUntil([&] { return controller.commands().contains(*DCU1Protocol::turnCommand(225)); }));
    EXPECT_TRUE(waitUntil([&] { return !notes[0]->isVisible() && !notes[1]->isVisible(); }));
}

TEST_F(RotatorViewsTest, ACompassTapTurnsTheAntennaAndThePanelFollowsToTheTarget)
{
    setHost(QStringLiteral("127.0.0.1"));
    RotatorMonitorPanel panel(*model);
    panel.show();
    model->startRotator();
    // The fake controller starts at 123°, which is also the compass readout checked below.
    ASSERT_TRUE(waitUntil([&] { return model->rotatorAzimuth() == 123.0; }));
    auto *badge = find<QLabel>(panel, "rotator.panel.badge");
    EXPECT_EQ(badge->text(), "READY");
    // There is no target yet, so the panel's Turn button is off.
    EXPECT_FALSE(find<QPushButton>(panel, "rotator.panel.turn")->isEnabled());

    auto *compass = find<RotatorCompass>(panel, "rotator.compass");
    ASSERT_EQ(compass->readoutText(), "123°");
    // A tap 50 pixels right of the compass centre is due east, 90° by the dial rules. Turning from
    // 123 to 90 is counter-clockwise, so the badge must read MOVING CCW. A target chosen by tap is
    // labelled Manual.
    const QPoint east(compass->width() / 2 + 50, compass->height() / 2);
    QTest::mouseClick(compass, Qt::LeftButton, {}, east);
    ASSERT_TRUE(waitUntil([&] { return controller.commands().contains(*DCU1Protocol::turnCommand(90)); }));
    ASSERT_TRUE(waitUntil([&] { return badge->text() == "MOVING CCW"; }));
    EXPECT_EQ(find<QLabel>(panel, "rotator.panel.targetBearing")->text(), "090°");
    EXPECT_EQ(find<QLabel>(panel, "rotator.panel.targetLabel")->text(), "Manual");

    // Once the fake reports 90, the panel status must mirror the model's. The needle must rest at
    // 90, not an accumulated angle, since 123 to 90 is a short turn of -33.
    controller.setAzimuth(90);
    ASSERT_TRUE(waitUntil([&] { return model->rotatorStatus().startsWith("At target"); }));
    EXPECT_EQ(find<QLabel>(panel, "rotator.panel.status")->text(), model->rotatorStatus());
    EXPECT_EQ(compass->readoutText(), "090°");
    EXPECT_DOUBLE_EQ(compass->displayedAzimuth(), 90);
}

TEST(RotatorCompassWidget, NeedleAccumulatesAndStartsAfreshAfterAGap)
{
    // Same size as in the rules test: (203, 38) is north, (203, 88) is the dead centre and (20,
    // 88) is off the dial. Only the first tap may emit a turn, with bearing 0. With no azimuth
    // yet, the readout shows dashes.
    RotatorCompass compass;
    compass.resize(406, 176);
    QSignalSpy turns(&compass, &RotatorCompass::turnRequested);
    EXPECT_EQ(compass.readoutText(), "---°");
    QTest::mouseClick(&compass, Qt::LeftButton, {}, QPoint(203, 38));
    QTest::mouseClick(&compass, Qt::LeftButton, {}, QPoint(203, 88));
    QTest::mouseClick(&compass, Qt::LeftButton, {}, QPoint(20, 88));
    ASSERT_EQ(turns.count(), 1);
    EXPECT_DOUBLE_EQ(turns.first().first().toDouble(), 0);

    compass.setAzimuth(350);
    EXPECT_DOUBLE_EQ(compass.displayedAzimuth(), 350);
    // From 350 to 10 the needle goes on to 370 instead of swinging back. Clearing the azimuth with
    // nullopt makes the next reading start afresh.
    compass.setAzimuth(10);
    EXPECT_DOUBLE_EQ(compass.displayedAzimuth(), 370);
    compass.setAzimuth(std::nullopt);
    compass.setAzimuth(200);
    EXPECT_DOUBLE_EQ(compass.displayedAzimuth(), 200);
}

TEST(RotatorMapWidget, TheWorldIsFramedAtTheSizeTheLayoutGivesIt)
{
    // The map is shown and given content before its final size. The framing must follow the later
    // resize, so home positions far north and far south still land inside the widget.
    RotatorMapInset map;
    map.show();
    map.setContent(MaidenheadLocator::coordinate(QStringLiteral("QF22")), std::nullopt, QStringLiteral("No target"));
    map.resize(406, 190);
    for (const char *grid : {"QF22", "KP20", "FN42", "PM95"})
        EXPECT_TRUE(QRectF(map.rect()).contains(map.screenPosition(*MaidenheadLocator::coordinate(grid)))) << grid;
}

TEST(RotatorMapWidget, ZoomSurvivesTheSameRoundedTargetAndResetsOnANewOne)
{
    RotatorMapInset map;
    map.resize(406, 190);
    map.setContent(std::nullopt, GeoCoordinate{10.00001, 20.00001}, QStringLiteral("JO62"));
    const double framed = map.pixelsPerDegree();
    // A vertical wheel delta of 240 zooms in, which the ASSERT confirms against the framed scale.
    QWheelEvent wheel(QPointF(203, 95), map.mapToGlobal(QPointF(203, 95)), {}, QPoint(0, 240), Qt::NoButton, {},
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(&map, &wheel);
    ASSERT_GT(map.pixelsPerDegree(), framed);
    // 9.99999, 19.99999 rounds to the same identity as the first target, so the zoom survives.
    // 10.0006 rounds to a new identity and the framed scale returns.
    map.setContent(std::nullopt, GeoCoordinate{9.99999, 19.99999}, QStringLiteral("JO62"));
    EXPECT_GT(map.pixelsPerDegree(), framed);
    map.setContent(std::nullopt, GeoCoordinate{10.0006, 20.0}, QStringLiteral("JO62"));
    EXPECT_DOUBLE_EQ(map.pixelsPerDegree(), framed);
    // A home position with no target frames the world and sets the world tooltip.
    map.setContent(GeoCoordinate{42, -71}, std::nullopt, QStringLiteral("No target"));
    EXPECT_EQ(map.identity(), "world");
    EXPECT_EQ(map.toolTip(), "World map — drag to pan and scroll to zoom");
}
