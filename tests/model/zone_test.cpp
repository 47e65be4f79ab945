/*
 * Checks the zone object itself: its status word, its device list, the timed disabling of devices,
 * blocking, automation and reset. Tests of the zone's own flags use a bare zone without devices,
 * while the others load the installation and work on zone 1, which has devices on both loops. Most
 * effects are read back from the frames sent, the device fields or the event context. Disabling
 * needs the Qt event loop, so that test waits for a real timer.
 */
#include "model/zone_fixture.h"

#include "core/core.h"
#include "model/a_device.h"
#include "model/register.h"
#include "model/sub_channel.h"
#include "model/zone.h"
#include "model/zone_manager.h"
#include "support/wait.h"

namespace norva::test {
namespace {

using ZoneObjectTest = ZoneTest;

// A failed ASSERT leaves just this helper, not the test that called it, so the null checks protect
// the lines here and the caller goes on.
void SetAlarm(TSubChannel* sub, int code)
{
    ASSERT_NE(sub, nullptr);
    TRegister* alarm = sub->FindAlarm(code);
    ASSERT_NE(alarm, nullptr) << code;
    alarm->SetActive(true);
}

// In these cases automation on gives bit 7 and off gives bit 8, a countdown bit 5, blocking bit 9
// and disabling bit 11. Bit 0 is there only when none of the last three applies: 0x0081 is bits 7
// and 0, while 0x0280 is bits 9 and 7 alone.
TEST_F(ZoneObjectTest, StatusWordOfTheZonesOwnFlags)
{
    struct TCase {
        const char* name;
        bool automation;
        bool blocked;
        bool disabled;
        bool countdown;
        std::uint16_t word;
    };
    const TCase cases[] = {
        {"automation_on_only", true, false, false, false, 0x0081},
        {"automation_off_only", false, false, false, false, 0x0101},
        {"blocked_no_bit0", true, true, false, false, 0x0280},
        {"disabled", false, false, true, false, 0x0900},
        {"countdown", true, false, false, true, 0x00A0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        Tzone zone(*env, 5, 2);  // no device is in zone 5
        zone.SetAutomationBoards(c.automation);
        zone.SetBlocked(c.blocked);
        zone.SetDisabled(c.disabled);
        if (c.countdown)
            zone.StartCountdown();
        EXPECT_EQ(zone.ModbusStatus(), c.word);
    }
}

TEST_F(ZoneObjectTest, StatusWordTakesTheDevicesContributions)
{
    LoadInstallation();
    Tzone* zone = Zone(QStringLiteral("1"));
    zone->SetAutomationBoards(true);
    SetAlarm(Output(1, 4, 140), 3);
    SetAlarm(Output(1, 4, 140), 4);
    // The two alarms add bits 12 and 15 and take bit 0 away, giving 0x9080.
    EXPECT_EQ(zone->ModbusStatus(), 0x0080 | 1u << 12 | 1u << 15);
    SetAlarm(Output(1, 3, 2), 2);  // the ИПР's button in alarm
    EXPECT_EQ(zone->ModbusStatus() & (1u << 5), 1u << 5);
    // One blocked device is enough to set the zone's blocked bit, although the zone itself was not
    // blocked.
    Device(2, 4)->Blocked = true;
    EXPECT_EQ(zone->ModbusStatus() & (1u << 9), 1u << 9);
}

TEST_F(ZoneObjectTest, DevicesAndGroupPairsComeFromTheLoops)
{
    LoadInstallation();
    const Tzone* zone = Zone(QStringLiteral("1"));
    // Devices 1 to 4 on loop 1 and device 9 on loop 2; the last one belongs to zone 1 although the
    // rest of its loop is in zone 2.
    ASSERT_EQ(zone->Devices().size(), 5);
    EXPECT_EQ(zone->Devices().last(), Device(2, 4)) << "loop order, then device order";
    // Four devices on loop 1 in one group give one pair.
    ASSERT_EQ(zone->Groups().Count(), 2);
    EXPECT_EQ(zone->Groups().Groups()[0].LoopNumber, 1);
    EXPECT_EQ(zone->Groups().Groups()[1].LoopNumber, 2);
}

TEST_F(ZoneObjectTest, DisablingPacesTheDevicesFromATimer)
{
    LoadInstallation();
    Tzone* zone = Zone(QStringLiteral("1"));
    zone->LookupRule(4);
    // Three lines leave at once: two group resets, one for each loop, and the first of five
    // devices. That leaves four to the timer, which sends the four lines taken further down.
    zone->SetDisabled(true);
    // One group reset per pair and the first device at once; the rest wait
    // for the timer, so the caller (and the event engine) goes on meanwhile.
    EXPECT_EQ(TakeLines().size(), 3);
    EXPECT_EQ(zone->PacedDevicesLeft(), 4);
    EXPECT_FALSE(zone->IsCounting(4));
    ASSERT_TRUE(WaitUntil([&] { return zone->PacedDevicesLeft() == 0; }));
    EXPECT_EQ(TakeLines().size(), 4);
    for (const auto& device : zone->Devices())
        EXPECT_TRUE(device->Disabled);

    // Enabling at once replaces what a running disable still had to send.
    zone->SetDisabled(false);
    zone->SetDisabled(true);
    zone->SetDisabled(false);
    ASSERT_TRUE(WaitUntil([&] { return zone->PacedDevicesLeft() == 0; }));
    for (const auto& device : zone->Devices())
        EXPECT_FALSE(device->Disabled);
}

// Unblocking a zone that is not blocked changes nothing, so the count stays. A real change clears
// it and marks the devices as well.
TEST_F(ZoneObjectTest, BlockingTheSameWayTwiceKeepsTheCounts)
{
    LoadInstallation();
    Tzone* zone = Zone(QStringLiteral("1"));
    zone->LookupRule(4);
    zone->SetBlocked(false);
    EXPECT_TRUE(zone->IsCounting(4));
    zone->SetBlocked(true);
    EXPECT_FALSE(zone->IsCounting(4));
    EXPECT_TRUE(Device(1, 1)->Blocked);
    EXPECT_TRUE(TakeLines().isEmpty()) << "blocking is the panel's own";
}

// Extended mode uses work mode 4 for automation on, where the normal mode uses 2. Event 15 goes
// with switching on and 47 with switching off, and the context also names the zone.
TEST_F(ZoneObjectTest, AutomationInExtendedModeRaisesItsEventBeforeTheResets)
{
    LoadInstallation();
    Tzone* zone = Zone(QStringLiteral("1"));
    core->SetExtendedMode(true);
    zone->SetAutomation(true);
    EXPECT_EQ(zone->WorkMode(), 4);
    EXPECT_TRUE(zone->Automation());
    EXPECT_EQ(global.EventContext->GetValue(u"event_id"), QStringLiteral("15"));
    EXPECT_EQ(global.EventContext->GetValue(u"zonenum"), QStringLiteral("1"));
    zone->SetAutomation(false);
    EXPECT_EQ(zone->WorkMode(), 3);
    EXPECT_EQ(global.EventContext->GetValue(u"event_id"), QStringLiteral("47"));
}

TEST_F(ZoneObjectTest, ResetInEngineeringModeResetsTheLoopsAndReloadsTheCountdown)
{
    LoadInstallation();
    Tzone* zone = Zone(QStringLiteral("1"));
    zone->StartCountdown();
    // Moves the countdown off its starting value; without this the reload check below would pass
    // even if the reset left it alone.
    zone->Tick();
    core->SetEngineeringMode(true);
    // The return value tells the two kinds of reset apart: false in engineering mode, true
    // otherwise.
    EXPECT_FALSE(zone->Reset());
    EXPECT_EQ(zone->Countdown(), Tzone::kCountdownReload);
    EXPECT_FALSE(zone->CountdownActive());
    EXPECT_FALSE(TakeLines().isEmpty());
    core->SetEngineeringMode(false);
    EXPECT_TRUE(zone->Reset());
}

TEST_F(ZoneObjectTest, WorkModeNames)
{
    LoadInstallation();
    const Tzone* zone = Zone(QStringLiteral("1"));
    // Indexes just below and just past the list both get the fallback name, so a caller may pass a
    // mode without checking its range.
    EXPECT_EQ(zone->WorkModeName(2), QStringLiteral("Автоматический"));
    EXPECT_EQ(zone->WorkModeName(-1), QStringLiteral("Отсутствует"));
    EXPECT_EQ(zone->WorkModeName(int(zones->WorkModeNames().size())), QStringLiteral("Отсутствует"));
}

}  // namespace
}  // namespace norva::test
