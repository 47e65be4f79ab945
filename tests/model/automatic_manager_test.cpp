/*
 * Checks how the automatic manager starts and stops fire-fighting outputs, either by a zone's
 * scenario or by a walk over the loops. The cases send an automatic code with a zone number, then
 * compare the frames taken from the line, the log and the count of outputs still held as started.
 * TakeLines hands out what was sent since it was last called, so a call whose result is dropped
 * only clears the way for the next comparison. Where a case must look inside a walk it sends the
 * code through the dispatcher and ticks the timer itself, as AutomaticMsg returns with the walk's
 * frames already sent.
 */
#include "model/zone_fixture.h"

#include "core/core.h"
#include "model/a_device.h"
#include "model/automatic_manager.h"
#include "model/fifi_scn.h"
#include "model/sub_channel.h"

#include <QPointer>

#include <functional>

namespace norva::test {
namespace {

// Expected frames are built once from the loaded installation. The suffix "a" means loop 1 and "b"
// loop 2, both at address 4, so on140b is the "on" frame of sub-channel 140 on loop 2.
class AutomaticTest : public ZoneTest {
protected:
    AutomaticTest()
    {
        // Must come first: the frames below are built from outputs that exist only once the
        // installation is loaded.
        LoadInstallation();
        on140a = Frame(Output(1, 4, 140), QStringLiteral("on"));
        on142a = Frame(Output(1, 4, 142), QStringLiteral("on"));
        on140b = Frame(Output(2, 4, 140), QStringLiteral("on"));
        off140a = Frame(Output(1, 4, 140), QStringLiteral("off"));
        off142a = Frame(Output(1, 4, 142), QStringLiteral("off"));
        off140b = Frame(Output(2, 4, 140), QStringLiteral("off"));
    }
    QString on140a, on142a, on140b, off140a, off142a, off140b;
};

// A row that names nothing is logged and dropped while the others still load. Scenario names match
// as exact text, so "01" does not find zone "1", and a scenario without members is still found, as
// zone 2 shows.
TEST_F(AutomaticTest, ListsLoadFromTheTablesSkippingWhatNamesNothing)
{
    // Rows 1, 2 and 5 name existing outputs; 3 a missing device, 4 no loop number.
    const TFifiDeviceController& devices = automatic->Devices();
    ASSERT_EQ(devices.Count(), 3);
    EXPECT_EQ(devices.At(0)->SubChannel, Output(1, 4, 140)) << "shnum 0 is loop 1";
    EXPECT_EQ(devices.FindById(5)->SubChannel, Output(2, 4, 140));
    EXPECT_EQ(LogCount(QStringLiteral("строка fifi_devices_dig")), 2);

    const TFifiScn* zone1 = automatic->Scenarios().FindByName(QStringLiteral("1"));
    ASSERT_NE(zone1, nullptr);
    EXPECT_EQ(zone1->Members.size(), 3) << "id 77 names no entry";
    EXPECT_TRUE(Logged(QStringLiteral("ffd_id «77»")));
    EXPECT_EQ(automatic->Scenarios().FindByName(QStringLiteral("01")), nullptr);
    ASSERT_NE(automatic->Scenarios().FindByName(QStringLiteral("2")), nullptr);
    EXPECT_TRUE(automatic->Scenarios().FindByName(QStringLiteral("2"))->Members.isEmpty());

    automatic->LoadFifiDevices();
    automatic->LoadScenarios();
    EXPECT_EQ(automatic->Scenarios().FindByName(QStringLiteral("1"))->Members.size(), 3) << "rebuilt, not extended";
}

// Frames go out in member order for both commands, and the stop brings the started count from 3
// back to 0.
TEST_F(AutomaticTest, StartsAndStopsByScenario)
{
    AutomaticMsg(TAutomaticCode::UnifiedStart, QStringLiteral("zonenum=1"));
    EXPECT_EQ(TakeLines(), (QStringList{on140a, on142a, on140b}));
    EXPECT_TRUE(Logged(QStringLiteral("Пуск Зона: 1")));
    EXPECT_EQ(automatic->StartedCount(), 3);
    AutomaticMsg(TAutomaticCode::UnifiedStop, QStringLiteral("zonenum=1"));
    EXPECT_EQ(TakeLines(), (QStringList{off140a, off142a, off140b}));
    EXPECT_EQ(automatic->StartedCount(), 0);
}

TEST_F(AutomaticTest, AZoneWithoutScenarioOrNumberIsLogged)
{
    AutomaticMsg(TAutomaticCode::UnifiedStart, QStringLiteral("zonenum=5"));
    AutomaticMsg(TAutomaticCode::UnifiedStop, QStringLiteral("zonenum=5"));
    EXPECT_EQ(LogCount(QStringLiteral("нет сценария для зоны 5")), 2);
    // The message below carries no number, so the blank one comes from the event context; a value
    // of spaces counts as no zone number.
    global.EventContext->SetValue(QStringLiteral("zonenum"), QStringLiteral(" "));
    AutomaticMsg(TAutomaticCode::UnifiedStart, QString());
    EXPECT_TRUE(Logged(QStringLiteral("код 2 без номера зоны")));
    EXPECT_TRUE(TakeLines().isEmpty());
}

// Nothing is started beforehand: the stop goes to every listed output, whether or not the manager
// holds it as started.
TEST_F(AutomaticTest, StopEverywhereNeedsNoZone)
{
    struct TCase {
        const char* name;
        bool engineering;
    };
    for (const TCase c : {TCase{"normal", false}, TCase{"engineering", true}}) {
        SCOPED_TRACE(c.name);
        // The mode decides where the device list comes from, so it is set before the reload.
        // Scenarios follow the devices because their members are looked up among those entries.
        core->SetEngineeringMode(c.engineering);
        automatic->LoadFifiDevices();  // from the loop tree in engineering mode
        automatic->LoadScenarios();
        TakeLines();
        AutomaticMsg(TAutomaticCode::StopEverywhere, QString());
        // The list built from the loop tree has sub-channel 140 of both loops but not 142, hence
        // two frames instead of three.
        const QStringList expected =
            c.engineering ? QStringList{off140a, off140b} : QStringList{off140a, off142a, off140b};
        EXPECT_EQ(TakeLines(), expected);
    }
}

// Outputs started by a walk belong to no scenario, so any of the three stops must release them.
// The start names zone 7 and the zone stops name zone 2, whose scenario is empty, yet both outputs
// get their "off".
TEST_F(AutomaticTest, EveryStopReachesWhatTheWalkStartedOnDisabledDevices)
{
    struct TCase {
        const char* name;
        TAutomaticCode code;
        const char* zone;
    };
    const TCase cases[] = {{"stop_everywhere", TAutomaticCode::StopEverywhere, ""},
                           {"zone_stop", TAutomaticCode::UnifiedStop, "2"},
                           {"simple_stop", TAutomaticCode::SimpleStop, "2"}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        Device(2, 4)->Disabled = true;
        factory.loops->autoConfig = true;
        // The walk starts every output of every loop.
        AutomaticMsg(TAutomaticCode::SimpleStart, QStringLiteral("zonenum=7"));
        EXPECT_EQ(TakeLines(), (QStringList{on140a, on140b}));
        factory.loops->autoConfig = false;
        global.EventContext->SetValue(QStringLiteral("zonenum"), QString());
        AutomaticMsg(c.code, QStringLiteral("zonenum=") + QString::fromUtf8(c.zone));
        // Membership is checked rather than the whole list, as stopping everywhere also addresses
        // listed outputs that the walk did not start.
        const QStringList sent = TakeLines();
        EXPECT_TRUE(sent.contains(off140b)) << "the disabled device's output was started, so it is stopped";
        EXPECT_TRUE(sent.contains(off140a));
        EXPECT_EQ(automatic->StartedCount(), 0);
    }
}

// Unlike a walk's start, a start by scenario is tied to its zone: stopping zone 2 sends nothing
// and the three outputs of zone 1 stay counted.
TEST_F(AutomaticTest, AZoneStopLeavesAnotherZonesStart)
{
    AutomaticMsg(TAutomaticCode::UnifiedStart, QStringLiteral("zonenum=1"));
    TakeLines();
    AutomaticMsg(TAutomaticCode::UnifiedStop, QStringLiteral("zonenum=2"));
    EXPECT_TRUE(TakeLines().isEmpty());
    EXPECT_EQ(automatic->StartedCount(), 3);
    AutomaticMsg(TAutomaticCode::StopEverywhere, QString());
    EXPECT_EQ(automatic->StartedCount(), 0);
}

TEST_F(AutomaticTest, EngineeringModeWalksInsteadOfTheScenario)
{
    core->SetEngineeringMode(true);
    Device(1, 4)->Disabled = true;
    AutomaticMsg(TAutomaticCode::UnifiedStart, QStringLiteral("zonenum=7"));
    EXPECT_EQ(TakeLines(), (QStringList{on140a, on140b})) << "disabled devices too";
    EXPECT_FALSE(Logged(QStringLiteral("Пуск Зона")));
    // A switched-off loop is left out of the walk, whereas a disabled device is not. Output 140 of
    // loop 1 was started above and not stopped, and it still gets its "on" again.
    Loop(2)->Enabled = false;
    AutomaticMsg(TAutomaticCode::SimpleStart, QStringLiteral("zonenum=7"));
    EXPECT_EQ(TakeLines(), (QStringList{on140a}));
}

TEST_F(AutomaticTest, AStartThatReachesNoOutputIsLoggedAsNotDone)
{
    const QString notDone = QStringLiteral("пуск не выполнен: нет исполнительных устройств");
    struct TCase {
        const char* name;
        std::function<void(AutomaticTest&)> arrange;
        TAutomaticCode code;
        const char* zone;
    };
    // Four ways to reach nothing. The first relies on a scenario start passing over disabled
    // devices, which a walk would not do; the last needs the loops themselves switched off.
    const TCase cases[] = {
        {"every_output_disabled",
         [](AutomaticTest& t) {
             t.Device(1, 4)->Disabled = true;
             t.Device(2, 4)->Disabled = true;
         },
         TAutomaticCode::UnifiedStart, "1"},
        {"scenario_without_outputs", [](AutomaticTest&) {}, TAutomaticCode::UnifiedStart, "2"},
        {"no_scenario", [](AutomaticTest&) {}, TAutomaticCode::UnifiedStart, "5"},
        {"walk_over_switched_off_loops",
         [](AutomaticTest& t) {
             t.core->SetEngineeringMode(true);
             t.Loop(1)->Enabled = false;
             t.Loop(2)->Enabled = false;
         },
         TAutomaticCode::SimpleStart, "1"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        const QString line = QStringLiteral("Зона %1: ").arg(QString::fromUtf8(c.zone)) + notDone;
        // Two of the cases log the same line for zone 1, so each one counts only what it added.
        const int before = LogCount(line);
        c.arrange(*this);
        AutomaticMsg(c.code, QStringLiteral("zonenum=") + QString::fromUtf8(c.zone));
        EXPECT_TRUE(TakeLines().isEmpty());
        EXPECT_EQ(LogCount(line) - before, 1);
        // The cases share one installation, so whatever an arrange step changed is put back before
        // the next case and before the successful start at the end.
        core->SetEngineeringMode(false);
        Loop(1)->Enabled = Loop(2)->Enabled = true;
        Device(1, 4)->Disabled = Device(2, 4)->Disabled = false;
    }
    AutomaticMsg(TAutomaticCode::UnifiedStart, QStringLiteral("zonenum=1"));
    EXPECT_FALSE(TakeLines().isEmpty());
    EXPECT_EQ(LogCount(QStringLiteral("Зона 1: ") + notDone), 2) << "a start that reached its outputs adds none";
}

TEST_F(AutomaticTest, TheWalkSendsOneCommandPerStepAndSkipsAnOutputFreedMeanwhile)
{
    core->SetEngineeringMode(true);
    // Sent directly so that the walk stays pending; each timer tick then sends one command.
    global.ManagerDispatcher->SendByIndex(TSlot::Automatic, Code(TAutomaticCode::SimpleStart),
                                          QStringLiteral("zonenum=7"));
    EXPECT_TRUE(TakeLines().isEmpty()) << "nothing within the start itself";
    ASSERT_TRUE(automatic->Walking());
    automatic->WalkTimerObject().Tick();
    EXPECT_EQ(TakeLines(), QStringList{on140a});
    // Loop 2's МАУП replaced by a device of the same address: its output goes.
    const QPointer<TSubChannel> freed = Output(2, 4, 140);
    Loop(2)->AddDevice(QStringLiteral("99"), 1, 4, 1, 1, 2);
    ASSERT_TRUE(freed.isNull());
    FinishWalks();
    // The second step finds its output gone and passes over it without a frame, so only the output
    // of loop 1 counts as started.
    EXPECT_TRUE(TakeLines().isEmpty());
    EXPECT_EQ(automatic->StartedCount(), 1);
    AutomaticMsg(TAutomaticCode::StopEverywhere, QString());
    EXPECT_TRUE(TakeLines().contains(off140a));
    EXPECT_EQ(automatic->StartedCount(), 0);
}

// If the rest of a start walk outlived the stop, an output would be switched on after everything
// was told to go off. One tick starts loop 1 only, and the stop must then cancel the step for loop
// 2 as well as release loop 1.
TEST_F(AutomaticTest, AStopDropsWhatIsLeftOfAStartWalk)
{
    struct TCase {
        const char* name;
        TAutomaticCode code;
    };
    for (const TCase c :
         {TCase{"simple_stop", TAutomaticCode::SimpleStop}, TCase{"stop_everywhere", TAutomaticCode::StopEverywhere}}) {
        SCOPED_TRACE(c.name);
        core->SetEngineeringMode(true);
        automatic->LoadFifiDevices();
        automatic->LoadScenarios();
        TakeLines();
        global.ManagerDispatcher->SendByIndex(TSlot::Automatic, Code(TAutomaticCode::SimpleStart),
                                              QStringLiteral("zonenum=7"));
        automatic->WalkTimerObject().Tick();
        EXPECT_EQ(TakeLines(), QStringList{on140a});
        AutomaticMsg(c.code, QStringLiteral("zonenum=7"));
        const QStringList sent = TakeLines();
        EXPECT_FALSE(sent.contains(on140b)) << "the start's remaining \"on\" never follows the stop";
        EXPECT_TRUE(sent.contains(off140a));
        EXPECT_EQ(automatic->StartedCount(), 0);
        EXPECT_FALSE(automatic->Walking());
    }
}

}  // namespace
}  // namespace norva::test
